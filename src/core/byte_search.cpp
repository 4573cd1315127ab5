#include "core/byte_search.h"

namespace larkspin {

std::size_t count_bytes(const char* p, std::size_t n, char a, char b) {
    std::size_t count = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
    for (; n - i >= 16; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb));
        count += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(hits))));
    }
#endif
    for (; i < n; ++i) count += (p[i] == a || p[i] == b);
    return count;
}

}  // namespace larkspin
