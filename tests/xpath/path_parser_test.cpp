/*
 * Runs texts through parse_location_path and compares the tree it builds, printed by format_query,
 * with an expected string. The tables below supply the pairs, and one parameterized test checks
 * them all. Much of the input is malformed or cut short on purpose: the expected result is then
 * the part of the path read before the trouble, or a fallback step, and not an error.
 */
#include "xpath/compile.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "xpath/ast_print.h"

namespace larkspin::xpath {
namespace {

// One input and the tree it must give. A new case needs only the two strings, since the test body
// holds no knowledge of particular paths.
struct PathCase {
    std::string text;
    // Expected output in format_query's notation: a leading "/" for an absolute path, then one
    // {axis, test, name} group per step, joined by "/", with predicates in brackets after their
    // step. "//a" is thus absolute with two steps, DescendantOrSelf and then Child. An empty
    // string means a relative path with no steps.
    std::string path;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PathCase. The quotes keep empty and blank texts visible in a failure.
void PrintTo(const PathCase& c, std::ostream* os) { *os << "«" << c.text << "»"; }

class LocationPathTree : public ::testing::TestWithParam<PathCase> {};

// Equality is judged on the printed form, so a difference between trees that format_query does not
// print would pass unnoticed. An exception from the parser fails the case too, which makes each
// malformed text also a check that parsing does not throw.
TEST_P(LocationPathTree, Compiles) {
    EXPECT_EQ(format_query(parse_location_path(GetParam().text)), GetParam().path)
        << "text: «" << GetParam().text << "»";
}

// Blanks around "/" are skipped, so "a / b" has two steps, but a newline ends the path: "a\n/b"
// keeps only a. A trailing "/" adds nothing, while a trailing "//" leaves its DescendantOrSelf
// step.
INSTANTIATE_TEST_SUITE_P(
    Structure, LocationPathTree,
    ::testing::Values(
        PathCase{"", ""},
        PathCase{" \t ", ""},
        PathCase{"/", "/"},
        PathCase{"  /", "/"},
        PathCase{"//", "/{DescendantOrSelf, Node}"},
        PathCase{"//a", "/{DescendantOrSelf, Node}/{Child, Name, a}"},
        PathCase{"a//b", "{Child, Name, a}/{DescendantOrSelf, Node}/{Child, Name, b}"},
        PathCase{"a/", "{Child, Name, a}"},
        PathCase{"a//", "{Child, Name, a}/{DescendantOrSelf, Node}"},
        PathCase{"a / b", "{Child, Name, a}/{Child, Name, b}"},
        PathCase{"/a/b", "/{Child, Name, a}/{Child, Name, b}"},
        PathCase{"a/ /b", "{Child, Name, a}"},
        PathCase{"a]b", "{Child, Name, a}"},
        PathCase{"a=b", "{Child, Name, a}"},
        PathCase{"a|b", "{Child, Name, a}"},
        PathCase{"|a", ""},
        PathCase{"/|a", "/"},
        PathCase{"a\n/b", "{Child, Name, a}"},
        PathCase{"count(//a)", "{Child, Name, count}"}));

// Bytes 0x80-0xFF are name bytes, as in the parser's names; the rest of the
// name rules stays.
INSTANTIATE_TEST_SUITE_P(
    NonAsciiNames, LocationPathTree,
    ::testing::Values(
        PathCase{"\xC3\xA9", "{Child, Name, \xC3\xA9}"},
        PathCase{"//caf\xC3\xA9", "/{DescendantOrSelf, Node}/{Child, Name, caf\xC3\xA9}"},
        PathCase{"\xE6\x97\xA5.\xE6\x9C\xAC-1/ns:\xC3\xA9",
                 "{Child, Name, \xE6\x97\xA5.\xE6\x9C\xAC-1}/{Child, Name, ns:\xC3\xA9}"},
        PathCase{"@\xC3\xA9", "{Attribute, Name, \xC3\xA9}"},
        PathCase{"ancestor::\xC3\xA9", "{Ancestor, Name, \xC3\xA9}"},
        PathCase{"\xC3\xA9::x", "{Child, Name, x}"},
        PathCase{"a[@\xC3\xBC='\xC3\xA9']/\xC3\xA9",
                 "{Child, Name, a}[Equal(AttributeRef(\xC3\xBC), Str(\xC3\xA9))]/{Child, Name, \xC3\xA9}"},
        PathCase{"\xC3\xA9 b", "{Child, Name, \xC3\xA9}"},
        PathCase{"\xFF", "{Child, Name, \xFF}"}));

// "." is the Self step only when the text ends or "/" or "[" comes next; in ". /a" and ".a" it
// belongs to a name. Node tests need their parentheses directly after the word, so "text ()"
// becomes a child named text.
INSTANTIATE_TEST_SUITE_P(
    Abbreviations, LocationPathTree,
    ::testing::Values(
        PathCase{".", "{Self, Node}"},
        PathCase{"./a", "{Self, Node}/{Child, Name, a}"},
        PathCase{".[1]", "{Self, Node}[Num(1)]"},
        PathCase{"..", "{Parent, Node}"},
        PathCase{"../a", "{Parent, Node}/{Child, Name, a}"},
        PathCase{"...", "{Parent, Node}"},
        PathCase{". /a", "{Child, Name, .}/{Child, Name, a}"},
        PathCase{".a", "{Child, Name, .a}"},
        PathCase{"@", "{Attribute, Name, }"},
        PathCase{"@*", "{Attribute, Any}"},
        PathCase{"@id", "{Attribute, Name, id}"},
        PathCase{"@ id", "{Attribute, Name, }"},
        PathCase{"*", "{Child, Any}"},
        PathCase{"*/@*", "{Child, Any}/{Attribute, Any}"},
        PathCase{"text()", "{Child, Text}"},
        PathCase{"comment()", "{Child, Comment}"},
        PathCase{"node()", "{Child, Node}"},
        PathCase{"processing-instruction()", "{Child, ProcessingInstruction}"},
        PathCase{"processing-instruction('t')", "{Child, ProcessingInstruction, t}"},
        PathCase{"processing-instruction(\"a b\")/x", "{Child, ProcessingInstruction, a b}/{Child, Name, x}"},
        PathCase{"self::processing-instruction('t')", "{Self, ProcessingInstruction, t}"},
        // Written otherwise, it is a name as before.
        PathCase{"processing-instruction(t)", "{Child, Name, processing-instruction}"},
        PathCase{"processing-instruction('t'", "{Child, Name, processing-instruction}"},
        PathCase{"processing-instruction('t)", "{Child, Name, processing-instruction}"},
        PathCase{"text ()", "{Child, Name, text}"},
        PathCase{"text(", "{Child, Name, text}"},
        PathCase{"texts()", "{Child, Name, texts}"}));

// The first "::" splits axis from test, and an unknown or wrongly cased axis falls back to Child.
// In "a::b::c", a is such an axis, b is the name and "::c" is dropped. In "a:::b" the third colon
// starts the name, giving ":b".
INSTANTIATE_TEST_SUITE_P(
    NamesAndAxes, LocationPathTree,
    ::testing::Values(
        PathCase{"ns:item", "{Child, Name, ns:item}"},
        PathCase{"a-b.c_d9", "{Child, Name, a-b.c_d9}"},
        PathCase{"child::item", "{Child, Name, item}"},
        PathCase{"descendant::item", "{Descendant, Name, item}"},
        PathCase{"descendant-or-self::node()", "{DescendantOrSelf, Node}"},
        PathCase{"parent::node()", "{Parent, Node}"},
        PathCase{"self::*", "{Self, Any}"},
        PathCase{"attribute::id", "{Attribute, Name, id}"},
        PathCase{"ancestor::*", "{Ancestor, Any}"},
        PathCase{"ancestor-or-self::a", "{AncestorOrSelf, Name, a}"},
        PathCase{"following-sibling::text()", "{FollowingSibling, Text}"},
        PathCase{"preceding-sibling::comment()", "{PrecedingSibling, Comment}"},
        PathCase{"bogus::item", "{Child, Name, item}"},
        PathCase{"Child::item", "{Child, Name, item}"},
        PathCase{"child::", "{Child, Name, }"},
        PathCase{"child:: item", "{Child, Name, }"},
        PathCase{"parent::ns:a/b", "{Parent, Name, ns:a}/{Child, Name, b}"},
        PathCase{"a::b::c", "{Child, Name, b}"},
        PathCase{"a:::b", "{Child, Name, :b}"},
        PathCase{"self::node()[1]", "{Self, Node}[Num(1)]"}));

// A predicate must touch its step: "a [1]" loses it. Brackets inside quotes do not count and
// nested ones are matched, so "a[x[1]]/b" closes at the second "]" and still reads b. An empty
// predicate becomes Num(0), and a second "=" is dropped with what follows it.
INSTANTIATE_TEST_SUITE_P(
    Predicates, LocationPathTree,
    ::testing::Values(
        PathCase{"a [1]", "{Child, Name, a}"},
        PathCase{"a[1][2]", "{Child, Name, a}[Num(1)][Num(2)]"},
        PathCase{"a[]", "{Child, Name, a}[Num(0)]"},
        PathCase{"a[ \t1]", "{Child, Name, a}[Num(1)]"},
        PathCase{"a[@x=']']", "{Child, Name, a}[Equal(AttributeRef(x), Str(]))]"},
        PathCase{"a[\"[\" = x]/b", "{Child, Name, a}[Equal(Str([), PathText(x))]/{Child, Name, b}"},
        PathCase{"a[x[1]]/b", "{Child, Name, a}[PathText(x[1])]/{Child, Name, b}"},
        PathCase{"text()[1]", "{Child, Text}[Num(1)]"},
        PathCase{"@*[1]", "{Attribute, Any}[Num(1)]"},
        PathCase{"a[1]x", "{Child, Name, a}[Num(1)]"},
        PathCase{"a[1] / b[2]", "{Child, Name, a}[Num(1)]/{Child, Name, b}[Num(2)]"},
        // An unclosed bracket or quote takes the rest of the text.
        PathCase{"a[1", "{Child, Name, a}[Num(1)]"},
        PathCase{"a[1/b", "{Child, Name, a}[Num(1)]"},
        PathCase{"a[']/b", "{Child, Name, a}[Str(]/b)]"},
        PathCase{"a[1 = 1 = 2]", "{Child, Name, a}[Equal(Num(1), Num(1))]"},
        PathCase{"//a[@x='1' or @y]",
                 "/{DescendantOrSelf, Node}/{Child, Name, a}[Or(Equal(AttributeRef(x), Str(1)), AttributeRef(y))]"}));

}  // namespace
}  // namespace larkspin::xpath
