// The axes: the nodes an axis reaches from one node that pass a node test
// (xpath/node_tests.h), for both readings of XPath.
//
// The store's layout answers most axes without a traversal: a node's subtree
// is a run of records (descendant_run, core/ranges.h), attributes just after
// their element, so the descendants are that run less its attributes, in
// document order (scan_run, xpath/work.h); parents come from the document's table
// (core/parents.h). The readings differ in a few rules, settled at compile
// time by `kStandard`:
//   - an attribute's parent: its element in the standard reading; none in the
//     tolerant one, whose ".." and ancestors stop at an attribute;
//   - the attribute axis: the standard reading's skips namespace declarations
//     and reaches attributes of elements only;
//   - an attribute's siblings: none in the standard reading; the tolerant one
//     follows the attribute list;
//   - the reverse axes (preceding-sibling, preceding) come in the standard
//     reading's axis order, nearest first; the tolerant reading lists
//     preceding siblings in document order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/document.h"
#include "core/namespaces.h"
#include "core/parents.h"
#include "core/ranges.h"
#include "core/subtree.h"
#include "xpath/ast.h"
#include "xpath/evaluate.h"
#include "xpath/work.h"

namespace larkspin::xpath {

// The parent as the axes of the reading see it.
template <bool kStandard>
[[gnu::always_inline]] inline NodeIndex parent_on_axes(const XmlDocument& document, NodeIndex node) {
    if constexpr (kStandard) {
        return parent_of(document, node);
    } else {
        return axis_parent(document, node);
    }
}

// Appends to `out` the nodes of `axis` from `origin` that pass `matches`, in
// the order the reading gives them. `declarations` is the document's
// namespace table when it has one (the standard reading skips the
// declarations it marks); the work is counted, the list is not charged.
template <bool kStandard, typename Test>
[[gnu::always_inline]] inline void append_axis(Evaluation& evaluation, NodeIndex origin, Axis axis,
                                               const Test& matches, const NamespaceTable* declarations,
                                               NodeSet& out) {
    const XmlDocument& document = evaluation.document;
    const XmlNode& node = document.node(origin);
    const bool is_attribute = node.node_kind == AttributeNode;
    auto consider = [&](NodeIndex index) {
        if (matches(index, document.node(index))) out.push_back(index);
    };
    switch (axis) {
        case Axis::Self:
            consider(origin);
            return;
        case Axis::Child:
            for (const NodeIndex child : children(document, node)) {
                consider(child);
            }
            return;
        case Axis::DescendantOrSelf:
            consider(origin);
            [[fallthrough]];
        case Axis::Descendant:
            // Every record of the run that is not an attribute is a
            // descendant, in document order.
            scan_run(evaluation, descendant_run(document, origin), matches, [&](NodeIndex i) { out.push_back(i); });
            return;
        case Axis::Parent:
            if (const NodeIndex parent = parent_on_axes<kStandard>(document, origin); parent != 0) consider(parent);
            return;
        case Axis::AncestorOrSelf:
            consider(origin);
            [[fallthrough]];
        case Axis::Ancestor:
            for (NodeIndex up = parent_on_axes<kStandard>(document, origin); up != 0;
                 up = parent_on_axes<kStandard>(document, up)) {
                consider(up);
            }
            return;
        case Axis::Attribute:
            if (kStandard && node.node_kind != ElementNode) return;
            for (const NodeIndex a : attributes(document, node)) {
                // A namespace declaration is no attribute in the standard reading.
                if (kStandard && declarations != nullptr && declarations->is_declaration(a)) continue;
                consider(a);
            }
            return;
        case Axis::FollowingSibling:
            if (kStandard && is_attribute) return;
            for (NodeIndex next = node.next_sibling; next != 0; next = document.node(next).next_sibling) consider(next);
            return;
        case Axis::PrecedingSibling: {
            if (kStandard && is_attribute) return;
            const NodeIndex parent = parent_on_axes<kStandard>(document, origin);
            if (parent == 0) return;
            const std::size_t first = out.size();
            for (const NodeIndex sibling : children(document, parent)) {
                if (sibling == origin) break;
                consider(sibling);
            }
            if (kStandard) std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
            return;
        }
        case Axis::Following: {
            // Everything after the node's subtree (an attribute's element's
            // children follow the attribute) that is not an attribute.
            if (origin == kDocumentNode) return;
            const NodeIndex from =
                node.node_kind == ElementNode ? subtree_end(document, origin) : static_cast<NodeIndex>(origin + 1);
            scan_run(evaluation, RecordRun(from, static_cast<NodeIndex>(document.node_count)), matches,
                     [&](NodeIndex i) { out.push_back(i); });
            return;
        }
        case Axis::Preceding: {
            // Everything before the node that is neither an attribute nor an
            // ancestor, nearest first. The ancestors, met going down, are
            // skipped in order.
            std::vector<NodeIndex> ancestors;
            for (NodeIndex up = parent_of(document, origin); up != 0; up = parent_of(document, up)) {
                ancestors.push_back(up);
            }
            std::size_t next_ancestor = 0;
            spend_work(evaluation, origin);
            for (NodeIndex i = origin; i-- > kDocumentNode + 1;) {
                if (next_ancestor < ancestors.size() && ancestors[next_ancestor] == i) {
                    ++next_ancestor;
                    continue;
                }
                const XmlNode& candidate = document.node(i);
                if (matches(i, candidate) && candidate.node_kind != AttributeNode) out.push_back(i);
            }
            return;
        }
        case Axis::Namespace: return;  // the standard reading's namespace_step (namespace_axis.h); none in the tolerant one
    }
}

}  // namespace larkspin::xpath
