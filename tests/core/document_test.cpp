#include "core/document.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "core/parser.h"

namespace larkspin {
namespace {

TEST(TextView, ZeroLengthIsEmptyWhateverTheOffset) {
    XmlDocument doc;
    const std::string_view view = text_view(doc, 1234, 0, kSideText);
    EXPECT_EQ(view.data(), nullptr);
    EXPECT_EQ(view.size(), 0u);
}

TEST(TextView, SourceOrSideBufferByFlag) {
    const std::string source = "0123456789";
    XmlDocument doc;
    doc.source = source.data();
    doc.side_buffer = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(text_view(doc, 2, 3, 0), "234");
    EXPECT_EQ(text_view(doc, 1, 2, kSideText), "bc");
    // Without a source, every text is read from the side buffer.
    doc.source = nullptr;
    EXPECT_EQ(text_view(doc, 1, 2, 0), "bc");
}

TEST(TextView, HandBuiltViewPastSideBufferIsClipped) {
    XmlDocument doc;
    doc.side_buffer = {'a', 'b'};
    EXPECT_EQ(text_view(doc, 1, 5, kSideText), "b");
    EXPECT_EQ(text_view(doc, 7, 5, kSideText), "");
}

// Moving is memberwise (each member owns what it holds): the arrays change
// hands, and the target's own are released.
TEST(XmlDocument, MoveTransfersArrays) {
    const std::string xml = "<a>text&amp;</a>";
    XmlDocument parsed;
    parse_document(parsed, xml.data(), xml.size(), ParseOptions{true});
    const XmlNode* nodes = parsed.node_array.get();

    XmlDocument target;
    parse_document(target, "<x/>", 4);  // released by the move below
    target = std::move(parsed);
    EXPECT_EQ(target.node_array.get(), nodes);
    EXPECT_EQ(target.node_count, 4u);
    EXPECT_EQ(target.root_element, 2u);
    EXPECT_EQ(text_view(target, target.node(3)), "text&");
    EXPECT_EQ(parsed.node_array, nullptr);
    EXPECT_TRUE(parsed.side_buffer.empty());

    XmlDocument constructed(std::move(target));
    EXPECT_EQ(constructed.node_array.get(), nodes);
    EXPECT_EQ(text_view(constructed, constructed.node(3)), "text&");
    EXPECT_EQ(target.node_array, nullptr);

}

}  // namespace
}  // namespace larkspin
