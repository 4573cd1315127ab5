// Byte classes, one table lookup per byte, shared by every scanner: the XML
// parser's classes and those of the XPath compilers of both readings.
//
// Scanners read bytes, not characters: every byte 0x80-0xFF (any part of a
// multi-byte UTF-8 sequence) counts as a name byte, so non-ASCII names need no
// decoding. The classes are deliberately narrower than XML's: 0x0B and 0x0C are
// not whitespace and a digit cannot start a name.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace larkspin {

enum CharClass : std::uint16_t {
    kWhitespace = 1,    // 0x09 tab, 0x0A line feed, 0x0D carriage return, 0x20 space
                        // (also the white space of XPath expressions)
    kNameStart = 2,     // ':' 'A'-'Z' '_' 'a'-'z' and every byte 0x80-0xFF
    kNameChar = 4,      // every name-start byte, plus '-' '.' '0'-'9'
    kPathBlank = 8,     // 0x09 tab, 0x20 space: the blanks of an XPath location
                        // path, where line feed and carriage return end the path
    kPathName = 16,     // a location path's name bytes: 'A'-'Z' 'a'-'z' '0'-'9'
                        // '-' '.' ':' '_' and every byte 0x80-0xFF
    kExprName = 32,     // an XPath expression's name bytes: those of a path
                        // except '.', which starts "." and ".." there
    kDigit = 64,        // '0'-'9'
    kAsciiAlnum = 128,  // 'A'-'Z' 'a'-'z' '0'-'9': a byte after "or", "and",
                        // "div" or "mod" that makes the word no operator
    kNCNameStart = 256,  // a name-start byte but ':': the start of a name
                         // without a prefix, or of a prefix
    kNCNameChar = 512,   // a name byte but ':'
};

namespace char_class_detail {

constexpr bool in(unsigned byte, char first, char last) {
    return byte >= static_cast<unsigned char>(first) && byte <= static_cast<unsigned char>(last);
}

constexpr std::uint16_t classes_of(unsigned byte) {
    const bool letter = in(byte, 'a', 'z') || in(byte, 'A', 'Z');
    const bool digit = in(byte, '0', '9');
    const bool high = byte >= 0x80;
    const bool whitespace = byte == '\t' || byte == '\n' || byte == '\r' || byte == ' ';
    const bool name_start = letter || high || byte == ':' || byte == '_';
    const bool name_char = name_start || digit || byte == '-' || byte == '.';
    const bool expr_name = letter || digit || high || byte == '-' || byte == ':' || byte == '_';
    const bool path_name = expr_name || byte == '.';
    const bool colon = byte == ':';
    return static_cast<std::uint16_t>(
        (whitespace ? kWhitespace : 0) | (name_start ? kNameStart : 0) | (name_char ? kNameChar : 0) |
        (byte == '\t' || byte == ' ' ? kPathBlank : 0) | (path_name ? kPathName : 0) | (expr_name ? kExprName : 0) |
        (digit ? kDigit : 0) | (letter || digit ? kAsciiAlnum : 0) | (name_start && !colon ? kNCNameStart : 0) |
        (name_char && !colon ? kNCNameChar : 0));
}

constexpr std::array<std::uint16_t, 256> build_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) table[byte] = classes_of(byte);
    return table;
}

}  // namespace char_class_detail

inline constexpr std::array<std::uint16_t, 256> kCharClassTable = char_class_detail::build_table();

inline bool has_class(char byte, CharClass cls) {
    return (kCharClassTable[static_cast<unsigned char>(byte)] & cls) != 0;
}

// `text` without the kWhitespace bytes at either end (XPath trims the same four).
inline std::string_view strip_whitespace(std::string_view text) {
    while (!text.empty() && has_class(text.front(), kWhitespace)) text.remove_prefix(1);
    while (!text.empty() && has_class(text.back(), kWhitespace)) text.remove_suffix(1);
    return text;
}

}  // namespace larkspin
