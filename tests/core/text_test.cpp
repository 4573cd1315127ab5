#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/parser.h"

namespace larkspin {
namespace {

struct TextCase {
    std::string xml;
    NodeIndex node;
    std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.xml << " node " << c.node; }

class TextContent : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextContent, ConcatenatesTextNodesInDocumentOrder) {
    const TextCase& c = GetParam();
    XmlDocument doc;
    parse_document(doc, c.xml.data(), c.xml.size());
    EXPECT_EQ(text_content(doc, c.node), c.text) << c.xml << " node " << c.node;
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, TextContent,
    ::testing::Values(
        TextCase{"<a>x<b>y</b>z</a>", 2, "xyz"},        // element a
        TextCase{"<a>x<b>y</b>z</a>", 4, "y"},          // element b
        TextCase{"<a>x<b>y</b>z</a>", 3, "x"},          // a text node
        TextCase{"<a> <b/> </a>", 2, "  "},             // whitespace runs count
        TextCase{"<a><b/></a>", 2, ""},                 // no text below
        TextCase{"\n<a>x</a>\n", 1, "\nx\n"},           // document node: everything
        TextCase{"<a k='v'>x</a>", 3, ""},              // attribute node
        TextCase{"<a>x</a>", 0, ""},                    // the null record
        TextCase{"<a><![CDATA[c]]>x &amp; y</a>", 2, "x &amp; y"},  // CDATA makes no node
        TextCase{"<a>1<b>2<c>3</c>4</b>5<d>6</d>7</a>", 2, "1234567"}));

TEST(TextContentDepth, DeepTreeUsesHeapNotStack) {
    // Deeper than the open-element limit: the parser caps nesting, so chain
    // 255 levels and put text at the bottom.
    std::string xml;
    for (int i = 0; i < 255; ++i) xml += "<e>";
    xml += "bottom";
    XmlDocument doc;
    parse_document(doc, xml.data(), xml.size());
    EXPECT_EQ(text_content(doc, kDocumentNode), "bottom");
}

}  // namespace
}  // namespace larkspin
