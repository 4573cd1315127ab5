#include "core/byte_search.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/char_class.h"

namespace larkspin {
namespace {

// Each search runs over an exact-size heap copy, so a vector load past the
// end is an AddressSanitizer report, and is checked against the plain loop
// for every length up to past two 32-byte vectors and every hit position:
// the inline 16-byte probe, the vector loops and their byte-wise tails.
constexpr std::size_t kLongest = 80;

std::unique_ptr<char[]> exact_copy(const std::string& text) {
    std::unique_ptr<char[]> copy(new char[text.size() + (text.empty() ? 1 : 0)]);
    text.copy(copy.get(), text.size());
    return copy;
}

TEST(ByteSearch, FindsTheFirstMarkedByteAtEveryPositionAndLength) {
    const ByteSet set{'<', '&', '>', '"'};
    for (std::size_t length = 0; length <= kLongest; ++length) {
        for (std::size_t hit = 0; hit <= length; ++hit) {
            std::string text(length, 'x');
            if (hit < length) text[hit] = '&';
            if (hit + 3 < length) text[hit + 3] = '<';  // a later hit must not win
            const auto copy = exact_copy(text);
            const char* begin = copy.get();
            EXPECT_EQ(set.find(begin, begin + length) - begin, static_cast<std::ptrdiff_t>(hit)) << length << " " << hit;
            const std::size_t expected_byte = text.find('<') == std::string::npos ? length : text.find('<');
            EXPECT_EQ(find_byte(begin, length, 0, '<'), expected_byte) << length << " " << hit;
        }
    }
}

TEST(ByteSearch, LowBitsSetFindsTheFirstMemberAtEveryPositionAndLength) {
    static constexpr LowBitsSet set{'<', '&', '\r', '\r'};
    for (std::size_t length = 0; length <= kLongest; ++length) {
        for (std::size_t hit = 0; hit <= length; ++hit) {
            std::string text(length, 'x');
            if (hit < length) text[hit] = '\r';
            if (hit + 3 < length) text[hit + 3] = '<';  // a later hit must not win
            const auto copy = exact_copy(text);
            const char* begin = copy.get();
            EXPECT_EQ(set.find(begin, begin + length) - begin, static_cast<std::ptrdiff_t>(hit)) << length << " " << hit;
        }
    }
}

// The table lookup sees only a byte's low four bits: bytes that share them
// with a member ('\x1C' and '\xBC' with '<') or that look up the zero of
// the high bit must not match, at every position the vector loops reach.
TEST(ByteSearch, LowBitsSetMatchesItsMembersOnly) {
    static constexpr LowBitsSet set{'<', '&', '\r', '\r'};
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        const bool member = byte == '<' || byte == '&' || byte == '\r';
        for (const std::size_t at : {20u, 47u, 63u, 64u, 95u, 100u}) {
            std::string text(at, 'x');
            text.append(120 - at, byte);
            const auto copy = exact_copy(text);
            const char* begin = copy.get();
            EXPECT_EQ(set.find(begin, begin + text.size()) - begin,
                      static_cast<std::ptrdiff_t>(member ? at : text.size()))
                << value << " at " << at;
        }
    }
}

TEST(ByteSearch, NameEndsWhereTheByteTableSays) {
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t at = 0; at < 40; ++at) {
            std::string text(at, 'n');
            text += static_cast<char>(byte);
            text += "tail";
            const auto copy = exact_copy(text);
            const std::size_t expected = has_class(static_cast<char>(byte), kNameChar) ? text.size() : at;
            EXPECT_EQ(skip_name_bytes(copy.get(), text.size(), 0), expected) << byte << " " << at;
        }
    }
}

// Up to past one flush of the byte-wide counters (255 blocks of 16 bytes)
// with every byte a match, and every short length.
TEST(ByteSearch, CountsBothBytesAtEveryLength) {
    const std::string all(16 * 255 * 2 + 7, '<');
    const auto many = exact_copy(all);
    for (std::size_t length : {std::size_t{16 * 255}, std::size_t{16 * 255 + 1}, all.size()}) {
        EXPECT_EQ(count_bytes(many.get(), length, '<', '='), length);
    }
    for (std::size_t length = 0; length <= kLongest; ++length) {
        std::string text;
        std::size_t expected = 0;
        for (std::size_t i = 0; i < length; ++i) {
            const char c = "a<b=c<<"[i % 7];
            text += c;
            expected += c == '<' || c == '=';
        }
        const auto copy = exact_copy(text);
        EXPECT_EQ(count_bytes(copy.get(), length, '<', '='), expected) << length;
    }
}

}  // namespace
}  // namespace larkspin
