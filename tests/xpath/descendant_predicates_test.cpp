// "//test[predicate]" with predicates that read no position: the run below
// the context is scanned in document order, the tolerant reading regroups
// the survivors by parent, and comparisons with an attribute are answered
// without evaluating the predicate. Each must select what the unfiltered
// step followed by the predicate on each node alone (the self axis) selects,
// in the order of the unfiltered step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsed_document.h"
#include "xpath/evaluate.h"
#include "xpath/query.h"
#include "xpath/standard_compile.h"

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

NodeSet standard_nodes(const XmlDocument& doc, const std::string& query, NodeIndex context) {
    Evaluation evaluation(doc);
    return evaluate_standard(evaluation, compile_standard(query), context).nodes();
}

// The predicate written once as the reading answers it in place, once with
// its constant computed, which it evaluates as any other expression.
struct StandardCase {
    const char* name;
    const char* test;
    const char* predicate;
    const char* computed;
};

void PrintTo(const StandardCase& c, std::ostream* os) { *os << c.name; }

class StandardDescendantPredicate : public ::testing::TestWithParam<StandardCase> {};

TEST_P(StandardDescendantPredicate, SelectsWhatEachNodeAlonePasses) {
    const StandardCase& c = GetParam();
    for (const char* xml : {kMixed, "<r xmlns:p='u' p:k='c'><a k='c' p:k='d'><p:b k='c'/></a><a k='d'/></r>"}) {
        ParsedDocument p(xml);
        for (NodeIndex e = kDocumentNode; e < p.doc.node_count; ++e) {
            if (e != kDocumentNode && p.doc.node(e).node_kind != ElementNode) continue;
            for (const std::string axis : {".//", "descendant::"}) {
                NodeSet expected;
                for (const NodeIndex node : standard_nodes(p.doc, axis + c.test, e)) {
                    if (!standard_nodes(p.doc, std::string("self::node()[") + c.computed + "]", node).empty()) {
                        expected.push_back(node);
                    }
                }
                EXPECT_EQ(standard_nodes(p.doc, axis + c.test + "[" + c.predicate + "]", e), expected)
                    << xml << ": " << axis << c.test << " from record " << e;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Predicates, StandardDescendantPredicate,
    ::testing::Values(StandardCase{"attribute_equals_text", "*", "@k='c'", "@k=concat('c', '')"},
                      StandardCase{"text_equals_attribute", "*", "'c'=@k", "concat('c', '')=@k"},
                      StandardCase{"attribute_differs_from_text", "*", "@k!='c'", "@k!=concat('c', '')"},
                      StandardCase{"absent_attribute_differs", "*", "@z!='c'", "@z!=concat('c', '')"},
                      StandardCase{"attribute_against_number", "*", "@i=1", "@i=number('1')"},
                      StandardCase{"attribute_greater", "*", "@i > 2", "@i > number('2')"},
                      StandardCase{"child_path", "*", "a/@k='c'", "a/@k=concat('c', '')"},
                      StandardCase{"counted", "*", "count(a)=1", "count(a)=number('1')"},
                      StandardCase{"attribute_present", "*", "@k", "boolean(@k)"},
                      StandardCase{"two_predicates", "*", "@k='c'][@i", "@k=concat('c', '')][@i"},
                      StandardCase{"text_nodes", "text()", "string-length(.) = 1", "string-length(.) = number('1')"},
                      StandardCase{"any_node", "node()", "@k='c'", "@k=concat('c', '')"}),
    [](const ::testing::TestParamInfo<StandardCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace larkspin::xpath
