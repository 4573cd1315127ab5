/*
 * Keeps a document's recorded lists as a linked chain, newest first: entries are added at the head
 * under a lock, and readers walk the chain without one.
 */
#include "core/name_index.h"

#include <mutex>
#include <new>

namespace larkspin {

void release_table(const NamedElements* entry) noexcept {
    while (entry != nullptr) {
        // Read before the delete, which frees the link with its entry.
        const NamedElements* earlier = entry->earlier;
        delete entry;
        entry = earlier;
    }
}

const NamedElements* record_elements(const XmlDocument& document, const NodeIndex* elements, std::size_t count) {
    if (count == 0) return nullptr;
    const std::string_view name = node_name(document.node(elements[0]));
    const std::lock_guard<std::mutex> guard(derived_data_lock(document));
    const NamedElements* head = document.named_elements.load(std::memory_order_relaxed);
    // Another thread may have recorded this name first; checking under the lock keeps one list per
    // name.
    for (const NamedElements* entry = head; entry != nullptr; entry = entry->earlier) {
        if (entry->name == name) return entry;
    }
    try {
        auto* entry = new NamedElements{name, std::vector<NodeIndex>(elements, elements + count), head};
        document.named_elements.store(entry, std::memory_order_release);
        return entry;
    } catch (const std::bad_alloc&) {
        // The store comes after the allocations, so the chain is unchanged here.
        return nullptr;
    }
}

}  // namespace larkspin
