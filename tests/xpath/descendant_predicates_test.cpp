// The tolerant reading's "//test[predicate]" with predicates that read no
// position: the run below the context is scanned in document order and the
// survivors regrouped by parent, and "@name = 'text'" is compared without
// evaluating the predicate. Each must select what the unfiltered step
// followed by the predicate on each node alone (the self axis) selects, in
// the order of the unfiltered step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsed_document.h"
#include "xpath/query.h"

namespace larkspin::xpath {
namespace {

using testing::ParsedDocument;

// Matches at several depths and in sibling subtrees, so that grouping by
// parent and document order differ; attributes absent, empty, repeated and
// holding numbers; text and an attribute-only element.
constexpr const char* kMixed =
    "<r k='c'><b i='1' k='c'><a i='1' k='c'><a i='2' k=''/>x</a><a i='3' k='d'/></b>"
    "<a i='4' k='c'/><c><a i='01' k='c'>t</a><b i='3'><a i='6' k='c' k='d'/></b></c>y</r>";

struct PredicateCase {
    const char* name;
    const char* test;       // the child step's node test
    const char* predicate;  // without brackets
};

void PrintTo(const PredicateCase& c, std::ostream* os) { *os << c.name; }

// The nodes `step` selects from `context`, kept where `predicate` holds for
// the node alone.
std::vector<NodeIndex> filtered_one_by_one(const XmlDocument& doc, NodeIndex context, const std::string& step,
                                           const std::string& predicate) {
    std::vector<NodeIndex> kept;
    const std::vector<NodeIndex> all =
        context == kDocumentNode ? document_xpath(doc, step) : element_xpath(doc, context, step);
    for (const NodeIndex node : all) {
        const std::string self = doc.node(node).node_kind == ElementNode ? "self::*" : "self::node()";
        if (!element_xpath(doc, node, self + "[" + predicate + "]").empty()) kept.push_back(node);
    }
    return kept;
}

class DescendantPredicate : public ::testing::TestWithParam<PredicateCase> {};

TEST_P(DescendantPredicate, SelectsWhatEachNodeAlonePasses) {
    const PredicateCase& c = GetParam();
    ParsedDocument p(kMixed);
    const std::string test = c.test, predicate = c.predicate;
    const std::vector<NodeIndex> expected = filtered_one_by_one(p.doc, kDocumentNode, "//" + test, predicate);
    EXPECT_EQ(document_xpath(p.doc, "//" + test + "[" + predicate + "]"), expected);
    for (NodeIndex e = kDocumentNode + 1; e < p.doc.node_count; ++e) {
        if (p.doc.node(e).node_kind != ElementNode) continue;
        EXPECT_EQ(element_xpath(p.doc, e, ".//" + test + "[" + predicate + "]"),
                  filtered_one_by_one(p.doc, e, ".//" + test, predicate))
            << "from record " << e;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Predicates, DescendantPredicate,
    ::testing::Values(PredicateCase{"attribute_equals_text", "*", "@k='c'"},
                      PredicateCase{"text_equals_attribute", "*", "'c'=@k"},
                      PredicateCase{"attribute_differs_from_text", "*", "@k!='c'"},
                      PredicateCase{"empty_text", "*", "@k=''"},
                      PredicateCase{"absent_attribute_differs", "*", "@z!='c'"},
                      PredicateCase{"literal_reading_as_number", "*", "@i='1'"},
                      PredicateCase{"attribute_against_number", "*", "@i=1"},
                      PredicateCase{"attribute_greater", "*", "@i > 2"},
                      PredicateCase{"attribute_present", "*", "@k"},
                      PredicateCase{"two_predicates", "*", "@k='c'][@i"},
                      PredicateCase{"either_text", "*", "@k='d' or @i='3'"},
                      PredicateCase{"any_node", "node()", "@k='c'"},
                      PredicateCase{"name_test", "a", "@k='c'"}),
    [](const ::testing::TestParamInfo<PredicateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace larkspin::xpath
