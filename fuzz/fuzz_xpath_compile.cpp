// The XPath compilers on any bytes: they must end, read only their input,
// build well-formed trees, and either refuse a query as nested too deeply or
// accept it with every path text inside it compiling too, the whole within
// the nesting limit. The report of what a query leaves unread must name
// stretches of the query, in order, each a non-empty run of its bytes
// without white space at either end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "xpath/expr_parser.h"
#include "xpath/nesting.h"
#include "xpath/path_parser.h"
#include "xpath/unread.h"

namespace {

using namespace larkspin::xpath;

std::size_t path_levels(std::string_view text);

// Levels below `node`, path texts compiled in turn; aborts on a malformed node.
std::size_t tree_levels(const XPathPredExpr& node) {
    const std::size_t operands = node.operands.size();
    switch (node.kind) {
    case ExprKind::NumberLiteral:
    case ExprKind::StringLiteral:
    case ExprKind::AttributeRef:
        if (operands != 0) std::abort();
        return 0;
    case ExprKind::PathText:
        if (operands != 0) std::abort();
        return path_levels(node.path_text);
    case ExprKind::Negation:
        if (operands != 1) std::abort();
        break;
    case ExprKind::BinaryOperation:
        if (operands != 2) std::abort();
        break;
    case ExprKind::FunctionCall:
        break;
    default:
        std::abort();
    }
    std::size_t below = 0;
    for (const ExprPtr& operand : node.operands) {
        if (!operand) std::abort();
        const std::size_t levels = tree_levels(*operand);
        if (levels > below) below = levels;
    }
    return 1 + below;
}

// The most levels any predicate of `path` opens, the bracket included.
std::size_t predicate_levels(const LocationPath& path) {
    std::size_t deepest = 0;
    for (const Step& step : path.steps) {
        for (const Predicate& predicate : step.predicates) {
            if (!predicate.expr) std::abort();
            const std::size_t levels = 1 + tree_levels(*predicate.expr);
            if (levels > deepest) deepest = levels;
        }
    }
    return deepest;
}

// A path text inside an accepted query must compile (a nesting error here
// would surface in the middle of an evaluation) and stay within its bound.
std::size_t path_levels(std::string_view text) {
    const std::size_t deepest = predicate_levels(parse_location_path(text));
    if (deepest > path_text_nesting_bound(text)) std::abort();
    return deepest;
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
        if (predicate_levels(parse_location_path(text)) > max_nesting_depth) std::abort();
        check_unread(text);
    } catch (const XPathNestingError&) {
    }
    try {
        const ExprPtr expr = parse_expression(text);
        if (!expr || tree_levels(*expr) > max_nesting_depth) std::abort();
    } catch (const XPathNestingError&) {
    }
    return 0;
}
