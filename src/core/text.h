// Text content: the text of a node, or all text below an element or the
// document node, in document order, bytes exactly as stored.
#pragma once

#include <string>
#include <string_view>

#include "core/document.h"

namespace larkspin {

// For a text node its own text; for any other node the text of every text node
// below it reached through elements only (comments, attributes and the like
// are neither read nor descended into). Iterative, so deep trees cost heap
// space rather than call stack.
std::string text_content(const XmlDocument& document, NodeIndex node);

// The same text appended to `out`, for callers that build a larger string.
void append_text_content(const XmlDocument& document, NodeIndex node, std::string& out);

// The string of a record: its own text for a text, a CDATA section, an
// attribute, a comment or a processing instruction; its text content for an
// element or the document node. Viewed in place when it is one stored run (an
// element with no children or a single text child included); otherwise
// `scratch` receives the text and the view names it.
// Inline: the standard reading's string() and comparisons call it once per
// candidate, and a call of its own cost "//item[contains(name, '99')]" over
// 30 000 items 1.6% more instructions.
inline std::string_view string_value(const XmlDocument& document, NodeIndex node, std::string& scratch) {
    const XmlNode& record = document.node(node);
    switch (record.node_kind) {
        case TextNode:
        case AttributeNode:
        case CommentNode:
        case ProcessingInstructionNode:
        case CDataNode: return text_view(document, record);
        case ElementNode:
        case DocumentNode: break;
    }
    if (record.first_child == 0) return {};
    const XmlNode& first = document.node(record.first_child);
    if (first.next_sibling == 0 && first.node_kind == TextNode) return text_view(document, first);
    scratch.clear();
    append_text_content(document, node, scratch);
    return scratch;
}

}  // namespace larkspin
