#include "python/native_document.h"

#include <utility>

#include "core/parser.h"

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

bool XmlArgument::load_text(py::handle source) {
    if (PyUnicode_Check(source.ptr())) {
        Py_ssize_t size = 0;
        // Cached in the str itself (or its own bytes, for ASCII text), so it
        // lives exactly as long as the str.
        const char* utf8 = PyUnicode_AsUTF8AndSize(source.ptr(), &size);
        if (utf8 == nullptr) {  // lone surrogates: refused like any other mismatch
            PyErr_Clear();
            return false;
        }
        holder = py::reinterpret_borrow<py::object>(source);
        data = utf8;
        this->size = static_cast<std::size_t>(size);
        form = Form::AsGiven;  // a str's declaration never counts
        return true;
    }
    if (PyBytes_Check(source.ptr())) {
        *this = borrow_bytes(source);
        return true;
    }
    if (PyByteArray_Check(source.ptr())) {
        *this = own(copy_bytes(PyByteArray_AS_STRING(source.ptr()),
                               static_cast<std::size_t>(PyByteArray_GET_SIZE(source.ptr()))));
        return true;
    }
    return false;
}

bool XmlArgument::load(py::handle source) {
    if (!source) return false;
    if (load_text(source)) return true;
    if (PyUnicode_Check(source.ptr()) || !py::hasattr(source, "read")) return false;
    // A file object, as ElementTree's parse takes one: its whole content.
    const py::object content = source.attr("read")();
    if (!load_text(content)) {
        throw py::type_error("read() of the file object gave " + std::string(Py_TYPE(content.ptr())->tp_name) +
                             ", not bytes or str");
    }
    return true;
}

bool PathArgument::load(py::handle source) {
    if (!source) return false;
    py::object text = py::reinterpret_borrow<py::object>(source);
    if (!PyUnicode_Check(source.ptr()) && !PyBytes_Check(source.ptr()) && !PyByteArray_Check(source.ptr())) {
        // os.PathLike: __fspath__ gives str or bytes; anything else is no path.
        PyObject* fspath = PyOS_FSPath(source.ptr());
        if (fspath == nullptr) {
            PyErr_Clear();
            return false;
        }
        text = py::reinterpret_steal<py::object>(fspath);
    }
    // Every form becomes bytes the way the query and name arguments do: a
    // str as its UTF-8 form, so a path holding lone surrogates is refused.
    XmlArgument bytes;
    if (!bytes.load(text)) return false;
    path.assign(bytes.data, bytes.size);
    return true;
}

// The bytes stay where `xml` located them: moving the holder or the copy's
// pointer does not move the bytes.
PyDocument::PyDocument(XmlArgument xml, ParseOptions options)
    : source_holder(std::move(xml.holder)),
      source_copy(std::move(xml.copy)),
      source_data(xml.data),
      source_size(xml.size),
      converted(xml.form == XmlArgument::Form::Converted),
      start_depth(options.start_depth),
      comments(options.comments),
      processing_instructions(options.processing_instructions) {
    parse(options);
}

PyDocument::~PyDocument() {
    for (const auto& entry : names_) Py_DECREF(entry.second);
}

void PyDocument::parse(ParseOptions options) {
    // Parse into a temporary and move it in, so a failed parse leaves nothing
    // half-built behind; the parser reads the bytes at their final address.
    XmlDocument parsed;
    if (source_size >= kReleaseInterpreterLockSize) {
        // The bytes cannot change (our own copy, or an immutable str or bytes
        // we hold a reference to) and the store is not yet visible to any
        // other thread, so the parse touches no Python state.
        py::gil_scoped_release release;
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

PyObject* PyDocument::name_str(std::string_view name) const {
    const auto found = names_.find(name);
    if (found != names_.end()) {
        Py_INCREF(found->second);
        return found->second;
    }
    PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), nullptr);
    if (text == nullptr || names_.size() >= kNameCacheLimit) return text;
    try {
        names_.emplace(name, text);
    } catch (...) {
        Py_DECREF(text);
        throw;
    }
    Py_INCREF(text);  // one reference for the cache, one for the caller
    return text;
}

}  // namespace larkspin
