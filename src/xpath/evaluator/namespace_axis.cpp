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

template void Evaluator<true>::namespace_step(const NodeSet&, const TreeNode&, NodeSet&);

}  // namespace larkspin::xpath
