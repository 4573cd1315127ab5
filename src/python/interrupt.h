// Ctrl-C during a query: the evaluator asks an InterruptCheck now and then
// (xpath/evaluate.h), and the binding's check runs the interpreter's pending
// signal handlers. When one raises (KeyboardInterrupt for SIGINT), the query
// stops and that exception is what Python sees.
#pragma once

#include <pybind11/pybind11.h>

#include "xpath/evaluate.h"

namespace larkspin {

// The default limits, with a check that runs pending signal handlers and
// answers "stop" once one has raised. Only for calls that hold the
// interpreter lock, as the handlers run in the calling thread; off the main
// thread the check finds nothing to run.
xpath::EvaluationLimits interruptible_limits();

// Calls run(interruptible_limits()) and returns its result; a query that the
// check stopped leaves by the exception the signal handler raised.
template <typename Run>
auto run_interruptible(Run&& run) {
    try {
        return run(interruptible_limits());
    } catch (const xpath::QueryInterrupted&) {
        // The handler's exception is pending; pybind11 restores it at the
        // boundary.
        throw pybind11::error_already_set();
    }
}

}  // namespace larkspin
