// PI time strings and intervals.
#include "piwebsim/pitime.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "piwebsim/text.h"

namespace piwebsim {
namespace {

using namespace std::chrono;

struct Unit {
  std::string_view name;
  double seconds;
};

// Names are compared as whole words ignoring case, so their order does not matter and "M" means
// minutes. The array size must match the entries: too large a size would add entries with an empty
// name and zero seconds.
constexpr std::array<Unit, 23> kUnits = {{
    {"ms", 0.001},
    {"s", 1},
    {"sec", 1},
    {"secs", 1},
    {"second", 1},
    {"seconds", 1},
    {"m", 60},
    {"min", 60},
    {"mins", 60},
    {"minute", 60},
    {"minutes", 60},
    {"h", 3600},
    {"hr", 3600},
    {"hrs", 3600},
    {"hour", 3600},
    {"hours", 3600},
    {"d", 86400},
    {"day", 86400},
    {"days", 86400},
    {"w", 604800},
    {"week", 604800},
    {"weeks", 604800},
    {"millisecond", 0.001},
}};

struct Base {
  std::string_view name;
  int days;  // days back from today at 00:00; -1: the clock itself
};

constexpr std::array<Base, 6> kBases = {
    {{"*", -1}, {"now", -1}, {"t", 0}, {"today", 0}, {"y", 1}, {"yesterday", 1}}};

// N units; days and weeks count calendar days.
struct Offset {
  double count;        // signed, may have a fraction
  double unitSeconds;  // length of the unit

  // The unit decides, not the length: "1d" is a calendar day, while "24h" stays 24 fixed hours.
  bool calendar() const { return unitSeconds >= 86400; }
  double seconds() const { return count * unitSeconds; }
};

// A cursor over the text. word() and peek() only look; advance(), skipBlanks(), atEnd() and
// signedSpan() move it. A signedSpan() that fails may leave the cursor part way, so its callers
// give up on the whole text then.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void skipBlanks() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  bool atEnd() {
    skipBlanks();
    return pos_ >= text_.size();
  }
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  std::string_view rest() const { return text_.substr(pos_); }
  void advance(size_t n) { pos_ += n; }

  // Letters (or a lone '*') at the cursor.
  std::string_view word() {
    size_t end = pos_;
    if (peek() == '*') return text_.substr(pos_, 1);
    while (end < text_.size() && std::isalpha(static_cast<unsigned char>(text_[end]))) ++end;
    return text_.substr(pos_, end - pos_);
  }

  // "[+-]N[.N] unit" at the cursor.
  std::optional<Offset> signedSpan(bool signRequired) {
    skipBlanks();
    double sign = 1;
    if (peek() == '+' || peek() == '-') {
      sign = peek() == '-' ? -1 : 1;
      ++pos_;
      skipBlanks();
    } else if (signRequired) {
      return std::nullopt;
    }
    size_t start = pos_;
    while (pos_ < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.'))
      ++pos_;
    std::string number(text_.substr(start, pos_ - start));
    // ".5" and "5." pass; no digits, a lone "." and "1.2.3" do not.
    if (number.empty() || number == "." || number.find('.') != number.rfind('.'))
      return std::nullopt;
    skipBlanks();
    // The word ends at the first non-letter, so "1h30m" reads as "1h" and leaves "30m" for the
    // next call.
    std::string_view unit = word();
    for (const Unit& u : kUnits) {
      if (equalsIgnoreCase(unit, u.name)) {
        pos_ += unit.size();
        return Offset{sign * std::strtod(number.c_str(), nullptr), u.seconds};
      }
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::optional<int> digits(std::string_view text, size_t pos, size_t count) {
  // Reading past the end is a plain failure, so callers may probe any position without checking
  // the length first.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// An ISO-8601 date or date and time at the start of `text`; *used gets its length.
// *zoned tells whether it names its zone (Z or an offset).
std::optional<PiTime> isoPrefix(std::string_view text, size_t* used, bool* zoned) {
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  // A day found at 8..9 proves the text has ten characters, which makes the looks at positions 4
  // and 7 valid.
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
  year_month_day date{std::chrono::year(*year), std::chrono::month(*month), std::chrono::day(*day)};
  // Refuses days the calendar lacks, such as 2023-02-29.
  if (!date.ok()) return std::nullopt;
  PiTime time{sys_days(date)};
  size_t pos = 10;
  // The separator counts only with two digits behind it. In "2024-03-01 +1d" the date ends at
  // position 10 and the caller reads "+1d" as an offset.
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == 't' || text[pos] == ' ') &&
      digits(text, pos + 1, 2)) {
    auto hour = digits(text, pos + 1, 2), minute = digits(text, pos + 4, 2);
    if (!minute || text[pos + 3] != ':' || *hour > 23 || *minute > 59) return std::nullopt;
    time += hours(*hour) + minutes(*minute);
    pos += 6;
    if (pos < text.size() && text[pos] == ':') {
      auto second = digits(text, pos + 1, 2);
      if (!second || *second > 59) return std::nullopt;
      time += seconds(*second);
      pos += 3;
      if (pos < text.size() && text[pos] == '.') {
        int64_t ticks = 0;
        size_t count = 0;
        for (++pos; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]));
             ++pos, ++count) {
          // Seven digits make 100 ns ticks; further ones are read but dropped, which also keeps
          // `ticks` from overflowing. ".25" gives 25 with count 2, and the padding below makes it
          // 2,500,000 ticks.
          if (count < 7) ticks = ticks * 10 + (text[pos] - '0');
        }
        if (count == 0) return std::nullopt;
        for (; count < 7; ++count) ticks *= 10;
        time += PiTicks(ticks);
      }
    }
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
      ++pos;
      *zoned = true;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      // A zone offset "+02:00" / "-0500"; a relative offset "+1h" is read by the caller.
      auto zh = digits(text, pos + 1, 2);
      size_t minutePos = pos + 3 < text.size() && text[pos + 3] == ':' ? pos + 4 : pos + 3;
      auto zm = digits(text, minutePos, 2);
      bool unitFollows =
          zh && pos + 3 < text.size() && std::isalpha(static_cast<unsigned char>(text[pos + 3]));
      // Without both digit pairs the sign is left unread: "+30m" has no minute pair, so
      // parsePiTime takes it as thirty minutes.
      if (zh && zm && !unitFollows) {
        if (*zh > 23 || *zm > 59) return std::nullopt;
        auto offset = hours(*zh) + minutes(*zm);
        // The sign turns round on the way to UTC: 12:00+02:00 is 10:00Z.
        time += text[pos] == '-' ? offset : -offset;
        pos = minutePos + 2;
        *zoned = true;
      }
    }
  }
  *used = pos;
  return time;
}

}  // namespace

PiTicks fromSeconds(double seconds) {
  // Rounds to the nearest tick, so a product just below a whole tick does not lose one. The value
  // must fit 64 bits; addOffset checks the range before it calls this.
  return PiTicks(static_cast<int64_t>(std::llround(seconds * 1e7)));
}

namespace {

// Offsets and times stay within some thousands of years of 1970, far inside what 100 ns ticks
// in 64 bits hold, so that no sum of them can overflow.
constexpr double kMaxSeconds = 4e11;

// A very long number turns into infinity in strtod, which the first test catches. The limit is
// 4e18 ticks, against about 9.2e18 that 64 bits hold.
bool inRange(double seconds) { return std::isfinite(seconds) && std::fabs(seconds) <= kMaxSeconds; }

// Adds one offset to a span; false when the span would leave the clock's range.
bool addOffset(PiSpan& span, const Offset& offset) {
  if (!inRange(offset.seconds())) return false;
  double whole = 0, rest = offset.seconds();
  if (offset.calendar()) {
    // Whole days go to `days`, the remainder to `fixed`: "1.5d" becomes 1 day and 43,200 s. trunc
    // gives both parts the same sign, so "-1.5d" is -1 day and -43,200 s.
    whole = std::trunc(offset.seconds() / 86400);
    rest = offset.seconds() - whole * 86400;
  }
  // Checked before either field changes, so a refused offset leaves the span as it was.
  if (!inRange(toSeconds(span.nominal()) + offset.seconds())) return false;
  span.days += static_cast<std::int64_t>(whole);
  span.fixed += fromSeconds(rest);
  return true;
}

}  // namespace

std::optional<PiTime> parsePiTime(std::string_view text, PiTime now, std::string* error,
                                  const Zone& zone) {
  auto fail = [&]() -> std::optional<PiTime> {
    if (error) *error = "Cannot parse the time '" + std::string(text) + "'.";
    return std::nullopt;
  };
  Reader reader(text);
  if (reader.atEnd()) return fail();
  PiTime base = now;
  size_t used = 0;
  bool zoned = false;
  if (auto iso = isoPrefix(reader.rest(), &used, &zoned)) {
    // A time without a zone is local to `zone`, and so is a bare date, which stands for its
    // midnight there.
    base = zoned ? *iso : zone.fromLocal(*iso);
    reader.advance(used);
  } else if (reader.peek() != '+' && reader.peek() != '-') {
    std::string_view name = reader.word();
    const Base* found = nullptr;
    for (const Base& b : kBases)
      if (!name.empty() && equalsIgnoreCase(name, b.name)) found = &b;
    // Text that starts with a sign skips this branch and keeps `now` as its base, so "-1h" means
    // an hour ago.
    if (!found) return fail();
    reader.advance(name.size());
    if (found->days >= 0) base = zone.startOfDay(now, found->days);
  }
  while (!reader.atEnd()) {
    auto offset = reader.signedSpan(true);
    PiSpan span;
    // Each offset gets a span of its own and is applied before the next is read. "t+1d-1h"
    // therefore steps to the next calendar day first and then goes back one hour from there.
    if (!offset || !addOffset(span, *offset)) return fail();
    if (!inRange(toSeconds(base.time_since_epoch()) + toSeconds(span.nominal()))) return fail();
    base = stepTime(base, span, 1, zone);
  }
  return base;
}

std::optional<PiSpan> parsePiSpan(std::string_view text, std::string* error) {
  Reader reader(text);
  PiSpan total;
  bool any = false;
  while (!reader.atEnd()) {
    // Signs are optional here and the parts add up: "1h 30m" is 5,400 s, "1h -30m" is 1,800 s.
    auto offset = reader.signedSpan(false);
    if (!offset || !addOffset(total, *offset)) {
      // Makes a bad part spoil the whole text, even after good ones. Empty text ends up in the
      // same error because `any` was never set.
      any = false;
      break;
    }
    any = true;
  }
  if (!any) {
    if (error) *error = "Cannot parse the time interval '" + std::string(text) + "'.";
    return std::nullopt;
  }
  return total;
}

std::optional<PiTicks> parsePiInterval(std::string_view text, std::string* error) {
  auto span = parsePiSpan(text, error);
  if (!span) return std::nullopt;
  return span->nominal();
}

PiTime stepTime(PiTime start, const PiSpan& step, std::int64_t k, const Zone& zone) {
  // Counts k steps from `start` in one go rather than from the previous result, days first and
  // then the fixed part. With "1d 12h" and k = 2 that is two calendar days and then 24 hours.
  PiTime shifted = step.days == 0 ? start : zone.addDays(start, step.days * k);
  return shifted + step.fixed * k;
}

PiSpan towards(PiTime start, PiTime end, PiSpan step) {
  // The sign given by the caller is dropped; only the order of start and end decides. From 10:00
  // to 08:00 a step of 1h becomes -1h, and equal times leave it positive.
  if (step.nominal().count() < 0) step = -step;
  return end < start ? -step : step;
}

std::uint64_t stepCount(PiTime start, PiTime end, PiSpan step, const Zone& zone) {
  step = towards(start, end, step);
  std::int64_t width = std::abs((end - start).count());
  std::int64_t stride = std::abs(step.nominal().count());
  // The step's nominal length is the divisor and must not be zero. Ten hours in steps of 3h give k
  // = 3, so four times with the start. With calendar days this is an estimate: three days that
  // include a 23-hour one span 71 hours, which gives 2, and the loops below raise it to 3.
  std::int64_t k = width / stride;
  if (step.days == 0 || zone.isUtc()) return static_cast<std::uint64_t>(k) + 1;
  // Calendar days stretch or shrink around a change by its hour: move to the last time inside.
  auto inside = [&](std::int64_t n) {
    PiTime t = stepTime(start, step, n, zone);
    // The end itself counts as inside, in either direction.
    return end < start ? t >= end : t <= end;
  };
  while (k > 0 && !inside(k)) --k;
  while (inside(k + 1)) ++k;
  return static_cast<std::uint64_t>(k) + 1;
}

namespace {

// Takes 0 to 99 and returns the place after the digits, so that calls can be chained.
char* twoDigits(char* out, unsigned value) {
  out[0] = char('0' + value / 10);
  out[1] = char('0' + value % 10);
  return out + 2;
}

// Years outside 0..9999 take printf's widths and signs.
std::size_t writeFarPiTime(const year_month_day& date, const hh_mm_ss<PiTicks>& clock,
                           char* out) {
  // Stops at the seconds. The terminating NUL is overwritten by the caller's fraction or 'Z'.
  int n = std::snprintf(out, kPiTimeChars, "%04d-%02u-%02uT%02d:%02d:%02d", int(date.year()),
                        unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                        int(clock.minutes().count()), int(clock.seconds().count()));
  return std::size_t(n);
}

}  // namespace

std::size_t writePiTime(PiTime time, char* out) {
  // floor, not truncation, keeps the time of day from being negative before 1970: one tick before
  // the epoch is 1969-12-31T23:59:59.9999999Z.
  auto day = floor<days>(time);
  year_month_day date(day);
  hh_mm_ss<PiTicks> clock(time - day);
  char* p = out;
  int year = int(date.year());
  if (year >= 0 && year <= 9999) {
    p = twoDigits(p, unsigned(year) / 100);
    p = twoDigits(p, unsigned(year) % 100);
    *p++ = '-';
    p = twoDigits(p, unsigned(date.month()));
    *p++ = '-';
    p = twoDigits(p, unsigned(date.day()));
    *p++ = 'T';
    p = twoDigits(p, unsigned(clock.hours().count()));
    *p++ = ':';
    p = twoDigits(p, unsigned(clock.minutes().count()));
    *p++ = ':';
    p = twoDigits(p, unsigned(clock.seconds().count()));
  } else {
    p += writeFarPiTime(date, clock, out);
  }
  if (auto ticks = clock.subseconds().count(); ticks != 0) {
    // Seven digits of 100 ns, trailing zeros dropped.
    char digits[7];
    // Filled from the right so that leading zeros stay: 2,500,000 ticks give "2500000", trimmed to
    // "25". The trimming stops because `ticks` was not zero, so some digit is not '0'.
    for (int i = 6; i >= 0; --i, ticks /= 10) digits[i] = char('0' + ticks % 10);
    int length = 7;
    while (digits[length - 1] == '0') --length;
    *p++ = '.';
    for (int i = 0; i < length; ++i) *p++ = digits[i];
  }
  *p++ = 'Z';
  return std::size_t(p - out);
}

std::string formatPiTime(PiTime time) {
  char buffer[kPiTimeChars];
  // Built with the returned length, since writePiTime ends its text with 'Z' and adds no NUL.
  return std::string(buffer, writePiTime(time, buffer));
}

}  // namespace piwebsim
