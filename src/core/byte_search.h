// Finding the next of a few marked bytes in a run of text, 16 bytes at a time
// where SSE2 is available (every x86-64) and one at a time otherwise. Both the
// serializer (bytes to escape) and the well-formedness checker (markup
// delimiters) spend most of their time in such searches.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace larkspin {

// Up to four bytes; repeat one to look for fewer.
struct ByteSet {
    char a, b, c, d;

    bool contains(char x) const { return x == a || x == b || x == c || x == d; }

    // The first byte of [p, end) in the set, or end.
    const char* find(const char* p, const char* end) const {
        // In markup the byte sought often comes next ('<' right after '>').
        if (p == end || contains(*p)) return p;
#if defined(__SSE2__)
        const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), vd = _mm_set1_epi8(d);
        while (end - p >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)),
                                              _mm_or_si128(_mm_cmpeq_epi8(chunk, vc), _mm_cmpeq_epi8(chunk, vd)));
            const int mask = _mm_movemask_epi8(hits);
            if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
            p += 16;
        }
#endif
        while (p != end && !contains(*p)) ++p;
        return p;
    }
};

// How many bytes of [p, p + n) are `a` or `b`.
std::size_t count_bytes(const char* p, std::size_t n, char a, char b);

}  // namespace larkspin
