// The store invariants every parse must keep, and a read of every node the
// way the module does (names, text views, text content, both
// serializations), shared by the targets that parse.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/document.h"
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
    sink = sink + text_content(doc, kDocumentNode).size();
    sink = sink + document_to_xml(doc, true).size() + document_to_xml(doc, false).size();
}

}  // namespace larkspin::fuzzing
