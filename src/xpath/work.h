// The accounting the evaluator's rooms share (xpath/evaluator.h), in both
// readings: work counted towards the call's InterruptCheck,
// nodes counted against its EvaluationLimits, and node lists put into
// document order, or grouped by parent.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/ranges.h"
#include "xpath/evaluate.h"
#include "xpath/namespace_nodes.h"
#include "xpath/value.h"

namespace larkspin::xpath {

// Asks the call's InterruptCheck whether to stop, throwing QueryInterrupted
// when it says so, and starts the next interval.
[[gnu::cold, gnu::noinline]] void poll_interrupt(Evaluation& evaluation);

// Counts `units` of work; once an interval is used up, asks the call's
// InterruptCheck whether to stop. A decrement and a test on every unit.
inline void spend_work(Evaluation& evaluation, std::uint64_t units) {
    evaluation.work_until_poll -= static_cast<std::int64_t>(units);
    if (evaluation.work_until_poll < 0) poll_interrupt(evaluation);
}

// The scan of a run of records that every descendant and following step
// shares: calls `take(index)` for each record of `run` that passes `matches`
// and is not an attribute, in document order, and `block_done()` after each
// block. The run is counted as work a block at a time: the interrupt is asked
// as often as when each record is counted, at a fraction of the cost. The
// test comes first, since for names and "*" it already rejects attributes, so
// that the attribute check runs on matches only (over 30 000 item records,
// callgrind's branch simulation counts 220 000 mispredictions for
// "//item[@id='i4242']" with the attribute check first, 190 000 after the
// test).
template <typename Test, typename Take, typename BlockDone>
[[gnu::always_inline]] inline void scan_run(Evaluation& evaluation, RecordRun run, const Test& matches, Take&& take,
                                           BlockDone&& block_done) {
    const XmlDocument& document = evaluation.document;
    for (NodeIndex from = run.first(); from < run.stop();) {
        const NodeIndex until = from + static_cast<NodeIndex>(std::min<std::size_t>(
                                           run.stop() - from, static_cast<std::size_t>(Evaluation::kPollInterval)));
        spend_work(evaluation, until - from);
        for (NodeIndex index = from; index < until; ++index) {
            const XmlNode& record = document.node(index);
            if (matches(index, record) && record.node_kind != AttributeNode) take(index);
        }
        block_done();
        from = until;
    }
}

template <typename Test, typename Take>
[[gnu::always_inline]] inline void scan_run(Evaluation& evaluation, RecordRun run, const Test& matches, Take&& take) {
    scan_run(evaluation, run, matches, take, [] {});
}

// Counts the pairs a comparison of two node-sets tries as work.
PairMeter pair_meter(Evaluation& evaluation);

// Throws the QueryTooLarge that charge() found due. Kept out of line so that
// the check itself, run once per context node, stays a few instructions.
[[noreturn, gnu::noinline, gnu::cold]] void throw_too_large(const Evaluation& evaluation, std::size_t list_length);

// Counts `produced` new nodes against the call's limits (and, with the
// context node, as work), and checks the length of the list that holds them.
// One context node adds at most the document's node count, so a list stops
// close to its bound.
inline void charge(Evaluation& evaluation, std::size_t produced, std::size_t list_length) {
    spend_work(evaluation, produced + 1);
    evaluation.nodes_produced += produced;
    if (list_length > evaluation.limits.max_list_length ||
        evaluation.nodes_produced > evaluation.limits.max_nodes_produced) {
        throw_too_large(evaluation, list_length);
    }
}

// Sorts nodes into index order (which is document order) and drops repeats;
// namespace nodes go to their places by order_namespace_nodes
// (xpath/namespace_nodes.h).
// A list can hold up to max_list_length entries (2^27), which a comparison
// sort takes seconds over without a pause for the InterruptCheck, so a long
// unsorted one is instead marked in a bit per record and read back in index
// order: linear work, counted as it goes.
void sort_unique(Evaluation& evaluation, NodeSet& nodes);

// Orders nodes[first..] stably by parent, when it is not ordered so already.
// Their parents lie in [origin, end). A counting sort, linear and counted as
// work, since the list can hold the whole document.
void group_by_parent(Evaluation& evaluation, NodeSet& nodes, std::size_t first, NodeIndex origin, NodeIndex end);

}  // namespace larkspin::xpath
