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
#include "xpath/expr_parser.h"
#include "xpath/path_parser.h"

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
// "a[a[...]]": every predicate holds the next path as text.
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
                      // The text of a path inside a predicate is charged when collected.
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

// Compiles `text` and then, as evaluation does, the text of every path
// inside its predicates, and so on down; returns the deepest level of text
// inside text that was reached.
std::size_t compile_like_evaluation(std::string_view text) {
    std::size_t deepest = 0;
    std::vector<std::pair<std::string, std::size_t>> pending{{std::string(text), 0}};
    while (!pending.empty()) {
        auto [path_text, level] = std::move(pending.back());
        pending.pop_back();
        deepest = std::max(deepest, level);
        const LocationPath path = parse_location_path(path_text);
        std::vector<const XPathPredExpr*> nodes;
        for (const Step& step : path.steps) {
            for (const Predicate& predicate : step.predicates) nodes.push_back(predicate.expr.get());
        }
        while (!nodes.empty()) {
            const XPathPredExpr* node = nodes.back();
            nodes.pop_back();
            if (node->kind == ExprKind::PathText) pending.emplace_back(node->path_text, level + 1);
            for (const ExprPtr& operand : node->operands) nodes.push_back(operand.get());
        }
    }
    return deepest;
}

TEST(NestingLimit, PathTextsInsideAnAcceptedQueryNeverThrow) {
    for (const std::string& query :
         {predicates(kLimit), "x[" + repeat("b[1 + ", 300) + repeat("]", 300) + "]",
          "x[count(" + repeat("a[count(", 200) + repeat(")]", 200) + ")]",
          // Quotes the collector does not treat as quotes but compilation does.
          "x[b['] or " + repeat("c[(", 300) + repeat(")]", 300) + "]"}) {
        ASSERT_NO_THROW(parse_location_path(query)) << query.substr(0, 40);
        EXPECT_NO_THROW(compile_like_evaluation(query)) << query.substr(0, 40);
    }
    EXPECT_EQ(compile_like_evaluation(predicates(kLimit)), kLimit - 1);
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
    EXPECT_EQ(format_expr(parse_expression("'" + parens)), "Str(" + parens + ")");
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

struct BoundCase {
    std::string text;
    std::size_t bound;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << "«" << c.text << "»"; }

class PathTextBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(PathTextBound, CountsTheMostCrowdedPredicate) {
    EXPECT_EQ(path_text_nesting_bound(GetParam().text), GetParam().bound);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathTextBound,
    ::testing::Values(BoundCase{"", 0}, BoundCase{"a/following-sibling::b/text()", 0}, BoundCase{"a[1]", 1},
                      BoundCase{"a[1][2]/b[3]", 1}, BoundCase{"a[b[c]]", 2},
                      BoundCase{"a[@x = 1 or @y]", 3}, BoundCase{"a[@order = 1]", 2},
                      BoundCase{"a[f(-1)]/b[1]", 3},
                      // Quoted bytes count: the collector does not see quotes.
                      BoundCase{"a['((']", 3}, BoundCase{"a[1", 1}, BoundCase{"a[']']", 1}));

// Levels a path text reaches when compiled, counting compiled nodes (and
// the predicates of path texts inside, compiled in turn).
std::size_t compiled_levels(std::string_view text);

std::size_t tree_levels(const XPathPredExpr& node) {
    if (node.kind == ExprKind::PathText) return compiled_levels(node.path_text);
    if (node.operands.empty() && node.kind != ExprKind::FunctionCall) return 0;
    std::size_t below = 0;
    for (const ExprPtr& operand : node.operands) below = std::max(below, tree_levels(*operand));
    return 1 + below;
}

std::size_t compiled_levels(std::string_view text) {
    std::size_t deepest = 0;
    for (const Step& step : parse_location_path(text).steps) {
        for (const Predicate& predicate : step.predicates) {
            deepest = std::max(deepest, 1 + tree_levels(*predicate.expr));
        }
    }
    return deepest;
}

// The bound holds for texts made of the bytes that matter to brackets,
// quotes, operators and path texts, in every arrangement tried.
TEST(PathTextBound, NeverBelowWhatTheTextCompilesTo) {
    const std::vector<std::string> pieces = {"a", "b", "[", "]", "(", ")", "'", "\"", "/", "//", "@", "*", "-",
                                             "+", "=", "<", " ", " or ", " and ", "f(", ",", "1", ".", "::", "|"};
    std::mt19937 random(20240611);
    for (int round = 0; round < 20000; ++round) {
        std::string text = "a[";
        const std::size_t length = random() % 40;
        for (std::size_t i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
        ASSERT_LE(compiled_levels(text), path_text_nesting_bound(text)) << "text: «" << text << "»";
    }
}

}  // namespace
}  // namespace larkspin::xpath
