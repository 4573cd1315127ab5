// The Python class Document: a native CPython type holding one PyDocument.
#pragma once

#include <pybind11/pybind11.h>

#include "python/native_document.h"

namespace larkspin {

struct DocumentObject {
    PyObject_HEAD
    // Owned; null until __init__ or __setstate__ has run, which is what
    // Document.__new__(Document) and an unpickling in progress hold.
    PyDocument* native;
    PyObject* weakrefs;
};

// Creates the type (once) and adds it to `module` as "Document".
void add_document_type(pybind11::module_& module);

// True for a Document object, initialised or not.
bool is_document(PyObject* object);

// A new Document parsed from `xml` with `options`. Throws what parsing throws.
pybind11::object new_document(XmlArgument xml, ParseOptions options);

// What parse() and parse_file() return: a new Document, named "Document" in
// their signatures.
struct DocumentResult {
    pybind11::object document;
};

// __reduce__ of both classes: (copyreg.__newobj__, (type,), state), read
// back through __setstate__, so that every pickle protocol and copy.copy
// take one path.
PyObject* reduce_to_state(PyObject* self, PyObject* state);

}  // namespace larkspin

namespace pybind11::detail {

template <>
struct type_caster<larkspin::DocumentResult> {
    PYBIND11_TYPE_CASTER(larkspin::DocumentResult, const_name("Document"));
    bool load(handle /*source*/, bool /*convert*/) { return false; }
    static handle cast(larkspin::DocumentResult result, return_value_policy /*policy*/, handle /*parent*/) {
        return result.document.release();
    }
};

}  // namespace pybind11::detail
