#include "python/handles.h"

#include <utility>

#include "core/parser.h"
#include "core/text.h"

namespace py = pybind11;

namespace larkspin {

PyDocument::PyDocument(std::string xml) : source_text(std::move(xml)) {
    // Parse into a temporary and move it in, so a failed parse leaves nothing
    // half-built behind; the parser reads the bytes at their final address.
    XmlDocument parsed;
    if (source_text.size() >= kReleaseInterpreterLockSize) {
        // The bytes are our own copy and the store is not yet visible to any
        // other thread, so the parse touches no Python state.
        pybind11::gil_scoped_release release;
        parse_document(parsed, source_text.data(), source_text.size());
    } else {
        parse_document(parsed, source_text.data(), source_text.size());
    }
    document = std::move(parsed);
}

std::size_t PyDocument::element_count() const {
    std::size_t count = 0;
    for (std::uint64_t i = 0; i < document.node_count; ++i) {
        count += document.node_array[i].node_kind == ElementNode;
    }
    return count;
}

PyElement make_handle(const py::object& owner, NodeIndex index) {
    return PyElement{&owner.cast<const PyDocument&>().document, index, owner};
}

std::string PyElement::name() const { return std::string(node_name(node())); }

std::string PyElement::text() const { return text_content(*document, index); }

namespace {

py::str decode_utf8(std::string_view bytes) {
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

}  // namespace

py::dict PyElement::attrs() const {
    py::dict result;
    for (NodeIndex a = node().first_attr; a != 0; a = document->node(a).next_sibling) {
        const XmlNode& attribute = document->node(a);
        py::str value = decode_utf8(text_view(*document, attribute));
        py::str key = decode_utf8(node_name(attribute));
        if (PyDict_SetItem(result.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
    }
    return result;
}

std::vector<PyElement> PyElement::children() const {
    std::vector<PyElement> result;
    for (NodeIndex c = node().first_child; c != 0; c = document->node(c).next_sibling) {
        if (document->node(c).node_kind == ElementNode) result.push_back(at(c));
    }
    return result;
}

std::string PyElement::attr(std::string_view attr_name) const {
    for (NodeIndex a = node().first_attr; a != 0; a = document->node(a).next_sibling) {
        const XmlNode& attribute = document->node(a);
        if (node_name(attribute) == attr_name) return std::string(text_view(*document, attribute));
    }
    return std::string();
}

std::string PyElement::repr() const { return "<Element '" + name() + "'>"; }

}  // namespace larkspin
