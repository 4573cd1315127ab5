#include "python/interrupt.h"

#include <pythread.h>

namespace larkspin {

namespace {

// PyErr_CheckSignals costs a load and a test when no signal is pending, and
// the evaluator calls this every few thousand units of work.
bool python_signal_raised(void* /*context*/) { return PyErr_CheckSignals() != 0; }

// The ident of the thread that runs signal handlers; asked once, with the
// interpreter lock held.
unsigned long main_thread_ident() {
    static const unsigned long ident =
        pybind11::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    return ident;
}

}  // namespace

xpath::EvaluationLimits interruptible_limits() {
    xpath::EvaluationLimits limits;
    limits.interrupt.stop_requested = &python_signal_raised;
    return limits;
}

ReleasedLockCheck::ReleasedLockCheck()
    : main_thread_(PyThread_get_thread_ident() == main_thread_ident()),
      next_check_(std::chrono::steady_clock::now() + kSignalCheckInterval) {}

xpath::EvaluationLimits ReleasedLockCheck::limits() {
    xpath::EvaluationLimits limits;
    if (main_thread_) limits.interrupt = {&ReleasedLockCheck::stop_requested, this};
    return limits;
}

bool ReleasedLockCheck::stop_requested(void* self) {
    auto& check = *static_cast<ReleasedLockCheck*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (now < check.next_check_) return false;
    check.next_check_ = now + kSignalCheckInterval;
    // The exception a handler raises stays in this thread's state once the
    // lock is released again, for run_interruptible to report.
    const pybind11::gil_scoped_acquire acquire;
    return PyErr_CheckSignals() != 0;
}

}  // namespace larkspin
