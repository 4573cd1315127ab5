#include "python/handles.h"

#include <utility>

#include "core/parser.h"
#include "core/text.h"

namespace py = pybind11;

namespace larkspin {

XmlArgument XmlArgument::borrow_bytes(py::handle bytes) {
    XmlArgument argument;
    argument.holder = py::reinterpret_borrow<py::object>(bytes);
    argument.data = PyBytes_AS_STRING(bytes.ptr());
    argument.size = static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()));
    return argument;
}

XmlArgument XmlArgument::own(OwnedBytes bytes) {
    XmlArgument argument;
    argument.data = bytes.data.get();
    argument.size = bytes.size;
    argument.copy = std::move(bytes);
    return argument;
}

// The bytes stay where `xml` located them: moving the holder or the copy's
// pointer does not move the bytes.
PyDocument::PyDocument(XmlArgument xml, ParseOptions parse_options)
    : source_holder(std::move(xml.holder)),
      source_copy(std::move(xml.copy)),
      source_data(xml.data),
      source_size(xml.size),
      options(parse_options) {
    parse();
}

void PyDocument::parse() {
    // Parse into a temporary and move it in, so a failed parse leaves nothing
    // half-built behind; the parser reads the bytes at their final address.
    XmlDocument parsed;
    if (source_size >= kReleaseInterpreterLockSize) {
        // The bytes cannot change (our own copy, or an immutable str or bytes
        // we hold a reference to) and the store is not yet visible to any
        // other thread, so the parse touches no Python state.
        pybind11::gil_scoped_release release;
        parse_document(parsed, source_data, source_size, options);
    } else {
        parse_document(parsed, source_data, source_size, options);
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

namespace {

// Strict decoding, as the binding's std::string results get; made straight
// from the stored bytes, so no intermediate std::string is built.
py::str decode_utf8(std::string_view bytes) {
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

}  // namespace

py::str PyElement::name() const { return decode_utf8(node_name(node())); }

py::str PyElement::text() const {
    // The common leaf, an element holding one text node, reads that node's
    // text in place; anything else gathers its text first.
    const XmlNode& element = node();
    if (element.node_kind == ElementNode && element.first_child != 0) {
        const XmlNode& only = document->node(element.first_child);
        if (only.node_kind == TextNode && only.next_sibling == 0) return decode_utf8(text_view(*document, only));
    }
    return decode_utf8(text_content(*document, index));
}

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

py::typing::List<PyElement> PyElement::children() const {
    // Sized first, then filled in place: no intermediate vector of handles.
    Py_ssize_t count = 0;
    for (NodeIndex c = node().first_child; c != 0; c = document->node(c).next_sibling) {
        count += document->node(c).node_kind == ElementNode;
    }
    py::list result(count);
    Py_ssize_t i = 0;
    for (NodeIndex c = node().first_child; c != 0; c = document->node(c).next_sibling) {
        if (document->node(c).node_kind != ElementNode) continue;
        PyList_SET_ITEM(result.ptr(), i++, py::cast(at(c)).release().ptr());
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

std::string PyElement::repr() const { return "<Element '" + std::string(node_name(node())) + "'>"; }

py::object document_state(const PyDocument& document) {
    py::bytes source(document.source_data, document.source_size);
    if (!document.options.decode) return std::move(source);
    py::dict options;
    options["decode"] = true;
    return py::make_tuple(std::move(source), std::move(options));
}

std::unique_ptr<PyDocument> document_from_state(const py::object& state) {
    // bytes cannot change, so the state is read in place like parse()'s.
    if (py::isinstance<py::bytes>(state)) return std::make_unique<PyDocument>(XmlArgument::borrow_bytes(state));
    const py::tuple pair = py::isinstance<py::tuple>(state) ? py::reinterpret_borrow<py::tuple>(state) : py::tuple();
    if (pair.size() != 2 || !py::isinstance<py::bytes>(pair[0]) || !py::isinstance<py::dict>(pair[1])) {
        throw py::type_error("Document state must be bytes or a (bytes, dict) pair");
    }
    ParseOptions options;
    for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(pair[1])) {
        if (!py::isinstance<py::str>(key) || key.cast<std::string>() != "decode" || !py::isinstance<py::bool_>(value)) {
            throw py::type_error("Document state holds an unknown option: " + std::string(py::repr(key)) + ": " +
                                 std::string(py::repr(value)));
        }
        options.decode = value.cast<bool>();
    }
    return std::make_unique<PyDocument>(XmlArgument::borrow_bytes(pair[0]), options);
}

py::tuple element_state(const PyElement& element) { return py::make_tuple(element.owner, element.index); }

namespace {

// False for an object made by Document.__new__ without __init__ (or by a
// pickle stream that never reached __setstate__): pybind11 then allocates
// its storage on first use and leaves it uninitialised, so every field,
// node_count included, would be garbage.
bool holds_document(const py::handle& document) {
    auto* instance = reinterpret_cast<py::detail::instance*>(document.ptr());
    return instance->get_value_and_holder(py::detail::get_type_info(typeid(PyDocument))).holder_constructed();
}

}  // namespace

PyElement element_from_state(const py::tuple& state) {
    if (state.size() != 2 || !py::isinstance<PyDocument>(state[0]) || !py::isinstance<py::int_>(state[1])) {
        throw py::type_error("Element state must be a (Document, int) pair");
    }
    if (!holds_document(state[0])) throw py::type_error("Element state holds a Document that was never initialised");
    const py::object owner = state[0];
    const py::int_ index = state[1];
    const std::uint64_t node_count = owner.cast<const PyDocument&>().document.node_count;
    // Compared as Python ints, so a negative or huge index is refused here
    // rather than wrapped by a conversion to NodeIndex.
    if (index < py::int_(0) || index >= py::int_(node_count)) {
        throw py::value_error("Element index " + std::string(py::str(index)) +
                              " is out of range for a document of " + std::to_string(node_count) + " nodes");
    }
    return make_handle(owner, index.cast<NodeIndex>());
}

py::tuple reduce_for_pickle(const py::object& self) {
    return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"), py::make_tuple(py::type::of(self)),
                          self.attr("__getstate__")());
}

}  // namespace larkspin
