#include "core/text.h"

#include <vector>

namespace larkspin {

void append_text_content(const XmlDocument& document, NodeIndex node, std::string& out) {
    const XmlNode& start = document.node(node);
    if (start.node_kind == TextNode) {
        out.append(text_view(document, start));
        return;
    }
    // The stack holds the next node to visit in each sibling chain still open.
    // Popping a node pushes its next sibling and then its first child, so the
    // child is visited first: depth-first, pre-order, i.e. document order.
    std::vector<NodeIndex> pending;
    if (start.first_child != 0) pending.push_back(start.first_child);
    while (!pending.empty()) {
        const NodeIndex index = pending.back();
        pending.pop_back();
        const XmlNode& current = document.node(index);
        if (current.next_sibling != 0) pending.push_back(current.next_sibling);
        if (current.node_kind == TextNode) {
            out.append(text_view(document, current));
        } else if (current.node_kind == ElementNode && current.first_child != 0) {
            pending.push_back(current.first_child);
        }
    }
}

std::string text_content(const XmlDocument& document, NodeIndex node) {
    std::string out;
    append_text_content(document, node, out);
    return out;
}

}  // namespace larkspin
