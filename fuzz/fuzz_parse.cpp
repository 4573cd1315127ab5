// Parse any bytes in both readings (the default one and the decoding one),
// check the store's invariants, then read every node the way the module does
// and check every element's subtree (document_checks.h). Every text must lie
// whole inside the buffer its flag names, every name inside the input or the
// entity table the document keeps, and a decoded document must read back the
// same: its root element written compact and parsed again with decoding
// gives the same names, values and texts. The decoding reading may refuse an
// input whose entities pass the expansion bounds, and then keeps nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/parser.h"
#include "document_checks.h"
#include "serialize/serializer.h"

namespace {

using namespace larkspin;
using fuzzing::require;

bool lies_within(std::string_view view, const char* begin, std::size_t size) {
    return view.data() >= begin && view.data() + view.size() <= begin + size;
}

void check_texts(const XmlDocument& doc, std::size_t source_size) {
    for (NodeIndex i = 2; i < doc.node_count; ++i) {
        const XmlNode& node = doc.node(i);
        if (node.node_kind != TextNode && node.name_len != 0) {
            require(lies_within(node_name(node), doc.source, source_size) ||
                    (doc.entities != nullptr && doc.entities->holds(node_name(node))));
        }
        // No empty text node.
        if (node.node_kind == TextNode) require(node.text_len != 0);
        if (node.text_len == 0) continue;
        const std::string_view text = text_view(doc, node);
        require((node.node_flags & kSideText) ? lies_within(text, doc.side_buffer.data(), doc.side_buffer.size())
                                              : lies_within(text, doc.source, source_size));
        // Whole: a short text is not cut by the side buffer's end.
        require(node.text_len == kSaturatedTextLen || text.size() == node.text_len);
    }
}

// The subtrees at `a` and `b` have the same element names, attributes (names
// and values, in order) and children (kinds and texts, in order).
bool same_values(const XmlDocument& da, NodeIndex a, const XmlDocument& db, NodeIndex b) {
    const XmlNode& na = da.node(a);
    const XmlNode& nb = db.node(b);
    if (na.node_kind != nb.node_kind || node_name(na) != node_name(nb) ||
        text_view(da, na) != text_view(db, nb)) {
        return false;
    }
    NodeIndex x = na.first_attr;
    NodeIndex y = nb.first_attr;
    for (; x != 0 && y != 0; x = da.node(x).next_sibling, y = db.node(y).next_sibling) {
        if (!same_values(da, x, db, y)) return false;
    }
    if (x != y) return false;
    // Recursion is bounded by the parser's depth limit.
    for (x = na.first_child, y = nb.first_child; x != 0 && y != 0;
         x = da.node(x).next_sibling, y = db.node(y).next_sibling) {
        if (!same_values(da, x, db, y)) return false;
    }
    return x == y;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size heap copy: a read one byte past the input is an ASan report.
    std::unique_ptr<char[]> source(new char[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(source.get(), data, size);

    XmlDocument raw;
    parse_document(raw, source.get(), size);
    require(!raw.decoded);
    fuzzing::check_document(raw);
    check_texts(raw, size);
    // Without decoding every text is read in place.
    require(raw.side_buffer.empty());

    XmlDocument decoded;
    try {
        parse_document(decoded, source.get(), size, ParseOptions{true});
    } catch (const EntityExpansionError&) {
        require(decoded.node_count == 0 && decoded.entities == nullptr && decoded.side_buffer.empty());
        return 0;
    }
    require(decoded.decoded);
    fuzzing::check_document(decoded);
    check_texts(decoded, size);
    // Decoded text never outgrows the input unless entities expanded: the
    // side buffer's reservation holds it.
    require(decoded.entities != nullptr || decoded.side_buffer.size() <= size);

    if (decoded.root_element != 0) {
        const std::string written = node_to_xml(decoded, decoded.root_element, false);
        XmlDocument again;
        parse_document(again, written.data(), written.size(), ParseOptions{true});
        require(again.root_element != 0 && same_values(decoded, decoded.root_element, again, again.root_element));
    }
    return 0;
}
