#include "core/memory.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace larkspin {

namespace {

constexpr std::size_t kSmallPage = 4096;
// Below this a block holds at most one whole huge page, and small documents
// are better served by the allocator's ordinary reuse of its pages.
constexpr std::size_t kAdviseFrom = std::size_t{4} << 20;
// Blocks kept, at most: a handful of documents and file reads in flight.
constexpr std::size_t kCachedBlocksMax = 16;

struct CachedBlock {
    void* data;
    std::size_t bytes;
};

// Holds no heap memory of its own (a fixed array of entries), so taking
// and giving blocks never allocates and the cache itself never shows as a
// block left behind.
class BlockCache {
public:
    // A cached block of `bytes` to 2 * `bytes` bytes, the smallest there is;
    // null when there is none. A larger one would keep pages resident that
    // the new owner never uses.
    void* take(std::size_t bytes, std::size_t& granted) {
        const std::lock_guard<std::mutex> hold(lock_);
        std::size_t best = count_;
        for (std::size_t i = 0; i < count_; ++i) {
            const std::size_t size = blocks_[i].bytes;
            if (size >= bytes && size / 2 <= bytes && (best == count_ || size < blocks_[best].bytes)) best = i;
        }
        if (best == count_) return nullptr;
        const CachedBlock found = blocks_[best];
        remove(best, 1);
        granted = found.bytes;
        return found.data;
    }

    void give(void* block, std::size_t bytes) noexcept {
        const std::lock_guard<std::mutex> hold(lock_);
        // The oldest go first: the freshest block is the one most likely
        // still in the processor's caches.
        std::size_t drop = 0;
        std::size_t kept = total_;
        while (drop < count_ && (kept + bytes > kBlockCacheBytes || count_ - drop == kCachedBlocksMax)) {
            kept -= blocks_[drop].bytes;
            std::free(blocks_[drop].data);
            ++drop;
        }
        remove(0, drop);
        blocks_[count_++] = CachedBlock{block, bytes};
        total_ += bytes;
    }

    std::size_t release() noexcept {
        const std::lock_guard<std::mutex> hold(lock_);
        const std::size_t released = total_;
        for (std::size_t i = 0; i < count_; ++i) std::free(blocks_[i].data);
        count_ = 0;
        total_ = 0;
        return released;
    }

    std::size_t bytes() noexcept {
        const std::lock_guard<std::mutex> hold(lock_);
        return total_;
    }

private:
    // Forgets entries [first, first + n), keeping the order of the rest.
    void remove(std::size_t first, std::size_t n) {
        for (std::size_t i = first; i < first + n; ++i) total_ -= blocks_[i].bytes;
        for (std::size_t i = first; i + n < count_; ++i) blocks_[i] = blocks_[i + n];
        count_ -= n;
    }

    std::mutex lock_;
    CachedBlock blocks_[kCachedBlocksMax];  // oldest first
    std::size_t count_ = 0;
    std::size_t total_ = 0;
};

// Built in static storage and never destroyed: documents may give blocks
// back after static destruction has begun (a Python object collected at
// interpreter exit).
BlockCache& cache() {
    alignas(BlockCache) static unsigned char storage[sizeof(BlockCache)];
    static BlockCache* const instance = new (storage) BlockCache;
    return *instance;
}

bool cacheable(std::size_t bytes) { return bytes >= kCachedBlockMin && bytes <= kBlockCacheBytes; }

}  // namespace

void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < kAdviseFrom) return;
    // The hint covers every page the block touches, not only its whole huge
    // pages: a large block is a mapping of its own, and marking only part of
    // it would split the mapping in two, after which the kernel can no longer
    // move it whole when realloc grows it, and realloc falls back to a copy.
    // Only the 2 MiB-aligned stretches inside get huge pages.
    const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(kSmallPage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes + kSmallPage - 1) & ~(kSmallPage - 1);
    // A refusal (no transparent huge pages, an old kernel) only means the
    // block keeps ordinary pages, so the result is ignored.
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void* take_block(std::size_t bytes, std::size_t& granted) {
    if (bytes == 0) bytes = 1;
    if (cacheable(bytes)) {
        if (void* cached = cache().take(bytes, granted)) return cached;
    }
    void* block = std::malloc(bytes);
    if (block == nullptr && cache().release() != 0) block = std::malloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    advise_huge_pages(block, bytes);
    granted = bytes;
    return block;
}

void* grow_block(void* block, std::size_t bytes_needed) {
    void* grown = std::realloc(block, bytes_needed);
#if defined(__GNUC__) && !defined(__clang__)
    // A realloc that fails leaves the block as it was, so trying again with
    // it is sound; GCC's use-after-free check does not know the failure case.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
    if (grown == nullptr && cache().release() != 0) grown = std::realloc(block, bytes_needed);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    if (grown == nullptr) throw std::bad_alloc();
    advise_huge_pages(grown, bytes_needed);
    return grown;
}

void give_block(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    if (cacheable(bytes)) {
        cache().give(block, bytes);
    } else {
        std::free(block);
    }
}

std::size_t release_cached_blocks() noexcept { return cache().release(); }

std::size_t cached_block_bytes() noexcept { return cache().bytes(); }

}  // namespace larkspin
