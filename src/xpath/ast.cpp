/*
 * Builds a query tree by appending: each node's child ids go to the end of the links, so children
 * must be added before their parent.
 */
#include "xpath/ast.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace larkspin::xpath {

namespace {

constexpr bool axes_in_code_order() {
    for (std::size_t i = 0; i < kAxisNames.size(); ++i) {
        if (static_cast<std::size_t>(kAxisNames[i].axis) != i) return false;
    }
    return true;
}
static_assert(axes_in_code_order(), "the printer indexes kAxisNames by code");

}  // namespace

// "preceding" carries only kStandardReading, so a `reading` without that bit gets nothing, as for
// an unknown name.
std::optional<Axis> axis_named(std::string_view name, Readings reading) {
    for (const AxisName& axis : kAxisNames) {
        if (axis.name == name && (axis.readings & reading) != 0) return axis.axis;
    }
    return std::nullopt;
}

// `children` must not point into `links`, which the insert may reallocate.
NodeId QueryTree::add(TreeKind kind, const NodeId* children, std::size_t count) {
    // Links and nodes are counted in 32 bits: a query that would need more
    // is refused rather than wrapped (Python sees ValueError).
    if (links.size() + count > std::numeric_limits<std::uint32_t>::max() ||
        nodes.size() >= std::numeric_limits<NodeId>::max()) {
        throw std::length_error("XPath query too long");
    }
    TreeNode node;
    node.kind = kind;
    // Taken before the insert: with 5 links present, two children occupy links 5 and 6.
    node.first_link = static_cast<std::uint32_t>(links.size());
    node.child_count = static_cast<std::uint32_t>(count);
    links.insert(links.end(), children, children + count);
    nodes.push_back(node);
    return static_cast<NodeId>(nodes.size() - 1);
}

// The view survives growth of `texts` even for short strings, whose characters may lie inside the
// string object.
std::string_view QueryTree::keep(std::string text) {
    texts.push_back(std::make_unique<const std::string>(std::move(text)));
    return *texts.back();
}

}  // namespace larkspin::xpath
