#include "core/records.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "record_reference.h"

namespace larkspin {
namespace {

using testing::streamed_records;
using testing::whole_parse_records;

struct SplitCase {
    const char* name;
    std::string xml;
    std::vector<std::string> records;  // dumps, as tree_dump.h writes them
};

// The records of each input, which must also be the whole parse's subtrees
// (checked for every case, at every piece size).
const SplitCase kCases[] = {
    {"nested", "<r><item><item>in</item></item><item/></r>", {"item(item(\"in\"))", "item"}},
    {"comment", "<r><!-- <item>no</item> --><item>yes</item></r>", {"item(\"yes\")"}},
    {"cdata", "<r><![CDATA[<item>]]><item>yes</item></r>", {"item(\"yes\")"}},
    {"pi", "<r><?pi <item> ?><item/></r>", {"item"}},
    {"doctype", "<!DOCTYPE r [<!ENTITY e \"<item>\">]><item/>", {"item"}},
    {"quoted values", "<r><x a='<item>' b=\"a>b\"/><item c='</item>'>yes</item></r>",
     {"item[c=</item>](\"yes\")"}},
    {"end tags close by position", "<r><item><b>x</r>y</b>z<item/></r>", {"item(b(\"x\"),\"y\")", "item"}},
    {"slash not closing", "<r><item x='1' /y<item></r>", {"item[x=1]", "item"}},
    {"top level", "<item>1</item> t <item>2</item>", {"item(\"1\")", "item(\"2\")"}},
    {"prefixes", "<r><itemx/><ite/><item/></r>", {"item"}},
    {"truncated record", "<r><item>1</item><item><b>cut", {"item(\"1\")", "item(b(\"cut\"))"}},
    {"truncated start tag", "<r><item a='cut", {"item[a=cut]"}},
    {"slash as last byte", "<r><item a='1'/", {"item[a=1]"}},
    {"truncated end tag", "<r><item>1</ite", {"item(\"1\")"}},
    {"unterminated comment", "<r><item>1<!-- </item><item>", {"item(\"1\")"}},
    {"lone lt at the end", "<r><item/><", {"item"}},
    {"empty", "", {}},
};

// Without it GoogleTest prints a case as its raw bytes, padding and the
// strings' unused inline storage included, which memcheck reports as reads
// of uninitialised memory.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitterTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitterTable, EveryPieceSizeGivesTheWholeParseRecords) {
    const SplitCase& c = GetParam();
    const auto expected = whole_parse_records(c.xml, "item", false);
    EXPECT_EQ(expected, c.records) << "the tree this case assumes";
    for (std::size_t size = 1; size <= c.xml.size() + 1; ++size) {
        bool bytes_match = false;
        EXPECT_EQ(streamed_records(c.xml, "item", false, [&] { return size; }, &bytes_match), expected)
            << "pieces of " << size;
        EXPECT_TRUE(bytes_match) << "pieces of " << size;
    }
}

std::string deep_document() {
    std::string xml;
    for (int i = 0; i < 254; ++i) xml += "<a>";
    return xml + "<item><item>deep</item>x</item><a><item>y</item>";
}

INSTANTIATE_TEST_SUITE_P(Records, SplitterTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(Splitter, DepthLimitActsAsInTheWholeParse) {
    // The record opens at depth 255, where nothing more can open: the inner
    // item is a childless element beside the text "deep", and the first
    // </item> closes the record. Read at depth 0 it would nest.
    const std::string xml = deep_document();
    const std::vector<std::string> expected = {"item(item,\"deep\")", "item(\"y\")"};
    ASSERT_EQ(whole_parse_records(xml, "item", false), expected) << "the tree this test assumes";
    for (std::size_t size : {1u, 2u, 7u, 64u, 100000u}) {
        bool bytes_match = false;
        EXPECT_EQ(streamed_records(xml, "item", false, [&] { return size; }, &bytes_match), expected);
        EXPECT_TRUE(bytes_match);
    }
}

TEST(Splitter, OffsetsLengthsAndDepths) {
    const std::string xml = "<?xml version='1.0'?><r><g><item id='1'/></g><item>2</item></r>";
    RecordSplitter splitter{"item"};
    std::memcpy(splitter.room(xml.size()), xml.data(), xml.size());
    splitter.added(xml.size());
    splitter.end();
    Record record;
    ASSERT_TRUE(splitter.next(record));
    EXPECT_EQ(record.offset, 27u);
    EXPECT_EQ(record.length, 14u);
    EXPECT_EQ(record.depth, 2);
    ASSERT_TRUE(splitter.next(record));
    EXPECT_EQ(record.offset, 45u);
    EXPECT_EQ(record.bytes, "<item>2</item>");
    EXPECT_EQ(record.depth, 1);
    EXPECT_FALSE(splitter.next(record));
}

// The limit is the parser's (4 GiB); a splitter made with a smaller one shows
// the check without holding 4 GiB.
TEST(Splitter, ARecordOverTheLimitNamesItsOffset) {
    const std::string head = "<r><item>ok</item>";
    for (bool keep_bytes : {true, false}) {
        RecordSplitter splitter{"item", keep_bytes, 64};
        std::memcpy(splitter.room(head.size()), head.data(), head.size());
        splitter.added(head.size());
        Record record;
        ASSERT_TRUE(splitter.next(record));
        const std::string body = "<item>" + std::string(100, 'x');
        std::memcpy(splitter.room(body.size()), body.data(), body.size());
        try {
            splitter.added(body.size());
            FAIL() << "no error";
        } catch (const std::length_error& error) {
            EXPECT_STREQ(error.what(), "the record at byte offset 18 is 4 GiB or more, too large for the parser");
        }
    }
}

TEST(Splitter, LocatingOnlyKeepsNoRecordInMemory) {
    RecordSplitter splitter{"item", false};
    const auto add = [&](const std::string& piece) {
        std::memcpy(splitter.room(piece.size()), piece.data(), piece.size());
        splitter.added(piece.size());
    };
    Record record;
    add("<r><item>");
    const std::string piece(1000, 'x');
    for (int i = 0; i < 1000; ++i) {
        add(piece);
        EXPECT_FALSE(splitter.next(record));
    }
    // Only the scan's own room: the record's million bytes are not kept.
    EXPECT_LT(splitter.capacity(), 4096u);
    add("</item>");
    ASSERT_TRUE(splitter.next(record));
    EXPECT_EQ(record.offset, 3u);
    EXPECT_EQ(record.length, 6 + 1000u * piece.size() + 7);
    EXPECT_TRUE(record.bytes.empty());
}

// The records a whole scan found, read again from a range of the stream that
// starts where one begins, at its depth: the same records, offsets and bytes.
TEST(Splitter, ARangeStartedAtARecordReadsAsTheWholeScan) {
    const std::string xml = "<r><!-- <item> --><g><item>1</item><h><item a='>'>2</item></h></wrong><item/>t</g></r>";
    const auto split = [](RecordSplitter& splitter, const std::string& bytes) {
        std::memcpy(splitter.room(bytes.size()), bytes.data(), bytes.size());
        splitter.added(bytes.size());
        splitter.end();
        std::vector<std::tuple<std::uint64_t, std::uint64_t, int, std::string>> records;
        Record record;
        while (splitter.next(record)) {
            records.emplace_back(record.offset, record.length, record.depth, std::string(record.bytes));
        }
        return records;
    };
    RecordSplitter whole("item");
    const auto expected = split(whole, xml);
    ASSERT_EQ(expected.size(), 3u);
    for (std::size_t first = 0; first < expected.size(); ++first) {
        const auto [offset, length, depth, bytes] = expected[first];
        RecordSplitter range("item");
        range.start_at(offset, depth);
        const auto last = expected.back();
        const std::uint64_t end = std::get<0>(last) + std::get<1>(last);
        const auto found = split(range, xml.substr(offset, end - offset));
        EXPECT_EQ(found, decltype(expected)(expected.begin() + static_cast<std::ptrdiff_t>(first), expected.end()))
            << "from record " << first;
    }
    RecordSplitter late("item");
    const std::string piece = "<r/>";
    std::memcpy(late.room(piece.size()), piece.data(), piece.size());
    late.added(piece.size());
    EXPECT_THROW(late.start_at(0, 1), std::logic_error);
}

TEST(ParseOptions, StartDepthOutsideTheStackIsRefused) {
    XmlDocument doc;
    EXPECT_THROW(parse_document(doc, "<a/>", 4, ParseOptions{false, -1}), std::invalid_argument);
    EXPECT_THROW(parse_document(doc, "<a/>", 4, ParseOptions{false, kMaxOpenDepth + 1}), std::invalid_argument);
    parse_document(doc, "<a></b></c>x", 12, ParseOptions{false, 3});
    EXPECT_EQ(testing::dump(doc), "a,\"x\"");  // the surplus end tag closes nothing below the start depth
}

}  // namespace
}  // namespace larkspin
