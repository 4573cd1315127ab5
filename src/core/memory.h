// Placement hints for large blocks: the document's, a file's bytes, output.
#pragma once

#include <cstddef>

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

}  // namespace larkspin
