// Records into columns: a chunk of records (their bytes, each with its depth
// in the input) becomes a batch of columns, one row per record, on any
// thread. The fields are compiled once per call and shared, read-only, by
// every thread; each record is parsed at its depth
// (ParseOptions::start_depth) and the fields are evaluated on it.
//
// Without fields the columns are inferred: each record's attributes and its
// child elements that have no element children (their text), keyed by kind
// and name, in the order first seen.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/doctype.h"
#include "core/memory.h"
#include "tables/columns.h"
#include "xpath/query.h"

namespace larkspin::tables {

// A column and its query, compiled once and shared by every thread. A
// tolerant query's column is the string of the first node it selects from
// the record element, as Document.xpath_values reads it; a standard query's
// is the XPath string() of its value from the record element. Either is null
// when the query selects no node.
struct FieldSpec {
    std::string name;
    std::shared_ptr<const xpath::Query> query;
    ColumnType type = ColumnType::String;
};

// The field `name` over `query`. A tolerant query is tried on a small
// document first, so that one the engine refuses (a list past its limits)
// fails with std::invalid_argument naming the field before any record is
// read; a standard query was checked when it was compiled.
FieldSpec make_field(std::string name, std::shared_ptr<const xpath::Query> query, ColumnType type);
// The same over the text of a tolerant query, compiled here: a query nested
// too deeply fails the same way.
FieldSpec make_field(std::string name, std::string tolerant_query, ColumnType type);

// An inferred column's key: its kind, then its name. The kind byte cannot
// start an element or attribute name, so keys of the two kinds never meet.
inline constexpr char kAttributeKey = '\1';
inline constexpr char kChildKey = '\2';

// The column name of an inferred key: the attribute or element name, with
// "@" before an attribute's name when a child element of the same name is
// among `keys` as well.
std::string column_name_of_key(const std::string& key, const std::vector<std::string>& keys);

// What a call reads from each record.
struct RowPlan {
    bool decode = false;
    // Fields given: one column each, in this order. Empty: inferred.
    std::vector<FieldSpec> fields;
    bool inferred() const { return fields.empty(); }
    // Inferred columns' types, by key (string when absent).
    std::unordered_map<std::string, ColumnType> inferred_types;
    // A value that does not convert makes the batch fail (ValueError naming
    // the source, the record's byte offset, the column and the value)
    // rather than be null.
    bool strict_types = false;
};

// One record of a chunk: where its bytes are in the chunk, where it was in
// the input, and its depth there.
struct RecordSlice {
    std::size_t begin;
    std::size_t length;
    std::uint64_t offset;
    int depth;
};

// A chunk's record bytes, end to end, in a block from the warm-memory cache
// (core/memory.h). Chunks of a megabyte go out to the worker threads and are
// freed there, and the allocator handed their pages back to the kernel as it
// trimmed its heap: with two workers every read_table call of a 20 MB file
// faulted in about 9 MB afresh (2200 page faults, against 25 with one
// worker) and spent a third more system time.
class ChunkBytes {
public:
    ChunkBytes() = default;
    ChunkBytes(ChunkBytes&& other) noexcept
        : block_(std::move(other.block_)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    ChunkBytes& operator=(ChunkBytes&& other) noexcept {
        block_ = std::move(other.block_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    // Room for `capacity` bytes in all, keeping those there are.
    void reserve(std::size_t capacity);
    void append(std::string_view bytes) {
        if (bytes.size() > capacity_ - size_) reserve(std::max(2 * capacity_, size_ + bytes.size()));
        if (!bytes.empty()) std::memcpy(block_.get() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    const char* data() const { return block_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

private:
    BlockPtr<char[]> block_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Consecutive records of one source, with bytes of their own (the splitter's
// die at its next refill).
struct Chunk {
    std::shared_ptr<const std::string> source;  // how messages name the input
    ChunkBytes bytes;
    std::vector<RecordSlice> records;
    // With decode, the entities the source declared (ParseOptions::entities).
    std::shared_ptr<const EntityTable> entities;
    // Input bytes the chunk covers (its records and what came before them
    // since the last chunk), for a progress bar.
    std::uint64_t covered = 0;
};

struct Batch {
    std::int64_t rows = 0;
    // The inferred keys of the columns, in the order first seen in the
    // chunk; empty when the fields are given.
    std::vector<std::string> keys;
    std::vector<Column> columns;
    std::vector<std::int64_t> conversion_errors;  // per column
    // Chunk::covered, or the bytes a batch without records covers.
    std::uint64_t covered = 0;
    // Set when reading failed; raised when the batch is reached in order.
    std::exception_ptr failure;
};

// The batch of `chunk`'s records. Never throws: a failure is kept in the
// batch. Stops (leaving a partial batch) once `stop` is set; a query under
// way is interrupted too.
Batch read_chunk(const RowPlan& plan, const Chunk& chunk, const std::atomic<bool>& stop);

}  // namespace larkspin::tables
