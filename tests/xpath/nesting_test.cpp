// The nesting limit: queries at the limit compile, one level more is refused
// with XPathNestingError, and a hundred thousand levels are refused without
// exhausting the stack.
#include "xpath/nesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "xpath/ast_print.h"
#include "xpath/compile.h"

namespace larkspin::xpath {
namespace {

constexpr std::size_t kLimit = max_nesting_depth;

std::string repeat(std::string_view part, std::size_t count) {
    std::string out;
    out.reserve(part.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += part;
    return out;
}

std::string parentheses(std::size_t levels) { return repeat("(", levels) + "1" + repeat(")", levels); }
std::string calls(std::size_t levels) { return repeat("f(", levels) + repeat(")", levels); }
// Each "-(" is two levels: the minus and the parenthesis.
std::string negations(std::size_t pairs) { return repeat("-(", pairs) + "1" + repeat(")", pairs); }
// A left-deep tree: "1+1+1" is two levels.
std::string chain(std::size_t operators) { return "1" + repeat(" + 1", operators); }
// "a[a[...]]": every predicate holds the next path.
std::string predicates(std::size_t levels) { return repeat("a[", levels) + repeat("]", levels); }

// Each builder makes a text exactly `levels` deep on its own, as an expression.
struct Shape {
    const char* name;
    std::function<std::string(std::size_t)> expression;
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

class NestingLimit : public ::testing::TestWithParam<Shape> {};

TEST_P(NestingLimit, ExpressionAtTheLimitCompilesAndOneMoreThrows) {
    const auto& build = GetParam().expression;
    EXPECT_NO_THROW(parse_expression(build(kLimit)));
    EXPECT_THROW(parse_expression(build(kLimit + 2)), XPathNestingError);
}

// A predicate is itself a level, so it holds one level less.
TEST_P(NestingLimit, PredicateHoldsOneLevelLess) {
    const auto& build = GetParam().expression;
    EXPECT_NO_THROW(parse_location_path("x[" + build(kLimit - 2) + "]"));
    EXPECT_THROW(parse_location_path("x[" + build(kLimit) + "]"), XPathNestingError);
}

TEST_P(NestingLimit, HundredThousandLevelsThrowInsteadOfCrashing) {
    const std::string text = GetParam().expression(100000);
    EXPECT_THROW(parse_expression(text), XPathNestingError);
    EXPECT_THROW(parse_location_path("x[" + text + "]"), XPathNestingError);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, NestingLimit,
    ::testing::Values(Shape{"Parentheses", parentheses}, Shape{"FunctionCalls", calls},
                      Shape{"Negations", [](std::size_t levels) { return negations(levels / 2); }},
                      Shape{"AdditionChain", chain},
                      Shape{"OrChain", [](std::size_t levels) { return "a" + repeat(" or a", levels); }},
                      Shape{"ComparisonsInParentheses",
                            [](std::size_t levels) {
                                return repeat("(1 = ", levels / 2) + "1" + repeat(")", levels / 2);
                            }},
                      // A path inside a predicate counts its own predicates.
                      Shape{"PathInPredicates", [](std::size_t levels) { return predicates(levels); }}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

// The exact boundary for the exact shapes (the table above steps by two for
// the shapes that add two levels per repetition).
TEST(NestingLimit, ExactBoundary) {
    EXPECT_NO_THROW(parse_expression(parentheses(kLimit)));
    EXPECT_THROW(parse_expression(parentheses(kLimit + 1)), XPathNestingError);
    EXPECT_NO_THROW(parse_expression(chain(kLimit)));
    EXPECT_THROW(parse_expression(chain(kLimit + 1)), XPathNestingError);
    EXPECT_NO_THROW(parse_location_path(predicates(kLimit)));
    EXPECT_THROW(parse_location_path(predicates(kLimit + 1)), XPathNestingError);
}

TEST(NestingLimit, ErrorIsALengthErrorWithAClearMessage) {
    try {
        parse_expression(parentheses(kLimit + 1));
        FAIL() << "no exception";
    } catch (const std::length_error& error) {
        EXPECT_STREQ(error.what(), "XPath query nested too deeply (more than 1000 levels)");
    }
}

// A path text deep in a left-deep chain sits as deep as the chain is long,
// and the levels of its text add to that.
TEST(NestingLimit, PathTextCountsBelowTheLevelsAroundIt) {
    auto query = [](std::size_t operators, std::size_t inner_parentheses) {
        return "x[b[" + parentheses(inner_parentheses) + "]" + repeat(" + 1", operators) + "]";
    };
    // The predicate, the chain, then the path's '[' and its parentheses.
    EXPECT_NO_THROW(parse_location_path(query(500, kLimit - 502)));
    EXPECT_THROW(parse_location_path(query(500, kLimit - 501)), XPathNestingError);
    EXPECT_NO_THROW(parse_location_path(query(kLimit - 2, 0)));
    EXPECT_THROW(parse_location_path(query(kLimit - 1, 0)), XPathNestingError);
}

// Paths inside predicates are compiled where they stand: the depth of a
// query is that of its deepest branch, counted once. Each builder gives a
// query exactly `levels` deep.
struct DepthShape {
    const char* name;
    std::function<std::string(std::size_t)> query;
};

void PrintTo(const DepthShape& shape, std::ostream* os) { *os << shape.name; }

class ExactDepth : public ::testing::TestWithParam<DepthShape> {};

TEST_P(ExactDepth, QueryAtTheLimitCompilesAndOneMoreThrows) {
    const auto& build = GetParam().query;
    const QueryTree tree = compile_query(build(kLimit));
    EXPECT_EQ(tree.depth, kLimit);
    EXPECT_EQ(compile_query(build(kLimit - 7)).depth, kLimit - 7);
    EXPECT_THROW(compile_query(build(kLimit + 1)), XPathNestingError);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ExactDepth,
    ::testing::Values(
        DepthShape{"NestedPredicates", predicates},
        // The predicate, a call, then the path's predicate and its parentheses.
        DepthShape{"PathInACall", [](std::size_t levels) { return "x[count(b[" + parentheses(levels - 3) + "])]"; }},
        // Absolute and relative paths, their blanks left out when collected.
        DepthShape{"AbsolutePathsInPredicates",
                   [](std::size_t levels) { return "x" + repeat("[/ a", levels) + repeat("]", levels); }},
        // The chain above the path counts as well as the levels inside it.
        DepthShape{"PathUnderAChain",
                   [](std::size_t levels) { return "x[b[" + parentheses(levels / 2) + "]" +
                                                   repeat(" + 1", levels - 2 - levels / 2) + "]"; }},
        // Siblings do not add up: many predicates and arguments side by side.
        DepthShape{"SiblingsInsideAPath", [](std::size_t levels) {
                       return "x[b" + repeat("[f(1)]", 700) + "[" + parentheses(levels - 2) + "]]";
                   }},
        // Quoted brackets and parentheses are no levels, whatever the
        // collector of the path does with them.
        DepthShape{"QuotesInsideAPath", [](std::size_t levels) {
                       return "x[b['" + repeat("(", 2000) + "'][" + parentheses(levels - 2) + "]]";
                   }}),
    [](const ::testing::TestParamInfo<DepthShape>& info) { return std::string(info.param.name); });

// Queries whose paths inside predicates an earlier count overestimated (it
// charged a path for every byte that could open a level, quoted or not, and
// summed side-by-side constructs) are accepted, at their exact depth.
TEST(ExactDepth, QueriesOnceOvercountedAreAccepted) {
    EXPECT_EQ(compile_query("x[b['" + repeat("(", 2000) + "']]").depth, 2u);
    EXPECT_EQ(compile_query("x[b[f(1)" + repeat(", f(1)", 1500) + "]]").depth, 3u);
    EXPECT_EQ(compile_query("x[b[1 = 1]" + repeat("[-1]", 1200) + "]").depth, 3u);
}

TEST(NestingLimit, UnclosedBracketsAndParenthesesCount) {
    EXPECT_THROW(parse_expression(repeat("(", 100000)), XPathNestingError);
    EXPECT_THROW(parse_expression(repeat("f(", 100000)), XPathNestingError);
    EXPECT_THROW(parse_location_path(repeat("a[", 100000)), XPathNestingError);
}

// Only what the rules read counts: quoted text, text after the point where
// the expression or the path ends, and a hundred thousand flat steps,
// arguments or predicates are no nesting.
TEST(NestingLimit, TextThatIsNotNestingDoesNotCount) {
    const std::string parens = repeat("(", 100000);
    EXPECT_EQ(format_query(parse_expression("'" + parens)), "Str(" + parens + ")");
    EXPECT_NO_THROW(parse_expression("1 = 2 = " + parens));
    EXPECT_NO_THROW(parse_expression("1)" + parens));
    EXPECT_NO_THROW(parse_location_path("a[1]" + parens));
    EXPECT_NO_THROW(parse_location_path("a['" + parens + "']"));
    // '[' starts no expression: the predicate is an empty literal.
    EXPECT_NO_THROW(parse_location_path("a[" + repeat("[", 100000)));
    EXPECT_NO_THROW(parse_location_path("a" + repeat("/a", 100000)));
    EXPECT_NO_THROW(parse_location_path("a" + repeat("[1]", 100000)));
    EXPECT_NO_THROW(parse_expression("f(1" + repeat(", 1", 100000) + ")"));
    EXPECT_NO_THROW(parse_expression("a" + repeat("/b[1]", 100000)));
}

// Sibling subtrees do not add up: only the deepest one counts.
TEST(NestingLimit, DepthIsTheDeepestBranchNotTheSum) {
    const std::string deep = parentheses(kLimit - 1);
    EXPECT_NO_THROW(parse_expression("f(" + deep + ", " + deep + ")"));
    EXPECT_NO_THROW(parse_location_path("x[" + parentheses(kLimit - 1) + "][" + parentheses(kLimit - 1) + "]"));
}

// The depth the compiler counts is that of the tree it builds, for texts made
// of the bytes that matter to brackets, quotes, operators and paths, in
// every arrangement tried. Without bare parentheses, which make no node,
// every level is a node: a predicate, call, minus or operator.
std::size_t levels_below(const QueryTree& tree, NodeId id) {
    const TreeNode& node = tree.node(id);
    std::size_t below = 0;
    for (std::uint32_t i = 0; i < node.child_count; ++i) below = std::max(below, levels_below(tree, tree.child(node, i)));
    switch (node.kind) {
        case TreeKind::Step:
            return node.child_count == 0 ? 0 : 1 + below;  // each predicate is a level
        case TreeKind::FunctionCall:
        case TreeKind::BinaryOperation:
        case TreeKind::Negation:
            return 1 + below;
        default:
            return below;
    }
}

TEST(ExactDepth, IsTheDepthOfTheTree) {
    const std::vector<std::string> pieces = {"a", "b", "[", "]", "'", "\"", "/", "//", "@", "*", "-", "+", "=",
                                             "<", " ", " or ", " and ", "f(", ",", ")", "1", ".", "::", "|"};
    std::mt19937 random(20240611);
    for (int round = 0; round < 20000; ++round) {
        std::string text = "a[";
        const std::size_t length = random() % 40;
        for (std::size_t i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
        const QueryTree tree = compile_query(text);
        ASSERT_EQ(tree.depth, levels_below(tree, tree.root)) << "text: «" << text << "»";
    }
}

}  // namespace
}  // namespace larkspin::xpath
