#include "core/parents.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace larkspin {

namespace {

// Serialises the builds, so that two threads asking a fresh document at once
// build its table once rather than each allocating and filling a copy (a
// 4-byte entry per record). A lock per document would cost every document a
// mutex for a build that happens once; one lock for all of them would make
// table reader's worker threads, each querying records of its own, wait on
// each other. So the lock is one of a few, chosen by the document's address:
// threads on different documents rarely share one.
constexpr std::size_t kBuildLocks = 64;
std::mutex build_locks[kBuildLocks];

std::mutex& build_lock_of(const XmlDocument& document) {
    // A document record is larger than 64 bytes, so the low 6 bits of its
    // address tell two documents apart no better than the rest.
    return build_locks[(reinterpret_cast<std::uintptr_t>(&document) >> 6) % kBuildLocks];
}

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
        for (NodeIndex child = record.first_child; child != kNullNode; child = document.node(child).next_sibling) {
            if (table[child] == kNullNode) table[child] = parent;
        }
        for (NodeIndex attribute = record.first_attr; attribute != kNullNode;
             attribute = document.node(attribute).next_sibling) {
            if (table[attribute] == kNullNode) table[attribute] = parent;
        }
    }
    return table;
}

}  // namespace

const NodeIndex* build_parent_table(const XmlDocument& document) {
    const std::lock_guard<std::mutex> guard(build_lock_of(document));
    NodeIndex* table = document.parents.load(std::memory_order_relaxed);
    if (table == nullptr) {
        table = build_table(document);
        document.parents.store(table, std::memory_order_release);
    }
    return table;
}

}  // namespace larkspin
