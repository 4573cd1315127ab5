// The standard reading: the location path examples of the XPath 1.0
// Recommendation (section 2.5, unabbreviated and abbreviated), the rules of
// the function library and of conversions, and the errors with their offsets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "parsed_document.h"
#include "xpath/ast_print.h"
#include "xpath/nesting.h"
#include "xpath/standard_compile.h"
#include "xpath/evaluate.h"
#include "xpath/namespace_nodes.h"
#include "xpath/standard_value.h"

namespace larkspin::xpath {
namespace {

using testing::ParsedDocument;

// The Recommendation's examples speak of chapters, paras, sections, an olist
// and employees; this document has them all, with attribute n numbering the
// chapters.
constexpr const char* kBook =
    "<doc lang='en' xml:lang='en'>"
    "<chapter n='1'><title>T1</title><para type='warning'>P1</para><para>P2</para><section><para>P3</para></section>"
    "</chapter>"
    "<chapter n='2'><title>T2</title><para type='warning'>P4</para><para type='warning'>P5</para><para>P6</para>"
    "</chapter>"
    "<chapter n='3'><title>T3</title><para>P7</para></chapter>"
    "<chapter n='4'><title>T4</title></chapter>"
    "<chapter n='5'><title>Introduction</title><para>P8</para><section/><section><para>P9</para></section></chapter>"
    "<employee secretary='s' assistant='a'>E1</employee><employee secretary='s'>E2</employee>"
    "<olist><item>I1</item><item>I2</item></olist>"
    "</doc>";

// A node as the tables write it: "/" for the document node, @name for an
// attribute, a text node quoted, an element by its name and then its n
// attribute or, for an element whose only child is text, that text.
std::string describe(const XmlDocument& doc, NodeIndex index) {
    // The tests run from the special indexes to the plain ones. A namespace node's index is
    // decoded by read_namespace_node() rather than looked up with doc.node(), so it has to be
    // recognised before the lookup further down.
    if (index == kDocumentNode) return "/";
    if (is_namespace_node(index)) {  // prefix=URI
        // A default namespace declaration has an empty prefix, so its node comes out with nothing
        // before the equals sign: xmlns='D' is written "=D".
        const NamespaceNode node = read_namespace_node(doc, index);
        return std::string(namespace_prefix(doc, node)) + "=" + std::string(namespace_uri(doc, node));
    }
    const XmlNode& node = doc.node(index);
    if (node.node_kind == TextNode) return "'" + std::string(text_view(doc, node)) + "'";
    if (node.node_kind == AttributeNode) return "@" + std::string(node_name(node));
    std::string text(node_name(node));
    // Attributes form a chain through next_sibling, and index 0 ends it. The value of n is
    // appended with no separator, so the element chapter with n='1' becomes "chapter1".
    for (NodeIndex a = node.first_attr; a != 0; a = doc.node(a).next_sibling) {
        if (node_name(doc.node(a)) == "n") text += text_view(doc, doc.node(a));
    }
    // Both conditions are needed: the first child must be text and must have no sibling. A title
    // holding T1 gives "title(T1)", while a section that holds a para, or nothing at all, stays
    // "section".
    if (node.first_child != 0 && doc.node(node.first_child).node_kind == TextNode &&
        doc.node(node.first_child).next_sibling == 0) {
        text += "(" + std::string(text_view(doc, doc.node(node.first_child))) + ")";
    }
    return text;
}

// Prefixes are resolved while the query is compiled, variables only while it is evaluated, which
// is why the two sets of bindings go to different calls. Each call builds its own Evaluation, so
// nothing charged to one query's limits carries over to the next. The tree and the Evaluation are
// gone when the value is returned; only the document has to stay alive for the caller to read the
// nodes.
XPathValue run(const XmlDocument& doc, const std::string& query, NodeIndex context = kDocumentNode,
               const NamespaceBindings& namespaces = {}, const Variables& variables = {}) {
    const QueryTree tree = compile_standard(query, namespaces);
    Evaluation evaluation(doc);
    return evaluate_standard(evaluation, tree, context, variables);
}

// Joins the descriptions with commas in the order the evaluator returned the nodes, without
// sorting, so an expected string also checks the order. An empty node-set gives "". A value of
// another type gives a sentence that no table entry expects, so the test fails with a readable
// text instead of asking a non-node-set for its nodes.
std::string selected(const XmlDocument& doc, const std::string& query, NodeIndex context = kDocumentNode,
                     const NamespaceBindings& namespaces = {}) {
    const XPathValue value = run(doc, query, context, namespaces);
    if (!value.is_node_set()) return "not a node-set: " + standard_to_string(doc, value);
    std::string text;
    for (const NodeIndex n : value.nodes()) text += (text.empty() ? "" : ",") + describe(doc, n);
    return text;
}

// Finds a context node. The check is an EXPECT because GoogleTest's fatal ASSERT macros work only
// in functions returning void. After a failed check the first node is still returned, or the
// document node if there is none, so the caller can go on and the failure names the query.
NodeIndex single(const XmlDocument& doc, const std::string& query) {
    const XPathValue value = run(doc, query);
    EXPECT_TRUE(value.is_node_set() && value.nodes().size() == 1) << query;
    return value.is_node_set() && !value.nodes().empty() ? value.nodes().front() : kDocumentNode;
}

// The context query must select exactly one node, since single() checks that. The expected text is
// in the notation of describe(), joined by commas, and "" stands for an empty node-set.
struct PathExample {
    const char* context;  // a query for the context node, from the document node
    const char* query;
    const char* selected;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to name the parameter in
// a failure. It must stay in the same namespace as the struct; otherwise the parameter would be
// printed as raw bytes.
void PrintTo(const PathExample& c, std::ostream* os) { *os << c.context << " :: " << c.query; }

// One fixture serves two instantiations, so the long and the short spelling of the paths go
// through the same check.
class RecommendationExample : public ::testing::TestWithParam<PathExample> {};

TEST_P(RecommendationExample, Selects) {
    const PathExample& c = GetParam();
    ParsedDocument p(kBook);
    // The context query and the tested query run on the same parsed document, because a node index
    // means something only within the document it came from.
    EXPECT_EQ(selected(p.doc, c.query, single(p.doc, c.context)), c.selected);
}

// Predicates filter one after another, and each renumbers what is left. In chapter 1 the paras are
// P1 with type warning and P2 without: [position()=2] keeps P2, and the type test then leaves
// nothing. In chapter 2 both orders end at P5, as P4 and P5 are both warnings. On a reverse axis
// positions count away from the context node, so preceding-sibling::chapter[position()=1] from
// chapter 3 is chapter 2, not chapter 1.
INSTANTIATE_TEST_SUITE_P(
    Unabbreviated, RecommendationExample,
    ::testing::Values(
        PathExample{"/doc/chapter[1]", "child::para", "para(P1),para(P2)"},
        PathExample{"/doc/chapter[1]", "child::*", "title(T1),para(P1),para(P2),section"},
        PathExample{"(//para)[1]", "child::text()", "'P1'"},
        PathExample{"/doc/chapter[4]", "child::node()", "title(T4)"},
        PathExample{"(//para)[1]", "attribute::type", "@type"},
        PathExample{"/doc/employee[1]", "attribute::*", "@secretary,@assistant"},
        PathExample{"/doc/chapter[1]", "descendant::para", "para(P1),para(P2),para(P3)"},
        PathExample{"(//section/para)[1]", "ancestor::chapter", "chapter1"},
        PathExample{"//section[para='P3']", "ancestor-or-self::section", "section"},
        PathExample{"/doc/chapter[1]", "descendant-or-self::para", "para(P1),para(P2),para(P3)"},
        PathExample{"(//para)[1]", "self::para", "para(P1)"},
        PathExample{"/doc/chapter[1]", "self::para", ""},
        PathExample{"/doc", "child::chapter/descendant::para",
                    "para(P1),para(P2),para(P3),para(P4),para(P5),para(P6),para(P7),para(P8),para(P9)"},
        PathExample{"/doc", "child::*/child::para", "para(P1),para(P2),para(P4),para(P5),para(P6),para(P7),para(P8)"},
        PathExample{"/doc/chapter[3]", "/", "/"},
        PathExample{"/doc/olist", "/descendant::olist/child::item", "item(I1),item(I2)"},
        PathExample{"/doc/chapter[2]", "child::para[position()=1]", "para(P4)"},
        PathExample{"/doc/chapter[2]", "child::para[position()=last()]", "para(P6)"},
        PathExample{"/doc/chapter[2]", "child::para[position()=last()-1]", "para(P5)"},
        PathExample{"/doc/chapter[2]", "child::para[position()>1]", "para(P5),para(P6)"},
        PathExample{"/doc/chapter[1]", "following-sibling::chapter[position()=1]", "chapter2"},
        PathExample{"/doc/chapter[3]", "preceding-sibling::chapter[position()=1]", "chapter2"},
        PathExample{"/doc", "/descendant::para[position()=7]", "para(P7)"},
        PathExample{"/doc", "/child::doc/child::chapter[position()=5]/child::section[position()=2]", "section"},
        PathExample{"/doc/chapter[2]", "child::para[attribute::type=\"warning\"]", "para(P4),para(P5)"},
        PathExample{"/doc/chapter[2]", "child::para[attribute::type='warning'][position()=2]", "para(P5)"},
        PathExample{"/doc/chapter[2]", "child::para[position()=2][attribute::type='warning']", "para(P5)"},
        PathExample{"/doc/chapter[1]", "child::para[position()=2][attribute::type='warning']", ""},
        PathExample{"/doc", "child::chapter[child::title='Introduction']", "chapter5"},
        PathExample{"/doc", "child::chapter[child::title]", "chapter1,chapter2,chapter3,chapter4,chapter5"},
        PathExample{"/doc", "child::*[self::chapter or self::olist][position()=last()]", "olist"}));

// Whether a position counts per step or over the whole result decides several rows. After
// preceding:: it counts backwards, so from chapter 5 title[1] is T4. With parentheses it counts in
// document order: the paras following chapter 2 are P7, P8 and P9, and the second is P8. In
// //para[ancestor::chapter/@n = 2][last()] the count is among one parent's paras, P4 to P6, giving
// P6.
INSTANTIATE_TEST_SUITE_P(
    Abbreviated, RecommendationExample,
    ::testing::Values(
        PathExample{"/doc/chapter[1]", "para", "para(P1),para(P2)"},
        PathExample{"(//para)[1]", "text()", "'P1'"},
        PathExample{"(//para)[1]", "@type", "@type"},
        PathExample{"/doc/employee[1]", "@*", "@secretary,@assistant"},
        PathExample{"/doc/chapter[2]", "para[1]", "para(P4)"},
        PathExample{"/doc/chapter[2]", "para[last()]", "para(P6)"},
        PathExample{"/doc", "*/para", "para(P1),para(P2),para(P4),para(P5),para(P6),para(P7),para(P8)"},
        PathExample{"/doc", "/doc/chapter[5]/section[2]", "section"},
        PathExample{"/doc", "chapter//para",
                    "para(P1),para(P2),para(P3),para(P4),para(P5),para(P6),para(P7),para(P8),para(P9)"},
        PathExample{"/doc/olist", "//olist/item", "item(I1),item(I2)"},
        PathExample{"/doc/olist", ".", "olist"},
        PathExample{"/doc/chapter[1]", ".//para", "para(P1),para(P2),para(P3)"},
        PathExample{"(//para)[1]", "..", "chapter1"},
        PathExample{"(//para)[1]", "../../@lang", "@lang"},
        PathExample{"/doc/chapter[2]", "para[@type=\"warning\"]", "para(P4),para(P5)"},
        PathExample{"/doc/chapter[2]", "para[@type=\"warning\"][2]", "para(P5)"},
        PathExample{"/doc/chapter[2]", "para[3][@type=\"warning\"]", ""},
        PathExample{"/doc", "chapter[title=\"Introduction\"]", "chapter5"},
        PathExample{"/doc", "employee[@secretary and @assistant]", "employee(E1)"},
        // "//para[1]" is the first para child of every parent, "(//para)[1]" the first para of all.
        PathExample{"/doc", "//para[1]", "para(P1),para(P3),para(P4),para(P7),para(P8),para(P9)"},
        PathExample{"/doc", "(//para)[1]", "para(P1)"},
        PathExample{"/doc", "(//para | //title)[last()]", "para(P9)"},
        PathExample{"/doc", "//chapter[last()]/preceding::title[1]", "title(T4)"},
        PathExample{"/doc", "(//chapter[2]/following::para)[2]", "para(P8)"},
        PathExample{"/doc", "//para[ancestor::chapter/@n = 2][last()]", "para(P6)"},
        PathExample{"/doc", "//title[../para = 'P5']/..", "chapter2"},
        // "P5" is no number, and ">" compares numbers.
        PathExample{"/doc", "//title[../para > 'P5']/..", ""}));

// These queries run from the document node with no prefixes and no variables bound, so a row may
// use neither. A query that gives a node-set is compared by the string-value of its first node in
// document order.
struct ValueCase {
    const char* query;
    const char* string;  // string() of the value
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.query; }

class StandardValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(StandardValue, Is) {
    ParsedDocument p(kBook);
    EXPECT_EQ(standard_to_string(p.doc, run(p.doc, GetParam().query)), GetParam().string);
}

INSTANTIATE_TEST_SUITE_P(
    Library, StandardValue,
    ::testing::Values(
        // Numbers print without exponent, "-0" as "0", and NaN and the infinities by name (4.2).
        ValueCase{"1 div 0", "Infinity"}, ValueCase{"-1 div 0", "-Infinity"}, ValueCase{"0 div 0", "NaN"},
        ValueCase{"-0", "0"}, ValueCase{"1.0", "1"}, ValueCase{"0.1 + 0.2", "0.30000000000000004"},
        ValueCase{"1000000 * 1000000 * 1000000", "1000000000000000000"}, ValueCase{"0.0000001", "0.0000001"},
        ValueCase{"5 mod 3", "2"}, ValueCase{"5 mod -3", "2"}, ValueCase{"-5 mod 3", "-2"},
        ValueCase{"5.5 mod 2", "1.5"}, ValueCase{"7 div 2", "3.5"}, ValueCase{"- - 2", "2"},
        // number() reads the Number grammar only (4.4).
        ValueCase{"number(' 12.5 ')", "12.5"}, ValueCase{"number('-.5')", "-0.5"}, ValueCase{"number('1e3')", "NaN"},
        ValueCase{"number('+1')", "NaN"}, ValueCase{"number('')", "NaN"}, ValueCase{"number('12.')", "12"},
        ValueCase{"number('.')", "NaN"}, ValueCase{"number('- 1')", "NaN"}, ValueCase{"number(true())", "1"},
        // round() takes halves towards positive infinity.
        ValueCase{"round(2.5)", "3"}, ValueCase{"round(-2.5)", "-2"}, ValueCase{"round(-0.5)", "0"},
        ValueCase{"1 div round(-0.5)", "-Infinity"}, ValueCase{"round(0.49999999999999994)", "0"},
        ValueCase{"round(0 div 0)", "NaN"}, ValueCase{"floor(-1.5)", "-2"}, ValueCase{"ceiling(-1.5)", "-1"},
        // Strings count characters, not bytes.
        ValueCase{"string-length('h\xC3\xA9llo')", "5"}, ValueCase{"substring('h\xC3\xA9llo', 2, 2)", "\xC3\xA9l"},
        ValueCase{"translate('h\xC3\xA9llo', '\xC3\xA9l', 'EL')", "hELLo"}, ValueCase{"translate('abc', 'abc', 'AB')", "AB"},
        ValueCase{"translate('aba', 'aa', 'xy')", "xbx"},
        // substring()'s examples (4.2).
        ValueCase{"substring('12345', 2, 3)", "234"}, ValueCase{"substring('12345', 2)", "2345"},
        ValueCase{"substring('12345', 1.5, 2.6)", "234"}, ValueCase{"substring('12345', 0, 3)", "12"},
        ValueCase{"substring('12345', 0 div 0, 3)", ""}, ValueCase{"substring('12345', 1, 0 div 0)", ""},
        ValueCase{"substring('12345', -42, 1 div 0)", "12345"}, ValueCase{"substring('12345', -1 div 0, 1 div 0)", ""},
        ValueCase{"substring-before('1999/04/01', '/')", "1999"}, ValueCase{"substring-after('1999/04/01', '/')", "04/01"},
        ValueCase{"substring-after('abc', '')", "abc"}, ValueCase{"substring-before('abc', '')", ""},
        ValueCase{"normalize-space('  a \t\n b  ')", "a b"}, ValueCase{"concat('a', 1, true())", "a1true"},
        ValueCase{"starts-with('abc', '')", "true"}, ValueCase{"contains('abc', 'bd')", "false"},
        // Node-set functions and string-values.
        ValueCase{"count(//para)", "9"}, ValueCase{"sum(/doc/chapter/@n)", "15"}, ValueCase{"sum(//para)", "NaN"},
        ValueCase{"string(//chapter[1])", "T1P1P2P3"}, ValueCase{"string(/)", "T1P1P2P3T2P4P5P6T3P7T4IntroductionP8P9E1E2I1I2"},
        ValueCase{"name(//@secretary)", "secretary"}, ValueCase{"local-name(/)", ""}, ValueCase{"name(//nothing)", ""},
        ValueCase{"string(//employee/@*[2])", "a"}, ValueCase{"boolean(//magazine)", "false"},
        ValueCase{"lang('EN')", "false"}, ValueCase{"count(//para[lang('en')])", "9"},
        // Comparisons (3.4): node-sets by their strings or numbers, booleans first, numbers next.
        ValueCase{"//para = 'P5'", "true"}, ValueCase{"//para != 'P5'", "true"}, ValueCase{"//nothing != 'x'", "false"},
        ValueCase{"//chapter/@n > 4", "true"}, ValueCase{"//chapter/@n > 5", "false"}, ValueCase{"//chapter/@n = //para", "false"},
        ValueCase{"//chapter/@n < //chapter/@n", "true"}, ValueCase{"//title = //para", "false"},
        ValueCase{"//nothing = false()", "true"}, ValueCase{"'1' = 1.0", "true"}, ValueCase{"'1.0' = '1'", "false"},
        ValueCase{"true() = 'x'", "true"}, ValueCase{"0 div 0 = 0 div 0", "false"}, ValueCase{"0 div 0 != 0 div 0", "true"},
        ValueCase{"'a' < 'b'", "false"}, ValueCase{"2 < 10", "true"}, ValueCase{"'2' < '10'", "true"},
        ValueCase{"1 < 2 < 3", "true"}, ValueCase{"3 > 2 > 1", "false"}));

// Variables reach the evaluator by name without the dollar sign. The number 2 is compared with
// each @n as a number and the string P5 with each para's string-value, so a single para is left.
TEST(StandardValue, VariablesAndTheUnboundCheck) {
    ParsedDocument p(kBook);
    Variables variables{{"n", XPathValue::number(2)}, {"s", XPathValue::string("P5")}};
    EXPECT_EQ(standard_to_string(p.doc, run(p.doc, "//chapter[@n = $n]/para[. = $s]", kDocumentNode, {}, variables)),
              "P5");
    // "and" and "or" evaluate their right side only when the left does not
    // decide (3.4), so the type error of $n/a is never met.
    EXPECT_EQ(standard_to_string(p.doc, run(p.doc, "false() and $n/a", kDocumentNode, {}, variables)), "false");
    EXPECT_EQ(standard_to_string(p.doc, run(p.doc, "true() or $n/a", kDocumentNode, {}, variables)), "true");
    // Here the left side does not decide, so the right side is evaluated, and taking a path step
    // from the number in $n raises the error that the two lines before avoid.
    EXPECT_THROW(run(p.doc, "true() and $n/a", kDocumentNode, {}, variables), XPathError);
    // An unbound variable is reported before evaluation starts, reached or not.
    try {
        // A try block is used instead of EXPECT_THROW because both the message and the offset are
        // checked. The offset counts from 0 and points at the dollar sign: "true() or " takes up
        // positions 0 to 9.
        run(p.doc, "true() or $nothing");
        FAIL() << "an unbound variable was accepted";
    } catch (const XPathError& error) {
        EXPECT_STREQ(error.what(), "unbound variable $nothing");
        EXPECT_EQ(error.offset(), 10u);
    }
}

// The document holds x in three situations: in urn:d through the default declaration, in urn:a
// under two different prefixes, and in no namespace inside y, which undeclares the default. The
// last child uses a prefix that is declared nowhere.
TEST(StandardNamespaces, MatchByUriAndLocalName) {
    ParsedDocument p(
        "<r xmlns='urn:d' xmlns:a='urn:a'><x/><a:x a:k='1' k='2'/><b:x xmlns:b='urn:a'/><y xmlns=''><x/></y>"
        "<u:x/></r>");
    NamespaceBindings bound;
    // The query's prefixes are chosen to differ from the document's: p stands for the URI that the
    // document calls a and b. A match can therefore come only from comparing URIs, never from
    // comparing prefixes.
    bound.prefixes = {{"p", "urn:a"}, {"d", "urn:d"}};
    EXPECT_EQ(selected(p.doc, "//p:x", kDocumentNode, bound), "a:x,b:x");
    EXPECT_EQ(selected(p.doc, "//d:x", kDocumentNode, bound), "x");
    // An unprefixed name test is in no namespace, as XPath 1.0 says...
    EXPECT_EQ(selected(p.doc, "//x", kDocumentNode, bound), "x");
    // Both x elements without a prefix are described as "x", so the text alone cannot tell which
    // was selected. The count shows that it is just one of them: the x inside y.
    EXPECT_EQ(standard_to_string(p.doc, run(p.doc, "count(//x)", kDocumentNode, bound)), "1");
    // ...unless a default element namespace is bound, which attributes ignore.
    NamespaceBindings with_default = bound;
    with_default.default_element_namespace = "urn:d";
    EXPECT_EQ(standard_to_string(p.doc, run(p.doc, "count(//x)", kDocumentNode, with_default)), "1");
    // The element y itself is in no namespace because its own xmlns='' applies to it, so with
    // urn:d as the default for the query the step r matches and the step y does not.
    EXPECT_EQ(selected(p.doc, "/r/y", kDocumentNode, with_default), "");
    // The a:x element carries both k and a:k. The unprefixed test finds only k, though a default
    // element namespace is bound; the next line needs p to reach a:k.
    EXPECT_EQ(selected(p.doc, "//p:x/@k", kDocumentNode, with_default), "@k");
    EXPECT_EQ(selected(p.doc, "//p:x/@p:k", kDocumentNode, with_default), "@a:k");
    EXPECT_EQ(selected(p.doc, "//p:*", kDocumentNode, bound), "a:x,b:x");
    // Declarations are not attributes.
    EXPECT_EQ(standard_to_string(p.doc, run(p.doc, "count(//@*)", kDocumentNode, bound)), "2");
    // The position counts among the elements that pass the name test: of the children in urn:a,
    // a:x is first and b:x second. The second has its URI from the declaration written on itself.
    EXPECT_EQ(standard_to_string(p.doc, run(p.doc, "namespace-uri(//p:x[2])", kDocumentNode, bound)), "urn:a");
    EXPECT_EQ(standard_to_string(p.doc, run(p.doc, "local-name(//p:x[1])", kDocumentNode, bound)), "x");
    // name() gives the name as the document writes it, with the document's prefix a and not the
    // query's prefix p.
    EXPECT_EQ(standard_to_string(p.doc, run(p.doc, "name(//p:x[1])", kDocumentNode, bound)), "a:x");
    EXPECT_EQ(standard_to_string(p.doc, run(p.doc, "namespace-uri(/*)", kDocumentNode, bound)), "urn:d");
    // A prefix the document never declares leaves the name whole and in no namespace.
    EXPECT_EQ(standard_to_string(p.doc, run(p.doc, "local-name(/*/*[last()])", kDocumentNode, bound)), "u:x");
    EXPECT_EQ(standard_to_string(p.doc, run(p.doc, "namespace-uri(/*/*[last()])", kDocumentNode, bound)), "");
    EXPECT_EQ(standard_to_string(p.doc, run(p.doc, "count(//*[name() = 'u:x'])", kDocumentNode, bound)), "1");
    // The xml prefix is bound already.
    ParsedDocument lang("<r xml:lang='de-CH'><a/></r>");
    EXPECT_EQ(selected(lang.doc, "//@xml:lang"), "@xml:lang");
    // lang() is asked at the element a, which has no xml:lang of its own, so the value is
    // inherited from r. The argument 'de' matches de-CH because the rest begins with a hyphen.
    EXPECT_EQ(standard_to_string(lang.doc, run(lang.doc, "lang('de')", single(lang.doc, "//a"))), "true");
}

TEST(StandardIds, XmlIdAttributes) {
    ParsedDocument p("<r><a xml:id='x1'/><b xml:id='x2'>x1</b><c xml:id=' x3 '/></r>");
    // The argument is split at white space, an id with no element is ignored, and the result is in
    // document order: a comes first though the query names x2 first.
    EXPECT_EQ(selected(p.doc, "id('x2 x1 nothing')"), "a,b(x1)");
    // Given a node-set, id() reads each node's string-value. The text of b is x1, which is the id
    // of a.
    EXPECT_EQ(selected(p.doc, "id(//b)"), "a");
    // The attribute is written with spaces around the value, yet it is found by the bare id.
    EXPECT_EQ(selected(p.doc, "id('x3')"), "c");
}

// The namespace axis. Nested scopes: m redeclares a, adds c and d; n
// undeclares the default namespace and adds e. Each element's namespace nodes
// come in lxml's order: "xml", then the outermost element's declarations,
// each element's last written first.
constexpr const char* kScopes =
    "<r xmlns:a='A' xmlns:b='B' xmlns='D'><m xmlns:c='C' xmlns:a='A2' xmlns:d='DD'>"
    "<n xmlns='' xmlns:e='E' at='v'>t</n></m>x</r>";
// The xml prefix is in scope at every element without being declared, so this entry heads the list
// expected for an element's whole namespace axis.
constexpr const char* kXml = "xml=http://www.w3.org/XML/1998/namespace";

// The expected text is a std::string, not a pointer like in the other tables, because many rows
// build it by appending to kXml and the struct has to own the result.
struct AxisCase {
    const char* query;
    std::string selected;
};

void PrintTo(const AxisCase& c, std::ostream* os) { *os << c.query; }

// The plain tests further down share this name but not this class. The instantiation's prefix
// keeps the suites apart when they are registered: this one runs as Table/NamespaceAxis.
class NamespaceAxis : public ::testing::TestWithParam<AxisCase> {};

TEST_P(NamespaceAxis, Selects) {
    ParsedDocument p(kScopes);
    NamespaceBindings bound;
    // The prefix p is bound to A, the URI that the document declares for a. The query
    // namespace::p:a thus compiles without an unknown prefix and still has to select nothing.
    bound.prefixes = {{"p", "A"}};
    EXPECT_EQ(selected(p.doc, GetParam().query, kDocumentNode, bound), GetParam().selected);
}

// The list for m, traced: r writes a, b and the default, which reversed gives =D, b=B, a=A; m
// writes c, a, d, which reversed gives d=DD, a=A2, c=C and hides r's a. At n the undeclared
// default drops out without a node of its own, and e=E comes last. Since xml is position 1, b=B is
// position 2 there. An inherited declaration gives a separate node at each element, so
// //namespace::a finds one each at r, m and n.
INSTANTIATE_TEST_SUITE_P(
    Table, NamespaceAxis,
    ::testing::Values(
        AxisCase{"/*/namespace::*", std::string(kXml) + ",=D,b=B,a=A"},
        AxisCase{"/*/*/namespace::*", std::string(kXml) + ",=D,b=B,d=DD,a=A2,c=C"},
        AxisCase{"//n/namespace::node()", std::string(kXml) + ",b=B,d=DD,a=A2,c=C,e=E"},
        AxisCase{"//namespace::a", "a=A,a=A2,a=A2"},
        AxisCase{"//n/namespace::xml", kXml},
        AxisCase{"//n/namespace::text()", ""},
        AxisCase{"//n/namespace::p:a", ""},  // a namespace node's name has no namespace
        AxisCase{"//n/namespace::*[2]", "b=B"},
        AxisCase{"/*/*/namespace::*[last()]", "c=C"},
        AxisCase{"//namespace::*[. = 'C']", "c=C,c=C"},
        AxisCase{"(//namespace::*[name() = 'd'])[1]", "d=DD"},
        // Non-elements have none.
        AxisCase{"/namespace::*", ""},
        AxisCase{"//@at/namespace::*", ""},
        AxisCase{"//text()/namespace::*", ""},
        AxisCase{"//namespace::*/namespace::*", ""},
        // In document order, after their element and before its attributes.
        AxisCase{"//n/@at | //n/namespace::e | //n | /*/*/namespace::c", "c=C,n(t),e=E,@at"},
        AxisCase{"(//namespace::*)[1]/..", "r"},
        AxisCase{"(//namespace::*)[last()]/..", "n(t)"},
        // Other axes from a namespace node.
        AxisCase{"//n/namespace::e/..", "n(t)"},
        AxisCase{"//n/namespace::e/parent::n", "n(t)"},
        AxisCase{"//n/namespace::e/ancestor::*", "r,m,n(t)"},
        AxisCase{"//n/namespace::e/ancestor-or-self::node()", "/,r,m,n(t),e=E"},
        AxisCase{"//n/namespace::e/self::node()", "e=E"},
        AxisCase{"//n/namespace::e/self::*", ""},
        AxisCase{"//n/namespace::e/descendant-or-self::node()", "e=E"},
        AxisCase{"//n/namespace::e/child::node() | //n/namespace::e/descendant::node()", ""},
        AxisCase{"//n/namespace::e/attribute::* | //n/namespace::e/following-sibling::node()", ""},
        AxisCase{"//n/namespace::e/preceding-sibling::node()", ""},
        AxisCase{"/*/*/namespace::c/following::node()", "n(t),'t','x'"},
        AxisCase{"//n/namespace::e/preceding::node()", ""},
        AxisCase{"//n/namespace::e//node()", ""}));

TEST(NamespaceAxis, ValuesAndFunctions) {
    ParsedDocument p(kScopes);
    const auto value = [&](const char* query) { return standard_to_string(p.doc, run(p.doc, query)); };
    // r has four nodes (xml, the default, b, a), and m and n have six each, which makes 16. The
    // next line counts the two elements that have six.
    EXPECT_EQ(value("count(//namespace::*)"), "16");
    EXPECT_EQ(value("count(//*[count(namespace::*) = 6])"), "2");
    EXPECT_EQ(value("name(//n/namespace::e)"), "e");
    EXPECT_EQ(value("local-name(//n/namespace::e)"), "e");
    EXPECT_EQ(value("namespace-uri(//n/namespace::e)"), "");
    EXPECT_EQ(value("name(/*/namespace::*[2])"), "");  // the default namespace's node
    EXPECT_EQ(value("string(//n/namespace::e)"), "E");
    EXPECT_EQ(value("string(/*/namespace::xml)"), "http://www.w3.org/XML/1998/namespace");
    EXPECT_EQ(value("//n/namespace::* = 'A2'"), "true");
    // The value A belongs to r's declaration of a, which m replaces with A2, so it is no longer in
    // scope at n.
    EXPECT_EQ(value("//n/namespace::* = 'A'"), "false");
    EXPECT_EQ(value("//namespace::e = //n/@at"), "false");
    EXPECT_EQ(value("sum(//namespace::e)"), "NaN");
    EXPECT_EQ(value("boolean(//namespace::zz)"), "false");
    EXPECT_EQ(value("string-length(//n/namespace::d)"), "2");
    // The 16 namespace nodes lead back to only three elements, because a step's result holds each
    // parent once.
    EXPECT_EQ(value("count(//namespace::*/..)"), "3");
    EXPECT_EQ(value("count(//namespace::a | //namespace::b)"), "6");
    // The two sides are different nodes, one belonging to n and one to m. They compare equal
    // because both have the string-value C.
    EXPECT_EQ(value("//n/namespace::*[name() = 'c'] = /*/*/namespace::c"), "true");
    EXPECT_EQ(value("count(//n/namespace::*[. = 'E'][name() = 'e'])"), "1");
    // Predicates on a namespace node read it as their context.
    EXPECT_EQ(value("count(//namespace::*[@at or * or text()])"), "0");
    EXPECT_EQ(value("count(//namespace::*[count(*) = 0])"), "16");
    // The default element namespace names elements only.
    NamespaceBindings with_default;
    with_default.default_element_namespace = "D";
    EXPECT_EQ(standard_to_string(p.doc, run(p.doc, "string(/*/namespace::b)", kDocumentNode, with_default)), "B");
    // "xmlns:p=''" undeclares p below it; a document without declarations has "xml" at each element.
    ParsedDocument undeclared("<r xmlns:p='P'><s xmlns:p=''><t xmlns:p='Q'/></s></r>");
    // At s the prefix p has no node, so only r and t contribute, and the declaration on t brings p
    // back with a new URI.
    EXPECT_EQ(selected(undeclared.doc, "//*/namespace::p"), "p=P,p=Q");
    ParsedDocument plain("<r><a/><b xml:lang='de'/></r>");
    EXPECT_EQ(standard_to_string(plain.doc, run(plain.doc, "count(//namespace::*)")), "3");
    // lang() on a namespace node looks at the element that the node belongs to: of the three xml
    // nodes only the one at b finds xml:lang='de'.
    EXPECT_EQ(standard_to_string(plain.doc, run(plain.doc, "count(//namespace::xml[lang('de')])")), "1");
}

// Long unions (past the sort's comparison bound) put namespace nodes after
// their element and before its attributes, whichever member comes first.
TEST(NamespaceAxis, LongUnionsAreInDocumentOrder) {
    std::string xml = "<r xmlns:p='urn:p'>";
    for (int i = 0; i < 3000; ++i) xml += "<e a='1'/>";
    xml += "</r>";
    ParsedDocument p(xml);
    const XPathValue attributes_first = run(p.doc, "//@* | //namespace::*");
    const XPathValue namespaces_first = run(p.doc, "//namespace::* | //@*");
    // There are 3001 elements, r and its 3000 children, with two namespace nodes each, and 3000
    // attributes: 9002 nodes. This must be an ASSERT, since the loop below reads two places past
    // its index and relies on the exact length.
    ASSERT_EQ(attributes_first.nodes().size(), 3001u * 2u + 3000u);
    EXPECT_EQ(attributes_first.nodes(), namespaces_first.nodes());
    // Each element e: "xml", "p", then @a.
    const NodeSet& nodes = attributes_first.nodes();
    // The first two places hold the nodes xml and p of r, which has no attribute, so the groups of
    // three start at index 2. The last group starts at 8999 and ends at 9001, the last node.
    for (std::size_t i = 2; i < nodes.size(); i += 3) {
        ASSERT_TRUE(is_namespace_node(nodes[i]) && is_namespace_node(nodes[i + 1])) << i;
        EXPECT_EQ(namespace_prefix(p.doc, read_namespace_node(p.doc, nodes[i])), "xml");
        EXPECT_EQ(namespace_prefix(p.doc, read_namespace_node(p.doc, nodes[i + 1])), "p");
        // An element's first attribute has the index right after the element's own, so the
        // comparison proves that the attribute in third place belongs to the same e as the
        // namespace nodes before it.
        EXPECT_EQ(read_namespace_node(p.doc, nodes[i]).element + 1, nodes[i + 2]);  // the element's @a
    }
}

// A list of namespace nodes is charged like any other: a root that declares
// many prefixes stops "//namespace::*" at the list limit.
TEST(NamespaceAxis, ChargedToTheLimits) {
    // The root and its 100 children each have 3001 namespace nodes, the 3000 declared and xml, so
    // a small document gives a list of 303101. With the limit at 100000, the 34th element's nodes
    // would already exceed it, as 33 elements account for 99033.
    std::string xml = "<r";
    for (int i = 0; i < 3000; ++i) xml += " xmlns:p" + std::to_string(i) + "='u" + std::to_string(i) + "'";
    xml += ">";
    for (int i = 0; i < 100; ++i) xml += "<e/>";
    xml += "</r>";
    ParsedDocument p(xml);
    const QueryTree tree = compile_standard("//namespace::*");
    EvaluationLimits limits;
    limits.max_list_length = 100000;
    Evaluation limited(p.doc, limits);
    EXPECT_THROW(evaluate_standard(limited, tree, kDocumentNode), QueryTooLarge);
    // The same tree is evaluated again under the default limits, which have to allow the full
    // 303101 nodes. This shows that the exception above comes from the lowered limit and not from
    // the query or the document.
    Evaluation unlimited(p.doc);
    EXPECT_EQ(evaluate_standard(unlimited, tree, kDocumentNode).nodes().size(), 101u * 3001u);
}

// The offset counts from 0 in the query text. Where something is missing at the end it equals the
// query's length, and the place of an unclosed bracket is given in the message instead.
struct ErrorCase {
    const char* query;
    const char* message;
    std::size_t offset;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.query; }

class StandardError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(StandardError, IsReported) {
    const ErrorCase& c = GetParam();
    ParsedDocument p("<r/>");
    NamespaceBindings bound;
    bound.prefixes = {{"p", "urn:p"}};
    // The block covers compiling and evaluating, since run() does both and a row may fail in
    // either. Only XPathError is caught; another exception leaves the test body, and GoogleTest
    // reports it as a failure.
    try {
        // n is bound so that $n/a passes the check for unbound variables and fails on its type. m
        // is left unbound for the row that expects that check to fail.
        Variables variables{{"n", XPathValue::number(1)}};
        run(p.doc, c.query, kDocumentNode, bound, variables);
        FAIL() << "no error for " << c.query;
    } catch (const XPathError& error) {
        EXPECT_EQ(std::string(error.what()), c.message);
        EXPECT_EQ(error.offset(), c.offset);
    }
}

// The offset points to the part that is to blame. A wrong number of arguments is reported at the
// function's name, a wrong argument type at the argument (6 in "count(1)"), and an unknown prefix
// at the name that uses it (2 in "//q:a"). When the type of a path's start is known at compile
// time, the offset is that of the slash, 3 in "'a'/b"; for a variable it is the start of the
// variable, 0 in "$n/a".
INSTANTIATE_TEST_SUITE_P(
    Table, StandardError,
    ::testing::Values(
        ErrorCase{"", "expected an expression, found the end of the query", 0},
        ErrorCase{"//a[@b = 1", "expected ']' to close the predicate opened at 3, found the end of the query", 10},
        ErrorCase{"(1 + 2", "expected ')' to close the parenthesis opened at 0, found the end of the query", 6},
        ErrorCase{"count(//a", "expected ',' or ')' in the arguments of count() opened at 5, found the end of the query", 9},
        ErrorCase{"//a/", "expected a step after '/', found the end of the query", 4},
        ErrorCase{"a b", "expected an operator, found 'b'", 2},
        ErrorCase{"1 +", "expected an expression, found the end of the query", 3},
        ErrorCase{"a ! b", "expected '=' after '!'", 3},
        ErrorCase{"'abc", "expected the closing ' of the literal opened at 0", 4},
        ErrorCase{"a # b", "unexpected character '#'", 2},
        ErrorCase{"foo(1)", "unknown function foo()", 0},
        ErrorCase{"ends-with('a', 'b')", "unknown function ends-with()", 0},
        ErrorCase{"count(//a, 1)", "count() takes 1 argument, not 2", 0},
        ErrorCase{"concat('a')", "concat() takes at least 2 arguments, not 1", 0},
        ErrorCase{"substring('a')", "substring() takes 2 or 3 arguments, not 1", 0},
        ErrorCase{"//q:a", "undeclared namespace prefix 'q'", 2},
        ErrorCase{"$m + 1", "unbound variable $m", 0},
        ErrorCase{"namespace::q:a", "undeclared namespace prefix 'q'", 11},
        ErrorCase{"sideways::a", "unknown axis 'sideways'", 0},
        ErrorCase{"count(1)", "the argument of count() needs a node-set, but this gives a number", 6},
        ErrorCase{"'a'/b", "a path step needs a node-set, but this gives a string", 3},
        ErrorCase{"(1)[1]", "a predicate needs a node-set, but this gives a number", 3},
        ErrorCase{"a | true()", "'|' needs a node-set, but this gives a boolean", 4},
        // A variable's type is known only when it is evaluated.
        ErrorCase{"$n/a", "a path step needs a node-set, but this gives a number", 0},
        ErrorCase{"a)", "unexpected ')' after the end of the expression", 1},
        ErrorCase{"child::", "expected a node test, found the end of the query", 7},
        ErrorCase{"text(1)", "expected ')' to close the '(' of text() at 4, found the number 1", 5}));

// "//" and the step after it: one descendant step when the step is a child
// step whose predicates read neither the position nor the size of their
// context, else descendant-or-self::node() and the step, as written.
struct JoinCase {
    const char* query;
    // The expected tree is in the notation of format_query(): a step in braces as axis, node test
    // and name, followed by its predicates in square brackets.
    const char* tree;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.query; }

class StandardDescendantJoin : public ::testing::TestWithParam<JoinCase> {};

// Counts the node itself and, recursively, everything below it. A node linked from two parents
// would be counted twice, so the result equals the size of the node list for a proper tree in
// which every node hangs below the root.
std::size_t reachable(const QueryTree& tree, NodeId id) {
    std::size_t count = 1;
    const TreeNode& node = tree.node(id);
    for (std::uint32_t i = 0; i < node.child_count; ++i) count += reachable(tree, tree.child(node, i));
    return count;
}

TEST_P(StandardDescendantJoin, Shape) {
    const QueryTree tree = compile_standard(GetParam().query);
    EXPECT_EQ(format_query(tree), GetParam().tree);
    // A step joined away leaves neither its node nor its link behind, and no
    // step keeps the compiler's mark for "//".
    EXPECT_EQ(reachable(tree, tree.root), tree.nodes.size());
    // In a tree each node except the root has exactly one link leading to it. A link left over
    // from a removed step would make this count too high even if the shape printed correctly.
    EXPECT_EQ(tree.links.size(), tree.nodes.size() - 1);
    for (const TreeNode& node : tree.nodes) EXPECT_EQ(node.marks & kDoubleSlash, 0);
}

// The join must not change which nodes are selected. In //a[1] the position counts among the a
// children of one parent; on a single descendant step it would count over all descendants and keep
// just one a. One predicate is enough to prevent the join, as in //a[b][2], where the first alone
// would allow it. string(position()) gives a string, which is not compared with the position, but
// it reads the position and so prevents the join too. Each "//" is decided separately: in
// a//b//c[1] the first joins and the second does not.
INSTANTIATE_TEST_SUITE_P(
    Table, StandardDescendantJoin,
    ::testing::Values(
        JoinCase{"//a", "/{Descendant, Name, a}"},
        JoinCase{"//a[@x]", "/{Descendant, Name, a}[{Attribute, Name, x}]"},
        JoinCase{"//a[contains(., 'x')]", "/{Descendant, Name, a}[Call(contains, {Self, Node}, Str(x))]"},
        JoinCase{"//a[1 = 1]", "/{Descendant, Name, a}[Equal(Num(1), Num(1))]"},
        // Positions inside a path or a filter's predicates are their own.
        JoinCase{"//a[b[1]]", "/{Descendant, Name, a}[{Child, Name, b}[Num(1)]]"},
        JoinCase{"//a[(b)[last()]]", "/{Descendant, Name, a}[Filter({Child, Name, b})[Call(last)]]"},
        JoinCase{"$v//a[@x]", "PathFrom($v)/{Descendant, Name, a}[{Attribute, Name, x}]"},
        // A number, or what may be one, is compared with the position.
        JoinCase{"//a[1]", "/{DescendantOrSelf, Node}/{Child, Name, a}[Num(1)]"},
        JoinCase{"//a[1 + 1]", "/{DescendantOrSelf, Node}/{Child, Name, a}[Add(Num(1), Num(1))]"},
        JoinCase{"//a[-1]", "/{DescendantOrSelf, Node}/{Child, Name, a}[Negation(Num(1))]"},
        JoinCase{"//a[string-length()]", "/{DescendantOrSelf, Node}/{Child, Name, a}[Call(string-length)]"},
        JoinCase{"//a[count(b)]", "/{DescendantOrSelf, Node}/{Child, Name, a}[Call(count, {Child, Name, b})]"},
        JoinCase{"//a[$v]", "/{DescendantOrSelf, Node}/{Child, Name, a}[$v]"},
        JoinCase{"//a[b][2]", "/{DescendantOrSelf, Node}/{Child, Name, a}[{Child, Name, b}][Num(2)]"},
        JoinCase{"//a[last()]", "/{DescendantOrSelf, Node}/{Child, Name, a}[Call(last)]"},
        JoinCase{"//a[string(position())]",
                 "/{DescendantOrSelf, Node}/{Child, Name, a}[Call(string, Call(position))]"},
        // Only child steps join, and only after "//" itself.
        JoinCase{"//@x", "/{DescendantOrSelf, Node}/{Attribute, Name, x}"},
        JoinCase{"//.", "/{DescendantOrSelf, Node}/{Self, Node}"},
        JoinCase{"descendant-or-self::node()/a[@x]",
                 "{DescendantOrSelf, Node}/{Child, Name, a}[{Attribute, Name, x}]"},
        JoinCase{"a//b//c[1]",
                 "{Child, Name, a}/{Descendant, Name, b}/{DescendantOrSelf, Node}/{Child, Name, c}[Num(1)]"},
        JoinCase{"//a[.//b]//c", "/{Descendant, Name, a}[{Self, Node}/{Descendant, Name, b}]/{Descendant, Name, c}"}));

// Three ways to build depth are tried, each one level past the limit: parentheses, repeated unary
// minus, and a chain of additions. The chain has no brackets, but addition groups from the left,
// so 1+1+1 is (1+1)+1 and the tree gets deeper with every operator.
TEST(StandardNesting, SharesTheLimit) {
    const std::string deep = std::string(max_nesting_depth + 1, '(') + "1" + std::string(max_nesting_depth + 1, ')');
    EXPECT_THROW(compile_standard(deep), XPathNestingError);
    std::string minus(max_nesting_depth + 1, '-');
    EXPECT_THROW(compile_standard(minus + "1"), XPathNestingError);
    std::string sum = "1";
    for (std::size_t i = 0; i < max_nesting_depth + 1; ++i) sum += "+1";
    EXPECT_THROW(compile_standard(sum), XPathNestingError);
    // The lower side of the limit: 100 levels of parentheses must still compile, so
    // max_nesting_depth cannot be reduced below that without failing here.
    const std::string shallow = std::string(100, '(') + "1" + std::string(100, ')');
    EXPECT_NO_THROW(compile_standard(shallow));
}

TEST(StandardNumbers, FormatAndReadBack) {
    // Formatting has to write enough digits for the exact same double to be read back, so the
    // comparison is exact and not approximate. The list includes the smallest positive and the
    // largest finite double, which are written out in hundreds of digits because the format has no
    // exponent.
    for (const double x : {0.1, 1.0 / 3, 1e-7, 123456.789, 5e-324, 1.7976931348623157e308, -2.5}) {
        EXPECT_EQ(standard_string_to_number(standard_format_number(x)), x) << standard_format_number(x);
    }
    EXPECT_TRUE(std::isnan(standard_string_to_number("1e5")));
    // 400 nines are a valid Number but lie beyond the largest double, about 1.8e308, so the result
    // is infinity and not NaN.
    EXPECT_EQ(standard_string_to_number(std::string(400, '9')), HUGE_VAL);
}

}  // namespace
}  // namespace larkspin::xpath
