// The parent of every node, found once per document.
//
// The store links parents to children only (document.h), so a parent is a
// search. The first call that needs one builds a table of every record's
// parent in one pass over the store (4 bytes a record) and keeps it with the
// document; every later lookup, from any call on that document, is one load.
#pragma once

#include "core/document.h"

namespace larkspin {

// The parent of every record of `document`, indexed by node: for a child the
// element or document node whose child chain holds it (1 for top-level
// nodes), for an attribute the element that holds it, 0 for records 0 and 1.
// Built by the first call and kept until the document is released; safe to
// call from several threads at once (the table is built once). Throws
// std::bad_alloc when the table cannot be allocated, leaving the document as
// it was, so a later call tries again.
const NodeIndex* parent_table(const XmlDocument& document);

// One entry of parent_table; 0 for an index past the store.
inline NodeIndex parent_of(const XmlDocument& document, NodeIndex node) {
    return node < document.node_count ? parent_table(document)[node] : kNullNode;
}

}  // namespace larkspin
