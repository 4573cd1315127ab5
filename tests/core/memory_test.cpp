#include "core/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/parser.h"
#include "core/text.h"

namespace larkspin {
namespace {

class BlockCacheTest : public ::testing::Test {
protected:
    void SetUp() override { release_cached_blocks(); }
    void TearDown() override { release_cached_blocks(); }
};

TEST_F(BlockCacheTest, GivenBackBlocksAreHandedOutAgainForSimilarSizes) {
    std::size_t granted = 0;
    void* block = take_block(kCachedBlockMin * 2, granted);
    EXPECT_EQ(granted, kCachedBlockMin * 2);
    std::memset(block, 'x', granted);  // writable whole
    give_block(block, granted);
    EXPECT_EQ(cached_block_bytes(), granted);

    // More than twice the request is not handed out: it would hold pages
    // the new owner never uses.
    std::size_t small = 0;
    void* other = take_block(kCachedBlockMin - 1, small);
    EXPECT_NE(other, block);
    give_block(other, small);  // below the cached sizes: straight to the allocator
    EXPECT_EQ(cached_block_bytes(), granted);

    std::size_t again = 0;
    EXPECT_EQ(take_block(kCachedBlockMin * 2 - 100, again), block);
    EXPECT_EQ(again, kCachedBlockMin * 2);
    EXPECT_EQ(cached_block_bytes(), 0u);
    give_block(block, again);
    EXPECT_EQ(release_cached_blocks(), again);
    EXPECT_EQ(cached_block_bytes(), 0u);
}

TEST_F(BlockCacheTest, HoldsAtMostItsBoundFreeingTheOldestFirst) {
    std::vector<void*> blocks;
    const std::size_t size = kBlockCacheBytes / 4;
    for (int i = 0; i < 6; ++i) {
        std::size_t granted = 0;
        blocks.push_back(take_block(size, granted));
    }
    for (void* block : blocks) give_block(block, size);
    EXPECT_EQ(cached_block_bytes(), kBlockCacheBytes);
    // The two oldest went back to the allocator; the newest are still here.
    std::size_t granted = 0;
    void* newest = take_block(size, granted);
    EXPECT_TRUE(newest == blocks[2] || newest == blocks[3] || newest == blocks[4] || newest == blocks[5]);
    give_block(newest, granted);

    // Beyond the count bound too: many small cached blocks.
    release_cached_blocks();
    for (int i = 0; i < 40; ++i) {
        void* block = take_block(kCachedBlockMin, granted);
        give_block(block, granted);
        void* held = take_block(kCachedBlockMin * 3, granted);  // not the cached one: too large
        give_block(held, granted);
    }
    EXPECT_LE(cached_block_bytes(), 16 * kCachedBlockMin * 3);
}

// Documents parsed one after another reuse each other's node blocks: every
// one still reads back exactly its own content, including one parsed into
// the block of a larger one.
TEST_F(BlockCacheTest, DocumentsInALoopReadBackTheirOwnContent) {
    for (int round = 0; round < 6; ++round) {
        std::string xml = "<r>";
        const int items = round % 2 == 0 ? 40000 : 25000;
        for (int i = 0; i < items; ++i) xml += "<a x='" + std::to_string(round) + "'>t</a>";
        xml += "</r>";
        XmlDocument doc;
        parse_document(doc, xml.data(), xml.size());
        ASSERT_EQ(doc.node_count, 2u + 1 + 3u * static_cast<unsigned>(items)) << round;
        EXPECT_EQ(text_view(doc, doc.node(4)), std::to_string(round));
        EXPECT_EQ(text_content(doc, doc.root_element), std::string(static_cast<std::size_t>(items), 't'));
        EXPECT_EQ(doc.node(doc.node_count - 1).next_sibling, 0u);
    }
    EXPECT_GT(cached_block_bytes(), 0u);
}

}  // namespace
}  // namespace larkspin
