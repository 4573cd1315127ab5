// The Python class Element: a native CPython type, a handle on one node of a
// Document, and the iterator that iter() and `for child in element` return.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "core/document.h"
#include "python/document_type.h"

namespace larkspin {

// A handle: a node of a document, plus one strong reference to the Document
// object that owns it, which keeps the node store alive for handles that
// outlive every other reference to their Document (`parse("<a/>").root.name`).
// Two handles are equal when they hold the same Document object and index.
struct ElementObject {
    PyObject_HEAD
    DocumentObject* owner;       // null until initialised (Element.__new__, unpickling)
    const PyDocument* document;  // owner->native, read once when the handle is made
    NodeIndex index;
    PyObject* weakrefs;
};

// Creates the type (once) and adds it to `module` as "Element".
void add_element_type(pybind11::module_& module);

// True for an Element object, initialised or not.
bool is_element(PyObject* object);

// A new handle on node `index` of the initialised `owner`; null with
// MemoryError set when no object can be had.
PyObject* new_element(DocumentObject* owner, NodeIndex index);

// A new list of handles on `nodes`, in order; null with an error set.
PyObject* element_list(DocumentObject* owner, const std::vector<NodeIndex>& nodes);

// A new list of the string value of each of `nodes` (a text node's text, an
// attribute's value, a namespace node's URI, the text content of anything
// else); null with an error set.
PyObject* value_list(const XmlDocument& document, const std::vector<NodeIndex>& nodes);

// iter(tag) from node `from` of `owner`: the element itself and its
// descendant elements in document order (every element, from the document
// node), only those named `tag` unless `tag` is None or "*"; with a null
// `tag`, the element children. Null with an error set for a `tag` of another
// type; throws std::bad_alloc when the document's parent table cannot be made.
PyObject* iterate_elements(DocumentObject* owner, NodeIndex from, PyObject* tag);

}  // namespace larkspin
