// The native objects behind the Python classes Document and Element, and the
// plain operations the module registers on them.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/document.h"
#include "core/file.h"
#include "core/parser.h"

namespace larkspin {

// Inputs at least this long are parsed (and files read) with the interpreter
// lock released, so other threads run meanwhile. Below it, releasing and
// taking the lock back costs more than the parse it would overlap.
inline constexpr std::size_t kReleaseInterpreterLockSize = 64 * 1024;

// The text argument of parse() and Document(): a str (its UTF-8 form), bytes
// or bytearray, the same three the binding's string conversion accepts, and
// shown as "str" in signatures as before. str and bytes cannot change, so
// their bytes are read where they are and `holder` keeps them alive; a
// bytearray can, so it is copied into `copy`. `data` and `size` locate the
// bytes either way.
struct XmlArgument {
    pybind11::object holder;
    OwnedBytes copy;
    const char* data = nullptr;
    std::size_t size = 0;

    // A bytes object, read in place.
    static XmlArgument borrow_bytes(pybind11::handle bytes);
    // Bytes of our own (a file's, a bytearray's copy).
    static XmlArgument own(OwnedBytes bytes);
};

// Owns the node store and the bytes it was built from: either an immutable
// Python object read in place (`source_holder`) or a private copy
// (`source_copy`: a file's bytes, a bytearray's). The store points into those
// bytes. A PyDocument is made on the heap and owned through the single
// pointer of its Python object; handles point at its `document`, so it never
// moves.
struct PyDocument {
    const pybind11::object source_holder;
    const OwnedBytes source_copy;
    const char* const source_data;
    const std::size_t source_size;
    const ParseOptions options;
    XmlDocument document;

    explicit PyDocument(XmlArgument xml, ParseOptions parse_options = {});
    PyDocument(const PyDocument&) = delete;
    PyDocument& operator=(const PyDocument&) = delete;

    NodeIndex root() const { return document.root_element; }
    std::size_t element_count() const;

private:
    void parse();
};

// A handle: a node of a document, plus a strong reference to the Python
// Document object that owns it. The reference is what keeps the node store
// alive for handles that outlive every other reference to their Document
// (`parse("<a/>").root.name`), at the cost of one reference count per handle.
struct PyElement {
    const XmlDocument* document;
    NodeIndex index;
    pybind11::object owner;

    const XmlNode& node() const { return document->node(index); }
    PyElement at(NodeIndex other) const { return PyElement{document, other, owner}; }

    pybind11::str name() const;
    pybind11::str text() const;
    pybind11::dict attrs() const;
    pybind11::typing::List<PyElement> children() const;
    std::string attr(std::string_view attr_name) const;
    std::string repr() const;
};

// The handle for `index` in the document held by the Python object `owner`.
PyElement make_handle(const pybind11::object& owner, NodeIndex index);

// Pickling. A Document travels as its source bytes and is parsed again on
// arrival: the node store points into those bytes, so the bytes are the whole
// document. One parsed with decoding travels as (its source bytes, a dict of
// options), {"decode": True}, so that it comes back decoded. An Element
// travels as (its Document object, its node index), so elements pickled
// together with their document (or with each other) share one unpickled
// document through the pickle memo.
pybind11::object document_state(const PyDocument& document);
// Refuses any state but those two forms with TypeError, and so an options
// dict with a key other than "decode" or a "decode" that is not a bool.
std::unique_ptr<PyDocument> document_from_state(const pybind11::object& state);
pybind11::tuple element_state(const PyElement& element);
// Refuses a state that is not a (Document, int) pair, or whose Document was
// never initialised, with TypeError, and an index outside the document's
// node store with ValueError: a pickle is outside data, and every Element
// member reads its node without a check.
PyElement element_from_state(const pybind11::tuple& state);
// __reduce__ of both classes: (copyreg.__newobj__, (type,), state), read
// back through __setstate__. Without it, pickle protocols 0 and 1 fall back
// to copyreg._reduce_ex, which calls the binding's base type as a constructor
// and aborts the interpreter; with it, every protocol takes one path.
pybind11::tuple reduce_for_pickle(const pybind11::object& self);

}  // namespace larkspin

namespace pybind11::detail {

template <>
struct type_caster<larkspin::XmlArgument> {
    PYBIND11_TYPE_CASTER(larkspin::XmlArgument, const_name("str"));

    bool load(handle source, bool /*convert*/) {
        if (!source) return false;
        if (PyUnicode_Check(source.ptr())) {
            Py_ssize_t size = 0;
            // Cached in the str itself (or its own bytes, for ASCII text), so
            // it lives exactly as long as the str.
            const char* utf8 = PyUnicode_AsUTF8AndSize(source.ptr(), &size);
            if (utf8 == nullptr) {  // lone surrogates: refused like any other mismatch
                PyErr_Clear();
                return false;
            }
            value.holder = reinterpret_borrow<object>(source);
            value.data = utf8;
            value.size = static_cast<std::size_t>(size);
            return true;
        }
        if (PyBytes_Check(source.ptr())) {
            value = larkspin::XmlArgument::borrow_bytes(source);
            return true;
        }
        if (PyByteArray_Check(source.ptr())) {
            value = larkspin::XmlArgument::own(larkspin::copy_bytes(
                PyByteArray_AS_STRING(source.ptr()), static_cast<std::size_t>(PyByteArray_GET_SIZE(source.ptr()))));
            return true;
        }
        return false;
    }
};

}  // namespace pybind11::detail
