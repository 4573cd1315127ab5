// Large blocks: where they come from (a bounded cache of blocks earlier
// documents and file reads gave back) and placement hints for them.
#pragma once

#include <cstddef>
#include <memory>

namespace larkspin {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
// with huge pages. The large blocks (a parse's node array and side buffer, a
// file read, to_xml's output) are written front to back into fresh memory,
// and with 4 KiB pages the first touch of each page (a fault, a page clear, a
// memory-cgroup charge) costs as much as the parse of that page itself; one
// fault per 2 MiB removes most of that. Only a hint:
// blocks under 4 MiB, systems without transparent huge pages and refusals are
// left as they are, and nothing observable about the block changes.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

// Warm memory. Parsing documents one after another (a corpus, a record
// stream) would otherwise fault in and clear fresh pages for every node
// store and file read: the allocator hands blocks this large back to the
// kernel when they are freed. Blocks of kCachedBlockMin bytes or more that
// are given back are kept instead, up to kBlockCacheBytes in all (the oldest
// are freed first past that), and handed out again; smaller ones go straight
// to the allocator, whose own free lists keep them warm. The cache is shared
// by all threads, under a lock.
inline constexpr std::size_t kCachedBlockMin = std::size_t{256} << 10;
inline constexpr std::size_t kBlockCacheBytes = std::size_t{128} << 20;

// A block of at least `bytes` bytes (its content undefined), from the cache
// when one there is large enough and at most twice that size, else from the
// allocator. `granted` receives the block's actual size, which is what
// give_block must be told. When the allocator refuses, the cache is emptied
// and the allocation tried once more; then std::bad_alloc.
void* take_block(std::size_t bytes, std::size_t& granted);
// realloc of a block from take_block to `bytes_needed` bytes, content kept:
// returns the grown block, or throws std::bad_alloc leaving the old one as it
// was, having emptied the cache and tried again first.
void* grow_block(void* block, std::size_t bytes_needed);
// Returns a block to the cache (or the allocator); null is ignored.
void give_block(void* block, std::size_t bytes) noexcept;
// Frees every cached block now; returns how many bytes that released. For
// callers that know they will not parse again soon, and for tests that count
// what is allocated.
std::size_t release_cached_blocks() noexcept;
// Bytes the cache holds.
std::size_t cached_block_bytes() noexcept;

// Owner of a block from take_block: gives it back when it goes.
struct BlockReturn {
    std::size_t bytes = 0;
    void operator()(void* block) const noexcept { give_block(block, bytes); }
};
template <typename T>
using BlockPtr = std::unique_ptr<T, BlockReturn>;

}  // namespace larkspin
