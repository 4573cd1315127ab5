/*
 * Runs XPath queries for the Python classes and defines the Python type XPath, a query compiled
 * once. A query argument is either such an object, whose compiled form is run, or text, which is
 * handed to the text functions of the evaluator or compiled for the one call. Evaluations go
 * through run_interruptible, so the code they run works on C++ values alone: arguments are
 * converted before it, results and errors after it. add_xpath_type has to come first, since it
 * sets the two type pointers that the type test and the error reporting read.
 */
#include "python/query_methods.h"

#include <structmember.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include "python/element_type.h"
#include "python/interrupt.h"
#include "xpath/evaluate.h"
#include "xpath/namespace_nodes.h"
#include "xpath/standard_value.h"

namespace py = pybind11;

namespace larkspin {

namespace {

// Both are null until add_xpath_type fills them, and the references they then hold are not given
// back. A null error type also marks that the types have yet to be made.
PyObject* xpath_error_type = nullptr;
PyTypeObject* xpath_type = nullptr;

// Raises larkspin.XPathError for `error` in `query`, with the query and the
// offset as attributes.
[[noreturn]] void raise_xpath_error(const xpath::XPathError& error, std::string_view query) {
    const py::object type = py::reinterpret_borrow<py::object>(xpath_error_type);
    py::object exception = type(py::str(error.what()));
    // A query given as bytes may not be valid UTF-8. With surrogateescape such bytes become lone
    // surrogates, so the attribute can still be set and no UnicodeDecodeError takes the place of
    // the XPathError.
    exception.attr("query") = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(query.data(), static_cast<Py_ssize_t>(query.size()), "surrogateescape"));
    exception.attr("offset") = py::int_(error.offset());
    // error_already_set takes its exception from the interpreter's error state, so the exception
    // has to be set there before the throw.
    PyErr_SetObject(xpath_error_type, exception.ptr());
    throw py::error_already_set();
}

// Runs `body`, turning an XPathError it throws into the Python one for `query`.
template <typename Body>
auto reporting_errors(std::string_view query, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const xpath::XPathError& error) {
        // Does not return, so this branch needs no value of the type that `body` gives.
        raise_xpath_error(error, query);
    }
}

// xpath::Query::compile, raising larkspin.XPathError for a query it refuses.
std::shared_ptr<const xpath::Query> compile(std::string text, xpath::Reading reading,
                                            xpath::NamespaceBindings namespaces) {
    // `text` is passed without a move because reporting_errors views it and needs it intact for
    // the error. The bindings can be moved, as the body runs once.
    return reporting_errors(text, [&] { return xpath::Query::compile(text, reading, std::move(namespaces)); });
}

}  // namespace

// Every query runs with the interruptible limits, so Ctrl-C stops it, and
// over a large document without the interpreter lock (python/interrupt.h);
// an XPathError becomes larkspin.XPathError for the query's text.
template <typename Run>
auto interruptible(const XmlDocument& document, std::string_view query, Run&& run) {
    // The order of nesting matters: an XPathError leaves run_interruptible first, which takes the
    // interpreter lock back while unwinding, and only then does reporting_errors create Python
    // objects for it.
    return reporting_errors(query, [&] { return run_interruptible(document, run); });
}

// Runs query text directly, with no compiled Query; element_nodes comes here when its argument was
// text.
std::vector<NodeIndex> element_query(const XmlDocument& document, NodeIndex index, std::string_view query) {
    return run_interruptible(document, [&](const xpath::EvaluationLimits& limits) {
        return xpath::element_xpath(document, index, query, limits);
    });
}

// Tries the compiled form first and falls back to text. Afterwards a null `compiled_` tells the
// query methods to use `text_`. Neither form holds a reference to the argument, so the caller must
// keep it alive until the query is done.
bool QueryArgument::load(const char* function, PyObject* argument) {
    function_ = function;
    compiled_ = compiled_xpath(argument);
    if (compiled_ != nullptr) return true;
    if (text_.load(function, argument)) return true;
    // The TypeError that text_.load set does not mention XPath objects, so it is replaced by one
    // that does.
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError,
                 "%s(): the argument must be an XPath, or str (with a UTF-8 form), bytes or bytearray, not %s",
                 function, Py_TYPE(argument)->tp_name);
    return false;
}

// Both branches pass a callback that may run without the interpreter lock; it reads just the
// document and the query's bytes or compiled form.
std::vector<NodeIndex> QueryArgument::document_nodes(const XmlDocument& document) const {
    if (compiled_ == nullptr) {
        return run_interruptible(document, [&](const xpath::EvaluationLimits& limits) {
            return xpath::document_xpath(document, text_.bytes(), limits);
        });
    }
    return interruptible(document, compiled_->text(), [&](const xpath::EvaluationLimits& limits) {
        return compiled_->document_nodes(document, limits, function_);
    });
}

// Chooses between text and compiled query as document_nodes does, but gives a string.
std::string QueryArgument::document_string(const XmlDocument& document) const {
    if (compiled_ == nullptr) {
        return run_interruptible(document, [&](const xpath::EvaluationLimits& limits) {
            return xpath::document_xpath_string(document, text_.bytes(), limits);
        });
    }
    return interruptible(document, compiled_->text(), [&](const xpath::EvaluationLimits& limits) {
        return compiled_->document_string(document, limits);
    });
}

std::vector<NodeIndex> QueryArgument::element_nodes(const XmlDocument& document, NodeIndex index) const {
    if (compiled_ == nullptr) return element_query(document, index, text_.bytes());
    return interruptible(document, compiled_->text(), [&](const xpath::EvaluationLimits& limits) {
        return compiled_->element_nodes(document, index, limits, function_);
    });
}

namespace {

// The UTF-8 form of the str `text`; TypeError, naming `what`, for one that
// has none (lone surrogates), as a query method refuses such a query.
std::string utf8_of(PyObject* text, const char* what) {
    // The result is a copy, so it may outlive the str. The explicit size keeps a null character
    // inside the text from cutting it short.
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        throw py::type_error(std::string(what) + " must be a str with a UTF-8 form, without lone surrogates");
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

// namespaces= as bindings: a mapping of prefix (str) to URI (str), where the
// prefix "" or None names the default element namespace.
xpath::NamespaceBindings namespace_bindings(const py::handle& namespaces) {
    // For example {"b": "u2", "a": "u1", None: "d"} ends as the prefixes ("a", "u1"), ("b", "u2")
    // and the default namespace "d". None for the whole argument gives empty bindings.
    xpath::NamespaceBindings bindings;
    if (namespaces.is_none()) return bindings;
    // Accepts dict and its subclasses; another kind of mapping is a TypeError.
    if (!PyDict_Check(namespaces.ptr())) {
        throw py::type_error(std::string("namespaces must be a dict of prefix to URI, not ") +
                             Py_TYPE(namespaces.ptr())->tp_name);
    }
    for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(namespaces)) {
        if (!PyUnicode_Check(value.ptr())) {
            throw py::type_error(std::string("namespaces: a URI must be a str, not ") + Py_TYPE(value.ptr())->tp_name);
        }
        std::string uri = utf8_of(value.ptr(), "namespaces: a URI");
        // "" and None are different dict keys with one meaning here. When a dict has both, the
        // later one in its order sets the default.
        if (key.is_none() || (PyUnicode_Check(key.ptr()) && PyUnicode_GetLength(key.ptr()) == 0)) {
            bindings.default_element_namespace = std::move(uri);
        } else if (PyUnicode_Check(key.ptr())) {
            bindings.prefixes.emplace_back(utf8_of(key.ptr(), "namespaces: a prefix"), std::move(uri));
        } else {
            throw py::type_error(std::string("namespaces: a prefix must be a str or None, not ") +
                                 Py_TYPE(key.ptr())->tp_name);
        }
    }
    // Sorted, so that equal bindings compare and hash alike whatever their order.
    std::sort(bindings.prefixes.begin(), bindings.prefixes.end());
    return bindings;
}

// The inverse of namespace_bindings: the default namespace goes under "", even if it was given as
// None, so that feeding the dict back yields equal bindings. reduce depends on this.
py::dict namespaces_dict(const xpath::NamespaceBindings& bindings) {
    py::dict out;
    for (const auto& [prefix, uri] : bindings.prefixes) out[py::str(prefix)] = py::str(uri);
    if (bindings.default_element_namespace) out[py::str("")] = py::str(*bindings.default_element_namespace);
    return out;
}

// Comparing the prefixes item by item is enough because namespace_bindings sorted them. A default
// namespace that is unset differs from one set to "".
bool same_bindings(const xpath::NamespaceBindings& a, const xpath::NamespaceBindings& b) {
    return a.prefixes == b.prefixes && a.default_element_namespace == b.default_element_namespace;
}

// A variable's value: str, int or float, bool, an Element or a list of
// Elements of `owner`'s document.
xpath::XPathValue variable_value(DocumentObject* owner, const char* name, PyObject* value) {
    // bool has to be tested before int: Python's bool is a subclass of int, so True would
    // otherwise pass PyLong_Check and become the number 1.
    if (PyBool_Check(value)) return xpath::XPathValue::boolean(value == Py_True);
    if (PyUnicode_Check(value)) {
        return xpath::XPathValue::string(utf8_of(value, (std::string("evaluate(): variable $") + name).c_str()));
    }
    if (PyLong_Check(value) || PyFloat_Check(value)) {
        const double number = PyFloat_AsDouble(value);
        // -1.0 is both a valid result and the error signal, so the error state decides. An int too
        // large for a double, such as 10**400, leaves here as OverflowError.
        if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return xpath::XPathValue::number(number);
    }
    const auto node_of = [&](PyObject* item) -> NodeIndex {
        if (!is_element(item)) {
            throw py::type_error(std::string("evaluate(): variable $") + name +
                                 " must be str, int, float, bool, an Element or a list of Elements, not " +
                                 Py_TYPE(item)->tp_name);
        }
        const auto* element = reinterpret_cast<ElementObject*>(item);
        // A node index has meaning only within its own document, so an Element of another one must
        // not get through: its index would name an unrelated node here.
        if (element->owner == nullptr || element->document != owner->native) {
            throw py::value_error(std::string("evaluate(): variable $") + name +
                                  " holds an Element of another document");
        }
        return element->index;
    };
    // The empty handle (Document.root of a document without elements) names no node.
    xpath::NodeSet nodes;
    // node_of runs its checks on the empty handle too; only the null index it returns is left out
    // of the set.
    const auto add = [&](PyObject* item) {
        if (const NodeIndex node = node_of(item); node != kNullNode) nodes.push_back(node);
    };
    if (PyList_Check(value)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) add(PyList_GET_ITEM(value, i));
        // unique drops only neighbouring duplicates, so the sort has to come first: indexes 7, 3,
        // 7 become 3, 7. An empty list passes through as an empty node set.
        std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        xpath::order_namespace_nodes(owner->native->document, nodes);
    } else {
        // Whatever is neither a list nor one of the scalar types above arrives here, and node_of
        // raises TypeError unless it is an Element.
        add(value);
    }
    return xpath::XPathValue::node_set(std::move(nodes));
}

// Converts a result once the interpreter lock is held again. A number becomes a float even when it
// is whole, so 3 is returned as 3.0. A string that is not UTF-8 gives null with UnicodeDecodeError
// set.
PyObject* python_value(DocumentObject* owner, xpath::XPathValue&& value) {
    switch (value.kind()) {
        case xpath::ValueKind::NodeSet: return element_list(owner, value.nodes());
        case xpath::ValueKind::String: return decode_utf8(value.text());
        case xpath::ValueKind::Number: return PyFloat_FromDouble(value.as_number());
        case xpath::ValueKind::Boolean: return py::bool_(value.as_boolean()).release().ptr();
    }
    return nullptr;
}

}  // namespace

// Fails in two ways: by null with a Python exception set, or by a C++ exception from the
// conversions, the compilation or the query. A caller that the interpreter calls directly
// therefore has to translate exceptions, as guarded does. `owner` must have its native document.
PyObject* evaluate_standard_query(DocumentObject* owner, NodeIndex context, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
    if (nargs != 1) {
        PyErr_Format(PyExc_TypeError, "evaluate() takes 1 positional argument (%zd given)", nargs);
        return nullptr;
    }
    PyObject* namespaces = Py_None;
    xpath::Variables variables;
    const Py_ssize_t keyword_count = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        const char* keyword = PyUnicode_AsUTF8(PyTuple_GET_ITEM(kwnames, k));
        if (keyword == nullptr) return nullptr;
        PyObject* value = args[nargs + k];
        // Keywords other than `namespaces` name variables: evaluate("$n + 1", n=2) binds n to the
        // number 2 and returns 3.0. A variable called "namespaces" therefore cannot be passed this
        // way.
        if (std::string_view(keyword) == "namespaces") {
            namespaces = value;
        } else {
            variables.push_back({keyword, variable_value(owner, keyword, value)});
        }
    }
    const XmlDocument& document = owner->native->document;
    // Owns the query when it is compiled for this call and must outlive the evaluation, as
    // `compiled` is a plain pointer into it. For an XPath argument it stays null, and the argument
    // itself keeps the query alive.
    std::shared_ptr<const xpath::Query> compiled_here;
    const xpath::Query* compiled = compiled_xpath(args[0]);
    if (compiled != nullptr) {
        if (namespaces != Py_None) {
            PyErr_SetString(PyExc_TypeError,
                            "evaluate(): namespaces= cannot be given with an XPath, whose namespaces were bound "
                            "when it was compiled");
            return nullptr;
        }
        // An XPath in the tolerant reading is refused instead of being compiled again under other
        // rules.
        if (!compiled->standard()) {
            PyErr_SetString(PyExc_TypeError,
                            "evaluate(): the XPath must be compiled with standard=True (evaluate() reads XPath 1.0)");
            return nullptr;
        }
    } else {
        TextArgument text;
        if (!text.load("evaluate", args[0])) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError,
                         "evaluate(): the query must be an XPath made with standard=True, or str, bytes or "
                         "bytearray, not %s",
                         Py_TYPE(args[0])->tp_name);
            return nullptr;
        }
        // `text` ends with this block, so the query gets a copy of the bytes. The namespaces are
        // converted, and thus checked, only on this path.
        compiled_here = compile(std::string(text.bytes()), xpath::Reading::Standard, namespace_bindings(namespaces));
        compiled = compiled_here.get();
    }
    // This may run without the interpreter lock, which is why the variables were turned into C++
    // values beforehand and python_value is called only after it returns.
    xpath::XPathValue value = interruptible(document, compiled->text(), [&](const xpath::EvaluationLimits& limits) {
        return compiled->evaluate(document, context, limits, variables);
    });
    return python_value(owner, std::move(value));
}

namespace {

// Equal, hashed and pickled by its text, its reading and its namespaces: a
// process pool ships those and the other side compiles it again. The query
// is compiled before the object is made, so that no XPath object is ever
// without one (Document, by contrast, can be made empty by __new__ and filled
// by __setstate__).
struct XPathObject {
    PyObject_HEAD
    // Owned, never null: a holder of its own keeps the object's layout plain C.
    std::shared_ptr<const xpath::Query>* compiled;
    // The head of the list of weak references to the object, null when there are none. The
    // interpreter finds it through the offset in `members`.
    PyObject* weakrefs;
};

// Casts without a check, so `self` must be an XPath. For an object of unknown type, compiled_xpath
// makes the test.
const xpath::Query& compiled_of(PyObject* self) { return **reinterpret_cast<XPathObject*>(self)->compiled; }

// Tests whether a default namespace is set, not whether it is empty: one bound to "" counts.
bool has_namespaces(const xpath::Query& compiled) {
    return !compiled.namespaces().prefixes.empty() || compiled.namespaces().default_element_namespace;
}

PyObject* make_xpath(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"query", "standard", "namespaces", nullptr};
    PyObject* query = nullptr;
    PyObject* standard_argument = Py_False;
    PyObject* namespaces = Py_None;
    bool standard = false;
    // In the format, `query` is required and may be given by position, while the two after `$` are
    // optional and by keyword only. What the caller leaves out keeps the preset False and None.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OO:XPath", const_cast<char**>(keywords), &query,
                                     &standard_argument, &namespaces) ||
        !truth_argument("XPath", "standard", standard_argument, standard)) {
        return nullptr;
    }
    if (!PyUnicode_Check(query)) {
        return PyErr_Format(PyExc_TypeError, "XPath(): query must be str, not %s", Py_TYPE(query)->tp_name);
    }
    if (!standard && namespaces != Py_None) {
        PyErr_SetString(PyExc_TypeError, "XPath(): namespaces= needs standard=True (the tolerant reading has none)");
        return nullptr;
    }
    // utf8_of, namespace_bindings and compile throw, and no C++ exception may cross into the
    // interpreter, which calls this function.
    return guarded(
        [&]() -> PyObject* {
            // The unique_ptr frees the query if the allocation below fails; release() hands it to
            // the object only once there is one.
            auto compiled = std::make_unique<std::shared_ptr<const xpath::Query>>(
                compile(utf8_of(query, "XPath(): query"),
                        standard ? xpath::Reading::Standard : xpath::Reading::Tolerant, namespace_bindings(namespaces)));
            // tp_alloc zeroes the new object, so `weakrefs` starts as null. It also takes a
            // reference to the heap type, which dealloc gives back.
            auto* self = reinterpret_cast<XPathObject*>(type->tp_alloc(type, 0));
            if (self == nullptr) return nullptr;
            self->compiled = compiled.release();
            return reinterpret_cast<PyObject*>(self);
        },
        static_cast<PyObject*>(nullptr));
}

void dealloc(PyObject* self) {
    auto* object = reinterpret_cast<XPathObject*>(self);
    // Weak references are cleared first, while the object is still whole, because their callbacks
    // can run Python code.
    if (object->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
    delete object->compiled;
    // The type is read before the object's memory is freed and released after it, since the
    // object's reference may be the last one that keeps the type alive.
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// Serves str() and, through query_getter, the `query` attribute.
PyObject* query_text(PyObject* self) { return decode_utf8(compiled_of(self).text()); }

PyObject* query_getter(PyObject* self, void* /*closure*/) { return query_text(self); }

PyObject* is_standard(PyObject* self, void* /*closure*/) { return PyBool_FromLong(compiled_of(self).standard()); }

PyObject* bound_namespaces(PyObject* self, void* /*closure*/) {
    const xpath::Query& compiled = compiled_of(self);
    // None stands for the tolerant reading alone; a standard query with nothing bound gives an
    // empty dict.
    if (!compiled.standard()) Py_RETURN_NONE;
    return guarded([&] { return namespaces_dict(compiled.namespaces()).release().ptr(); },
                   static_cast<PyObject*>(nullptr));
}

PyObject* repr(PyObject* self) {
    const xpath::Query& compiled = compiled_of(self);
    const py::object query = py::reinterpret_steal<py::object>(query_text(self));
    if (!query) return nullptr;
    // Arguments at their defaults are left out, so the text reads as the shortest call that makes
    // an equal object, for example XPath('//a', standard=True).
    if (!compiled.standard()) return PyUnicode_FromFormat("XPath(%R)", query.ptr());
    if (!has_namespaces(compiled)) return PyUnicode_FromFormat("XPath(%R, standard=True)", query.ptr());
    return guarded(
        [&] {
            const py::dict namespaces = namespaces_dict(compiled.namespaces());
            return PyUnicode_FromFormat("XPath(%R, standard=True, namespaces=%R)", query.ptr(), namespaces.ptr());
        },
        static_cast<PyObject*>(nullptr));
}

// The hash of the query's str in the tolerant reading; with the reading and
// the namespaces, sorted when they were bound, in the standard one.
Py_hash_t hash(PyObject* self) {
    return guarded(
        [&]() -> Py_hash_t {
            const xpath::Query& compiled = compiled_of(self);
            const py::str query(compiled.text());
            // Equal to the hash of the plain str, though the two objects do not compare equal; a
            // dict can hold both as separate keys.
            if (!compiled.standard()) return py::hash(query);
            // A tuple of pairs, as a dict cannot be hashed. What goes into the hash is what
            // compare looks at, so equal objects hash alike; a change to one must be made in the
            // other.
            py::tuple prefixes(compiled.namespaces().prefixes.size());
            std::size_t at = 0;
            for (const auto& [prefix, uri] : compiled.namespaces().prefixes) {
                prefixes[at++] = py::make_tuple(py::str(prefix), py::str(uri));
            }
            const std::optional<std::string>& default_uri = compiled.namespaces().default_element_namespace;
            // An unset default namespace is hashed as None and so stays apart from one set to "".
            return py::hash(py::make_tuple(query, true, prefixes,
                                           default_uri ? py::object(py::str(*default_uri)) : py::object(py::none())));
        },
        Py_hash_t{-1});
}

PyObject* compare(PyObject* self, PyObject* other, int op) {
    const xpath::Query* that = compiled_xpath(other);
    // For NotImplemented Python tries the other operand and then its own fallback: == with a str
    // ends as False, and < raises TypeError.
    if ((op != Py_EQ && op != Py_NE) || that == nullptr) Py_RETURN_NOTIMPLEMENTED;
    const xpath::Query& compiled = compiled_of(self);
    const bool equal = compiled.text() == that->text() && compiled.standard() == that->standard() &&
                       same_bindings(compiled.namespaces(), that->namespaces());
    // Covers both operators: for two equal queries, == gives true == true, hence True, and !=
    // gives true == false, hence False.
    return PyBool_FromLong(equal == (op == Py_EQ));
}

// (XPath, (query,)), or in the standard reading (functools.partial(XPath,
// standard=True, namespaces={...}), (query,)): a call that compiles it again.
PyObject* reduce(PyObject* self, PyObject* /*unused*/) {
    return guarded(
        [&]() -> PyObject* {
            const xpath::Query& compiled = compiled_of(self);
            const py::handle type(reinterpret_cast<PyObject*>(Py_TYPE(self)));
            const py::str query(compiled.text());
            if (!compiled.standard()) return py::make_tuple(type, py::make_tuple(query)).release().ptr();
            // Pickle calls the first item with positional arguments only, while `standard` and
            // `namespaces` are taken by keyword only. The partial carries them, and the query
            // remains the one positional argument.
            const py::object partial = py::module_::import("functools").attr("partial");
            return py::make_tuple(partial(type, py::arg("standard") = true,
                                          py::arg("namespaces") = namespaces_dict(compiled.namespaces())),
                                  py::make_tuple(query))
                .release()
                .ptr();
        },
        static_cast<PyObject*>(nullptr));
}

// The null setters make the attributes read-only, which the hash needs to stay constant.
PyGetSetDef getters[] = {
    {"query", query_getter, nullptr, "The text of the query.", nullptr},
    {"standard", is_standard, nullptr, "Whether the query is read as XPath 1.0 (True) or by the tolerant rules.",
     nullptr},
    {"namespaces", bound_namespaces, nullptr,
     "The namespaces bound when it was compiled (a new dict; \"\" for the default element namespace), or None in "
     "the tolerant reading.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// In the docstring, the part before the `--` line is the signature that Python's introspection
// shows.
PyMethodDef methods[] = {
    {"__reduce__", reduce, METH_NOARGS, "__reduce__($self, /)\n--\n\nPickles as a call that compiles the query again."},
    {nullptr, nullptr, 0, nullptr},
};

// The way for a type made from a spec to announce where its weak reference list is; without this
// entry XPath objects could not be weakly referenced.
PyMemberDef members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(XPathObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// There is no Py_tp_init, as make_xpath returns a finished object. The type keeps pointing at the
// tables named here, so they must have static storage.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("XPath(query, *, standard=False, namespaces=None)\n--\n\n"
                                  "An XPath query compiled once, for Document.xpath, Element.xpath, evaluate and "
                                  "their kin.")},
    {Py_tp_new, reinterpret_cast<void*>(make_xpath)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_str, reinterpret_cast<void*>(query_text)},
    {Py_tp_hash, reinterpret_cast<void*>(hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(compare)},
    {Py_tp_getset, getters},
    {Py_tp_methods, methods},
    {Py_tp_members, members},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE: XPath cannot be subclassed.
PyType_Spec xpath_description = {"_larkspin.XPath", sizeof(XPathObject), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

// Comparing the exact type suffices because XPath has no subclasses. Null means "not an XPath" and
// sets no exception. The pointer is borrowed and valid only while `object` lives.
const xpath::Query* compiled_xpath(PyObject* object) {
    return Py_TYPE(object) == xpath_type ? reinterpret_cast<XPathObject*>(object)->compiled->get() : nullptr;
}

// For a caller that needs the query beyond the life of the Python object: the copied shared_ptr
// keeps it alive.
std::shared_ptr<const xpath::Query> shared_compiled_xpath(PyObject* object) {
    return Py_TYPE(object) == xpath_type ? *reinterpret_cast<XPathObject*>(object)->compiled : nullptr;
}

// The types are made on the first call; a later call adds the same two to the module it is given,
// so that XPath objects keep passing the type test.
void add_xpath_type(py::module_& module) {
    if (xpath_error_type == nullptr) {
        xpath_error_type = PyErr_NewExceptionWithDoc(
            "_larkspin.XPathError",
            "A query that is not XPath 1.0, or that cannot be evaluated: `query` is the query and `offset` the byte "
            "offset into its UTF-8 form where the problem was found.",
            PyExc_ValueError, nullptr);
        if (xpath_error_type == nullptr) throw py::error_already_set();
        xpath_type = make_type(xpath_description);
    }
    // add_object takes a reference of its own for the module, so the static pointers remain valid
    // even if the module drops the names.
    module.add_object("XPathError", py::reinterpret_borrow<py::object>(xpath_error_type));
    module.add_object("XPath", reinterpret_cast<PyObject*>(xpath_type));
}

}  // namespace larkspin
