/*
 * Turns a chunk of records into a batch of columns, one row per record, and prepares the queries
 * that pick the values. A reader parses each record into one reused document, then either
 * evaluates the plan's fields or, without fields, collects attributes and simple child elements.
 * Both ways end in one routine that checks UTF-8, converts the text and counts what did not
 * convert. An exception met while reading records is stored in the batch. The plan and the chunk
 * are only read here, and the stop flag is looked at between records and passed to the query
 * engine.
 */
#include "tables/record_batch.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/document.h"
#include "core/parser.h"
#include "core/ranges.h"
#include "core/text.h"
#include "xpath/evaluate.h"
#include "xpath/standard_value.h"
#include "xpath/value.h"

namespace larkspin::tables {

// Grows only: a request within the present capacity returns at once. The old bytes are copied
// before block_ is replaced, since the move assignment gives the old block back. The capacity
// recorded is the size granted, which is also what the block's deleter is told.
void ChunkBytes::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    std::size_t granted = 0;
    char* const block = static_cast<char*>(take_block(capacity, granted));
    BlockPtr<char[]> grown(block, BlockReturn{granted});
    if (size_ != 0) std::memcpy(grown.get(), block_.get(), size_);
    block_ = std::move(grown);
    capacity_ = granted;
}

namespace {

// A value as a message shows it: quoted, cut at 80 bytes.
std::string shown(std::string_view value) {
    constexpr std::size_t kShown = 80;
    std::string text = "'";
    text.append(value.substr(0, kShown));
    // The dots go after the closing quote, so they cannot be taken for part of the value. A value
    // of exactly 80 bytes is shown whole, one of 81 gets the dots.
    text.append(value.size() > kShown ? "'..." : "'");
    return text;
}

std::string record_place(const Chunk& chunk, const RecordSlice& record) {
    return *chunk.source + ": the record at byte offset " + std::to_string(record.offset);
}

// Has the plain function and context shape that the evaluation limits take. Relaxed order is
// enough because the flag publishes no other data: a late look only means a little more work.
bool stop_requested(void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed); }

// Fills one batch, record by record.
class BatchReader {
public:
    BatchReader(const RowPlan& plan, const Chunk& chunk, const std::atomic<bool>& stop)
        : plan_(plan), chunk_(chunk), stop_(stop) {
        limits_.interrupt.stop_requested = &stop_requested;
        // The const goes only to fit the context pointer; stop_requested casts it back and does
        // nothing but load.
        limits_.interrupt.context = const_cast<std::atomic<bool>*>(&stop_);
        // With given fields the columns exist from the start, in the plan's order. When they are
        // inferred this loop adds none, and infer_value creates them as names turn up.
        for (const FieldSpec& field : plan_.fields) batch_.columns.emplace_back(field.type);
        batch_.conversion_errors.assign(batch_.columns.size(), 0);
        batch_.covered = chunk.covered;
    }

    Batch read() {
        try {
            for (const RecordSlice& record : chunk_.records) {
                // Leaves a partial batch: rows counts the records finished so far.
                if (stop_.load(std::memory_order_relaxed)) break;
                parse_document(document_, chunk_.bytes.data() + record.begin, record.length,
                               ParseOptions{plan_.decode, record.depth, chunk_.entities});
                if (plan_.inferred()) {
                    infer_row(record);
                } else {
                    field_row(record);
                }
                // Counted only once the whole row is in. If field 2 of a record throws, fields 0
                // and 1 already hold an entry for it, so in a batch with a failure the columns can
                // be longer than rows.
                ++batch_.rows;
            }
        } catch (...) {
            batch_.failure = std::current_exception();
        }
        document_.release();
        for (Column& column : batch_.columns) column.shrink();
        return std::move(batch_);
    }

private:
    void field_row(const RecordSlice& record) {
        for (std::size_t i = 0; i < plan_.fields.size(); ++i) {
            const xpath::Query& query = *plan_.fields[i].query;
            if (query.standard()) {
                const xpath::XPathValue value = query.evaluate(document_, document_.root_element, limits_);
                // Only an empty node set is null. A string, number or boolean result goes on to
                // add, even when its text is empty.
                if (value.is_node_set() && value.nodes().empty()) {
                    batch_.columns[i].append_null();
                } else {
                    add(i, xpath::standard_to_string(document_, value), record, plan_.fields[i].name);
                }
                continue;
            }
            // The document's reading, as Document.xpath_values has it:
            // relative paths start at the record element, a union's members
            // all count, and the first node's string is the value.
            const std::vector<NodeIndex> nodes = query.document_nodes(document_, limits_, "read_table");
            if (nodes.empty()) {
                batch_.columns[i].append_null();
            } else {
                add(i, string_value(document_, nodes.front(), scratch_), record, plan_.fields[i].name);
            }
        }
    }

    // Keeps the columns equally long. Values found in the record are added first, then each column
    // whose last_row_ is not this row gets a null, so after row 4 every column has five entries.
    void infer_row(const RecordSlice& record) {
        const std::int64_t row = batch_.rows;
        const NodeIndex root = document_.root_element;
        if (root != kNullNode) {
            const XmlNode& element = document_.node(root);
            for (const NodeIndex a : attributes(document_, element)) {
                const XmlNode& attribute = document_.node(a);
                infer_value(kAttributeKey, node_name(attribute), text_view(document_, attribute), row, record);
            }
            for (const NodeIndex c : children(document_, element)) {
                const XmlNode& child = document_.node(c);
                // Text between the elements and children with elements of their own make no
                // column. An empty child element does pass and gets one.
                if (child.node_kind != ElementNode || has_element_child(child)) continue;
                infer_value(kChildKey, node_name(child), string_value(document_, c, scratch_), row,
                            record);
            }
        }
        for (std::size_t i = 0; i < batch_.columns.size(); ++i) {
            if (last_row_[i] != row) batch_.columns[i].append_null();
        }
    }

    bool has_element_child(const XmlNode& element) const {
        for (const NodeIndex c : children(document_, element)) {
            if (document_.node(c).node_kind == ElementNode) return true;
        }
        return false;
    }

    void infer_value(char kind, std::string_view name, std::string_view value, std::int64_t row,
                     const RecordSlice& record) {
        // The key buffer is a member, so its storage is reused from value to value. The kind byte
        // keeps an attribute and a child element of the same name in separate columns.
        key_.assign(1, kind);
        key_.append(name);
        auto found = column_of_key_.find(key_);
        std::size_t column;
        if (found == column_of_key_.end()) {
            // Checked only when a key is new: a later match has the same bytes, so it has passed
            // already.
            if (!is_utf8(name)) {
                throw std::invalid_argument(record_place(chunk_, record) + ": an element or attribute name is not "
                                            "UTF-8, so it cannot name a column");
            }
            column = batch_.columns.size();
            const auto type = plan_.inferred_types.find(key_);
            batch_.columns.emplace_back(type == plan_.inferred_types.end() ? ColumnType::String : type->second);
            // A column first seen in row 3 starts with three nulls, for rows 0 to 2; the value
            // added below then lands in row 3.
            batch_.columns.back().append_nulls(row);
            batch_.conversion_errors.push_back(0);
            batch_.keys.push_back(key_);
            // columns, conversion_errors, keys and last_row_ share one index and must grow
            // together. The -1 matches no row, so row 0 does not look filled already.
            last_row_.push_back(-1);
            column_of_key_.emplace(key_, column);
        } else {
            column = found->second;
        }
        if (last_row_[column] == row) return;  // a repeated name: the first value counts
        // Marked before the value is converted, so one that fails still takes the row's place:
        // infer_row adds no second null, and a later element of the same name does not stand in
        // for it.
        last_row_[column] = row;
        add(column, value, record, std::string_view(key_).substr(1));
    }

    // Where both readings end. Bytes that are not UTF-8 fail the batch in a string column whatever
    // strict_types says. A value that does not convert is counted against its column, and fails
    // the batch only under strict_types.
    void add(std::size_t column, std::string_view value, const RecordSlice& record, std::string_view name) {
        Column& target = batch_.columns[column];
        if (target.type() == ColumnType::String && !is_utf8(value)) {
            throw std::invalid_argument(record_place(chunk_, record) + ": column '" + std::string(name) +
                                        "' holds bytes that are not UTF-8");
        }
        if (target.append(value) != Appended::NotConverted) return;
        ++batch_.conversion_errors[column];
        if (plan_.strict_types) {
            // A number or other typed column has not had its bytes checked above, so the value is
            // quoted only if it is UTF-8 and called "a value" otherwise.
            throw std::invalid_argument(record_place(chunk_, record) + ": column '" + std::string(name) + "': " +
                                        (is_utf8(value) ? shown(value) : std::string("a value")) + " is not " +
                                        (target.type() == ColumnType::Int64 ? "an " : "a ") +
                                        type_name(target.type()));
        }
    }

    const RowPlan& plan_;
    const Chunk& chunk_;
    const std::atomic<bool>& stop_;
    xpath::EvaluationLimits limits_;
    XmlDocument document_;
    std::string scratch_;
    Batch batch_;
    // Inferred columns.
    std::string key_;
    std::unordered_map<std::string, std::size_t> column_of_key_;
    std::vector<std::int64_t> last_row_;  // the last row each column has a value in
};

}  // namespace

// With both an attribute and a child element named id among the keys, the attribute's column is
// "@id" and the child's "id"; without the child, the attribute's is plain "id". The key must hold
// at least its kind byte.
std::string column_name_of_key(const std::string& key, const std::vector<std::string>& keys) {
    std::string name = key.substr(1);
    if (key[0] == kAttributeKey) {
        const std::string child = kChildKey + name;
        for (const std::string& other : keys) {
            if (other == child) return "@" + name;
        }
    }
    return name;
}

// The probe's result is thrown away; only whether the evaluation is refused matters. Number errors
// are ignored because they come from the probe's text, and a length error is turned into one that
// names the field.
FieldSpec make_field(std::string name, std::shared_ptr<const xpath::Query> query, ColumnType type) {
    if (!query->standard()) {
        XmlDocument probe;
        static const char kProbe[] = "<record/>";
        // The size counts the terminating zero, which is left out: 9 bytes are parsed.
        parse_document(probe, kProbe, sizeof kProbe - 1);
        try {
            query->document_nodes(probe, {}, "read_table");
        } catch (const xpath::NumberNotReadable&) {
            // number() reads the context node's text strictly: whether it
            // fails depends on the records, not on the query.
        } catch (const xpath::NumberOutOfRange&) {
        } catch (const std::length_error& error) {
            throw std::invalid_argument("field '" + name + "': " + error.what());
        }
    }
    return FieldSpec{std::move(name), std::move(query), type};
}

FieldSpec make_field(std::string name, std::string tolerant_query, ColumnType type) {
    std::shared_ptr<const xpath::Query> query;
    try {
        query = xpath::Query::compile(std::move(tolerant_query), xpath::Reading::Tolerant);
    } catch (const std::length_error& error) {
        throw std::invalid_argument("field '" + name + "': " + error.what());
    }
    // The name is moved only here, after the handler above that needs it for its message.
    return make_field(std::move(name), std::move(query), type);
}

// The reader keeps references to all three arguments, which is sound because it lasts only for
// this call.
Batch read_chunk(const RowPlan& plan, const Chunk& chunk, const std::atomic<bool>& stop) {
    return BatchReader(plan, chunk, stop).read();
}

}  // namespace larkspin::tables
