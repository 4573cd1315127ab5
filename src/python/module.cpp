// The _larkspin extension module: every registration, in one table-like
// sequence. The operations themselves are plain C++ (handles.h and the core);
// this file only names them for Python.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/file.h"
#include "python/handles.h"
#include "python/query_methods.h"
#include "serialize/serializer.h"
#include "serialize/wellformed.h"

namespace py = pybind11;
using namespace larkspin;

namespace {

std::unique_ptr<PyDocument> parse_string(std::string xml) {
    return std::make_unique<PyDocument>(std::move(xml));
}

std::unique_ptr<PyDocument> parse_path(const std::string& path) {
    std::string bytes;
    {
        // Reading touches no Python state; the size is not known up front,
        // so the lock is released for every file.
        py::gil_scoped_release release;
        bytes = read_file(path);
    }
    return std::make_unique<PyDocument>(std::move(bytes));
}

}  // namespace

PYBIND11_MODULE(_larkspin, m) {
    m.doc() = "Larkspin: High-performance XML parser for Python";

    py::class_<PyDocument> document(m, "Document");
    py::class_<PyElement> element(m, "Element");

    document.def(py::init(&parse_string), py::arg("xml"));
    document.def_property_readonly("root", [](const py::object& self) {
        return make_handle(self, self.cast<const PyDocument&>().root());
    });
    // The query argument has no name, so it can only be passed by position.
    document.def("xpath", &xpath_of_document);
    document.def("xpath_string", &xpath_string_of_document);
    document.def(
        "to_xml", [](const PyDocument& self, bool pretty) { return document_to_xml(self.document, pretty); },
        py::arg("pretty") = true);
    document.def_property_readonly("element_count", &PyDocument::element_count);

    element.def_property_readonly("name", &PyElement::name);
    element.def_property_readonly("text", &PyElement::text);
    element.def_property_readonly("attrs", &PyElement::attrs);
    element.def_property_readonly("children", &PyElement::children);
    element.def("attr", &PyElement::attr);
    element.def("xpath", &xpath_of_element);
    element.def(
        "to_xml", [](const PyElement& self, bool pretty) { return node_to_xml(*self.document, self.index, pretty); },
        py::arg("pretty") = true);
    element.def("__repr__", &PyElement::repr);

    // Pickling (__getstate__, __setstate__ and __reduce__), beyond the table above.
    document.def(py::pickle(&document_state, &document_from_state));
    document.def("__reduce__", &reduce_for_pickle);
    element.def(py::pickle(&element_state, &element_from_state));
    element.def("__reduce__", &reduce_for_pickle);

    m.def("parse", &parse_string, py::arg("xml"), "Parse an XML string into a Document.");
    m.def("parse_file", &parse_path, py::arg("path"), "Parse an XML file into a Document.");
    // A view, not a copy: str (its cached UTF-8), bytes and bytearray are
    // read in place.
    m.def(
        "validate", [](std::string_view xml) { return check_well_formed(xml.data(), xml.size()); },
        py::arg("xml"), "Check well-formedness of an XML string.");
}
