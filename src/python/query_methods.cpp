#include "python/query_methods.h"

#include <utility>

#include "python/interrupt.h"

namespace py = pybind11;

namespace larkspin {

// Every query runs with the interruptible limits, so Ctrl-C stops it.

template <typename Query>
std::vector<NodeIndex> document_nodes_of(const XmlDocument& document, const Query& query) {
    return run_interruptible(
        [&](const xpath::EvaluationLimits& limits) { return xpath::document_xpath(document, query, limits); });
}

template <typename Query>
std::vector<NodeIndex> element_nodes_of(const XmlDocument& document, NodeIndex index, const Query& query) {
    return run_interruptible(
        [&](const xpath::EvaluationLimits& limits) { return xpath::element_xpath(document, index, query, limits); });
}

std::vector<NodeIndex> element_query(const XmlDocument& document, NodeIndex index, std::string_view query) {
    return element_nodes_of(document, index, query);
}

bool QueryArgument::load(const char* function, PyObject* argument) {
    const py::handle handle(argument);
    if (py::isinstance<xpath::PreparedQuery>(handle)) {
        prepared_ = &handle.cast<const xpath::PreparedQuery&>();
        return true;
    }
    if (text_.load(function, argument)) return true;
    PyErr_Format(PyExc_TypeError,
                 "%s(): the argument must be an XPath, or str (with a UTF-8 form), bytes or bytearray, not %s",
                 function, Py_TYPE(argument)->tp_name);
    return false;
}

std::vector<NodeIndex> QueryArgument::document_nodes(const XmlDocument& document) const {
    return prepared_ ? document_nodes_of(document, *prepared_) : document_nodes_of(document, text_.bytes());
}

std::string QueryArgument::document_string(const XmlDocument& document) const {
    return run_interruptible([&](const xpath::EvaluationLimits& limits) {
        return prepared_ ? xpath::document_xpath_string(document, *prepared_, limits)
                         : xpath::document_xpath_string(document, text_.bytes(), limits);
    });
}

std::vector<NodeIndex> QueryArgument::element_nodes(const XmlDocument& document, NodeIndex index) const {
    return prepared_ ? element_nodes_of(document, index, *prepared_) : element_nodes_of(document, index, text_.bytes());
}

void add_xpath_type(py::module_& module) {
    using xpath::PreparedQuery;
    // Equal, hashed and pickled by its text: a process pool ships the text
    // and the other side compiles it again.
    py::class_<PreparedQuery>(module, "XPath",
                              "An XPath query compiled once, for Document.xpath, Element.xpath and their kin.",
                              py::is_final())
        .def(py::init([](const py::str& query) { return PreparedQuery(query.cast<std::string>()); }), py::arg("query"))
        .def_property_readonly(
            "query", [](const PreparedQuery& self) { return py::str(self.text()); }, "The text of the query.")
        .def("__str__", [](const PreparedQuery& self) { return py::str(self.text()); })
        .def("__repr__",
             [](const PreparedQuery& self) { return "XPath(" + py::repr(py::str(self.text())).cast<std::string>() + ")"; })
        .def("__eq__",
             [](const PreparedQuery& self, const py::object& other) -> py::object {
                 if (!py::isinstance<PreparedQuery>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                 return py::bool_(self.text() == other.cast<const PreparedQuery&>().text());
             })
        .def("__hash__", [](const PreparedQuery& self) { return py::hash(py::str(self.text())); })
        .def("__reduce__", [](const py::object& self) {
            return py::make_tuple(py::type::of(self), py::make_tuple(self.attr("query")));
        });
}

}  // namespace larkspin
