/*
 * Turns namespace nodes, which a node-set holds as a flag bit plus a number, into the element and
 * declaration they stand for, and back. Both directions rest on one table of starts: an element's
 * entry plus a rank gives the number, where rank 0 is "xml" and later ranks index the list from
 * in_scope_declarations. read_namespace_node and find_namespace_node must keep the same rank rule,
 * or a node found by prefix would read back as another.
 */
#include "xpath/namespace_nodes.h"

#include <algorithm>
#include <string>

#include "core/namespace_scopes.h"
#include "core/namespaces.h"
#include "xpath/evaluate.h"

namespace larkspin::xpath {

const std::uint32_t* namespace_numbering(const XmlDocument& document) {
    const std::uint32_t* starts = namespace_node_starts(document);
    // The flag takes the top bit of a NodeIndex, so a number has 31 bits; a null table means the
    // numbers do not fit.
    if (starts == nullptr) {
        throw QueryTooLarge("XPath's namespace axis: the document has too many namespace nodes or nodes to number "
                            "(2^31 or more)");
    }
    return starts;
}

NodeIndex namespace_node_element(const XmlDocument& document, NodeIndex node) {
    const std::uint32_t* starts = namespace_numbering(document);
    const std::uint32_t number = node & ~kNamespaceNode;
    // The last record whose start is at most the number: the element whose
    // run of numbers holds it (the records between hold none).
    const std::uint32_t* after = std::upper_bound(starts, starts + document.node_count + 1, number);
    // With starts 0, 0, 2, 2, 5, number 2 makes upper_bound stop at the 5 (index 4), so the
    // element is record 3; record 2 also starts at 2, but its run is empty.
    return static_cast<NodeIndex>(after - starts - 1);
}

NamespaceNode read_namespace_node(const XmlDocument& document, NodeIndex node) {
    const NodeIndex element = namespace_node_element(document, node);
    const std::uint32_t rank = (node & ~kNamespaceNode) - namespace_numbering(document)[element];
    if (rank == 0) return {element, kNullNode};  // "xml" comes first
    std::vector<NodeIndex> declarations;
    in_scope_declarations(document, element, declarations);
    return {element, rank < declarations.size() ? declarations[rank] : kNullNode};
}

std::string_view namespace_prefix(const XmlDocument& document, const NamespaceNode& node) {
    return node.declaration == kNullNode ? std::string_view("xml") : declared_prefix(document, node.declaration);
}

std::string_view namespace_uri(const XmlDocument& document, const NamespaceNode& node) {
    return node.declaration == kNullNode ? kXmlNamespace : text_view(document, document.node(node.declaration));
}

std::string_view namespace_node_string(const XmlDocument& document, NodeIndex node) {
    return namespace_uri(document, read_namespace_node(document, node));
}

NodeIndex find_namespace_node(const XmlDocument& document, NodeIndex element, std::string_view prefix) {
    // The bound is tested before the record is read; it also turns away a namespace node passed as
    // the element, since its index lies past every record.
    if (element >= document.node_count || document.node(element).node_kind != ElementNode) return kNullNode;
    const std::uint32_t first = namespace_numbering(document)[element];
    if (prefix == "xml") return kNamespaceNode | first;
    std::vector<NodeIndex> declarations;
    in_scope_declarations(document, element, declarations);
    for (std::size_t rank = 1; rank < declarations.size(); ++rank) {
        if (declared_prefix(document, declarations[rank]) == prefix) {
            return kNamespaceNode | (first + static_cast<std::uint32_t>(rank));
        }
    }
    return kNullNode;
}

// Merges two sorted runs: records 1, 3, 4 and a namespace node of element 3 come out as 1, 3, the
// namespace node, 4.
void order_namespace_nodes(const XmlDocument& document, NodeSet& nodes) {
    const auto first = std::lower_bound(nodes.begin(), nodes.end(), kNamespaceNode);
    if (first == nodes.end()) return;
    NodeSet ordered;
    ordered.reserve(nodes.size());
    auto record = nodes.begin();
    for (auto at = first; at != nodes.end(); ++at) {
        // Each namespace node goes after its element and every record before it.
        const NodeIndex element = namespace_node_element(document, *at);
        while (record != first && *record <= element) ordered.push_back(*record++);
        ordered.push_back(*at);
    }
    // Records after the last namespace node's element are still to be copied.
    ordered.insert(ordered.end(), record, first);
    nodes.swap(ordered);
}

}  // namespace larkspin::xpath
