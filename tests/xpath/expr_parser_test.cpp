/*
 * Checks how XPath expression text becomes a query tree, by passing short strings to
 * parse_expression and inspecting what comes back. One parameterized suite prints the whole tree
 * with format_query and compares it with expected text, a second looks at the function a root call
 * node resolved to, and one plain test walks from the root down through child nodes. Malformed or
 * leftover text does not fail in these tables: reading stops and the tree built so far is the
 * result. The expected strings therefore fix where reading ends as much as how operators nest.
 */
#include "xpath/compile.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "xpath/ast_print.h"

namespace larkspin::xpath {
namespace {

// One input and the exact format_query output it must give. The text is a std::string because one
// case is built at run time, a 1 followed by 400 zeros.
struct ExprCase {
    std::string text;
    std::string tree;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as ExprCase. The quotes around the text make blanks at either end visible.
void PrintTo(const ExprCase& c, std::ostream* os) { *os << "«" << c.text << "»"; }

class ExpressionTree : public ::testing::TestWithParam<ExprCase> {};

TEST_P(ExpressionTree, Compiles) {
    // The comparison itself would show only the two trees, so the input is added to the failure
    // message.
    EXPECT_EQ(format_query(parse_expression(GetParam().text)), GetParam().tree) << "text: «" << GetParam().text << "»";
}

// From loosest to tightest the levels are or, and, comparison, additive, multiplicative. Operators
// of one level group to the left: 8 - 3 - 2 is (8 - 3) - 2 = 3, not 8 - 1 = 7. Empty text gives
// Num(0), the same node that stands in for a missing right operand in the tables below. Each
// instantiation of this suite needs its own first argument, since it becomes part of the test
// names.
INSTANTIATE_TEST_SUITE_P(
    Precedence, ExpressionTree,
    ::testing::Values(
        ExprCase{"", "Num(0)"},
        ExprCase{"1 + 2 * 3", "Add(Num(1), Multiply(Num(2), Num(3)))"},
        ExprCase{"8 - 3 - 2", "Subtract(Subtract(Num(8), Num(3)), Num(2))"},
        ExprCase{"1 mod 2 div 3 * 4", "Multiply(Divide(Modulo(Num(1), Num(2)), Num(3)), Num(4))"},
        ExprCase{"a or b and c", "Or(PathText(a), And(PathText(b), PathText(c)))"},
        ExprCase{"a and b or c and d", "Or(And(PathText(a), PathText(b)), And(PathText(c), PathText(d)))"},
        ExprCase{"a or b or c", "Or(Or(PathText(a), PathText(b)), PathText(c))"},
        ExprCase{"1 + 2 = 3 and 4", "And(Equal(Add(Num(1), Num(2)), Num(3)), Num(4))"},
        ExprCase{"(1 + 2) * 3", "Multiply(Add(Num(1), Num(2)), Num(3))"},
        ExprCase{"\t1\n+\r2", "Add(Num(1), Num(2))"},
        // 0x0B is not white space: it ends the expression.
        ExprCase{"1\v+ 2", "Num(1)"}));

// Comparisons do not chain: after 1 = 2 the second '=' is left unread. An operator character
// directly followed by certain others is no operator at all, as in ==, <<, </, >> and >/, so only
// the left operand remains. The two bytes of != must be adjacent.
INSTANTIATE_TEST_SUITE_P(
    Comparisons, ExpressionTree,
    ::testing::Values(
        ExprCase{"1 = 2 = 3", "Equal(Num(1), Num(2))"},
        ExprCase{"a < b = c", "Less(PathText(a), PathText(b))"},
        ExprCase{"a == b", "PathText(a)"},
        ExprCase{"1 != 2", "NotEqual(Num(1), Num(2))"},
        ExprCase{"1 <= 2", "LessOrEqual(Num(1), Num(2))"},
        ExprCase{"1 >= 2", "GreaterOrEqual(Num(1), Num(2))"},
        ExprCase{"1 < 2", "Less(Num(1), Num(2))"},
        ExprCase{"1 > 2", "Greater(Num(1), Num(2))"},
        ExprCase{"1 << 2", "Num(1)"},
        ExprCase{"1 </ 2", "Num(1)"},
        ExprCase{"1 >> 2", "Num(1)"},
        ExprCase{"1 >/ 2", "Num(1)"},
        ExprCase{"1 ! = 2", "Num(1)"},
        // A '<' that is the last byte is an operator whose right side is empty.
        ExprCase{"1 <", "Less(Num(1), Num(0))"},
        ExprCase{"1 =", "Equal(Num(1), Num(0))"}));

// A binary minus directly followed by another '-' is not taken, so 5--3 stops at 5, while a blank
// between the signs gives a subtraction of a negation. Unary minus takes one sign only; in --3 the
// second '-' starts no primary and becomes an empty literal. A trailing '-' after an operand is
// dropped, unlike a trailing '=' or '<'. Since '-' is also a name byte, a-b is a single name and
// subtraction needs a blank before the sign.
INSTANTIATE_TEST_SUITE_P(
    MinusSigns, ExpressionTree,
    ::testing::Values(
        ExprCase{"5--3", "Num(5)"},
        ExprCase{"5 - -3", "Subtract(Num(5), Negation(Num(3)))"},
        ExprCase{"--3", "Negation(Str())"},
        ExprCase{"-", "Negation(Num(0))"},
        ExprCase{"1 -", "Num(1)"},
        ExprCase{"-(1 + 2)", "Negation(Add(Num(1), Num(2)))"},
        ExprCase{"a-b", "PathText(a-b)"},
        ExprCase{"a -b", "Subtract(PathText(a), PathText(b))"}));

// Keywords count as operators only after an operand, which is why div div div divides one path by
// another. The word must not run on into a letter or digit (or2, divide), but '(', '-', '_' or the
// end of the text may follow it. No blank is needed before it, and upper case does not match.
INSTANTIATE_TEST_SUITE_P(
    Keywords, ExpressionTree,
    ::testing::Values(
        ExprCase{"x div 2", "Divide(PathText(x), Num(2))"},
        ExprCase{"x divide", "PathText(x)"},
        ExprCase{"div", "PathText(div)"},
        ExprCase{"div div div", "Divide(PathText(div), PathText(div))"},
        ExprCase{"1 or2", "Num(1)"},
        ExprCase{"1or 2", "Or(Num(1), Num(2))"},
        ExprCase{"1 or(2)", "Or(Num(1), Num(2))"},
        ExprCase{"1 or-2", "Or(Num(1), Negation(Num(2)))"},
        ExprCase{"1 or_x", "Or(Num(1), PathText(_x))"},
        ExprCase{"1 and", "And(Num(1), Num(0))"},
        ExprCase{"1 mod", "Modulo(Num(1), Num(0))"},
        ExprCase{"1 OR 2", "Num(1)"}));

// Numbers have no exponent form, and the one too large for a double becomes 0 rather than
// infinity. A string ends at the first quote of the kind that opened it, so a doubled quote is no
// escape; an unclosed string runs to the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Literals, ExpressionTree,
    ::testing::Values(
        ExprCase{"1e3", "Num(1)"},
        ExprCase{".5", "Num(0.5)"},
        ExprCase{"3.25", "Num(3.25)"},
        ExprCase{"1.", "Num(1)"},
        ExprCase{"007", "Num(7)"},
        ExprCase{"1.2.3", "Num(1.2)"},
        ExprCase{"1" + std::string(400, '0'), "Num(0)"},
        ExprCase{"'it''s'", "Str(it)"},
        ExprCase{"\"a'b\"", "Str(a'b)"},
        ExprCase{"'unclosed [ (", "Str(unclosed [ ()"},
        ExprCase{"''", "Str()"},
        ExprCase{"@id = 'x'", "Equal(AttributeRef(id), Str(x))"},
        ExprCase{"@*", "AttributeRef(*)"},
        ExprCase{"@", "AttributeRef()"},
        ExprCase{"@a.b", "AttributeRef(a)"},
        ExprCase{"@ns:a-b_c", "AttributeRef(ns:a-b_c)"},
        ExprCase{"@a/b", "AttributeRef(a)"}));

// A byte that starts no primary yields an empty literal and nothing above it
// reads that byte as an operator; only an enclosing parenthesis or argument
// list still takes a ')' or ',' standing there.
INSTANTIATE_TEST_SUITE_P(
    BytesThatStartNoPrimary, ExpressionTree,
    ::testing::Values(
        ExprCase{"?", "Str()"},
        ExprCase{"1 + ?+ 2", "Add(Num(1), Str())"},
        ExprCase{"3 * -*2", "Multiply(Num(3), Negation(Str()))"},
        ExprCase{"- = 1", "Negation(Str())"},
        ExprCase{"() = 1", "Equal(Str(), Num(1))"},
        ExprCase{"(-) * 2", "Multiply(Negation(Str()), Num(2))"},
        ExprCase{"(?) + 1", "Str()"},
        ExprCase{"f(,2)", "Call(f, Str(), Num(2))"},
        ExprCase{"f(1,) = 2", "Equal(Call(f, Num(1), Str()), Num(2))"},
        ExprCase{"f(?, 2)", "Call(f, Str())"}));

// Bytes 0x80-0xFF are name bytes, first byte included, as in the parser's
// names; the rest of the name rules stays (no '.', keywords end at ASCII).
INSTANTIATE_TEST_SUITE_P(
    NonAsciiNames, ExpressionTree,
    ::testing::Values(
        ExprCase{"\xC3\xA9", "PathText(\xC3\xA9)"},
        ExprCase{"caf\xC3\xA9 = 'x'", "Equal(PathText(caf\xC3\xA9), Str(x))"},
        ExprCase{"@\xC3\xBC-\xE6\x97\xA5 != 1", "NotEqual(AttributeRef(\xC3\xBC-\xE6\x97\xA5), Num(1))"},
        ExprCase{"r/\xC3\xA9l\xC3\xA9ment[1]/@\xC3\xA9", "PathText(r/\xC3\xA9l\xC3\xA9ment[1]/@\xC3\xA9)"},
        ExprCase{"/\xC3\xA9/ns:\xC3\xA9", "PathText(/\xC3\xA9/ns:\xC3\xA9)"},
        ExprCase{"\xC3\xA9tape(1)", "Call(\xC3\xA9tape, Num(1))"},
        ExprCase{"\xC3\xA9.x", "PathText(\xC3\xA9)"},
        ExprCase{"a or \xC3\xA9", "Or(PathText(a), PathText(\xC3\xA9))"},
        ExprCase{"\xC3\xA9 div 2", "Divide(PathText(\xC3\xA9), Num(2))"},
        // Any byte 0x80-0xFF, not only well-formed UTF-8.
        ExprCase{"\xFF\x80", "PathText(\xFF\x80)"}));

// Blanks may stand between the name and '('. An argument list cut off by the end of the text holds
// one empty argument, so f( has a Num(0) child while f() has none. Missing closing parentheses are
// tolerated, and a path cannot continue after a call.
INSTANTIATE_TEST_SUITE_P(
    FunctionCalls, ExpressionTree,
    ::testing::Values(
        ExprCase{"count (item)", "Call(count, PathText(item))"},
        ExprCase{"f(1, 2 ,3)", "Call(f, Num(1), Num(2), Num(3))"},
        ExprCase{"f(", "Call(f, Num(0))"},
        ExprCase{"f()", "Call(f)"},
        ExprCase{"f( ) + 1", "Add(Call(f), Num(1))"},
        ExprCase{"count(a or b)", "Call(count, Or(PathText(a), PathText(b)))"},
        ExprCase{"not(@a)", "Call(not, AttributeRef(a))"},
        ExprCase{"ns:f()", "Call(ns:f)"},
        ExprCase{"f(a)/b", "Call(f, PathText(a))"},
        ExprCase{"((1)", "Num(1)"},
        ExprCase{"(1", "Num(1)"}));

// Absolute and relative paths follow different rules. An absolute path accepts blanks on both
// sides of a slash and drops them from the stored text; a relative one accepts them before a slash
// or bracket but ends after a slash that a blank follows. Relative steps may carry several
// bracketed parts, and nested brackets are counted, so a[b[c]]/d is read whole. In a relative path
// '.' and '..' stand alone and cannot be joined to further steps.
INSTANTIATE_TEST_SUITE_P(
    PathTexts, ExpressionTree,
    ::testing::Values(
        ExprCase{"/ x / @y", "PathText(/x/@y)"},
        ExprCase{"//a", "PathText(//a)"},
        ExprCase{"/a // b", "PathText(/a//b)"},
        ExprCase{"/", "PathText(/)"},
        ExprCase{"/*", "PathText(/*)"},
        ExprCase{"/@*", "PathText(/@*)"},
        ExprCase{"/text() = 'x'", "Equal(PathText(/text()), Str(x))"},
        ExprCase{"/f(x)", "PathText(/f()"},
        // At most one bracketed part per step of an absolute path.
        ExprCase{"/a[1][2]", "PathText(/a[1])"},
        ExprCase{"/a [1] / b", "PathText(/a[1]/b)"},
        ExprCase{"/a[']']", "PathText(/a['])"},
        ExprCase{"/a[1", "PathText(/a[1)"},
        ExprCase{"f(/a, 2)", "Call(f, PathText(/a), Num(2))"},
        ExprCase{"a/b[1][2]/c", "PathText(a/b[1][2]/c)"},
        ExprCase{"a [1]", "PathText(a[1])"},
        ExprCase{"a/ b", "PathText(a/)"},
        ExprCase{"../x", "PathText(..)"},
        ExprCase{"./x", "PathText(.)"},
        ExprCase{"a/..", "PathText(a/)"},
        ExprCase{"a/text()", "PathText(a/text())"},
        ExprCase{"child::a", "PathText(child::a)"},
        ExprCase{"a//b", "PathText(a//b)"},
        ExprCase{"a/@b", "PathText(a/@b)"},
        ExprCase{"a/@*", "PathText(a/@*)"},
        ExprCase{"a/*", "PathText(a/*)"},
        ExprCase{"a.b", "PathText(a)"},
        ExprCase{"a[b[c]]/d = 1", "Equal(PathText(a[b[c]]/d), Num(1))"},
        // Bracket counting only: a quoted ']' closes the part.
        ExprCase{"a[']']", "PathText(a['])"},
        ExprCase{"a[1", "PathText(a[1)"},
        ExprCase{"a /b", "PathText(a/b)"},
        ExprCase{"a\n[1]", "PathText(a[1])"}));

// Names take ASCII letters and digits, '-', ':' and '_', not '.'; a number
// literal ends after its fraction digits.
INSTANTIATE_TEST_SUITE_P(
    Scanning, ExpressionTree,
    ::testing::Values(ExprCase{"ns:a-b_9.c", "PathText(ns:a-b_9)"}, ExprCase{"12.50e3", "Num(12.5)"}));

// The children each kind has, and the function each call resolves to.
TEST(Expression, EveryKindHasItsChildren) {
    const QueryTree tree = parse_expression("-f(@a, 'b', 1) or /c");
    // Fixes the shape first, because the fixed child indexes below are valid only for this tree.
    ASSERT_EQ(format_query(tree), "Or(Negation(Call(f, AttributeRef(a), Str(b), Num(1))), PathText(/c))");
    const TreeNode& negation = tree.child_node(tree.root_node(), 0);
    ASSERT_EQ(negation.child_count, 1u);
    const TreeNode& call = tree.child_node(negation, 0);
    // The arguments alone are children; the function name is not one of them.
    EXPECT_EQ(call.child_count, 3u);
    EXPECT_EQ(QueryTree::function(call), Function::Unknown);
    EXPECT_EQ(tree.child_node(call, 0).child_count, 0u);
    const TreeNode& path = tree.child_node(tree.root_node(), 1);
    ASSERT_EQ(path.kind, TreeKind::PathText);
    ASSERT_EQ(path.child_count, 1u);
    // format_query shows a path only as its text, so the step compiled from it, held as a child
    // node, has to be checked directly.
    EXPECT_EQ(format_node(tree, tree.child(path, 0)), "/{Child, Name, c}");
}

// A call expression and the function its root node must resolve to.
struct CallCase {
    const char* text;
    Function function;
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << "«" << c.text << "»"; }

class ResolvedCall : public ::testing::TestWithParam<CallCase> {};

TEST_P(ResolvedCall, PicksTheFunctionByNameAndArguments) {
    const QueryTree tree = parse_expression(GetParam().text);
    // Stops the test here if the root is no call, since the function is meaningful only for that
    // kind of node.
    ASSERT_EQ(tree.root_node().kind, TreeKind::FunctionCall);
    EXPECT_EQ(QueryTree::function(tree.root_node()), GetParam().function);
}

// The same name can resolve differently by argument count: string() works on the context,
// string(1) on its argument. Blanks between the parentheses are not an argument, whereas '.' is
// one. count() has no context form and stays Count even when empty. Names are case-sensitive, so
// Count is Unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolvedCall,
    ::testing::Values(CallCase{"string()", Function::StringOfContext}, CallCase{"string(1)", Function::String},
                      CallCase{"string-length( )", Function::StringLengthOfContext},
                      CallCase{"number(.)", Function::Number}, CallCase{"number()", Function::NumberOfContext},
                      CallCase{"name()", Function::NameOfContext}, CallCase{"local-name(x)", Function::LocalName},
                      CallCase{"normalize-space()", Function::NormalizeSpaceOfContext},
                      CallCase{"count()", Function::Count}, CallCase{"Count(x)", Function::Unknown},
                      CallCase{"text ()", Function::Text}));

}  // namespace
}  // namespace larkspin::xpath
