#include "serialize/serializer.h"

#include <array>
#include <vector>

#include "core/char_class.h"

namespace larkspin {

namespace {

using ByteSet = std::array<bool, 256>;

constexpr ByteSet byte_set(std::string_view members) {
    ByteSet set{};
    for (char c : members) set[static_cast<unsigned char>(c)] = true;
    return set;
}

constexpr ByteSet kTextSpecial = byte_set("<>&");
constexpr ByteSet kAttributeSpecial = byte_set("\"'<&");

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view entity_for(char c) {
    switch (c) {
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&apos;";
        default: return "&amp;";
    }
}

// Copies `in` to `out`, replacing the bytes of `special`. The scan looks for
// the next special byte and copies each plain run whole, since special bytes
// are rare in real text and per-byte appends would dominate the cost.
void append_escaped(std::string_view in, std::string& out, const ByteSet& special) {
    const char* p = in.data();
    const char* const end = p + in.size();
    const char* run = p;
    while (p != end) {
        if (!special[static_cast<unsigned char>(*p)]) {
            ++p;
            continue;
        }
        out.append(run, static_cast<std::size_t>(p - run));
        std::size_t reference = *p == '&' ? reference_length(p, end) : 0;
        if (reference != 0) {
            out.append(p, reference);
            p += reference;
        } else {
            out.append(entity_for(*p));
            ++p;
        }
        run = p;
    }
    out.append(run, static_cast<std::size_t>(p - run));
}

// One serialize_node call: the settings, the store and the output, plus the
// indentation of the deepest level written so far, kept whole so that each
// line's indentation is one append however deep it lies.
class Writer {
public:
    Writer(const SerializeOptions& options, const XmlDocument& document, std::string& out)
        : options_(options), document_(document), out_(out) {}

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
                indent(depth);
                out_ += "<!--";
                out_ += text_view(document_, node);
                out_ += "-->";
                newline();
                return false;
            case CDataNode:
                out_ += "<![CDATA[";
                out_ += text_view(document_, node);
                out_ += "]]>";
                return false;
            case ProcessingInstructionNode: {
                indent(depth);
                out_ += "<?";
                out_ += node_name(node);
                const std::string_view data = text_view(document_, node);
                if (!data.empty()) {
                    out_ += ' ';
                    out_ += data;
                }
                out_ += "?>";
                newline();
                return false;
            }
            default:  // the document node, attributes: nothing of their own to write
                return false;
        }
    }

    void close_element(const XmlNode& element, int depth) {
        indent(depth);
        end_tag(element);
        newline();
    }

private:
    bool write_element(const XmlNode& element, int depth) {
        indent(depth);
        out_ += '<';
        out_ += node_name(element);
        for (NodeIndex a = element.first_attr; a != 0; a = document_.node(a).next_sibling) {
            const XmlNode& attribute = document_.node(a);
            out_ += ' ';
            out_ += node_name(attribute);
            out_ += "=\"";
            const std::string_view value = text_view(document_, attribute);
            if (options_.escape) {
                append_escaped_attribute(value, out_);
            } else {
                out_ += value;
            }
            out_ += '"';
        }
        if (element.first_child == 0) {
            if (options_.self_close) {
                out_ += "/>";
            } else {
                out_ += '>';
                end_tag(element);
            }
            newline();
            return false;
        }
        out_ += '>';
        for (NodeIndex c = element.first_child; c != 0; c = document_.node(c).next_sibling) {
            if (document_.node(c).node_kind == ElementNode) {
                newline();
                return true;
            }
        }
        // Text-only content stays on the start tag's line: every child, of
        // whatever kind, is written as its escaped text.
        for (NodeIndex c = element.first_child; c != 0; c = document_.node(c).next_sibling) {
            write_text(document_.node(c));
        }
        end_tag(element);
        newline();
        return false;
    }

    void write_text(const XmlNode& node) {
        const std::string_view text = text_view(document_, node);
        if (options_.escape) {
            append_escaped_text(text, out_);
        } else {
            out_ += text;
        }
    }

    void end_tag(const XmlNode& element) {
        out_ += "</";
        out_ += node_name(element);
        out_ += '>';
    }

    void newline() {
        if (options_.pretty) out_ += '\n';
    }

    void indent(int depth) {
        if (!options_.pretty || depth <= 0) return;
        const std::size_t width = options_.indent.size() * static_cast<std::size_t>(depth);
        while (indentation_.size() < width) indentation_ += options_.indent;
        out_.append(indentation_, 0, width);
    }

    const SerializeOptions& options_;
    const XmlDocument& document_;
    std::string& out_;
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

void append_escaped_text(std::string_view text, std::string& out) { append_escaped(text, out, kTextSpecial); }

void append_escaped_attribute(std::string_view value, std::string& out) {
    append_escaped(value, out, kAttributeSpecial);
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
    // About 40 output bytes per node record, so typical documents need no
    // reallocation.
    out.reserve(document.node_count * 40);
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
