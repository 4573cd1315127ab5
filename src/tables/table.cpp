/*
 * Joins batches into one table and hands tables out through the Arrow C data interface without
 * copying the column data. The builder gathers batches and their inferred keys, and finishing
 * brings each batch to the same columns in the same order. A stream then exports the schema once
 * asked and the batches one by one. Each exported column holds a shared reference to the table, so
 * the buffers outlive the stream and the caller's own reference. Release callbacks free what each
 * exported structure owns and null its release pointer, which is how the interface marks a
 * structure as released.
 */
#include "tables/table.h"

#include <malloc.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace larkspin::tables {

namespace {

// Tables from this size on are given back to the system when they go.
constexpr std::size_t kTrimFromBytes = std::size_t{32} << 20;

}  // namespace

// The sizes are summed first, while the columns are still there. The batches are cleared by hand
// because members are otherwise destroyed after this body, and the trim would then run before
// their memory was free.
TableData::~TableData() {
    std::size_t bytes = 0;
    for (const auto& batch : batches) {
        for (const Column& column : batch->columns) bytes += column.buffer_bytes();
    }
    batches.clear();
#if defined(__GLIBC__)
    // glibc keeps what a table freed: its batches grow in the worker threads'
    // arenas, and once a block larger than its mmap threshold is freed the
    // threshold rises to that size, so later buffers come from arenas that
    // are only trimmed at their top. Two read_table calls of a 1 GB file in
    // one process peaked at 156 MB with 65 MB held between them; trimmed,
    // 120 MB, and the process went back to what it held before the call.
    if (bytes >= kTrimFromBytes) malloc_trim(0);
#endif
}

// Given keys close the set of columns from the start, and an empty list closes it too: any
// inferred key is then refused. Without the argument the set stays open until finish() closes it.
TableBuilder::TableBuilder(const RowPlan& plan, std::optional<std::vector<std::string>> fixed_keys)
    : plan_(plan), fixed_(fixed_keys.has_value()) {
    if (fixed_keys) keys_ = std::move(*fixed_keys);
}

// Merges the batch's keys in the order first seen: a, b and then b, c give a, b, c. The keys are
// looked at before anything is stored, so a batch refused for an unknown column leaves the builder
// as it was.
void TableBuilder::add(Batch batch) {
    if (plan_.inferred()) {
        for (const std::string& key : batch.keys) {
            if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) continue;
            if (fixed_) {
                throw std::invalid_argument("a record has the column '" + key.substr(1) +
                                            "', which the first batch did not have: name the columns with fields=");
            }
            keys_.push_back(key);
        }
    }
    rows_ += batch.rows;
    batches_.push_back(std::move(batch));
}

// Makes a table of the batches added since the last call and empties the builder for the next one.
// The keys stay, so later tables have the same columns in the same order.
std::shared_ptr<const TableData> TableBuilder::finish() {
    auto table = std::make_shared<TableData>();
    table->rows = rows_;
    if (plan_.inferred()) {
        for (const std::string& key : keys_) {
            table->names.push_back(column_name_of_key(key, keys_));
            const auto type = plan_.inferred_types.find(key);
            table->types.push_back(type == plan_.inferred_types.end() ? ColumnType::String : type->second);
        }
    } else {
        for (const FieldSpec& field : plan_.fields) {
            table->names.push_back(field.name);
            table->types.push_back(field.type);
        }
    }
    table->conversion_errors.assign(table->names.size(), 0);
    for (Batch& batch : batches_) {
        if (plan_.inferred()) {
            // The batch's columns in the table's order; a column the batch
            // never saw is all null there.
            std::unordered_map<std::string, std::size_t> position;
            // Say the table has a, b, c and a batch of 5 rows has c, a. The new list takes the
            // batch's column 1, then a fresh column of five nulls, then its column 0.
            for (std::size_t i = 0; i < batch.keys.size(); ++i) position.emplace(batch.keys[i], i);
            std::vector<Column> columns;
            std::vector<std::int64_t> errors;
            columns.reserve(keys_.size());
            for (std::size_t k = 0; k < keys_.size(); ++k) {
                const auto found = position.find(keys_[k]);
                if (found == position.end()) {
                    columns.emplace_back(table->types[k]);
                    columns.back().append_nulls(batch.rows);
                    errors.push_back(0);
                } else {
                    // Moving is fine because the table's keys are distinct, so no column of the
                    // batch is taken twice.
                    columns.push_back(std::move(batch.columns[found->second]));
                    errors.push_back(batch.conversion_errors[found->second]);
                }
            }
            batch.columns = std::move(columns);
            batch.conversion_errors = std::move(errors);
            batch.keys = keys_;
        }
        // Runs after the reordering above, so that index c means the same column in the batch and
        // in the table.
        for (std::size_t c = 0; c < batch.conversion_errors.size(); ++c) {
            table->conversion_errors[c] += batch.conversion_errors[c];
        }
        table->batches.push_back(std::make_shared<const Batch>(std::move(batch)));
    }
    batches_.clear();
    rows_ = 0;
    // A table without any keys, say from a source with no records, leaves the set open, so the
    // first one that has columns decides them.
    if (plan_.inferred() && !keys_.empty()) fixed_ = true;
    return table;
}

namespace {

// --- The schema ---------------------------------------------------------------------------------
//
// A consumer may move children out of their parent and release them later,
// on their own, so every child owns what it points to.

struct SchemaChildHolder {
    std::string name;
};

// Frees the name the schema points to, so the name goes with the child and not with the parent.
void release_child_schema(ArrowSchema* schema) {
    delete static_cast<SchemaChildHolder*>(schema->private_data);
    schema->release = nullptr;
}

struct SchemaHolder {
    std::vector<ArrowSchema> child_structs;
    std::vector<ArrowSchema*> children;
};

// A child the consumer has moved out has a null release here and is skipped. The others go before
// the holder, whose child_structs is the memory they live in.
void release_schema(ArrowSchema* schema) {
    auto* holder = static_cast<SchemaHolder*>(schema->private_data);
    for (ArrowSchema* child : holder->children) {
        if (child->release != nullptr) child->release(child);
    }
    delete holder;
    schema->release = nullptr;
}

// --- Arrays ------------------------------------------------------------------------------------

struct ArrayChildHolder {
    std::shared_ptr<const TableData> table;  // owns the buffers
    const void* buffers[3] = {nullptr, nullptr, nullptr};
};

// Drops this column's reference to the table; the last reference to go frees the buffers.
void release_child_array(ArrowArray* array) {
    delete static_cast<ArrayChildHolder*>(array->private_data);
    array->release = nullptr;
}

// Holds no table reference of its own: the struct level points to no column data, and each child
// keeps the table alive for itself.
struct ArrayHolder {
    std::vector<ArrowArray> child_structs;
    std::vector<ArrowArray*> children;
    const void* buffers[1] = {nullptr};  // the struct's validity: every row is there
};

// Children go first, as in release_schema, since their structures are inside the holder being
// deleted.
void release_array(ArrowArray* array) {
    auto* holder = static_cast<ArrayHolder*>(array->private_data);
    for (ArrowArray* child : holder->children) {
        if (child->release != nullptr) child->release(child);
    }
    delete holder;
    array->release = nullptr;
}

// --- The stream ----------------------------------------------------------------------------------

struct StreamHolder {
    std::shared_ptr<const TableData> table;
    std::size_t next = 0;
    std::string error;
};

// Returns 0 or an errno code, as the stream interface asks. Running out of memory is turned into a
// code here because an exception must not pass into a C consumer.
int stream_schema(ArrowArrayStream* stream, ArrowSchema* out) {
    auto* holder = static_cast<StreamHolder*>(stream->private_data);
    try {
        export_schema(*holder->table, out);
        return 0;
    } catch (const std::bad_alloc&) {
        holder->error = "out of memory";
        return 12;  // ENOMEM
    }
}

int stream_next(ArrowArrayStream* stream, ArrowArray* out) {
    auto* holder = static_cast<StreamHolder*>(stream->private_data);
    if (holder->next == holder->table->batches.size()) {
        // The end is a success with a released array, not an error code.
        out->release = nullptr;  // the end
        return 0;
    }
    try {
        export_batch(holder->table, holder->next, out);
        // Moves on only after the export succeeded, so a call that ran out of memory can be
        // repeated and yields the same batch.
        ++holder->next;
        return 0;
    } catch (const std::bad_alloc&) {
        holder->error = "out of memory";
        return 12;
    }
}

// The text belongs to the stream's holder, so the pointer is no good once the stream is released.
const char* stream_error(ArrowArrayStream* stream) {
    auto* holder = static_cast<StreamHolder*>(stream->private_data);
    return holder->error.empty() ? nullptr : holder->error.c_str();
}

// Gives up the stream's reference only; arrays it has already handed out keep the table through
// their own.
void release_stream(ArrowArrayStream* stream) {
    delete static_cast<StreamHolder*>(stream->private_data);
    stream->release = nullptr;
}

}  // namespace

void export_schema(const TableData& table, ArrowSchema* out) {
    auto holder = std::make_unique<SchemaHolder>();
    const std::size_t n = table.names.size();
    // Zeroed, so a child not yet filled in has a null release. The vector must not grow after
    // this, because children holds pointers into it.
    holder->child_structs.assign(n, ArrowSchema{});
    holder->children.resize(n);
    for (std::size_t i = 0; i < n; ++i) holder->children[i] = &holder->child_structs[i];
    // Cleans up when an allocation throws partway. It is declared after holder and so destroyed
    // before it, while the children are still there; on success holder has been released and is
    // null, and nothing happens.
    struct Unfinished {
        std::unique_ptr<SchemaHolder>& holder;
        ~Unfinished() {
            if (!holder) return;
            for (ArrowSchema* child : holder->children) {
                if (child->release != nullptr) child->release(child);
            }
        }
    } unfinished{holder};
    for (std::size_t i = 0; i < n; ++i) {
        auto child_holder = std::make_unique<SchemaChildHolder>();
        child_holder->name = table.names[i];
        ArrowSchema& child = holder->child_structs[i];
        child.format = arrow_format(table.types[i]);
        child.name = child_holder->name.c_str();
        child.flags = ARROW_FLAG_NULLABLE;
        // Nothing between here and the handing over of the holder can throw, so a child with a
        // release always has its private data.
        child.release = &release_child_schema;
        child.private_data = child_holder.release();
    }
    *out = ArrowSchema{};
    // Arrow's format for a struct: a table is a struct whose children are its columns.
    out->format = "+s";
    out->name = "";
    out->n_children = static_cast<std::int64_t>(n);
    out->children = holder->children.data();
    out->release = &release_schema;
    // Ownership passes to the consumer last, when no step that could fail remains.
    out->private_data = holder.release();
}

// Wraps batch number index as a struct array over the table's own buffers. The index must be below
// the number of batches, which stream_next checks. The output is written only after the last
// allocation, so a failure leaves it untouched.
void export_batch(const std::shared_ptr<const TableData>& table, std::size_t index, ArrowArray* out) {
    const Batch& batch = *table->batches[index];
    const std::size_t n = batch.columns.size();
    auto holder = std::make_unique<ArrayHolder>();
    holder->child_structs.assign(n, ArrowArray{});
    holder->children.resize(n);
    for (std::size_t i = 0; i < n; ++i) holder->children[i] = &holder->child_structs[i];
    // Should an allocation fail halfway, the children made so far go with
    // their parent's holder.
    struct Unfinished {
        std::unique_ptr<ArrayHolder>& holder;
        ~Unfinished() {
            if (!holder) return;
            for (ArrowArray* child : holder->children) {
                if (child->release != nullptr) child->release(child);
            }
        }
    } unfinished{holder};
    for (std::size_t i = 0; i < n; ++i) {
        const Column& column = batch.columns[i];
        auto child_holder = std::make_unique<ArrayChildHolder>();
        child_holder->table = table;
        // Slot 0 is the validity bitmap in either layout. A string column adds offsets and
        // characters, three buffers in all; the other types add their values, two in all.
        child_holder->buffers[0] = column.validity();
        ArrowArray& child = holder->child_structs[i];
        child.length = column.length();
        child.null_count = column.null_count();
        if (column.type() == ColumnType::String) {
            child_holder->buffers[1] = column.offsets();
            child_holder->buffers[2] = column.characters();
            child.n_buffers = 3;
        } else {
            child_holder->buffers[1] = column.values();
            child.n_buffers = 2;
        }
        // Points into the heap holder, not into the child structure, so it stays right when the
        // consumer moves the child elsewhere.
        child.buffers = child_holder->buffers;
        child.release = &release_child_array;
        child.private_data = child_holder.release();
    }
    *out = ArrowArray{};
    out->length = batch.rows;
    out->n_buffers = 1;
    out->buffers = holder->buffers;
    out->n_children = static_cast<std::int64_t>(n);
    out->children = holder->children.data();
    out->release = &release_array;
    out->private_data = holder.release();
}

// Each call makes a stream with its own position, starting at the first batch, so one table can be
// exported more than once.
void export_stream(const std::shared_ptr<const TableData>& table, ArrowArrayStream* out) {
    auto holder = std::make_unique<StreamHolder>();
    holder->table = table;
    *out = ArrowArrayStream{};
    out->get_schema = &stream_schema;
    out->get_next = &stream_next;
    out->get_last_error = &stream_error;
    out->release = &release_stream;
    out->private_data = holder.release();
}

}  // namespace larkspin::tables
