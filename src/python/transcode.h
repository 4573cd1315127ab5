// Documents in encodings other than UTF-8: the binding's half of their
// conversion. The core detects the encoding (core/encoding.h) and converts
// UTF-16, UTF-32, ISO-8859-1 and windows-1252 itself; a declared name is
// resolved by Python's codecs.lookup (so its aliases count), and any other
// encoding is decoded by Python's codecs.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/encoding.h"

#include "python/native_document.h"

namespace larkspin {

// Makes `xml` ready for the parser. Undetected bytes whose byte-order mark,
// layout or XML declaration shows an encoding other than UTF-8 are replaced
// by their UTF-8 form (Form::Converted); everything else is left as it is,
// after a look at a few bytes. In place, since the common case, which changes
// nothing, is on every parse's path. A declared UTF-16 or UTF-32 name in a document whose
// declaration reads as ASCII (so it cannot be in that encoding) is taken for
// a mislabel and ignored. A large conversion by the core runs with the
// interpreter lock released unless `may_release_lock` is false (the bytes
// could then change meanwhile).
//
// Raises ValueError naming the encoding and a byte offset in the bytes given
// when the declared encoding is unknown or the bytes do not decode in it, and
// the parser's ValueError when the UTF-8 form reaches its size limit.
void convert_to_utf8(XmlArgument& xml, bool may_release_lock = true);

// What a document's first bytes (its byte-order mark and XML declaration)
// say about turning it into UTF-8, by the rule convert_to_utf8 follows.
struct SourceEncoding {
    // Python's name of the codec; empty when the bytes are parsed as they are.
    std::string codec;
    // How messages name the encoding.
    std::string label;
    // Set when the core converts it itself (convert_to_utf8 then does).
    std::optional<Encoding> core;
    // The byte-order mark, which is not part of the text.
    std::size_t mark_size = 0;
};

// Raises the ValueError of convert_to_utf8 for an unknown declared encoding.
SourceEncoding choose_encoding(std::string_view bytes);

// Turns the Python error of a failed decoding as `label` (set by a codec)
// into convert_to_utf8's ValueError; `offset` is the stream offset of the
// bytes the codec was given.
[[noreturn]] void throw_decode_failure(const std::string& label, std::size_t offset);

// The UTF-8 form of a str a codec made, or convert_to_utf8's ValueError for
// one holding a lone surrogate.
pybind11::bytes utf8_of_decoded(pybind11::handle text, const std::string& label);

// An XML argument read in place, for a call that is done with it before it
// returns (validate): what XmlArgument takes, except that a bytearray is not
// copied. It can change, so while it is read the interpreter lock is kept.
struct XmlView {
    XmlArgument argument;
    bool may_release_lock = true;
};

}  // namespace larkspin

namespace pybind11::detail {

template <>
struct type_caster<larkspin::XmlView> {
    PYBIND11_TYPE_CASTER(larkspin::XmlView, const_name("str"));

    bool load(handle source, bool convert) {
        if (source && PyByteArray_Check(source.ptr())) {
            value.argument.holder = reinterpret_borrow<object>(source);
            value.argument.data = PyByteArray_AS_STRING(source.ptr());
            value.argument.size = static_cast<std::size_t>(PyByteArray_GET_SIZE(source.ptr()));
            value.may_release_lock = false;
            return true;
        }
        type_caster<larkspin::XmlArgument> argument;
        if (!argument.load(source, convert)) return false;
        value.argument = std::move(static_cast<larkspin::XmlArgument&>(argument));
        return true;
    }
};

}  // namespace pybind11::detail
