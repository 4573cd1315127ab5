// What every member of the native types Document, Element and XPath shares:
// C++ exceptions turned into Python ones, and the conversion of arguments.
//
// The classes are plain CPython types rather than pybind11 classes:
// pybind11's per-instance machinery (a heap-allocated holder and an instance
// registry) was most of what a handle cost, and its shared base type lets a
// C++ exception escape when Python instantiates it. Conversions here accept
// what the pybind11 functions of the module accept.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace larkspin {

// Runs `body`, returning `failure` with a Python exception set when it throws.
// The translation is pybind11's own, the one the module's functions get:
// std::bad_alloc becomes MemoryError, std::out_of_range IndexError, and so on.
template <typename Body, typename Result>
Result guarded(Body&& body, Result failure) noexcept {
    try {
        return body();
    } catch (...) {
        pybind11::detail::try_translate_exceptions();
        return failure;
    }
}

// A new heap type from its description; pybind11's error_already_set when
// the interpreter refuses it.
inline PyTypeObject* make_type(PyType_Spec& description) {
    auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&description));
    if (type == nullptr) throw pybind11::error_already_set();
    return type;
}

// The constructor slot of a type whose objects only the module makes: TypeError.
inline PyObject* refuse_construction(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) {
    return PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
}

// A str decoded strictly from UTF-8 bytes, as a new reference; null with
// UnicodeDecodeError set for bytes that are not UTF-8.
inline PyObject* decode_utf8(std::string_view bytes) {
    return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
}

// A string argument as bytes: a str's UTF-8 form, or a bytes object, viewed
// in place (both are immutable and the caller holds them); a bytearray is
// copied, since Python code (a signal handler) could resize it while the
// bytes are in use.
class TextArgument {
public:
    TextArgument() = default;
    TextArgument(const TextArgument&) = delete;  // `bytes_` may view `copy_`
    TextArgument& operator=(const TextArgument&) = delete;

    // False with TypeError set, naming `function`, for any other type and for
    // a str that has no UTF-8 form.
    bool load(const char* function, PyObject* argument);
    std::string_view bytes() const { return bytes_; }

private:
    std::string copy_;
    std::string_view bytes_;
};

// The truth of a bool argument (`pretty`, `decode`) as pybind11 converts a
// bool: True, False, None (false) or an object whose type defines numeric
// truth. False with TypeError set otherwise, naming `function` and the
// parameter `name`.
bool truth_argument(const char* function, const char* name, PyObject* argument, bool& truth);

// The arguments of a METH_FASTCALL | METH_KEYWORDS method, into `values`,
// one per name, which the caller presets to the defaults and to null for the
// required parameters. A null name is a positional-only parameter. False with
// TypeError set for too many or missing arguments and for an unknown or
// repeated keyword.
bool unpack_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      std::initializer_list<const char*> names, PyObject** values);

}  // namespace larkspin
