// The _larkspin extension module: every registration, in one table-like
// sequence. The operations themselves are plain C++ (handles.h and the core);
// this file only names them for Python.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/file.h"
#include "python/checked_self.h"
#include "python/handles.h"
#include "python/query_methods.h"
#include "serialize/serializer.h"
#include "serialize/wellformed.h"

namespace py = pybind11;
using namespace larkspin;

namespace {

std::unique_ptr<PyDocument> parse_string(XmlArgument xml, bool decode) {
    return std::make_unique<PyDocument>(std::move(xml), ParseOptions{decode});
}

std::unique_ptr<PyDocument> parse_path(const std::string& path, bool decode) {
    OwnedBytes bytes;
    {
        // Reading touches no Python state; the size is not known up front,
        // so the lock is released for every file.
        py::gil_scoped_release release;
        bytes = read_file(path);
    }
    return std::make_unique<PyDocument>(XmlArgument::own(std::move(bytes)), ParseOptions{decode});
}

// pybind11's shared base class lets a C++ exception escape its tp_new when
// Python instantiates the base itself (`type(doc).__mro__[1]()`), which
// terminates the interpreter. Wrapping it turns that into a TypeError; the
// classes registered here have their own tp_new and are not affected.
newfunc base_tp_new = nullptr;

PyObject* guarded_base_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    try {
        return base_tp_new(type, args, kwargs);
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_TypeError, error.what());
        return nullptr;
    }
}

void guard_base_construction() {
    auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
    if (base->tp_new == &guarded_base_tp_new) return;
    base_tp_new = base->tp_new;
    base->tp_new = &guarded_base_tp_new;
    PyType_Modified(base);
}

}  // namespace

PYBIND11_MODULE(_larkspin, m) {
    m.doc() = "Larkspin: High-performance XML parser for Python";
    guard_base_construction();

    py::class_<PyDocument> document(m, "Document");
    py::class_<PyElement> element(m, "Element");

    // Members take Self<T> rather than T: it refuses an object whose
    // constructor never ran (see checked_self.h).
    using DocumentSelf = Self<PyDocument>;
    using ElementSelf = Self<PyElement>;

    document.def(py::init(&parse_string), py::arg("xml"), py::kw_only(), py::arg("decode") = false);
    document.def_property_readonly("root", [](DocumentSelf self) {
        return make_handle(py::reinterpret_borrow<py::object>(self.object), self->root());
    });
    // The query argument has no name, so it can only be passed by position.
    document.def("xpath", [](DocumentSelf self, std::string_view query) {
        return xpath_of_document(py::reinterpret_borrow<py::object>(self.object), query);
    });
    document.def("xpath_string", [](DocumentSelf self, std::string_view query) {
        return xpath_string_of_document(*self, query);
    });
    document.def(
        "to_xml", [](DocumentSelf self, bool pretty) { return document_to_xml(self->document, pretty); },
        py::arg("pretty") = true);
    document.def_property_readonly("element_count", [](DocumentSelf self) { return self->element_count(); });

    element.def_property_readonly("name", [](ElementSelf self) { return self->name(); });
    element.def_property_readonly("text", [](ElementSelf self) { return self->text(); });
    element.def_property_readonly("attrs", [](ElementSelf self) { return self->attrs(); });
    element.def_property_readonly("children", [](ElementSelf self) { return self->children(); });
    element.def("attr", [](ElementSelf self, std::string_view attr_name) { return self->attr(attr_name); });
    element.def("xpath", [](ElementSelf self, std::string_view query) { return xpath_of_element(*self, query); });
    element.def(
        "to_xml", [](ElementSelf self, bool pretty) { return node_to_xml(*self->document, self->index, pretty); },
        py::arg("pretty") = true);
    element.def("__repr__", [](ElementSelf self) { return self->repr(); });

    // Pickling (__getstate__, __setstate__ and __reduce__), beyond the table above.
    document.def(py::pickle([](DocumentSelf self) { return document_state(*self); }, &document_from_state));
    document.def("__reduce__", &reduce_for_pickle);
    element.def(py::pickle([](ElementSelf self) { return element_state(*self); }, &element_from_state));
    element.def("__reduce__", &reduce_for_pickle);

    // decode=True reads references and CDATA sections as the characters they
    // stand for (ParseOptions::decode).
    m.def("parse", &parse_string, py::arg("xml"), py::kw_only(), py::arg("decode") = false,
          "Parse an XML string into a Document.");
    m.def("parse_file", &parse_path, py::arg("path"), py::kw_only(), py::arg("decode") = false,
          "Parse an XML file into a Document.");
    // A view, not a copy: str (its cached UTF-8), bytes and bytearray are
    // read in place.
    m.def(
        "validate", [](std::string_view xml) { return check_well_formed(xml.data(), xml.size()); },
        py::arg("xml"), "Check well-formedness of an XML string.");
}
