/*
 * Checks the parent lookup built beside a parsed document. Parses strings and compares parent_of
 * with indices worked out by hand, then watches doc.parents to see when the table appears and who
 * holds it. The table comes into being at the first request, so a test that needs an unbuilt one
 * must look at doc.parents before calling parent_of or parent_table.
 */
#include "core/parents.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/parser.h"

namespace larkspin {
namespace {

// A temporary string passed here is gone once the statement ends, so such a document may be asked
// for parents but not for names.
XmlDocument parsed(const std::string& xml) {
    XmlDocument doc;
    parse_document(doc, xml.data(), xml.size());
    return doc;
}

// The source must outlive the document: names point into it.
const std::string kSample = "lead<r a='1' b='2'><x>t<y c='3'/></x>u</r><s/>tail";

TEST(ParentTable, EveryRecordKind) {
    const XmlDocument doc = parsed(kSample);
    // 2 "lead", 3 r, 4 @a, 5 @b, 6 x, 7 "t", 8 y, 9 @c, 10 "u", 11 s, 12 "tail"
    ASSERT_EQ(doc.node_count, 13u);
    // Indexed by record: entry 9 is 8 because @c belongs to y, and top-level records 2, 3, 11 and
    // 12 have the document record 1 as parent.
    const std::vector<NodeIndex> expected = {0, 0, 1, 1, 3, 3, 3, 6, 6, 8, 3, 1, 1};
    for (NodeIndex i = 0; i < doc.node_count; ++i) EXPECT_EQ(parent_of(doc, i), expected[i]) << "node " << i;
    EXPECT_EQ(parent_of(doc, 13), 0u) << "past the store";
    EXPECT_EQ(parent_of(doc, 0xFFFFFFFFu), 0u);
}

TEST(ParentTable, EmptyAndUnparsedDocuments) {
    const XmlDocument empty = parsed("");
    EXPECT_EQ(parent_of(empty, 0), 0u);
    EXPECT_EQ(parent_of(empty, 1), 0u);
    const XmlDocument never_parsed;
    EXPECT_EQ(parent_of(never_parsed, 1), 0u);
    EXPECT_EQ(never_parsed.parents.load(), nullptr) << "nothing to build for an empty store";
}

TEST(ParentTable, BuiltOnFirstNeedAndKept) {
    const XmlDocument doc = parsed(kSample);
    EXPECT_EQ(doc.parents.load(), nullptr);
    const NodeIndex* table = parent_table(doc);
    EXPECT_EQ(doc.parents.load(), table);
    EXPECT_EQ(parent_table(doc), table);
}

TEST(ParentTable, MovesWithTheDocument) {
    XmlDocument doc = parsed(kSample);
    const NodeIndex* table = parent_table(doc);
    XmlDocument moved(std::move(doc));
    // The source must let go of the table, or two documents would hold the same one.
    EXPECT_EQ(doc.parents.load(), nullptr);
    EXPECT_EQ(moved.parents.load(), table);
    XmlDocument assigned = parsed("<z/>");
    parent_table(assigned);  // released by the assignment
    assigned = std::move(moved);
    EXPECT_EQ(parent_table(assigned), table);
    EXPECT_EQ(parent_of(assigned, 9), 8u);
}

TEST(ParentTable, ConcurrentFirstUseBuildsOneTable) {
    // Deep and wide enough that a build takes long next to a thread start.
    std::string xml;
    for (int i = 0; i < 2000; ++i) xml += "<d>";
    for (int i = 0; i < 30000; ++i) xml += "<e k='v'/>";
    for (int i = 0; i < 2000; ++i) xml += "</d>";
    // A fresh parse each round starts again without a table, giving the two threads another chance
    // to collide.
    for (int round = 0; round < 8; ++round) {
        const XmlDocument doc = parsed(xml);
        const NodeIndex last = static_cast<NodeIndex>(doc.node_count - 1);  // the last @k
        const NodeIndex* seen[2] = {nullptr, nullptr};
        NodeIndex parents[2] = {0, 0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                parents[t] = parent_of(doc, last);
                seen[t] = parent_table(doc);
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(seen[0], seen[1]);
        // An attribute's record directly follows its element here, so the last @k has the record
        // before it as parent.
        EXPECT_EQ(parents[0], last - 1);
        EXPECT_EQ(parents[1], last - 1);
    }
}

}  // namespace
}  // namespace larkspin
