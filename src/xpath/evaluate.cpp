// The evaluator's entry points, and the accounting its rooms share
// (xpath/work.h): the interrupt, the limits, and the orderings of node lists.
#include "xpath/evaluate.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/parents.h"
#include "xpath/compile.h"
#include "xpath/evaluator/evaluator.h"
#include "xpath/namespace_nodes.h"
#include "xpath/standard_compile.h"
#include "xpath/work.h"

namespace larkspin::xpath {

namespace {

// Every variable the tree reads must be bound before evaluation starts, so
// that an unbound one is reported whether or not evaluation reaches it.
void check_variables(const QueryTree& tree, const Variables& variables) {
    for (const TreeNode& node : tree.nodes) {
        if (node.kind != TreeKind::Variable) continue;
        // The whole node array is scanned, not just what is reachable from the root, so with
        // several unbound names the one stored first in the tree is reported.
        if (bound_value(variables, node.text) == nullptr) {
            throw XPathError("unbound variable $" + std::string(node.text), node.offset);
        }
    }
}

}  // namespace

// The pointer leads into the caller's list and dangles once that list is changed or destroyed.
const XPathValue* bound_value(const Variables& variables, std::string_view name) {
    for (const Variable& variable : variables) {
        if (variable.name == name) return &variable.value;
    }
    return nullptr;
}

void poll_interrupt(Evaluation& evaluation) {
    // The count is refilled before the question is put, so each question starts a full interval of
    // 4096 units.
    evaluation.work_until_poll = Evaluation::kPollInterval;
    const InterruptCheck& check = evaluation.limits.interrupt;
    // The function pointer is not tested for null here. Without an InterruptCheck, the starting
    // count of work_until_poll is what keeps this line from being reached.
    if (check.stop_requested(check.context)) throw QueryInterrupted();
}

PairMeter pair_meter(Evaluation& evaluation) {
    // A lambda without captures converts to a plain function pointer, so the evaluation travels as
    // the context. The meter must not outlive it.
    return {[](void* context, std::uint64_t pairs) { spend_work(*static_cast<Evaluation*>(context), pairs); },
            &evaluation};
}

void throw_too_large(const Evaluation& evaluation, std::size_t list_length) {
    const EvaluationLimits& limits = evaluation.limits;
    // The list length decides which limit is named: a list of exactly max_list_length passes this
    // test, and the message is then about the nodes produced. If both limits are exceeded, the
    // list is the one reported.
    if (list_length > limits.max_list_length) {
        throw QueryTooLarge("XPath query selects too many nodes (a list of more than " +
                            std::to_string(limits.max_list_length) + ")");
    }
    throw QueryTooLarge("XPath query produces too many nodes (more than " +
                        std::to_string(limits.max_nodes_produced) + " in one call)");
}

namespace {

// sort_unique over records alone.
void sort_records(Evaluation& evaluation, NodeSet& nodes) {
    // A list already in order needs only its repeats removed, whatever its length. An unsorted one
    // is sorted by comparison up to 4096 entries; a longer one goes through a bitmap of the
    // document's records, whose cost grows with the list and the document but has no logarithmic
    // factor.
    const bool sorted = std::is_sorted(nodes.begin(), nodes.end());
    if (sorted || nodes.size() <= Evaluation::kPollInterval) {
        spend_work(evaluation, nodes.size());
        if (!sorted) std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        return;
    }
    // One bit per record, rounded up to whole words: 65 records take 2 words. Every entry must be
    // below node_count, or the marking loop could write outside the vector.
    std::vector<std::uint64_t> marks((evaluation.document.node_count + 63) / 64);
    for (const NodeIndex node : nodes) {
        spend_work(evaluation, 1);
        // Node 130 sets bit 2 of word 2, and the loop below reads it back as 2 * 64 + 2. A
        // repeated node sets the same bit again, which removes duplicates without a separate pass.
        marks[node / 64] |= std::uint64_t{1} << (node % 64);
    }
    nodes.clear();
    for (std::size_t word = 0; word < marks.size(); ++word) {
        spend_work(evaluation, 1);
        // Each round takes the lowest set bit and then clears it, so nodes come out in ascending
        // order. The loop condition also keeps zero away from __builtin_ctzll, whose result is
        // undefined for it.
        for (std::uint64_t bits = marks[word]; bits != 0; bits &= bits - 1) {
            nodes.push_back(static_cast<NodeIndex>(word * 64 + static_cast<unsigned>(__builtin_ctzll(bits))));
        }
    }
}

// sort_unique over a list that holds namespace nodes: the records sorted
// alone, the namespace nodes by number (a comparison sort, its work counted
// before it: they come from the namespace axis, element by element, so such
// a list is most often sorted runs), then merged. Kept apart: inlined, it
// cost the sorts of records alone instructions in their loops.
[[gnu::noinline, gnu::cold]] void sort_with_namespace_nodes(Evaluation& evaluation, NodeSet& nodes) {
    const auto records_end =
        std::stable_partition(nodes.begin(), nodes.end(), [](NodeIndex node) { return !is_namespace_node(node); });
    // The tail must be copied out before the erase below destroys it.
    NodeSet namespace_nodes(records_end, nodes.end());
    nodes.erase(records_end, nodes.end());
    sort_records(evaluation, nodes);
    spend_work(evaluation, namespace_nodes.size() * 32);
    std::sort(namespace_nodes.begin(), namespace_nodes.end());
    namespace_nodes.erase(std::unique(namespace_nodes.begin(), namespace_nodes.end()), namespace_nodes.end());
    nodes.insert(nodes.end(), namespace_nodes.begin(), namespace_nodes.end());
    order_namespace_nodes(evaluation.document, nodes);
}

}  // namespace

void sort_unique(Evaluation& evaluation, NodeSet& nodes) {
    // The flag is tested first so that calls without namespace nodes are spared a scan of every
    // list.
    if (evaluation.namespace_nodes && holds_namespace_nodes(nodes)) {
        sort_with_namespace_nodes(evaluation, nodes);
        return;
    }
    sort_records(evaluation, nodes);
}

// A stable counting sort of the entries from `first` on, keyed by parent: siblings keep their
// relative order, repeats stay, and earlier entries are untouched. Every parent of a sorted entry
// must lie in [origin, end), since it indexes `starts` unchecked.
void group_by_parent(Evaluation& evaluation, NodeSet& nodes, std::size_t first, NodeIndex origin, NodeIndex end) {
    if (nodes.size() - first < 2) return;
    const NodeIndex* parents = parent_table(evaluation.document);
    bool grouped = true;
    for (std::size_t i = first + 1; i < nodes.size() && grouped; ++i) {
        grouped = parents[nodes[i - 1]] <= parents[nodes[i]];
    }
    if (grouped) return;
    // starts[p - origin]: where the children of p go.
    std::vector<NodeIndex> starts(static_cast<std::size_t>(end - origin) + 1, 0);
    for (std::size_t i = first; i < nodes.size(); ++i) {
        spend_work(evaluation, 1);
        // Counts go one slot up so that the running sum leaves each parent's start in its own
        // slot. With origin 10, end 13 and parents 12, 10, 12, the counts 0 1 0 2 become 0 1 1 3:
        // the child of 10 goes to place 0, those of 12 from place 1.
        ++starts[parents[nodes[i]] - origin + 1];
    }
    for (std::size_t p = 1; p < starts.size(); ++p) {
        spend_work(evaluation, 1);
        starts[p] += starts[p - 1];
    }
    NodeSet sorted(nodes.size() - first);
    for (std::size_t i = first; i < nodes.size(); ++i) {
        spend_work(evaluation, 1);
        // The increment moves the parent's slot on to its next child; reading the list front to
        // back is what keeps siblings in order.
        sorted[starts[parents[nodes[i]] - origin]++] = nodes[i];
    }
    std::copy(sorted.begin(), sorted.end(), nodes.begin() + static_cast<std::ptrdiff_t>(first));
}

NodeIndex axis_parent(const XmlDocument& document, NodeIndex node) {
    // The range test must come first, because a number at or past node_count has no record to ask
    // for its kind.
    if (node >= document.node_count || document.node(node).node_kind == AttributeNode) return kNullNode;
    return parent_table(document)[node];
}

NodeSet evaluate_query(Evaluation& evaluation, const QueryTree& tree, const NodeSet& context) {
    // The evaluator lasts for this call only, while the work and node counts live in `evaluation`,
    // so several calls on one Evaluation draw on the same limits.
    return Evaluator<false>(evaluation, tree).run_query(context.data(), context.size(), tree.root);
}

NodeSet evaluate_path(Evaluation& evaluation, const NodeSet& context, std::string_view text) {
    // The temporary tree views `text` and lives until the full expression ends, which covers the
    // evaluation.
    return evaluate_query(evaluation, compile_query(text), context);
}

NodeSet evaluate_steps(Evaluation& evaluation, const QueryTree& tree, NodeSet working) {
    return Evaluator<false>(evaluation, tree).run_steps(working.data(), working.size(), tree.root_node());
}

XPathValue evaluate_expr(Evaluation& evaluation, const QueryTree& tree, NodeId expr, NodeIndex node,
                         std::uint64_t position, std::uint64_t size) {
    return Evaluator<false>(evaluation, tree).value(expr, node, position, size);
}

XPathValue evaluate_standard(Evaluation& evaluation, const QueryTree& tree, NodeIndex context,
                             const Variables& variables) {
    check_variables(tree, variables);
    // This must be settled before evaluation starts, since sort_unique relies on it. A flag that
    // is already set stays set.
    evaluation.namespace_nodes = evaluation.namespace_nodes || is_namespace_node(context) ||
                                 std::any_of(variables.begin(), variables.end(), [](const Variable& variable) {
                                     return variable.value.is_node_set() && holds_namespace_nodes(variable.value.nodes());
                                 });
    return Evaluator<true>(evaluation, tree, &variables).value(tree.root, context, 1, 1);
}

}  // namespace larkspin::xpath
