// Option value checks through the stand-in host: the values kept, the failure codes and the
// message arguments each failure leaves for exactly its code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "host/services.h"
#include "support/options.h"
#include "tests/common/host_fixture.h"

namespace {

using Args = std::vector<std::string>;

// A text argument as the host receives it: its bytes and the terminator.
std::string text(const std::string& s) { return s + '\0'; }
std::string integer(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

double missingValue() {
  uint64_t bits = hostMissingBits;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

class OptionChecks : public HostFixture {
 protected:
  // The arguments left for the next status: issued here, as an engine would issue the code.
  Args pendingArgs(StatusCode code) {
    hostCall<hostIssueStatus>(0, code);
    return host.issued().back().args;
  }
};

TEST_F(OptionChecks, GetOptStringTrimsTrailingBlanksOnly) {
  struct Case {
    const char* value;
    int32_t maxLength;
    StatusCode rc;
    std::optional<std::string> kept;  // nullopt: out is NULL (or untouched on failure)
    Args args;
  };
  const std::vector<Case> cases = {
      {"abc  ", 3, 0, "abc", {}},
      {"  abc", 3, statusOptionTooLong, {}, {text("SERVER"), integer(3)}},
      {"  abc", 5, 0, "  abc", {}},
      {"abc", 3, 0, "abc", {}},
      {"abcd", 3, statusOptionTooLong, {}, {text("SERVER"), integer(3)}},
      {"a b ", 3, 0, "a b", {}},
      {nullptr, 3, 0, {}, {}},
      {"", 3, 0, {}, {}},
      {"    ", 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(null)");
    HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0);
    char sentinel = 0;
    char* out = &sentinel;
    EXPECT_EQ(getOptString(pool, "SERVER", c.value, &out, c.maxLength), c.rc);
    EXPECT_EQ(pendingArgs(c.rc), c.args);
    if (c.rc) {
      EXPECT_EQ(out, &sentinel) << "out is not written on failure";
    } else if (c.kept) {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(std::string(out), *c.kept);
      EXPECT_NE(out, c.value) << "a copy, not the host's text";
    } else {
      EXPECT_EQ(out, nullptr);
    }
    hostCall<hostPoolDelete>(pool);
  }
}

TEST_F(OptionChecks, GetOptStringWithoutMemory) {
  HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0);
  char sentinel = 0;
  char* out = &sentinel;
  host.failPoolAlloc(1);
  EXPECT_EQ(getOptString(pool, "HOST", "server.example", &out, 64), statusOutOfMemory);
  EXPECT_EQ(out, nullptr);
  hostCall<hostPoolDelete>(pool);
}

TEST_F(OptionChecks, GetOptIntTruncatesWithinBounds) {
  struct Case {
    double value;
    int32_t low, high;
    StatusCode rc;
    int32_t kept;
  };
  const int32_t max = std::numeric_limits<int32_t>::max();
  const int32_t min = std::numeric_limits<int32_t>::min();
  const std::vector<Case> cases = {
      {2.9, 1, 5, 0, 2},
      {-0.5, -1, 0, 0, 0},
      {-1.9, -2, 0, 0, -1},
      {1.0, 1, 5, 0, 1},
      {5.0, 1, 5, 0, 5},
      {2147483647.0, 0, max, 0, max},
      {-2147483648.0, min, 0, 0, min},
      {5.4, 1, 5, statusOptionOutOfRange, 0},   // compared as a double, not truncated first
      {0.5, 1, 5, statusOptionOutOfRange, 0},
      {-0.5, 0, 5, statusOptionOutOfRange, 0},
      {1e300, min, max, statusOptionOutOfRange, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    int32_t out = 77;
    EXPECT_EQ(getOptInt("PORT", c.value, &out, c.low, c.high), c.rc);
    if (c.rc) {
      EXPECT_EQ(pendingArgs(c.rc), (Args{text("PORT"), integer(c.low), integer(c.high)}));
    } else {
      EXPECT_EQ(out, c.kept);
      EXPECT_EQ(pendingArgs(c.rc), Args{});
    }
  }
}

TEST_F(OptionChecks, NonFiniteNumbersAreRefusedWithTheOptionName) {
  for (double value : {nan, inf, -inf, missingValue()}) {
    SCOPED_TRACE(value);
    int32_t i = 77;
    EXPECT_EQ(getOptInt("DELAY", value, &i, 0, 100), statusOptionNotANumber);
    EXPECT_EQ(pendingArgs(statusOptionNotANumber), Args{text("DELAY")});
    EXPECT_EQ(i, 77);
    double d = 7.5;
    EXPECT_EQ(getOptDouble("MINVAL", value, &d), statusOptionNotANumber);
    EXPECT_EQ(pendingArgs(statusOptionNotANumber), Args{text("MINVAL")});
    EXPECT_EQ(d, 7.5);
  }
  double d = 0;
  EXPECT_EQ(getOptDouble("MAXVAL", -1.25e300, &d), statusOk);
  EXPECT_EQ(d, -1.25e300);
}

TEST_F(OptionChecks, GetOptKeywordMatchesWholeKeywordsIgnoringCase) {
  struct Case {
    const char* value;
    StatusCode rc;
    int32_t out;
    Args args;
  };
  const std::vector<Case> cases = {
      {"gmt", 0, 1, {}},
      {"UtC", 0, 2, {}},
      {"LOCAL", 0, 0, {}},
      {"GM", statusOptionBadKeyword, -1, {text("GM"), text("TZ"), text("LOCAL, GMT, UTC")}},
      {"GMTX", statusOptionBadKeyword, -1, {text("GMTX"), text("TZ"), text("LOCAL, GMT, UTC")}},
      {nullptr, statusOptionNoKeyword, -1, {text("TZ"), text("LOCAL, GMT, UTC")}},
  };
  const OptKeyword table[] = {{"LOCAL", 0}, {"GMT", 1}, {"", 9}, {"UTC", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(null)");
    int32_t out = 77;
    // The empty keyword takes no place in the list of allowed values.
    EXPECT_EQ(getOptKeyword("TZ", c.value, &out, "LOCAL", 0, "GMT", 1, "", 9, "UTC", 2, nullptr),
              c.rc);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(pendingArgs(c.rc), c.args);
    out = 77;
    EXPECT_EQ(getOptKeywordIn("TZ", c.value, &out, table, std::size(table)), c.rc);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(pendingArgs(c.rc), c.args);
  }
}

TEST_F(OptionChecks, GetOptKeywordTakesTheFirstMatch) {
  int32_t out = 0;
  EXPECT_EQ(getOptKeyword("SELECT", "snap", &out, "SNAPSHOT", 5, "SNAP", 5, "snap", 6, nullptr),
            statusOk);
  EXPECT_EQ(out, 5);
  EXPECT_EQ(getOptKeyword("SELECT", "", &out, "ALL", 0, "GOOD", 1, nullptr),
            statusOptionBadKeyword);
  EXPECT_EQ(out, -1);
  EXPECT_EQ(pendingArgs(statusOptionBadKeyword), (Args{text(""), text("SELECT"), text("ALL, GOOD")}));
}

// The 19 keywords of CALCULATION_BASIS make the longest list the engines pass: 252 characters.
TEST_F(OptionChecks, CalculationBasisListIsReportedWhole) {
  const std::string list =
      "TimeWeighted, TW, EventWeighted, EW, TimeWeightedContinuous, TWC, TW_C, "
      "TimeWeightedDiscrete, TWD, TW_D, EventWeightedExcludeMostRecentEvent, EWEMRE, EW_EMRE, "
      "EventWeightedExcludeEarliestEvent, EWEEE, EW_EEE, EventWeightedIncludeBothEnds, EWIBE, "
      "EW_IBE";
  ASSERT_EQ(list.size(), 252u);
  auto check = [](const char* value, int32_t* out) {
    return getOptKeyword("CALCULATION_BASIS", value, out, "TimeWeighted", 0, "TW", 0,
                         "EventWeighted", 1, "EW", 1, "TimeWeightedContinuous", 2, "TWC", 2,
                         "TW_C", 2, "TimeWeightedDiscrete", 3, "TWD", 3, "TW_D", 3,
                         "EventWeightedExcludeMostRecentEvent", 4, "EWEMRE", 4, "EW_EMRE", 4,
                         "EventWeightedExcludeEarliestEvent", 5, "EWEEE", 5, "EW_EEE", 5,
                         "EventWeightedIncludeBothEnds", 6, "EWIBE", 6, "EW_IBE", 6, nullptr);
  };
  int32_t out = 0;
  EXPECT_EQ(check("ew_ibe", &out), statusOk);
  EXPECT_EQ(out, 6);
  EXPECT_EQ(check("eventweightedexcludemostrecentevent", &out), statusOk);
  EXPECT_EQ(out, 4);
  EXPECT_EQ(check("Weighted", &out), statusOptionBadKeyword);
  EXPECT_EQ(out, -1);
  EXPECT_EQ(pendingArgs(statusOptionBadKeyword),
            (Args{text("Weighted"), text("CALCULATION_BASIS"), text(list)}));
}

// A list past 253 characters ends at the last whole keyword that fits; matching still sees
// every keyword.
TEST_F(OptionChecks, LongKeywordListsAreCutAtAWholeKeyword) {
  struct Case {
    std::vector<std::string> keywords;
    std::string reported;
  };
  const std::string k125(125, 'A'), k126(126, 'B'), k300(300, 'C');
  std::vector<std::string> thirty;
  std::string first23;
  for (int i = 0; i < 30; ++i) {
    thirty.push_back("KEYWORD" + std::to_string(10 + i));  // 9 characters each
    if (i < 23) first23 += (i ? ", " : "") + thirty.back();
  }
  ASSERT_EQ(first23.size(), 251u);
  const std::vector<Case> cases = {
      {{k125, k126}, k125 + ", " + k126},  // exactly 253
      {{k126, k126, "X"}, k126},           // 254 would not fit; nothing after the cut
      {{k300, "X"}, ""},
      {thirty, first23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported.size());
    std::vector<OptKeyword> table;
    for (size_t i = 0; i < c.keywords.size(); ++i)
      table.push_back({c.keywords[i].c_str(), static_cast<int32_t>(i)});
    int32_t out = 0;
    EXPECT_EQ(getOptKeywordIn("OPT", "none", &out, table.data(), table.size()),
              statusOptionBadKeyword);
    EXPECT_EQ(pendingArgs(statusOptionBadKeyword), (Args{text("none"), text("OPT"),
                                                         text(c.reported)}));
    EXPECT_EQ(getOptKeywordIn("OPT", nullptr, &out, table.data(), table.size()),
              statusOptionNoKeyword);
    EXPECT_EQ(pendingArgs(statusOptionNoKeyword), (Args{text("OPT"), text(c.reported)}));
    const std::string& lastKeyword = c.keywords.back();
    EXPECT_EQ(getOptKeywordIn("OPT", lastKeyword.c_str(), &out, table.data(), table.size()),
              statusOk);
    EXPECT_EQ(out, static_cast<int32_t>(c.keywords.size() - 1));
  }
  // The variadic form shares the bound: one keyword more than CALCULATION_BASIS's 252.
  int32_t out = 0;
  const std::string k250(250, 'D');
  EXPECT_EQ(getOptKeyword("OPT", "x", &out, k250.c_str(), 0, "EF", 1, "G", 2, nullptr),
            statusOptionBadKeyword);
  EXPECT_EQ(pendingArgs(statusOptionBadKeyword), (Args{text("x"), text("OPT"), text(k250)}));
}

TEST_F(OptionChecks, FormatDoubleWritesCompactText) {
  struct Case {
    double value;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {2.5, "2.5"},
      {3.0, "3"},
      {-3.0, "-3"},
      {123.4500, "123.45"},
      {0.1, "0.1"},
      {-0.25, "-0.25"},
      {1e-14, "0.00000000000001"},
      {100000000000000.5, "100000000000000.5"},
      {999999999999999.0, "999999999999999"},
      {12345678.123456789, "12345678.123456789"},  // 17 significant digits, no more
      {1.1, "1.1000000000000001"},
      {nan, "nan"},
      {1e15, "1.0000000000000000e+15"},
      {-1e15, "-1.0000000000000000e+15"},
      {1e-15, "1.0000000000000001e-15"},
      {-2e-16, "-2.0000000000000000e-16"},
      {0.0, "0.0000000000000000e+00"},
      {inf, "inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<char> buffer(formatDoubleCapacity, 'x');
    const char* result = formatDouble(c.value, buffer.data());
    EXPECT_EQ(std::string(result), c.expected);
    EXPECT_GE(result, buffer.data());
    EXPECT_LT(result, buffer.data() + buffer.size());
  }
}

}  // namespace
