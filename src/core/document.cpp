#include "core/document.h"

#include <algorithm>
#include <cstdlib>

#include "core/doctype.h"
#include "core/memory.h"

namespace larkspin {

void XmlDocument::release() noexcept {
    node_array.reset();
    node_count = 0;
    node_capacity = 0;
    std::vector<char>().swap(side_buffer);
    source = nullptr;
    source_size = 0;
    root_element = 0;
    decoded = false;
    std::vector<LongLength>().swap(long_source_lengths);
    std::vector<LongLength>().swap(long_side_lengths);
    entities.reset();
    parents.reset();
    namespaces.reset();
}

void XmlDocument::reserve_nodes(std::uint64_t capacity) {
    const std::size_t bytes = capacity * sizeof(XmlNode);
    if (!node_array) {
        std::size_t granted = 0;
        void* block = take_block(bytes, granted);
        node_array = BlockPtr<XmlNode[]>(static_cast<XmlNode*>(block), BlockReturn{granted});
        node_capacity = granted / sizeof(XmlNode);
    } else if (capacity > node_capacity) {
        void* grown = grow_block(node_array.get(), bytes);
        (void)node_array.release();  // grow_block moved or freed the old block
        node_array = BlockPtr<XmlNode[]>(static_cast<XmlNode*>(grown), BlockReturn{bytes});
        node_capacity = capacity;
    }
}

namespace {

std::size_t full_length(const std::vector<LongLength>& table, std::uint32_t text_off) {
    auto it = std::lower_bound(table.begin(), table.end(), text_off,
                               [](const LongLength& e, std::uint32_t off) { return e.text_off < off; });
    if (it != table.end() && it->text_off == text_off) return it->length;
    return kSaturatedTextLen;  // a store built by hand, without the table
}

}  // namespace

std::string_view text_view(const XmlDocument& document, std::uint32_t text_off,
                           std::uint16_t text_len, std::uint8_t node_flags) {
    if (text_len == 0) return {};
    const bool in_side = (node_flags & kSideText) != 0 || document.source == nullptr;
    std::size_t length = text_len;
    if (text_len == kSaturatedTextLen) {
        // Which table holds the entry follows the flag, not the fallback: an
        // attribute read from the side buffer only happens for hand-built stores.
        length = full_length((node_flags & kSideText) ? document.long_side_lengths
                                                      : document.long_source_lengths,
                             text_off);
    }
    if (!in_side) return {document.source + text_off, length};
    // The side buffer knows its size, so a hand-built record that names bytes
    // past its end yields only what is there rather than reading beyond it.
    const std::size_t size = document.side_buffer.size();
    if (text_off >= size) return {};
    return {document.side_buffer.data() + text_off, std::min(length, size - text_off)};
}

}  // namespace larkspin
