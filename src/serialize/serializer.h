// Writing a node of the store, with everything below it, back as XML text,
// compact or pretty-printed. The store is only read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/document.h"

namespace larkspin {

struct SerializeOptions {
    bool pretty = true;                 // newlines and indentation
    std::string indent = "  ";          // written once per nesting level
    bool xml_declaration = true;        // only document_to_xml looks at it
    std::string encoding = "UTF-8";     // only written into the declaration
    bool self_close = true;             // childless elements as "<a/>" rather than "<a></a>"
    bool escape = true;                 // markup bytes in text and attribute values as references
};

// Appends the XML for node `index` and its subtree to `out`. `depth` is the
// nesting level of `index` (0 for the node a caller starts from); it only
// decides indentation. The walk keeps its own stack, so the call stack does
// not grow with the depth of the tree.
void serialize_node(const SerializeOptions& options, const XmlDocument& document, NodeIndex index,
                    std::string& out, int depth);

// The whole document: the XML declaration, then the root element (only that
// one: text and further top-level elements beside it are left out).
std::string document_to_xml(const XmlDocument& document, bool pretty);

// Node `index` and its subtree, without a declaration; any node kind.
std::string node_to_xml(const XmlDocument& document, NodeIndex index, bool pretty);

// Length of the entity or character reference that begins at `begin` (which
// must hold '&'): "&name;", "&#digits;" or "&#xhexdigits;". 0 when the bytes
// there do not form one. For a document parsed in the default reading the
// escapes copy such references unchanged, because that reading keeps
// references undecoded and escaping their '&' again would corrupt the text
// on every write. A decoded document (XmlDocument::decoded) holds characters:
// every '&' is escaped, and so are '<' '>' in text and '"' '<' '>' in
// attribute values, the apostrophe left as it is.
std::size_t reference_length(const char* begin, const char* end);

// The two escapes of the default reading append to `out`; the input must not
// lie inside `out`.
//
// Text content: '<' '>' and a bare '&' become "&lt;" "&gt;" "&amp;".
void append_escaped_text(std::string_view text, std::string& out);

// Attribute value (written between double quotes): '"' '\'' '<' and a bare
// '&' become "&quot;" "&apos;" "&lt;" "&amp;"; '>' is copied.
void append_escaped_attribute(std::string_view value, std::string& out);

}  // namespace larkspin
