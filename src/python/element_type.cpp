#include "core/ranges.h"
#include "core/text.h"
#include "python/element_type.h"

#include <structmember.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/char_class.h"
#include "core/parents.h"
#include "core/subtree.h"
#include "python/native_call.h"
#include "python/query_methods.h"
#include "serialize/serializer.h"
#include "xpath/namespace_nodes.h"
#include "xpath/value.h"

namespace py = pybind11;

namespace larkspin {

namespace {

PyTypeObject* element_type = nullptr;
PyTypeObject* iterator_type = nullptr;

const char* const kNeverInitialised = "_larkspin.Element object was never initialised";

// The node of an initialised handle, as every member's body reads it. A
// handle on a namespace node (xpath/namespace_nodes.h) has no record: its
// `index` is the empty handle's, 0, so that the members that read the store
// answer as for the empty handle (no children, no attributes), and the few
// that know namespace nodes read `self->index`.
struct Node {
    ElementObject* self;
    const PyDocument& native;
    NodeIndex index;

    bool is_namespace() const { return xpath::is_namespace_node(self->index); }
    xpath::NamespaceNode namespace_node() const { return xpath::read_namespace_node(document(), self->index); }

    const XmlDocument& document() const { return native.document; }
    const XmlNode& record() const { return native.document.node(index); }
};

ElementObject* as_element(PyObject* object) { return reinterpret_cast<ElementObject*>(object); }

// A new reference to `object`, for results that already exist.
PyObject* new_reference(PyObject* object) {
    Py_INCREF(object);
    return object;
}

// Puts handles on `count` nodes into the new list `list` from slot `at`;
// false with MemoryError set, the slots not yet filled left null (which the
// list's deallocation skips).
bool fill_handles(PyObject* list, std::size_t at, DocumentObject* owner, const NodeIndex* nodes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* handle = new_element(owner, nodes[i]);
        if (handle == nullptr) return false;
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(at + i), handle);
    }
    return true;
}

// Every member's body gets the checked node and runs guarded: what it throws
// becomes a Python exception.
using Body = PyObject* (*)(const Node& node, PyObject* argument);
using FastBody = PyObject* (*)(const Node& node, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

template <typename Call>
PyObject* run_member(PyObject* self, Call&& call) {
    ElementObject* element = as_element(self);
    if (element->owner == nullptr) {
        PyErr_SetString(PyExc_TypeError, kNeverInitialised);
        return nullptr;
    }
    const Node node{element, *element->document, xpath::is_namespace_node(element->index) ? kNullNode : element->index};
    return guarded([&] { return call(node); }, static_cast<PyObject*>(nullptr));
}

template <Body body>
PyObject* member(PyObject* self, PyObject* argument) {
    return run_member(self, [&](const Node& node) { return body(node, argument); });
}

template <Body body>
PyObject* getter(PyObject* self, void* /*closure*/) {
    return member<body>(self, nullptr);
}

template <FastBody body>
PyObject* fast_member(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_member(self, [&](const Node& node) { return body(node, args, nargs, kwnames); });
}

template <FastBody body>
PyCFunction fast_method() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fast_member<body>));
}

// --- Reading the store ------------------------------------------------------

template <typename Visit>
void for_each_element_child(const XmlDocument& document, NodeIndex parent, Visit&& visit) {
    for (const NodeIndex c : children(document, parent)) {
        if (document.node(c).node_kind == ElementNode && !visit(c)) return;
    }
}

// The first attribute of the node named `name` (exact bytes), or 0.
NodeIndex find_attribute(const XmlDocument& document, const XmlNode& record, std::string_view name) {
    for (const NodeIndex a : attributes(document, record)) {
        if (node_name(document.node(a)) == name) return a;
    }
    return kNullNode;
}

PyObject* attribute_value(const XmlDocument& document, NodeIndex attribute) {
    return decode_utf8(text_view(document, document.node(attribute)));
}

// A path that names element children and nothing more: the bytes of a name
// as the parser reads names, without the "::" of an axis. find() and its kin
// answer it with no query compiled. Unlike the XPath engine, which reads
// ASCII names only, it also matches names written with other UTF-8 letters.
bool is_plain_child_name(std::string_view path) {
    if (path.empty() || !has_class(path.front(), kNameStart)) return false;
    for (const char byte : path) {
        if (!has_class(byte, kNameChar)) return false;
    }
    return path.find("::") == std::string_view::npos;
}

// Calls `visit` with each element that find() and its kin see for `path`, in
// order, until it returns false: the element children named `path` for a
// plain name, the elements among the results of Element.xpath otherwise.
template <typename Visit>
void for_each_found(const Node& node, std::string_view path, Visit&& visit) {
    const XmlDocument& document = node.document();
    if (is_plain_child_name(path)) {
        for_each_element_child(document, node.index, [&](NodeIndex child) {
            return node_name(document.node(child)) != path || visit(child);
        });
        return;
    }
    for (const NodeIndex found : element_query(document, node.index, path)) {
        if (document.node(found).node_kind == ElementNode && !visit(found)) return;
    }
}

// --- Members ------------------------------------------------------------------

PyObject* name(const Node& node, PyObject*) {
    if (node.is_namespace()) return decode_utf8(xpath::namespace_prefix(node.document(), node.namespace_node()));
    return node.native.name_str(node_name(node.record()));
}

// A namespace node's `text` and `value`: its URI.
PyObject* namespace_uri(const Node& node) {
    return decode_utf8(xpath::namespace_uri(node.document(), node.namespace_node()));
}

// `text`: a text node's own text, the text content of an element or the
// document node, "" for an attribute.
PyObject* text_of(const XmlDocument& document, NodeIndex index) {
    if (document.node(index).node_kind == AttributeNode) return decode_utf8({});
    std::string scratch;
    return decode_utf8(string_value(document, index, scratch));
}

PyObject* text(const Node& node, PyObject*) {
    return node.is_namespace() ? namespace_uri(node) : text_of(node.document(), node.index);
}

PyObject* value(const Node& node, PyObject*) {
    if (node.is_namespace()) return namespace_uri(node);
    std::string scratch;
    return decode_utf8(string_value(node.document(), node.index, scratch));
}

PyObject* kind_names[7] = {};  // by NodeKind, made when the type is
PyObject* namespace_kind = nullptr;

PyObject* kind(const Node& node, PyObject*) {
    if (node.is_namespace()) return new_reference(namespace_kind);
    if (node.index == kNullNode) return decode_utf8({});
    return new_reference(kind_names[node.record().node_kind]);
}

PyObject* parent(const Node& node, PyObject*) {
    if (node.is_namespace()) return new_element(node.self->owner, node.namespace_node().element);
    return new_element(node.self->owner, parent_of(node.document(), node.index));
}

PyObject* attrs(const Node& node, PyObject*) {
    const XmlDocument& document = node.document();
    const py::dict result;
    for (const NodeIndex a : attributes(document, node.record())) {
        const py::object attribute_text = py::reinterpret_steal<py::object>(attribute_value(document, a));
        if (!attribute_text) return nullptr;
        const py::object key = py::reinterpret_steal<py::object>(node.native.name_str(node_name(document.node(a))));
        if (!key || PyDict_SetItem(result.ptr(), key.ptr(), attribute_text.ptr()) != 0) return nullptr;
    }
    return result.inc_ref().ptr();
}

PyObject* keys(const Node& node, PyObject*) {
    const py::object by_name = py::reinterpret_steal<py::object>(attrs(node, nullptr));
    return by_name ? PyDict_Keys(by_name.ptr()) : nullptr;
}

PyObject* items(const Node& node, PyObject*) {
    const py::object by_name = py::reinterpret_steal<py::object>(attrs(node, nullptr));
    return by_name ? PyDict_Items(by_name.ptr()) : nullptr;
}

// The indices of the element children of `parent`, in order.
std::vector<NodeIndex> element_children(const XmlDocument& document, NodeIndex parent) {
    std::vector<NodeIndex> elements;
    for_each_element_child(document, parent, [&](NodeIndex child) { return elements.push_back(child), true; });
    return elements;
}

// Gathered in one pass before any handle is made: the chain of a large
// element's children strides across the store, one cache miss per child, so
// a counting pass first cost about as much again. The usual few indices stay
// in place, so a call allocates nothing but its results.
PyObject* children(const Node& node, PyObject*) {
    constexpr std::size_t kInPlace = 32;
    NodeIndex in_place[kInPlace];
    std::vector<NodeIndex> more;
    std::size_t count = 0;
    for_each_element_child(node.document(), node.index, [&](NodeIndex child) {
        if (count < kInPlace) {
            in_place[count] = child;
        } else {
            more.push_back(child);
        }
        return ++count, true;
    });
    PyObject* result = PyList_New(static_cast<Py_ssize_t>(count));
    if (result == nullptr) return nullptr;
    const std::size_t first = count < kInPlace ? count : kInPlace;
    if (!fill_handles(result, 0, node.self->owner, in_place, first) ||
        !fill_handles(result, first, node.self->owner, more.data(), more.size())) {
        Py_CLEAR(result);
    }
    return result;
}

PyObject* attr(const Node& node, PyObject* argument) {
    TextArgument attribute_name;
    if (!attribute_name.load("attr", argument)) return nullptr;
    const NodeIndex found = find_attribute(node.document(), node.record(), attribute_name.bytes());
    return found == kNullNode ? decode_utf8({}) : attribute_value(node.document(), found);
}

// The arguments of get() and findtext(): a string by position only, then
// `default` (None unless given); false with TypeError set.
bool text_and_default(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      TextArgument& text, PyObject*& fallback) {
    PyObject* values[2] = {nullptr, Py_None};
    if (!unpack_arguments(function, args, nargs, kwnames, {nullptr, "default"}, values)) return false;
    fallback = values[1];
    return text.load(function, values[0]);
}

PyObject* get(const Node& node, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    TextArgument attribute_name;
    PyObject* fallback = nullptr;
    if (!text_and_default("get", args, nargs, kwnames, attribute_name, fallback)) return nullptr;
    const NodeIndex found = find_attribute(node.document(), node.record(), attribute_name.bytes());
    return found == kNullNode ? new_reference(fallback) : attribute_value(node.document(), found);
}

PyObject* xpath(const Node& node, PyObject* argument) {
    QueryArgument query;
    if (!query.load("xpath", argument)) return nullptr;
    return element_list(node.self->owner, query.element_nodes(node.document(), node.index));
}

// XPath 1.0 from this node.
PyObject* evaluate(const Node& node, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return evaluate_standard_query(node.self->owner, node.self->index, args, nargs, kwnames);
}

PyObject* xpath_values(const Node& node, PyObject* argument) {
    QueryArgument query;
    if (!query.load("xpath_values", argument)) return nullptr;
    return value_list(node.document(), query.element_nodes(node.document(), node.index));
}

// The first element that find() sees for `path`, or 0.
NodeIndex first_found(const Node& node, std::string_view path) {
    NodeIndex first = kNullNode;
    for_each_found(node, path, [&](NodeIndex found) { return first = found, false; });
    return first;
}

PyObject* find(const Node& node, PyObject* argument) {
    TextArgument path;
    if (!path.load("find", argument)) return nullptr;
    const NodeIndex first = first_found(node, path.bytes());
    return first == kNullNode ? new_reference(Py_None) : new_element(node.self->owner, first);
}

PyObject* findall(const Node& node, PyObject* argument) {
    TextArgument path;
    if (!path.load("findall", argument)) return nullptr;
    std::vector<NodeIndex> found;
    for_each_found(node, path.bytes(), [&](NodeIndex element) { return found.push_back(element), true; });
    return element_list(node.self->owner, found);
}

// The text of the element found, as `text` reads it (all text below it),
// where ElementTree gives only the text before its first child: the two agree
// on the leaf elements findtext is mostly asked for.
PyObject* findtext(const Node& node, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    TextArgument path;
    PyObject* fallback = nullptr;
    if (!text_and_default("findtext", args, nargs, kwnames, path, fallback)) return nullptr;
    const NodeIndex first = first_found(node, path.bytes());
    return first == kNullNode ? new_reference(fallback) : text_of(node.document(), first);
}

PyObject* iter(const Node& node, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* tag = Py_None;
    if (!unpack_arguments("iter", args, nargs, kwnames, {"tag"}, &tag)) return nullptr;
    return iterate_elements(node.self->owner, node.index, tag);
}

PyObject* to_xml(const Node& node, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* pretty_argument = Py_True;
    bool pretty = true;
    if (!unpack_arguments("to_xml", args, nargs, kwnames, {"pretty"}, &pretty_argument) ||
        !truth_argument("to_xml", "pretty", pretty_argument, pretty)) {
        return nullptr;
    }
    return decode_utf8(node_to_xml(node.document(), node.index, pretty));
}

PyObject* repr(PyObject* self) {
    return run_member(self, [](const Node& node) -> PyObject* {
        if (node.is_namespace()) {
            const py::object prefix = py::reinterpret_steal<py::object>(name(node, nullptr));
            const py::object uri = py::reinterpret_steal<py::object>(namespace_uri(node));
            return prefix && uri ? PyUnicode_FromFormat("<Element namespace %R: %R>", prefix.ptr(), uri.ptr())
                                 : nullptr;
        }
        const py::object tag = py::reinterpret_steal<py::object>(name(node, nullptr));
        return tag ? PyUnicode_FromFormat("<Element '%U'>", tag.ptr()) : nullptr;
    });
}

// A namespace node pickles as its element and prefix: its index is a number
// the document's namespace table gives, which the state should not rest on.
PyObject* state(const Node& node, PyObject*) {
    if (node.is_namespace()) {
        const xpath::NamespaceNode namespace_node = node.namespace_node();
        const py::object prefix = py::reinterpret_steal<py::object>(name(node, nullptr));
        if (!prefix) return nullptr;
        return Py_BuildValue("(OIO)", reinterpret_cast<PyObject*>(node.self->owner), namespace_node.element,
                             prefix.ptr());
    }
    return Py_BuildValue("(OI)", reinterpret_cast<PyObject*>(node.self->owner), node.index);
}

PyObject* reduce(const Node& node, PyObject*) {
    const py::object element_state = py::reinterpret_steal<py::object>(state(node, nullptr));
    return element_state ? reduce_to_state(reinterpret_cast<PyObject*>(node.self), element_state.ptr()) : nullptr;
}

// Refuses, with TypeError, a state that is not a (Document, int) pair or a
// namespace node's (Document, int, str) triple, a handle already in use (its
// hash must not change) or a Document that was never initialised; and, with
// ValueError, an index outside the document's store or a prefix not in scope
// at that element: a pickle is outside data, and every member reads its node
// unchecked.
PyObject* set_state(PyObject* self, PyObject* element_state) {
    ElementObject* element = as_element(self);
    if (element->owner != nullptr) {
        PyErr_SetString(PyExc_TypeError, "_larkspin.Element object is already initialised");
        return nullptr;
    }
    const Py_ssize_t size = PyTuple_Check(element_state) ? PyTuple_GET_SIZE(element_state) : 0;
    if ((size != 2 && size != 3) || !is_document(PyTuple_GET_ITEM(element_state, 0)) ||
        !PyLong_Check(PyTuple_GET_ITEM(element_state, 1)) ||
        (size == 3 && !PyUnicode_Check(PyTuple_GET_ITEM(element_state, 2)))) {
        PyErr_SetString(PyExc_TypeError,
                        "Element state must be a (Document, int) pair or a namespace node's (Document, int, str)");
        return nullptr;
    }
    auto* owner = reinterpret_cast<DocumentObject*>(PyTuple_GET_ITEM(element_state, 0));
    PyObject* index = PyTuple_GET_ITEM(element_state, 1);
    if (owner->native == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Element state holds a Document that was never initialised");
        return nullptr;
    }
    const std::uint64_t node_count = owner->native->document.node_count;
    int overflow = 0;
    const long long position = PyLong_AsLongLongAndOverflow(index, &overflow);
    if (position == -1 && PyErr_Occurred()) return nullptr;
    if (overflow != 0 || position < 0 || static_cast<unsigned long long>(position) >= node_count) {
        PyErr_Format(PyExc_ValueError, "Element index %S is out of range for a document of %llu nodes", index,
                     static_cast<unsigned long long>(node_count));
        return nullptr;
    }
    auto handle_index = static_cast<NodeIndex>(position);
    if (size == 3) {
        Py_ssize_t length = 0;
        const char* prefix = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(element_state, 2), &length);
        if (prefix == nullptr) return nullptr;
        const bool found = guarded(
            [&] {
                handle_index = xpath::find_namespace_node(owner->native->document, handle_index,
                                                          std::string_view(prefix, static_cast<std::size_t>(length)));
                return true;
            },
            false);
        if (!found) return nullptr;
        if (handle_index == kNullNode) {
            PyErr_Format(PyExc_ValueError, "Element state names no namespace node: prefix %R is not in scope at node %S",
                         PyTuple_GET_ITEM(element_state, 2), index);
            return nullptr;
        }
    }
    Py_INCREF(owner);
    element->owner = owner;
    element->document = owner->native;
    element->index = handle_index;
    Py_RETURN_NONE;
}

// --- Python protocols ---------------------------------------------------------

Py_ssize_t length(PyObject* self) {
    ElementObject* element = as_element(self);
    if (element->owner == nullptr) {
        PyErr_SetString(PyExc_TypeError, kNeverInitialised);
        return -1;
    }
    Py_ssize_t count = 0;
    if (xpath::is_namespace_node(element->index)) return 0;
    for_each_element_child(element->document->document, element->index, [&](NodeIndex) { return ++count, true; });
    return count;
}

// el[i] and el[start:stop:step] over the element children, as a list has them.
PyObject* subscript(PyObject* self, PyObject* key) {
    return run_member(self, [key](const Node& node) -> PyObject* {
        const std::vector<NodeIndex> elements = element_children(node.document(), node.index);
        const auto count = static_cast<Py_ssize_t>(elements.size());
        if (PySlice_Check(key)) {
            Py_ssize_t start = 0, stop = 0, step = 0;
            if (PySlice_Unpack(key, &start, &stop, &step) < 0) return nullptr;
            const Py_ssize_t selected = PySlice_AdjustIndices(count, &start, &stop, step);
            std::vector<NodeIndex> slice;
            slice.reserve(static_cast<std::size_t>(selected));
            for (Py_ssize_t i = 0, at = start; i < selected; ++i, at += step) {
                slice.push_back(elements[static_cast<std::size_t>(at)]);
            }
            return element_list(node.self->owner, slice);
        }
        if (!PyIndex_Check(key)) {
            return PyErr_Format(PyExc_TypeError, "Element indices must be integers or slices, not %s",
                                Py_TYPE(key)->tp_name);
        }
        Py_ssize_t position = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (position == -1 && PyErr_Occurred()) return nullptr;
        if (position < 0) position += count;
        if (position < 0 || position >= count) {
            PyErr_SetString(PyExc_IndexError, "Element child index out of range");
            return nullptr;
        }
        return new_element(node.self->owner, elements[static_cast<std::size_t>(position)]);
    });
}

PyObject* iterate_children(PyObject* self) {
    return run_member(self, [](const Node& node) { return iterate_elements(node.self->owner, node.index, nullptr); });
}

// True whatever len() says: a handle is a node, not a container that can be
// empty (without this slot Python would take its truth from __len__).
int always_true(PyObject* /*self*/) { return 1; }

Py_hash_t hash(PyObject* self) {
    const ElementObject* element = as_element(self);
    if (element->owner == nullptr) {
        PyErr_SetString(PyExc_TypeError, kNeverInitialised);
        return -1;
    }
    // The Document's address (its low bits are alignment) mixed with the index.
    const auto address = reinterpret_cast<std::uintptr_t>(element->owner) >> 4;
    const auto mixed = static_cast<Py_hash_t>(address * 1000003u ^ element->index * 0x9E3779B1u);
    return mixed == -1 ? -2 : mixed;
}

// Handles are values: equal when they hold the same Document object and node.
PyObject* compare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != element_type) Py_RETURN_NOTIMPLEMENTED;
    const ElementObject* left = as_element(self);
    const ElementObject* right = as_element(other);
    if (left->owner == nullptr || right->owner == nullptr) {
        PyErr_SetString(PyExc_TypeError, kNeverInitialised);
        return nullptr;
    }
    const bool equal = left->owner == right->owner && left->index == right->index;
    return new_reference(equal == (op == Py_EQ) ? Py_True : Py_False);
}

PyObject* make_uninitialised(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) {
    return type->tp_alloc(type, 0);  // zero-filled: no owner, so every member refuses it
}

int no_constructor(PyObject* /*self*/, PyObject* /*args*/, PyObject* /*kwargs*/) {
    PyErr_SetString(PyExc_TypeError, "_larkspin.Element: No constructor defined!");
    return -1;
}

// Released handles kept for reuse, up to a bound: code that makes and drops
// a few handles per call (`[e.children for e in items]`) reuses them rather
// than asking the allocator each time, about 25% less per handle (22 ns
// against 29 ns, CPU time, for the children of 30 000 items). The type's
// reference is dropped here and taken again on reuse, as for a new object.
ElementObject* free_handles[256];
std::size_t free_handle_count = 0;

void dealloc(PyObject* self) {
    ElementObject* element = as_element(self);
    if (element->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
    Py_XDECREF(element->owner);
    PyTypeObject* type = Py_TYPE(self);
    if (free_handle_count < std::size(free_handles)) {
        free_handles[free_handle_count++] = element;
    } else {
        type->tp_free(self);
    }
    Py_DECREF(type);
}

PyGetSetDef getters[] = {
    {"name", getter<name>, nullptr,
     "The tag name as written (prefix included), an attribute's name, a processing instruction's target or a "
     "namespace node's prefix; \"\" for text and comments.",
     nullptr},
    {"text", getter<text>, nullptr,
     "All text below the node, in document order; references as written unless parsed with decode=True; a "
     "comment's or processing instruction's own text; a namespace node's URI.",
     nullptr},
    {"attrs", getter<attrs>, nullptr, "The attributes in written order; a repeated name keeps its last value.",
     nullptr},
    {"children", getter<children>, nullptr, "The element children, in document order.", nullptr},
    {"kind", getter<kind>, nullptr,
     "\"element\", \"text\", \"attribute\", \"comment\", \"processing-instruction\", \"document\" or "
     "\"namespace\" (from evaluate()'s namespace axis); \"\" for the empty handle.",
     nullptr},
    {"value", getter<value>, nullptr,
     "The string value: a text node's text, an attribute's value, a comment's or processing instruction's text, "
     "a namespace node's URI, the text of anything else.",
     nullptr},
    {"parent", getter<parent>, nullptr,
     "The parent node (for an attribute or a namespace node, its element); the empty handle for the document "
     "node.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    {"attr", member<attr>, METH_O,
     "attr($self, name, /)\n--\n\nThe first value of attribute `name`, or \"\" when it is absent."},
    {"get", fast_method<get>(), METH_FASTCALL | METH_KEYWORDS,
     "get($self, name, /, default=None)\n--\n\nThe first value of attribute `name`, or `default` when it is "
     "absent."},
    {"keys", member<keys>, METH_NOARGS, "keys($self, /)\n--\n\nThe attribute names in written order."},
    {"items", member<items>, METH_NOARGS,
     "items($self, /)\n--\n\nThe (name, value) pairs of attrs, in written order."},
    {"xpath", member<xpath>, METH_O, "xpath($self, query, /)\n--\n\nThe nodes `query` selects, starting at this node."},
    {"evaluate", fast_method<evaluate>(), METH_FASTCALL | METH_KEYWORDS,
     "evaluate($self, query, /, *, namespaces=None, **variables)\n--\n\nThe value of the XPath 1.0 expression "
     "`query` from this node: a list of nodes in document order, a float, a str or a bool."},
    {"xpath_values", member<xpath_values>, METH_O,
     "xpath_values($self, query, /)\n--\n\nThe string value of every node `query` selects from this node, "
     "without making handles."},
    {"iter", fast_method<iter>(), METH_FASTCALL | METH_KEYWORDS,
     "iter($self, tag=None)\n--\n\nThis element and its descendant elements in document order; only those "
     "named `tag` unless it is None or \"*\"."},
    {"find", member<find>, METH_O, "find($self, path, /)\n--\n\nThe first element `path` finds, or None."},
    {"findall", member<findall>, METH_O, "findall($self, path, /)\n--\n\nEvery element `path` finds, in order."},
    {"findtext", fast_method<findtext>(), METH_FASTCALL | METH_KEYWORDS,
     "findtext($self, path, /, default=None)\n--\n\nThe text of the first element `path` finds, or `default`."},
    {"to_xml", fast_method<to_xml>(), METH_FASTCALL | METH_KEYWORDS,
     "to_xml($self, pretty=True)\n--\n\nThe node and everything below it as XML text."},
    {"__getstate__", member<state>, METH_NOARGS,
     "__getstate__($self, /)\n--\n\nThe Document and the node index."},
    {"__setstate__", set_state, METH_O, "__setstate__($self, state, /)\n--\n\nInitialises an unpickled handle."},
    {"__reduce__", member<reduce>, METH_NOARGS,
     "__reduce__($self, /)\n--\n\nPickles as the Document and the node index."},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef element_members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(ElementObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot element_slots[] = {
    {Py_tp_doc, const_cast<char*>("A handle on one node of a Document; it keeps the document alive.")},
    {Py_tp_new, reinterpret_cast<void*>(make_uninitialised)},
    {Py_tp_init, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_hash, reinterpret_cast<void*>(hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(compare)},
    {Py_tp_iter, reinterpret_cast<void*>(iterate_children)},
    {Py_nb_bool, reinterpret_cast<void*>(always_true)},
    {Py_mp_length, reinterpret_cast<void*>(length)},
    {Py_mp_subscript, reinterpret_cast<void*>(subscript)},
    {Py_sq_length, reinterpret_cast<void*>(length)},
    {Py_tp_getset, getters},
    {Py_tp_methods, methods},
    {Py_tp_members, element_members},
    {0, nullptr},
};

PyType_Spec element_description = {"_larkspin.Element", sizeof(ElementObject), 0, Py_TPFLAGS_DEFAULT, element_slots};

// --- The iterator -------------------------------------------------------------

// Walks records from `next`: with `siblings`, along the next-sibling chain
// (the element children); otherwise every record up to `end` (a subtree).
// Yields elements only, and with a tag only those of that name.
struct IteratorObject {
    PyObject_HEAD
    DocumentObject* owner;
    NodeIndex next;
    NodeIndex end;
    bool siblings;
    PyObject* tag;  // bytes, or null for every element
};

PyObject* iterator_next(PyObject* self) {
    auto* iterator = reinterpret_cast<IteratorObject*>(self);
    const XmlDocument& document = iterator->owner->native->document;
    const char* tag = iterator->tag == nullptr ? nullptr : PyBytes_AS_STRING(iterator->tag);
    const std::string_view wanted = tag == nullptr ? std::string_view() : std::string_view(tag, PyBytes_GET_SIZE(iterator->tag));
    while (iterator->next != kNullNode && iterator->next < iterator->end) {
        const NodeIndex at = iterator->next;
        const XmlNode& record = document.node(at);
        iterator->next = iterator->siblings ? record.next_sibling : at + 1;
        if (record.node_kind == ElementNode && (tag == nullptr || node_name(record) == wanted)) {
            return new_element(iterator->owner, at);
        }
    }
    return nullptr;  // exhausted: StopIteration, with no error set
}

void iterator_dealloc(PyObject* self) {
    auto* iterator = reinterpret_cast<IteratorObject*>(self);
    Py_XDECREF(iterator->owner);
    Py_XDECREF(iterator->tag);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// Made only by iter() and `for child in element`: without refuse_construction
// the type would inherit object's constructor, and next() on an iterator made
// that way would read a null document.
PyType_Slot iterator_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(iterator_next)},
    {Py_tp_dealloc, reinterpret_cast<void*>(iterator_dealloc)},
    {0, nullptr},
};

PyType_Spec iterator_description = {"_larkspin.ElementIterator", sizeof(IteratorObject), 0, Py_TPFLAGS_DEFAULT,
                             iterator_slots};

PyObject* new_iterator(DocumentObject* owner, NodeIndex next, NodeIndex end, bool siblings, PyObject* tag) {
    auto* iterator = PyObject_New(IteratorObject, iterator_type);
    if (iterator == nullptr) return nullptr;
    Py_INCREF(owner);
    iterator->owner = owner;
    iterator->next = next;
    iterator->end = end;
    iterator->siblings = siblings;
    iterator->tag = tag;
    return reinterpret_cast<PyObject*>(iterator);
}

}  // namespace

bool is_element(PyObject* object) { return element_type != nullptr && Py_TYPE(object) == element_type; }

void add_element_type(py::module_& module) {
    if (element_type == nullptr) {
        static const char* const names[] = {"document", "element", "text", "comment", "cdata",
                                            "processing-instruction", "attribute"};
        static_assert(std::size(names) == std::size(kind_names), "one name per node kind");
        for (std::size_t code = 0; code < std::size(names); ++code) {
            kind_names[code] = PyUnicode_InternFromString(names[code]);
            if (kind_names[code] == nullptr) throw py::error_already_set();
        }
        namespace_kind = PyUnicode_InternFromString("namespace");
        if (namespace_kind == nullptr) throw py::error_already_set();
        element_type = make_type(element_description);
        iterator_type = make_type(iterator_description);
    }
    module.add_object("Element", reinterpret_cast<PyObject*>(element_type));
}

PyObject* new_element(DocumentObject* owner, NodeIndex index) {
    ElementObject* element = nullptr;
    if (free_handle_count != 0) {
        element = free_handles[--free_handle_count];
        PyObject_Init(reinterpret_cast<PyObject*>(element), element_type);
    } else {
        element = PyObject_New(ElementObject, element_type);
        if (element == nullptr) return nullptr;
    }
    Py_INCREF(owner);
    element->owner = owner;
    element->document = owner->native;
    element->index = index;
    element->weakrefs = nullptr;
    return reinterpret_cast<PyObject*>(element);
}

PyObject* element_list(DocumentObject* owner, const std::vector<NodeIndex>& nodes) {
    PyObject* result = PyList_New(static_cast<Py_ssize_t>(nodes.size()));
    if (result != nullptr && !fill_handles(result, 0, owner, nodes.data(), nodes.size())) Py_CLEAR(result);
    return result;
}

PyObject* value_list(const XmlDocument& document, const std::vector<NodeIndex>& nodes) {
    PyObject* result = PyList_New(static_cast<Py_ssize_t>(nodes.size()));
    if (result == nullptr) return nullptr;
    std::string scratch;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // A standard XPath's namespace axis gives namespace nodes: their URI.
        PyObject* text = decode_utf8(
            xpath::is_namespace_node(nodes[i])
                ? xpath::namespace_uri(document, xpath::read_namespace_node(document, nodes[i]))
                : string_value(document, nodes[i], scratch));
        if (text == nullptr) {
            Py_DECREF(result);
            return nullptr;
        }
        PyList_SET_ITEM(result, static_cast<Py_ssize_t>(i), text);
    }
    return result;
}

PyObject* iterate_elements(DocumentObject* owner, NodeIndex from, PyObject* tag) {
    const XmlDocument& document = owner->native->document;
    if (tag == nullptr) {  // `for child in element`: the element children
        return new_iterator(owner, document.node(from).first_child, static_cast<NodeIndex>(document.node_count),
                            true, nullptr);
    }
    // Nothing from the empty handle, a text or an attribute.
    const bool has_subtree =
        from == kDocumentNode || (from != kNullNode && document.node(from).node_kind == ElementNode);
    const NodeIndex end = has_subtree ? subtree_end(document, from) : kNullNode;
    PyObject* wanted = nullptr;  // every element
    if (tag != Py_None) {
        TextArgument name;
        if (!name.load("iter", tag)) return nullptr;
        if (name.bytes() != "*") {
            wanted = PyBytes_FromStringAndSize(name.bytes().data(), static_cast<Py_ssize_t>(name.bytes().size()));
            if (wanted == nullptr) return nullptr;
        }
    }
    PyObject* iterator = new_iterator(owner, from, end, false, wanted);
    if (iterator == nullptr) Py_XDECREF(wanted);
    return iterator;
}

}  // namespace larkspin
