// Where the subtree of an element ends in the store.
#pragma once

#include "core/document.h"

namespace larkspin {

// One past the last record of the subtree of `node`, an element or the
// document node: the records of the node itself, its attributes and all its
// descendants with theirs, which take the consecutive indices from `node` on
// (index order is document order). So the subtree ends where the next sibling
// of the node, or of its nearest ancestor that has one, begins, or at the end
// of the store. O(depth) after the parent table (parents.h) is built, and
// throws std::bad_alloc when it cannot be.
NodeIndex subtree_end(const XmlDocument& document, NodeIndex node);

}  // namespace larkspin
