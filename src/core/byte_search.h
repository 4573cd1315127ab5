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

#include "core/char_class.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace larkspin {

namespace detail {
// ByteSet::find past the first 16 bytes, with the widest vectors the
// processor offers.
const char* find_any_of_four(const char* p, const char* end, char a, char b, char c, char d);
}  // namespace detail

// Up to four bytes; repeat one to look for fewer.
struct ByteSet {
    char a, b, c, d;

    bool contains(char x) const { return x == a || x == b || x == c || x == d; }

    // The first byte of [p, end) in the set, or end.
    const char* find(const char* p, const char* end) const {
        // In markup the byte sought often comes next ('<' right after '>').
        if (p == end || contains(*p)) return p;
#if defined(__SSE2__)
        // Most searches end within a few bytes: one 16-byte compare, inline,
        // settles them before a call.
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
        return detail::find_any_of_four(p, end, a, b, c, d);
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
