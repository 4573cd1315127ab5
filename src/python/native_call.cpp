/*
 * Turns the raw argument arrays of CPython calls into C++ values. unpack_arguments first sorts
 * positional and keyword arguments into one slot per parameter; TextArgument::load and
 * truth_argument then convert single objects from those slots. A false result comes with a Python
 * exception already set, so the caller can return its own failure value at once.
 */
#include "python/native_call.h"

#include <algorithm>
#include <cstring>

namespace larkspin {

bool TextArgument::load(const char* function, PyObject* argument) {
    if (PyUnicode_Check(argument)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(argument, &size);
        if (utf8 != nullptr) {
            bytes_ = std::string_view(utf8, static_cast<std::size_t>(size));
            return true;
        }
        PyErr_Clear();  // lone surrogates: refused as a mismatch, as pybind11 does
    } else if (PyBytes_Check(argument)) {
        bytes_ = std::string_view(PyBytes_AS_STRING(argument), static_cast<std::size_t>(PyBytes_GET_SIZE(argument)));
        return true;
    } else if (PyByteArray_Check(argument)) {
        copy_.assign(PyByteArray_AS_STRING(argument), static_cast<std::size_t>(PyByteArray_GET_SIZE(argument)));
        bytes_ = copy_;
        return true;
    }
    PyErr_Format(PyExc_TypeError, "%s(): the argument must be str (with a UTF-8 form), bytes or bytearray, not %s",
                 function, Py_TYPE(argument)->tp_name);
    return false;
}

bool truth_argument(const char* function, const char* name, PyObject* argument, bool& truth) {
    // The three singletons are settled by identity, without a call into their type.
    if (argument == Py_True || argument == Py_False || argument == Py_None) {
        truth = argument == Py_True;
        return true;
    }
    // A type may have no numeric table, or one without nb_bool. A list has only a length, so it is
    // refused here although Python's own bool() would accept it.
    const PyNumberMethods* number = Py_TYPE(argument)->tp_as_number;
    if (number != nullptr && number->nb_bool != nullptr) {
        // A negative value means that the object's truth method raised; that exception is dropped
        // for the TypeError below.
        const int value = number->nb_bool(argument);
        if (value >= 0) {
            truth = value != 0;
            return true;
        }
        PyErr_Clear();
    }
    PyErr_Format(PyExc_TypeError, "%s(): %s must be a bool, not %s", function, name, Py_TYPE(argument)->tp_name);
    return false;
}

bool unpack_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      std::initializer_list<const char*> names, PyObject** values) {
    const std::size_t count = names.size();
    // Checked before the copy, as `values` has room for `count` pointers only.
    if (static_cast<std::size_t>(nargs) > count) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu arguments (%zd given)", function, count, nargs);
        return false;
    }
    // `args` holds the positional values first and then the keyword values in the order of
    // `kwnames`, so keyword k has its value at args[nargs + k]. The pointers are borrowed.
    std::copy(args, args + nargs, values);
    const Py_ssize_t keyword_count = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        const char* keyword = PyUnicode_AsUTF8(PyTuple_GET_ITEM(kwnames, k));
        if (keyword == nullptr) return false;
        const auto* name = std::find_if(names.begin(), names.end(),
                                        [&](const char* n) { return n != nullptr && std::strcmp(n, keyword) == 0; });
        // A keyword that matches no name leaves `name` at the end, which makes the slot equal to
        // `count`.
        const auto slot = static_cast<std::size_t>(name - names.begin());
        if (slot == count) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", function, keyword);
            return false;
        }
        // Slots below `nargs` were filled by position: with one positional argument, a keyword
        // naming slot 0 is a repeat, one naming slot 1 is fine.
        if (slot < static_cast<std::size_t>(nargs)) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, keyword);
            return false;
        }
        values[slot] = args[nargs + k];
    }
    // A slot still null belongs to a required parameter that got no value; the message counts from
    // 1.
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() is missing its argument %zu", function, i + 1);
            return false;
        }
    }
    return true;
}

}  // namespace larkspin
