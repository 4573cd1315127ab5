// The element each ID names, found once per document.
//
// Without a DTD's attribute types, the IDs a document declares are its
// xml:id attributes: each names its element, the first of two equal values
// winning, the value read without the white space at either end. Looking an
// ID up by scanning the store made "//*[id('x5')]" quadratic (a scan for
// each element: 4.3 s over 20 000 elements), so the first lookup builds a
// table of every ID in one pass over the store and keeps it with the
// document, like the namespace table (namespaces.h); later lookups, from any
// call on that document, are a hash lookup. A document none of whose names
// begins with "xml" has no xml:id, which one search of its source settles
// without reading the store (names_may_begin_with_xml).
#pragma once

#include <string_view>
#include <unordered_map>

#include "core/document.h"

namespace larkspin {

struct IdTable {
    // Each ID to its element; the keys view the document's texts.
    std::unordered_map<std::string_view, NodeIndex> elements;

    // The element with the ID `id`, 0 for none.
    NodeIndex element(std::string_view id) const {
        const auto found = elements.find(id);
        return found == elements.end() ? kNullNode : found->second;
    }
};

// id_table's first call on a document: builds the table under a lock,
// unless another thread has just done so. Call id_table instead.
const IdTable& build_id_table(const XmlDocument& document);

// The ID table of `document`. Built by the first call and kept until the
// document is released; safe to call from several threads at once. Throws
// std::bad_alloc when the table cannot be allocated, leaving the document as
// it was.
inline const IdTable& id_table(const XmlDocument& document) {
    const IdTable* table = document.ids.load(std::memory_order_acquire);
    return table != nullptr ? *table : build_id_table(document);
}

}  // namespace larkspin
