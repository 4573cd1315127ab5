#include <gtest/gtest.h>

#include <string>

#include "core/parser.h"

namespace larkspin {
namespace {

TEST(ParserSmoke, BuildsRoot) {
    const std::string xml = "<a/>";
    XmlDocument doc;
    parse_document(doc, xml.data(), xml.size());
    EXPECT_EQ(doc.root_element, 2u);
}

}  // namespace
}  // namespace larkspin
