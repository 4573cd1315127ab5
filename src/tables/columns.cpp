#include "tables/columns.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace larkspin::tables {

namespace {

// Buffers that hold nothing still need an address: Arrow's consumers read a
// null pointer as a missing buffer.
constexpr std::int64_t kNoValues[1] = {0};

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An optional sign as the readers take it: from_chars reads "-" but not "+".
std::string_view without_plus(std::string_view text) {
    // The character after the plus is checked so that "+-5" keeps its plus and is refused by
    // from_chars, instead of passing as -5. A lone "+" is kept and refused too.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    return text;
}

}  // namespace

const char* type_name(ColumnType type) {
    switch (type) {
        case ColumnType::String: return "string";
        case ColumnType::Int64: return "int64";
        case ColumnType::Float64: return "float64";
        case ColumnType::Bool: return "bool";
    }
    return "string";
}

// Compares against type_name, so the two directions cannot disagree; a new type has to join this
// list as well. The match is exact, so "Int64" finds nothing.
std::optional<ColumnType> type_of_name(std::string_view name) {
    for (ColumnType type : {ColumnType::String, ColumnType::Int64, ColumnType::Float64, ColumnType::Bool}) {
        if (name == type_name(type)) return type;
    }
    return std::nullopt;
}

const char* arrow_format(ColumnType type) {
    switch (type) {
        case ColumnType::String: return "U";
        case ColumnType::Int64: return "l";
        case ColumnType::Float64: return "g";
        case ColumnType::Bool: return "b";
    }
    return "U";
}

bool is_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    while (p < end) {
        // Most text is ASCII: eight bytes at a time while no high bit is set.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // The mask picks the top bit of each of the eight bytes, so byte order does not
            // matter. After a break, the code below takes one character and the loop tries eight
            // bytes again.
            if (word & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p == end) break;
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int extra;
        std::uint32_t lowest;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            lowest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            lowest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            lowest = 0x10000;
        } else {
            return false;  // a continuation byte, C0, C1 or F5 and above
        }
        // The lead byte needs `extra` bytes after it; this keeps p[i] below inside the text when a
        // sequence is cut short.
        if (end - p <= extra) return false;
        // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for one, two or three further
        // bytes. E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        std::uint32_t code = lead & (0x3F >> extra);
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        // Range checks the lead byte alone cannot make: E0 80 80 decodes to 0, below 0x800, so it
        // is overlong; ED A0 80 is the surrogate 0xD800; F4 90 80 80 is 0x110000.
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

std::string_view trim_xml_space(std::string_view text) {
    while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
    return text;
}

bool read_int64(std::string_view text, std::int64_t& value) {
    text = without_plus(text);
    if (text.empty()) return false;
    const std::from_chars_result read = std::from_chars(text.data(), text.data() + text.size(), value);
    // Reading must reach the end of the text, so "12x" and "12.5" are refused, and ec refuses a
    // number out of range. `value` may have been written even so ("12x" leaves 12), so use it only
    // on true.
    return read.ec == std::errc() && read.ptr == text.data() + text.size();
}

bool read_float64(std::string_view text, double& value) {
    text = without_plus(text);
    if (text.empty()) return false;
    // from_chars would read "0x1p3" as 0 followed by more text, which is
    // refused below; it takes "nan", "inf" and "infinity" in any case.
    const std::from_chars_result read =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    return read.ec == std::errc() && read.ptr == text.data() + text.size();
}

// Takes these four spellings exactly: "True" and "01" do not read.
bool read_bool(std::string_view text, bool& value) {
    if (text == "true" || text == "1") {
        value = true;
        return true;
    }
    if (text == "false" || text == "0") {
        value = false;
        return true;
    }
    return false;
}

Column::Column(ColumnType type) : type_(type) {
    // n strings need n + 1 offsets, so the leading 0 is there before any row. "ab", "" and "c"
    // give 0, 2, 2, 3.
    if (type_ == ColumnType::String) offsets_.push_back(0);
}

void Column::push_validity(bool valid) {
    // A new zero byte starts at every eighth row, and bits fill from the lowest up: row 10 is bit
    // 2 of byte 1. This must run before length_ is raised.
    if ((length_ & 7) == 0) validity_.push_back(0);
    if (valid) validity_.back() |= static_cast<std::uint8_t>(1u << (length_ & 7));
}

void Column::push_empty() {
    switch (type_) {
        // Repeating the current end gives the null row a length of zero and keeps the next row's
        // start right.
        case ColumnType::String: offsets_.push_back(static_cast<std::int64_t>(chars_.size())); break;
        case ColumnType::Int64: ints_.push_back(0); break;
        case ColumnType::Float64: floats_.push_back(0.0); break;
        case ColumnType::Bool:
            if ((length_ & 7) == 0) bits_.push_back(0);
            break;
    }
}

void Column::append_null() {
    push_validity(false);
    push_empty();
    // Raised only after both pushes, which use the old length_ to find the row's bit.
    ++length_;
    ++null_count_;
}

void Column::append_nulls(std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) append_null();
}

// The buffers may move, so pointers taken earlier from validity(), offsets(), characters() or
// values() must not be used afterwards.
void Column::shrink() {
    validity_.shrink_to_fit();
    offsets_.shrink_to_fit();
    chars_.shrink_to_fit();
    ints_.shrink_to_fit();
    floats_.shrink_to_fit();
    bits_.shrink_to_fit();
}

std::size_t Column::buffer_bytes() const {
    return validity_.capacity() + offsets_.capacity() * sizeof(std::int64_t) + chars_.capacity() +
           ints_.capacity() * sizeof(std::int64_t) + floats_.capacity() * sizeof(double) + bits_.capacity();
}

Appended Column::append(std::string_view text) {
    // Strings leave before the trimming: white space is kept, and empty text is an empty value,
    // not a null.
    if (type_ == ColumnType::String) {
        push_validity(true);
        chars_.append(text);
        offsets_.push_back(static_cast<std::int64_t>(chars_.size()));
        ++length_;
        return Appended::Value;
    }
    const std::string_view trimmed = trim_xml_space(text);
    if (trimmed.empty()) {
        append_null();
        return Appended::Null;
    }
    bool read = false;
    switch (type_) {
        case ColumnType::Int64: {
            std::int64_t value = 0;
            read = read_int64(trimmed, value);
            // Pushed only on success, so a failed read leaves the row's slot for append_null to
            // fill; otherwise the row would take two slots and shift all later ones.
            if (read) ints_.push_back(value);
            break;
        }
        case ColumnType::Float64: {
            double value = 0.0;
            read = read_float64(trimmed, value);
            if (read) floats_.push_back(value);
            break;
        }
        case ColumnType::Bool: {
            bool value = false;
            read = read_bool(trimmed, value);
            if (read) {
                // Same bit layout as push_validity, and length_ still has to be this row's index
                // here.
                if ((length_ & 7) == 0) bits_.push_back(0);
                if (value) bits_.back() |= static_cast<std::uint8_t>(1u << (length_ & 7));
            }
            break;
        }
        case ColumnType::String: break;
    }
    if (!read) {
        append_null();
        return Appended::NotConverted;
    }
    push_validity(true);
    ++length_;
    return Appended::Value;
}

const char* Column::characters() const {
    return chars_.empty() ? reinterpret_cast<const char*>(kNoValues) : chars_.data();
}

const void* Column::values() const {
    switch (type_) {
        case ColumnType::Int64:
            if (!ints_.empty()) return ints_.data();
            break;
        case ColumnType::Float64:
            if (!floats_.empty()) return floats_.data();
            break;
        case ColumnType::Bool:
            if (!bits_.empty()) return bits_.data();
            break;
        case ColumnType::String: return characters();
    }
    // Reached when the column has no rows, since every row, null or not, adds to its type's buffer
    // or shares a byte there.
    return kNoValues;
}

}  // namespace larkspin::tables
