// The _larkspin extension module: every registration, in one table-like
// sequence. The operations themselves are plain C++ (handles.h and the core);
// this file only names them for Python.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>

#include "core/file.h"
#include "python/handles.h"

namespace py = pybind11;
using namespace larkspin;

namespace {

std::unique_ptr<PyDocument> parse_string(std::string xml) {
    return std::make_unique<PyDocument>(std::move(xml));
}

std::unique_ptr<PyDocument> parse_path(const std::string& path) {
    return std::make_unique<PyDocument>(read_file(path));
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
    document.def_property_readonly("element_count", &PyDocument::element_count);

    element.def_property_readonly("name", &PyElement::name);
    element.def_property_readonly("text", &PyElement::text);
    element.def_property_readonly("attrs", &PyElement::attrs);
    element.def_property_readonly("children", &PyElement::children);
    element.def("attr", &PyElement::attr);
    element.def("__repr__", &PyElement::repr);

    m.def("parse", &parse_string, py::arg("xml"), "Parse an XML string into a Document.");
    m.def("parse_file", &parse_path, py::arg("path"), "Parse an XML file into a Document.");
}
