#include "core/byte_search.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LARKSPIN_HAVE_AVX2_DISPATCH 1
#endif

namespace larkspin {

namespace {

bool in_set(char x, char a, char b, char c, char d) { return x == a || x == b || x == c || x == d; }

const char* find_any_of_four_sse2(const char* p, const char* end, char a, char b, char c, char d) {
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
    while (p != end && !in_set(*p, a, b, c, d)) ++p;
    return p;
}

#if defined(LARKSPIN_HAVE_AVX2_DISPATCH)
// The hits of one 32-byte block against the first `Distinct` of four bytes.
template <int Distinct>
__attribute__((target("avx2"), always_inline)) inline __m256i hits_avx2(__m256i chunk, __m256i va, __m256i vb,
                                                                          __m256i vc, __m256i vd) {
    __m256i hits = _mm256_or_si256(_mm256_cmpeq_epi8(chunk, va), _mm256_cmpeq_epi8(chunk, vb));
    if constexpr (Distinct >= 3) hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(chunk, vc));
    if constexpr (Distinct == 4) hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(chunk, vd));
    return hits;
}

// Two blocks a step, tested together: the loop's own instructions (the
// mask, the branch, the pointer) are paid once per 64 bytes, and a set that
// repeats a byte compares each byte once (the serializer's '<', '>' and '&'
// of texts, the decoding reading's '&' and '\r'). On the text-heavy
// benchmark shape that took the decoding reading's lookahead from 1.6 to
// 0.6 instructions a byte (callgrind).
template <int Distinct>
__attribute__((target("avx2"))) const char* find_avx2(const char* p, const char* end, char a, char b, char c, char d) {
    const __m256i va = _mm256_set1_epi8(a), vb = _mm256_set1_epi8(b), vc = _mm256_set1_epi8(c),
                  vd = _mm256_set1_epi8(d);
    while (end - p >= 64) {
        const __m256i low =
            hits_avx2<Distinct>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), va, vb, vc, vd);
        const __m256i high =
            hits_avx2<Distinct>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), va, vb, vc, vd);
        const __m256i either = _mm256_or_si256(low, high);
        if (!_mm256_testz_si256(either, either)) {
            const unsigned low_mask = static_cast<unsigned>(_mm256_movemask_epi8(low));
            if (low_mask != 0) return p + __builtin_ctz(low_mask);
            return p + 32 + __builtin_ctz(static_cast<unsigned>(_mm256_movemask_epi8(high)));
        }
        p += 64;
    }
    if (end - p >= 32) {
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(
            hits_avx2<Distinct>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), va, vb, vc, vd)));
        if (mask != 0) return p + __builtin_ctz(mask);
        p += 32;
    }
    return find_any_of_four_sse2(p, end, a, b, c, d);
}

// The hits of the 32-byte block at `at` against a LowBitsSet's table.
__attribute__((target("avx2"), always_inline)) inline __m256i low_bits_hits_avx2(const char* at, __m256i members) {
    const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(members, chunk), chunk);
}

__attribute__((target("avx2"))) const char* find_by_low_bits_avx2(const char* p, const char* end,
                                                                 const LowBitsSet& set) {
    const __m256i members =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(set.table)));
    // Two blocks a step, as in find_avx2.
    while (end - p >= 64) {
        const __m256i low = low_bits_hits_avx2(p, members);
        const __m256i high = low_bits_hits_avx2(p + 32, members);
        const __m256i either = _mm256_or_si256(low, high);
        if (!_mm256_testz_si256(either, either)) {
            const unsigned low_mask = static_cast<unsigned>(_mm256_movemask_epi8(low));
            if (low_mask != 0) return p + __builtin_ctz(low_mask);
            return p + 32 + __builtin_ctz(static_cast<unsigned>(_mm256_movemask_epi8(high)));
        }
        p += 64;
    }
    if (end - p >= 32) {
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(low_bits_hits_avx2(p, members)));
        if (mask != 0) return p + __builtin_ctz(mask);
        p += 32;
    }
    const ByteSet& bytes = set.bytes;
    return find_any_of_four_sse2(p, end, bytes.a, bytes.b, bytes.c, bytes.d);
}

const char* find_any_of_four_avx2(const char* p, const char* end, char a, char b, char c, char d) {
    const bool c_repeats = c == a || c == b;
    const bool d_repeats = d == a || d == b || d == c;
    if (c_repeats && d_repeats) return find_avx2<2>(p, end, a, b, c, d);
    if (d_repeats) return find_avx2<3>(p, end, a, b, c, d);
    if (c_repeats) return find_avx2<3>(p, end, a, b, d, c);
    return find_avx2<4>(p, end, a, b, c, d);
}
#endif

using FindAnyOfFour = const char* (*)(const char*, const char*, char, char, char, char);

FindAnyOfFour choose_find_any_of_four() {
#if defined(LARKSPIN_HAVE_AVX2_DISPATCH)
    // This runs among the library's static constructors, possibly before
    // the one that fills the processor data __builtin_cpu_supports reads.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return find_any_of_four_avx2;
#endif
    return find_any_of_four_sse2;
}

// Chosen once, when the library is loaded.
const FindAnyOfFour find_any_of_four_chosen = choose_find_any_of_four();

const char* find_by_low_bits_sse2(const char* p, const char* end, const LowBitsSet& set) {
    const ByteSet& bytes = set.bytes;
    return find_any_of_four_sse2(p, end, bytes.a, bytes.b, bytes.c, bytes.d);
}

using FindByLowBits = const char* (*)(const char*, const char*, const LowBitsSet&);

FindByLowBits choose_find_by_low_bits() {
#if defined(LARKSPIN_HAVE_AVX2_DISPATCH)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return find_by_low_bits_avx2;
#endif
    return find_by_low_bits_sse2;
}

const FindByLowBits find_by_low_bits_chosen = choose_find_by_low_bits();

}  // namespace

namespace detail {

const char* find_any_of_four(const char* p, const char* end, char a, char b, char c, char d) {
    return find_any_of_four_chosen(p, end, a, b, c, d);
}

const char* find_by_low_bits(const char* p, const char* end, const LowBitsSet& set) {
    return find_by_low_bits_chosen(p, end, set);
}

}  // namespace detail

std::size_t count_bytes(const char* p, std::size_t n, char a, char b) {
    std::size_t count = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Each match subtracts -1 from its byte lane; lanes are summed into the
    // count before any can pass 255. (A popcount of each 16-bit mask is a
    // library call on the x86-64 baseline, 40 instructions each.)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
    while (n - i >= 16) {
        __m128i lanes = _mm_setzero_si128();
        for (int round = 0; round < 255 && n - i >= 16; ++round, i += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            lanes = _mm_sub_epi8(lanes, _mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; i < n; ++i) count += (p[i] == a || p[i] == b);
    return count;
}

}  // namespace larkspin
