#include "core/document.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/doctype.h"
#include "core/memory.h"
#include "core/references.h"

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
    std::vector<ByteSpan>().swap(deferred_spans);
    decoded_texts.reset();
    entities.reset();
    parents.reset();
    namespaces.reset();
    ids.reset();
    named_elements.reset();
    namespace_node_starts.reset();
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

// Serialises the builds, so that two threads asking a fresh document at once
// build its table once rather than each allocating and filling a copy. A lock
// per document would cost every document a mutex for a build that happens
// once; one lock for all of them would make the table reader's worker
// threads, each querying records of its own, wait on each other. So the lock
// is one of a few, chosen by the document's address: threads on different
// documents rarely share one.
constexpr std::size_t kDerivedDataLocks = 64;
std::mutex derived_data_locks[kDerivedDataLocks];

// The decoded texts of `document`'s deferred spans, built once (the
// layout is XmlDocument::decoded_texts').
const ByteSpan* decoded_texts_of(const XmlDocument& document) {
    const ByteSpan* table = document.decoded_texts.load(std::memory_order_acquire);
    if (table != nullptr) return table;
    const std::lock_guard<std::mutex> guard(derived_data_lock(document));
    ByteSpan* built = document.decoded_texts.load(std::memory_order_relaxed);
    if (built != nullptr) return built;
    const std::vector<ByteSpan>& spans = document.deferred_spans;
    std::size_t bytes = 0;
    for (const ByteSpan& span : spans) bytes += span.length;
    // Decoding never lengthens a text (decode_text_to), so the bytes as
    // written bound the bytes decoded.
    built = static_cast<ByteSpan*>(std::malloc(spans.size() * sizeof(ByteSpan) + bytes));
    if (built == nullptr) throw std::bad_alloc();
    char* const first = reinterpret_cast<char*>(built + spans.size());
    char* out = first;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const char* const text = document.source + spans[i].offset;
        char* const end = decode_text_to(text, text + spans[i].length, out);
        built[i] = ByteSpan{static_cast<std::uint32_t>(out - first), static_cast<std::uint32_t>(end - out)};
        out = end;
    }
    document.decoded_texts.store(built, std::memory_order_release);
    return built;
}

std::string_view deferred_text(const XmlDocument& document, std::uint32_t index) {
    // A hand-built record may name an entry that is not there.
    if (index >= document.deferred_spans.size() || document.source == nullptr) return {};
    const ByteSpan* table = decoded_texts_of(document);
    const char* const bytes = reinterpret_cast<const char*>(table + document.deferred_spans.size());
    return {bytes + table[index].offset, table[index].length};
}

std::size_t full_length(const std::vector<LongLength>& table, std::uint32_t text_off) {
    auto it = std::lower_bound(table.begin(), table.end(), text_off,
                               [](const LongLength& e, std::uint32_t off) { return e.text_off < off; });
    if (it != table.end() && it->text_off == text_off) return it->length;
    return kSaturatedTextLen;  // a store built by hand, without the table
}

}  // namespace

std::mutex& derived_data_lock(const XmlDocument& document) {
    // A document record is larger than 64 bytes, so the low 6 bits of its
    // address tell two documents apart no better than the rest.
    return derived_data_locks[(reinterpret_cast<std::uintptr_t>(&document) >> 6) % kDerivedDataLocks];
}

std::string_view text_view(const XmlDocument& document, std::uint32_t text_off,
                           std::uint16_t text_len, std::uint8_t node_flags) {
    if (text_len == 0) return {};
    if ((node_flags & kDeferredText) != 0) return deferred_text(document, text_off);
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
