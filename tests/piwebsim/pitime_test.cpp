// PI time strings and intervals against a fixed clock, and the timestamp text written back.
#include <gtest/gtest.h>

#include "piwebsim/pitime.h"

namespace {

using piwebsim::formatPiTime;
using piwebsim::parsePiInterval;
using piwebsim::parsePiTime;
using piwebsim::PiTicks;
using piwebsim::PiTime;

// 2024-03-01T12:34:56.5Z, a leap year's March 1st: "y" and "-1d" cross February 29th.
PiTime clock() { return *parsePiTime("2024-03-01T12:34:56.5Z", PiTime{}); }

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
    EXPECT_FALSE(time) << formatPiTime(*time);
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

struct IntervalCase {
  const char* text;
  double seconds;
  bool valid;
};

class PiInterval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(PiInterval, ReadsSignedSpans) {
  const IntervalCase& c = GetParam();
  auto span = parsePiInterval(c.text);
  ASSERT_EQ(span.has_value(), c.valid) << c.text;
  if (c.valid) {
    EXPECT_DOUBLE_EQ(piwebsim::toSeconds(*span), c.seconds) << c.text;
  }
}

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
  EXPECT_EQ(formatPiTime(whole + PiTicks(1)), "2024-03-01T12:00:00.0000001Z");
  EXPECT_EQ(formatPiTime(whole - PiTicks(1)), "2024-03-01T11:59:59.9999999Z");
  EXPECT_EQ(formatPiTime(PiTime{} - std::chrono::hours(24)), "1969-12-31T00:00:00Z");
  // The server's millisecond clock converts without loss.
  piwebsim::TimePoint ms{std::chrono::milliseconds(1709294400123)};
  EXPECT_EQ(formatPiTime(piwebsim::toPiTime(ms)), "2024-03-01T12:00:00.123Z");
}

}  // namespace
