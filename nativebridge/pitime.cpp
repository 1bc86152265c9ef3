// PI time texts and host datetimes.
#include "nativebridge/pitime.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/civil.h"
#include "nativebridge/text.h"

namespace nat {
namespace {

// Turns PI time texts and intervals into seconds since 1960 and formats such seconds back as ISO
// text. Both parsers trim the text and move one Scanner over it, and each step starts where the
// previous one left the cursor. A time text is a base (now, midnight or an ISO date) plus signed
// offsets, while an interval is a single signed duration; durationParts reads the amounts for
// both. A failing step ends the whole parse with nullopt, so cursors are not restored. The
// constant is 10 * 365 days plus the leap days of 1960, 1964 and 1968.
constexpr long long daysFrom1960To1970 = 3653;

// The month must be 1 to 12, since it indexes the table. Century years are leap only when
// divisible by 400: 2000 has a February 29, 1900 has not.
unsigned daysInMonth(long long y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// Locale-independent, unlike strtod.
bool decimalValue(std::u16string_view text, double& value) {
  std::string ascii = narrow(text);
  auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  // The whole text must be consumed. A unit outside ASCII became '?' in narrow, which stops the
  // conversion early and fails here.
  return result.ec == std::errc() && result.ptr == ascii.data() + ascii.size();
}

// A cursor over the text being parsed.
struct Scanner {
  std::u16string_view text;
  size_t at = 0;

  bool done() const { return at >= text.size(); }
  // Reading past the end gives 0, which is neither digit, letter nor sign, so callers can look
  // ahead without checking the length.
  char16_t peek(size_t ahead = 0) const {
    return at + ahead < text.size() ? text[at + ahead] : char16_t(0);
  }
  bool isDigit(size_t ahead = 0) const { return peek(ahead) >= u'0' && peek(ahead) <= u'9'; }
  void skipBlanks() {
    while (peek() == u' ' || peek() == u'\t') ++at;
  }
  // Exactly n digits.
  bool digits(int n, int& value) {
    value = 0;
    for (int i = 0; i < n; ++i) {
      if (!isDigit()) return false;
      value = value * 10 + (text[at++] - u'0');
    }
    return true;
  }
  // Digits with an optional fraction.
  bool number(double& value) {
    size_t begin = at;
    while (isDigit()) ++at;
    if (peek() == u'.') {
      ++at;
      while (isDigit()) ++at;
    }
    // A lone "." is no number, but ".5" is.
    if (at == begin || (at == begin + 1 && text[begin] == u'.')) return false;
    return decimalValue(text.substr(begin, at - begin), value);
  }
  // A run of letters, folded to lower case.
  std::u16string word() {
    std::u16string out;
    // Stops at the first unit that is not a letter, so in "1h30m" the first unit name is "h" and
    // the 3 starts the next part.
    while (foldCase(peek()) >= u'a' && foldCase(peek()) <= u'z')
      out.push_back(foldCase(text[at++]));
    return out;
  }
};

std::optional<double> unitSeconds(std::u16string_view unit) {
  struct Unit {
    const char16_t* names[5];
    double seconds;
  };
  static const Unit units[] = {
      {{u"s", u"sec", u"secs", u"second", u"seconds"}, 1},
      {{u"m", u"min", u"mins", u"minute", u"minutes"}, 60},
      {{u"h", u"hr", u"hrs", u"hour", u"hours"}, 3600},
      {{u"d", u"day", u"days", nullptr, nullptr}, 86400},
      {{u"w", u"week", u"weeks", nullptr, nullptr}, 604800},
  };
  // Names are compared exactly, which works for upper case input because word() has already folded
  // it.
  for (const auto& u : units)
    for (const char16_t* name : u.names)
      if (name && unit == name) return u.seconds;
  return std::nullopt;
}

// One or more "<number><unit>" parts, e.g. "1h30m".
std::optional<double> durationParts(Scanner& s) {
  double total = 0;
  bool any = false;
  s.skipBlanks();
  // Stops at the first thing that does not begin a number and leaves it to the caller: parsePITime
  // expects another sign there, parseInterval the end of the text.
  while (s.isDigit() || (s.peek() == u'.' && s.isDigit(1))) {
    double amount;
    if (!s.number(amount)) return std::nullopt;
    s.skipBlanks();
    auto seconds = unitSeconds(s.word());
    // A number without a unit fails too, because the empty word matches no name.
    if (!seconds) return std::nullopt;
    // Parts add up: "1h30m" gives 1 * 3600 + 30 * 60 = 5400.
    total += amount * *seconds;
    any = true;
    s.skipBlanks();
  }
  if (!any) return std::nullopt;
  return total;
}

std::optional<double> isoTime(Scanner& s) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!s.digits(4, year) || s.peek() != u'-') return std::nullopt;
  ++s.at;
  if (!s.digits(2, month) || s.peek() != u'-') return std::nullopt;
  ++s.at;
  if (!s.digits(2, day)) return std::nullopt;
  // The month is tested before daysInMonth uses it as an index; two digits can give anything from
  // 0 to 99.
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month))
    return std::nullopt;
  double fraction = 0;
  // A blank begins a time only when a digit follows. In "2026-01-01 +1h" it is left alone, and the
  // offset loop of parsePITime reads the rest.
  bool hasTime = (s.peek() == u'T' || s.peek() == u't' || s.peek() == u' ') && s.isDigit(1);
  if (hasTime) {
    ++s.at;
    if (!s.digits(2, hour) || s.peek() != u':') return std::nullopt;
    ++s.at;
    if (!s.digits(2, minute)) return std::nullopt;
    if (s.peek() == u':') {
      ++s.at;
      if (!s.digits(2, second)) return std::nullopt;
      if (s.peek() == u'.' && s.isDigit(1)) {
        size_t begin = s.at;
        ++s.at;
        while (s.isDigit()) ++s.at;
        // The substring starts at the dot, so ".5" is read as 0.5 and added to the whole seconds.
        decimalValue(s.text.substr(begin, s.at - begin), fraction);
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  double value = hostDatetime(year, month, day, hour, minute, second + fraction);
  // Z needs no correction, since the value is already counted in UTC. For a sign, the colon three
  // units on tells the zone "+01:00" from an offset such as "+01h".
  if (hasTime && (s.peek() == u'Z' || s.peek() == u'z')) {
    ++s.at;
  } else if (hasTime && (s.peek() == u'+' || s.peek() == u'-') && s.isDigit(1) && s.isDigit(2) &&
             s.peek(3) == u':') {
    // A zone offset, not a relative offset: the local clock is offset ahead of UTC.
    int sign = s.peek() == u'+' ? 1 : -1, zoneHours, zoneMinutes;
    ++s.at;
    if (!s.digits(2, zoneHours)) return std::nullopt;
    ++s.at;
    if (!s.digits(2, zoneMinutes)) return std::nullopt;
    // 08:30 at +01:00 is 07:30 UTC, so a positive zone is subtracted.
    value -= sign * (zoneHours * 3600.0 + zoneMinutes * 60.0);
  }
  return value;
}

}  // namespace

double missingValue() {
  double value;
  // Copies the bits unchanged; a plain conversion would give the integer's numeric value instead
  // of this NaN pattern.
  std::memcpy(&value, &missingBits, sizeof value);
  return value;
}

// The missing value is a NaN and equals nothing, itself included, so a comparison with == could
// not find it.
bool isMissing(double value) { return !std::isfinite(value); }

double hostDatetime(int year, int month, int day, int hour, int minute, double second) {
  // 2026-01-01 is day 24107 counted from 1960, and 24107 * 86400 = 2082844800.
  long long days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                   daysFrom1960To1970;
  return static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
}

std::optional<double> parsePITime(std::u16string_view text, double now) {
  // The scanner only views this string, so it has to live until parsing ends.
  std::u16string trimmed = trim(text);
  Scanner s{trimmed};
  if (s.done()) return std::nullopt;
  double base;
  // floor rather than truncation, so that times before 1960 (negative) also go back to the start
  // of their day.
  double midnight = std::floor(now / 86400.0) * 86400.0;
  if (s.peek() == u'*') {
    ++s.at;
    base = now;
  } else if (s.peek() == u'+' || s.peek() == u'-') {
    // The sign is not consumed here; the loop below reads it as the first offset.
    base = now;
  } else if (s.isDigit()) {
    auto iso = isoTime(s);
    if (!iso) return std::nullopt;
    base = *iso;
  } else {
    std::u16string word = s.word();
    if (word == u"t" || word == u"today")
      base = midnight;
    else if (word == u"y" || word == u"yesterday")
      base = midnight - 86400.0;
    else
      return std::nullopt;
  }
  s.skipBlanks();
  while (!s.done()) {
    char16_t sign = s.peek();
    if (sign != u'+' && sign != u'-') return std::nullopt;
    ++s.at;
    auto amount = durationParts(s);
    if (!amount) return std::nullopt;
    // A sign holds for all parts up to the next sign: "*-1h30m" is now - 5400, "*-1h+30m" is now -
    // 1800.
    base += sign == u'+' ? *amount : -*amount;
  }
  return base;
}

std::optional<double> parseInterval(std::u16string_view text) {
  std::u16string trimmed = trim(text);
  Scanner s{trimmed};
  double sign = 1;
  if (s.peek() == u'+' || s.peek() == u'-') {
    sign = s.peek() == u'-' ? -1 : 1;
    ++s.at;
  }
  auto amount = durationParts(s);
  // Only one sign is accepted, at the front. "1h-30m" fails because durationParts stops at the
  // second sign, before the end.
  if (!amount || !s.done()) return std::nullopt;
  return sign * *amount;
}

std::u16string formatPITime(double datetime) {
  // The limit keeps the milliseconds, at most 1e16, well inside a long long.
  if (isMissing(datetime) || std::fabs(datetime) > 1e13) return {};
  // Rounding comes before the split into fields, so 59.9996 seconds carries into the next minute
  // instead of printing as 60.
  long long total = std::llround(datetime * 1000.0);
  // Rounds down for negative totals as well: -1 ms gives day -1 and a rest of 86399999, which
  // prints as 1959-12-31T23:59:59.999.
  long long daysSince1960 = total >= 0 ? total / 86400000 : -((-total + 86399999) / 86400000);
  long long rest = total - daysSince1960 * 86400000;
  const CivilDate date = civilFromDays(daysSince1960 - daysFrom1960To1970);
  const long long year = date.year;
  const unsigned month = date.month, day = date.day;
  if (year < 1 || year > 9999) return {};
  char buffer[40];
  int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", year, month,
                        day, rest / 3600000, rest / 60000 % 60, rest / 1000 % 60);
  if (rest % 1000) std::snprintf(buffer + n, sizeof buffer - n, ".%03lld", rest % 1000);
  return widen(buffer);
}

}  // namespace nat
