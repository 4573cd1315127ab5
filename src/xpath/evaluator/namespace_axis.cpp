// The standard reading's namespace axis (xpath/evaluator/namespace_axis.h).
#include "xpath/evaluator/namespace_axis.h"

#include "xpath/evaluator/evaluator.h"
#include "xpath/work.h"

namespace larkspin::xpath {

// The namespace nodes of each element of `current` that pass the step's
// test and predicates, into `next`. The elements come in document order, and
// each one's nodes are numbered in order after any before it, so `next` is
// in document order without repeats.
template <bool kStandard>
void Evaluator<kStandard>::namespace_step(const NodeSet& current, const TreeNode& step, NodeSet& next) {
    const bool every_prefix = step.test == NodeTest::Any || step.test == NodeTest::Node;
    const bool one_prefix = step.test == NodeTest::Name && step.uri.empty();
    const std::uint32_t* numbering = nullptr;
    NodeSet candidates;
    evaluation_.namespace_nodes = true;
    for (const NodeIndex origin : current) {
        spend_work(evaluation_, 1);
        if (is_namespace_node(origin) || document_.node(origin).node_kind != ElementNode) continue;
        if (numbering == nullptr) numbering = namespace_numbering(document_);
        candidates.clear();
        if (every_prefix) {
            for (std::uint32_t number = numbering[origin]; number < numbering[origin + 1]; ++number) {
                candidates.push_back(kNamespaceNode | number);
            }
        } else if (one_prefix) {
            if (const NodeIndex found = find_namespace_node(document_, origin, step.text); found != kNullNode) {
                candidates.push_back(found);
            }
        }
        filter_into(candidates, step, next);
    }
}

// The step from each node of `current`, some of them namespace nodes, into
// `next`, in the order of the nodes and of each one's axis. Apart from
// step_from_each (paths.cpp), whose loop then tests no node for being one:
// with the test there, GCC kept an operand of its descendant scan in a
// register no longer, and "//item[@id='i4242']" over 30 000 item records
// cost 180 000 instructions more (1.1%).
template <bool kStandard>
void Evaluator<kStandard>::step_from_namespace_nodes(const NodeSet& current, const TreeNode& step, NodeSet& next) {
    const Axis axis = QueryTree::axis(step);
    const NamespaceTable* declarations = namespace_lookup();
    NodeSet candidates;
    with_test(step, [&](const auto& matches) {
        for (const NodeIndex origin : current) {
            candidates.clear();
            if (is_namespace_node(origin)) {
                append_from_namespace_node<kStandard>(evaluation_, origin, step, matches, declarations, candidates);
            } else {
                append_axis<kStandard>(evaluation_, origin, axis, matches, declarations, candidates);
            }
            filter_into(candidates, step, next);
        }
    });
}

template void Evaluator<true>::namespace_step(const NodeSet&, const TreeNode&, NodeSet&);
template void Evaluator<true>::step_from_namespace_nodes(const NodeSet&, const TreeNode&, NodeSet&);

}  // namespace larkspin::xpath
