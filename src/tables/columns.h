// Columns of record fields in Arrow's memory layout, filled value by value
// as records are read: large UTF-8 strings (64-bit offsets, so a value of
// any size the parser reads fits), 64-bit integers, doubles and booleans,
// each with its validity bitmap. A column's buffers are what the Arrow
// export (arrow_export.h) hands out, without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspin::tables {

enum class ColumnType : std::uint8_t { String, Int64, Float64, Bool };

// "string", "int64", "float64", "bool": the names read_table's `types` takes.
const char* type_name(ColumnType type);
std::optional<ColumnType> type_of_name(std::string_view name);
// The Arrow format string: "U" (large UTF-8), "l", "g", "b".
const char* arrow_format(ColumnType type);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF), as Arrow requires of its strings. The parser keeps
// bytes as they come, so a record can hold any.
bool is_utf8(std::string_view text);

// `text` without the XML white space (space, tab, line feed, carriage
// return) at either end.
std::string_view trim_xml_space(std::string_view text);

// The readings of a value as a typed column takes it, after trim_xml_space.
// Integers: an optional sign and decimal digits, within the signed 64-bit
// range. Floats: an optional sign, then decimal notation with an optional
// exponent, or "nan", "inf", "infinity" in any case; a value past the range
// of a double is no float. Booleans: "true", "1", "false", "0".
bool read_int64(std::string_view text, std::int64_t& value);
bool read_float64(std::string_view text, double& value);
bool read_bool(std::string_view text, bool& value);

// What appending a value did.
enum class Appended : std::uint8_t { Value, Null, NotConverted };

class Column {
public:
    explicit Column(ColumnType type);

    ColumnType type() const { return type_; }
    std::int64_t length() const { return length_; }
    std::int64_t null_count() const { return null_count_; }

    void append_null();
    void append_nulls(std::int64_t n);
    // Gives back what the buffers reserved beyond their contents: a table
    // holds its batches for as long as it lives, and growth by doubling
    // leaves up to half of each buffer unused.
    void shrink();
    // The bytes the buffers hold.
    std::size_t buffer_bytes() const;
    // A string column takes `text` as it is; a typed one reads it (see the
    // readings above). A typed value that is empty once trimmed is null,
    // since an empty element is how XML writes a missing number; one that
    // does not read is null too, and NotConverted says so.
    Appended append(std::string_view text);

    // The Arrow buffers: validity (null when no value is null), then
    // offsets and characters for strings, or the values.
    const std::uint8_t* validity() const { return null_count_ == 0 ? nullptr : validity_.data(); }
    const std::int64_t* offsets() const { return offsets_.data(); }
    const char* characters() const;
    const void* values() const;

    // A string value, for turning a row into Python objects (type String only).
    std::string_view string_at(std::int64_t row) const {
        return {chars_.data() + offsets_[static_cast<std::size_t>(row)],
                static_cast<std::size_t>(offsets_[static_cast<std::size_t>(row) + 1] -
                                         offsets_[static_cast<std::size_t>(row)])};
    }
    bool is_valid(std::int64_t row) const {
        return (validity_[static_cast<std::size_t>(row >> 3)] >> (row & 7)) & 1;
    }
    std::int64_t int_at(std::int64_t row) const { return ints_[static_cast<std::size_t>(row)]; }
    double float_at(std::int64_t row) const { return floats_[static_cast<std::size_t>(row)]; }
    bool bool_at(std::int64_t row) const {
        return (bits_[static_cast<std::size_t>(row >> 3)] >> (row & 7)) & 1;
    }

private:
    void push_validity(bool valid);
    void push_empty();  // the slot of a null: no characters, a zero value

    ColumnType type_;
    std::int64_t length_ = 0;
    std::int64_t null_count_ = 0;
    std::vector<std::uint8_t> validity_;  // a bit per row, set when the row holds a value
    std::vector<std::int64_t> offsets_;   // String: each value's start, then the end
    std::string chars_;                   // String
    std::vector<std::int64_t> ints_;      // Int64
    std::vector<double> floats_;          // Float64
    std::vector<std::uint8_t> bits_;      // Bool: a bit per row
};

}  // namespace larkspin::tables
