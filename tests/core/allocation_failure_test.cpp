// Allocations made to fail on purpose: whichever allocation of a parse fails,
// the parse throws std::bad_alloc, the document is left empty, and every block
// allocated so far has been released.
//
// The node array comes from malloc/realloc and everything else from operator
// new. core_tests links with -Wl,--wrap=malloc,--wrap=realloc,--wrap=free, so
// the library's own calls land in the wrappers below; operator new and delete
// are replaced for the whole program. Both count live blocks and can fail the
// n-th allocation; disarmed (the default) they only pass calls through.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/parents.h"
#include "core/memory.h"
#include "core/parser.h"
#include "core/text.h"

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void __real_free(void* block);
}

namespace {

struct AllocationCounter {
    bool armed = false;
    long countdown = 0;   // allocations left before the one that fails
    long live = 0;        // blocks allocated and not yet released, while armed
    long allocations = 0; // allocations seen while armed

    // True when this allocation must fail.
    bool fail_now() {
        if (!armed) return false;
        ++allocations;
        return countdown-- == 0;
    }
};

AllocationCounter counter;

}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t size) {
    if (counter.fail_now()) return nullptr;
    void* block = __real_malloc(size);
    if (counter.armed && block != nullptr) ++counter.live;
    return block;
}

void* __wrap_realloc(void* block, std::size_t size) {
    if (counter.fail_now()) return nullptr;  // the old block stays valid, as realloc promises
    void* grown = __real_realloc(block, size);
    if (counter.armed && block == nullptr && grown != nullptr) ++counter.live;
    return grown;
}

void __wrap_free(void* block) {
    if (counter.armed && block != nullptr) --counter.live;
    __real_free(block);
}

}  // extern "C"

void* operator new(std::size_t size) {
    if (counter.fail_now()) throw std::bad_alloc();
    void* block = __real_malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    if (counter.armed) ++counter.live;
    return block;
}

void operator delete(void* block) noexcept {
    if (counter.armed && block != nullptr) --counter.live;
    __real_free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace larkspin {
namespace {

// Every kind of allocation a parse makes, in either reading: the node array
// and its growth by doubling, the side buffer, and the tables of texts longer
// than 65535 bytes (decoding puts the value with a reference in the side
// buffer's table and joins the text around the CDATA section into one).
std::string demanding_input() {
    std::string xml = "<r v='" + std::string(70000, 'v') + "' w='&amp;" + std::string(70000, 'w') + "'>";
    for (int i = 0; i < 3000; ++i) xml += "<a x='1'>t</a>";
    xml += std::string(70000, 't') + "<![CDATA[]]>" + std::string(35000, 't') + "</r>";
    return xml;
}

// Valgrind puts its own operator new in place of the one above, so under it
// the failures could not be placed; it checks leaks by itself anyway.
bool under_valgrind() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

// Runs `work` with the n-th allocation failing, for every n until the work
// succeeds; returns how many allocations the work makes.
template <typename Work>
long fail_each_allocation_in_turn(Work work) {
    for (long n = 0;; ++n) {
        // Blocks cached before the count starts (by earlier tests of the
        // same program) would be freed inside it and count as negative.
        release_cached_blocks();
        counter = AllocationCounter{true, n, 0, 0};
        bool failed = false;
        try {
            work(failed);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        // Blocks the parse gave back to the warm-memory cache are held on
        // purpose; freeing them first leaves only what leaked.
        release_cached_blocks();
        const AllocationCounter seen = counter;
        counter.armed = false;
        EXPECT_EQ(seen.live, 0) << "blocks left behind when allocation " << n << " failed";
        if (!failed) return seen.allocations;
        if (n > 10000) {
            ADD_FAILURE() << "work never succeeded";
            return seen.allocations;
        }
    }
}

class AllocationFailureInParse : public ::testing::TestWithParam<bool> {};

TEST_P(AllocationFailureInParse, ReleasesEverythingWhicheverAllocationFails) {
    if (under_valgrind()) GTEST_SKIP() << "valgrind replaces operator new";
    const std::string xml = demanding_input();
    const long allocations = fail_each_allocation_in_turn([&](bool& failed) {
        XmlDocument doc;
        try {
            parse_document(doc, xml.data(), xml.size(), ParseOptions{GetParam()});
        } catch (const std::bad_alloc&) {
            failed = true;
            // Left empty, not half-built.
            EXPECT_EQ(doc.node_array, nullptr);
            EXPECT_EQ(doc.node_count, 0u);
            EXPECT_EQ(doc.node_capacity, 0u);
            EXPECT_EQ(doc.side_buffer.capacity(), 0u);
            EXPECT_TRUE(doc.long_side_lengths.empty());
            EXPECT_TRUE(doc.long_source_lengths.empty());
            EXPECT_EQ(doc.root_element, 0u);
            EXPECT_FALSE(doc.decoded);
        }
    });
    // The input needs the node array, at least one doubling, the side buffer
    // and both long-length tables.
    EXPECT_GE(allocations, 5);
}

INSTANTIATE_TEST_SUITE_P(Readings, AllocationFailureInParse, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Decoding" : "Default");
                         });

TEST(AllocationFailure, TextContentReleasesWhatItHeld) {
    if (under_valgrind()) GTEST_SKIP() << "valgrind replaces operator new";
    const std::string xml = demanding_input();
    XmlDocument doc;
    parse_document(doc, xml.data(), xml.size());
    const long allocations = fail_each_allocation_in_turn(
        [&](bool&) { EXPECT_EQ(text_content(doc, kDocumentNode).size(), 3000u + 70000u + 35000u); });
    EXPECT_GE(allocations, 1);
}

TEST(AllocationFailure, ParentTableLeavesTheDocumentUsable) {
    if (under_valgrind()) GTEST_SKIP() << "valgrind replaces operator new";
    const std::string xml = "<r><a x='1'/></r>";
    XmlDocument doc;
    parse_document(doc, xml.data(), xml.size());
    counter = AllocationCounter{true, 0, 0, 0};
    EXPECT_THROW(parent_table(doc), std::bad_alloc);
    counter.armed = false;
    EXPECT_EQ(doc.parents.load(), nullptr);
    EXPECT_EQ(text_content(doc, kDocumentNode), "");
    // A later call builds the table.
    EXPECT_EQ(parent_of(doc, 4), 3u);
}

}  // namespace
}  // namespace larkspin
