// The standard reading's namespace nodes on the axes (xpath/namespace_nodes.h
// says how node-sets hold them).
//
// The namespace axis itself is Evaluator::namespace_step (namespace_axis.cpp):
// an element's namespace nodes are a run of consecutive numbers, listed
// without reading a declaration unless a name test asks for one prefix. Its
// principal node type is the namespace node, so "*", a name without a prefix
// and node() select them; text(), comment(), processing-instruction() and a
// prefixed name select none (a namespace node's name has no namespace URI).
//
// From a namespace node, the other axes (append_from_namespace_node): its
// parent is its element, so parent and ancestor go there; self,
// descendant-or-self and ancestor-or-self keep the node itself only for
// node(), their principal type being the element; following is what follows the start of
// its element less attributes (the element's descendants, then the rest) and
// preceding its element's; child, descendant, attribute, namespace and the
// sibling axes give nothing.
#pragma once

#include "xpath/evaluator/axes.h"
#include "xpath/namespace_nodes.h"

namespace larkspin::xpath {

template <bool kStandard, typename Test>
void append_from_namespace_node(Evaluation& evaluation, NodeIndex origin, const TreeNode& step, const Test& matches,
                                const NamespaceTable* declarations, NodeSet& out) {
    const NodeIndex element = namespace_node_element(evaluation.document, origin);
    const bool any_node = step.test == NodeTest::Node;
    switch (QueryTree::axis(step)) {
        case Axis::Self:
        case Axis::DescendantOrSelf:
            if (any_node) out.push_back(origin);
            return;
        case Axis::AncestorOrSelf:
            if (any_node) out.push_back(origin);
            [[fallthrough]];
        case Axis::Ancestor:
            append_axis<kStandard>(evaluation, element, Axis::AncestorOrSelf, matches, declarations, out);
            return;
        case Axis::Parent:
            append_axis<kStandard>(evaluation, element, Axis::Self, matches, declarations, out);
            return;
        case Axis::Following:
            append_axis<kStandard>(evaluation, element, Axis::Descendant, matches, declarations, out);
            append_axis<kStandard>(evaluation, element, Axis::Following, matches, declarations, out);
            return;
        case Axis::Preceding:
            append_axis<kStandard>(evaluation, element, Axis::Preceding, matches, declarations, out);
            return;
        case Axis::Child:
        case Axis::Descendant:
        case Axis::Attribute:
        case Axis::FollowingSibling:
        case Axis::PrecedingSibling:
        case Axis::Namespace: return;
    }
}

}  // namespace larkspin::xpath
