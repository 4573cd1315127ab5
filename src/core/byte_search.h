// Searching runs of bytes several at a time: the parser (the '<' ending a
// text run, the quote ending a value, the end of a name, a sample's count of
// markup), the serializer
// (bytes to escape) and the well-formedness scan (markup delimiters) spend
// most of their time in such searches. SSE2 is the baseline (every x86-64);
// long runs of ByteSet::find use AVX2 where the processor has it, chosen once
// at run time; other processors search one byte at a time.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "core/char_class.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace larkspin {

struct LowBitsSet;

namespace detail {
// ByteSet::find past the first 16 bytes, with the widest vectors the
// processor offers.
const char* find_any_of_four(const char* p, const char* end, char a, char b, char c, char d);
// LowBitsSet::find past the first 16 bytes.
const char* find_by_low_bits(const char* p, const char* end, const LowBitsSet& set);
// The first 16 bytes of a search for any of four, inline: in markup the
// byte sought often comes next ('<' right after '>'), and most searches end
// within a few bytes, which one 16-byte compare settles before a call.
// Returns null past those 16 bytes with no byte found.
inline const char* find_any_of_four_nearby(const char*& p, const char* end, char a, char b, char c, char d) {
    if (p == end || *p == a || *p == b || *p == c || *p == d) return p;
#if defined(__SSE2__)
    if (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(a)), _mm_cmpeq_epi8(chunk, _mm_set1_epi8(b))),
                         _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(c)), _mm_cmpeq_epi8(chunk, _mm_set1_epi8(d))));
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    return nullptr;
}
}  // namespace detail

// Up to four bytes; repeat one to look for fewer.
struct ByteSet {
    char a, b, c, d;

    bool contains(char x) const { return x == a || x == b || x == c || x == d; }

    // The first byte of [p, end) in the set, or end.
    const char* find(const char* p, const char* end) const {
        if (const char* hit = detail::find_any_of_four_nearby(p, end, a, b, c, d)) return hit;
        return detail::find_any_of_four(p, end, a, b, c, d);
    }
};

// A ByteSet of ASCII bytes whose low four bits all differ, such as the '<'
// '&' '\r' (0x3C 0x26 0x0D) that end a text the decoding reading may leave
// in place. With AVX2 a long run is searched by table lookup (vpshufb,
// indexed by each byte's low four bits): the lookup gives the one member a
// byte could be and one comparison says whether it is, two instructions a
// block where comparing with three bytes and joining the hits takes five.
// The table is made when the set is, so a search pays nothing for it.
struct LowBitsSet {
    ByteSet bytes;
    // table[i]: the member whose low four bits are i, or (i + 1) & 0x0F,
    // whose low bits differ from i, so no byte looking it up equals it.
    alignas(16) unsigned char table[16];

    constexpr LowBitsSet(char a, char b, char c, char d) : bytes{a, b, c, d}, table{} {
        for (int i = 0; i < 16; ++i) table[i] = static_cast<unsigned char>((i + 1) & 0x0F);
        for (const char member : {a, b, c, d}) {
            const auto byte = static_cast<unsigned char>(member);
            // A byte from 0x80 up looks up 0, so members must be ASCII.
            if (byte >= 0x80) throw "a LowBitsSet holds ASCII bytes only";
            unsigned char& entry = table[byte & 0x0F];
            if (entry != (((byte & 0x0F) + 1) & 0x0F) && entry != byte) throw "members' low four bits must differ";
            entry = byte;
        }
    }

    // The first byte of [p, end) in the set, or end.
    const char* find(const char* p, const char* end) const {
        if (const char* hit = detail::find_any_of_four_nearby(p, end, bytes.a, bytes.b, bytes.c, bytes.d)) return hit;
        return detail::find_by_low_bits(p, end, *this);
    }
};

// The position of the first `byte` in data[from, n), or n. Short distances
// are settled by one inline 16-byte compare; longer ones go to memchr, which
// the C library already runs with the widest vectors the processor has.
inline std::size_t find_byte(const char* data, std::size_t n, std::size_t from, char byte) {
#if defined(__SSE2__)
    if (n - from >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
        const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(byte)));
        if (hits != 0) return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
        from += 16;
    }
#endif
    const void* hit = std::memchr(data + from, byte, n - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : n;
}

#if defined(__SSE2__)
// Which of 16 bytes lie in [lo, hi] (ASCII bounds): moved so that `lo` lands
// on the lowest signed byte, the range is one signed comparison, where
// testing both bounds took two comparisons and an AND.
inline __m128i bytes_in_range(__m128i bytes, char lo, char hi) {
    const __m128i moved = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
    return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(0x80 + (hi - lo) + 1)));
}
#endif

// The position of the first byte of data[from, n) that is not a name byte
// (the kNameChar class of char_class.h), or n.
inline std::size_t skip_name_bytes(const char* data, std::size_t n, std::size_t from) {
#if defined(__SSE2__)
    // A loop that ends on a byte's class mispredicts its exit once per name;
    // classifying 16 bytes at once and taking the first non-name byte from
    // the mask has no such branch. Names are short, so this stays inline and
    // 16 bytes wide: wider vectors would need a call to reach.
    while (n - from >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
        // Bytes 0x80-0xFF.
        const __m128i high = _mm_cmplt_epi8(bytes, _mm_setzero_si128());
        // Setting bit 5 folds upper case onto lower case; bytes outside
        // letters cannot land in 'a'-'z' that way.
        const __m128i letter = bytes_in_range(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), 'a', 'z');
        // '-' '.' '/' '0'-'9' ':' is one range, less '/'.
        const __m128i punct_digit =
            _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('/')), bytes_in_range(bytes, '-', ':'));
        const __m128i underscore = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('_'));
        const __m128i name = _mm_or_si128(_mm_or_si128(high, letter), _mm_or_si128(punct_digit, underscore));
        const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(name)) & 0xFFFFu;
        if (others != 0) return from + static_cast<std::size_t>(__builtin_ctz(others));
        from += 16;
    }
#endif
    while (from < n && has_class(data[from], kNameChar)) ++from;
    return from;
}

// How many bytes of [p, p + n) are `a` or `b`.
std::size_t count_bytes(const char* p, std::size_t n, char a, char b);

}  // namespace larkspin
