#include "core/ids.h"

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/char_class.h"
#include "core/namespaces.h"
#include "core/parents.h"

namespace larkspin {

namespace {

// `parents` is the document's parent table, built before the lock that
// its own build takes too.
std::unique_ptr<IdTable> build_table(const XmlDocument& document, const NodeIndex* parents) {
    auto table = std::make_unique<IdTable>();
    if (!names_may_begin_with_xml(document)) return table;
    for (std::uint64_t i = kDocumentNode + 1; i < document.node_count; ++i) {
        const auto index = static_cast<NodeIndex>(i);
        const XmlNode& node = document.node(index);
        if (node.node_kind != AttributeNode || node_name(node) != "xml:id") continue;
        // emplace keeps the first element of an ID.
        table->elements.emplace(strip_whitespace(text_view(document, node)), parents[index]);
    }
    return table;
}

}  // namespace

void release_table(const IdTable* table) noexcept { delete table; }

const IdTable& build_id_table(const XmlDocument& document) {
    const NodeIndex* parents = parent_table(document);
    const std::lock_guard<std::mutex> guard(derived_data_lock(document));
    const IdTable* table = document.ids.load(std::memory_order_relaxed);
    if (table == nullptr) {
        table = build_table(document, parents).release();
        document.ids.store(table, std::memory_order_release);
    }
    return *table;
}

}  // namespace larkspin
