// The elements of a name that the first pass over a whole document records
// (core/name_index.h): every later query of the name reads the list, or the
// part of it in an element's run, and must select what the pass selects.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/name_index.h"
#include "parsed_document.h"
#include "xpath/evaluate.h"
#include "xpath/query.h"
#include "xpath/standard_compile.h"

namespace larkspin::xpath {
namespace {

using testing::ParsedDocument;

// An element by its name and attribute i ("a2" is <a i='2'>), a text quoted.
std::string describe(const XmlDocument& doc, const NodeSet& nodes) {
    std::string text;
    for (const NodeIndex index : nodes) {
        const XmlNode& node = doc.node(index);
        std::string one = node.node_kind == TextNode ? "'" + std::string(text_view(doc, node)) + "'"
                                                     : std::string(node_name(node));
        for (NodeIndex a = node.first_attr; a != 0; a = doc.node(a).next_sibling) {
            if (node_name(doc.node(a)) == "i") one += text_view(doc, doc.node(a));
        }
        text += (text.empty() ? "" : ",") + one;
    }
    return text;
}

NodeSet standard_nodes(const XmlDocument& doc, std::string_view query, NodeIndex context = kDocumentNode,
                       const NamespaceBindings& bindings = {}) {
    Evaluation evaluation(doc);
    XPathValue value = evaluate_standard(evaluation, compile_standard(query, bindings), context);
    return value.nodes();
}

// Nested a's, so that the tolerant reading's "//a" (grouped by parent) and
// document order differ, with a's at several depths and in two subtrees.
constexpr const char* kNested =
    "<r><b i='1'><a i='1'><a i='2'/></a><a i='3'/></b><a i='4'/>"
    "<c i='2'><a i='5'>t</a><b i='3'><a i='6'/></b></c></r>";

struct NameCase {
    const char* name;
    const char* xml;
    const char* query;     // the tolerant reading's
    const char* selected;  // in result order
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class RecordedName : public ::testing::TestWithParam<NameCase> {};

// The first call scans and records; the second reads the list.
TEST_P(RecordedName, SecondCallSelectsWhatTheFirstDid) {
    const NameCase& c = GetParam();
    ParsedDocument p(c.xml);
    EXPECT_EQ(describe(p.doc, document_xpath(p.doc, c.query)), c.selected) << c.query;
    EXPECT_EQ(describe(p.doc, document_xpath(p.doc, c.query)), c.selected) << c.query << ", from the list";
}

// From each element, the part of the list in its run against a scan of a
// document on which nothing was recorded.
TEST_P(RecordedName, ElementQueriesReadTheirPartOfTheList) {
    const NameCase& c = GetParam();
    ParsedDocument recorded(c.xml), fresh(c.xml);
    document_xpath(recorded.doc, c.query);
    for (NodeIndex e = kDocumentNode + 1; e < fresh.doc.node_count; ++e) {
        if (fresh.doc.node(e).node_kind != ElementNode) continue;
        EXPECT_EQ(element_xpath(recorded.doc, e, c.query), element_xpath(fresh.doc, e, c.query))
            << c.query << " from record " << e;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, RecordedName,
    ::testing::Values(
        NameCase{"grouped_by_parent", kNested, "//a", "a4,a1,a3,a2,a5,a6"},
        NameCase{"position_free_predicate", kNested, "//a[@i > 2]", "a4,a3,a5,a6"},
        NameCase{"first_of_each_parent", kNested, "//a[1]", "a4,a1,a2,a5,a6"},
        NameCase{"last_of_each_parent", kNested, "//a[last()]", "a4,a3,a2,a5,a6"},
        NameCase{"position_after_a_filter", kNested, "//a[@i != 1][1]", "a4,a3,a2,a5,a6"},
        NameCase{"last_after_a_filter", kNested, "//a[@i < 4][last()]", "a3,a2"},
        NameCase{"then_a_child_step", kNested, "//a/text()", "'t'"},
        NameCase{"no_such_name", kNested, "//z", ""},
        NameCase{"prefix_as_written", "<r xmlns:p='u'><p:a i='1'/><a i='2'/><q:a i='3'/></r>", "//p:a", "p:a1"},
        NameCase{"union_of_two_names", kNested, "//c | //b", "b1,c2,b3"},
        NameCase{"top_level_elements", "<a i='1'><a i='2'/></a><a i='3'/>", "//a", "a1,a3,a2"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(RecordedNameStandard, ListAndScanAgreeInDocumentOrder) {
    ParsedDocument recorded(kNested), fresh(kNested);
    EXPECT_EQ(describe(recorded.doc, standard_nodes(recorded.doc, "//a")), "a1,a2,a3,a4,a5,a6");
    EXPECT_EQ(describe(recorded.doc, standard_nodes(recorded.doc, "//a[last()]")), "a2,a3,a4,a5,a6");
    EXPECT_EQ(describe(recorded.doc, standard_nodes(recorded.doc, "//b//a")), "a1,a2,a3,a6");
    for (NodeIndex e = kDocumentNode + 1; e < fresh.doc.node_count; ++e) {
        if (fresh.doc.node(e).node_kind != ElementNode) continue;
        for (const char* query : {"descendant::a", ".//a[1]", "descendant::a[@i > 3]"}) {
            EXPECT_EQ(standard_nodes(recorded.doc, query, e), standard_nodes(fresh.doc, query, e))
                << query << " from record " << e;
        }
    }
}

// The standard reading matches names by namespace: a list recorded by bytes
// must not answer it in a document with namespaces.
TEST(RecordedNameStandard, NamespacesAreNotMatchedAsBytes) {
    ParsedDocument p("<r xmlns='u'><a/><x:a xmlns:x='v'/></r>");
    EXPECT_EQ(document_xpath(p.doc, "//a").size(), 1u);  // recorded by bytes
    EXPECT_EQ(standard_nodes(p.doc, "//a").size(), 0u);
    NamespaceBindings bindings;
    bindings.prefixes = {{"p", "u"}, {"q", "v"}};
    EXPECT_EQ(standard_nodes(p.doc, "//p:a", kDocumentNode, bindings).size(), 1u);
    EXPECT_EQ(standard_nodes(p.doc, "//q:a", kDocumentNode, bindings).size(), 1u);
}

// The list charges the limits as the scan does: a call that stops with
// QueryTooLarge stops the same way once the name is recorded.
TEST(RecordedNameLimits, ChargedAsTheScan) {
    ParsedDocument p("<r><a/><a/><a/><b><a/><a/></b></r>");
    EvaluationLimits limits;
    limits.max_nodes_produced = 4;
    for (int call = 0; call < 2; ++call) {
        EXPECT_THROW(document_xpath(p.doc, "//a", limits), QueryTooLarge) << "call " << call;
    }
    EXPECT_NE(recorded_elements(p.doc, "a"), nullptr);
    limits.max_nodes_produced = 5;
    EXPECT_EQ(document_xpath(p.doc, "//a", limits).size(), 5u);
}

// Threads that query names for the first time at once record each name
// once, and every one of them gets the whole answer.
TEST(RecordedNameThreads, ConcurrentFirstQueries) {
    std::string xml = "<r>";
    for (int i = 0; i < 2000; ++i) xml += "<a><b/><c>t</c></a>";
    xml += "</r>";
    ParsedDocument p(xml);
    const char* const queries[] = {"//a", "//b", "//c", "//a[last()]", "//c/text()"};
    const std::size_t expected[] = {2000, 2000, 2000, 1, 2000};
    std::vector<std::thread> threads;
    std::vector<std::vector<std::size_t>> sizes(4);
    for (std::size_t t = 0; t < sizes.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (const char* query : queries) sizes[t].push_back(document_xpath(p.doc, query).size());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::vector<std::size_t>& got : sizes) {
        ASSERT_EQ(got.size(), 15u);
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i % 5]) << queries[i % 5];
    }
    for (const char* name : {"a", "b", "c"}) {
        const NamedElements* list = recorded_elements(p.doc, name);
        ASSERT_NE(list, nullptr) << name;
        EXPECT_EQ(list->elements.size(), 2000u);
        for (const NamedElements* other = list->earlier; other != nullptr; other = other->earlier) {
            EXPECT_NE(other->name, list->name) << "recorded twice";
        }
    }
}

TEST(RecordedNameDocument, ReleasedAndMovedWithTheDocument) {
    ParsedDocument p(kNested);
    document_xpath(p.doc, "//a");
    XmlDocument moved = std::move(p.doc);
    EXPECT_EQ(recorded_elements(p.doc, "a"), nullptr);
    ASSERT_NE(recorded_elements(moved, "a"), nullptr);
    EXPECT_EQ(describe(moved, document_xpath(moved, "//a")), "a4,a1,a3,a2,a5,a6");
    moved.release();
    EXPECT_EQ(recorded_elements(moved, "a"), nullptr);
}

}  // namespace
}  // namespace larkspin::xpath
