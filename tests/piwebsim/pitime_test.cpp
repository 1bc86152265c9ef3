// PI time strings and intervals against a fixed clock, and the timestamp text written back.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "piwebsim/pitime.h"

namespace {

using piwebsim::formatPiTime;
using piwebsim::parsePiInterval;
using piwebsim::parsePiTime;
using piwebsim::PiTicks;
using piwebsim::PiTime;

// 2024-03-01T12:34:56.5Z, a leap year's March 1st: "y" and "-1d" cross February 29th.
PiTime clock() { return *parsePiTime("2024-03-01T12:34:56.5Z", PiTime{}); }

// Rows compare text with text. The parsed time goes back through formatPiTime, so expected is the
// normalised UTC form, and a failing row can come from the parser or from the formatter.
struct TimeCase {
  const char* text;
  const char* expected;  // formatted; nullptr: refused
};

class PiTimeString : public ::testing::TestWithParam<TimeCase> {};

TEST_P(PiTimeString, ReadsAgainstTheClock) {
  const TimeCase& c = GetParam();
  std::string error;
  auto time = parsePiTime(c.text, clock(), &error);
  if (!c.expected) {
    // The streamed message is evaluated only when the expectation fails, which is when time holds
    // a value, so a refused time is not dereferenced here.
    EXPECT_FALSE(time) << formatPiTime(*time);
    // A refusal has to quote the offending text in its message, not merely return nothing.
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(time) << error;
  EXPECT_EQ(formatPiTime(*time), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PiTimeString,
    ::testing::Values(
        // ISO-8601
        TimeCase{"2024-02-29T23:00:00Z", "2024-02-29T23:00:00Z"},
        TimeCase{"2024-02-29T23:00:00.1234567Z", "2024-02-29T23:00:00.1234567Z"},
        TimeCase{"2024-02-29T23:00:00.123456789Z", "2024-02-29T23:00:00.1234567Z"},
        TimeCase{"2024-03-01T02:00:00+02:00", "2024-03-01T00:00:00Z"},
        TimeCase{"2024-03-01T00:00:00-0530", "2024-03-01T05:30:00Z"},
        TimeCase{"2024-03-01T08:15:00", "2024-03-01T08:15:00Z"},  // no zone: UTC
        TimeCase{"2024-03-01T08:15", "2024-03-01T08:15:00Z"},
        TimeCase{"2024-03-01 08:15:00", "2024-03-01T08:15:00Z"},
        TimeCase{"2024-03-01", "2024-03-01T00:00:00Z"},
        TimeCase{"2024-03-01T00:00:00Z+1h", "2024-03-01T01:00:00Z"},
        TimeCase{"2024-03-01T00:00:00-1h", "2024-02-29T23:00:00Z"},  // a unit: an offset
        // keywords
        TimeCase{"*", "2024-03-01T12:34:56.5Z"},
        TimeCase{"NOW", "2024-03-01T12:34:56.5Z"},
        TimeCase{"t", "2024-03-01T00:00:00Z"},
        TimeCase{"Today", "2024-03-01T00:00:00Z"},
        TimeCase{"y", "2024-02-29T00:00:00Z"},
        TimeCase{"yesterday", "2024-02-29T00:00:00Z"},
        // offsets and combinations
        TimeCase{"*-1d", "2024-02-29T12:34:56.5Z"},
        TimeCase{"*-1d+2h", "2024-02-29T14:34:56.5Z"},
        TimeCase{"* - 1d + 2h", "2024-02-29T14:34:56.5Z"},
        TimeCase{"t+8h", "2024-03-01T08:00:00Z"},
        TimeCase{"y+1.5h", "2024-02-29T01:30:00Z"},
        TimeCase{"-2h", "2024-03-01T10:34:56.5Z"},
        TimeCase{"+30s", "2024-03-01T12:35:26.5Z"},
        TimeCase{"*-1w", "2024-02-23T12:34:56.5Z"},
        TimeCase{"*-10 minutes", "2024-03-01T12:24:56.5Z"},
        TimeCase{"*-2 hours", "2024-03-01T10:34:56.5Z"},
        TimeCase{"*-3 days", "2024-02-27T12:34:56.5Z"},
        TimeCase{"*-90sec", "2024-03-01T12:33:26.5Z"},
        TimeCase{"*-1min", "2024-03-01T12:33:56.5Z"},
        TimeCase{"*+500ms", "2024-03-01T12:34:57Z"},
        TimeCase{"T-1D", "2024-02-29T00:00:00Z"},
        // refused
        TimeCase{"", nullptr}, TimeCase{"soon", nullptr}, TimeCase{"*-1", nullptr},
        TimeCase{"*-1mo", nullptr}, TimeCase{"*-1y", nullptr}, TimeCase{"*1h", nullptr},
        TimeCase{"*-1.2.3h", nullptr}, TimeCase{"2024-02-30T00:00:00Z", nullptr},
        TimeCase{"2024-03-01T24:00:00Z", nullptr}, TimeCase{"2024-03-01T00:00:00Q", nullptr},
        TimeCase{"t+", nullptr},
        // Offsets too large for the clock are refused, not wrapped around.
        TimeCase{"*+99999999999999999999d", nullptr},
        TimeCase{"*+9000000000d+9000000000d", nullptr},
        TimeCase{"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"}));

// The seconds are compared only in valid rows; the refused ones carry 0 as filler.
struct IntervalCase {
  const char* text;
  double seconds;
  bool valid;
};

class PiInterval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(PiInterval, ReadsSignedSpans) {
  const IntervalCase& c = GetParam();
  auto span = parsePiInterval(c.text);
  // This must be an ASSERT: if a valid row were refused, going on would dereference an empty span
  // below.
  ASSERT_EQ(span.has_value(), c.valid) << c.text;
  if (c.valid) {
    EXPECT_DOUBLE_EQ(piwebsim::toSeconds(*span), c.seconds) << c.text;
  }
}

// Parts add up without a sign between them: "1h30m" is 3600 + 1800 = 5400. A number without a unit
// and a unit without a number are both refused.
INSTANTIATE_TEST_SUITE_P(Cases, PiInterval,
                         ::testing::Values(IntervalCase{"1h", 3600, true},
                                           IntervalCase{"-10m", -600, true},
                                           IntervalCase{"30s", 30, true},
                                           IntervalCase{"1.5h", 5400, true},
                                           IntervalCase{"2 days", 172800, true},
                                           IntervalCase{"+1w", 604800, true},
                                           IntervalCase{"1h30m", 5400, true},
                                           IntervalCase{"250ms", 0.25, true},
                                           IntervalCase{"0s", 0, true},
                                           IntervalCase{"", 0, false},
                                           IntervalCase{"1", 0, false},
                                           IntervalCase{"h", 0, false},
                                           IntervalCase{"1 fortnight", 0, false},
                                           IntervalCase{"99999999999999999999w", 0, false}));

TEST(PiTimeFormat, WritesFractionsWithoutTrailingZeros) {
  PiTime whole = *parsePiTime("2024-03-01T12:00:00Z", PiTime{});
  EXPECT_EQ(formatPiTime(whole), "2024-03-01T12:00:00Z");
  EXPECT_EQ(formatPiTime(whole + std::chrono::milliseconds(500)), "2024-03-01T12:00:00.5Z");
  // One tick is 100 ns, the seventh decimal, so this is the smallest fraction that can be written.
  // Taking a tick away instead borrows through seconds, minutes and hours.
  EXPECT_EQ(formatPiTime(whole + PiTicks(1)), "2024-03-01T12:00:00.0000001Z");
  EXPECT_EQ(formatPiTime(whole - PiTicks(1)), "2024-03-01T11:59:59.9999999Z");
  EXPECT_EQ(formatPiTime(PiTime{} - std::chrono::hours(24)), "1969-12-31T00:00:00Z");
  // The server's millisecond clock converts without loss.
  piwebsim::TimePoint ms{std::chrono::milliseconds(1709294400123)};
  // 123 ms become 1230000 ticks, and the four trailing zeros are dropped again in the text.
  EXPECT_EQ(formatPiTime(piwebsim::toPiTime(ms)), "2024-03-01T12:00:00.123Z");
}

// The text as printf wrote it before the digits were placed by hand.
std::string printfPiTime(PiTime time) {
  using namespace std::chrono;
  // floor rounds towards the past, so time - day stays between 0 and 24 hours before 1970 too. One
  // tick before the epoch gives December 31st 1969 and 23:59:59.9999999; rounding towards zero
  // would give a negative time of day.
  auto day = floor<days>(time);
  year_month_day date(day);
  hh_mm_ss<PiTicks> clock(time - day);
  char buffer[48];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", int(date.year()),
                        unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                        int(clock.minutes().count()), int(clock.seconds().count()));
  std::string out(buffer, n);
  // A whole second gets no fraction at all. The test also keeps the stripping loop below finite: a
  // count other than zero leaves a digit for it to stop at.
  if (auto ticks = clock.subseconds().count(); ticks != 0) {
    // Padding to seven digits keeps the decimal place: 5 ticks must read .0000005, not .5.
    std::snprintf(buffer, sizeof buffer, ".%07lld", static_cast<long long>(ticks));
    std::string fraction(buffer);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  return out + "Z";
}

TEST(PiTimeFormat, WritesWhatPrintfWrote) {
  using namespace std::chrono;
  PiTime leap = *parsePiTime("2024-02-29T23:59:59Z", PiTime{});
  std::vector<PiTime> times = {PiTime{}, PiTime{} - PiTicks(1), leap, leap + seconds(1),
                               *parsePiTime("9999-12-31T23:59:59.9999999Z", PiTime{}),
                               *parsePiTime("0001-01-01T00:00:00Z", PiTime{})};
  // Every digit of the fraction, times before 1970, and years beyond four digits either way.
  for (int64_t ticks = 1; ticks <= 10000000; ticks *= 10)
    for (int64_t k : {1, 3, 9}) times.push_back(leap + PiTicks(ticks * k % 10000000 + 1));
  // The steps run 1, 10, 73, 514 and so on. The last one under the bound is about 8.4e17 ticks,
  // some 2650 years, so the subtracted times reach back before year 0. The next value, about
  // 5.9e18, still fits int64_t; check that again before changing the factor or the bound.
  for (int64_t step = 1; step < int64_t(1) << 62; step = step * 7 + 3)
    for (PiTime t : {PiTime{} + PiTicks(step), PiTime{} - PiTicks(step)}) times.push_back(t);
  // A chrono year is 365.2425 days, so this lands at 06:36 on January 1st of year 10000, the first
  // year with five digits.
  times.push_back(PiTime{} + years(10000 - 1970));
  // This falls before year 0, where the year is printed with a minus sign.
  times.push_back(PiTime{} - years(1971) - days(1) + PiTicks(5));
  for (PiTime t : times) {
    char buffer[piwebsim::kPiTimeChars];
    // The return value marks where the text ends, so writePiTime need not write a terminating
    // null.
    std::string fast(buffer, piwebsim::writePiTime(t, buffer));
    EXPECT_EQ(fast, printfPiTime(t)) << t.time_since_epoch().count();
    EXPECT_EQ(formatPiTime(t), fast);
  }
}

}  // namespace
