#include "serialize/wellformed.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace larkspin {
namespace {

using Messages = std::vector<std::string>;

// The checker's message texts for exactly the bytes of `input`, copied so that
// a read past the end shows under the sanitizer build.
Messages texts_of(const std::string& input) {
    const std::vector<char> bytes(input.begin(), input.end());
    Messages texts;
    for (const WellFormedMessage& message : check_well_formed(bytes.data(), bytes.size())) {
        texts.push_back(message.text);
    }
    return texts;
}

struct CheckCase {
    std::string input;
    Messages expected;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.input; }

class WellFormed : public ::testing::TestWithParam<CheckCase> {};

TEST_P(WellFormed, ReportsUnbalancedTags) {
    const CheckCase& c = GetParam();
    EXPECT_EQ(texts_of(c.input), c.expected) << c.input;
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
        // A '<' before a space starts a nameless tag that runs to the next '/'.
        CheckCase{"<r>1 < 2</r>", {"Unclosed tag: <r>"}},
        // One dash opens a comment; without "-->" the scan ends.
        CheckCase{"<a><!-x></a>", {"Unclosed tag: <a>"}},
        CheckCase{"<a><!-- x</a>", {"Unclosed tag: <a>"}},
        CheckCase{"<a><![CDATA[x</a>", {"Unclosed tag: <a>"}},
        CheckCase{"<a><?pi</a>", {"Unclosed tag: <a>"}},
        CheckCase{"<a><!DOCTYPE</a>", {"Unclosed tag: <a>"}},
        // A document type declaration's internal subset is skipped whole:
        // markup inside its quoted literals (either quote), comments and
        // processing instructions, and ']' or '>' inside those, end nothing.
        CheckCase{"<!DOCTYPE a [<!ENTITY e \"v\">]><a></a>", {}},
        CheckCase{"<!DOCTYPE a [<!ENTITY e 'v'> </b> ]><a></a>", {}},
        CheckCase{"<!DOCTYPE x [<!ENTITY lf '<x a=\"u\">&#xA;</x>'>]><x>&lf;</x>", {}},
        CheckCase{"<!DOCTYPE x [<!ENTITY q \"it's </q>\">]><x/>", {}},
        CheckCase{"<!DOCTYPE x [<!-- ]> </x> --><?pi ]> </x>?><!ENTITY e ']>'>]><x/>", {}},
        CheckCase{"<!DOCTYPE x SYSTEM \"a]>b.dtd\" [<!ENTITY e 'v'>]><x></y>",
                  {"Mismatched tags: expected </x>, got </y>"}},
        // Unterminated, it runs to the end of the input.
        CheckCase{"<a><!DOCTYPE x [<!ENTITY e '</a>'>", {"Unclosed tag: <a>"}},
        // Other declarations still end at their first '>'.
        CheckCase{"<!ELEMENT a [> </b> ]><a></a>", {"End tag </b> without matching start tag"}},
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

// A quote right after '=' (whitespace between allowed) opens a value that
// only the same quote closes; '>' and '/' inside it do not end the tag.
INSTANTIATE_TEST_SUITE_P(
    QuotedValues, WellFormed,
    ::testing::Values(
        CheckCase{"<a href=\"x/y\"></a>", {}}, CheckCase{"<a t=\"x>y\"></a>", {}},
        CheckCase{"<r><a href=\"http://example.com/\">t</a></r>", {}},
        CheckCase{"<a t='/>' u=\"/>\"><b/></a>", {}},
        // Whitespace between '=' and the quote is the checker's own set.
        CheckCase{"<a t = \"/\" u=\t'/' v=\x0b\"/\"></a>", {}},
        // The other quote is a plain byte inside a value.
        CheckCase{"<a t=\"it's/\" u='say \"/\"'></a>", {}},
        CheckCase{"<a\nt=\"\n/>\n\"\n></a>", {}},
        // A value left open runs to the end: its tag is pushed and the scan
        // ends, so the tags after it are not seen.
        CheckCase{"<a><b t=\"x></b></a>", {"Unclosed tag: <b>", "Unclosed tag: <a>"}},
        CheckCase{"<a><b t= '", {"Unclosed tag: <b>", "Unclosed tag: <a>"}},
        CheckCase{"<a t=", {"Unclosed tag: <a>"}}, CheckCase{"<a t= ", {"Unclosed tag: <a>"}},
        // Quotes anywhere else stay plain: a '/' after them ends the tag.
        CheckCase{"<a \"/\"></a>", {"End tag </a> without matching start tag"}},
        CheckCase{"<a t=x\"/\"></a>", {"End tag </a> without matching start tag"}},
        CheckCase{"<a t=\"1\" \"/\"></a>", {"End tag </a> without matching start tag"}},
        CheckCase{"<a>x=\"</a>", {}}, CheckCase{"<a><!-- t=\" --></a>", {}}, CheckCase{"<a><?p t=\"?></a>", {}},
        // The name still runs to the first '>', '/' or whitespace, so an '='
        // inside it opens no value.
        CheckCase{"<a=\"/\"></a>", {"End tag </a> without matching start tag"}}));

TEST(WellFormed, FindsMarkupAtEveryOffsetAfterLongRuns) {
    // The searches for '<', '>' and '/' work 16 bytes at a time; each must
    // stop at its byte wherever it falls.
    for (std::size_t gap = 0; gap < 40; ++gap) {
        const std::string run(gap, 't');
        const std::string input = "<a>" + run + "<b x='" + run + "'>" + run + "<d y='" + run + "'/>" + run + "</b" +
                                  std::string(gap, ' ') + ">" + run + "</c>";
        EXPECT_EQ(texts_of(input), Messages{"Mismatched tags: expected </a>, got </c>"}) << gap;
    }
}

TEST(WellFormed, LongDocumentsScanInOnePass) {
    // Deep nesting costs only the stack of names, never call frames.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<e>";
    for (int i = 0; i < 100000; ++i) deep += "</e>";
    EXPECT_TRUE(texts_of(deep).empty());
    deep += "</e>";
    EXPECT_EQ(texts_of(deep), Messages{"End tag </e> without matching start tag"});
}

struct Position {
    std::size_t line;
    std::size_t column;
    std::string text;

    bool operator==(const Position& other) const {
        return line == other.line && column == other.column && text == other.text;
    }
};

void PrintTo(const Position& p, std::ostream* os) { *os << p.line << ":" << p.column << ": " << p.text; }

struct PositionCase {
    std::string input;
    std::vector<Position> expected;
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.input; }

std::vector<Position> positions_of(const std::string& input) {
    const std::vector<char> bytes(input.begin(), input.end());
    std::vector<Position> positions;
    for (WellFormedMessage& message : check_well_formed(bytes.data(), bytes.size())) {
        positions.push_back({message.line, message.column, std::move(message.text)});
    }
    return positions;
}

class MessagePositions : public ::testing::TestWithParam<PositionCase> {};

TEST_P(MessagePositions, PointAtTheTagThatDrewTheMessage) {
    EXPECT_EQ(positions_of(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, MessagePositions,
    ::testing::Values(
        PositionCase{"</x>", {{1, 1, "End tag </x> without matching start tag"}}},
        PositionCase{"\n\n  </x>", {{3, 3, "End tag </x> without matching start tag"}}},
        PositionCase{"<a>\n  <b></c>\n</a>", {{2, 6, "Mismatched tags: expected </b>, got </c>"}}},
        // Unclosed tags are reported innermost first, each at its start tag.
        PositionCase{"<r>\n<a>\n\t<b>",
                     {{3, 2, "Unclosed tag: <b>"}, {2, 1, "Unclosed tag: <a>"}, {1, 1, "Unclosed tag: <r>"}}},
        PositionCase{"<r>\n<x></y>\n</z>",
                     {{2, 4, "Mismatched tags: expected </x>, got </y>"},
                      {3, 1, "Mismatched tags: expected </r>, got </z>"}}},
        // An unclosed tag may stand before the end tags reported ahead of it.
        PositionCase{"<r>\n<x></y>", {{2, 4, "Mismatched tags: expected </x>, got </y>"}, {1, 1, "Unclosed tag: <r>"}}},
        // Only a line feed ends a line; columns count bytes, not characters.
        PositionCase{"<a>\r</b>", {{1, 5, "Mismatched tags: expected </a>, got </b>"}}},
        PositionCase{"<\xC3\xA9>\xC3\xA9</b>", {{1, 7, "Mismatched tags: expected </\xC3\xA9>, got </b>"}}},
        // A line feed inside a tag starts a line too.
        PositionCase{"<a\nx='1'></b>", {{2, 7, "Mismatched tags: expected </a>, got </b>"}}},
        PositionCase{"<a></", {{1, 4, "Mismatched tags: expected </a>, got </>"}}},
        PositionCase{"<a t=\"\n\n", {{1, 1, "Unclosed tag: <a>"}}}));

TEST(MessagePositions, CountLinesOfEveryLength) {
    // Line feeds are searched 16 bytes at a time; each must count wherever it
    // falls.
    for (std::size_t gap = 0; gap < 40; ++gap) {
        const std::string run(gap, 't');
        const std::string input = "<a>" + run + "\n" + run + "\n" + run + "</b>" + run + "\n" + run + "</c>";
        EXPECT_EQ(positions_of(input), (std::vector<Position>{{3, gap + 1, "Mismatched tags: expected </a>, got </b>"},
                                                               {4, gap + 1, "End tag </c> without matching start tag"}}))
            << gap;
    }
}

}  // namespace
}  // namespace larkspin
