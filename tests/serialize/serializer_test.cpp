#include "serialize/serializer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "core/parser.h"

namespace larkspin {
namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

std::string repeat(const std::string& s, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += s;
    return out;
}

// ---------------------------------------------------------------------------
// Parsed documents

struct DocumentCase {
    std::string input;
    bool pretty;
    std::string expected;  // without the declaration
};

void PrintTo(const DocumentCase& c, std::ostream* os) { *os << (c.pretty ? "pretty " : "compact ") << c.input; }

class DocumentToXml : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(DocumentToXml, WritesTheRootElement) {
    const DocumentCase& c = GetParam();
    XmlDocument doc;
    parse_document(doc, c.input.data(), c.input.size());
    EXPECT_EQ(document_to_xml(doc, c.pretty), kDecl + (c.pretty ? "\n" : "") + c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Serializer, DocumentToXml,
    ::testing::Values(
        DocumentCase{"<root><a x=\"1\">hi</a><b/></root>", false, "<root><a x=\"1\">hi</a><b/></root>"},
        DocumentCase{"<root><a x=\"1\">hi</a><b/></root>", true, "<root>\n  <a x=\"1\">hi</a>\n  <b/>\n</root>\n"},
        // Only the root element: text and later top-level elements are left out.
        DocumentCase{"lead<a/><b/>", false, "<a/>"},
        DocumentCase{"", false, ""},
        DocumentCase{"", true, ""},
        DocumentCase{"just text", true, ""},
        // Whitespace kept by the parser stands beside the generated newlines.
        DocumentCase{"<r>\n  <a/>\n</r>", true, "<r>\n\n    <a/>\n\n</r>\n"},
        DocumentCase{"<p>Hello <b>world</b>!</p>", true, "<p>\nHello   <b>world</b>\n!</p>\n"},
        DocumentCase{"<p>Hello <b>world</b>!</p>", false, "<p>Hello <b>world</b>!</p>"},
        DocumentCase{"<a><b><c><d/></c></b></a>", true,
                     "<a>\n  <b>\n    <c>\n      <d/>\n    </c>\n  </b>\n</a>\n"},
        // Text-only content stays on one line however long.
        DocumentCase{"<a>one\ntwo</a>", true, "<a>one\ntwo</a>\n"},
        DocumentCase{"<e a=\"1\"></e>", false, "<e a=\"1\"/>"},
        // Attribute values: always double quotes, both quotes escaped, '>' kept.
        DocumentCase{"<a x='say \"hi\"' y=\"it's\" z='a>b<c'/>", false,
                     "<a x=\"say &quot;hi&quot;\" y=\"it&apos;s\" z=\"a>b&lt;c\"/>"},
        DocumentCase{"<a x=\"1\" flag k=\"\"/>", false, "<a x=\"1\" flag=\"\" k=\"\"/>"},
        DocumentCase{"<a k='1' k='2'/>", false, "<a k=\"1\" k=\"2\"/>"},
        // Text: '>' escaped, quotes copied.
        DocumentCase{"<a>1 > 0 \"q\" 'a'</a>", false, "<a>1 &gt; 0 \"q\" 'a'</a>"},
        // The parser splits text at markup it drops; the pieces are written
        // one after the other.
        DocumentCase{"<a>x<!-- c -->y<![CDATA[z]]>w</a>", true, "<a>xyw</a>\n"},
        DocumentCase{"<a>x<b/>y</a>", false, "<a>x<b/>y</a>"},
        // Non-ASCII names and text pass through byte for byte.
        DocumentCase{"<\xC3\xA9l \xC3\xA0=\"\xE2\x82\xAC\">\xF0\x9F\x98\x80</\xC3\xA9l>", false,
                     "<\xC3\xA9l \xC3\xA0=\"\xE2\x82\xAC\">\xF0\x9F\x98\x80</\xC3\xA9l>"}));

// ---------------------------------------------------------------------------
// References and escaping

struct EscapeCase {
    std::string raw;
    std::string as_text;
    std::string as_attribute;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.raw; }

class Escaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escaping, CopiesWellFormedReferencesAndEscapesEverythingElse) {
    const EscapeCase& c = GetParam();
    std::string text;
    append_escaped_text(c.raw, text);
    EXPECT_EQ(text, c.as_text);
    std::string attribute;
    append_escaped_attribute(c.raw, attribute);
    EXPECT_EQ(attribute, c.as_attribute);
}

INSTANTIATE_TEST_SUITE_P(
    Serializer, Escaping,
    ::testing::Values(
        EscapeCase{"", "", ""},
        EscapeCase{"plain", "plain", "plain"},
        EscapeCase{"<>&\"'", "&lt;&gt;&amp;\"'", "&lt;>&amp;&quot;&apos;"},
        // Well-formed references survive.
        EscapeCase{"&amp;&lt;&gt;&quot;&apos;", "&amp;&lt;&gt;&quot;&apos;", "&amp;&lt;&gt;&quot;&apos;"},
        EscapeCase{"&#38;&#x26;&#xaF09;&#0;", "&#38;&#x26;&#xaF09;&#0;", "&#38;&#x26;&#xaF09;&#0;"},
        EscapeCase{"&nbsp;&_a-b.c:d9;&\xC3\xA9t\xC3\xA9;", "&nbsp;&_a-b.c:d9;&\xC3\xA9t\xC3\xA9;",
                   "&nbsp;&_a-b.c:d9;&\xC3\xA9t\xC3\xA9;"},
        // Anything else that starts with '&' is not a reference.
        EscapeCase{"a & b", "a &amp; b", "a &amp; b"},
        EscapeCase{"&amp", "&amp;amp", "&amp;amp"},
        EscapeCase{"&", "&amp;", "&amp;"},
        EscapeCase{"&;", "&amp;;", "&amp;;"},
        EscapeCase{"&#;", "&amp;#;", "&amp;#;"},
        EscapeCase{"&#x;", "&amp;#x;", "&amp;#x;"},
        EscapeCase{"&#X41;", "&amp;#X41;", "&amp;#X41;"},
        EscapeCase{"&#12a;", "&amp;#12a;", "&amp;#12a;"},
        EscapeCase{"&#xg;", "&amp;#xg;", "&amp;#xg;"},
        EscapeCase{"&1a;", "&amp;1a;", "&amp;1a;"},
        EscapeCase{"&-a;", "&amp;-a;", "&amp;-a;"},
        EscapeCase{"& amp;", "&amp; amp;", "&amp; amp;"},
        EscapeCase{"&a b;", "&amp;a b;", "&amp;a b;"},
        EscapeCase{"&a<b;", "&amp;a&lt;b;", "&amp;a&lt;b;"},
        // A bare '&' right before a reference: only the bare one is escaped.
        EscapeCase{"&&amp;", "&amp;&amp;", "&amp;&amp;"}));

TEST(Serializer, EscapingTwiceChangesNothingMore) {
    // What makes writing idempotent: escaped output holds no bare '&' and
    // none of the bytes the escape replaces.
    for (const std::string raw : {"a & b &amp; <c> \"d\" 'e' &#1; &#x; &#X1; &a b;", "&&&;;&#&#x&amp"}) {
        std::string once;
        append_escaped_text(raw, once);
        std::string twice;
        append_escaped_text(once, twice);
        EXPECT_EQ(twice, once) << raw;
        once.clear();
        twice.clear();
        append_escaped_attribute(raw, once);
        append_escaped_attribute(once, twice);
        EXPECT_EQ(twice, once) << raw;
    }
}

TEST(Serializer, FindsSpecialBytesAtEveryOffsetOfLongRuns) {
    // The search for bytes to escape works 16 bytes at a time; a special byte
    // must be found wherever it falls relative to those blocks.
    for (std::size_t length : {15, 16, 17, 31, 32, 33, 47}) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const char special : {'<', '>', '&', '"', '\''}) {
                std::string raw(length, 'x');
                raw[at] = special;
                const std::string head = raw.substr(0, at);
                const std::string tail = raw.substr(at + 1);
                std::string text;
                append_escaped_text(raw, text);
                const std::string text_entity = special == '<'   ? "&lt;"
                                                : special == '>' ? "&gt;"
                                                : special == '&' ? "&amp;"
                                                                 : std::string(1, special);
                EXPECT_EQ(text, head + text_entity + tail) << length << ' ' << at << ' ' << special;
                std::string attribute;
                append_escaped_attribute(raw, attribute);
                const std::string attribute_entity = special == '<'    ? "&lt;"
                                                     : special == '&'  ? "&amp;"
                                                     : special == '"'  ? "&quot;"
                                                     : special == '\'' ? "&apos;"
                                                                       : std::string(1, special);
                EXPECT_EQ(attribute, head + attribute_entity + tail) << length << ' ' << at << ' ' << special;
            }
        }
    }
}

TEST(Serializer, ReferencesInParsedDocumentsAreWrittenOnce) {
    const std::string input = "<a t=\"&amp;&lt;&#38;&#x26;&foo;\">x &amp; y &#60; &lt; &bar;</a>";
    XmlDocument doc;
    parse_document(doc, input.data(), input.size());
    EXPECT_EQ(document_to_xml(doc, false), kDecl + input);
}

// ---------------------------------------------------------------------------
// Decoded documents: values are characters, every markup byte is escaped

struct DecodedCase {
    std::string input;
    std::string expected;  // compact, without the declaration
};

void PrintTo(const DecodedCase& c, std::ostream* os) { *os << c.input; }

class DecodedDocumentToXml : public ::testing::TestWithParam<DecodedCase> {};

TEST_P(DecodedDocumentToXml, EscapesEveryMarkupByteAndReadsBackTheSame) {
    const DecodedCase& c = GetParam();
    XmlDocument doc;
    parse_document(doc, c.input.data(), c.input.size(), ParseOptions{true});
    const std::string written = document_to_xml(doc, false);
    EXPECT_EQ(written, kDecl + c.expected);
    // Parsing the output in the same reading gives the same values again.
    XmlDocument again;
    parse_document(again, written.data(), written.size(), ParseOptions{true});
    EXPECT_EQ(document_to_xml(again, false), written);
}

INSTANTIATE_TEST_SUITE_P(
    Serializer, DecodedDocumentToXml,
    ::testing::Values(
        DecodedCase{"<a>&lt;b&gt; &amp; &#38;amp; 'q' \"q\"</a>", "<a>&lt;b&gt; &amp; &amp;amp; 'q' \"q\"</a>"},
        DecodedCase{"<a t='&lt;&gt;&amp;&quot;&apos;' u=\"it's\"/>",
                    "<a t=\"&lt;&gt;&amp;&quot;'\" u=\"it's\"/>"},
        // A reference kept as written is text like any other: its '&' is escaped.
        DecodedCase{"<a t='&foo;'>&nbsp;&#0;</a>", "<a t=\"&amp;foo;\">&amp;nbsp;&amp;#0;</a>"},
        DecodedCase{"<a>x<![CDATA[<&>]]]>y<!--c-->z</a>", "<a>x&lt;&amp;&gt;]yz</a>"},
        DecodedCase{"<a>&#x1F600;&#233;</a>", "<a>\xF0\x9F\x98\x80\xC3\xA9</a>"},
        DecodedCase{"<a>]]&gt;</a>", "<a>]]&gt;</a>"}));

// The default reading is unchanged: references are copied, the apostrophe of
// a value escaped, '>' of a value kept.
TEST(Serializer, DefaultReadingKeepsItsEscapes) {
    const std::string input = "<a t=\"'>&amp;\">&amp;&foo;</a>";
    XmlDocument doc;
    parse_document(doc, input.data(), input.size());
    EXPECT_EQ(document_to_xml(doc, false), kDecl + "<a t=\"&apos;>&amp;\">&amp;&foo;</a>");
}

// ---------------------------------------------------------------------------
// Element handles: node_to_xml

struct NodeCase {
    std::string input;
    NodeIndex index;
    bool pretty;
    std::string expected;
};

void PrintTo(const NodeCase& c, std::ostream* os) {
    *os << (c.pretty ? "pretty " : "compact ") << c.input << " node " << c.index;
}

class NodeToXml : public ::testing::TestWithParam<NodeCase> {};

TEST_P(NodeToXml, WritesTheNodeWithoutDeclaration) {
    const NodeCase& c = GetParam();
    XmlDocument doc;
    parse_document(doc, c.input.data(), c.input.size());
    ASSERT_LT(c.index, doc.node_count);
    EXPECT_EQ(node_to_xml(doc, c.index, c.pretty), c.expected);
}

// For «<root><a x="1">hi</a><b/></root>»: root 2, a 3, x 4, "hi" 5, b 6.
const std::string kSample = "<root><a x=\"1\">hi</a><b/></root>";

INSTANTIATE_TEST_SUITE_P(
    Serializer, NodeToXml,
    ::testing::Values(NodeCase{kSample, 2, true, "<root>\n  <a x=\"1\">hi</a>\n  <b/>\n</root>\n"},
                      NodeCase{kSample, 3, false, "<a x=\"1\">hi</a>"},
                      // The handle's node starts at depth 0: no leading indentation.
                      NodeCase{kSample, 3, true, "<a x=\"1\">hi</a>\n"},
                      NodeCase{kSample, 6, true, "<b/>\n"},
                      // A text node: its escaped text, never a newline.
                      NodeCase{"<a>1 &lt; 2 > 1</a>", 3, true, "1 &lt; 2 &gt; 1"},
                      // Attribute, document node and the null record write nothing.
                      NodeCase{kSample, 4, true, ""},
                      NodeCase{kSample, 1, true, ""},
                      NodeCase{kSample, 0, true, ""},
                      NodeCase{"", 0, false, ""}));

// ---------------------------------------------------------------------------
// Long texts and deep documents

TEST(Serializer, WritesTextsAndValuesLongerThan65535BytesWhole) {
    const std::string text(70000, 't');
    const std::string value(100000, 'v');
    const std::string input = "<a v=\"" + value + "\">" + text + "&amp;</a>";
    XmlDocument doc;
    parse_document(doc, input.data(), input.size());
    EXPECT_EQ(document_to_xml(doc, false), kDecl + input);
}

TEST(Serializer, DecodedTextsLongerThan65535BytesAreWrittenWhole) {
    const std::string text(70000, 't');
    const std::string input = "<a v=\"&lt;" + text + "\">" + text + "<!---->&amp;" + text + "</a>";
    XmlDocument doc;
    parse_document(doc, input.data(), input.size(), ParseOptions{true});
    EXPECT_EQ(document_to_xml(doc, false),
              kDecl + "<a v=\"&lt;" + text + "\">" + text + "&amp;" + text + "</a>");
}

TEST(Serializer, NestingPastTheParsersLimitIsWrittenAsParsed) {
    // The parser keeps 255 elements open; deeper start tags become childless
    // siblings inside the 255th.
    const std::string input = repeat("<e>", 300) + repeat("</e>", 300);
    XmlDocument doc;
    parse_document(doc, input.data(), input.size());
    EXPECT_EQ(document_to_xml(doc, false), kDecl + repeat("<e>", 255) + repeat("<e/>", 45) + repeat("</e>", 255));
}

// ---------------------------------------------------------------------------
// Stores built by hand: the kinds the parser never makes, and other settings

class HandBuiltStore {
public:
    HandBuiltStore() {
        doc_.reserve_nodes(16);
        doc_.node_array[0] = XmlNode{};
        doc_.node_array[1] = XmlNode{};
        doc_.node_count = 2;
        last_child_.assign(2, 0);
    }

    // Appends a node; its name and text are kept by the store. With no
    // source text, every text is read from the side buffer.
    NodeIndex add(NodeKind kind, const std::string& name = "", const std::string& text = "") {
        if (doc_.node_count == doc_.node_capacity) doc_.reserve_nodes(2 * doc_.node_capacity);
        const auto index = static_cast<NodeIndex>(doc_.node_count++);
        XmlNode& node = doc_.node_array[index];
        node = XmlNode{};
        node.node_kind = kind;
        if (!name.empty()) {
            node.name_ptr = names_.emplace_back(name).data();
            node.name_len = static_cast<std::uint32_t>(name.size());
        }
        node.text_off = static_cast<std::uint32_t>(doc_.side_buffer.size());
        node.text_len = static_cast<std::uint16_t>(text.size());
        doc_.side_buffer.insert(doc_.side_buffer.end(), text.begin(), text.end());
        last_child_.push_back(0);
        return index;
    }

    NodeIndex child(NodeIndex parent, NodeKind kind, const std::string& name = "", const std::string& text = "") {
        const NodeIndex index = add(kind, name, text);
        if (last_child_[parent] != 0) {
            doc_.node_array[last_child_[parent]].next_sibling = index;
        } else {
            doc_.node_array[parent].first_child = index;
        }
        last_child_[parent] = index;
        return index;
    }

    const XmlDocument& doc() const { return doc_; }

private:
    XmlDocument doc_;
    std::deque<std::string> names_;
    std::vector<NodeIndex> last_child_;
};

std::string write(const XmlDocument& doc, NodeIndex index, const SerializeOptions& options, int depth = 0) {
    std::string out;
    serialize_node(options, doc, index, out, depth);
    return out;
}

SerializeOptions with_pretty(bool pretty) {
    SerializeOptions options;
    options.pretty = pretty;
    return options;
}

TEST(Serializer, CommentsCDataAndProcessingInstructions) {
    HandBuiltStore store;
    const NodeIndex r = store.child(kDocumentNode, ElementNode, "r");
    store.child(r, CommentNode, "", " c <&> ");
    store.child(r, ElementNode, "a");
    store.child(r, CDataNode, "", "x<&y");
    store.child(r, ProcessingInstructionNode, "pi", "d <&");
    store.child(r, ProcessingInstructionNode, "t");
    store.child(r, TextNode, "", "t&");

    // Their content is written unescaped; text nodes are escaped.
    EXPECT_EQ(write(store.doc(), r, with_pretty(false)),
              "<r><!-- c <&> --><a/><![CDATA[x<&y]]><?pi d <&?><?t?>t&amp;</r>");
    // Comments and processing instructions are indented and end their line;
    // CDATA sections and text are neither.
    EXPECT_EQ(write(store.doc(), r, with_pretty(true)),
              "<r>\n  <!-- c <&> -->\n  <a/>\n<![CDATA[x<&y]]>  <?pi d <&?>\n  <?t?>\nt&amp;</r>\n");
    EXPECT_EQ(write(store.doc(), r, with_pretty(true), 2),
              "    <r>\n      <!-- c <&> -->\n      <a/>\n<![CDATA[x<&y]]>      <?pi d <&?>\n      <?t?>\nt&amp;    </r>\n");
}

TEST(Serializer, EachKindAloneFromAHandle) {
    HandBuiltStore store;
    const NodeIndex comment = store.add(CommentNode, "", "c");
    const NodeIndex cdata = store.add(CDataNode, "", "d");
    const NodeIndex pi = store.add(ProcessingInstructionNode, "go", "now");
    EXPECT_EQ(node_to_xml(store.doc(), comment, true), "<!--c-->\n");
    EXPECT_EQ(node_to_xml(store.doc(), comment, false), "<!--c-->");
    EXPECT_EQ(node_to_xml(store.doc(), cdata, true), "<![CDATA[d]]>");
    EXPECT_EQ(node_to_xml(store.doc(), pi, true), "<?go now?>\n");
}

TEST(Serializer, ContentWithoutElementsStaysOnOneLine) {
    // Without an element child, content stays on the start tag's line, and
    // comments, instructions and CDATA sections are written as markup there.
    HandBuiltStore store;
    const NodeIndex r = store.child(kDocumentNode, ElementNode, "r");
    store.child(r, TextNode, "", "a");
    store.child(r, CommentNode, "", "<c>");
    store.child(r, CDataNode, "", "&");
    store.child(r, ProcessingInstructionNode, "t", "<d>");
    store.child(r, TextNode, "", "<");
    EXPECT_EQ(write(store.doc(), r, with_pretty(true)), "<r>a<!--<c>--><![CDATA[&]]><?t <d>?>&lt;</r>\n");
}

TEST(Serializer, SettingsForIndentSelfCloseAndEscape) {
    HandBuiltStore store;
    const NodeIndex r = store.child(kDocumentNode, ElementNode, "r");
    const NodeIndex a = store.child(r, ElementNode, "a");
    store.child(a, TextNode, "", "<&>");
    store.child(r, ElementNode, "e");

    SerializeOptions options;
    options.indent = "\t";
    options.self_close = false;
    options.escape = false;
    EXPECT_EQ(write(store.doc(), r, options), "<r>\n\t<a><&></a>\n\t<e></e>\n</r>\n");
}

TEST(Serializer, DeepHandBuiltStoreDoesNotExhaustTheCallStack) {
    // Far deeper than any parsed document; a recursive walk would need one
    // call frame per level.
    constexpr std::size_t kDepth = 200000;
    HandBuiltStore store;
    NodeIndex parent = kDocumentNode;
    for (std::size_t i = 0; i < kDepth; ++i) parent = store.child(parent, ElementNode, "e");
    EXPECT_EQ(write(store.doc(), 2, with_pretty(false)), repeat("<e>", kDepth - 1) + "<e/>" + repeat("</e>", kDepth - 1));
}

}  // namespace
}  // namespace larkspin
