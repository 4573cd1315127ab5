/*
 * Checks the tolerant XPath reading from query text to selected nodes or values, including its
 * departures from the standard. Most tests parse a small document, run a query through the
 * document or element entry point, or evaluate one expression on the root, and compare a short
 * textual description of the result. Where evaluation takes shortcuts, random documents are
 * queried in two spellings that mean the same, only one of which a shortcut takes, and the
 * outcomes must agree. The last groups set limits or an interrupt callback and check both that the
 * call stops and that an adequate bound leaves the result unchanged.
 */
#include "xpath/evaluate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <cmath>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "parsed_document.h"
#include "xpath/compile.h"
#include "xpath/query.h"

namespace larkspin::xpath {
namespace {

using testing::ParsedDocument;

// A node as tests write it: an element by its name followed by its attribute
// i (so "b2" is <b i='2'>), an attribute as @name, a text node quoted, the
// document node as "/" and record 0 as "#0".
std::string describe(const XmlDocument& doc, NodeIndex index) {
    // The two special indexes are answered before the record is read, since they are written by
    // fixed names rather than by what their records hold.
    if (index == kNullNode) return "#0";
    if (index == kDocumentNode) return "/";
    const XmlNode& node = doc.node(index);
    switch (node.node_kind) {
        case TextNode: return "'" + std::string(text_view(doc, node)) + "'";
        case AttributeNode: return "@" + std::string(node_name(node));
        default: break;
    }
    std::string text(node_name(node));
    // Attributes form a chain from first_attr through next_sibling, ended by index 0. An element
    // without an attribute i is written by its name alone, so several elements of a test may share
    // one description.
    for (NodeIndex a = node.first_attr; a != 0; a = doc.node(a).next_sibling) {
        if (node_name(doc.node(a)) == "i") text += text_view(doc, doc.node(a));
    }
    return text;
}

std::string describe(const XmlDocument& doc, const NodeSet& nodes) {
    std::string text;
    // The comma is added only once some text has been written, so an empty set gives an empty
    // string, which is what the cases that select nothing expect.
    for (const NodeIndex n : nodes) text += (text.empty() ? "" : ",") + describe(doc, n);
    return text;
}

// Shared by the document and the element tests. The expected string keeps order and repeats, so
// "r,r,r,r" is a different answer from "r".
struct QueryCase {
    const char* name;
    const char* xml;
    const char* query;
    const char* selected;  // described nodes, comma-separated, in result order
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class DocumentQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(DocumentQuery, Selects) {
    const QueryCase& c = GetParam();
    ParsedDocument p(c.xml);
    EXPECT_EQ(describe(p.doc, document_xpath(p.doc, c.query)), c.selected) << c.query;
}

constexpr const char* kSmall = "<r><a x='1'>one</a><b><a>two</a></b></r>";
// The c between the second and third b makes position and label differ: b[3] is the element
// written b4, while b[2] is b2.
constexpr const char* kList = "<r><b i='1'/><b i='2'/><c i='3'/><b i='4'/></r>";
// Two parents with two b each show whether a position restarts: p/b[1] gives b1 and b3, one from
// each p, not b1 alone.
constexpr const char* kTwoLists = "<r><p i='1'><b i='1'/><b i='2'/></p><p i='2'><b i='3'/><b i='4'/></p></r>";
constexpr const char* kChain = "<r><a><b><c i='1'/></b></a></r>";

// A relative query starts at the root element, so "r" finds nothing there while "/r" does. A
// document holding only text has no root element: a relative path selects nothing, the empty query
// gives record 0, and absolute paths still work. An expression whose value is no node-set, such as
// count(//a), selects nothing instead of failing.
INSTANTIATE_TEST_SUITE_P(
    EntryPoints, DocumentQuery,
    ::testing::Values(
        QueryCase{"ChildOfRoot", kSmall, "a", "a"},
        QueryCase{"RelativeStartsAtRootElement", kSmall, "r", ""},
        QueryCase{"AbsoluteStartsAtDocument", kSmall, "/r", "r"},
        QueryCase{"Descendants", kSmall, "//a", "a,a"},
        QueryCase{"Self", kSmall, ".", "r"},
        QueryCase{"EmptyQueryIsContext", kSmall, "", "r"},
        QueryCase{"SlashIsDocument", kSmall, "/", "/"},
        QueryCase{"UnionInDocumentOrder", kSmall, "a|b", "a,b"},
        QueryCase{"UnionSortsMembers", kSmall, "b|a", "a,b"},
        QueryCase{"UnionDropsRepeats", kSmall, "//a|//a", "a,a"},
        QueryCase{"TextNodes", kSmall, "//text()", "'one','two'"},
        QueryCase{"AttributeNodes", kSmall, "//@x", "@x"},
        QueryCase{"NotAPathSelectsNothing", kSmall, "count(//a)", ""},
        QueryCase{"NoElementRelative", "text", "a", ""},
        QueryCase{"NoElementEmptyQuery", "text", "", "#0"},
        QueryCase{"NoElementAbsolute", "text", "/node()", "'text'"}));

// A union is sorted into document order and loses its repeats, whatever order its members give:
// b[3]|b[2] yields b2,b4. The bar splits only outside quotes and brackets. In "c|b[@t='p|x]" the
// quote never closes, so the second bar is part of the text and only c is found; in "c]|b" the
// stray bracket keeps the bar from splitting, and c3 comes back without any b.
INSTANTIATE_TEST_SUITE_P(
    Unions, DocumentQuery,
    ::testing::Values(
        QueryCase{"TrailingBarStillSorts", kList, "b[3]|", "b4"},
        QueryCase{"UnionSortsByPosition", kList, "b[3]|b[2]", "b2,b4"},
        QueryCase{"SamePathTwice", kList, "b | b", "b1,b2,b4"},
        QueryCase{"AllPartsEmpty", kList, " | ", ""},
        QueryCase{"BarInsideQuotes", "<r><x t='a|b'/><x t='c'/></r>", "x[@t='a|b']", "x"},
        QueryCase{"BarInsideBrackets", "<r><x><y/></x><x/></r>", "x[y|z]/..", "r"},
        QueryCase{"UnclosedQuoteTakesRest", "<r><c/><b t='p'/></r>", "c|b[@t='p|x]", "c"},
        QueryCase{"NegativeDepthHidesBar", kList, "c]|b", "c3"},
        QueryCase{"AttributesBetweenElementAndChildren", "<r a='1'><b/></r>", "b|@a|.", "r,@a,b"},
        // .//b yields b1,b3,b2: a member out of document order is sorted too.
        QueryCase{"UnsortedMemberLast", "<r><b i='1'><x/><b i='2'/></b><b i='3'/><c i='4'/></r>", "c|.//b",
                  "b1,b2,b3,c4"},
        QueryCase{"UnsortedMemberFirst", "<r><b i='1'><x/><b i='2'/></b><b i='3'/><c i='4'/></r>", ".//b|c|b",
                  "b1,b2,b3,c4"}));

// Several results here differ from standard XPath and are fixed on purpose by these cases.
// preceding-sibling lists the farthest node first, so its [1] is the parent's first child, while
// ancestor lists the nearest first and its [1] is the parent. An attribute has no parent or
// ancestors on these axes. A text() test finds nothing on the self and following-sibling axes
// although node() does, and a parent step gives one entry per child, repeats included.
INSTANTIATE_TEST_SUITE_P(
    Axes, DocumentQuery,
    ::testing::Values(
        QueryCase{"ParentRepeatsPerChild", kList, "*/..", "r,r,r,r"},
        QueryCase{"ParentTestFails", kChain, "a/parent::b", ""},
        QueryCase{"ParentOfTopLevelIsDocument", kChain, "..", "/"},
        QueryCase{"ParentOfText", kSmall, "a/text()/..", "a"},
        QueryCase{"AttributeHasNoParent", kSmall, "a/@x/..", ""},
        QueryCase{"AttributeHasNoAncestors", kSmall, "a/@x/ancestor::*", ""},
        QueryCase{"AttributeHasNoParentNode", kSmall, "a/@x/parent::node()", ""},
        QueryCase{"AttributeHasNoAncestorNodes", kSmall, "a/@x/ancestor::node()", ""},
        QueryCase{"AttributeAncestorOrSelfIsItself", kSmall, "a/@x/ancestor-or-self::node()", "@x"},
        QueryCase{"AttributeHasNoPrecedingSiblings", "<r p='1' q='2'/>", "@q/preceding-sibling::node()", ""},
        QueryCase{"AncestorsNearestFirst", kChain, "//c/ancestor::*", "b,a,r"},
        QueryCase{"AncestorNodeReachesDocument", kChain, "//c/ancestor::node()", "b,a,r,/"},
        QueryCase{"AncestorOrSelf", kChain, "//c/ancestor-or-self::*", "c1,b,a,r"},
        QueryCase{"AncestorOrSelfOfDocument", kChain, "/ancestor-or-self::node()", "/"},
        QueryCase{"AncestorOfDocument", kChain, "/ancestor::node()", ""},
        QueryCase{"FirstAncestorIsParent", kChain, "//c/ancestor::*[1]", "b"},
        QueryCase{"LastAncestorIsRoot", kChain, "//c/ancestor::*[last()]", "r"},
        QueryCase{"PrecedingSiblingsFarthestFirst", kList, "b[3]/preceding-sibling::*", "b1,b2,c3"},
        QueryCase{"PrecedingSiblingFirstIsParentsFirst", kList, "b[3]/preceding-sibling::*[1]", "b1"},
        QueryCase{"PrecedingSiblingByName", kList, "b[3]/preceding-sibling::c", "c3"},
        QueryCase{"FollowingSiblingsNearestFirst", kList, "b[1]/following-sibling::*", "b2,c3,b4"},
        QueryCase{"FollowingSiblingTextNeverText", "<r><a/>t<b/></r>", "a/following-sibling::text()", ""},
        QueryCase{"FollowingSiblingNodeIncludesText", "<r><a/>t<b/></r>", "a/following-sibling::node()", "'t',b"},
        QueryCase{"SelfTextNeverText", kSmall, "a/text()/self::text()", ""},
        QueryCase{"SelfNodeOfText", kSmall, "a/text()/self::node()", "'one'"},
        QueryCase{"SelfName", kSmall, "*/self::b", "b"},
        QueryCase{"CommentTestSelectsNothing", kSmall, "comment()", ""},
        QueryCase{"DescendantCommentSelectsNothing", kSmall, "descendant::comment()", ""},
        QueryCase{"AttributeSiblingsAreLaterAttributes", "<r p='1' q='2' s='3'/>",
                  "@q/following-sibling::node()", "@s"},
        QueryCase{"AttributeSiblingsAreNotElements", "<r p='1' q='2'/>", "@p/following-sibling::*", ""},
        QueryCase{"AttributeAxisIgnoresNodeTest", "<r p='1'/>", "attribute::node()", ""},
        QueryCase{"AttributeAny", "<r p='1' q='2'/>", "@*", "@p,@q"},
        QueryCase{"DescendantInDocumentOrder", kChain, "descendant::*", "a,b,c1"},
        QueryCase{"DescendantOrSelfIncludesText", kSmall, "descendant-or-self::node()",
                  "r,a,'one',b,a,'two'"},
        QueryCase{"DescendantOrSelfTextOrigin", kSmall, "a/text()/descendant-or-self::text()", "'one'"},
        QueryCase{"UnknownAxisIsChild", kSmall, "bogus::a", "a"},
        // A single path keeps the order its steps produce, context node by
        // context node: b1's child b2 comes after r's children b1 and b3.
        QueryCase{"SinglePathKeepsProductionOrder", "<r><b i='1'><x/><b i='2'/></b><b i='3'/></r>", ".//b",
                  "b1,b3,b2"},
        QueryCase{"SinglePathKeepsDuplicates", "<r><b><b><c/></b></b></r>", "//b//c", "c,c"}));

// A numeric predicate is cut to a whole number before it is compared with the position: 2.9 and 5
// div 2 both pick the second b, and 0.5 becomes 0 and picks none. An attribute must be present and
// non-empty to hold by itself, and an absent one equals ''. Against a literal that reads as a
// number the comparison is numeric, so 1.0 equals '1'; against 'y' it orders text. "//x[1]" counts
// within each parent.
INSTANTIATE_TEST_SUITE_P(
    Predicates, DocumentQuery,
    ::testing::Values(
        QueryCase{"PositionZero", kList, "b[0]", ""},
        QueryCase{"PositionNegative", kList, "b[-1]", ""},
        QueryCase{"PositionBelowOne", kList, "b[0.5]", ""},
        QueryCase{"PositionTruncated", kList, "b[2.9]", "b2"},
        QueryCase{"PositionComputed", kList, "b[1 + 1]", "b2"},
        QueryCase{"PositionComputedTruncated", kList, "b[5 div 2]", "b2"},
        QueryCase{"PositionPerContextNode", kTwoLists, "p/b[1]", "b1,b3"},
        QueryCase{"RenumberedAfterPredicate", kList, "b[2][1]", "b2"},
        QueryCase{"NothingAtSecondOfOne", kList, "b[1][2]", ""},
        QueryCase{"LastPosition", kList, "b[last()]", "b4"},
        QueryCase{"PositionFunction", kList, "*[position() > 2]", "c3,b4"},
        QueryCase{"AttributePresentAndNonEmpty", "<r><b i='1' a='x'/><b i='2' a=''/><b i='3'/></r>", "b[@a]", "b1"},
        QueryCase{"AnyAttribute", "<r><b i='1'/><b/></r>", "b[@*]", "b1"},
        QueryCase{"AttributeEmptyOrAbsent", "<r><b i='1' a='x'/><b i='2' a=''/><b i='3'/></r>", "b[@a='']",
                  "b2,b3"},
        QueryCase{"NotAttribute", "<r><b i='1' a='x'/><b i='2' a=''/><b i='3'/></r>", "b[not(@a)]", "b2,b3"},
        QueryCase{"StringPredicate", kList, "b['']", ""},
        QueryCase{"UnknownFunctionKeepsNothing", kList, "b[foo()]", ""},
        QueryCase{"PathPerCandidate", "<r><x i='1'><y/><y/></x><x i='2'><y/></x><x i='3'><y/><y/><y/></x></r>",
                  "x[count(y) > 1]", "x1,x3"},
        QueryCase{"ChildTextComparison", "<r><i i='1'><p>12.5</p></i><i i='2'><p>9</p></i></r>", "i[p > 10]", "i1"},
        QueryCase{"NestedPathTexts", "<r><a i='1'><b><c/></b></a><a i='2'><b/></a></r>", "a[b[c]]", "a1"},
        QueryCase{"AbsolutePathInPredicate", kSmall, "a[/r/b]", "a"},
        QueryCase{"AttributeAgainstNumericLiteral", "<r><b i='1' a='1.0'/><b i='2' a='x'/></r>", "b[@a = '1']", "b1"},
        QueryCase{"AttributeOrderedAsText", "<r><b i='1' a='1.0'/><b i='2' a='x'/><b i='3' a='z'/></r>",
                  "b[@a < 'y']", "b1,b2"},
        QueryCase{"LiteralLeftOfAttribute", "<r><b i='1' a='1.0'/><b i='2' a='x'/></r>", "b['x' = @a]", "b2"},
        QueryCase{"ChildStringIsFirstChilds", "<r><i i='1'><n>a</n><n>b9</n></i><i i='2'><n>9</n></i></r>",
                  "i[contains(n, '9')]", "i2"},
        QueryCase{"ChildStringSpansTextRuns", "<r><i i='1'><n>a<b/>9</n></i><i i='2'><n>a</n></i></r>",
                  "i[contains(n, 'a9')]", "i1"},
        QueryCase{"ChildStringAbsentIsEmpty", "<r><i i='1'/><i i='2'><n/></i><i i='3'><n>x</n></i></r>",
                  "i[string-length(n) = 0]", "i1,i2"},
        // The predicate walks the tree while "//" walks it.
        QueryCase{"DescendantsInPredicateOfDescendants",
                  "<r><a><s><x i='1'/><x i='2'><y/></x></s></a><t><x i='3'><y/></x></t></r>", "//x[descendant::y]",
                  "x2,x3"},
        QueryCase{"PositionPerParentUnderDescendants", "<r><x i='1'/><s><x i='2'/><x i='3'/></s></r>", "//x[1]",
                  "x1,x2"},
        // "//x" lists each node's x children in turn, in the nodes' document
        // order: a deeper x comes after the later x children of an ancestor.
        QueryCase{"DescendantsGroupedByParent", "<r><s><x i='1'/></s><x i='2'/></r>", "//x", "x2,x1"},
        QueryCase{"DescendantsGroupedByParentFiltered",
                  "<r><x i='1' k='y'><x i='2' k='y'/><s><x i='3' k='y'/></s><x i='4'/></x><x i='5' k='y'/></r>",
                  "//x[@k]", "x1,x5,x2,x3"},
        QueryCase{"DescendantsGroupedThenAttribute", "<r><s><x i='1'/></s><x i='2'/></r>", "//x/@i", "@i,@i"}));

// "//" followed by a child step is evaluated in one pass over the records of
// the context's subtree where the step allows it. The same query with a
// self::node() step between the two, which no shortcut takes, is evaluated
// step by step: over random trees whose same-name elements nest at mixed
// depths, both must select the same nodes in the same order, repeats included.
std::string random_tree(std::mt19937& random, int depth) {
    // The name "ab" begins with "a", so a name test that compared only a prefix would select too
    // much and show up as a difference.
    static const char* const names[] = {"a", "b", "ab"};
    std::string xml;
    // Zero to three children at each level. The recursion stops after the level where depth
    // reaches 0, so a call with depth 4 builds at most five levels below the root.
    const int children = static_cast<int>(random() % 4);
    for (int i = 0; i < children; ++i) {
        const char* name = names[random() % 3];
        xml += std::string("<") + name;
        // Half the elements on average get an x of 0, 1 or 2, so tests such as @x > 0, @x='1' and
        // not(@x) each keep some elements and drop others.
        if (random() % 2 == 0) xml += " x='" + std::to_string(random() % 3) + "'";
        xml += ">";
        if (random() % 3 == 0) xml += "t";
        if (depth > 0) xml += random_tree(random, depth - 1);
        xml += std::string("</") + name + ">";
    }
    return xml;
}

std::string step_by_step(std::string query) {
    // Each "//" is replaced, inside predicates too: "//b//a" becomes
    // "/descendant-or-self::node()/self::node()/b/descendant-or-self::node()/self::node()/a". The
    // search resumes after the inserted text.
    for (std::size_t at = query.find("//"); at != std::string::npos; at = query.find("//", at)) {
        const std::string expanded = "/descendant-or-self::node()/self::node()/";
        query.replace(at, 2, expanded);
        at += expanded.size();
    }
    return query;
}

TEST(DescendantChildren, SameAsStepByStep) {
    // The list mixes predicates that depend on position, such as [1], [last()] and [@x][2], with
    // ones that do not, and chains "//" after "//", where an outer match and a match inside it can
    // both reach the same node and so list it twice.
    const char* const queries[] = {
        "//a", "//ab", "//a[@x]", "//a[@x='1']", "//a[b]", "//a[not(a)]", "//a[.//b]", "//a[@x > 0]",
        "//a[position()=1]", "//a[last()]", "//a[1]", "//a[@x][2]", "//b//a", "//a//a[@x]", "//a/@x",
        "//a/text()", "//a[count(b) > 0]/b", "//*[@x]", "//b[a]//a[not(@x)]", "//a|//b", "//a[@x != '2']//a",
    };
    const char* const element_queries[] = {".//a", ".//a[b]", ".//a[@x]", "a//a", ".//a[position() = 2]"};
    // The seed is fixed and the output of std::mt19937 is set by the C++ standard, so a failure
    // comes back with the same trees on the next run. The failure message prints the tree as well.
    std::mt19937 random(20240611);
    for (int round = 0; round < 300; ++round) {
        ParsedDocument p("<r>" + random_tree(random, 4) + "</r>");
        for (const char* query : queries) {
            ASSERT_EQ(document_xpath(p.doc, query), document_xpath(p.doc, step_by_step(query)))
                << query << " over " << p.source;
        }
        for (NodeIndex element = 2; element < p.doc.node_count; ++element) {
            // Every element serves as context in turn; text and attribute records are passed over.
            // In a nested context the pass must stay within that element's subtree.
            if (p.doc.node(element).node_kind != ElementNode) continue;
            for (const char* query : element_queries) {
                ASSERT_EQ(element_xpath(p.doc, element, query), element_xpath(p.doc, element, step_by_step(query)))
                    << query << " from " << element << " over " << p.source;
            }
        }
    }
}

// Element.xpath: the step loop from the element, with no union and no leading "/".
class ElementQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ElementQuery, Selects) {
    const QueryCase& c = GetParam();
    ParsedDocument p(c.xml);
    // The context is the only b below the root of kSmall, itself found by a document query. The
    // size is asserted first so that b[0] exists.
    const NodeSet b = document_xpath(p.doc, "b");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(describe(p.doc, element_xpath(p.doc, b[0], c.query)), c.selected) << c.query;
}

// The contrast with the document entry point: "//a" from b finds only the a inside it, and a
// leading "/" is dropped, so "/a" means "a". The bar ends the path rather than starting a second
// member. Only inside a predicate is a leading "/" still absolute: a[/r] holds because the
// document has an r. "../a" can leave the element and finds the outer a.
INSTANTIATE_TEST_SUITE_P(
    EntryPoints, ElementQuery,
    ::testing::Values(QueryCase{"Child", kSmall, "a", "a"}, QueryCase{"DoubleSlashStaysBelow", kSmall, "//a", "a"},
                      QueryCase{"LeadingSlashIgnored", kSmall, "/a", "a"},
                      QueryCase{"UnionEndsPath", kSmall, "a|zzz", "a"},
                      QueryCase{"EmptyIsElement", kSmall, "", "b"}, QueryCase{"SlashIsElement", kSmall, "/", "b"},
                      QueryCase{"ParentWorks", kSmall, "../a", "a"},
                      QueryCase{"AbsoluteInsidePredicateStillAbsolute", kSmall, "a[/r]", "a"}));

// The string is that of the first node selected: "//a" matches two elements and gives "one". An
// element's string joins the text below it in document order, so "." gives "onetwo". A query that
// selects nothing, or one that is no path, gives an empty string.
TEST(DocumentXPathString, FirstNodeString) {
    ParsedDocument p(kSmall);
    EXPECT_EQ(document_xpath_string(p.doc, "//a"), "one");
    EXPECT_EQ(document_xpath_string(p.doc, "//a/@x"), "1");
    EXPECT_EQ(document_xpath_string(p.doc, "b"), "two");
    EXPECT_EQ(document_xpath_string(p.doc, "."), "onetwo");
    EXPECT_EQ(document_xpath_string(p.doc, "zzz"), "");
    EXPECT_EQ(document_xpath_string(p.doc, "count(//a)"), "");
}

// --- expressions ---------------------------------------------------------

// A value as tests write it: its kind, a colon, its string (node-sets list
// their nodes).
std::string describe(const XmlDocument& doc, const XPathValue& value) {
    // The kind is written with the value so that a string "7" and a number 7 cannot pass for each
    // other. Node-sets go through the overload above.
    switch (value.kind()) {
        case ValueKind::NodeSet: return "nodes:" + describe(doc, value.nodes());
        case ValueKind::String: return "string:" + value.text();
        case ValueKind::Number: return "number:" + format_number(value.as_number());
        case ValueKind::Boolean: return std::string("boolean:") + (value.as_boolean() ? "true" : "false");
    }
    return "?";
}

struct ExprCase {
    const char* expr;
    const char* value;
};

void PrintTo(const ExprCase& c, std::ostream* os) { *os << c.expr; }

// The context node is the root element of kExprDoc, position 2 of 5.
constexpr const char* kExprDoc =
    "<r a='7' p:q='v'><x>1</x><x>2.5</x><x>n/a</x><b a='x'/><p:x>t</p:x><s> a \t b </s></r>";

// The position and the size are passed as the plain numbers 2 and 5 rather than taken from a list,
// which is why position() gives 2 and last() gives 5 in the cases below.
XPathValue evaluate_on_root(const ParsedDocument& p, const char* text) {
    Evaluation evaluation(p.doc);
    const QueryTree tree = parse_expression(text);
    return evaluate_expr(evaluation, tree, tree.root, p.doc.root_element, 2, 5);
}

class Expression : public ::testing::TestWithParam<ExprCase> {};

TEST_P(Expression, Evaluates) {
    ParsedDocument p(kExprDoc);
    EXPECT_EQ(describe(p.doc, evaluate_on_root(p, GetParam().expr)), GetParam().value);
}

// Division by zero gives Infinity for any dividend, even 0 or a negative one, while mod by zero
// gives NaN. A comparison holds when any node satisfies it: x > 2 is true through 2.5 alone, and
// with an empty set even != is false. Arithmetic reads the first node, so x + 1 is 2. A bare @a is
// a string and @* a boolean, but b/@a is a set of nodes. Fractions are printed with six decimals.
INSTANTIATE_TEST_SUITE_P(
    Operators, Expression,
    ::testing::Values(
        ExprCase{"1 div 0", "number:Infinity"}, ExprCase{"-1 div 0", "number:Infinity"},
        ExprCase{"0 div 0", "number:Infinity"}, ExprCase{"(0 div 0) div 0", "number:Infinity"},
        ExprCase{"7 div 2", "number:3.500000"}, ExprCase{"1 div -(0)", "number:Infinity"},
        ExprCase{"5 mod 3", "number:2"}, ExprCase{"-5 mod 3", "number:-2"}, ExprCase{"5.5 mod 2", "number:1.500000"},
        ExprCase{"5 mod 0", "number:NaN"}, ExprCase{"5 mod (1 div 0)", "number:5"},
        ExprCase{"1 + 2 * 3", "number:7"}, ExprCase{"'3' - true()", "number:2"}, ExprCase{"-'x'", "number:NaN"},
        ExprCase{"-(0)", "number:0"}, ExprCase{"@a * 2", "number:14"}, ExprCase{"x + 1", "number:2"},
        ExprCase{"1 and 'x'", "boolean:true"}, ExprCase{"0 or ''", "boolean:false"},
        ExprCase{"x = 'n/a'", "boolean:true"}, ExprCase{"x != 1", "boolean:true"},
        ExprCase{"x > 2", "boolean:true"}, ExprCase{"zzz = zzz", "boolean:false"},
        ExprCase{"zzz != 1", "boolean:false"}, ExprCase{"true() = 'true'", "boolean:true"},
        ExprCase{"@a", "string:7"}, ExprCase{"@zz", "string:"}, ExprCase{"@*", "boolean:true"},
        ExprCase{"@p:q", "string:v"}, ExprCase{"x", "nodes:x,x,x"}, ExprCase{"x/text()", "nodes:'1','2.5','n/a'"},
        ExprCase{"b/@a", "nodes:@a"}, ExprCase{".", "nodes:r"},
        ExprCase{"..", "nodes:/"}, ExprCase{"/", "nodes:/"}, ExprCase{"7", "number:7"},
        ExprCase{"'lit'", "string:lit"}));

// Lengths are counted in bytes: a two-byte letter has string-length 2. substring rounds its
// arguments, so 1.5 and 2.6 become 2 and 3 and give "234"; a start of 0 moves to the first
// character without shortening the length, giving "123". translate uses the first mapping of a
// repeated letter and drops letters without one. sum skips text that is no number: 1 + 2.5 = 3.5.
// A half rounds upward, -2.5 to -2. An unknown name, "Count" included, gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Functions, Expression,
    ::testing::Values(
        ExprCase{"true()", "boolean:true"}, ExprCase{"false()", "boolean:false"},
        ExprCase{"not()", "boolean:true"}, ExprCase{"not(x)", "boolean:false"},
        ExprCase{"boolean()", "boolean:false"}, ExprCase{"boolean('false')", "boolean:true"},
        ExprCase{"position()", "number:2"}, ExprCase{"last()", "number:5"}, ExprCase{"count(x)", "number:3"},
        ExprCase{"count()", "number:0"}, ExprCase{"count('x')", "number:0"}, 
        ExprCase{"name()", "string:r"}, ExprCase{"name(@a)", "string:"}, ExprCase{"name(b/@a)", "string:a"},
        ExprCase{"name(x/text())", "string:"}, ExprCase{"name(zzz)", "string:"}, ExprCase{"name(p:x)", "string:p:x"},
        ExprCase{"local-name(p:x)", "string:x"}, ExprCase{"local-name(@*)", "string:"},
        ExprCase{"namespace-uri(x)", "string:"}, ExprCase{"string()", "string:12.5n/at a \t b "},
        ExprCase{"string(1 div 0)", "string:Infinity"}, ExprCase{"string(x)", "string:1"},
        ExprCase{"string(@a)", "string:7"}, ExprCase{"contains('abc', '')", "boolean:true"},
        ExprCase{"contains('abc', 'bc')", "boolean:true"}, ExprCase{"contains('abc', 'cb')", "boolean:false"},
        ExprCase{"contains(x, 'n')", "boolean:false"}, ExprCase{"starts-with('abc', 'ab')", "boolean:true"},
        ExprCase{"starts-with('ab', 'abc')", "boolean:false"}, ExprCase{"starts-with('ab', '')", "boolean:true"},
        ExprCase{"ends-with('abc', 'bc')", "boolean:true"}, ExprCase{"ends-with('c', 'bc')", "boolean:false"},
        ExprCase{"string-length('\xc3\xa9')", "number:2"}, ExprCase{"string-length()", "number:15"},
        ExprCase{"string-length(x)", "number:1"}, ExprCase{"substring('12345', 2, 3)", "string:234"},
        ExprCase{"substring('12345', 0, 3)", "string:123"}, ExprCase{"substring('12345', 1.5, 2.6)", "string:234"},
        ExprCase{"substring('12345', -1)", "string:12345"}, ExprCase{"substring('12345', 1, 1 div 0)", "string:"},
        ExprCase{"substring('12345', 2, 0)", "string:"}, ExprCase{"substring('12345', 2, 99)", "string:2345"},
        ExprCase{"substring('12345', -1 div 0)", "string:"}, ExprCase{"substring('12345', 1e3)", "string:12345"},
        ExprCase{"substring('12345', 10000000000000000000)", "string:"},
        ExprCase{"substring('abc', 4)", "string:"}, ExprCase{"substring('abc')", "string:"},
        ExprCase{"substring-before('a/b/c', '/')", "string:a"}, ExprCase{"substring-before('abc', 'x')", "string:"},
        ExprCase{"substring-before('abc', '')", "string:"}, ExprCase{"substring-after('a/b/c', '/')", "string:b/c"},
        ExprCase{"substring-after('abc', 'x')", "string:"}, ExprCase{"substring-after('abc', '')", "string:abc"},
        ExprCase{"concat()", "string:"}, ExprCase{"concat('a', 1, true(), x)", "string:a1true1"},
        ExprCase{"normalize-space('  a \t b  ')", "string:a b"}, ExprCase{"normalize-space(s)", "string:a b"},
        ExprCase{"normalize-space()", "string:12.5n/at a b"}, ExprCase{"normalize-space('   ')", "string:"},
        ExprCase{"translate('abc', 'abc', 'AB')", "string:AB"}, ExprCase{"translate('abca', 'aa', 'xy')", "string:xbcx"},
        ExprCase{"translate('abc', '', 'x')", "string:abc"}, ExprCase{"number('12')", "number:12"},
        ExprCase{"number(.)", "number:12.500000"}, ExprCase{"number(x)", "number:1"},
        ExprCase{"number()", "number:12.500000"}, ExprCase{"number(b)", "number:NaN"},
        ExprCase{"sum(x)", "number:3.500000"}, ExprCase{"sum(b/@a)", "number:0"}, ExprCase{"sum()", "number:0"},
        ExprCase{"sum(1)", "number:0"}, ExprCase{"floor(-1.5)", "number:-2"}, ExprCase{"ceiling(1.2)", "number:2"},
        ExprCase{"round(2.5)", "number:3"}, ExprCase{"round(-2.5)", "number:-2"}, ExprCase{"round(-0.5)", "number:0"},
        ExprCase{"round(0 div 0)", "number:Infinity"}, ExprCase{"round('x')", "number:NaN"},
        ExprCase{"abs(-3)", "number:3"}, ExprCase{"abs()", "number:NaN"}, ExprCase{"text()", "string:12.5n/at a \t b "},
        ExprCase{"foo()", "string:"}, ExprCase{"Count(x)", "string:"}));

// "number" without an argument reads the context's text strictly: text
// without a leading number, or out of range, ends the evaluation.
struct StrictCase {
    const char* xml;
    const char* expr;
    // Chooses the expected exception: true for std::out_of_range, from a number too large for a
    // double such as 1e999, and false for std::invalid_argument, from text with no leading number.
    bool out_of_range;
};

void PrintTo(const StrictCase& c, std::ostream* os) { *os << c.expr << " over " << c.xml; }

class StrictNumber : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictNumber, Throws) {
    ParsedDocument p(GetParam().xml);
    try {
        evaluate_on_root(p, GetParam().expr);
        // Reached only when the evaluation returns normally. FAIL returns from the test; it does
        // not throw, so neither handler below sees it.
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_TRUE(GetParam().out_of_range);
        // "stod" is the message libstdc++ gives the exceptions of std::stod. Another standard
        // library may word it differently, and these two comparisons would then fail although the
        // exception types are right.
        EXPECT_STREQ(error.what(), "stod");
    } catch (const std::invalid_argument& error) {
        EXPECT_FALSE(GetParam().out_of_range);
        EXPECT_STREQ(error.what(), "stod");
    }
}

// The logical operators do not stop early: "false() and number() > 0" and "true() or number()"
// both still read the right side and fail. The last case shows that an error raised inside a
// predicate of a counted path passes through the count.
INSTANTIATE_TEST_SUITE_P(
    Table, StrictNumber,
    ::testing::Values(StrictCase{"<r>abc</r>", "number()", false}, StrictCase{"<r/>", "number()", false},
                      StrictCase{"<r>1e999</r>", "number()", true},
                      StrictCase{"<r>abc</r>", "false() and number() > 0", false},
                      StrictCase{"<r>abc</r>", "true() or number()", false},
                      StrictCase{"<r>abc</r>", "concat('a', number())", false},
                      StrictCase{"<r><x>abc</x></r>", "count(x[number()])", false}));

TEST(StrictNumber, OnlyArgumentsThatAreReadAreEvaluated) {
    ParsedDocument p("<r>abc</r>");
    // Arguments beyond those a function reads are left alone: true() takes none and count reads
    // its first. substring('abc', 5, ...) starts past the end, so its length is not needed.
    // number(.) has an argument and therefore yields NaN on "abc" instead of failing.
    for (const char* expr : {"true(number())", "namespace-uri(number())", "foo(number())", "count(., number())",
                             "substring('abc', 5, number())", "position(number())", "number(.)"}) {
        EXPECT_NO_THROW(evaluate_on_root(p, expr)) << expr;
    }
}

TEST(StrictNumber, ErrorAbandonsQuery) {
    ParsedDocument p("<r><x>1</x><x>abc</x></r>");
    // The first x passes the predicate, but the second has no number, so the whole query throws
    // and the match already found is not returned. With number(.) the second x compares NaN with
    // 1, which is false, and one node is left.
    EXPECT_THROW(document_xpath(p.doc, "x[number() = 1]"), std::invalid_argument);
    EXPECT_EQ(document_xpath(p.doc, "x[number(.) = 1]").size(), 1u);
}

// --- one evaluation, several queries --------------------------------------------

TEST(Evaluation, CompiledPathTextsBelongToTheirQuery) {
    ParsedDocument p("<r><a i='1'><b/></a><a i='2'><c/></a></r>");
    // One Evaluation serves three queries whose predicates hold different path texts in the same
    // place. Reusing the text compiled for [b] when [c] is asked would give a1 twice.
    Evaluation evaluation(p.doc);
    const NodeSet root{p.doc.root_element};
    EXPECT_EQ(describe(p.doc, evaluate_path(evaluation, root, "a[b]")), "a1");
    EXPECT_EQ(describe(p.doc, evaluate_path(evaluation, root, "a[c]")), "a2");
    // The first query runs again after the second, so what was kept for [c] must not have replaced
    // what [b] means.
    EXPECT_EQ(describe(p.doc, evaluate_path(evaluation, root, "a[b]")), "a1");
}

// The document's table names an attribute's element; the axes mask it.
TEST(Evaluation, AxisParentsOfEveryKind) {
    // Two top-level elements, text before and after child elements, and an attribute, so that each
    // branch below meets at least one record.
    ParsedDocument p("<r x='1'>t<a><b/>u</a></r><s/>");
    for (NodeIndex i = 0; i < p.doc.node_count; ++i) {
        const std::string node = describe(p.doc, i);
        const std::string parent = describe(p.doc, axis_parent(p.doc, i));
        // Record 0, the document node and the attribute are all reported without a parent, written
        // "#0".
        if (node == "#0" || node == "/" || node == "@x") {
            EXPECT_EQ(parent, "#0") << node;
        } else if (node == "r" || node == "s") {
            EXPECT_EQ(parent, "/") << node;
        } else if (node == "'t'" || node == "a") {
            EXPECT_EQ(parent, "r") << node;
        } else {
            // What is left is the b element and the text u, both directly inside a.
            EXPECT_EQ(parent, "a") << node;
        }
    }
}

// The compilers refuse deeper queries (xpath/nesting.h); a query near their
// limit evaluates every level (each a path text compiled and run inside the
// previous predicate) within the stack of a plain or sanitized build.
TEST(Evaluation, QueryAtNestingLimitEvaluates) {
    ParsedDocument p("<r><a>x</a></r>");
    std::string query = "a";
    // Builds a[self::a[self::a ...]] with 999 predicates, one inside the other. Each holds for the
    // same a, so evaluation has to go down to the innermost before the element can be kept.
    for (int i = 0; i < 999; ++i) query += "[self::a";
    query += std::string(999, ']');
    EXPECT_EQ(describe(p.doc, document_xpath(p.doc, query)), "a");
    EXPECT_EQ(document_xpath_string(p.doc, query), "x");
}

// --- limits ------------------------------------------------------------------

// A single path keeps its duplicates, so each "//.." multiplies the list.
constexpr const char* kMultiplyingQuery = "//..//..//..//..";
constexpr const char* kBranchingDocument = "<r><a><b/><b/></a><a><b/><b/>t</a></r>";

TEST(Limits, ListPastItsBoundStopsTheCall) {
    ParsedDocument p(kBranchingDocument);
    // The query is run without a bound first, to make sure that it really lists more than 1000
    // nodes. Otherwise the case below could fail for a reason that has nothing to do with the
    // limit.
    const std::size_t unbounded = document_xpath(p.doc, kMultiplyingQuery).size();
    ASSERT_GT(unbounded, 1000u);
    EvaluationLimits limits;
    limits.max_list_length = 1000;
    try {
        document_xpath(p.doc, kMultiplyingQuery, limits);
        FAIL() << "no QueryTooLarge";
    } catch (const QueryTooLarge& error) {
        EXPECT_STREQ(error.what(), "XPath query selects too many nodes (a list of more than 1000)");
    }
    // The expected type here is std::bad_alloc, so a caller that handles only that type must also
    // catch what the element entry point throws at the bound.
    EXPECT_THROW(element_xpath(p.doc, p.doc.root_element, "..//..//..//..//..", limits), std::bad_alloc);
    // A bound the query does not reach must leave its result as it was, repeats and order
    // included.
    limits.max_list_length = 100000;
    EXPECT_EQ(document_xpath(p.doc, kMultiplyingQuery, limits), document_xpath(p.doc, kMultiplyingQuery));
}

// Paths inside predicates run once per candidate: their nodes count too.
TEST(Limits, BudgetCountsPathsInsidePredicates) {
    ParsedDocument p(kBranchingDocument);
    // For each of the four b candidates the inner path steps to r, two a and four b, seven nodes
    // in all. Four candidates thus come to 28, well past the budget of 10, while the outer list
    // alone stays below it.
    const char* query = "//b[count(ancestor::r/a/b) = 4]";
    const std::string all = describe(p.doc, document_xpath(p.doc, query));
    EXPECT_EQ(all, "b,b,b,b");
    EvaluationLimits limits;
    limits.max_nodes_produced = 10;  // above the outer list's 4 nodes
    try {
        document_xpath(p.doc, query, limits);
        FAIL() << "no QueryTooLarge";
    } catch (const QueryTooLarge& error) {
        EXPECT_STREQ(error.what(), "XPath query produces too many nodes (more than 10 in one call)");
    }
    limits.max_nodes_produced = 1000;
    EXPECT_EQ(describe(p.doc, document_xpath(p.doc, query, limits)), all);
}

// A union drops repeats member by member, so its members together may list
// far more nodes than one list may hold.
TEST(Limits, UnionOfRepeatedMembersFitsTheDocument) {
    ParsedDocument p(kBranchingDocument);
    std::string query = "//b";
    // The 101 members list 304 nodes between them: 4 from the first, then 50 times 4 + 2. The
    // bound is the document's few records, so the query fits only if repeats are dropped as
    // members are added.
    for (int i = 0; i < 50; ++i) query += "|//a/b|/r/a/b[1]";
    EvaluationLimits limits;
    limits.max_list_length = p.doc.node_count;
    EXPECT_EQ(describe(p.doc, document_xpath(p.doc, query, limits)), "b,b,b,b");
}

// A long union member out of document order is sorted by marking its nodes:
// same nodes, same order as a comparison sort gives.
TEST(Limits, LongUnsortedUnionMemberIsSorted) {
    std::string xml = "<r>";
    for (int i = 0; i < 120; ++i) xml += "<b i='" + std::to_string(i) + "'/>";
    ParsedDocument p(xml + "</r>");
    // b[k]'s preceding siblings are b[1..k-1]: 7140 entries, each run restarting at b0.
    const NodeSet member = document_xpath(p.doc, "b/preceding-sibling::*");
    // Makes sure that the member is longer than the interval between interrupt questions; a
    // shorter one would not exercise the case meant here.
    ASSERT_GT(member.size(), static_cast<std::size_t>(Evaluation::kPollInterval));
    // The last b precedes no sibling, so it is the one left out. The root comes from the "."
    // member, and sorting by index gives document order. That second member is also what makes the
    // query a union: the path alone would keep all 7140 entries.
    NodeSet expected = document_xpath(p.doc, "b[position() < last()]");
    expected.push_back(p.doc.root_element);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(document_xpath(p.doc, "b/preceding-sibling::*|."), expected);
}

// --- interruption -------------------------------------------------------------

// Counts the questions and answers "stop" from the `stop_at`-th on.
struct CountingCheck {
    int asked = 0;
    int stop_at = 0;  // 0: never stop

    // The returned limits hold a pointer to this object, so it must outlive the query. A temporary
    // is enough when limits() is called within the argument list, since it lives until the full
    // expression ends.
    EvaluationLimits limits() {
        EvaluationLimits limits;
        limits.interrupt = {[](void* self) {
                                auto& check = *static_cast<CountingCheck*>(self);
                                // asked is raised before the comparison, so it is at least 1 and
                                // can't equal a stop_at of 0.
                                return ++check.asked == check.stop_at;
                            },
                            this};
        return limits;
    }
};

std::string repeated(const std::string& element, int count) {
    std::string xml;
    for (int i = 0; i < count; ++i) xml += element;
    return xml;
}

TEST(Interrupt, StopsTheCallAtTheQuestionThatSaysSo) {
    ParsedDocument p("<r>" + repeated("<a><b/></a>", 600) + "</r>");
    const char* query = "//a[count(ancestor::r//b) > 0]";  // a whole traversal for each of 600 candidates
    CountingCheck never;
    const NodeSet all = document_xpath(p.doc, query, never.limits());
    EXPECT_EQ(all.size(), 600u);
    EXPECT_EQ(all, document_xpath(p.doc, query));
    // 600 traversals of 1200 nodes: asked every few thousand nodes.
    EXPECT_GT(never.asked, 100);
    // 600 times 1200 is 720,000 nodes, so the two bounds allow one question per 720 to 7200 nodes:
    // often enough to stop promptly, seldom enough not to slow the walk.
    EXPECT_LT(never.asked, 1000);

    CountingCheck third{0, 3};
    EXPECT_THROW(document_xpath(p.doc, query, third.limits()), QueryInterrupted);
    // The count stays at the third question, so the call asked nothing more after it was told to
    // stop.
    EXPECT_EQ(third.asked, 3);
    EXPECT_THROW(element_xpath(p.doc, p.doc.root_element, "a[count(ancestor::r//b) > 0]", CountingCheck{0, 1}.limits()),
                 QueryInterrupted);
    // Nothing of the stopped call remains: the next one answers in full.
    EXPECT_EQ(document_xpath(p.doc, query), all);
}

struct InterruptCase {
    const char* name;
    // A std::string rather than a pointer, because the documents are put together at run time.
    std::string xml;
    const char* query;  // its work lies almost all in one kind of loop
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class InterruptedWork : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptedWork, IsAskedAbout) {
    const InterruptCase& c = GetParam();
    ParsedDocument p(c.xml);
    // Stops at the very first question. The exception therefore proves that the kind of loop the
    // query spends its time in does ask at least once.
    CountingCheck first{0, 1};
    EXPECT_THROW(document_xpath(p.doc, c.query, first.limits()), QueryInterrupted) << c.query;
    // The same query without a check must finish, so the exception above can only have come from
    // the answer given.
    EXPECT_NO_THROW(document_xpath(p.doc, c.query)) << c.query;
}

// Each query finds nothing, so its loop can't end early. "//zz" walks 6000 elements, and [false()]
// rejects 5000 candidates. No 1 equals a 2, so all 40,000 pairs are compared. The long text has
// 1,048,576 characters and no y, so contains() must read to its end.
INSTANTIATE_TEST_SUITE_P(
    Kinds, InterruptedWork,
    ::testing::Values(
        InterruptCase{"Traversal", "<r>" + repeated("<a><b/></a>", 3000) + "</r>", "//zz"},
        InterruptCase{"Candidates", "<r>" + repeated("<a/>", 5000) + "</r>", "a[false()]"},
        // 200 x 200 node pairs, 400 nodes listed.
        InterruptCase{"NodeSetComparison",
                      "<r>" + repeated("<a>1</a>", 200) + repeated("<b>2</b>", 200) + "</r>", "self::r[a = b]"},
        // One node, but a long text.
        InterruptCase{"LongText", "<r>" + std::string(1 << 20, 'x') + "</r>", "self::r[contains(string(.), 'y')]"}));


// A path counted in place is charged as listing it would be: its second
// step's list holds the matches below every node of the first, here four
// b elements, past a bound of three.
TEST(Limits, PathsCountedInPlaceListAsTheStepsWould) {
    ParsedDocument p("<r><a><b/><b/></a><a><b/><b/></a></r>");
    EvaluationLimits limits;
    limits.max_list_length = 3;
    // Three ways to reach the same four b: a test for existence, a count, and a step with a
    // predicate of its own. They must hit the bound alike, although the first could be answered
    // from a single match.
    for (const char* query : {"self::r[a/b]", "self::r[count(a/b) = 4]", "self::r[a[true()]/b]"}) {
        EXPECT_THROW(document_xpath(p.doc, query, limits), QueryTooLarge) << query;
    }
    // A list of exactly the bound's length is allowed; only a longer one fails.
    limits.max_list_length = 4;
    EXPECT_EQ(document_xpath(p.doc, "self::r[a/b]", limits).size(), 1u);
}

// Predicates of common shapes are answered true or false in place (the
// Truth marks of xpath/ast.h). Each shape is paired with a form that means
// the same but that no shortcut takes: operands hidden in string(), concat()
// and number() calls, paths given a [true()] step predicate, the whole
// wrapped in string(boolean(...)) = 'true', whose value is built. Over random
// documents, read raw and decoded, with attribute values that hold
// references and white space, both must select the same nodes or fail alike.
struct PredicatePair {
    // The two texts are predicates without their brackets, so that a caller can wrap or join them
    // before use.
    std::string shortcut;
    std::string general;
};

PredicatePair random_predicate(std::mt19937& random, int depth) {
    // None of these holds a single quote, since each is placed between single quotes in the query
    // text. The "a&b" matches an attribute written a&amp;b once references are decoded.
    static const char* const literals[] = {"1", " 1", "x", "", "a&b", "1.0", "x y", "9"};
    static const char* const numbers[] = {"0", "1", "2.5", "-1"};
    static const char* const operators[] = {"=", "!=", "<", ">="};
    static const char* const paths[] = {"a", "b", "ab/a", "a/b/a", "ab/*"};
    static const char* const tests[] = {"contains", "starts-with", "ends-with"};
    const auto pick = [&](const auto& table) { return std::string(table[random() % std::size(table)]); };
    const std::string op = pick(operators), number = pick(numbers), literal = pick(literals);
    const std::string attribute = random() % 2 == 0 ? "@x" : "@y";
    const std::string path = pick(paths);
    // Puts [true()] after the first step: "ab/a" becomes "ab[true()]/a", and the single step "a"
    // becomes "a[true()]". The predicate holds for each node, so the path selects what it did
    // before.
    const std::string hidden_path = path.substr(0, path.find('/')) + "[true()]" +
                                    (path.find('/') == std::string::npos ? "" : path.substr(path.find('/')));
    // At depth 0 only the twelve plain shapes can be drawn, which ends the recursion. Above it the
    // numbers 13 and 14 both fall to the default, so a joined pair is twice as likely as any other
    // single shape.
    const unsigned shapes = depth > 0 ? 15 : 12;
    switch (random() % shapes) {
        // For a lone attribute the two texts are the same. What sets them apart is the
        // string(boolean(...)) = 'true' that the test puts around the general one; this also holds
        // for the other shapes that repeat their text.
        case 0: return {attribute, attribute};
        case 1: return {"@*", "@*"};
        // For example @x<'9' is paired with string(@x)<concat('9'). An absent attribute reads as
        // an empty string on both sides.
        case 2: return {attribute + op + "'" + literal + "'", "string(" + attribute + ")" + op + "concat('" + literal + "')"};
        case 3: return {attribute + op + number, "string(" + attribute + ")" + op + "number('" + number + "')"};
        case 4: return {number + op + attribute, "number('" + number + "')" + op + "string(" + attribute + ")"};
        case 5: return {"@x" + op + "@y", "string(@x)" + op + "string(@y)"};
        case 6: return {path, hidden_path};
        case 7: return {"count(" + path + ")" + op + number, "count(" + hidden_path + ")" + op + number};
        case 8: return {number + op + "count(" + path + ")", number + op + "count(" + hidden_path + ")"};
        case 9: {
            const std::string test = pick(tests), argument = random() % 2 == 0 ? path : attribute;
            return {test + "(" + argument + ", '" + literal + "')",
                    test + "(string(" + argument + "), concat('" + literal + "'))"};
        }
        case 10: return {"number() > " + number, "number() > " + number};  // fails on a text that is no number
        case 11: return {"not(" + attribute + ")", "not(" + attribute + ")"};
        case 12: {
            const PredicatePair inner = random_predicate(random, depth - 1);
            return {"not(" + inner.shortcut + ")", "not(" + inner.general + ")"};
        }
        default: {
            const PredicatePair left = random_predicate(random, depth - 1);
            const PredicatePair right = random_predicate(random, depth - 1);
            const std::string joint = random() % 2 == 0 ? " and " : " or ";
            // The parentheses keep the grouping as drawn: without them an "or" inside an operand
            // of "and" would bind differently.
            return {"(" + left.shortcut + ")" + joint + "(" + right.shortcut + ")",
                    "(" + left.general + ")" + joint + "(" + right.general + ")"};
        }
    }
}

std::string random_attributed_tree(std::mt19937& random, int depth) {
    static const char* const names[] = {"a", "b", "ab"};
    // Three values hold references: &#49; is the digit 1, &#32; a space and &amp; an ampersand. A
    // raw and a decoded document can therefore answer the same predicate differently, which is why
    // answers are compared only within one document.
    static const char* const values[] = {"1", " 1 ", "x", "", "a&amp;b", "&#49;", "2.5", "x y", "x&#32;y", "9"};
    static const char* const texts[] = {"", "1", "x99", "abc", "2.5", " 9 "};
    std::string xml;
    const int children = static_cast<int>(random() % 4);
    for (int i = 0; i < children; ++i) {
        const char* name = names[random() % 3];
        xml += std::string("<") + name;
        if (random() % 2 == 0) xml += std::string(" x='") + values[random() % std::size(values)] + "'";
        if (random() % 3 == 0) xml += std::string(" y='") + values[random() % std::size(values)] + "'";
        xml += ">";
        xml += texts[random() % std::size(texts)];
        if (depth > 0) xml += random_attributed_tree(random, depth - 1);
        xml += std::string("</") + name + ">";
    }
    return xml;
}

// The nodes `query` selects, or the error it fails with.
std::string outcome(const XmlDocument& doc, const std::string& query) {
    try {
        std::string listed;
        // Indexes are listed rather than names, so two elements that look alike still count as
        // different results, and order and repeats matter.
        for (const NodeIndex node : document_xpath(doc, query)) listed += std::to_string(node) + ",";
        return listed;
    } catch (const std::exception& error) {
        // The name from typeid is up to the implementation, but both outcomes compared come from
        // the same build. Two failures are alike only if type and message agree.
        return std::string("error ") + typeid(error).name() + ": " + error.what();
    }
}

TEST(PredicateTruth, SameAsTheValueBuilt) {
    const char* const frames[][2] = {{"//a[", "]"}, {"//*[", "]"}, {"/*/*[", "]"}, {"//b[", "][last()]"}};
    std::mt19937 random(20240612);
    for (int round = 0; round < 400; ++round) {
        const std::string xml = "<r>" + random_attributed_tree(random, 3) + "</r>";
        ParsedDocument raw(xml);
        ParseOptions decoding;
        decoding.decode = true;
        ParsedDocument decoded(xml, decoding);
        // 400 documents with 8 predicates, 4 frames and 2 readings make 25,600 comparisons.
        for (int i = 0; i < 8; ++i) {
            const PredicatePair predicate = random_predicate(random, 2);
            for (const auto& frame : frames) {
                const std::string shortcut = frame[0] + predicate.shortcut + frame[1];
                // Turns the predicate's value into a string and compares that, so the value has to
                // be built. The string is 'true' exactly when the predicate holds, so the same
                // nodes should pass.
                const std::string general =
                    frame[0] + ("string(boolean(" + predicate.general + ")) = 'true'") + frame[1];
                for (const ParsedDocument* p : {&raw, &decoded}) {
                    ASSERT_EQ(outcome(p->doc, shortcut), outcome(p->doc, general))
                        << shortcut << " against " << general << " over " << p->source
                        << (p == &decoded ? " decoded" : "");
                }
            }
        }
    }
}

}  // namespace
}  // namespace larkspin::xpath
