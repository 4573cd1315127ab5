// Placement hints for the document's large blocks.
#pragma once

#include <cstddef>

namespace larkspin {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
// with huge pages. A parse writes its node array and side buffer front to back
// into fresh memory, and with 4 KiB pages the first touch of each page (a
// fault, a page clear, a memory-cgroup charge) costs as much as the parse of
// that page itself; one fault per 2 MiB removes most of that. Only a hint:
// blocks under 4 MiB, systems without transparent huge pages and refusals are
// left as they are, and nothing observable about the block changes.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

}  // namespace larkspin
