#include "serialize/wellformed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkspin {
namespace {

using Messages = std::vector<std::string>;

struct CheckCase {
    std::string input;
    Messages expected;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.input; }

class WellFormed : public ::testing::TestWithParam<CheckCase> {};

TEST_P(WellFormed, ReportsUnbalancedTags) {
    const CheckCase& c = GetParam();
    // A copy of exactly n bytes, so a read past the end shows under the
    // sanitizer build.
    const std::vector<char> bytes(c.input.begin(), c.input.end());
    EXPECT_EQ(check_well_formed(bytes.data(), bytes.size()), c.expected) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Balanced, WellFormed,
    ::testing::Values(CheckCase{"", {}}, CheckCase{"<a><b></b></a>", {}}, CheckCase{"no markup", {}},
                      CheckCase{"<a x=\"1\"/>", {}}, CheckCase{"<br/>", {}},
                      CheckCase{"<?xml version=\"1.0\"?><a/>", {}}, CheckCase{"<!DOCTYPE a><a></a>", {}},
                      CheckCase{"<a><![CDATA[</b>]]></a>", {}}, CheckCase{"<a><!-- </b> --></a>", {}},
                      CheckCase{"<a><?pi </b> ?></a>", {}},
                      // Whitespace after a name is the C isspace set: tab, line
                      // feed, vertical tab, form feed, carriage return.
                      CheckCase{"<a ></a >", {}}, CheckCase{"<a\t></a\n>", {}},
                      CheckCase{"<a\x0b></a\x0c>", {}}, CheckCase{"<a\r\n x='1'></a>", {}},
                      // "<?>" is complete in itself.
                      CheckCase{"<a><?></a>", {}},
                      // "<>" and "< a>" have empty names and push nothing.
                      CheckCase{"<>< a>", {}},
                      // Several top-level elements are no concern here.
                      CheckCase{"<a/><b></b>", {}},
                      // A '/' not followed by '>' also closes the tag.
                      CheckCase{"<a/ x>", {}}));

INSTANTIATE_TEST_SUITE_P(
    Unbalanced, WellFormed,
    ::testing::Values(
        CheckCase{"<a><b></a>", {"Mismatched tags: expected </b>, got </a>", "Unclosed tag: <a>"}},
        CheckCase{"</x>", {"End tag </x> without matching start tag"}},
        CheckCase{"<a><b><c>", {"Unclosed tag: <c>", "Unclosed tag: <b>", "Unclosed tag: <a>"}},
        // The scan never stops at the first problem; end-tag messages come in
        // order, then the unclosed tags.
        CheckCase{"<a></b></c><d>",
                  {"Mismatched tags: expected </a>, got </b>", "End tag </c> without matching start tag",
                   "Unclosed tag: <d>"}},
        // Names compare byte for byte: case and length matter.
        CheckCase{"<a></A>", {"Mismatched tags: expected </a>, got </A>"}},
        CheckCase{"<ab></a>", {"Mismatched tags: expected </ab>, got </a>"}},
        // Quotes are not recognised: the '/' in the value ends the start tag.
        CheckCase{"<a href=\"x/y\"></a>", {"End tag </a> without matching start tag"}},
        CheckCase{"<a t=\"x>y\"></a>", {}},
        // A '<' before a space starts a nameless tag that runs to the next '/'.
        CheckCase{"<r>1 < 2</r>", {"Unclosed tag: <r>"}},
        // One dash opens a comment; without "-->" the scan ends.
        CheckCase{"<a><!-x></a>", {"Unclosed tag: <a>"}},
        CheckCase{"<a><!-- x</a>", {"Unclosed tag: <a>"}},
        CheckCase{"<a><![CDATA[x</a>", {"Unclosed tag: <a>"}},
        CheckCase{"<a><?pi</a>", {"Unclosed tag: <a>"}},
        CheckCase{"<a><!DOCTYPE</a>", {"Unclosed tag: <a>"}},
        // Brackets in declarations are not counted: the first '>' ends it.
        CheckCase{"<!DOCTYPE a [<!ENTITY e \"v\">]><a></a>", {}},
        CheckCase{"<!DOCTYPE a [<!ENTITY e 'v'> </b> ]><a></a>", {"End tag </b> without matching start tag"}},
        // Empty end-tag name at the end of the input; an end tag without '>'
        // is still handled.
        CheckCase{"<a></", {"Mismatched tags: expected </a>, got </>"}},
        CheckCase{"<a></b", {"Mismatched tags: expected </a>, got </b>"}},
        CheckCase{"</ x>", {"End tag </> without matching start tag"}},
        // A start tag without '>' is pushed, and the scan ends.
        CheckCase{"<a><b", {"Unclosed tag: <b>", "Unclosed tag: <a>"}},
        CheckCase{"<a>x<", {"Unclosed tag: <a>"}},
        CheckCase{"<a/", {}},
        // Any bytes but '>', '/' and whitespace belong to a name.
        CheckCase{"<\xC3\xA9\"x>", {"Unclosed tag: <\xC3\xA9\"x>"}},
        CheckCase{"<a:b><c.d-1>", {"Unclosed tag: <c.d-1>", "Unclosed tag: <a:b>"}}));

TEST(WellFormed, FindsMarkupAtEveryOffsetAfterLongRuns) {
    // The searches for '<', '>' and '/' work 16 bytes at a time; each must
    // stop at its byte wherever it falls.
    for (std::size_t gap = 0; gap < 40; ++gap) {
        const std::string run(gap, 't');
        const std::string input = "<a>" + run + "<b x='" + run + "'>" + run + "<d y='" + run + "'/>" + run + "</b" +
                                  std::string(gap, ' ') + ">" + run + "</c>";
        const std::vector<char> bytes(input.begin(), input.end());
        EXPECT_EQ(check_well_formed(bytes.data(), bytes.size()), Messages{"Mismatched tags: expected </a>, got </c>"})
            << gap;
    }
}

TEST(WellFormed, LongDocumentsScanInOnePass) {
    // Deep nesting costs only the stack of names, never call frames.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<e>";
    for (int i = 0; i < 100000; ++i) deep += "</e>";
    EXPECT_TRUE(check_well_formed(deep.data(), deep.size()).empty());
    deep += "</e>";
    EXPECT_EQ(check_well_formed(deep.data(), deep.size()), Messages{"End tag </e> without matching start tag"});
}

}  // namespace
}  // namespace larkspin
