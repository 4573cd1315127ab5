#include "xpath/ast.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace larkspin::xpath {

NodeId QueryTree::add(TreeKind kind, const NodeId* children, std::size_t count) {
    // Links and nodes are counted in 32 bits: a query that would need more
    // is refused rather than wrapped (Python sees ValueError).
    if (links.size() + count > std::numeric_limits<std::uint32_t>::max() ||
        nodes.size() >= std::numeric_limits<NodeId>::max()) {
        throw std::length_error("XPath query too long");
    }
    TreeNode node;
    node.kind = kind;
    node.first_link = static_cast<std::uint32_t>(links.size());
    node.child_count = static_cast<std::uint32_t>(count);
    links.insert(links.end(), children, children + count);
    nodes.push_back(node);
    return static_cast<NodeId>(nodes.size() - 1);
}

std::string_view QueryTree::keep(std::string text) {
    texts.push_back(std::make_unique<const std::string>(std::move(text)));
    return *texts.back();
}

}  // namespace larkspin::xpath
