// The store invariants every parse must keep, and a read of every node the
// way the module does (names, text views, text content, both
// serializations), shared by the targets that parse. Also checks that every
// element's subtree is the run of records iter() scans.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/document.h"
#include "core/parents.h"
#include "core/subtree.h"
#include "core/text.h"
#include "serialize/serializer.h"

namespace larkspin::fuzzing {

inline void require(bool condition) {
    if (!condition) std::abort();
}

// Reads every byte of a view, so ASan sees any read outside its buffer.
inline std::size_t touch(std::string_view view) {
    std::size_t sum = 0;
    for (char c : view) sum += static_cast<unsigned char>(c);
    return sum;
}

// subtree_end of every element gives exactly its subtree: the records from
// the element to the end all descend from it (each one's parent lies between
// the element and itself), and their number is the subtree's size.
inline void check_subtrees(const XmlDocument& doc) {
    std::vector<std::uint64_t> size(doc.node_count, 1);
    for (std::uint64_t j = doc.node_count - 1; j > kDocumentNode; --j) size[parent_of(doc, j)] += size[j];
    for (NodeIndex i = 2; i < doc.node_count; ++i) {
        if (doc.node(i).node_kind != ElementNode) continue;
        const NodeIndex end = subtree_end(doc, i);
        require(end > i && end <= doc.node_count && end - i == size[i]);
        for (NodeIndex j = i + 1; j < end; ++j) require(parent_of(doc, j) >= i && parent_of(doc, j) < j);
    }
    require(subtree_end(doc, kDocumentNode) == doc.node_count);
}

inline void check_document(const XmlDocument& doc) {
    require(doc.node_count >= 2 && doc.node_count <= doc.node_capacity);
    static const XmlNode zero{};
    require(std::memcmp(&doc.node_array[0], &zero, sizeof zero) == 0);
    require(doc.root_element < doc.node_count);
    volatile std::size_t sink = 0;
    for (NodeIndex i = 1; i < doc.node_count; ++i) {
        const XmlNode& node = doc.node(i);
        // Links point forward (index order is document order) and stay in the store.
        for (NodeIndex link : {node.first_child, node.next_sibling, node.first_attr}) {
            require(link == 0 || (link > i && link < doc.node_count));
        }
        // An element's attributes come right after it.
        require(node.first_attr == 0 || node.first_attr == i + 1);
        sink = sink + touch(node_name(node)) + touch(text_view(doc, node));
        if (node.node_kind == ElementNode) sink = sink + text_content(doc, i).size();
        sink = sink + node_to_xml(doc, i, (i & 1) != 0).size();
    }
    check_subtrees(doc);
    sink = sink + text_content(doc, kDocumentNode).size();
    sink = sink + document_to_xml(doc, true).size() + document_to_xml(doc, false).size();
}

}  // namespace larkspin::fuzzing
