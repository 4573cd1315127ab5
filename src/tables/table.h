// A table: named, typed columns over batches of rows, as read_table and
// iter_batches give it, and its export through the Arrow C data and C stream
// interfaces (arrow_c.h): a struct array per batch whose children point into
// the batch's own buffers, kept alive by the consumer's hold on them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tables/arrow_c.h"
#include "tables/record_batch.h"

namespace larkspin::tables {

struct TableData {
    std::vector<std::string> names;
    std::vector<ColumnType> types;
    // Each batch has a column per name, in this order.
    std::vector<std::shared_ptr<const Batch>> batches;
    std::int64_t rows = 0;
    std::vector<std::int64_t> conversion_errors;  // per column, over every batch

    TableData() = default;
    TableData(const TableData&) = delete;
    TableData& operator=(const TableData&) = delete;
    // Frees the batches, and gives a large table's memory back to the system.
    ~TableData();
};

// Gathers batches in order into a table. With fields, the columns are the
// fields. Inferred, they are the keys in the order first seen across the
// batches, unless the schema is fixed (iter_batches after its first table),
// when a key not in it fails.
class TableBuilder {
public:
    // The columns of `plan` with fields; an inferred plan's come from the
    // batches (or from `fixed_keys` when given).
    TableBuilder(const RowPlan& plan, std::optional<std::vector<std::string>> fixed_keys = std::nullopt);

    // Takes a batch without a failure. Throws std::invalid_argument, naming
    // the column, for a key outside a fixed schema.
    void add(Batch batch);
    std::int64_t rows() const { return rows_; }
    bool empty() const { return batches_.empty(); }
    // The table; the builder is empty again afterwards, with the same
    // columns when they were fixed or given.
    std::shared_ptr<const TableData> finish();
    // The inferred keys seen so far, in order.
    const std::vector<std::string>& keys() const { return keys_; }

private:
    const RowPlan& plan_;
    bool fixed_;
    std::vector<std::string> keys_;
    std::vector<Batch> batches_;
    std::int64_t rows_ = 0;
};

// Fills `out` with the schema: a struct of the table's columns, each
// nullable. Throws std::bad_alloc, leaving `out` untouched.
void export_schema(const TableData& table, ArrowSchema* out);
// Fills `out` with the table's batch `index` as a struct array.
void export_batch(const std::shared_ptr<const TableData>& table, std::size_t index, ArrowArray* out);
// Fills `out` with a stream of every batch, in order.
void export_stream(const std::shared_ptr<const TableData>& table, ArrowArrayStream* out);

}  // namespace larkspin::tables
