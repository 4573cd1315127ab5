// How a document's bytes are encoded, and their conversion to UTF-8, the only
// form the parser reads.
//
// Detection follows the XML recommendation's appendix on autodetecting the
// character encoding: a byte-order mark, or "<?xml" written in 2- or 4-byte
// units, shows the encoding by itself; any other document is read as
// ASCII-compatible and its XML declaration may name an encoding.
// Resolving that name (aliases, the many single- and multi-byte codecs) is the
// caller's business: the core only finds it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/file.h"

namespace larkspin {

// The encodings the core converts to UTF-8 itself.
enum class Encoding : unsigned char { Utf16LE, Utf16BE, Utf32LE, Utf32BE, Latin1, Windows1252 };

// What the first bytes of a document say about its encoding.
struct EncodingSignature {
    // UTF-16 or UTF-32, when a byte-order mark or the units of "<?xml" show
    // it; empty for an ASCII-compatible document.
    std::optional<Encoding> wide;
    // The length of that byte-order mark, which is not part of the text. A
    // UTF-8 mark is not counted: it stays in the bytes, as a top-level text
    // node, as it always has.
    std::size_t mark_size = 0;
    // In a document without a byte-order mark that opens with an XML
    // declaration, the value of its encoding pseudo-attribute: a view into
    // the bytes, quotes excluded. Empty when there is no such value. A mark
    // (UTF-8's included) settles the encoding, and the declaration after it
    // is not read, as lxml does.
    std::optional<std::string_view> declared;
};

// Reads only the byte-order mark and the XML declaration, if any: a few bytes
// for an ordinary document, and never a copy.
EncodingSignature detect_encoding(std::string_view bytes);

// The result of a conversion: the UTF-8 bytes, or the offset (in the bytes
// given) of the first unit that does not decode, with `utf8` left empty.
struct Transcoded {
    OwnedBytes utf8;
    std::optional<std::size_t> error_offset;
};

// Converts `bytes` from `from` to UTF-8. A unit does not decode when it is
// cut short by the end of the input, when it is a UTF-16 surrogate without
// its partner, a UTF-32 value that is a surrogate or above U+10FFFF, or one
// of the five bytes windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D). Other code points, U+0000 included, are converted as they are: what
// XML allows is the parser's and checker's business, not the decoder's.
// Throws std::length_error, before the output is allocated, when the UTF-8
// form would exceed the parser's input limit, and std::bad_alloc.
Transcoded transcode_to_utf8(Encoding from, std::string_view bytes);

}  // namespace larkspin
