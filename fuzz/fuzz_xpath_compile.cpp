// The XPath compiler on any bytes: it must end, read only its input, build a
// well-formed tree, and either refuse a query as nested too deeply or accept
// it with a depth within the nesting limit that is at least the depth of the
// nodes it built. The report of what a query leaves unread must name
// stretches of the query, in order, each a non-empty run of its bytes
// without white space at either end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "xpath/compile.h"
#include "xpath/nesting.h"
#include "xpath/unread.h"

namespace {

using namespace larkspin::xpath;

// The levels below node `id` that are nodes (parentheses make none); aborts
// on a malformed node.
std::size_t node_levels(const QueryTree& tree, NodeId id) {
    if (id >= tree.nodes.size()) std::abort();
    const TreeNode& node = tree.node(id);
    if (std::size_t{node.first_link} + node.child_count > tree.links.size()) std::abort();
    std::size_t below = 0;
    for (std::uint32_t i = 0; i < node.child_count; ++i) {
        const NodeId child = tree.child(node, i);
        if (child >= id) std::abort();  // children are made before their parent
        const std::size_t levels = node_levels(tree, child);
        if (levels > below) below = levels;
    }
    const auto expect_children = [&](std::uint32_t count) {
        if (node.child_count != count) std::abort();
    };
    switch (node.kind) {
        case TreeKind::NumberLiteral:
        case TreeKind::StringLiteral:
        case TreeKind::AttributeRef:
            expect_children(0);
            return 0;
        case TreeKind::PathText: {
            expect_children(1);
            const TreeKind inner = tree.child_node(node, 0).kind;
            if (inner != TreeKind::Path && inner != TreeKind::Union) std::abort();
            return below;
        }
        case TreeKind::Negation:
            expect_children(1);
            return 1 + below;
        case TreeKind::BinaryOperation:
            expect_children(2);
            return 1 + below;
        case TreeKind::FunctionCall:
            return 1 + below;
        case TreeKind::Step:
            return node.child_count == 0 ? 0 : 1 + below;
        case TreeKind::Path:
        case TreeKind::Union:
            return below;
    }
    std::abort();
}

void check_tree(const QueryTree& tree) {
    if (tree.depth > max_nesting_depth || node_levels(tree, tree.root) > tree.depth) std::abort();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void check_unread(std::string_view text) {
    std::size_t previous = 0;
    for (const UnreadStretch& stretch : unread_stretches(text)) {
        const std::string_view part = stretch.text;
        if (part.empty() || is_space(part.front()) || is_space(part.back())) std::abort();
        if (stretch.offset < previous || stretch.offset > text.size() || part.size() > text.size() - stretch.offset ||
            text.substr(stretch.offset, part.size()) != part) {
            std::abort();
        }
        previous = stretch.offset;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so AddressSanitizer sees any read past the end.
    std::unique_ptr<char[]> input(new char[size == 0 ? 1 : size]);
    for (std::size_t i = 0; i < size; ++i) input[i] = static_cast<char>(data[i]);
    const std::string_view text(input.get(), size);
    try {
        check_tree(compile_query(text));
        check_tree(parse_location_path(text));
        check_unread(text);
    } catch (const XPathNestingError&) {
    }
    try {
        check_tree(parse_expression(text));
    } catch (const XPathNestingError&) {
    }
    return 0;
}
