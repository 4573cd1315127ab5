// Ctrl-C during a query, and the interpreter lock around it: the evaluator
// asks an InterruptCheck now and then (xpath/evaluate.h), and the binding's
// check runs the interpreter's pending signal handlers. When one raises
// (KeyboardInterrupt for SIGINT), the query stops and that exception is what
// Python sees.
//
// A query over a large document runs with the interpreter lock released, as
// a large parse does, so that other threads run meanwhile and several
// threads query one document at once (documents are read-only, and what a
// query derives from one, such as the parent table, is built under a lock).
// The handlers then need the lock: the check takes it back, at most every
// kSignalCheckInterval, and only on the main thread, the one thread where
// CPython runs signal handlers. Taking it costs little when no other thread
// wants it, and up to the interpreter's switch interval (5 ms by default)
// when one runs Python code, hence the interval.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>

#include "core/document.h"
#include "xpath/evaluate.h"

namespace larkspin {

// Documents of at least this many records are queried with the interpreter
// lock released. Below it a query takes a few microseconds, and taking the
// lock back could wait for another thread far longer than that.
inline constexpr std::uint64_t kReleaseInterpreterLockNodes = 16 * 1024;

// How often a query running without the interpreter lock on the main thread
// takes it back to run the signal handlers.
inline constexpr std::chrono::milliseconds kSignalCheckInterval{20};

// The default limits, with a check that runs pending signal handlers and
// answers "stop" once one has raised. Only for calls that hold the
// interpreter lock, as the handlers run in the calling thread; off the main
// thread the check finds nothing to run.
xpath::EvaluationLimits interruptible_limits();

// The check of a query that runs without the interpreter lock; made while
// the calling thread holds it.
class ReleasedLockCheck {
public:
    ReleasedLockCheck();
    xpath::EvaluationLimits limits();

private:
    static bool stop_requested(void* self);
    bool main_thread_;
    std::chrono::steady_clock::time_point next_check_;
};

// Calls run(limits) and returns its result, with the interpreter lock
// released when `document` is large; a query that the check stopped leaves
// by the exception the signal handler raised. `run` must not touch Python
// objects.
template <typename Run>
auto run_interruptible(const XmlDocument& document, Run&& run) {
    try {
        if (document.node_count < kReleaseInterpreterLockNodes) return run(interruptible_limits());
        ReleasedLockCheck check;
        pybind11::gil_scoped_release release;
        return run(check.limits());
    } catch (const xpath::QueryInterrupted&) {
        // The handler's exception is pending (the lock is held again here);
        // pybind11 restores it at the boundary.
        throw pybind11::error_already_set();
    }
}

}  // namespace larkspin
