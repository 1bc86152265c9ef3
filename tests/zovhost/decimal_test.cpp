// Decimal text of doubles: the shortest text is what std::to_chars writes, character for
// character, and nearestDouble reads a plain decimal as from_chars does, bit for bit; both over
// tables of edge cases and seeded random values in and around the range of their short paths.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "zovhost/decimal.h"

namespace {

std::string shortest(double v) {
  char text[32];
  return std::string(text, zov::appendShortest(text, v));
}

std::string toChars(double v) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

double fromBits(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

uint64_t bitsOf(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

TEST(ShortestText, CasesAsToCharsWritesThem) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {50.5, "50.5"},
      {-50.08726641829492, "-50.08726641829492"},
      {0.1 + 0.2, "0.30000000000000004"},
      {2.0 / 3.0, "0.6666666666666666"},
      {123456.0, "123456"},
      {100000.0, "1e+05"},  // the exponent form where it is shorter
      {1e15, "1e+15"},
      {0.001, "0.001"},    // a tie of lengths goes to the fixed form
      {0.0001, "1e-04"},
      {1.5e-5, "1.5e-05"},
      {7.615433561625196e-05, "7.615433561625196e-05"},
      {9007199254740991.0, "9007199254740991"},  // 2^53 - 1, the last whole number taken
      {9007199254740992.0, "9007199254740992"},
      {2251799813685248.5, "2251799813685248.5"},
      // Two shortest texts equally near: the even last digit.
      {1125899906842624.25, "1125899906842624.2"},
      {1125899906842624.75, "1125899906842624.8"},
      {std::ldexp(1.0, -16), "1.52587890625e-05"},  // the least power of two taken
      {std::nextafter(std::ldexp(1.0, -16), 0.0), "1.5258789062499998e-05"},
      {std::ldexp(1.0, -17), "7.62939453125e-06"},
      {1e-7, "1e-07"},
      {12345678901234567.0, "12345678901234568"},
      {1e23, "1e+23"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shortest(c.value), c.text);
    EXPECT_EQ(toChars(c.value), c.text) << "the table's own text";
  }
}

TEST(ShortestText, MatchesToCharsOverRandomAndEdgeValues) {
  std::mt19937_64 random(20261217);
  int mismatches = 0;
  auto check = [&](double v) {
    if (shortest(v) != toChars(v) && ++mismatches <= 10)
      ADD_FAILURE() << std::hexfloat << v << ": " << shortest(v) << " against " << toChars(v);
  };
  for (int i = 0; i < 200000; ++i) {
    // Any bits, binary exponents -19 to 55: the short path's range and a little past both ends.
    const uint64_t exponent = 1023 - 19 + random() % 75;
    const uint64_t bits = (random() & (uint64_t{1} << 63)) | exponent << 52 |
                          (random() & ((uint64_t{1} << 52) - 1));
    check(fromBits(bits));
    check(fromBits(exponent << 52));  // powers of two, where the neighbour below is nearer
    check(fromBits((exponent << 52) - 1));
    // Short decimals as a reader meets them, and their neighbours.
    char text[40];
    const double any = static_cast<double>(random() >> (random() % 64)) /
                       std::pow(10.0, static_cast<double>(random() % 20));
    std::snprintf(text, sizeof text, "%.*g", static_cast<int>(1 + random() % 17), any);
    const double decimal = std::strtod(text, nullptr);
    check(decimal);
    check(std::nextafter(decimal, 1e300));
    check(std::nextafter(decimal, -1e300));
    check(static_cast<double>(random() >> (11 + random() % 53)));  // whole numbers
  }
  for (int k = -22; k <= 22; ++k) {
    const double power = std::pow(10.0, k);
    check(power);
    check(std::nextafter(power, 0.0));
    check(std::nextafter(power, 1e300));
  }
  EXPECT_EQ(mismatches, 0);
}

// ---- reading ----

struct ReadCase {
  uint64_t significand;
  int fractionDigits;
  bool negative;
  const char* text;  // what from_chars reads
};

double fromChars(const std::string& text) {
  double v = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  EXPECT_TRUE(error == std::errc() && end == text.data() + text.size()) << text;
  return v;
}

std::string decimalText(uint64_t significand, int fractionDigits, bool negative) {
  std::string digits = std::to_string(significand);
  if (fractionDigits > 0) {
    if (digits.size() <= static_cast<size_t>(fractionDigits))
      digits.insert(0, static_cast<size_t>(fractionDigits) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<size_t>(fractionDigits), ".");
  }
  return (negative ? "-" : "") + digits;
}

TEST(NearestDouble, CasesAsFromCharsReadsThem) {
  const ReadCase cases[] = {
      {0, 0, false, "0"},
      {0, 1, true, "-0.0"},  // a negative zero
      {505, 1, false, "50.5"},
      {5008726641829492, 14, true, "-50.08726641829492"},
      {9007199254740992, 0, false, "9007199254740992"},  // 2^53: still one division
      {45035996273704965, 1, false, "4503599627370496.5"},  // midpoints: to the even one
      {45035996273704975, 1, false, "4503599627370497.5"},
      {9999999999999999999u, 19, false, "0.9999999999999999999"},
      {12345678901234567890u, 22, false, "0.0012345678901234567890"},
      {17976931348623157, 22, false, "0.0000017976931348623157"},
      {1, 22, false, "0.0000000000000000000001"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    double v = -1;
    ASSERT_TRUE(zov::nearestDouble(c.significand, c.fractionDigits, c.negative, &v));
    EXPECT_EQ(bitsOf(v), bitsOf(fromChars(c.text)));
  }
  double v = 7;
  EXPECT_FALSE(zov::nearestDouble(1, 23, false, &v)) << "past 10^22 the text is read";
  EXPECT_EQ(v, 7) << "and the value is left alone";
}

TEST(NearestDouble, MatchesFromCharsOverRandomDecimalsAndMidpoints) {
  std::mt19937_64 random(17122026);
  int mismatches = 0, settled = 0;
  auto check = [&](uint64_t significand, int fractionDigits, bool negative) {
    double v;
    if (!zov::nearestDouble(significand, fractionDigits, negative, &v)) return;
    ++settled;
    const std::string text = decimalText(significand, fractionDigits, negative);
    if (bitsOf(v) != bitsOf(fromChars(text)) && ++mismatches <= 10)
      ADD_FAILURE() << text << " read as " << std::hexfloat << v;
  };
  for (int i = 0; i < 200000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 19);
    uint64_t limit = 1;
    for (int d = 0; d < digits; ++d) limit *= 10;
    check(random() % limit, static_cast<int>(random() % 23), random() & 1);
  }
  // The midpoints between neighbouring doubles of 2^48 to 2^53, written out exactly (5^f / 10^f
  // for each binary fraction digit), and the decimals one unit either side: the rounding
  // boundaries themselves. Below a power of two the neighbour is half as far.
  for (int i = 0; i < 100000; ++i) {
    const int binade = 48 + static_cast<int>(random() % 5);
    const uint64_t m = (uint64_t{1} << 52) | (i % 4 ? random() & ((uint64_t{1} << 52) - 1) : 0);
    const int fractionDigits = 53 - binade;
    uint64_t five = 1;
    for (int d = 0; d < fractionDigits + 1; ++d) five *= 5;
    const unsigned __int128 above = static_cast<unsigned __int128>(2 * m + 1) * (five / 5);
    const unsigned __int128 below = static_cast<unsigned __int128>(4 * m - 1) * five;
    for (int step = -1; step <= 1; ++step) {
      if (above < 10000000000000000000u)
        check(static_cast<uint64_t>(above) + step, fractionDigits, false);
      if (m == uint64_t{1} << 52 && below < 10000000000000000000u)
        check(static_cast<uint64_t>(below) + step, fractionDigits + 1, false);
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(settled, 250000) << "the short path takes the most of them";
}

}  // namespace
