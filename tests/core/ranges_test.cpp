// children(), attributes() and descendant_run(): the store as ranges,
// against the records a parse is known to make.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "core/ranges.h"
#include "parsed.h"

namespace larkspin {
namespace {

// Each node of a range by its name, a text by its text.
std::vector<std::string> described(const XmlDocument& doc, const SiblingRange& range) {
    std::vector<std::string> out;
    for (const NodeIndex index : range) {
        const XmlNode& node = doc.node(index);
        out.emplace_back(node.node_kind == TextNode ? text_view(doc, node) : node_name(node));
    }
    return out;
}

NodeIndex first_element_named(const XmlDocument& doc, const std::string& name) {
    for (NodeIndex i = 1; i < doc.node_count; ++i) {
        if (doc.node(i).node_kind == ElementNode && node_name(doc.node(i)) == name) return i;
    }
    return kNullNode;
}

using Names = std::vector<std::string>;

TEST(Ranges, ChildrenAndAttributesInDocumentOrder) {
    Parsed p("<r a='1' b='2'><x c='3'>t<y/></x>u<z/></r>");
    const NodeIndex r = first_element_named(p.doc, "r"), x = first_element_named(p.doc, "x");
    EXPECT_EQ(described(p.doc, children(p.doc, r)), (Names{"x", "u", "z"}));
    EXPECT_EQ(described(p.doc, attributes(p.doc, r)), (Names{"a", "b"}));
    EXPECT_EQ(described(p.doc, children(p.doc, p.doc.node(x))), (Names{"t", "y"}));
    EXPECT_EQ(described(p.doc, attributes(p.doc, p.doc.node(x))), (Names{"c"}));
    EXPECT_EQ(described(p.doc, children(p.doc, kDocumentNode)), (Names{"r"}));
}

TEST(Ranges, EmptyWhereThereIsNothing) {
    Parsed p("<r a='1'>t<e/></r>");
    const NodeIndex r = first_element_named(p.doc, "r");
    const NodeIndex attribute = *attributes(p.doc, r).begin();
    for (const NodeIndex node : {attribute, first_element_named(p.doc, "e"), *children(p.doc, r).begin()}) {
        EXPECT_TRUE(children(p.doc, node).empty()) << node;
        EXPECT_TRUE(attributes(p.doc, node).empty()) << node;
        EXPECT_EQ(children(p.doc, node).begin(), children(p.doc, node).end()) << node;
    }
    EXPECT_FALSE(children(p.doc, r).empty());
}

TEST(Ranges, WorkWithTheStandardAlgorithms) {
    Parsed p("<r><a/><b/><a/><c/></r>");
    const SiblingRange kids = children(p.doc, first_element_named(p.doc, "r"));
    EXPECT_EQ(std::distance(kids.begin(), kids.end()), 4);
    const auto is_a = [&](NodeIndex i) { return node_name(p.doc.node(i)) == "a"; };
    EXPECT_EQ(std::count_if(kids.begin(), kids.end(), is_a), 2);
    const auto c = std::find_if(kids.begin(), kids.end(), [&](NodeIndex i) { return node_name(p.doc.node(i)) == "c"; });
    ASSERT_NE(c, kids.end());
    EXPECT_EQ(std::next(c), kids.end());
}

// The descendants are the run's records that are not attributes: the run
// holds the attributes of the descendants and of the node, never the node,
// and nothing after its subtree.
TEST(Ranges, TheDescendantRunIsTheSubtreeAfterTheNode) {
    Parsed p("<r><x c='3'>t<y d='4'/></x>u<z/></r>");
    const auto descendants = [&](NodeIndex node) {
        Names out;
        for (const NodeIndex index : descendant_run(p.doc, node)) {
            const XmlNode& record = p.doc.node(index);
            if (record.node_kind == AttributeNode) continue;
            out.emplace_back(record.node_kind == TextNode ? text_view(p.doc, record) : node_name(record));
        }
        return out;
    };
    const NodeIndex x = first_element_named(p.doc, "x");
    EXPECT_EQ(descendants(x), (Names{"t", "y"}));
    EXPECT_EQ(descendants(first_element_named(p.doc, "r")), (Names{"x", "t", "y", "u", "z"}));
    EXPECT_EQ(descendant_run(p.doc, x).size(), 4u);  // c, t, y, d
    for (const NodeIndex none : {first_element_named(p.doc, "z"), *attributes(p.doc, x).begin(),
                                 *children(p.doc, x).begin()}) {
        EXPECT_TRUE(descendant_run(p.doc, none).empty()) << none;
    }
    // From the document node: every record after it.
    EXPECT_EQ(descendant_run(p.doc, kDocumentNode).stop(), p.doc.node_count);
}

}  // namespace
}  // namespace larkspin
