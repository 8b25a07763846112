#include "pipeline/raw/marker_search.h"

#include <cstdint>

#include "core/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quorvel::pipeline::marker_search {

namespace {

using Bytes = const std::uint8_t*;

bool restart_or_stuffing(std::uint8_t next) { return next == 0x00 || (next >= 0xD0 && next <= 0xD7); }

// Byte-by-byte from `p` on; the wide searches finish with these.
std::size_t start_of_image_from(Bytes d, std::size_t n, std::size_t p) {
  for (; p + 4 <= n; ++p)
    if (d[p] == 0xFF && d[p + 1] == 0xD8 && d[p + 2] == 0xFF) return p;
  return npos;
}

std::size_t marker_from(Bytes d, std::size_t n, std::size_t i) {
  for (; i + 1 < n; ++i)
    if (d[i] == 0xFF && !restart_or_stuffing(d[i + 1])) return i;
  return npos;
}

// The wide searches compare every byte of a block with each byte sought and
// branch once a block, on whether anything in it was found: a branch on the
// rarest byte alone is taken at random in sensor data and costs more in
// mispredictions than the compares it saves. SSE2 looks at 32 positions a
// block, AVX2 at 64; both finish with 16 at a time, then byte by byte.
#if defined(__x86_64__) || defined(__i386__)
// FF D8 at the positions d[0..15]: the third byte of a start is looked at
// only where these two are (rare in any data), which saves a third of the
// work of every block.
__m128i starts_sse2(Bytes d) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 1));
  return _mm_and_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8(static_cast<char>(0xFF))),
                       _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(0xD8))));
}

// Marker-starting FFs at the positions d[0..15].
__m128i markers_sse2(Bytes d) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 1));
  const __m128i data_byte =
      _mm_or_si128(_mm_cmpeq_epi8(b, _mm_setzero_si128()),
                   _mm_cmpeq_epi8(_mm_and_si128(b, _mm_set1_epi8(static_cast<char>(0xF8))),
                                  _mm_set1_epi8(static_cast<char>(0xD0))));
  return _mm_andnot_si128(data_byte, _mm_cmpeq_epi8(a, _mm_set1_epi8(static_cast<char>(0xFF))));
}

// Every position p of a block needs `Beyond` more bytes: p + 4 <= n for a
// start, p + 2 <= n for a marker; the loads read no further.
template <__m128i (*Found)(Bytes), std::size_t Beyond>
std::size_t search_sse2(Bytes d, std::size_t n, std::size_t p) {
  for (; p + 32 + Beyond <= n; p += 32) {
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(Found(d + p))) |
                      static_cast<unsigned>(_mm_movemask_epi8(Found(d + p + 16))) << 16;
    if (mask) return p + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  for (; p + 16 + Beyond <= n; p += 16)
    if (const int mask = _mm_movemask_epi8(Found(d + p))) return p + static_cast<std::size_t>(__builtin_ctz(mask));
  return p;
}

__attribute__((target("avx2"))) __m256i starts_avx2(Bytes d) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 1));
  return _mm256_and_si256(_mm256_cmpeq_epi8(a, _mm256_set1_epi8(static_cast<char>(0xFF))),
                          _mm256_cmpeq_epi8(b, _mm256_set1_epi8(static_cast<char>(0xD8))));
}

__attribute__((target("avx2"))) __m256i markers_avx2(Bytes d) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 1));
  const __m256i data_byte =
      _mm256_or_si256(_mm256_cmpeq_epi8(b, _mm256_setzero_si256()),
                      _mm256_cmpeq_epi8(_mm256_and_si256(b, _mm256_set1_epi8(static_cast<char>(0xF8))),
                                        _mm256_set1_epi8(static_cast<char>(0xD0))));
  return _mm256_andnot_si256(data_byte, _mm256_cmpeq_epi8(a, _mm256_set1_epi8(static_cast<char>(0xFF))));
}

template <__m256i (*Found)(Bytes), std::size_t Beyond>
__attribute__((target("avx2"))) std::size_t search_avx2(Bytes d, std::size_t n, std::size_t p) {
  for (; p + 64 + Beyond <= n; p += 64) {
    const __m256i lo = Found(d + p), hi = Found(d + p + 32);
    const __m256i any = _mm256_or_si256(lo, hi);
    if (_mm256_testz_si256(any, any)) continue;
    const std::uint64_t mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
                               std::uint64_t(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32;
    return p + static_cast<std::size_t>(__builtin_ctzll(mask));
  }
  return p;
}
#endif

Bytes bytes_of(std::string_view s) { return reinterpret_cast<Bytes>(s.data()); }

}  // namespace

Width widest() {
#if defined(__x86_64__) || defined(__i386__)
  return cpu::has_avx2() ? Width::avx2 : Width::sse2;
#else
  return Width::bytes;
#endif
}

// A wide search stops at the first position it found or where too few bytes
// are left for its blocks; the narrower one goes on from there (and finds a
// found position again at once), the byte loop last.
std::size_t start_of_image(std::string_view bytes, std::size_t from, Width width) {
  const Bytes d = bytes_of(bytes);
  const std::size_t n = bytes.size();
#if defined(__x86_64__) || defined(__i386__)
  // The wide searches stop at FF D8; one without FF after it goes on.
  for (; width != Width::bytes; ++from) {
    if (width == Width::avx2) from = search_avx2<starts_avx2, 3>(d, n, from);
    from = search_sse2<starts_sse2, 3>(d, n, from);
    if (from + 4 > n || d[from] != 0xFF || d[from + 1] != 0xD8) break;
    if (d[from + 2] == 0xFF) return from;
  }
#endif
  return start_of_image_from(d, n, from);
}

std::size_t marker(std::string_view bytes, std::size_t from, Width width) {
  const Bytes d = bytes_of(bytes);
  const std::size_t n = bytes.size();
#if defined(__x86_64__) || defined(__i386__)
  if (width == Width::avx2) from = search_avx2<markers_avx2, 1>(d, n, from);
  if (width != Width::bytes) from = search_sse2<markers_sse2, 1>(d, n, from);
#endif
  return marker_from(d, n, from);
}

}  // namespace quorvel::pipeline::marker_search
