#include "python/document_type.h"

#include <structmember.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "core/doctype.h"
#include "python/element_type.h"
#include "python/native_call.h"
#include "python/query_methods.h"
#include "python/transcode.h"
#include "serialize/serializer.h"

namespace py = pybind11;

namespace larkspin {

namespace {

PyTypeObject* document_type = nullptr;

// The native document of an initialised `self`; null with TypeError set for
// one that was never initialised.
const PyDocument* checked(PyObject* self) {
    const PyDocument* native = reinterpret_cast<DocumentObject*>(self)->native;
    if (native == nullptr) PyErr_SetString(PyExc_TypeError, "_larkspin.Document object was never initialised");
    return native;
}

// Every member's body gets the object and its native document, checked, and
// runs guarded: what it throws becomes a Python exception.
using Body = PyObject* (*)(DocumentObject* self, const PyDocument& native, PyObject* argument);

template <Body body>
PyObject* member(PyObject* self, PyObject* argument) {
    const PyDocument* native = checked(self);
    if (native == nullptr) return nullptr;
    return guarded([&] { return body(reinterpret_cast<DocumentObject*>(self), *native, argument); },
                   static_cast<PyObject*>(nullptr));
}

template <Body body>
PyObject* getter(PyObject* self, void* /*closure*/) {
    return member<body>(self, nullptr);
}

PyObject* root(DocumentObject* self, const PyDocument& native, PyObject*) {
    return new_element(self, native.root());
}

PyObject* element_count(DocumentObject*, const PyDocument& native, PyObject*) {
    return PyLong_FromSize_t(native.element_count());
}

PyObject* xpath(DocumentObject* self, const PyDocument& native, PyObject* argument) {
    QueryArgument query;
    if (!query.load("xpath", argument)) return nullptr;
    return element_list(self, query.document_nodes(native.document));
}

PyObject* xpath_string(DocumentObject*, const PyDocument& native, PyObject* argument) {
    QueryArgument query;
    if (!query.load("xpath_string", argument)) return nullptr;
    return decode_utf8(query.document_string(native.document));
}

PyObject* xpath_values(DocumentObject*, const PyDocument& native, PyObject* argument) {
    QueryArgument query;
    if (!query.load("xpath_values", argument)) return nullptr;
    return value_list(native.document, query.document_nodes(native.document));
}

// A document travels as its source bytes and is parsed again on arrival: the
// node store points into those bytes, so the bytes are the whole document. A
// raw document parsed from the bytes as given travels as those bytes alone;
// one converted from another encoding, parsed with decode=True, comments or
// processing instructions kept, or read at a depth (a record of
// iter_records), as (its UTF-8 source, {"decode": bool} and "comments":
// True, "processing_instructions": True and "start_depth": int when they are
// not the defaults), and arrives without a second conversion and with its
// reading. A decoded document that expands entities also carries the
// declaration they came from ("doctype": bytes), which a record's own bytes
// do not hold.
PyObject* state(DocumentObject*, const PyDocument& native, PyObject*) {
    py::bytes source(native.source_data, native.source_size);
    if (!native.converted && !native.document.decoded && native.start_depth == 0 && !native.comments &&
        !native.processing_instructions) {
        return source.release().ptr();
    }
    py::dict options;
    options["decode"] = py::bool_(native.document.decoded);
    if (native.comments) options["comments"] = py::bool_(true);
    if (native.processing_instructions) options["processing_instructions"] = py::bool_(true);
    if (native.start_depth != 0) options["start_depth"] = py::int_(native.start_depth);
    if (native.document.entities != nullptr) {
        const std::string_view declaration = native.document.entities->declaration();
        options["doctype"] = py::bytes(declaration.data(), declaration.size());
    }
    return py::make_tuple(std::move(source), std::move(options)).release().ptr();
}

// What a pickled state holds: the source (bytes cannot change, so it is read
// in place like parse()'s), which is parsed as it is, and the options.
struct DocumentState {
    XmlArgument source;
    ParseOptions options;
};

// Throws TypeError for any state but the two forms state() gives, and so for
// an options dict with a key other than "decode", "comments",
// "processing_instructions", "start_depth" and "doctype", one of the first
// three that is not a bool, a "start_depth" that is not an int (the parse
// refuses one out of range) or a "doctype" that is not bytes. A missing
// option is the default.
DocumentState read_state(PyObject* document_state) {
    DocumentState result;
    if (PyBytes_Check(document_state)) {
        result.source = XmlArgument::borrow_bytes(document_state);
        result.source.form = XmlArgument::Form::AsGiven;
        return result;
    }
    if (!PyTuple_Check(document_state) || PyTuple_GET_SIZE(document_state) != 2 ||
        !PyBytes_Check(PyTuple_GET_ITEM(document_state, 0)) || !PyDict_Check(PyTuple_GET_ITEM(document_state, 1))) {
        throw py::type_error(std::string("Document state must be bytes or a (bytes, dict) pair, not ") +
                             Py_TYPE(document_state)->tp_name);
    }
    for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(PyTuple_GET_ITEM(document_state, 1))) {
        const std::string name = PyUnicode_Check(key.ptr()) ? key.cast<std::string>() : "";
        if (name == "decode" && PyBool_Check(value.ptr())) {
            result.options.decode = value.ptr() == Py_True;
        } else if (name == "comments" && PyBool_Check(value.ptr())) {
            result.options.comments = value.ptr() == Py_True;
        } else if (name == "processing_instructions" && PyBool_Check(value.ptr())) {
            result.options.processing_instructions = value.ptr() == Py_True;
        } else if (name == "start_depth" && PyLong_CheckExact(value.ptr())) {
            int overflow = 0;
            const long depth = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
            if (overflow != 0 || depth < 0 || depth > kMaxOpenDepth) {
                throw py::value_error("Document state holds a start_depth outside 0 to 255: " +
                                      std::string(py::repr(value)));
            }
            result.options.start_depth = static_cast<int>(depth);
        } else if (name == "doctype" && PyBytes_Check(value.ptr())) {
            const char* declaration = PyBytes_AS_STRING(value.ptr());
            const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(value.ptr()));
            const bool declares = size >= 9 && (std::memcmp(declaration, "<!DOCTYPE", 9) == 0 ||
                                                std::memcmp(declaration, "<!doctype", 9) == 0);
            if (!declares || read_doctype(declaration, size, 0, &result.options.entities) != size) {
                throw py::value_error("Document state holds a doctype that is not one document type declaration");
            }
        } else {
            throw py::type_error("Document state holds an unknown option: " + std::string(py::repr(key)) + ": " +
                                 std::string(py::repr(value)));
        }
    }
    result.source = XmlArgument::borrow_bytes(PyTuple_GET_ITEM(document_state, 0));
    result.source.form = XmlArgument::Form::Converted;
    return result;
}

PyObject* reduce(DocumentObject* self, const PyDocument& native, PyObject*) {
    const py::object document_state = py::reinterpret_steal<py::object>(state(self, native, nullptr));
    if (!document_state) return nullptr;
    return reduce_to_state(reinterpret_cast<PyObject*>(self), document_state.ptr());
}

PyObject* to_xml(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* pretty_argument = Py_True;
    bool pretty = true;
    if (!unpack_arguments("to_xml", args, nargs, kwnames, {"pretty"}, &pretty_argument) ||
        !truth_argument("to_xml", "pretty", pretty_argument, pretty)) {
        return nullptr;
    }
    const PyDocument* native = checked(self);
    if (native == nullptr) return nullptr;
    return guarded([&] { return decode_utf8(document_to_xml(native->document, pretty)); },
                   static_cast<PyObject*>(nullptr));
}

PyObject* iter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* tag = Py_None;
    if (!unpack_arguments("iter", args, nargs, kwnames, {"tag"}, &tag) || checked(self) == nullptr) return nullptr;
    return guarded([&] { return iterate_elements(reinterpret_cast<DocumentObject*>(self), kDocumentNode, tag); },
                   static_cast<PyObject*>(nullptr));
}

// XPath 1.0 from the document node.
PyObject* evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (checked(self) == nullptr) return nullptr;
    return guarded(
        [&] {
            return evaluate_standard_query(reinterpret_cast<DocumentObject*>(self), kDocumentNode, args, nargs, kwnames);
        },
        static_cast<PyObject*>(nullptr));
}

// Initialising twice would free the node store under live handles.
bool refuse_if_initialised(PyObject* self) {
    if (reinterpret_cast<DocumentObject*>(self)->native == nullptr) return false;
    PyErr_SetString(PyExc_TypeError, "_larkspin.Document object is already initialised");
    return true;
}

// The one way a native document is made: bytes in another encoding are
// converted to UTF-8 first (a no-op for a str and a pickled state).
PyDocument* make_native(XmlArgument xml, ParseOptions options) {
    convert_to_utf8(xml);
    return new PyDocument(std::move(xml), options);
}

// Parses `xml` into `self`; false with an error set.
bool initialise(PyObject* self, XmlArgument xml, ParseOptions options) {
    return guarded(
        [&] {
            reinterpret_cast<DocumentObject*>(self)->native = make_native(std::move(xml), options);
            return true;
        },
        false);
}

PyObject* set_state(PyObject* self, PyObject* document_state) {
    if (refuse_if_initialised(self)) return nullptr;
    const bool done = guarded(
        [&] {
            DocumentState read = read_state(document_state);
            return initialise(self, std::move(read.source), read.options);
        },
        false);
    if (!done) return nullptr;
    Py_RETURN_NONE;
}

int init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"xml", "decode", "comments", "processing_instructions", nullptr};
    PyObject* source = nullptr;
    PyObject* decode_argument = Py_False;
    PyObject* comments_argument = Py_False;
    PyObject* instructions_argument = Py_False;
    ParseOptions options;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OOO:Document", const_cast<char**>(keywords), &source,
                                     &decode_argument, &comments_argument, &instructions_argument) ||
        !truth_argument("Document", "decode", decode_argument, options.decode) ||
        !truth_argument("Document", "comments", comments_argument, options.comments) ||
        !truth_argument("Document", "processing_instructions", instructions_argument,
                        options.processing_instructions)) {
        return -1;
    }
    if (refuse_if_initialised(self)) return -1;
    XmlArgument xml;
    const bool loaded = guarded([&] { return xml.load(source); }, false);
    if (PyErr_Occurred()) return -1;
    if (!loaded) {
        PyErr_Format(PyExc_TypeError, "Document(): xml must be str, bytes, bytearray or a binary file, not %s",
                     Py_TYPE(source)->tp_name);
        return -1;
    }
    return initialise(self, std::move(xml), options) ? 0 : -1;
}

void dealloc(PyObject* self) {
    auto* document = reinterpret_cast<DocumentObject*>(self);
    if (document->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
    delete document->native;
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyGetSetDef getters[] = {
    {"root", getter<root>, nullptr, "The first top-level element; the empty handle when there is none.", nullptr},
    {"element_count", getter<element_count>, nullptr, "The number of elements at every depth.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    {"xpath", member<xpath>, METH_O,
     "xpath($self, query, /)\n--\n\nThe nodes `query` selects, relative paths starting at the root element."},
    {"xpath_string", member<xpath_string>, METH_O,
     "xpath_string($self, query, /)\n--\n\nThe string value of the first node `query` selects, or \"\"."},
    {"xpath_values", member<xpath_values>, METH_O,
     "xpath_values($self, query, /)\n--\n\nThe string value of every node `query` selects, in order, without "
     "making handles."},
    {"evaluate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(evaluate)), METH_FASTCALL | METH_KEYWORDS,
     "evaluate($self, query, /, *, namespaces=None, **variables)\n--\n\nThe value of the XPath 1.0 expression "
     "`query` from the document node: a list of nodes in document order, a float, a str or a bool."},
    {"to_xml", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(to_xml)), METH_FASTCALL | METH_KEYWORDS,
     "to_xml($self, pretty=True)\n--\n\nThe XML declaration and the root element as XML text."},
    {"iter", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(iter)), METH_FASTCALL | METH_KEYWORDS,
     "iter($self, tag=None)\n--\n\nEvery element in document order; only those named `tag` unless it is None "
     "or \"*\"."},
    {"__getstate__", member<state>, METH_NOARGS,
     "__getstate__($self, /)\n--\n\nThe source bytes, or (UTF-8 source, options)."},
    {"__setstate__", set_state, METH_O, "__setstate__($self, state, /)\n--\n\nParses the source bytes as they are."},
    {"__reduce__", member<reduce>, METH_NOARGS, "__reduce__($self, /)\n--\n\nPickles as the state __getstate__ gives."},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(DocumentObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("Document(xml, *, decode=False, comments=False, processing_instructions=False)\n--\n\n"
                                  "A parsed, read-only document (the same as parse() with the same arguments).")},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_init, reinterpret_cast<void*>(init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_getset, getters},
    {Py_tp_methods, methods},
    {Py_tp_members, members},
    {0, nullptr},
};

PyType_Spec document_description = {"_larkspin.Document", sizeof(DocumentObject), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

void add_document_type(py::module_& module) {
    if (document_type == nullptr) document_type = make_type(document_description);
    module.add_object("Document", reinterpret_cast<PyObject*>(document_type));
}

bool is_document(PyObject* object) { return Py_TYPE(object) == document_type; }

py::object new_document(XmlArgument xml, ParseOptions options) {
    py::object document = py::reinterpret_steal<py::object>(PyType_GenericNew(document_type, nullptr, nullptr));
    if (!document) throw py::error_already_set();
    reinterpret_cast<DocumentObject*>(document.ptr())->native = make_native(std::move(xml), options);
    return document;
}

PyObject* reduce_to_state(PyObject* self, PyObject* state) {
    static PyObject* const newobj = [] {
        py::object function = py::module_::import("copyreg").attr("__newobj__");
        return function.release().ptr();  // kept for the life of the process, like the types
    }();
    return Py_BuildValue("O(O)O", newobj, reinterpret_cast<PyObject*>(Py_TYPE(self)), state);
}

}  // namespace larkspin
