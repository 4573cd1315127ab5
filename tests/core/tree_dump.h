// A compact, readable dump of a parsed tree for table-driven tests:
//   element  name[attr=value,...](child,child)   (brackets/parens only when non-empty)
//   text     "text"
//   comment  <!--text-->
//   processing instruction  <?target data?> (<?target?> without data)
//   document its children, comma-separated
#pragma once

#include <string>

#include "core/document.h"

namespace larkspin::testing {

inline std::string dump(const XmlDocument& doc, NodeIndex index) {
    const XmlNode& node = doc.node(index);
    std::string out;
    if (node.node_kind == TextNode) return "\"" + std::string(text_view(doc, node)) + "\"";
    if (node.node_kind == CommentNode) return "<!--" + std::string(text_view(doc, node)) + "-->";
    if (node.node_kind == ProcessingInstructionNode) {
        const std::string_view data = text_view(doc, node);
        return "<?" + std::string(node_name(node)) + (data.empty() ? "" : " ") + std::string(data) + "?>";
    }
    if (node.node_kind == ElementNode) {
        out.append(node_name(node));
        if (node.first_attr != 0) {
            out += '[';
            for (NodeIndex a = node.first_attr; a != 0; a = doc.node(a).next_sibling) {
                if (a != node.first_attr) out += ',';
                out.append(node_name(doc.node(a)));
                out += '=';
                out.append(text_view(doc, doc.node(a)));
            }
            out += ']';
        }
    }
    std::string children;
    for (NodeIndex c = node.first_child; c != 0; c = doc.node(c).next_sibling) {
        if (!children.empty()) children += ',';
        children += dump(doc, c);
    }
    if (node.node_kind == DocumentNode) return children;
    if (!children.empty()) out += "(" + children + ")";
    return out;
}

inline std::string dump(const XmlDocument& doc) { return dump(doc, kDocumentNode); }

}  // namespace larkspin::testing
