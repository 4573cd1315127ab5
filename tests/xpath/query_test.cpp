// A compiled Query's operations in both readings: where each starts, what a
// document and an element read of a union, and what the node lists refuse.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "parsed_document.h"
#include "xpath/query.h"

namespace larkspin::xpath {
namespace {

using testing::ParsedDocument;

constexpr const char* kXml = "<r xmlns:p='urn:p'><a><c>1</c></a><b>2</b><p:d>3</p:d></r>";

std::string names(const XmlDocument& doc, const std::vector<NodeIndex>& nodes) {
    std::string text;
    for (const NodeIndex n : nodes) {
        text += (text.empty() ? "" : ",") + (n == kDocumentNode ? std::string("/") : std::string(node_name(doc.node(n))));
    }
    return text;
}

struct NodesCase {
    Reading reading;
    const char* query;
    bool from_element_a;  // else from the document
    const char* nodes;
};

void PrintTo(const NodesCase& c, std::ostream* os) { *os << c.query << (c.from_element_a ? " from a" : ""); }

class QueryNodes : public ::testing::TestWithParam<NodesCase> {};

TEST_P(QueryNodes, SelectsFromItsContext) {
    const NodesCase& c = GetParam();
    const ParsedDocument p(kXml);
    const NodeIndex a = p.doc.node(p.doc.root_element).first_child;
    const auto query = Query::compile(c.query, c.reading, {{{"q", "urn:p"}}, std::nullopt});
    const std::vector<NodeIndex> nodes = c.from_element_a ? query->element_nodes(p.doc, a, {}, "xpath")
                                                          : query->document_nodes(p.doc, {}, "xpath");
    EXPECT_EQ(names(p.doc, nodes), c.nodes);
}

INSTANTIATE_TEST_SUITE_P(
    BothReadings, QueryNodes,
    ::testing::Values(
        // The tolerant reading: a document starts at the root element and
        // reads a union whole; an element reads the first member only and
        // ignores a leading "/".
        NodesCase{Reading::Tolerant, "a|b", false, "a,b"}, NodesCase{Reading::Tolerant, "b|a", false, "a,b"},
        NodesCase{Reading::Tolerant, "c|b", true, "c"}, NodesCase{Reading::Tolerant, "/c", true, "c"},
        NodesCase{Reading::Tolerant, "/r/b", false, "b"},
        // The standard reading starts at the document node or the element,
        // and its prefixes are the bound ones, not the document's.
        NodesCase{Reading::Standard, "r/b", false, "b"}, NodesCase{Reading::Standard, "/", false, "/"},
        NodesCase{Reading::Standard, "c | ../b", true, "c,b"}, NodesCase{Reading::Standard, "//q:d", false, "p:d"}));

TEST(Query, StandardListsRefuseAValueThatIsNoNodeSetNamingTheCaller) {
    const ParsedDocument p(kXml);
    const auto query = Query::compile("count(//b)", Reading::Standard);
    try {
        query->document_nodes(p.doc, {}, "xpath_values");
        FAIL() << "a number listed as nodes";
    } catch (const XPathError& error) {
        EXPECT_STREQ(error.what(),
                     "xpath_values() needs a query that gives a node-set; this one gives a number (evaluate() "
                     "returns any value)");
    }
    EXPECT_THROW(query->element_nodes(p.doc, p.doc.root_element, {}, "xpath"), XPathError);
    EXPECT_EQ(query->document_string(p.doc, {}), "1");
    EXPECT_EQ(query->evaluate(p.doc, kDocumentNode, {}).as_number(), 1.0);
}

TEST(Query, TheDocumentStringIsEachReadingsOwn) {
    const ParsedDocument p(kXml);
    EXPECT_EQ(Query::compile("*", Reading::Tolerant)->document_string(p.doc, {}), "1");  // the first node's
    EXPECT_EQ(Query::compile("b|a", Reading::Tolerant)->document_string(p.doc, {}), "1");
    EXPECT_EQ(Query::compile("concat(r/b, '!')", Reading::Standard)->document_string(p.doc, {}), "2!");
    EXPECT_EQ(Query::compile("r/zz", Reading::Tolerant)->document_string(p.doc, {}), "");
}

TEST(Query, CompilingRefusesWhatEachReadingRefuses) {
    EXPECT_THROW(Query::compile("a[", Reading::Standard), XPathError);
    EXPECT_THROW(Query::compile("//x:y", Reading::Standard), XPathError);  // an unbound prefix
    EXPECT_NO_THROW(Query::compile("a[", Reading::Tolerant));              // the tolerant reading never refuses
    EXPECT_THROW(Query::compile("count(//b)", Reading::Tolerant)->evaluate(ParsedDocument(kXml).doc, 0, {}),
                 std::logic_error);
}

}  // namespace
}  // namespace larkspin::xpath
