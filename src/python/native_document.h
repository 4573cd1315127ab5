// The native document behind the Python class Document (document_type.h),
// and the conversions of the arguments that make one.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/document.h"
#include "core/file.h"
#include "core/parser.h"

namespace larkspin {

// Inputs at least this long are parsed (and files read) with the interpreter
// lock released, so other threads run meanwhile. Below it, releasing and
// taking the lock back costs more than the parse it would overlap.
inline constexpr std::size_t kReleaseInterpreterLockSize = 64 * 1024;

// The text argument of parse() and Document(): a str (its UTF-8 form), bytes
// or bytearray, or a binary file object, whose read() gives one of those.
// str and bytes cannot change, so their bytes are read where they are and
// `holder` keeps them alive; a bytearray can, so it is copied into `copy`.
// `data` and `size` locate the bytes either way.
struct XmlArgument {
    // What the bytes are, encoding-wise. `Undetected` ones (bytes, bytearray,
    // a file's or a file object's) are converted to UTF-8 when their
    // byte-order mark, layout or XML declaration calls for it
    // (python/transcode.h); `AsGiven` ones are parsed as they are (a str's
    // UTF-8, a pickled document's source); `Converted` ones are the UTF-8
    // form such a conversion made.
    enum class Form : unsigned char { Undetected, AsGiven, Converted };

    pybind11::object holder;
    OwnedBytes copy;
    const char* data = nullptr;
    std::size_t size = 0;
    Form form = Form::Undetected;

    // A bytes object, read in place.
    static XmlArgument borrow_bytes(pybind11::handle bytes);
    // Bytes of our own (a file's, a bytearray's copy).
    static XmlArgument own(OwnedBytes bytes);
    // False for an object of another type; throws error_already_set when a
    // file object's read() raises, and TypeError when it gives another type.
    bool load(pybind11::handle source);

private:
    bool load_text(pybind11::handle source);
};

// The path argument of parse_file(): str (its UTF-8 form), bytes, bytearray,
// or an os.PathLike whose __fspath__ gives str or bytes.
struct PathArgument {
    std::string path;

    bool load(pybind11::handle source);
};

// The reading the keywords of parse(), parse_file(), Document() and
// iter_records() ask for.
inline ParseOptions reading_options(bool decode, bool comments, bool processing_instructions) {
    ParseOptions options;
    options.decode = decode;
    options.comments = comments;
    options.processing_instructions = processing_instructions;
    return options;
}

// Owns the node store and the bytes it was built from: either an immutable
// Python object read in place (`source_holder`) or a private copy
// (`source_copy`: a file's bytes, a bytearray's). The store points into those
// bytes. A PyDocument is made on the heap and owned through the single
// pointer of its Python object; handles point at it, so it never moves.
struct PyDocument {
    const pybind11::object source_holder;
    const OwnedBytes source_copy;
    const char* const source_data;
    const std::size_t source_size;
    // The source is the UTF-8 form of bytes in another encoding.
    const bool converted;
    // ParseOptions::start_depth: a record read at its depth in a larger input.
    const int start_depth;
    // ParseOptions::comments and processing_instructions, which pickling
    // carries.
    const bool comments;
    const bool processing_instructions;
    // Parsed with `options`; document.decoded tells which reading it had.
    XmlDocument document;

    PyDocument(XmlArgument xml, ParseOptions options);
    PyDocument(const PyDocument&) = delete;
    PyDocument& operator=(const PyDocument&) = delete;
    ~PyDocument();

    NodeIndex root() const { return document.root_element; }
    std::size_t element_count() const;

    // The str of a tag or attribute name of this document, as a new
    // reference (nullptr with UnicodeDecodeError set for bytes that are not
    // UTF-8). Each distinct name is decoded once and kept for the document's
    // life: a document names thousands of nodes with a few dozen names, and
    // decoding was most of what reading `name` or `attrs` cost. Called only
    // with the interpreter lock held, which guards the cache.
    // Past kNameCacheLimit distinct names, further ones are decoded on
    // every read: a document made of unique names would otherwise keep a
    // str and a map entry (about 120 bytes) per name.
    PyObject* name_str(std::string_view name) const;
    static constexpr std::size_t kNameCacheLimit = 1 << 16;

private:
    void parse(ParseOptions options);

    // Keys view names in the source bytes, which live as long as this object.
    mutable std::unordered_map<std::string_view, PyObject*> names_;
};

}  // namespace larkspin

namespace pybind11::detail {

// Shown as "str" in signatures, the argument's usual form.
template <>
struct type_caster<larkspin::XmlArgument> {
    PYBIND11_TYPE_CASTER(larkspin::XmlArgument, const_name("str"));
    bool load(handle source, bool /*convert*/) { return value.load(source); }
};

template <>
struct type_caster<larkspin::PathArgument> {
    PYBIND11_TYPE_CASTER(larkspin::PathArgument, const_name("str | bytes | os.PathLike"));
    bool load(handle source, bool /*convert*/) { return value.load(source); }
};

}  // namespace pybind11::detail
