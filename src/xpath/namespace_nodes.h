// Namespace nodes in node-sets: the standard reading's namespace axis
// (xpath/evaluator/namespace_axis.h) gives them, and every consumer of a
// node-set tells them from records here.
//
// Node-sets hold 32-bit indices into the node store. A namespace node is
// held as kNamespaceNode plus its number in document order among the
// document's namespace nodes (core/namespace_scopes.h), which no record's
// index reaches, so:
//   - it is one value per node, the same from every query on the document,
//     so equal nodes are equal numbers and the handles Python makes of them
//     compare and hash as any other;
//   - index order puts every namespace node after every record, and among
//     themselves in document order: order_namespace_nodes moves them to their
//     places among the records, which sort_unique does only once the call
//     has met a namespace node (Evaluation::namespace_nodes), so that sets
//     of records pay nothing for it;
//   - a set of them is as long as the nodes it holds, 4 bytes each, charged
//     against the query's limits like any other.
// Code that reads a record of a node-set's entry must test is_namespace_node
// first.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/document.h"
#include "xpath/value.h"

namespace larkspin::xpath {

inline constexpr NodeIndex kNamespaceNode = 0x80000000u;

[[gnu::always_inline]] inline bool is_namespace_node(NodeIndex node) { return (node & kNamespaceNode) != 0; }

// Whether `nodes` holds a namespace node: one pass that ORs the entries, which
// the compiler vectorises, for the loops that would otherwise test each.
inline bool holds_namespace_nodes(const NodeSet& nodes) {
    NodeIndex any = 0;
    for (const NodeIndex node : nodes) any |= node;
    return is_namespace_node(any);
}

// A namespace node as its element and the declaration that binds it (0 for
// the "xml" prefix).
struct NamespaceNode {
    NodeIndex element = kNullNode;
    NodeIndex declaration = kNullNode;
};

// The numbering of `document`'s namespace nodes (namespace_node_starts),
// built on first need; throws QueryTooLarge for a document with too many of
// them to number.
const std::uint32_t* namespace_numbering(const XmlDocument& document);

// The element whose namespace node `node` is.
NodeIndex namespace_node_element(const XmlDocument& document, NodeIndex node);

// The element and declaration of the namespace node `node`.
NamespaceNode read_namespace_node(const XmlDocument& document, NodeIndex node);

// Its prefix ("" for the default namespace, its name in XPath) and its URI
// (its string value).
std::string_view namespace_prefix(const XmlDocument& document, const NamespaceNode& node);
std::string_view namespace_uri(const XmlDocument& document, const NamespaceNode& node);

// The URI of the namespace node `node`, read apart from the loops over
// records that test for one.
[[gnu::noinline, gnu::cold]] std::string_view namespace_node_string(const XmlDocument& document, NodeIndex node);

// The namespace node of `element` for `prefix`; 0 when none is in scope
// there (or `element` is no element).
NodeIndex find_namespace_node(const XmlDocument& document, NodeIndex element, std::string_view prefix);

// Puts the namespace nodes of `nodes`, a list in index order without
// repeats, into document order among the others: after their element, before
// its attributes. Linear, with a search of the numbering for each.
void order_namespace_nodes(const XmlDocument& document, NodeSet& nodes);

}  // namespace larkspin::xpath
