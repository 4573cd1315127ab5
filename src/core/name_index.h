// The elements of a name, kept once a query has listed them all.
//
// "//item" lists the elements named item: one pass over every record of the
// store, 420 000 of them in 30 000 item records, to find 30 000. The first
// such pass over the whole document records what it found under the name,
// in document order, and keeps it with the document like the parent table
// (parents.h); every later query of that name, from any call on the
// document, reads the list, and a query from an element reads the part of it
// that lies in the element's run of records (two binary searches). Only the
// names queried are kept, so a document queried once pays for a copy of the
// list it found and nothing more (4 bytes an element of that name); a
// full index of every name would cost its first query a hash of every
// element's name, more than the pass it replaces.
//
// Names are matched byte for byte as written ("p:a" is the name "p:a"), as
// the tolerant reading's name tests match them and as the standard reading's
// do in a document without namespaces; a name no element has is not kept.
// The store stays read-only: recording changes no answer.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/document.h"

namespace larkspin {

struct NamedElements {
    std::string_view name;          // viewed in the document: the first element's name
    std::vector<NodeIndex> elements;  // every element of that name, in index (document) order
    const NamedElements* earlier;     // the list recorded before this one
};

// The list of the elements named `name`, when one was recorded; null otherwise.
// Safe to call from several threads at once, and while another records.
inline const NamedElements* recorded_elements(const XmlDocument& document, std::string_view name) {
    // The acquire load pairs with record_elements' release store: whoever
    // sees an entry sees it filled.
    for (const NamedElements* entry = document.named_elements.load(std::memory_order_acquire); entry != nullptr;
         entry = entry->earlier) {
        if (entry->name == name) return entry;
    }
    return nullptr;
}

// Records `count` elements at `elements`, which must be every element of
// `document` whose name is the first one's, in index order, unless a list of
// that name is kept already; nothing for none. Returns the kept list, or
// null when there is none (no elements, or no memory for the copy: the
// query goes on without it).
const NamedElements* record_elements(const XmlDocument& document, const NodeIndex* elements, std::size_t count);

}  // namespace larkspin
