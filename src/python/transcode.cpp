#include "python/transcode.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/encoding.h"

namespace py = pybind11;

namespace larkspin {

namespace {

char ascii_lower(char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// The usual spellings of the names that leave a document as it is, settled
// without a call into Python.
bool is_common_utf8_or_ascii_name(std::string_view name) {
    for (std::string_view common : {"UTF-8", "UTF8", "US-ASCII", "ASCII"}) {
        if (equals_ignoring_case(name, common)) return true;
    }
    return false;
}

// XML's production for encoding names: a letter, then letters, digits, '.',
// '_' and '-'. Anything else (a space, a zero byte, non-ASCII) is no name,
// and does not reach codecs.lookup.
bool is_encoding_name(std::string_view name) {
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.empty() || !is_letter(name[0])) return false;
    for (char c : name) {
        if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

// `bytes` as Python shows them, for a message: read as ISO-8859-1 (any byte
// goes), quoted and escaped by repr, and cut to a readable length.
std::string quoted(std::string_view bytes) {
    constexpr std::size_t kShown = 60;
    const std::string_view shown = bytes.substr(0, kShown);
    PyObject* text = PyUnicode_DecodeLatin1(shown.data(), static_cast<Py_ssize_t>(shown.size()), nullptr);
    if (text == nullptr) throw py::error_already_set();
    return std::string(py::repr(py::reinterpret_steal<py::str>(text))) + (bytes.size() > kShown ? "..." : "");
}

[[noreturn]] void throw_undecodable(const std::string& encoding, std::size_t offset, const std::string& reason) {
    throw py::value_error("document bytes at offset " + std::to_string(offset) + " do not decode as " + encoding +
                          (reason.empty() ? "" : " (" + reason + ")"));
}

}  // namespace

void throw_decode_failure(const std::string& label, std::size_t offset) {
    if (PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
        py::error_already_set error;
        Py_ssize_t start = 0;
        PyUnicodeDecodeError_GetStart(error.value().ptr(), &start);
        const auto reason = py::reinterpret_steal<py::object>(PyUnicodeDecodeError_GetReason(error.value().ptr()));
        throw_undecodable(label, offset + static_cast<std::size_t>(start), reason ? std::string(py::str(reason)) : "");
    }
    // Codecs that do not turn bytes into text (base64, zlib, rot13, ...)
    // are found by codecs.lookup but refused here.
    if (PyErr_ExceptionMatches(PyExc_LookupError)) {
        PyErr_Clear();
        throw py::value_error("document declares " + label + ", which is not a text encoding");
    }
    throw py::error_already_set();
}

py::bytes utf8_of_decoded(py::handle text, const std::string& label) {
    PyObject* utf8 = PyUnicode_AsUTF8String(text.ptr());
    if (utf8 == nullptr) {
        // Only a few codecs (raw_unicode_escape, for one) produce them.
        PyErr_Clear();
        throw py::value_error("document decoded as " + label + " holds a lone surrogate, which has no UTF-8 form");
    }
    return py::reinterpret_steal<py::bytes>(utf8);
}

namespace {

XmlArgument converted(XmlArgument utf8) {
    utf8.form = XmlArgument::Form::Converted;
    return utf8;
}

// The core's conversion of `bytes`, the part of the input after a byte-order
// mark of `skipped` bytes.
XmlArgument convert_in_core(Encoding from, const std::string& label, std::string_view bytes, std::size_t skipped,
                            bool may_release_lock) {
    Transcoded result;
    if (may_release_lock && bytes.size() >= kReleaseInterpreterLockSize) {
        // The bytes cannot change (see convert_to_utf8) and the conversion touches no
        // Python state.
        py::gil_scoped_release release;
        result = transcode_to_utf8(from, bytes);
    } else {
        result = transcode_to_utf8(from, bytes);
    }
    if (result.error_offset) throw_undecodable(label, skipped + *result.error_offset, "");
    return converted(XmlArgument::own(std::move(result.utf8)));
}

// The conversion by Python's codec `codec` (a name codecs.lookup gave), to a
// str and then to its UTF-8 bytes, which the result holds.
XmlArgument convert_in_python(const std::string& codec, const std::string& label, std::string_view bytes) {
    PyObject* text = PyUnicode_Decode(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), codec.c_str(), "strict");
    if (text == nullptr) throw_decode_failure(label, 0);
    return converted(XmlArgument::borrow_bytes(utf8_of_decoded(py::reinterpret_steal<py::str>(text), label)));
}

const char* name_of(Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf16LE: return "UTF-16LE";
        case Encoding::Utf16BE: return "UTF-16BE";
        case Encoding::Utf32LE: return "UTF-32LE";
        case Encoding::Utf32BE: return "UTF-32BE";
        case Encoding::Latin1: return "ISO-8859-1";
        case Encoding::Windows1252: return "windows-1252";
    }
    return "an unknown encoding";  // only for a value cast from outside the enumeration
}

// Python's codec for a wide encoding.
const char* codec_of(Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf16LE: return "utf-16-le";
        case Encoding::Utf16BE: return "utf-16-be";
        case Encoding::Utf32LE: return "utf-32-le";
        case Encoding::Utf32BE: return "utf-32-be";
        case Encoding::Latin1: return "iso8859-1";
        case Encoding::Windows1252: return "cp1252";
    }
    return "";  // only for a value cast from outside the enumeration
}

// The encoding Python's codecs know as `codec` when the core converts it
// itself; nothing for the others.
std::optional<Encoding> converted_by_core(std::string_view codec) {
    if (codec == "iso8859-1") return Encoding::Latin1;
    if (codec == "cp1252") return Encoding::Windows1252;
    return std::nullopt;
}

// Whether `codec` is a UTF-16 or UTF-32 codec, which a document whose
// declaration reads as ASCII cannot be in.
bool is_wide_codec(std::string_view codec) { return codec.rfind("utf-16", 0) == 0 || codec.rfind("utf-32", 0) == 0; }

}  // namespace

SourceEncoding choose_encoding(std::string_view bytes) {
    SourceEncoding choice;
    const EncodingSignature signature = detect_encoding(bytes);
    if (signature.wide) {
        choice.core = *signature.wide;
        choice.codec = codec_of(*signature.wide);
        choice.label = name_of(*signature.wide);
        choice.mark_size = signature.mark_size;
        return choice;
    }
    if (!signature.declared || is_common_utf8_or_ascii_name(*signature.declared)) return choice;

    const std::string_view name = *signature.declared;
    const std::size_t name_offset = static_cast<std::size_t>(name.data() - bytes.data());
    const auto unknown = [&] {
        return py::value_error("document declares an unknown encoding " + quoted(name) + " at byte offset " +
                               std::to_string(name_offset));
    };
    if (!is_encoding_name(name)) throw unknown();
    std::string codec;
    try {
        codec = py::str(py::module_::import("codecs").attr("lookup")(py::str(name.data(), name.size())).attr("name"));
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_LookupError)) throw;
        throw unknown();
    }
    if (codec == "utf-8" || codec == "ascii" || is_wide_codec(codec)) return choice;
    choice.core = converted_by_core(codec);
    choice.codec = std::move(codec);
    choice.label = quoted(name);
    return choice;
}

void convert_to_utf8(XmlArgument& xml, bool may_release_lock) {
    if (xml.form != XmlArgument::Form::Undetected) return;
    // `xml`'s bytes are a bytes object's, our own copy, or (for validate) a
    // bytearray, for which the caller passes may_release_lock = false.
    const std::string_view bytes(xml.data, xml.size);
    const SourceEncoding choice = choose_encoding(bytes);
    if (choice.codec.empty()) return;
    if (choice.core) {
        xml = convert_in_core(*choice.core, choice.label, bytes.substr(choice.mark_size), choice.mark_size,
                              may_release_lock);
    } else {
        xml = convert_in_python(choice.codec, choice.label, bytes);
    }
}

}  // namespace larkspin
