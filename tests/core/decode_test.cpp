// The decoding reading of the parser (ParseOptions::decode) and the reference
// reader behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/parser.h"
#include "core/references.h"
#include "core/text.h"
#include "tree_dump.h"

namespace larkspin {
namespace {

using testing::dump;

struct Decoded {
    explicit Decoded(std::string xml) : source(std::move(xml)) {
        parse_document(doc, source.data(), source.size(), ParseOptions{true});
    }
    std::string source;
    XmlDocument doc;
};

struct ReferenceCase {
    const char* name;
    std::string input;     // starts at the '&'
    std::size_t length;    // 0: not a reference
    std::string character;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class ReadReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReadReference, ReadsOnlyWhatXmlDefines) {
    const ReferenceCase& c = GetParam();
    const Reference reference = read_reference(c.input.data(), c.input.data() + c.input.size());
    EXPECT_EQ(reference.length, c.length) << c.input;
    if (c.length != 0) {
        EXPECT_EQ(std::string(reference.bytes, reference.size), c.character) << c.input;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ReadReference,
    ::testing::Values(
        ReferenceCase{"Lt", "&lt;x", 4, "<"}, ReferenceCase{"Gt", "&gt;", 4, ">"},
        ReferenceCase{"Amp", "&amp;", 5, "&"}, ReferenceCase{"Apos", "&apos;", 6, "'"},
        ReferenceCase{"Quot", "&quot;", 6, "\""},
        ReferenceCase{"Decimal", "&#65;", 5, "A"}, ReferenceCase{"LeadingZeros", "&#000065;", 9, "A"},
        ReferenceCase{"Hex", "&#x4a;", 6, "J"}, ReferenceCase{"HexUpperDigits", "&#x4A;", 6, "J"},
        ReferenceCase{"Tab", "&#9;", 4, "\t"}, ReferenceCase{"CarriageReturn", "&#13;", 5, "\r"},
        ReferenceCase{"TwoBytes", "&#233;", 6, "\xC3\xA9"}, ReferenceCase{"FirstTwoBytes", "&#x80;", 6, "\xC2\x80"},
        ReferenceCase{"ThreeBytes", "&#x20AC;", 8, "\xE2\x82\xAC"},
        ReferenceCase{"LastBeforeSurrogates", "&#xD7FF;", 8, "\xED\x9F\xBF"},
        ReferenceCase{"FirstAfterSurrogates", "&#xE000;", 8, "\xEE\x80\x80"},
        ReferenceCase{"LastOfPlaneZero", "&#xFFFD;", 8, "\xEF\xBF\xBD"},
        ReferenceCase{"FourBytes", "&#x1F600;", 9, "\xF0\x9F\x98\x80"},
        ReferenceCase{"LastCodePoint", "&#1114111;", 10, "\xF4\x8F\xBF\xBF"},
        // Kept as written:
        ReferenceCase{"UnknownEntity", "&nbsp;", 0, ""}, ReferenceCase{"CaseMatters", "&LT;", 0, ""},
        ReferenceCase{"LongerName", "&amps;", 0, ""}, ReferenceCase{"NoSemicolon", "&amp x", 0, ""},
        ReferenceCase{"EndsAfterName", "&amp", 0, ""}, ReferenceCase{"LoneAmpersand", "&", 0, ""},
        ReferenceCase{"EmptyName", "&;", 0, ""}, ReferenceCase{"NoDigits", "&#;", 0, ""},
        ReferenceCase{"NoHexDigits", "&#x;", 0, ""}, ReferenceCase{"UpperX", "&#X41;", 0, ""},
        ReferenceCase{"HexDigitInDecimal", "&#4a;", 0, ""}, ReferenceCase{"EndsInDigits", "&#65", 0, ""},
        ReferenceCase{"Zero", "&#0;", 0, ""}, ReferenceCase{"Control", "&#1;", 0, ""},
        ReferenceCase{"Escape", "&#x1B;", 0, ""}, ReferenceCase{"Surrogate", "&#xD800;", 0, ""},
        ReferenceCase{"LastSurrogate", "&#57343;", 0, ""}, ReferenceCase{"FFFE", "&#xFFFE;", 0, ""},
        ReferenceCase{"FFFF", "&#xFFFF;", 0, ""}, ReferenceCase{"PastUnicode", "&#x110000;", 0, ""},
        ReferenceCase{"ManyDigits", "&#99999999999999999999999;", 0, ""},
        ReferenceCase{"HexThatWrapsThirtyTwoBits", "&#x100000041;", 0, ""},
        ReferenceCase{"Space", "&# 65;", 0, ""}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

struct DecodeCase {
    const char* name;
    std::string xml;
    std::string tree;  // as tree_dump.h writes it
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTree : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTree, BuildsTree) {
    const DecodeCase& c = GetParam();
    Decoded p(c.xml);
    EXPECT_EQ(dump(p.doc), c.tree) << "input: " << c.xml;
}

INSTANTIATE_TEST_SUITE_P(
    Decoding, DecodeTree,
    ::testing::Values(
        DecodeCase{"PredefinedEntities", "<a>&lt;&gt;&amp;&apos;&quot;</a>", "a(\"<>&'\"\")"},
        DecodeCase{"CharacterReferences", "<a>x&#65;&#x42;y&#233;</a>", "a(\"xABy\xC3\xA9\")"},
        DecodeCase{"DecodedOnce", "<a>&amp;lt; &#38;#38;</a>", "a(\"&lt; &#38;\")"},
        DecodeCase{"BadReferencesKept", "<a>&nbsp; &amp &#0; &#xD800; &#X41; & x</a>",
                   "a(\"&nbsp; &amp &#0; &#xD800; &#X41; & x\")"},
        DecodeCase{"ReferenceCutByTag", "<a>&am<b/>p;</a>", "a(\"&am\",b,\"p;\")"},
        DecodeCase{"ReferenceAtInputEnd", "<a>x&#65", "a(\"x&#65\")"},
        DecodeCase{"TopLevelText", "&lt;<a/>&gt;", "\"<\",a,\">\""},
        DecodeCase{"CDataAlone", "<a><![CDATA[x<y>&amp;]]></a>", "a(\"x<y>&amp;\")"},
        DecodeCase{"CDataAtStart", "<a><![CDATA[x]]>y</a>", "a(\"xy\")"},
        DecodeCase{"CDataInMiddle", "<a>x<![CDATA[y]]>z</a>", "a(\"xyz\")"},
        DecodeCase{"CDataAtEnd", "<a>x<![CDATA[y]]></a>", "a(\"xy\")"},
        DecodeCase{"AdjacentCData", "<a><![CDATA[x]]><![CDATA[y]]></a>", "a(\"xy\")"},
        DecodeCase{"CDataHoldingBrackets", "<a><![CDATA[x]]y]>z]]]></a>", "a(\"x]]y]>z]\")"},
        DecodeCase{"EmptyCDataMakesNoNode", "<a><![CDATA[]]></a>", "a"},
        DecodeCase{"CDataBesideReference", "<a>&lt;<![CDATA[&lt;]]>&lt;</a>", "a(\"<&lt;<\")"},
        DecodeCase{"CommentJoinsText", "<a>x<!-- c -->y</a>", "a(\"xy\")"},
        // A text before the declaration is left for decoding on first need
        // and joined by an entity's text after it: it is decoded from the
        // document, not from the replacement text being read.
        DecodeCase{"DeferredTextJoinedByAnEntity", "\r?<!DOCTYPE r [<!ENTITY e 'a'>]>&e;<r/>", "\"\n?a\",r"},
        DecodeCase{"CommentJoinsDecodedTexts", "<a>x&amp;<!-- c -->&lt;y\r<![CDATA[&]]>\r\n</a>",
                   "a(\"x&<y\n&\n\")"},
        DecodeCase{"ProcessingInstructionJoinsText", "<a>x<?p q?>y</a>", "a(\"xy\")"},
        DecodeCase{"EverythingSkippedJoins", "<a>w<!--c-->x<?p?>y<![CDATA[z]]><!--d-->!</a>", "a(\"wxyz!\")"},
        DecodeCase{"OnlyACommentMakesNoNode", "<a><!-- c --></a>", "a"},
        DecodeCase{"TagsStillSplitText", "<a>x<!--c--><b>y</b>z<!--d-->w</a>", "a(\"x\",b(\"y\"),\"zw\")"},
        DecodeCase{"EndTagEndsText", "<r><a>x</a><!--c-->y</r>", "r(a(\"x\"),\"y\")"},
        DecodeCase{"AttributeReferences", "<a t='&lt;&#x41;&foo;' u=\"&quot;q&quot;\" v='plain'/>",
                   "a[t=<A&foo;,u=\"q\",v=plain]"},
        DecodeCase{"AttributeCDataIsNotMarkup", "<a t='<![CDATA[x]]>'/>", "a[t=<![CDATA[x]]>]"},
        DecodeCase{"UnterminatedCDataEndsParse", "<a>x<![CDATA[y</a>", "a(\"x\")"},
        DecodeCase{"UnterminatedCommentEndsParse", "<a>x<!-- y</a>z", "a(\"x\")"},
        DecodeCase{"UnterminatedValue", "<a t='&amp;x", "a[t=&x]"},
        DecodeCase{"UnterminatedTextReference", "<a>x&am", "a(\"x&am\")"},
        DecodeCase{"DoctypeAndDeclarationSkipped",
                   "<?xml version='1.0'?>\n<!DOCTYPE r>\n<r>&amp;</r>", "\"\n\n\",r(\"&\")"},
        // Line ends read as a line feed; a carriage return written as a
        // reference stays one.
        DecodeCase{"CarriageReturnLineFeed", "<a>x\r\ny\r\n</a>", "a(\"x\ny\n\")"},
        DecodeCase{"LoneCarriageReturn", "<a>x\ry\r\rz</a>", "a(\"x\ny\n\nz\")"},
        DecodeCase{"CarriageReturnBeforeMarkup", "<a>x\r<!---->\ny\r</a>", "a(\"x\n\ny\n\")"},
        DecodeCase{"LineEndsInCData", "<a><![CDATA[x\r\ny&amp;\r]]></a>", "a(\"x\ny&amp;\n\")"},
        DecodeCase{"CarriageReturnReference", "<a>x&#13;&#xD;\r\n</a>", "a(\"x\r\r\n\")"},
        DecodeCase{"TopLevelLineEnds", "\r\n<a/>\r", "\"\n\",a,\"\n\""},
        // Attribute values: a tab, line feed or carriage return is a space,
        // "\r\n" one; references to them stay those characters; spaces are
        // not collapsed (values are CDATA without a declaration).
        DecodeCase{"TabInValue", "<a t='x\ty'/>", "a[t=x y]"},
        DecodeCase{"LineEndsInValue", "<a t='x\r\ny\nz\rw'/>", "a[t=x y z w]"},
        DecodeCase{"WhiteSpaceReferencesInValue", "<a t='&#9;&#10;&#13;&#xD;&#xA;'/>", "a[t=\t\n\r\r\n]"},
        DecodeCase{"SpacesNotCollapsed", "<a t=' \t x\n\n '/>", "a[t=   x   ]"},
        DecodeCase{"OtherControlsCopied", "<a t='x\x0by\x0cz'/>", "a[t=x\x0by\x0cz]"},
        DecodeCase{"LongValueWithTabLate", "<a t='" + std::string(40, 'v') + "\t'/>",
                   "a[t=" + std::string(40, 'v') + " ]"},
        DecodeCase{"UnterminatedValueNormalised", "<a t='x\ny", "a[t=x y]"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// The same inputs in the default reading keep references and drop CDATA.
TEST(Decode, DefaultReadingIsUnchanged) {
    const std::string xml = "<a t='&lt;'>x&amp;<!--c-->y<![CDATA[z]]></a>";
    XmlDocument raw;
    parse_document(raw, xml.data(), xml.size());
    EXPECT_EQ(dump(raw), "a[t=&lt;](\"x&amp;\",\"y\")");
    EXPECT_FALSE(raw.decoded);
    EXPECT_TRUE(Decoded(xml).doc.decoded);
}

TEST(Decode, OnlyChangedOrJoinedTextsMoveToTheSideBuffer) {
    Decoded p("<a plain='abc' coded='x&amp;y'>t<b/>u<!---->v</a>");
    const XmlNode& plain = p.doc.node(3);
    EXPECT_EQ(plain.node_flags & kSideText, 0);
    EXPECT_EQ(plain.text_off, 10u);
    const XmlNode& coded = p.doc.node(4);
    EXPECT_EQ(coded.node_flags, kSideText);
    EXPECT_EQ(coded.text_off, 0u);
    EXPECT_EQ(text_view(p.doc, coded), "x&y");
    const XmlNode& one_piece = p.doc.node(5);
    EXPECT_EQ(one_piece.node_flags, 0);
    EXPECT_EQ(text_view(p.doc, one_piece), "t");
    const XmlNode& joined = p.doc.node(7);
    EXPECT_EQ(joined.node_flags, kSideText);
    EXPECT_EQ(text_view(p.doc, joined), "uv");
    EXPECT_EQ(std::string(p.doc.side_buffer.begin(), p.doc.side_buffer.end()), "x&yuv");
}

// A text whose only changes are references and line ends stays as written
// until a text is read; then all such texts are decoded at once, one block
// for the document, which every later read returns.
TEST(Decode, TextsOfReferencesAndLineEndsAreDecodedOnFirstNeed) {
    const std::string long_text(70000, 'l');
    Decoded p("<a>x&amp;y<b/>z\r\nw<c/>" + long_text + "&lt;</a>");
    const XmlDocument& d = p.doc;
    EXPECT_TRUE(d.side_buffer.empty());
    ASSERT_EQ(d.deferred_spans.size(), 3u);
    EXPECT_EQ(d.decoded_texts.load(), nullptr);
    EXPECT_EQ(d.node(3).node_flags, kDeferredText);
    EXPECT_EQ(d.node(3).text_len, 7u);  // as written
    EXPECT_EQ(d.node(7).text_len, kSaturatedTextLen);
    EXPECT_EQ(text_view(d, d.node(3)), "x&y");
    const ByteSpan* table = d.decoded_texts.load();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(text_view(d, d.node(5)), "z\nw");
    EXPECT_EQ(text_view(d, d.node(7)), long_text + "<");
    EXPECT_EQ(d.decoded_texts.load(), table);
}

// Threads reading the texts of a fresh document at once build its decoded
// texts once and all see them whole.
TEST(Decode, DeferredTextsAreBuiltOnceAcrossThreads) {
    std::string xml = "<r>";
    for (int i = 0; i < 2000; ++i) xml += "<p>" + std::to_string(i) + "&amp;</p>";
    Decoded p(xml + "</r>");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (NodeIndex i = 2; i < p.doc.node_count; ++i) {
                const XmlNode& node = p.doc.node(i);
                if (node.node_kind != TextNode) continue;
                const std::string_view text = text_view(p.doc, node);
                if (text.empty() || text.back() != '&') ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Decode, MovingAndReleasingCarryTheFlag) {
    Decoded p("<a/>");
    XmlDocument moved(std::move(p.doc));
    EXPECT_TRUE(moved.decoded);
    moved.release();
    EXPECT_FALSE(moved.decoded);
}

// Texts of 65535 bytes or more read back whole through the long-length
// tables, whether one piece or the pieces joined make them long, and the
// texts after them keep their own offsets.
TEST(Decode, LongTextsReadBackWhole) {
    const std::string first(40000, 'a');
    const std::string second(40000, 'b');
    const std::string long_value(70000, 'v');
    Decoded p("<r v='&amp;" + long_value + "' w='" + long_value + "'>" + first + "<!--c-->" + second +
              "<![CDATA[" + first + "]]><e/>short&lt;<e/>" + long_value + "&amp;</r>");
    const XmlDocument& d = p.doc;
    EXPECT_EQ(text_view(d, d.node(3)), "&" + long_value);
    EXPECT_EQ(d.node(3).node_flags, kSideText);
    EXPECT_EQ(text_view(d, d.node(4)), long_value);
    EXPECT_EQ(d.node(4).node_flags, 0);
    EXPECT_EQ(d.node(5).text_len, kSaturatedTextLen);
    EXPECT_EQ(text_view(d, d.node(5)), first + second + first);
    EXPECT_EQ(text_view(d, d.node(7)), "short<");
    EXPECT_EQ(text_view(d, d.node(9)), long_value + "&");
    EXPECT_EQ(text_content(d, 2), first + second + first + "short<" + long_value + "&");
}

// A text that only becomes long with its last piece, followed by another
// long text: both keep their own entries.
TEST(Decode, TextCrossingTheSaturatedLengthLate) {
    const std::string piece(kSaturatedTextLen - 1, 'p');
    Decoded p("<r>" + piece + "<!---->x<!---->yz<b/>" + piece + "<!---->&lt;&lt;</r>");
    EXPECT_EQ(text_view(p.doc, p.doc.node(3)), piece + "xyz");
    EXPECT_EQ(text_view(p.doc, p.doc.node(5)), piece + "<<");
    EXPECT_EQ(p.doc.long_side_lengths.size(), 2u);
}

// Texts and values are searched several bytes at a time (16 inline, then 32
// with AVX2): a reference is found wherever it falls against those blocks,
// in texts and values, near and far from the last one.
TEST(Decode, ReferencesFoundAtEveryDistanceFromTheLastOne) {
    for (std::size_t gap : {1, 4000, 4090, 4095, 4096, 4097, 4100, 8191, 8192, 9000}) {
        const std::string filler(gap, 'f');
        Decoded p("<r>&lt;" + filler + "&amp;<a t='" + filler + "&gt;'/>" + filler + "<b t='" + filler +
                  "'>&quot;</b>" + filler + "&#65;</r>");
        EXPECT_EQ(dump(p.doc), "r(\"<" + filler + "&\",a[t=" + filler + ">],\"" + filler + "\",b[t=" + filler +
                                   "](\"\"\"),\"" + filler + "A\")")
            << gap;
    }
}

}  // namespace
}  // namespace larkspin
