// Both readings of XPath over documents that keep comments and processing
// instructions (ParseOptions::comments, processing_instructions), and the
// tolerant reading's node tests on documents that keep neither.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsed_document.h"
#include "xpath/query.h"
#include "xpath/standard_compile.h"
#include "xpath/evaluate.h"
#include "xpath/standard_value.h"

namespace larkspin::xpath {
namespace {

using testing::ParsedDocument;

constexpr const char* kKept =
    "<?top t?><r><!--c1--><a>x<!--c2-->y</a><?pi one?><?other two?><b/>z</r><!--end-->";

ParseOptions keeping(bool decode) {
    ParseOptions options;
    options.decode = decode;
    options.comments = true;
    options.processing_instructions = true;
    return options;
}

// A node as the tables write it: "/" for the document node, a text quoted,
// a comment and an instruction as written, an element by its name.
std::string describe(const XmlDocument& doc, NodeIndex index) {
    if (index == kDocumentNode) return "/";
    const XmlNode& node = doc.node(index);
    switch (node.node_kind) {
        case TextNode: return "'" + std::string(text_view(doc, node)) + "'";
        case CommentNode: return "<!--" + std::string(text_view(doc, node)) + "-->";
        case ProcessingInstructionNode: return "<?" + std::string(node_name(node)) + "?>";
        default: return std::string(node_name(node));
    }
}

std::string describe(const XmlDocument& doc, const std::vector<NodeIndex>& nodes) {
    std::string text;
    for (const NodeIndex n : nodes) text += (text.empty() ? "" : ",") + describe(doc, n);
    return text;
}

struct ReadingCase {
    const char* query;
    const char* result;  // the nodes described, or the string of another value
};

void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.query; }

// Each case holds in both readings of the parser: decoding joins no text
// across a comment or instruction it keeps.
class TolerantOverKept : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(TolerantOverKept, Selects) {
    for (const bool decode : {false, true}) {
        ParsedDocument p(kKept, keeping(decode));
        EXPECT_EQ(describe(p.doc, document_xpath(p.doc, GetParam().query)), GetParam().result)
            << GetParam().query << (decode ? " decoded" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    NodeTests, TolerantOverKept,
    ::testing::Values(
        ReadingCase{"comment()", "<!--c1-->"},
        ReadingCase{"a/comment()", "<!--c2-->"},
        ReadingCase{"a/node()", "'x',<!--c2-->,'y'"},
        ReadingCase{"a/text()", "'x','y'"},
        // A single path gives its nodes grouped by the step that found them:
        // the document node's children before those of the elements below.
        ReadingCase{"//comment()", "<!--end-->,<!--c1-->,<!--c2-->"},
        ReadingCase{"/node()", "<?top?>,r,<!--end-->"},
        ReadingCase{"processing-instruction()", "<?pi?>,<?other?>"},
        ReadingCase{"processing-instruction('other')", "<?other?>"},
        ReadingCase{"processing-instruction(\"pi\")", "<?pi?>"},
        ReadingCase{"//processing-instruction('top')", "<?top?>"},
        ReadingCase{"child::comment()", "<!--c1-->"},
        ReadingCase{"b/preceding-sibling::processing-instruction()", "<?pi?>,<?other?>"},
        ReadingCase{"a/comment()/..", "a"},
        ReadingCase{"processing-instruction()[name()='other']", "<?other?>"},
        ReadingCase{"comment()[.='c1']", "<!--c1-->"}));

TEST(TolerantOverKept, StringValues) {
    for (const bool decode : {false, true}) {
        ParsedDocument p(kKept, keeping(decode));
        EXPECT_EQ(document_xpath_string(p.doc, "a/comment()"), "c2");
        EXPECT_EQ(document_xpath_string(p.doc, "processing-instruction()"), "one");
        // An element's text leaves comments and instructions out.
        EXPECT_EQ(document_xpath_string(p.doc, "."), "xyz");
        EXPECT_EQ(document_xpath_string(p.doc, "a"), "xy");
    }
}

// Without the options the store holds neither kind, so the tests select
// nothing; processing-instruction() is a node test, never a name.
TEST(TolerantWithoutOptions, NodeTestsSelectNothing) {
    ParsedDocument p("<r><processing-instruction/><!--c--><?pi d?><comment/></r>");
    for (const char* query : {"comment()", "//comment()", "processing-instruction()", "processing-instruction('pi')"}) {
        EXPECT_EQ(describe(p.doc, document_xpath(p.doc, query)), "") << query;
    }
    EXPECT_EQ(describe(p.doc, document_xpath(p.doc, "node()")), "processing-instruction,comment");
}

std::string standard(const XmlDocument& doc, const std::string& query) {
    const QueryTree tree = compile_standard(query, {});
    Evaluation evaluation(doc);
    const XPathValue value = evaluate_standard(evaluation, tree, kDocumentNode, {});
    if (!value.is_node_set()) return standard_to_string(doc, value);
    return describe(doc, value.nodes());
}

class StandardOverKept : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(StandardOverKept, Evaluates) {
    for (const bool decode : {false, true}) {
        ParsedDocument p(kKept, keeping(decode));
        EXPECT_EQ(standard(p.doc, GetParam().query), GetParam().result) << GetParam().query << (decode ? " decoded" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    DataModel, StandardOverKept,
    ::testing::Values(
        ReadingCase{"//comment()", "<!--c1-->,<!--c2-->,<!--end-->"},
        ReadingCase{"/node()", "<?top?>,r,<!--end-->"},
        ReadingCase{"//processing-instruction()", "<?top?>,<?pi?>,<?other?>"},
        ReadingCase{"//processing-instruction('other')", "<?other?>"},
        ReadingCase{"/r/a/node()", "'x',<!--c2-->,'y'"},
        ReadingCase{"/r/a/text()", "'x','y'"},
        ReadingCase{"//b/preceding::comment()", "<!--c1-->,<!--c2-->"},
        ReadingCase{"//b/preceding-sibling::node()[1]", "<?other?>"},
        ReadingCase{"//comment()/parent::node()", "/,r,a"},
        ReadingCase{"//comment()[. = 'c2']/following-sibling::text()", "'y'"},
        ReadingCase{"(//node())[last()]", "<!--end-->"},
        ReadingCase{"string((//comment())[2])", "c2"},
        ReadingCase{"string(//processing-instruction('pi'))", "one"},
        ReadingCase{"string(/)", "xyz"},
        ReadingCase{"string(/r/a)", "xy"},
        ReadingCase{"name((//processing-instruction())[2])", "pi"},
        ReadingCase{"local-name(//processing-instruction()[2])", "other"},
        ReadingCase{"name(//comment())", ""},
        ReadingCase{"count(//node())", "12"},
        ReadingCase{"count(//text())", "3"}));

}  // namespace
}  // namespace larkspin::xpath
