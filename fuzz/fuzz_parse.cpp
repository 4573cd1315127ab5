// Parse any bytes in both readings (the default one and the decoding one),
// check the store's invariants, then read every node the way the module does
// and check every element's subtree (document_checks.h). Every text must lie
// whole inside the buffer its flag names, every name inside the input or the
// entity table the document keeps, and a decoded document must read back the
// same: its root element written compact and parsed again with decoding
// gives the same names, values and texts. The decoding reading may refuse an
// input whose entities pass the expansion bounds, and then keeps nothing.
//
// The input's bytes also choose whether comments and processing
// instructions are kept (ParseOptions): when either is, both readings parse
// again keeping them, and must give the same elements, attributes and text
// as without them, the kept nodes aside; the decoded document written and
// read back keeps them too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/namespaces.h"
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
    const bool may_begin_with_xml = names_may_begin_with_xml(doc);
    for (NodeIndex i = 2; i < doc.node_count; ++i) {
        const XmlNode& node = doc.node(i);
        if (!may_begin_with_xml && (node.node_kind == ElementNode || node.node_kind == AttributeNode)) {
            require(node_name(node).substr(0, 3) != "xml");
        }
        if (node.node_kind != TextNode && node.name_len != 0) {
            require(lies_within(node_name(node), doc.source, source_size) ||
                    (doc.entities != nullptr && doc.entities->holds(node_name(node))));
        }
        // No empty text node.
        if (node.node_kind == TextNode) require(node.text_len != 0);
        if (node.text_len == 0) continue;
        const std::string_view text = text_view(doc, node);
        if ((node.node_flags & kDeferredText) != 0) {
            // Decoded on first need: never longer than as written, and
            // never empty, since every reference stands for a character.
            require(node.text_off < doc.deferred_spans.size());
            const ByteSpan written = doc.deferred_spans[node.text_off];
            require(node.text_len == kSaturatedTextLen || node.text_len == written.length);
            require(!text.empty() && text.size() <= written.length);
            continue;
        }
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

bool is_kept_markup(const XmlNode& node) {
    return node.node_kind == CommentNode || node.node_kind == ProcessingInstructionNode;
}

// The children of `parent` without comments and processing instructions,
// runs of text joined into one: what a parse keeping neither gives (the
// decoding reading joins the text around skipped markup; the default one
// does not, so both sides are joined alike).
struct ContentItem {
    NodeIndex element;  // 0 for text
    std::string text;
};

std::vector<ContentItem> content_without_markup(const XmlDocument& doc, NodeIndex parent) {
    std::vector<ContentItem> items;
    for (NodeIndex c = doc.node(parent).first_child; c != 0; c = doc.node(c).next_sibling) {
        const XmlNode& node = doc.node(c);
        if (is_kept_markup(node)) continue;
        if (node.node_kind == TextNode) {
            if (items.empty() || items.back().element != 0) items.push_back({0, {}});
            items.back().text += text_view(doc, node);
        } else {
            items.push_back({c, {}});
        }
    }
    return items;
}

// The subtrees at `a` (parsed keeping markup) and `b` (keeping none) are the
// same but for the kept nodes.
bool same_without_markup(const XmlDocument& da, NodeIndex a, const XmlDocument& db, NodeIndex b) {
    const XmlNode& na = da.node(a);
    const XmlNode& nb = db.node(b);
    if (na.node_kind != nb.node_kind || node_name(na) != node_name(nb)) return false;
    NodeIndex x = na.first_attr;
    NodeIndex y = nb.first_attr;
    for (; x != 0 && y != 0; x = da.node(x).next_sibling, y = db.node(y).next_sibling) {
        if (node_name(da.node(x)) != node_name(db.node(y)) || text_view(da, da.node(x)) != text_view(db, db.node(y))) {
            return false;
        }
    }
    if (x != y) return false;
    const std::vector<ContentItem> left = content_without_markup(da, a);
    const std::vector<ContentItem> right = content_without_markup(db, b);
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if ((left[i].element == 0) != (right[i].element == 0) || left[i].text != right[i].text) return false;
        // Recursion is bounded by the parser's depth limit.
        if (left[i].element != 0 && !same_without_markup(da, left[i].element, db, right[i].element)) return false;
    }
    return true;
}

// A comment's or instruction's text with its line ends read: one read from an
// entity keeps the carriage return a character reference put there, which
// cannot be written as a reference inside a comment, so it reads back as a
// line feed.
std::string line_ends_read(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
    }
    return out;
}

// same_values for documents keeping markup, written and read back.
bool same_read_back(const XmlDocument& da, NodeIndex a, const XmlDocument& db, NodeIndex b) {
    const XmlNode& na = da.node(a);
    const XmlNode& nb = db.node(b);
    if (is_kept_markup(na)) {
        return na.node_kind == nb.node_kind && node_name(na) == node_name(nb) &&
               line_ends_read(text_view(da, na)) == text_view(db, nb);
    }
    if (na.node_kind != nb.node_kind || node_name(na) != node_name(nb) || text_view(da, na) != text_view(db, nb)) {
        return false;
    }
    NodeIndex x = na.first_attr;
    NodeIndex y = nb.first_attr;
    for (; x != 0 && y != 0; x = da.node(x).next_sibling, y = db.node(y).next_sibling) {
        if (!same_values(da, x, db, y)) return false;
    }
    if (x != y) return false;
    for (x = na.first_child, y = nb.first_child; x != 0 && y != 0;
         x = da.node(x).next_sibling, y = db.node(y).next_sibling) {
        if (!same_read_back(da, x, db, y)) return false;
    }
    return x == y;
}

// Parses keeping what `options` asks and checks the result against `plain`,
// the same reading's parse keeping nothing.
void check_kept(const char* source, std::size_t size, const XmlDocument& plain, ParseOptions options) {
    XmlDocument kept;
    parse_document(kept, source, size, options);
    fuzzing::check_document(kept);
    check_texts(kept, size);
    require(same_without_markup(kept, kDocumentNode, plain, kDocumentNode));
    if (!options.decode) {
        require(kept.side_buffer.empty());
        return;
    }
    require(kept.entities != nullptr || kept.side_buffer.size() <= size);
    if (kept.root_element == 0) return;
    const std::string written = node_to_xml(kept, kept.root_element, false);
    XmlDocument again;
    parse_document(again, written.data(), written.size(), options);
    require(again.root_element != 0 && same_read_back(kept, kept.root_element, again, again.root_element));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size heap copy: a read one byte past the input is an ASan report.
    std::unique_ptr<char[]> source(new char[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(source.get(), data, size);

    // Which of comments and instructions are kept: two bits of the sum of
    // the bytes, so that a change anywhere in the input may change them.
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    ParseOptions keeping;
    keeping.comments = (sum & 1) != 0;
    keeping.processing_instructions = (sum & 2) != 0;
    const bool keeps = keeping.comments || keeping.processing_instructions;

    XmlDocument raw;
    parse_document(raw, source.get(), size);
    require(!raw.decoded);
    fuzzing::check_document(raw);
    check_texts(raw, size);
    // Without decoding every text is read in place.
    require(raw.side_buffer.empty());
    if (keeps) check_kept(source.get(), size, raw, keeping);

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
    if (keeps) {
        keeping.decode = true;
        check_kept(source.get(), size, decoded, keeping);
    }
    return 0;
}
