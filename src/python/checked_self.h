// `Self<T>`: the native object behind `self` in a member of Document or
// Element, checked before use.
//
// pybind11 lets Python create an instance without running its constructor:
// `Document.__new__(Document)` (unpickling does the same before __setstate__).
// Such an object has no native value; pybind11 hands members freshly
// allocated, uninitialised storage, and reading it crashed the interpreter.
// Every member therefore takes Self<T>, whose loader raises TypeError for an
// object whose native value was never constructed.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace larkspin {

template <typename T>
struct Self {
    const T* native = nullptr;
    pybind11::handle object;  // the Python object, borrowed for the call

    const T& operator*() const { return *native; }
    const T* operator->() const { return native; }
};

}  // namespace larkspin

namespace pybind11::detail {

template <typename T>
class type_caster<larkspin::Self<T>> {
public:
    // Signatures name the registered Python class, as for a plain `const T&`.
    static constexpr auto name = const_name<T>();

    bool load(handle source, bool /*convert*/) {
        static const type_info* const info = get_type_info(typeid(T));
        if (info == nullptr || !PyObject_TypeCheck(source.ptr(), info->type)) return false;
        auto* inst = reinterpret_cast<instance*>(source.ptr());
        const value_and_holder holder = inst->get_value_and_holder(info, false);
        if (!holder || !holder.holder_constructed()) {
            throw type_error(std::string(Py_TYPE(source.ptr())->tp_name) + " object was never initialised");
        }
        value_.native = holder.template value_ptr<T>();
        value_.object = source;
        return true;
    }

    template <typename>
    using cast_op_type = larkspin::Self<T>;
    explicit operator larkspin::Self<T>() const { return value_; }

private:
    larkspin::Self<T> value_;
};

}  // namespace pybind11::detail
