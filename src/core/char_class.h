// Byte classes of the parser, one table lookup per byte.
//
// The parser reads bytes, not characters: every byte 0x80-0xFF (any part of a
// multi-byte UTF-8 sequence) counts as a name byte, so non-ASCII names need no
// decoding. The classes are deliberately narrower than XML's: 0x0B and 0x0C are
// not whitespace and a digit cannot start a name.
#pragma once

#include <cstdint>
#include <string_view>

namespace larkspin {

enum CharClass : std::uint8_t {
    kWhitespace = 1,  // 0x09 tab, 0x0A line feed, 0x0D carriage return, 0x20 space
    kNameStart = 2,   // ':' 'A'-'Z' '_' 'a'-'z' and every byte 0x80-0xFF
    kNameChar = 4,    // every name-start byte, plus '-' '.' '0'-'9'
};

inline constexpr std::uint8_t kCharClassTable[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0,  // 00-0F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 10-1F
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 0,  // 20-2F
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 6, 0, 0, 0, 0, 0,  // 30-3F
    0, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // 40-4F
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 0, 0, 0, 0, 6,  // 50-5F
    0, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // 60-6F
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 0, 0, 0, 0, 0,  // 70-7F
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // 80-8F
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // 90-9F
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // A0-AF
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // B0-BF
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // C0-CF
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // D0-DF
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // E0-EF
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // F0-FF
};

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
