// The namespaces in scope at every element, found once per document: what
// XPath's namespace axis lists (xpath/namespace_nodes.h).
//
// An element has one namespace node for each prefix in scope there: "xml"
// always, each prefix that a declaration on the element or an ancestor binds
// (the nearest declaration of a prefix hiding the others), and the default
// namespace when one is declared; "xmlns=''" (and the tolerated
// "xmlns:p=''") leaves none for its prefix. The declarations are those the
// namespace table marks (core/namespaces.h), so the two never disagree.
//
// The nodes of all elements are numbered in document order, each element's
// in its own order, which is lxml's: "xml" first, then the declarations of
// the outermost element first, each element's in the reverse of their written
// order. The table kept with the document holds, for every record, the number
// of namespace nodes before it, 4 bytes a record, built by the first query
// that takes the namespace axis; an element's nodes are numbered from its
// entry to the next record's.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/document.h"

namespace larkspin {

// The most namespace nodes a document may have, and the most records: node
// sets mark a namespace node with the top bit of its 32-bit index, so neither
// the nodes' numbers nor the records' indices may reach it. Parsed documents
// stay far below (a record takes several bytes of an input under 4 GiB);
// the table's build checks both.
inline constexpr std::uint64_t kMaxNamespaceNodes = std::uint64_t{1} << 31;

// namespace_node_starts' first call on a document. Call that instead.
const std::uint32_t* build_namespace_node_starts(const XmlDocument& document);

// For each record i, the number of namespace nodes of the elements before
// it; entry node_count is the document's total. Built by the first call and
// kept until the document is released; safe to call from several threads at
// once. Null, and nothing kept, when the document has kMaxNamespaceNodes or
// more of them, or as many records. Throws std::bad_alloc when the table
// cannot be allocated.
inline const std::uint32_t* namespace_node_starts(const XmlDocument& document) {
    const std::uint32_t* starts = document.namespace_node_starts.load(std::memory_order_acquire);
    return starts != nullptr ? starts : build_namespace_node_starts(document);
}

// The declarations behind the namespace nodes of `element`, in their order,
// into `out` (cleared first): 0 stands for the "xml" prefix, which no
// declaration binds, and comes first. The cost grows with the declarations
// on the element and its ancestors.
void in_scope_declarations(const XmlDocument& document, NodeIndex element, std::vector<NodeIndex>& out);

// The prefix a declaration binds: "" for "xmlns", "p" for "xmlns:p".
std::string_view declared_prefix(const XmlDocument& document, NodeIndex declaration);

}  // namespace larkspin
