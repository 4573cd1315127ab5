/*
 * Finds a subtree's end by climbing parents, testing the node itself first; reaching the document
 * node means no record follows.
 */
#include "core/subtree.h"

#include "core/parents.h"

namespace larkspin {

NodeIndex subtree_end(const XmlDocument& document, NodeIndex node) {
    for (NodeIndex n = node; n > kDocumentNode; n = parent_of(document, n)) {
        if (const NodeIndex next = document.node(n).next_sibling; next != kNullNode) return next;
    }
    return static_cast<NodeIndex>(document.node_count);
}

}  // namespace larkspin
