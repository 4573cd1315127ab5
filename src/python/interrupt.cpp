#include "python/interrupt.h"

namespace larkspin {

namespace {

// PyErr_CheckSignals costs a load and a test when no signal is pending, and
// the evaluator calls this every few thousand units of work.
bool python_signal_raised(void* /*context*/) { return PyErr_CheckSignals() != 0; }

}  // namespace

xpath::EvaluationLimits interruptible_limits() {
    xpath::EvaluationLimits limits;
    limits.interrupt.stop_requested = &python_signal_raised;
    return limits;
}

}  // namespace larkspin
