#include "core/document.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/memory.h"

namespace larkspin {

XmlDocument::XmlDocument(XmlDocument&& other) noexcept
    : node_array(std::exchange(other.node_array, nullptr)),
      node_count(std::exchange(other.node_count, 0)),
      node_capacity(std::exchange(other.node_capacity, 0)),
      side_buffer(std::move(other.side_buffer)),
      source(std::exchange(other.source, nullptr)),
      root_element(std::exchange(other.root_element, 0)),
      decoded(std::exchange(other.decoded, false)),
      long_source_lengths(std::move(other.long_source_lengths)),
      long_side_lengths(std::move(other.long_side_lengths)),
      parents(other.parents.exchange(nullptr, std::memory_order_relaxed)) {
    other.side_buffer.clear();
    other.long_source_lengths.clear();
    other.long_side_lengths.clear();
}

XmlDocument& XmlDocument::operator=(XmlDocument&& other) noexcept {
    if (this != &other) {
        release();
        node_array = std::exchange(other.node_array, nullptr);
        node_count = std::exchange(other.node_count, 0);
        node_capacity = std::exchange(other.node_capacity, 0);
        side_buffer = std::move(other.side_buffer);
        source = std::exchange(other.source, nullptr);
        root_element = std::exchange(other.root_element, 0);
        decoded = std::exchange(other.decoded, false);
        long_source_lengths = std::move(other.long_source_lengths);
        long_side_lengths = std::move(other.long_side_lengths);
        parents.store(other.parents.exchange(nullptr, std::memory_order_relaxed), std::memory_order_relaxed);
        other.side_buffer.clear();
        other.long_source_lengths.clear();
        other.long_side_lengths.clear();
    }
    return *this;
}

XmlDocument::~XmlDocument() { release(); }

void XmlDocument::release() noexcept {
    give_block(node_array, node_capacity * sizeof(XmlNode));
    node_array = nullptr;
    node_count = 0;
    node_capacity = 0;
    std::vector<char>().swap(side_buffer);
    source = nullptr;
    root_element = 0;
    decoded = false;
    std::vector<LongLength>().swap(long_source_lengths);
    std::vector<LongLength>().swap(long_side_lengths);
    std::free(parents.exchange(nullptr, std::memory_order_relaxed));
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
