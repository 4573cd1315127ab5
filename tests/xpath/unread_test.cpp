#include "xpath/unread.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "xpath/ast_print.h"
#include "xpath/compile.h"

namespace larkspin::xpath {

void PrintTo(const UnreadStretch& stretch, std::ostream* os) { *os << stretch.offset << ":«" << stretch.text << "»"; }

namespace {

struct UnreadCase {
    std::string query;
    std::vector<UnreadStretch> unread;
};

void PrintTo(const UnreadCase& c, std::ostream* os) { *os << "«" << c.query << "»"; }

class Unread : public ::testing::TestWithParam<UnreadCase> {};

TEST_P(Unread, Reports) {
    EXPECT_EQ(unread_stretches(GetParam().query), GetParam().unread) << "query: «" << GetParam().query << "»";
}

// Queries read whole: nothing to report, also where the result is empty or
// white space stands around the parts.
INSTANTIATE_TEST_SUITE_P(
    ReadWhole, Unread,
    ::testing::Values(
        UnreadCase{"", {}},
        UnreadCase{"/", {}},
        UnreadCase{"//book[@year > 2000]/title", {}},
        UnreadCase{"a/ ", {}},
        UnreadCase{"a\n", {}},
        UnreadCase{" a | b ", {}},
        UnreadCase{"a||b", {}},
        UnreadCase{"child::a/ancestor-or-self::*/following-sibling::node()", {}},
        UnreadCase{"//a[count(b) = 2 and not(@x) or string-length(c) > 1]", {}},
        UnreadCase{"a[b/c[d][1]/@e = 'x]|y']", {}},
        UnreadCase{"a[/ b / @c]", {}},
        UnreadCase{"a[count(b", {}},  // a missing ')' is accepted
        UnreadCase{"//caf\xC3\xA9[@\xC3\xBC]", {}}));

INSTANTIATE_TEST_SUITE_P(
    PathStops, Unread,
    ::testing::Values(
        UnreadCase{"(//book)[last()]/@id", {{0, "(//book)[last()]/@id"}}},
        UnreadCase{"count(//book)", {{5, "(//book)"}}},
        UnreadCase{"a [1]", {{2, "[1]"}}},
        UnreadCase{"a/ /b", {{3, "/b"}}},
        UnreadCase{"...", {{2, "."}}},
        UnreadCase{"text ()", {{5, "()"}}},
        UnreadCase{"a\n/b", {{2, "/b"}}},
        UnreadCase{"a]|b", {{1, "]|b"}}},
        UnreadCase{"a | b c | d=", {{6, "c"}, {11, "="}}},
        UnreadCase{"child:: a", {{8, "a"}}},
        UnreadCase{"'a|b", {{0, "'a|b"}}}));

INSTANTIATE_TEST_SUITE_P(
    UnknownAxes, Unread,
    ::testing::Values(
        UnreadCase{"following::year[1]", {{0, "following::"}}},
        UnreadCase{"//bogus::a", {{2, "bogus::"}}},
        UnreadCase{"a/preceding::b/namespace::*", {{2, "preceding::"}, {15, "namespace::"}}},
        UnreadCase{"Child::a", {{0, "Child::"}}}));

INSTANTIATE_TEST_SUITE_P(
    Predicates, Unread,
    ::testing::Values(
        UnreadCase{"//a[@x=]", {{3, "[@x=]"}}},
        UnreadCase{"//a[]", {{3, "[]"}}},
        UnreadCase{"//a[ ]", {{3, "[ ]"}}},
        UnreadCase{"a[@x=", {{1, "[@x="}}},
        UnreadCase{"a[-]", {{1, "[-]"}}},
        UnreadCase{"a[(1 + ) = 2]", {{1, "[(1 + ) = 2]"}}},
        UnreadCase{"a[@x=1 foo]", {{7, "foo"}}},
        UnreadCase{"a[1 = 2 = 3]", {{8, "= 3"}}},
        UnreadCase{"a[@x == 1]", {{5, "== 1"}}},
        UnreadCase{"a[1\v+ 2]", {{3, "\v+ 2"}}},
        UnreadCase{"a[b/..]", {{4, ".."}}},
        UnreadCase{"a[1][@x=1 foo][2 3]", {{10, "foo"}, {17, "3"}}},
        UnreadCase{"a[count(b c)]", {{10, "c)"}}}));

INSTANTIATE_TEST_SUITE_P(
    UnknownFunctions, Unread,
    ::testing::Values(
        UnreadCase{"//a[frob(1)]", {{4, "frob(1)"}}},
        UnreadCase{"a[f(1, 2)]", {{2, "f(1, 2)"}}},
        UnreadCase{"a[node()]", {{2, "node()"}}},
        UnreadCase{"a[not(frob (1, 2)) and Count(b)]", {{6, "frob (1, 2)"}, {23, "Count(b)"}}},
        UnreadCase{"a[frob(", {{1, "[frob("}, {2, "frob("}}},
        UnreadCase{"a[f(g(1))]", {{2, "f(g(1))"}, {4, "g(1)"}}}));

// Paths inside predicates are compiled as evaluation compiles them, and
// reported at their place in the query, also where the text they were
// collected into left white space out.
INSTANTIATE_TEST_SUITE_P(
    PathsInPredicates, Unread,
    ::testing::Values(
        UnreadCase{"a[following::b]", {{2, "following::"}}},
        UnreadCase{"a[b/foo()]", {{7, "()"}}},
        UnreadCase{"a[/ x / y::z / @w]", {{8, "y::"}}},
        UnreadCase{"a[b [frob()]]", {{5, "frob()"}}},
        UnreadCase{"a[/x [ c d]]", {{9, "d"}}},
        UnreadCase{"a[b[c[bogus::d]]]", {{6, "bogus::"}}},
        UnreadCase{"a[b[c[@x=]]]", {{5, "[@x=]"}}},
        // '|' is no operator of expressions, so the union ends the expression.
        UnreadCase{"a[b | c[frob()]]", {{4, "| c[frob()]"}}},
        UnreadCase{"a[count(b | c)]", {{10, "| c)"}}}));

// Offsets count bytes of the UTF-8 form.
INSTANTIATE_TEST_SUITE_P(
    Offsets, Unread,
    ::testing::Values(
        UnreadCase{"\xC3\xA9/(x)", {{3, "(x)"}}},
        UnreadCase{"caf\xC3\xA9[\xC3\xA9t\xC3\xA9(1)]", {{6, "\xC3\xA9t\xC3\xA9(1)"}}}));

// The report changes nothing in what the compilers build.
TEST(UnreadReport, CompilesTheSamePath) {
    for (const char* query : {"a[b/foo()][frob(1)]/following::c[@x=]", "count(//a)", "a[1 = 2 = 3] | b[c d]"}) {
        std::vector<UnreadStretch> found;
        const UnreadReport report(query, found);
        EXPECT_EQ(format_query(compile_query(query, &report)), format_query(compile_query(query))) << query;
        EXPECT_FALSE(found.empty()) << query;
    }
}

}  // namespace
}  // namespace larkspin::xpath
