// Byte scans 64 bytes a compare, for the processors that have AVX-512 (haveWideBytes()): the
// stand-in host's rows are mostly blanks padding short texts, and every row is scanned whole.
// Callers compiled for a plain x86-64 call these out of line; a function of the same target
// (ZOV_WIDE_BYTES_TARGET) has them in line.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZOV_WIDE_BYTES 1
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define ZOV_WIDE_BYTES_TARGET __attribute__((target("avx512f,avx512bw")))

namespace zov {

inline bool haveWideBytes() {
  static const bool have = __builtin_cpu_supports("avx512bw");
  return have;
}

// The mask of the first n of 64 bytes.
ZOV_WIDE_BYTES_TARGET inline __mmask64 firstBytes(size_t n) {
  return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
}

// The length of a padded field without its trailing blanks: 64 bytes a step from its end, and
// the bytes before the last whole step read under a mask (a 256-byte field around a short text
// takes four compares).
ZOV_WIDE_BYTES_TARGET inline size_t unpaddedLength64(const char* text, size_t length) {
  const __m512i blanks = _mm512_set1_epi8(' ');
  while (length >= 64) {
    const uint64_t other = _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(text + length - 64), blanks);
    if (other) return length - 64 + static_cast<size_t>(63 - __builtin_clzll(other)) + 1;
    length -= 64;
  }
  if (length == 0) return 0;
  const __mmask64 inside = firstBytes(length);
  const uint64_t other =
      _mm512_mask_cmpneq_epi8_mask(inside, _mm512_maskz_loadu_epi8(inside, text), blanks);
  return other ? static_cast<size_t>(63 - __builtin_clzll(other)) + 1 : 0;
}

}  // namespace zov
#endif
