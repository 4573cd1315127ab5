// Records into columns and out through the Arrow C data interface: any bytes,
// split into records by the splitter, read with a set of typed fields and
// with inferred columns, must give batches whose columns all have a row per
// record, whose validity bitmaps count their nulls, whose string offsets
// rise within their characters and whose strings are UTF-8; or a failure,
// never a crash. Each record read alone gives the row it has in the batch.
// The pipeline (tables/pipeline.h), given the document twice as two sources,
// gives those rows twice in order, in chunks of any size, with one worker or
// two, and covers every byte of both.
//
// Input layout: byte 0 picks the reading (bit 0: decode, bit 1: strict
// types), the pipeline's workers (bit 2: two) and its chunk size (bits 3-7:
// 1 to 32 records); the rest is the document, whose records are the elements
// "item".
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/records.h"
#include "tables/columns.h"
#include "tables/pipeline.h"
#include "tables/record_batch.h"
#include "tables/table.h"

namespace {

using namespace larkspin;
using namespace larkspin::tables;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

Chunk chunk_of(const char* data, std::size_t size) {
    Chunk chunk;
    chunk.source = std::make_shared<const std::string>("input");
    RecordSplitter splitter("item");
    std::memcpy(splitter.room(size), data, size);
    splitter.added(size);
    splitter.end();
    Record record;
    while (splitter.next(record)) {
        chunk.records.push_back({chunk.bytes.size(), static_cast<std::size_t>(record.length), record.offset,
                                 record.depth});
        chunk.bytes.append(record.bytes);
    }
    return chunk;
}

void check_columns(const Batch& batch) {
    for (const Column& column : batch.columns) {
        require(column.length() == batch.rows);
        std::int64_t nulls = 0;
        for (std::int64_t row = 0; row < column.length(); ++row) {
            if (!column.is_valid(row)) ++nulls;
            if (column.type() == ColumnType::String && column.is_valid(row)) {
                require(is_utf8(column.string_at(row)));
            }
        }
        require(nulls == column.null_count());
        if (column.type() == ColumnType::String) {
            const std::int64_t* offsets = column.offsets();
            for (std::int64_t row = 0; row < column.length(); ++row) require(offsets[row] <= offsets[row + 1]);
        }
    }
}

// Row `row` of `batch` equals row `other_row` of `other`, column by column.
void require_same_row(const Batch& batch, std::int64_t row, const Batch& other, std::int64_t other_row) {
    require(other_row < other.rows && other.columns.size() == batch.columns.size());
    for (std::size_t c = 0; c < batch.columns.size(); ++c) {
        const Column& a = batch.columns[c];
        const Column& b = other.columns[c];
        require(a.is_valid(row) == b.is_valid(other_row));
        if (!a.is_valid(row)) continue;
        switch (a.type()) {
            case ColumnType::String: require(a.string_at(row) == b.string_at(other_row)); break;
            case ColumnType::Int64: require(a.int_at(row) == b.int_at(other_row)); break;
            case ColumnType::Float64: {
                const double x = a.float_at(row), y = b.float_at(other_row);
                require(x == y || (x != x && y != y));
                break;
            }
            case ColumnType::Bool: require(a.bool_at(row) == b.bool_at(other_row)); break;
        }
    }
}

// The records of a chunk as a source of `size` bytes.
class ChunkSource final : public RecordSource {
public:
    ChunkSource(const Chunk& chunk, std::uint64_t size) : chunk_(chunk), size_(size) {}
    bool next(Record& record) override {
        if (next_ == chunk_.records.size()) return false;
        const RecordSlice& slice = chunk_.records[next_++];
        record = {slice.offset, slice.length, slice.depth, {chunk_.bytes.data() + slice.begin, slice.length}};
        return true;
    }
    std::shared_ptr<const EntityTable> entities() const override { return nullptr; }
    const std::shared_ptr<const std::string>& name() const override { return chunk_.source; }
    std::optional<std::uint64_t> size() const override { return size_; }

private:
    const Chunk& chunk_;
    std::uint64_t size_;
    std::size_t next_ = 0;
};

class TwiceOver final : public RecordSources {
public:
    TwiceOver(const Chunk& chunk, std::uint64_t size) : chunk_(chunk), size_(size) {}
    std::unique_ptr<RecordSource> open_next() override {
        if (opened_ == 2) return nullptr;
        ++opened_;
        return std::make_unique<ChunkSource>(chunk_, size_);
    }

private:
    const Chunk& chunk_;
    std::uint64_t size_;
    int opened_ = 0;
};

// The pipeline over the document twice gives `whole`'s rows twice, in order,
// and covers both sources' bytes; or, when `whole` failed, a failure.
void check_pipeline(const RowPlan& plan, const Chunk& chunk, std::uint64_t size, const Batch& whole, int workers,
                    std::size_t chunk_rows) {
    Pipeline pipeline(std::make_unique<TwiceOver>(chunk, size), plan, {workers, chunk_rows, std::size_t{1} << 20});
    std::int64_t rows = 0;
    std::uint64_t covered = 0;
    try {
        while (std::optional<Batch> batch = pipeline.next()) {
            covered += batch->covered;
            // Rows before a failure come out; whole, which failed, has no
            // rows to compare them with.
            if (whole.failure) continue;
            for (std::int64_t row = 0; row < batch->rows; ++row, ++rows) {
                require(rows < 2 * whole.rows);
                if (!plan.inferred()) require_same_row(*batch, row, whole, rows % whole.rows);
            }
        }
    } catch (...) {
        require(static_cast<bool>(whole.failure));
        return;
    }
    require(!whole.failure);
    require(rows == 2 * whole.rows);
    require(covered == 2 * size);
}

void export_and_release(const Batch& batch, const RowPlan& plan) {
    TableBuilder builder(plan);
    builder.add(Batch(batch));
    const std::shared_ptr<const TableData> table = builder.finish();
    ArrowSchema schema;
    export_schema(*table, &schema);
    require(schema.n_children == static_cast<std::int64_t>(table->names.size()));
    schema.release(&schema);
    ArrowArrayStream stream;
    export_stream(table, &stream);
    ArrowArray array;
    while (stream.get_next(&stream, &array) == 0 && array.release != nullptr) {
        require(array.length == batch.rows && array.n_children == schema.n_children);
        array.release(&array);
    }
    stream.release(&stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;  // no document: the splitter takes no empty piece
    const char* xml = reinterpret_cast<const char*>(data) + 1;
    const Chunk chunk = chunk_of(xml, size - 1);
    const std::atomic<bool> stop{false};

    RowPlan fields;
    fields.decode = data[0] & 1;
    fields.strict_types = data[0] & 2;
    const std::pair<const char*, ColumnType> kFields[] = {
        {"@id", ColumnType::String}, {".", ColumnType::Int64}, {"*[1]", ColumnType::Float64},
        {"@b|b", ColumnType::Bool}, {"//text()", ColumnType::String}};
    for (const auto& [query, type] : kFields) {
        fields.fields.push_back(tables::make_field(query, query, type));
    }
    RowPlan inferred;
    inferred.decode = fields.decode;

    const int workers = data[0] & 4 ? 2 : 1;
    const std::size_t chunk_rows = 1 + (data[0] >> 3);
    for (const RowPlan* plan : {&fields, &inferred}) {
        const Batch batch = read_chunk(*plan, chunk, stop);
        check_pipeline(*plan, chunk, size - 1, batch, workers, chunk_rows);
        if (batch.failure) continue;
        require(batch.rows == static_cast<std::int64_t>(chunk.records.size()));
        check_columns(batch);
        export_and_release(batch, *plan);
        if (!plan->inferred()) {
            for (std::size_t r = 0; r < chunk.records.size(); ++r) {
                Chunk one;
                one.source = chunk.source;
                one.bytes.append(std::string_view(chunk.bytes.data() + chunk.records[r].begin, chunk.records[r].length));
                one.records.push_back({0, chunk.records[r].length, chunk.records[r].offset, chunk.records[r].depth});
                const Batch alone = read_chunk(*plan, one, stop);
                require(!alone.failure);
                require(alone.rows == 1);
                require_same_row(batch, static_cast<std::int64_t>(r), alone, 0);
            }
        }
    }
    return 0;
}
