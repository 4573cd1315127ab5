/*
 * Parses strings into a record array and checks the result at two levels. The table-driven cases
 * compare a textual dump of the tree, while the other tests mostly read single records: their
 * links, offsets and lengths into the source. Large generated inputs drive the array's growth, the
 * depth limit and the long-text lengths, and sweeps over bytes and distances exercise the
 * scanning. Records refer to the source by pointer and offset, so the string has to stay alive as
 * long as the document is read, which Parsed takes care of.
 */
#include "core/parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "core/char_class.h"
#include "parsed.h"
#include "tree_dump.h"

namespace larkspin {
namespace {

using testing::dump;

// One input with its expected outcome. In the tree notation attributes stand in brackets and
// children in parentheses, so an unquoted value of 1 yields a[x=]("1>"): x stays empty and the
// rest becomes text.
struct TreeCase {
    const char* name;
    std::string xml;
    std::string tree;
    // Index of the first top-level element, or 0 when there is none. It is 2 when the element
    // comes first, since records 0 and 1 are reserved; a line feed kept as text before it takes 2
    // and moves it to 3.
    NodeIndex root;
};

// Lets a failure show the case's name instead of the struct's bytes.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class ParserTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ParserTree, BuildsTree) {
    const TreeCase& c = GetParam();
    Parsed p(c.xml);
    EXPECT_EQ(dump(p.doc), c.tree) << "input: " << c.xml;
    // Compared separately because the dump shows the shape of the tree but not which record is the
    // root.
    EXPECT_EQ(p.doc.root_element, c.root) << "input: " << c.xml;
}

// The tolerant rules: every input yields a tree, by fixed rules.
INSTANTIATE_TEST_SUITE_P(
    TolerantRules, ParserTree,
    ::testing::Values(
        TreeCase{"Empty", "", "", 0},
        TreeCase{"TextOnly", "hello", "\"hello\"", 0},
        TreeCase{"UnclosedStartTag", "<a>", "a", 2},
        TreeCase{"LoneLessThan", "<", "", 0},
        TreeCase{"TrailingLessThanDropped", "x<", "\"x\"", 0},
        TreeCase{"SelfClosing", "<a/>", "a", 2},
        TreeCase{"StartAndEnd", "<a></a>", "a", 2},
        TreeCase{"SlashSpaceGt", "<a / >", "a,\" >\"", 2},
        TreeCase{"SlashThenText", "<a/ x>y", "a,\" x>y\"", 2},
        TreeCase{"SlashAtEnd", "<a/", "a", 2},
        TreeCase{"AttributeForms", "<a x=\"1\" y='2' z>", "a[x=1,y=2,z=]", 2},
        TreeCase{"UnquotedValue", "<a x=1>", "a[x=](\"1>\")", 2},
        TreeCase{"UnquotedWordsAreAttributes", "<a x=\"1\" b=c d/>", "a[x=1,b=,c=,d=]", 2},
        TreeCase{"GtInsideValue", "<a t=\"x>y\">", "a[t=x>y]", 2},
        TreeCase{"OtherQuoteInsideValue", "<a t='say \"hi\"'/>", "a[t=say \"hi\"]", 2},
        TreeCase{"UnterminatedValue", "<a t=\"abc", "a[t=abc]", 2},
        TreeCase{"InputEndsInAttributeName", "<a bc", "a[bc=]", 2},
        TreeCase{"SpacesAroundEquals", "<a x = '1'>", "a[x=1]", 2},
        TreeCase{"DuplicateAttributesKept", "<a k='1' k='2'/>", "a[k=1,k=2]", 2},
        TreeCase{"DigitOpensElement", "<a 1>", "a(\"1>\")", 2},
        TreeCase{"VerticalTabIsNotWhitespace", "<a\x0Bx='1'>", "a(\"\x0Bx='1'>\")", 2},
        TreeCase{"SkippedConstructs", "<a><!-- c --><![CDATA[d]]><?pi x?>e</a>", "a(\"e\")", 2},
        TreeCase{"Doctype", "<!DOCTYPE r [<!ENTITY e \"v\">]><r/>", "r", 2},
        TreeCase{"LowercaseDoctype", "<!doctype r [<!ENTITY e \">\">]><r/>", "r", 2},
        TreeCase{"OtherDeclaration", "<!ELEMENT r ANY><r/>", "r", 2},
        TreeCase{"WhitespaceTextKept", "<a>  </a>", "a(\"  \")", 2},
        TreeCase{"UnterminatedComment", "<a>x<!-- y</a>", "a(\"x\")", 2},
        TreeCase{"UnterminatedCData", "<a>x<![CDATA[y</a>", "a(\"x\")", 2},
        TreeCase{"UnterminatedPI", "<a>x<?pi</a>", "a(\"x\")", 2},
        TreeCase{"CommentCannotCloseOnItsOpeningDashes", "<!-->x-->y", "\"y\"", 0},
        TreeCase{"PICannotCloseOnItsOpeningMark", "<?>x?>y", "\"y\"", 0},
        TreeCase{"NotMarkupDropped", "< a>x<1>y<<z>w", "\"x\",\"y\",\"w\"", 0},
        TreeCase{"MismatchedClosesByPosition", "<a><b></a>x</b>", "a(b,\"x\")", 2},
        TreeCase{"SurplusEndTagAtTopLevel", "</x><a/>", "a", 2},
        TreeCase{"EndTagWithoutGtClosesAndStops", "<a><b>x</b", "a(b(\"x\"))", 2},
        TreeCase{"ReferencesKeptRaw", "<a t='&lt;'>a &amp; b</a>", "a[t=&lt;](\"a &amp; b\")", 2},
        TreeCase{"TopLevelTextAndSecondRoot", "<?xml version=\"1.0\"?>\n<a/>\n<b/>",
                 "\"\n\",a,\"\n\",b", 3},
        TreeCase{"PrefixedAndNonAsciiNames", "<p:a \xC3\xA9t\xC3\xA9='1'/>", "p:a[\xC3\xA9t\xC3\xA9=1]", 2}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

TEST(Parser, RecordsZeroAndOneAndDocumentOrder) {
    Parsed p("<r a='1' b='2'>t<c/>u</r>");
    const XmlDocument& d = p.doc;
    ASSERT_EQ(d.node_count, 8u);
    static const XmlNode zero{};
    EXPECT_EQ(std::memcmp(&d.node_array[0], &zero, sizeof zero), 0);
    XmlNode doc_node = d.node_array[1];
    EXPECT_EQ(doc_node.first_child, 2u);
    // Clearing the one link that was just checked lets a single comparison with a zero record
    // cover the remaining fields.
    doc_node.first_child = 0;
    EXPECT_EQ(std::memcmp(&doc_node, &zero, sizeof zero), 0);
    // Element, its attributes in order, then its content.
    const std::uint8_t kinds[] = {ElementNode, AttributeNode, AttributeNode, TextNode, ElementNode, TextNode};
    for (NodeIndex i = 2; i < 8; ++i) EXPECT_EQ(d.node(i).node_kind, kinds[i - 2]) << i;
    EXPECT_EQ(d.node(2).first_attr, 3u);
    EXPECT_EQ(d.node(3).next_sibling, 4u);
    // The attribute chain ends with 0 although text follows at record 5: content is reached
    // through first_child, not from the attributes.
    EXPECT_EQ(d.node(4).next_sibling, 0u);
    EXPECT_EQ(d.node(2).first_child, 5u);
    EXPECT_EQ(d.node(5).next_sibling, 6u);
    EXPECT_EQ(d.node(6).next_sibling, 7u);
    EXPECT_EQ(d.node(7).next_sibling, 0u);
}

TEST(Parser, NodeFieldsPointIntoSource) {
    Parsed p("<root id='x'>ab<i/>cde</root>");
    const XmlDocument& d = p.doc;
    EXPECT_EQ(d.source, p.source.data());
    const XmlNode& root = d.node(2);
    EXPECT_EQ(root.name_ptr, p.source.data() + 1);
    EXPECT_EQ(root.name_len, 4u);
    const XmlNode& id = d.node(3);
    EXPECT_EQ(id.node_flags & kSideText, 0);
    // Without kSideText the offset counts from the start of the source: the tag's name, a space,
    // id, the equals sign and the quote fill bytes 0 to 9.
    EXPECT_EQ(id.text_off, 10u);  // the value's offset in the source
    EXPECT_EQ(id.text_len, 1u);
    const XmlNode& first_text = d.node(4);
    const XmlNode& second_text = d.node(6);
    // Text runs are named where they lie, like values: nothing is copied.
    EXPECT_EQ(first_text.node_flags, 0);
    EXPECT_EQ(first_text.name_ptr, p.source.data() + 13);
    EXPECT_EQ(first_text.name_len, 0u);
    EXPECT_EQ(first_text.text_off, 13u);
    EXPECT_EQ(second_text.node_flags, 0);
    EXPECT_EQ(second_text.text_off, 19u);
    EXPECT_EQ(text_view(d, second_text), "cde");
    EXPECT_TRUE(d.side_buffer.empty());
}

// The first block is sized from a sample at the front of the input, so a
// document whose front is a long text and whose elements come after it
// outgrows that block and is grown by doubling.
TEST(Parser, GrowsNodeArrayByDoublingAndKeepsLinks) {
    std::string xml = "<r>" + std::string(70000, 't');
    for (int i = 0; i < 5000; ++i) xml += "<a/>";
    xml += "</r>";
    Parsed p(xml);
    // Records 0 and 1, r, its text and 5000 children make 5004.
    EXPECT_EQ(p.doc.node_count, 5004u);
    EXPECT_GE(p.doc.node_capacity, p.doc.node_count);
    // Doubling happens only when a block is full, so the final capacity stays below twice the
    // count.
    EXPECT_LT(p.doc.node_capacity, 2 * p.doc.node_count);
    EXPECT_EQ(p.doc.node(3).node_kind, TextNode);
    std::uint64_t children = 0;
    // Walking the sibling chain past the text shows that links written before a growth still lead
    // to the right records after it.
    for (NodeIndex c = p.doc.node(3).next_sibling; c != 0; c = p.doc.node(c).next_sibling) {
        ASSERT_EQ(p.doc.node(c).node_kind, ElementNode);
        ++children;
    }
    EXPECT_EQ(children, 5000u);
}

// Where the sample is typical of the input, the first block fits it: no
// copying growth, and not much more than the records used.
TEST(Parser, FirstNodeBlockFitsTheInput) {
    for (const char* unit : {"<a/>", "<a x='1' y='2'>t</a>", "<p>a longer run of words</p>\n"}) {
        std::string xml = "<r>";
        while (xml.size() < 200000) xml += unit;
        xml += "</r>";
        Parsed p(xml);
        EXPECT_GE(p.doc.node_capacity, p.doc.node_count) << unit;
        // The fixed allowance of 64 records comes on top of twice the count.
        EXPECT_LE(p.doc.node_capacity, 2 * p.doc.node_count + 64) << unit;
    }
}

TEST(Parser, DepthLimitKeepsDeepStartTagsAsSiblings) {
    std::string xml;
    // Opens as many elements as may be open at once, so the next start tag is the first one over
    // the limit.
    for (int i = 0; i < kMaxOpenDepth; ++i) xml += "<e>";
    xml += "<deep>x<y/></deep>";
    Parsed p(xml);
    NodeIndex innermost = p.doc.root_element;
    // The root is already level 1, so one step fewer than the limit reaches the deepest open
    // element.
    for (int level = 1; level < kMaxOpenDepth; ++level) innermost = p.doc.node(innermost).first_child;
    // The 256th start tag is a childless element; its content follows it, and
    // its end tag closes the 255th element.
    EXPECT_EQ(dump(p.doc, innermost), "e(deep,\"x\",y)");
}

TEST(Parser, LongTextAndAttributeKeepEveryByte) {
    const std::string long_text(100000, 't');
    const std::string long_value(100000, 'v');
    Parsed p("<a v='" + long_value + "'>" + long_text + "<b/>after</a>");
    const XmlDocument& d = p.doc;
    const XmlNode& attr = d.node(3);
    // The field stops at its largest value for longer texts, so text_view has to get the true
    // length elsewhere.
    EXPECT_EQ(attr.text_len, kSaturatedTextLen);
    EXPECT_EQ(text_view(d, attr), long_value);
    const XmlNode& text = d.node(4);
    EXPECT_EQ(text.text_len, kSaturatedTextLen);
    EXPECT_EQ(text_view(d, text), long_text);
    // Both long texts read in place have their full lengths in the source's table.
    EXPECT_EQ(d.long_source_lengths.size(), 2u);
    // 6 bytes up to the value, 100000 of value, 2 to close the tag, 100000 of text and 4 for the b
    // element add up to 200012.
    EXPECT_EQ(d.node(6).text_off, 200012u);
    EXPECT_EQ(text_view(d, d.node(6)), "after");
}

// At exactly this length text_len reads the same as for a longer text, so the boundary needs its
// own check that the view comes out whole.
TEST(Parser, TextOfExactlySaturatedLengthReadsWhole) {
    const std::string text(kSaturatedTextLen, 'x');
    Parsed p("<a>" + text + "</a>");
    EXPECT_EQ(text_view(p.doc, p.doc.node(3)).size(), text.size());
}

// Names and searches are scanned several bytes at a time; whatever lane a
// byte falls in, and whether the scan is near the end of the input or not,
// the byte table alone decides where a name ends.
TEST(Parser, NameEndsWhereTheByteTableSaysAtEveryPosition) {
    const std::string tail = "bcdefghijklmnopqrstuvwxyz0123456789";
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        for (std::size_t at = 1; at <= 20; ++at) {
            // With nothing after the tail, the input ends soon after the tested byte; the other
            // ending leaves the scan more room.
            for (const char* after : {" x='1'/>", ""}) {
                const std::string name = "a" + tail.substr(0, at - 1);
                Parsed p("<" + name + c + tail + after);
                ASSERT_GE(p.doc.node_count, 3u);
                // A name byte lets the scan run on through the 35 bytes of tail; another stops it
                // there. With at = 3 the name is abc, and the expected length is 39 or 3.
                const std::size_t expected = has_class(c, kNameChar) ? name.size() + 1 + tail.size() : name.size();
                ASSERT_EQ(p.doc.node(2).name_len, expected) << "byte " << byte << " at " << at;
            }
        }
    }
}

TEST(Parser, ClosingQuoteFoundAtEveryDistance) {
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string value(length, 'v');
        // The empty ending makes the closing quote the last byte of the input, so the search must
        // find it without reading further.
        for (const char* after : {"/>", ""}) {
            Parsed p("<a x=\"" + value + "\"" + after);
            // Two reserved records, the element and its attribute: an empty value still gets its
            // record.
            ASSERT_EQ(p.doc.node_count, 4u);
            EXPECT_EQ(text_view(p.doc, p.doc.node(3)), value) << length;
        }
    }
}

TEST(Parser, RefusesInputsOfFourGibibytes) {
    // The guard runs before anything is read, so a small buffer proves it.
    const char byte = '<';
    XmlDocument doc;
    EXPECT_THROW(parse_document(doc, &byte, kMaxInputSize + 1), std::length_error);
    EXPECT_EQ(doc.node_array, nullptr);
    // The limit itself is accepted; only one byte more is refused.
    EXPECT_NO_THROW(check_input_size(kMaxInputSize));
    try {
        // The low 32 bits of this size are all zero, so a check that narrowed it to 32 bits would
        // see an empty input and let it through.
        check_input_size(std::uint64_t{1} << 33);
        FAIL() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_NE(std::string(e.what()).find("too large for the parser"), std::string::npos);
    }
}

TEST(Parser, ReparseReleasesPreviousContent) {
    const std::string first = "<a>one</a>";
    const std::string second = "<b/>";
    XmlDocument doc;
    parse_document(doc, first.data(), first.size());
    // Parsing into the same document must replace the old tree; a leftover record a or its text
    // would show in the dump.
    parse_document(doc, second.data(), second.size());
    EXPECT_EQ(dump(doc), "b");
    EXPECT_TRUE(doc.side_buffer.empty());
}

}  // namespace
}  // namespace larkspin
