#include "core/parents.h"
#include "core/ranges.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace larkspin {

namespace {

NodeIndex* build_table(const XmlDocument& document) {
    const std::uint64_t count = document.node_count;
    auto* table = static_cast<NodeIndex*>(std::malloc(count * sizeof(NodeIndex)));
    if (table == nullptr) throw std::bad_alloc();
    std::fill_n(table, count, kNullNode);
    // Records 0 and 1 have no parent, so the scan starts at the document node's
    // chains. A child or attribute always has a larger index than its element,
    // and in a parsed store every node lies on exactly one chain; for stores
    // built by hand the first chain that holds a node names its parent.
    for (std::uint64_t i = kDocumentNode; i < count; ++i) {
        const XmlNode& record = document.node_array[i];
        if (record.node_kind != ElementNode && record.node_kind != DocumentNode) continue;
        const auto parent = static_cast<NodeIndex>(i);
        for (const NodeIndex child : children(document, record)) {
            if (table[child] == kNullNode) table[child] = parent;
        }
        for (const NodeIndex attribute : attributes(document, record)) {
            if (table[attribute] == kNullNode) table[attribute] = parent;
        }
    }
    return table;
}

}  // namespace

const NodeIndex* build_parent_table(const XmlDocument& document) {
    const std::lock_guard<std::mutex> guard(derived_data_lock(document));
    NodeIndex* table = document.parents.load(std::memory_order_relaxed);
    if (table == nullptr) {
        table = build_table(document);
        document.parents.store(table, std::memory_order_release);
    }
    return table;
}

}  // namespace larkspin
