// Doubles to and from decimal text by integer arithmetic that is exact in 128 bits over the
// range reads carry; the standard library's conversions take every other value.
#include "zovhost/decimal.h"

#include <array>
#include <charconv>
#include <cstring>

namespace zov {
namespace {

using Wide = unsigned __int128;

constexpr uint64_t hiddenBit = uint64_t{1} << 52;
constexpr uint64_t fractionMask = hiddenBit - 1;

// The binary exponents the short path of appendShortest takes: 2^-16 <= |value| < 2^53. There
// 10^21 times the value, which its digits need, stays within 128 bits.
constexpr int minBinary = -16;
constexpr int maxBinary = 52;
constexpr int maxFractionDigits = 22;  // 10^22 is the largest power of ten a double holds exactly

constexpr std::array<uint64_t, 20> tenTo = [] {
  std::array<uint64_t, 20> powers{};
  uint64_t p = 1;
  for (uint64_t& power : powers) {
    power = p;
    p *= 10;
  }
  return powers;
}();

constexpr std::array<Wide, maxFractionDigits + 1> wideTenTo = [] {
  std::array<Wide, maxFractionDigits + 1> powers{};
  Wide p = 1;
  for (Wide& power : powers) {
    power = p;
    p *= 10;
  }
  return powers;
}();

constexpr std::array<double, maxFractionDigits + 1> doubleTenTo = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

int digitCount(uint64_t v) {  // v > 0
  const int guess = ((64 - __builtin_clzll(v)) * 1233) >> 12;  // floor(log10(2^bits))
  return guess + (v >= tenTo[guess]);
}

// The eight digits of v < 10^8 at [at, at + 8), without a division: each step splits the
// lanes of one word at once (4 + 4 digits, then 2 + 2 in each, then 1 + 1).
inline void writeEight(char* at, uint32_t v) {
  const uint64_t halves = (v / 10000) | (static_cast<uint64_t>(v % 10000) << 32);
  const uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Full;  // lanes / 100
  const uint64_t quarters = (halves - 100 * hundreds) << 16 | hundreds;
  const uint64_t tens = ((quarters * 103) >> 10) & 0x000F000F000F000Full;      // lanes / 10
  const uint64_t text = tens | (quarters - 10 * tens) << 8;
  const uint64_t ascii = text + 0x3030303030303030ull;
  std::memcpy(at, &ascii, 8);
}

uint64_t bitsOf(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double doubleOf(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// digits / 10^fractionDigits as to_chars writes it: fixed notation unless the exponent form
// is shorter. The text is put together in work from copies of a fixed length (a few moves
// each, where a copy of its own length would be a call), then goes to at whole.
char* writeDecimal(char* at, bool negative, uint64_t digits, int fractionDigits) {
  static constexpr char zeros[] = "0.0000000000000000000000";
  static_assert(sizeof zeros > 24);
  constexpr int textEnd = 48, digitsEnd = 88;  // the text and its copies, then the digits
  static_assert(textEnd <= digitsEnd - 24);
  char work[digitsEnd + 24];
  const int n = digitCount(digits);
  if (n > 16) writeEight(work + digitsEnd - 24, static_cast<uint32_t>(digits / 10000000000000000));
  writeEight(work + digitsEnd - 16, static_cast<uint32_t>(digits / 100000000 % 100000000));
  writeEight(work + digitsEnd - 8, static_cast<uint32_t>(digits % 100000000));
  const char* const first = work + digitsEnd - n;
  char* const text = work + negative;
  work[0] = '-';

  const int exponent = n - 1 - fractionDigits;
  const int fixedLength = fractionDigits <= 0  ? n - fractionDigits
                          : fractionDigits < n ? n + 1
                                               : fractionDigits + 2;
  const int scientificLength = n + (n > 1) + 4;  // |exponent| < 100 here
  int length;
  if (fixedLength <= scientificLength) {
    length = fixedLength;
    if (fractionDigits <= 0) {  // a whole number: at most 16 digits below 2^53
      std::memcpy(text, first, 16);
      std::memcpy(text + n, zeros + 2, 16);
    } else if (fractionDigits < n) {
      const int wholeDigits = n - fractionDigits;  // at most 16 below 2^53
      std::memcpy(text, first, 16);
      text[wholeDigits] = '.';
      std::memcpy(text + wholeDigits + 1, first + wholeDigits, 24);
    } else {
      std::memcpy(text, zeros, 24);
      std::memcpy(text + 2 + fractionDigits - n, first, 24);
    }
  } else {
    length = scientificLength;
    text[0] = first[0];
    text[1] = '.';
    std::memcpy(text + 2, first + 1, 16);
    char* e = text + (n > 1 ? n + 1 : 1);
    e[0] = 'e';
    e[1] = exponent < 0 ? '-' : '+';
    const unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    e[2] = static_cast<char>('0' + magnitude / 10);
    e[3] = static_cast<char>('0' + magnitude % 10);
  }
  std::memcpy(at, work, 24);
  return at + negative + length;
}

}  // namespace

thread_local HandedNumber handedNumber;

// The value is 4m / 2^shift; every decimal strictly between it and its neighbours (and at the
// midpoints too when m is even, since reading rounds ties to even) reads back as it. The
// shortest such decimal is the one with the fewest fraction digits; of those the nearest to the
// value, ties to the even one. All of it is taken at 10^(16 - k) times the value, 17 or 18
// digits, where such a decimal is sure to be found, and then a digit at a time.
char* appendShortest(char* at, double value) {
  const uint64_t bits = bitsOf(value);
  const int binary = static_cast<int>((bits >> 52) & 0x7FF) - 1023;  // 2^binary <= |value|
  if (binary < minBinary || binary > maxBinary) return std::to_chars(at, at + 32, value).ptr;
  const uint64_t fraction = bits & fractionMask;
  const uint64_t m = fraction | hiddenBit;
  const int shift = 54 - binary;
  const int k = (binary * 78913) >> 18;  // floor(binary log10 2): 10^k <= |value| < 10^(k+2)
  const int scaleDigits = 16 - k;
  const Wide scale = wideTenTo[scaleDigits];
  const Wide x = static_cast<Wide>(4 * m) * scale;
  const Wide upper = x + 2 * scale;
  // The neighbour below a power of two is half as far away.
  const Wide lower = x - (fraction == 0 ? 1 : 2) * scale;
  const bool midpointsRead = (m & 1) == 0;
  const Wide below = (static_cast<Wide>(1) << shift) - 1;
  uint64_t least = static_cast<uint64_t>(lower >> shift) + ((lower & below) != 0 || !midpointsRead);
  uint64_t most = static_cast<uint64_t>(upper >> shift) - ((upper & below) == 0 && !midpointsRead);
  const uint64_t whole = static_cast<uint64_t>(x >> shift);
  const Wide rest = x & below;

  int dropped = 0;
  for (;;) {
    const uint64_t leastTens = (least + 9) / 10, mostTens = most / 10;
    if (leastTens > mostTens) break;
    least = leastTens;
    most = mostTens;
    ++dropped;
  }
  uint64_t digits;
  bool up;
  if (dropped == 0) {
    digits = whole;
    const Wide half = static_cast<Wide>(1) << (shift - 1);
    up = rest > half || (rest == half && (digits & 1));
  } else {
    const uint64_t unit = tenTo[dropped];
    digits = whole / unit;
    const uint64_t left = whole % unit, half = unit / 2;
    up = left > half || (left == half && (rest != 0 || (digits & 1)));
  }
  digits += up;
  if (digits < least) digits = least;
  if (digits > most) digits = most;
  return writeDecimal(at, bits >> 63, digits, scaleDigits - dropped);
}

// Up to 2^53 the significand is a double as it stands, and so is the power of ten: one
// division rounds once, correctly. A larger significand rounds first, so the quotient may be
// an ulp or two off; it is put right against the exact difference, in ulps times 10^k,
// between the decimal and the candidate.
bool nearestDouble(uint64_t significand, int fractionDigits, bool negative, double* value) {
  if (fractionDigits < 0 || fractionDigits > maxFractionDigits) return false;
  double v = static_cast<double>(significand) / doubleTenTo[fractionDigits];
  if (significand > hiddenBit * 2) {
    const Wide scale = wideTenTo[fractionDigits];
    const int bits = 64 - __builtin_clzll(significand);
    bool settled = false;
    for (int step = 0; step < 3 && !settled; ++step) {
      const uint64_t b = bitsOf(v);
      const int biased = static_cast<int>(b >> 52);
      const int shift = 1075 - biased;  // v = m / 2^shift
      if (biased == 0 || shift < 0 || shift + bits > 127) return false;
      const uint64_t m = (b & fractionMask) | hiddenBit;
      const Wide exact = static_cast<Wide>(significand) << shift;
      const Wide candidate = static_cast<Wide>(m) * scale;
      if (exact >= candidate) {
        const Wide twice = (exact - candidate) * 2;
        if (twice < scale || (twice == scale && !(m & 1))) settled = true;
        else v = doubleOf(b + 1);
      } else {
        const Wide gap = candidate - exact;
        if (gap > 4 * scale) return false;
        // Below a power of two the neighbour is half as far, and so is the midpoint.
        const Wide scaled = gap * (m == hiddenBit ? 4 : 2);
        if (scaled < scale || (scaled == scale && !(m & 1))) settled = true;
        else v = doubleOf(b - 1);
      }
    }
    if (!settled) return false;
  }
  *value = negative ? -v : v;
  return true;
}

}  // namespace zov
