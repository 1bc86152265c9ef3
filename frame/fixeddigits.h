// Fixed notation of a double as printf writes it, for the writers of number texts that cannot
// afford the general conversion (a bridge's every value, the host's "%W.Pf"): the value scaled
// to a whole number of its last digit, and the digit pairs to write it two a division.
//
//   uint64_t q = 0;
//   if (scaledDecimal(2.675, 2, &q)) ...  // q == 267: 2.675 is 2.67499999... in binary
//   char digits[20];
//   int k = reversedDigits(q, digits);    // "762", k == 3
#pragma once

#include <bit>
#include <cstdint>

// |value| * 10^precision rounded as printf rounds (to nearest, ties to even, from the exact
// binary value) into *scaled; false when it does not fit 64 bits or precision is not 0 to 17.
// A double is m * 2^e, so value * 10^p = m * 5^p * 2^(e+p) exactly, in 128 bits.
inline bool scaledDecimal(double value, int precision, uint64_t* scaled) {
  if (precision < 0 || precision > 17) return false;
  uint64_t five = 1;
  for (int i = 0; i < precision; ++i) five *= 5;
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const int biased = static_cast<int>(bits >> 52 & 0x7FF);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int e = -1074;
  if (biased != 0) {
    m |= uint64_t{1} << 52;
    e = biased - 1075;
  }
  using Wide128 = unsigned __int128;
  const Wide128 exact = static_cast<Wide128>(m) * five;  // below 2^93
  const int shift = e + precision;
  *scaled = 0;
  if (shift >= 0) {
    if (shift >= 64 || (exact >> (64 - shift)) != 0) return false;
    *scaled = static_cast<uint64_t>(exact << shift);
  } else if (-shift < 128) {
    const int s = -shift;
    Wide128 whole = exact >> s;
    const Wide128 rest = exact - (whole << s);
    const Wide128 half = Wide128{1} << (s - 1);
    if (rest > half || (rest == half && (whole & 1))) ++whole;
    if (whole >> 64) return false;
    *scaled = static_cast<uint64_t>(whole);
  }  // else below half a unit of the last digit: 0
  return true;
}

// "00" to "99": the two digits of n at 2 * n.
inline constexpr char decimalPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of n, the last first, into digits (20 units hold any); answers how many.
// Two a division: each division waits on the one before.
template <class Unit>
inline int reversedDigits(uint64_t n, Unit* digits) {
  int k = 0;
  for (; n >= 100; n /= 100) {
    const unsigned pair = static_cast<unsigned>(n % 100);
    digits[k++] = static_cast<Unit>(decimalPairs[2 * pair + 1]);
    digits[k++] = static_cast<Unit>(decimalPairs[2 * pair]);
  }
  if (n >= 10) digits[k++] = static_cast<Unit>('0' + n % 10), n /= 10;
  digits[k++] = static_cast<Unit>('0' + n);
  return k;
}
