// Parse any bytes in both readings (the default one and the decoding one),
// check the store's invariants, then read every node the way the module does:
// names, text views, text content, and both serializations. A decoded
// document must also read back the same: its root element written compact
// and parsed again with decoding gives the same names, values and texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/parser.h"
#include "core/text.h"
#include "serialize/serializer.h"

namespace {

using namespace larkspin;

void require(bool condition) {
    if (!condition) std::abort();
}

// Reads every byte of a view, so ASan sees any read outside its buffer.
std::size_t touch(std::string_view view) {
    std::size_t sum = 0;
    for (char c : view) sum += static_cast<unsigned char>(c);
    return sum;
}

bool lies_within(std::string_view view, const char* begin, std::size_t size) {
    return view.data() >= begin && view.data() + view.size() <= begin + size;
}

void check_store(const XmlDocument& doc, const char* source, std::size_t size) {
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
        // No empty text node; every text lies inside the buffer its flag
        // names, whole (a short one is not cut by the side buffer's end).
        if (node.node_kind == TextNode) require(node.text_len != 0 && (node.node_flags & kSideText) != 0);
        const std::string_view text = text_view(doc, node);
        if (node.text_len != 0) {
            require((node.node_flags & kSideText) ? lies_within(text, doc.side_buffer.data(), doc.side_buffer.size())
                                                  : lies_within(text, source, size));
            require(node.text_len == kSaturatedTextLen || text.size() == node.text_len);
        }
        sink = sink + touch(node_name(node)) + touch(text);
        if (node.node_kind == ElementNode) sink = sink + text_content(doc, i).size();
        sink = sink + node_to_xml(doc, i, (i & 1) != 0).size();
    }
    sink = sink + text_content(doc, kDocumentNode).size();
    sink = sink + document_to_xml(doc, true).size() + document_to_xml(doc, false).size();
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
    check_store(raw, source.get(), size);

    XmlDocument decoded;
    parse_document(decoded, source.get(), size, ParseOptions{true});
    require(decoded.decoded);
    check_store(decoded, source.get(), size);
    // Decoded text never outgrows the input: the side buffer's reservation holds it.
    require(decoded.side_buffer.size() <= size);

    if (decoded.root_element != 0) {
        const std::string written = node_to_xml(decoded, decoded.root_element, false);
        XmlDocument again;
        parse_document(again, written.data(), written.size(), ParseOptions{true});
        require(again.root_element != 0 && same_values(decoded, decoded.root_element, again, again.root_element));
    }
    return 0;
}
