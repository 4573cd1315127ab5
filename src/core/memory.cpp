#include "core/memory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace larkspin {

namespace {

constexpr std::size_t kSmallPage = 4096;
// Below this a block holds at most one whole huge page, and small documents
// are better served by the allocator's ordinary reuse of its pages.
constexpr std::size_t kAdviseFrom = std::size_t{4} << 20;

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

}  // namespace larkspin
