/*
 * Parses small documents and checks that subtree_end gives the index one past a node's last
 * record: where the next sibling of the node, or else of its nearest ancestor with one, begins, or
 * the node count if there is none.
 */
#include "core/subtree.h"

#include <gtest/gtest.h>

#include <string>

#include "core/parser.h"

namespace larkspin {
namespace {

// The source must outlive the document: names point into it.
const std::string kSample = "lead<r a='1'><x>t<y c='3'/></x><z><w/></z>u</r><s><v/></s>tail";

TEST(SubtreeEnd, EachElementAndTheDocumentNode) {
    XmlDocument doc;
    parse_document(doc, kSample.data(), kSample.size());
    // 2 "lead", 3 r, 4 @a, 5 x, 6 "t", 7 y, 8 @c, 9 z, 10 w, 11 "u", 12 s, 13 v, 14 "tail"
    ASSERT_EQ(doc.node_count, 15u);
    // Ends are exclusive and attributes count: y at 7 has no sibling, so its range runs past its
    // attribute at 8 to z at 9.
    const struct {
        NodeIndex node;
        NodeIndex end;
        const char* why;
    } cases[] = {
        {3, 12, "r: its next sibling s"},
        {5, 9, "x: its next sibling z"},
        {7, 9, "y, the last child of x: where x's sibling begins"},
        {10, 11, "w, the last child of z: where z's sibling (text) begins"},
        {9, 11, "z: its next sibling, the text u"},
        {13, 14, "v: where s's sibling (the text tail) begins"},
        {12, 14, "s: the text after it"},
        {1, 15, "the document node: the whole store"},
    };
    for (const auto& c : cases) EXPECT_EQ(subtree_end(doc, c.node), c.end) << c.why;
}

TEST(SubtreeEnd, LastElementRunsToTheEndOfTheStore) {
    const std::string xml = "<a><b><c/></b></a>";
    XmlDocument doc;
    parse_document(doc, xml.data(), xml.size());
    // Records 2 to 4 are a, b and c; none has a next sibling, so all three share the end 5, the
    // node count.
    for (NodeIndex node : {2u, 3u, 4u}) EXPECT_EQ(subtree_end(doc, node), 5u) << "node " << node;
}

}  // namespace
}  // namespace larkspin
