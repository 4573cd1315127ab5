// Records into columns and out through the Arrow C data interface: any bytes,
// split into records by the splitter, read with a set of typed fields and
// with inferred columns, must give batches whose columns all have a row per
// record, whose validity bitmaps count their nulls, whose string offsets
// rise within their characters and whose strings are UTF-8; or a failure,
// never a crash. Each record read alone gives the row it has in the batch.
//
// Input layout: byte 0 picks the reading (bit 0: decode, bit 1: strict
// types); the rest is the document, whose records are the elements "item".
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/records.h"
#include "tables/columns.h"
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

// Row `row` of `batch` equals row 0 of `alone`, column by column.
void require_same_row(const Batch& batch, std::int64_t row, const Batch& alone) {
    require(alone.rows == 1 && alone.columns.size() == batch.columns.size());
    for (std::size_t c = 0; c < batch.columns.size(); ++c) {
        const Column& a = batch.columns[c];
        const Column& b = alone.columns[c];
        require(a.is_valid(row) == b.is_valid(0));
        if (!a.is_valid(row)) continue;
        switch (a.type()) {
            case ColumnType::String: require(a.string_at(row) == b.string_at(0)); break;
            case ColumnType::Int64: require(a.int_at(row) == b.int_at(0)); break;
            case ColumnType::Float64: {
                const double x = a.float_at(row), y = b.float_at(0);
                require(x == y || (x != x && y != y));
                break;
            }
            case ColumnType::Bool: require(a.bool_at(row) == b.bool_at(0)); break;
        }
    }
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

    for (const RowPlan* plan : {&fields, &inferred}) {
        const Batch batch = read_chunk(*plan, chunk, stop);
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
                require_same_row(batch, static_cast<std::int64_t>(r), alone);
            }
        }
    }
    return 0;
}
