#include "core/ranges.h"
#include "serialize/serializer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/char_class.h"
#include "core/memory.h"
#include "core/byte_search.h"

namespace larkspin {

namespace {

// Appends to a std::string through a raw cursor. Most appends are a few
// bytes (a '<', a name, a quote); std::string::append checks and calls out of
// line for each, which measured as the largest cost of writing markup-dense
// documents. The string is grown ahead and cut back to what was written when
// the sink goes.
class Sink {
public:
    explicit Sink(std::string& out) : out_(out), used_(out.size()) {}
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    ~Sink() { out_.resize(used_); }

    void put(const char* bytes, std::size_t n) {
        if (out_.size() - used_ < n) grow(n);
        char* to = &out_[used_];
        used_ += n;
        // Names, values and punctuation are mostly a few bytes: fixed-size
        // copies compile to plain moves, where a memcpy call would cost more
        // than the copy.
        if (n >= 8 && n <= 16) {
            std::memcpy(to, bytes, 8);
            std::memcpy(to + n - 8, bytes + n - 8, 8);
        } else if (n >= 4 && n < 8) {
            std::memcpy(to, bytes, 4);
            std::memcpy(to + n - 4, bytes + n - 4, 4);
        } else if (n < 4) {
            for (std::size_t i = 0; i < n; ++i) to[i] = bytes[i];
        } else {
            std::memcpy(to, bytes, n);
        }
    }
    void put(std::string_view bytes) { put(bytes.data(), bytes.size()); }
    void put(char byte) {
        if (out_.size() == used_) grow(1);
        out_[used_++] = byte;
    }

private:
    // Adds room in steps of an eighth of what is written: resize zero-fills
    // the room, and touching far more memory than the output needs costs page
    // faults that showed as the main cost of large outputs. The capacity
    // still grows geometrically (std::string doubles it), so appends stay
    // amortised constant.
    void grow(std::size_t n) {
        const std::size_t needed = used_ + n;
        out_.resize(needed + std::max(needed / 8, std::size_t{4096}));
    }

    std::string& out_;
    std::size_t used_;  // bytes of out_ written; the rest is room
};

// An escape: the bytes it replaces, and whether a well-formed reference is
// copied as it stands. A document parsed in the default reading keeps
// references as written, so its '&' mostly begins one; a decoded document
// holds characters, in which every '&' is a character to escape.
struct Escape {
    ByteSet special;
    bool keep_references;
    // Tab, line feed and carriage return too: a decoded value holds them
    // only where a character reference wrote them, and written as they are
    // they would read back as spaces (attribute-value normalisation).
    bool white_space = false;
};

constexpr Escape kRawText{{'<', '>', '&', '&'}, true};
constexpr Escape kRawAttribute{{'"', '\'', '<', '&'}, true};
// Values are written in double quotes, so an apostrophe needs nothing; '>'
// is escaped in values too, as lxml writes them. A carriage return in a
// decoded text came from a reference too: written as it is, it would read
// back as a line feed.
constexpr Escape kDecodedText{{'<', '>', '&', '\r'}, false};
constexpr Escape kDecodedAttribute{{'"', '<', '>', '&'}, false, true};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view entity_for(char c) {
    switch (c) {
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&apos;";
        case '\t': return "&#9;";
        case '\n': return "&#10;";
        case '\r': return "&#13;";
        default: return "&amp;";
    }
}

// The first byte of [p, end) in `special` or a tab, line feed or carriage
// return, or end. Only decoded values are searched so, and values are short:
// a byte loop.
const char* find_special_or_white_space(const char* p, const char* end, const ByteSet& special) {
    for (; p != end; ++p) {
        const char c = *p;
        if (special.contains(c) || c == '\t' || c == '\n' || c == '\r') return p;
    }
    return end;
}

// Copies `in` to `out`, replacing the bytes of `special`. Special bytes are
// rare in real text, so the plain runs between them are found with a
// vector search and copied whole.
void put_escaped(std::string_view in, Sink& out, const Escape& escape) {
    const char* p = in.data();
    const char* const end = p + in.size();
    for (;;) {
        const char* const hit = escape.white_space ? find_special_or_white_space(p, end, escape.special)
                                                   : escape.special.find(p, end);
        out.put(p, static_cast<std::size_t>(hit - p));
        if (hit == end) return;
        const std::size_t reference = escape.keep_references && *hit == '&' ? reference_length(hit, end) : 0;
        if (reference != 0) {
            out.put(hit, reference);
            p = hit + reference;
        } else {
            out.put(entity_for(*hit));
            p = hit + 1;
        }
    }
}

// One serialize_node call: the settings, the store and the output, plus the
// indentation of the deepest level written so far, kept whole so that each
// line's indentation is one append however deep it lies.
class Writer {
public:
    Writer(const SerializeOptions& options, const XmlDocument& document, std::string& out)
        : options_(options),
          document_(document),
          out_(out),
          text_escape_(document.decoded ? kDecodedText : kRawText),
          attribute_escape_(document.decoded ? kDecodedAttribute : kRawAttribute) {}

    // Writes node `index` at `depth`, except the children and end tag of an
    // element whose content holds elements: then it returns true, and the
    // caller writes the children at depth + 1 and calls close_element.
    bool write(NodeIndex index, int depth) {
        const XmlNode& node = document_.node(index);
        switch (node.node_kind) {
            case ElementNode:
                return write_element(node, depth);
            case TextNode:
                write_text(node);
                return false;
            case CommentNode:
            case ProcessingInstructionNode:
                indent(depth);
                write_inline(node);
                newline();
                return false;
            case CDataNode:
                write_inline(node);
                return false;
            case DocumentNode:
            case AttributeNode:  // nothing of their own to write
                return false;
        }
        return false;
    }

    void close_element(const XmlNode& element, int depth) {
        indent(depth);
        end_tag(element);
        newline();
    }

private:
    bool write_element(const XmlNode& element, int depth) {
        indent(depth);
        out_.put('<');
        out_.put(node_name(element));
        for (const NodeIndex a : attributes(document_, element)) {
            const XmlNode& attribute = document_.node(a);
            out_.put(' ');
            out_.put(node_name(attribute));
            out_.put("=\"");
            const std::string_view value = text_view(document_, attribute);
            if (options_.escape) {
                put_escaped(value, out_, attribute_escape_);
            } else {
                out_.put(value);
            }
            out_.put('"');
        }
        if (element.first_child == 0) {
            if (options_.self_close) {
                out_.put("/>");
            } else {
                out_.put('>');
                end_tag(element);
            }
            newline();
            return false;
        }
        out_.put('>');
        for (const NodeIndex c : children(document_, element)) {
            if (document_.node(c).node_kind == ElementNode) {
                newline();
                return true;
            }
        }
        // Content without elements stays on the start tag's line: texts
        // escaped, comments, instructions and CDATA sections as markup.
        for (const NodeIndex c : children(document_, element)) {
            write_inline(document_.node(c));
        }
        end_tag(element);
        newline();
        return false;
    }

    // A node that is not an element, with no line break or indentation of
    // its own. The content of comments, instructions and CDATA sections is
    // written as it stands: it was read up to its closing "-->", "?>" or
    // "]]>", so it holds none.
    void write_inline(const XmlNode& node) {
        switch (node.node_kind) {
            case TextNode:
                write_text(node);
                return;
            case CommentNode:
                out_.put("<!--");
                out_.put(text_view(document_, node));
                out_.put("-->");
                return;
            case CDataNode:
                out_.put("<![CDATA[");
                out_.put(text_view(document_, node));
                out_.put("]]>");
                return;
            case ProcessingInstructionNode: {
                out_.put("<?");
                out_.put(node_name(node));
                const std::string_view data = text_view(document_, node);
                if (!data.empty()) {
                    out_.put(' ');
                    out_.put(data);
                }
                out_.put("?>");
                return;
            }
            case DocumentNode:
            case ElementNode:
            case AttributeNode:  // never among an element's children without elements
                return;
        }
    }

    void write_text(const XmlNode& node) {
        const std::string_view text = text_view(document_, node);
        if (options_.escape) {
            put_escaped(text, out_, text_escape_);
        } else {
            out_.put(text);
        }
    }

    void end_tag(const XmlNode& element) {
        out_.put("</");
        out_.put(node_name(element));
        out_.put('>');
    }

    void newline() {
        if (options_.pretty) out_.put('\n');
    }

    void indent(int depth) {
        if (!options_.pretty || depth <= 0) return;
        const std::size_t width = options_.indent.size() * static_cast<std::size_t>(depth);
        while (indentation_.size() < width) indentation_ += options_.indent;
        out_.put(indentation_.data(), width);
    }

    const SerializeOptions& options_;
    const XmlDocument& document_;
    Sink out_;
    const Escape& text_escape_;
    const Escape& attribute_escape_;
    std::string indentation_;
};

// An element whose children are still being written.
struct OpenElement {
    NodeIndex element;
    NodeIndex next_child;  // 0 once every child is written
    int depth;
};

}  // namespace

std::size_t reference_length(const char* begin, const char* end) {
    const char* p = begin + 1;
    if (p == end) return 0;
    if (*p == '#') {
        ++p;
        const bool hex = p != end && *p == 'x';
        if (hex) ++p;
        const char* const digits = p;
        while (p != end && (hex ? is_hex_digit(*p) : is_digit(*p))) ++p;
        if (p == digits) return 0;
    } else {
        // Names are read by the same byte classes as the parser's tag and
        // attribute names: ASCII letters, '_', ':' and every byte of a
        // multi-byte UTF-8 character may start one.
        if (!has_class(*p, kNameStart)) return 0;
        ++p;
        while (p != end && has_class(*p, kNameChar)) ++p;
    }
    if (p == end || *p != ';') return 0;
    return static_cast<std::size_t>(p + 1 - begin);
}

void append_escaped_text(std::string_view text, std::string& out) {
    Sink sink(out);
    put_escaped(text, sink, kRawText);
}

void append_escaped_attribute(std::string_view value, std::string& out) {
    Sink sink(out);
    put_escaped(value, sink, kRawAttribute);
}

void serialize_node(const SerializeOptions& options, const XmlDocument& document, NodeIndex index,
                    std::string& out, int depth) {
    Writer writer(options, document, out);
    if (!writer.write(index, depth)) return;
    // An explicit stack instead of recursion: the parser keeps at most 255
    // elements open, but a store built by other means need not be so shallow.
    std::vector<OpenElement> open{{index, document.node(index).first_child, depth}};
    while (!open.empty()) {
        OpenElement& top = open.back();
        if (top.next_child == 0) {
            writer.close_element(document.node(top.element), top.depth);
            open.pop_back();
            continue;
        }
        const NodeIndex child = top.next_child;
        const int child_depth = top.depth + 1;
        top.next_child = document.node(child).next_sibling;
        if (writer.write(child, child_depth)) {
            open.push_back({child, document.node(child).first_child, child_depth});
        }
    }
}

std::string document_to_xml(const XmlDocument& document, bool pretty) {
    SerializeOptions options;
    options.pretty = pretty;
    std::string out;
    // About 40 output bytes per node record for markup, plus the text of
    // the text nodes, so typical documents need no reallocation. The texts
    // lie in the source, among the markup, so their length is summed here
    // (a pass over the records, a small part of writing them).
    std::size_t text_bytes = 0;
    for (std::uint64_t i = 2; i < document.node_count; ++i) {
        const XmlNode& node = document.node_array[i];
        if (node.node_kind == TextNode) text_bytes += node.text_len;
    }
    out.reserve(document.node_count * 40 + text_bytes);
    advise_huge_pages(out.data(), out.capacity());
    if (options.xml_declaration) {
        out += "<?xml version=\"1.0\" encoding=\"";
        out += options.encoding;
        out += "\"?>";
        if (pretty) out += '\n';
    }
    if (document.root_element != 0 && document.root_element < document.node_count) {
        serialize_node(options, document, document.root_element, out, 0);
    }
    return out;
}

std::string node_to_xml(const XmlDocument& document, NodeIndex index, bool pretty) {
    SerializeOptions options;
    options.pretty = pretty;
    options.xml_declaration = false;
    std::string out;
    serialize_node(options, document, index, out, 0);
    return out;
}

}  // namespace larkspin
