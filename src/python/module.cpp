// The _larkspin extension module: the two classes (document_type.h,
// element_type.h) and the module's functions. The operations themselves are
// plain C++ (native_document.h and the core); this file only names them for
// Python.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/file.h"
#include "python/document_type.h"
#include "python/element_type.h"
#include "python/native_document.h"
#include "serialize/wellformed.h"

namespace py = pybind11;
using namespace larkspin;

namespace {

DocumentResult parse_string(XmlArgument xml) { return {new_document(std::move(xml))}; }

DocumentResult parse_path(const PathArgument& path) {
    OwnedBytes bytes;
    {
        // Reading touches no Python state; the size is not known up front,
        // so the lock is released for every file.
        py::gil_scoped_release release;
        bytes = read_file(path.path);
    }
    return {new_document(XmlArgument::own(std::move(bytes)))};
}

}  // namespace

PYBIND11_MODULE(_larkspin, m) {
    m.doc() = "Larkspin: High-performance XML parser for Python";

    // The classes come first, so that the signatures below can name Document.
    add_document_type(m);
    add_element_type(m);

    m.def("parse", &parse_string, py::arg("xml"), "Parse an XML string into a Document.");
    m.def("parse_file", &parse_path, py::arg("path"), "Parse an XML file into a Document.");
    // A view, not a copy: str (its cached UTF-8), bytes and bytearray are
    // read in place.
    m.def(
        "validate", [](std::string_view xml) { return check_well_formed(xml.data(), xml.size()); },
        py::arg("xml"), "Check well-formedness of an XML string.");
}
