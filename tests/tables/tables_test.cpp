// The table reader's native half: UTF-8 checking, records into columns, the
// ordered worker threads and the Arrow export, without Python.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/records.h"
#include "tables/columns.h"
#include "tables/ordered_workers.h"
#include "tables/record_batch.h"
#include "tables/table.h"

namespace larkspin::tables {
namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
};

// Printed by name: gtest's fallback prints an object's raw bytes, padding
// included, which memcheck reports as a read of uninitialised memory.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

// Ten ASCII bytes stand before the bad one in the Latin-1 case, so a check that looked only at the
// first eight-byte word would miss it. F4 8F BF BF encodes U+10FFFF, the last code point, and F4
// 90 80 80 the value just past it. The last literal is split in two because a hex escape takes
// every hex digit that follows, so the letter a would otherwise become part of the escape.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", true},
    {"ascii past a word", "abcdefghijklmnopq", true},
    {"two bytes", "caf\xC3\xA9", true},
    {"three bytes", "\xE2\x98\xBA", true},
    {"four bytes", "\xF0\x9F\x98\x80", true},
    {"last code point", "\xF4\x8F\xBF\xBF", true},
    {"latin-1 byte after a word", "abcdefghij\xE9", false},
    {"lone continuation", "\x80", false},
    {"overlong slash", "\xC0\xAF", false},
    {"overlong three bytes", "\xE0\x80\xAF", false},
    {"surrogate", "\xED\xA0\x80", false},
    {"past U+10FFFF", "\xF4\x90\x80\x80", false},
    {"F5 lead", "\xF5\x80\x80\x80", false},
    {"cut short", "ab\xE2\x98", false},
    {"continuation missing", "\xC3" "a", false},
};

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, AgreesWithTheEncodingRules) { EXPECT_EQ(is_utf8(GetParam().bytes), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Test, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) {
                             // gtest allows only letters, digits and underscores in a parameter's
                             // name, so "latin-1 byte after a word" becomes
                             // latin_1_byte_after_a_word. Names must stay distinct after this
                             // replacement, since gtest rejects duplicates.
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 // The cast matters because std::isalnum is undefined for negative
                                 // values, which a plain char may hold.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// The records of `xml` as the splitter gives them, in one chunk.
Chunk chunk_of(const std::string& xml, const std::string& tag) {
    // The splitter is fed by hand: room() gives space for the bytes, added() says how many were
    // written, and end() marks the input complete before next() is drained.
    Chunk chunk;
    chunk.source = std::make_shared<const std::string>("test.xml");
    RecordSplitter splitter(tag);
    std::memcpy(splitter.room(xml.size()), xml.data(), xml.size());
    splitter.added(xml.size());
    splitter.end();
    Record record;
    while (splitter.next(record)) {
        // The record's start in the chunk is the size of chunk.bytes before the append below, so
        // these two statements must keep their order.
        chunk.records.push_back({chunk.bytes.size(), static_cast<std::size_t>(record.length), record.offset,
                                 record.depth});
        chunk.bytes.append(record.bytes);
    }
    return chunk;
}

RowPlan plan_of(std::vector<std::pair<std::string, ColumnType>> fields) {
    RowPlan plan;
    for (auto& [query, type] : fields) {
        // The query text is passed for both of the first two arguments, which is why error
        // messages name a column '@n'.
        plan.fields.push_back(make_field(query, query, type));
    }
    return plan;
}

TEST(ReadChunk, FieldsBecomeTypedColumnsWithNulls) {
    const Chunk chunk = chunk_of("<r><g><item n='1'><p>2.5</p></item></g><item n='x'/><item/></r>", "item");
    // read_chunk takes a stop flag; here it stays false, so the chunk is read to its end.
    const std::atomic<bool> stop{false};
    const Batch batch = read_chunk(plan_of({{"@n", ColumnType::Int64}, {"p", ColumnType::Float64}}), chunk, stop);
    ASSERT_FALSE(batch.failure);
    ASSERT_EQ(batch.rows, 3);
    const Column& n = batch.columns[0];
    EXPECT_EQ(n.int_at(0), 1);
    EXPECT_FALSE(n.is_valid(1));  // "x" is no integer
    EXPECT_FALSE(n.is_valid(2));  // no attribute
    EXPECT_EQ(n.null_count(), 2);
    // Only text that fails to convert counts as an error. Column @n has two nulls but one error,
    // from 'x'; the missing attribute adds none.
    EXPECT_EQ(batch.conversion_errors, (std::vector<std::int64_t>{1, 0}));
    EXPECT_DOUBLE_EQ(batch.columns[1].float_at(0), 2.5);
    EXPECT_EQ(batch.columns[1].null_count(), 2);
}

TEST(ReadChunk, StrictTypesAndBadUtf8FailNamingTheRecord) {
    const Chunk chunk = chunk_of("<r><item n='1'/><item n='two'/></r>", "item");
    const std::atomic<bool> stop{false};
    RowPlan plan = plan_of({{"@n", ColumnType::Int64}});
    plan.strict_types = true;
    const Batch strict = read_chunk(plan, chunk, stop);
    ASSERT_TRUE(strict.failure);
    try {
        std::rethrow_exception(strict.failure);
    } catch (const std::invalid_argument& error) {
        // Offset 16 is the 3 bytes of <r> plus the 13 bytes of the first item. An exception of
        // another type escapes this catch and fails the test.
        EXPECT_STREQ(error.what(), "test.xml: the record at byte offset 16: column '@n': 'two' is not an int64");
    }
    // strict_types is not set here: bytes that are not UTF-8 fail the batch even in the default
    // reading.
    const Batch bad = read_chunk(plan_of({{"@n", ColumnType::String}}), chunk_of("<item n='\xFF'/>", "item"), stop);
    ASSERT_TRUE(bad.failure);
    EXPECT_THROW(std::rethrow_exception(bad.failure), std::invalid_argument);
}

TEST(ReadChunk, InferredColumnsInOrderFirstSeen) {
    const Chunk chunk = chunk_of("<r><item a='1'><b>x</b><c><d/></c><b>second</b></item><item><e>y</e></item></r>",
                                 "item");
    const std::atomic<bool> stop{false};
    // A plan without fields makes read_chunk infer the columns. Their keys begin with \1 for an
    // attribute and \2 for a child element; an octal escape ends at the first character that is
    // not an octal digit, so "\2b" is two characters.
    const Batch batch = read_chunk(RowPlan{}, chunk, stop);
    ASSERT_FALSE(batch.failure);
    ASSERT_EQ(batch.keys, (std::vector<std::string>{"\1a", "\2b", "\2e"}));  // c has an element child
    EXPECT_EQ(batch.columns[1].string_at(0), "x");  // the first b
    EXPECT_FALSE(batch.columns[1].is_valid(1));
    EXPECT_FALSE(batch.columns[2].is_valid(0));
    EXPECT_EQ(batch.columns[2].string_at(1), "y");
    // An attribute gets its "@" only when a child element of the same name is also among the keys.
    EXPECT_EQ(column_name_of_key("\1b", {"\1b", "\2b"}), "@b");
    EXPECT_EQ(column_name_of_key("\1a", {"\1a", "\2b"}), "a");
}

std::vector<Chunk> chunks_of(int count) {
    std::vector<Chunk> chunks;
    for (int i = 0; i < count; ++i) {
        std::string xml = "<r>";
        // Chunk i holds i % 7 + 1 records numbered from i * 100, so chunk 9 has three: 900, 901
        // and 902. The uneven sizes let a later chunk finish before an earlier one.
        for (int j = 0; j <= i % 7; ++j) xml += "<item n='" + std::to_string(i * 100 + j) + "'/>";
        chunks.push_back(chunk_of(xml + "</r>", "item"));
    }
    return chunks;
}

TEST(OrderedWorkers, BatchesComeBackInOrder) {
    const RowPlan plan = plan_of({{"@n", ColumnType::Int64}});
    OrderedWorkers workers(plan, 3);
    std::vector<Chunk> chunks = chunks_of(200);
    std::size_t taken = 0;
    for (std::size_t i = 0; i < chunks.size() || workers.in_flight() > 0;) {
        // At most six chunks are in flight for three workers. Once that many are out, or none is
        // left to submit, the loop takes a batch.
        if (i < chunks.size() && workers.in_flight() < 6) {
            workers.submit(std::move(chunks[i++]));
            continue;
        }
        // wait_oldest returns false when its time runs out, so it is asked again until the oldest
        // batch is ready.
        while (!workers.wait_oldest(std::chrono::milliseconds(100))) {
        }
        const Batch batch = workers.take_oldest();
        ASSERT_EQ(batch.rows, static_cast<std::int64_t>(taken % 7 + 1));
        EXPECT_EQ(batch.columns[0].int_at(0), static_cast<std::int64_t>(taken * 100));
        ++taken;
    }
    EXPECT_EQ(taken, chunks.size());
}

TEST(OrderedWorkers, StopJoinsWithWorkLeft) {
    const RowPlan plan = plan_of({{"@n", ColumnType::Int64}});
    OrderedWorkers workers(plan, 2);
    // Nothing is taken back, so all 50 chunks are still in flight when stop() is called. The
    // second stop() below must be harmless.
    for (Chunk& chunk : chunks_of(50)) workers.submit(std::move(chunk));
    workers.stop();
    EXPECT_EQ(workers.in_flight(), 0u);
    workers.stop();
}

TEST(ArrowExport, BuffersAndChildrenOutliveTheirParent) {
    const std::atomic<bool> stop{false};
    RowPlan plan = plan_of({{"@n", ColumnType::String}, {"@b", ColumnType::Bool}});
    TableBuilder builder(plan);
    builder.add(read_chunk(plan, chunk_of("<r><item n='one' b='true'/><item b='0'/></r>", "item"), stop));
    std::shared_ptr<const TableData> table = builder.finish();

    ArrowSchema schema;
    export_schema(*table, &schema);
    EXPECT_STREQ(schema.format, "+s");
    ASSERT_EQ(schema.n_children, 2);
    // In Arrow's format strings "+s" is a struct and "U" is UTF-8 text with 64-bit offsets, hence
    // the std::int64_t offsets read further down.
    EXPECT_STREQ(schema.children[0]->format, "U");
    EXPECT_STREQ(schema.children[1]->name, "@b");
    schema.release(&schema);

    ArrowArrayStream stream;
    export_stream(table, &stream);
    table.reset();  // the stream holds the table
    ArrowArray batch;
    ASSERT_EQ(stream.get_next(&stream, &batch), 0);
    ASSERT_EQ(batch.length, 2);
    // A consumer may move a child out and release the parent first.
    ArrowArray strings = *batch.children[0];
    // Arrow marks a moved structure by a null release, so the parent's release leaves this child
    // alone and the copy must be released by itself.
    batch.children[0]->release = nullptr;
    batch.release(&batch);
    stream.release(&stream);
    ASSERT_EQ(strings.n_buffers, 3);
    EXPECT_EQ(strings.null_count, 1);
    const auto* offsets = static_cast<const std::int64_t*>(strings.buffers[1]);
    EXPECT_EQ(std::string(static_cast<const char*>(strings.buffers[2]) + offsets[0],
                          static_cast<std::size_t>(offsets[1] - offsets[0])),
              "one");
    // The null second row takes no text: its end offset equals its start.
    EXPECT_EQ(offsets[2], offsets[1]);
    // Validity bits run from the lowest up: 1 means row 0 is valid and row 1 null. The mask drops
    // the bits past the two rows.
    EXPECT_EQ(static_cast<const std::uint8_t*>(strings.buffers[0])[0] & 3, 1);
    strings.release(&strings);
}

TEST(ArrowExport, TheStreamEndsWithAReleasedArray) {
    RowPlan plan = plan_of({{"@n", ColumnType::Int64}});
    TableBuilder builder(plan);
    ArrowArrayStream stream;
    export_stream(builder.finish(), &stream);
    ArrowArray batch;
    // A non-null dummy pointer, never called, so that the null found below must have been written
    // by get_next. A null release with a zero return is how an Arrow stream reports its end.
    batch.release = reinterpret_cast<void (*)(ArrowArray*)>(1);
    ASSERT_EQ(stream.get_next(&stream, &batch), 0);
    EXPECT_EQ(batch.release, nullptr);
    EXPECT_EQ(stream.get_last_error(&stream), nullptr);
    stream.release(&stream);
    EXPECT_EQ(stream.release, nullptr);
}

}  // namespace
}  // namespace larkspin::tables
