// Encoding detection and conversion to UTF-8 on documents built from random
// bytes, then the parse of what the conversion gave.
//
// The first input byte chooses an encoding and a framing: the bytes alone, or
// behind a byte-order mark, an XML declaration written in that encoding, or
// both; the rest is the body. Detection must then find what the framing
// wrote. A successful conversion must give valid UTF-8 that converts back to
// the input exactly; a failed one must name an offset inside the input before
// which everything converts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/encoding.h"
#include "core/parser.h"
#include "document_checks.h"

namespace {

using namespace larkspin;
using fuzzing::require;
using namespace std::string_view_literals;

constexpr Encoding kEncodings[] = {Encoding::Utf16LE, Encoding::Utf16BE, Encoding::Utf32LE,
                                   Encoding::Utf32BE, Encoding::Latin1,  Encoding::Windows1252};

enum Framing { kBodyAlone, kMark, kDeclaration, kMarkAndDeclaration, kFramingCount };

std::size_t unit_width(Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf16LE:
        case Encoding::Utf16BE: return 2;
        case Encoding::Utf32LE:
        case Encoding::Utf32BE: return 4;
        default: return 1;
    }
}

bool is_big_endian(Encoding encoding) { return encoding == Encoding::Utf16BE || encoding == Encoding::Utf32BE; }

// The byte-order mark of a UTF-16 or UTF-32 encoding; the UTF-8 one for the
// single-byte encodings, which detection leaves in place.
std::string_view mark_of(Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf16LE: return "\xFF\xFE"sv;
        case Encoding::Utf16BE: return "\xFE\xFF"sv;
        case Encoding::Utf32LE: return "\xFF\xFE\x00\x00"sv;
        case Encoding::Utf32BE: return "\x00\x00\xFE\xFF"sv;
        default: return "\xEF\xBB\xBF"sv;
    }
}

std::string_view name_of(Encoding encoding) {
    if (encoding == Encoding::Windows1252) return "windows-1252"sv;
    return encoding == Encoding::Latin1 ? "ISO-8859-1"sv : "UTF"sv;
}

// Code point `c` in the units of a UTF-16 or UTF-32 encoding.
void append_units(std::string& out, char32_t c, Encoding encoding) {
    const auto put = [&](char32_t unit, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t shift = 8 * (is_big_endian(encoding) ? width - 1 - i : i);
            out.push_back(static_cast<char>((unit >> shift) & 0xFF));
        }
    };
    if (unit_width(encoding) == 4) {
        put(c, 4);
    } else if (c >= 0x10000) {
        put(0xD800 + ((c - 0x10000) >> 10), 2);
        put(0xDC00 + ((c - 0x10000) & 0x3FF), 2);
    } else {
        put(c, 2);
    }
}

// The code points of `utf8`; aborts unless it is valid UTF-8 (shortest forms,
// no surrogates, nothing above U+10FFFF).
std::u32string decode_strict_utf8(std::string_view utf8) {
    std::u32string code_points;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        require((lead < 0x80 || lead >= 0xC2) && lead <= 0xF4 && at + length <= utf8.size());
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto follow = static_cast<unsigned char>(utf8[at + i]);
            require((follow & 0xC0) == 0x80);
            c = (c << 6) | (follow & 0x3F);
        }
        static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        require(c >= kShortest[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF));
        code_points.push_back(c);
        at += length;
    }
    return code_points;
}

// Converts `bytes`, checks the result both ways, and parses it.
void transcode_and_parse(Encoding from, std::string_view bytes) {
    const Transcoded result = transcode_to_utf8(from, bytes);
    if (result.error_offset) {
        const std::size_t offset = *result.error_offset;
        require(offset < bytes.size() && offset % unit_width(from) == 0 && result.utf8.size == 0);
        require(!transcode_to_utf8(from, bytes.substr(0, offset)).error_offset);
        return;
    }
    const std::u32string code_points = decode_strict_utf8(result.utf8.view());
    if (unit_width(from) == 1) {
        // One code point per byte; Latin-1's is the byte itself.
        require(code_points.size() == bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            require(from == Encoding::Windows1252 && byte >= 0x80 && byte < 0xA0 ? code_points[i] > 0xFF
                                                                                   : code_points[i] == byte);
        }
    } else {
        std::string back;
        for (char32_t c : code_points) append_units(back, c, from);
        require(back == bytes);
    }

    XmlDocument doc;
    parse_document(doc, result.utf8.data.get(), result.utf8.size);
    fuzzing::check_document(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Encoding encoding = kEncodings[data[0] % std::size(kEncodings)];
    const auto framing = static_cast<Framing>(data[0] / std::size(kEncodings) % kFramingCount);
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool wide = unit_width(encoding) > 1;

    std::string document;
    if (framing == kMark || framing == kMarkAndDeclaration) document += mark_of(encoding);
    std::string declaration = "<?xml version=\"1.0\" encoding=\"";
    declaration += name_of(encoding);
    declaration += "\"?>";
    if (framing == kDeclaration || framing == kMarkAndDeclaration) {
        if (wide) {
            for (char c : declaration) append_units(document, static_cast<unsigned char>(c), encoding);
        } else {
            document += declaration;
        }
    }
    document += body;

    const EncodingSignature signature = detect_encoding(document);
    if (signature.declared) {
        require(!signature.wide && signature.declared->data() >= document.data() &&
                signature.declared->data() + signature.declared->size() <= document.data() + document.size());
    }
    if (framing == kBodyAlone) {
        // Random bytes: whatever detection finds is converted, and the
        // chosen encoding is tried on them as well.
        if (signature.wide) {
            transcode_and_parse(*signature.wide, std::string_view(document).substr(signature.mark_size));
        }
        transcode_and_parse(encoding, document);
        return 0;
    }
    if (wide) {
        const bool has_mark = framing != kDeclaration;
        // A UTF-16 LE mark followed by U+0000 reads as UTF-32 LE's mark.
        const bool reads_as_utf32 = encoding == Encoding::Utf16LE && framing == kMark && body.substr(0, 2) == "\0\0"sv;
        require(signature.wide == (reads_as_utf32 ? Encoding::Utf32LE : encoding));
        require(signature.mark_size == (has_mark ? mark_of(*signature.wide).size() : 0));
    } else {
        require(!signature.wide && signature.mark_size == 0);
        // After a UTF-8 mark the declaration is not read.
        if (framing == kDeclaration) {
            require(signature.declared == name_of(encoding));
        } else {
            require(!signature.declared);
        }
    }
    const Encoding detected = signature.wide.value_or(encoding);
    transcode_and_parse(detected, std::string_view(document).substr(signature.mark_size));
    return 0;
}
