// ISO-8601 texts from PI Web API through parseIsoDateTime in both zones: any text gives the
// missing value or a finite time from 1970 on, and a well-formed UTC text gives the time
// counted here independently; read through readServerTime's minute cache, a text gives what
// it gives alone. Input: UTF-8 text (bad bytes pass as their own units).
#include <bit>
#include <cmath>
#include <string>

#include "fuzz/fuzz_host.h"
#include "host/engine.h"
#include "rest/rest.h"

namespace {

constexpr double epoch1970 = 315619200;  // 1970-01-01 in seconds since 1960-01-01

bool isMissing(double v) { return std::bit_cast<uint64_t>(v) == hostMissingBits; }

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  auto yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;  // days since 1970-01-01
}

// "YYYY-MM-DDTHH:MM:SS[.f{1,7}]Z" with every field in range: its host time.
bool expectedUtc(const std::u16string& t, double* seconds) {
  auto digits = [&](size_t at, size_t n, int* out) {
    *out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (i >= t.size() || t[i] < u'0' || t[i] > u'9') return false;
      *out = *out * 10 + (t[i] - u'0');
    }
    return true;
  };
  int y, mo, d, h, mi, s;
  if (t.size() < 20 || !digits(0, 4, &y) || t[4] != u'-' || !digits(5, 2, &mo) || t[7] != u'-' ||
      !digits(8, 2, &d) || t[10] != u'T' || !digits(11, 2, &h) || t[13] != u':' || !digits(14, 2, &mi) ||
      t[16] != u':' || !digits(17, 2, &s) || t.back() != u'Z')
    return false;
  double fraction = 0;
  if (t.size() > 20) {
    if (t[19] != u'.' || t.size() - 21 < 1 || t.size() - 21 > 7) return false;
    for (size_t i = t.size() - 2; i >= 20; --i) {
      if (t[i] < u'0' || t[i] > u'9') return false;
      fraction = ((t[i] - u'0') + fraction) / 10;
    }
  }
  static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > monthDays[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 ||
      mi > 59 || s > 59)
    return false;
  double value = static_cast<double>(daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d))) * 86400 +
                 h * 3600 + mi * 60 + s + fraction + epoch1970;
  *seconds = std::max(value, epoch1970);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzHost& f = fuzzHost([](FuzzHost&) { parseIsoDateTime(u"2024-03-01T12:00:00Z", 1); });
  std::u16string text = utf16FromBytes(data, size);
  for (uint32_t wantUtc : {0u, 1u}) {
    double v = parseIsoDateTime(text.c_str(), wantUtc);
    fuzzCheck(isMissing(v) || (std::isfinite(v) && v >= epoch1970), "time neither missing nor from 1970 on");
    double expected = 0;
    if (wantUtc && text.find(u'\0') == std::u16string::npos && expectedUtc(text, &expected)) {
      fuzzCheck(!isMissing(v), "a well-formed UTC time was refused");
      fuzzCheck(std::fabs(v - expected) < 1e-5, "a well-formed UTC time gave another time");
    }
  }
  // Through the minute cache, kept from input to input: the text and other seconds of its
  // minute read as each reads alone.
  static ServerTimeCache cache{};
  for (uint32_t wantUtc : {0u, 1u}) {
    std::u16string probe = text;
    for (int second : {-1, 0, 59, 30}) {
      if (second >= 0 && probe.size() == 20) {
        probe[17] = static_cast<char16_t>(u'0' + second / 10);
        probe[18] = static_cast<char16_t>(u'0' + second % 10);
      }
      const auto units = static_cast<int64_t>(probe.size());
      double cached = 0, alone = 0;
      const bool read = readServerTime(probe.c_str(), units, wantUtc, &cached, &cache);
      fuzzCheck(read == readServerTime(probe.c_str(), units, wantUtc, &alone) &&
                    std::bit_cast<uint64_t>(cached) == std::bit_cast<uint64_t>(alone),
                "a time read through the minute cache differs from the time read alone");
    }
  }
  f.endInput();
  return 0;
}
