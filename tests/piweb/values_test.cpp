// Value streams through the bridge's vector against the simulator: recorded pages of 3000 and
// how the walk moves from page to page, interpolated values in both directions, the snapshot,
// and summaries (types asked for, calculation basis and time type, bad pieces in Status, the
// row's window).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/piweb/request_fixture.h"

namespace {


// Listed values at the seconds given, from 2024-01-01T00:00:00Z, valued by their position.
std::string listedPoint(const std::string& name, const std::vector<int>& seconds) {
  // An empty list leaves this text empty, so the point comes out with "values": [] and exists
  // without data. The trace test uses that for its EMPTY point.
  std::string values;
  for (size_t i = 0; i < seconds.size(); ++i) {
    const int s = seconds[i];
    // The date is fixed to 1 January and nothing carries over into the next day, so the seconds
    // must stay below 86400. As an example, 6999 becomes 01:56:39, the last time of the 7000-value
    // case.
    char time[32];
    std::snprintf(time, sizeof time, "2024-01-01T%02d:%02d:%02dZ", s / 3600, s / 60 % 60, s % 60);
    // The comma goes before each element but the first, which keeps the array valid JSON for zero,
    // one or many values. The value is the index, so a reader can tell from a row alone which
    // listed value it came from.
    values += std::string(i ? "," : "") + R"({"time": ")" + time + R"(", "value": )" +
              std::to_string(i) + "}";
  }
  return R"({"name": ")" + name + R"(", "pointType": "Float64", "values": [)" + values + "]}";
}

// Writes a time in the same form as listedPoint, because the page tests compare it as text with
// the startTime the bridge sends: 2999 gives 2024-01-01T00:49:59Z. The same limit of one day
// applies.
std::string isoSecond(int s) {
  char time[32];
  std::snprintf(time, sizeof time, "2024-01-01T%02d:%02d:%02dZ", s / 3600, s / 60 % 60, s % 60);
  return time;
}

// Adds to the request fixture a view of the logged requests by stream route, so that a test can
// check both the rows it got and the requests that produced them.
class ValuesTest : public RequestFixture {
 protected:
  // Picks the logged requests whose path starts with the streams prefix and ends in a slash and
  // the given route. The slash belongs to the match, so a route that merely ends in the same
  // letters is not taken. Loops that open several tables on one simulator expect the count of the
  // current open alone, so they depend on sent() not carrying over the requests of an earlier
  // case.
  std::vector<piwebsim::LoggedRequest> streamRequests(const std::string& what) const {
    // Log order is kept, and callers rely on it: they treat the first entry as the probe, the last
    // as the page, or the two entries as start and end.
    std::vector<piwebsim::LoggedRequest> found;
    for (const auto& r : sent())
      if (r.path.rfind("/piwebapi/streams/", 0) == 0 &&
          r.path.size() > what.size() + 1 &&
          r.path.compare(r.path.size() - what.size() - 1, std::string::npos, "/" + what) == 0)
        found.push_back(r);
    return found;
  }
};

// ---- recorded pages -------------------------------------------------------------------------

TEST_F(ValuesTest, RecordedPagesDeliverEveryValueOnceAndAlwaysMoveOn) {
  struct Case {
    const char* name;
    std::vector<int> seconds;             // times of the listed values
    std::vector<std::string> pageStarts;  // startTime of each recorded request
  };
  // One value per second from midnight, so each time is unique and equals the value's index.
  auto distinct = [](int n) {
    std::vector<int> s(n);
    for (int i = 0; i < n; ++i) s[i] = i;
    return s;
  };
  // Values 2997, 2998 and 2999 all lie at second 2997, right where the first page of 3000 ends.
  // The page cannot tell whether more values share its last time, so all three must be left to the
  // next page: 2997 rows from the first, 13 from the second, 3010 together.
  std::vector<int> lastThreeShared = distinct(3010);
  lastThreeShared[2998] = lastThreeShared[2999] = lastThreeShared[2997];
  // 3000 values at second 5 fill a page with a single time, and five more follow at seconds 6 to
  // 10. Dropping the last time here would leave no rows and ask for the same page again without
  // end, hence the expected start one millisecond later.
  std::vector<int> allEqual(3000, 5);
  for (int i = 1; i <= 5; ++i) allEqual.push_back(5 + i);
  // The cases sit on both sides of the page limit. With 3000 values the page is full, its last
  // value is held back and a second page fetches it; with 2999 the page is short, which ends the
  // walk without another request.
  const Case cases[] = {
      // 2,999 + 2,999 + 1,002: each later page starts at the value dropped from the one before.
      {"7000", distinct(7000), {"1970-01-01T00:00:01Z", isoSecond(2999), isoSecond(5998)}},
      {"exactly3000", distinct(3000), {"1970-01-01T00:00:01Z", isoSecond(2999)}},
      {"exactly2999", distinct(2999), {"1970-01-01T00:00:01Z"}},
      {"lastThreeShared", lastThreeShared, {"1970-01-01T00:00:01Z", isoSecond(2997)}},
      // One time for a whole page: the page is delivered and the walk goes on just after it.
      {"allEqual", allEqual, {"1970-01-01T00:00:01Z", "2024-01-01T00:00:05.001Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own simulator, since the point T1 has different values every time.
    simulator(plant(listedPoint("T1", c.seconds)), simulatorClock);
    ASSERT_TRUE(open({.op = READ_VALUES, .tag = u"T1"})) << statusText();
    const std::vector<Row> rows = readAll();
    // Checked after the rows are read, because pages are fetched during the read and an error on a
    // later page only shows up then.
    EXPECT_EQ(statusText(), "");
    // The size must match before the loop, which uses the row index on the expected seconds as
    // well.
    ASSERT_EQ(rows.size(), c.seconds.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      // Value and index must agree, so a lost, repeated or swapped row fails at the first place it
      // happens. The assertion stops there instead of reporting up to 7000 follow-up failures.
      ASSERT_EQ(rows[i].number("Value"), static_cast<double>(i)) << "row " << i;
      ASSERT_EQ(rows[i].number("Timestamp"), utcSeconds(2024, 1, 1) + c.seconds[i]) << "row " << i;
    }
    // The first recorded request of the open is the latest-value probe of the point's dates.
    auto pages = streamRequests("recorded");
    // Guards front() and erase(), which are undefined on an empty vector.
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages.front().queryValue("maxCount"), "1");
    pages.erase(pages.begin());
    std::vector<std::string> starts;
    for (const auto& r : pages) {
      EXPECT_EQ(r.queryValue("maxCount"), "3000");
      // In PI time syntax "*" is the current time, so the end stays open on each page and only the
      // start moves.
      EXPECT_EQ(r.queryValue("endTime"), "*");
      starts.push_back(r.queryValue("startTime"));
    }
    // Comparing the whole list checks the number of pages and their order along with their starts.
    EXPECT_EQ(starts, c.pageStarts);
    close();
  }
}

TEST_F(ValuesTest, WindowTextsAreSentEncodedOnceAndDefaultWhenAbsent) {
  // Four values at seconds 0 to 3, so the default window delivers 4 rows and the narrowed one 2.
  simulator(plant(listedPoint("T1", {0, 1, 2, 3})), simulatorClock);
  struct Case {
    // An absent text and an empty one are different inputs here, and the first two cases expect
    // the same defaults from both start and end.
    std::optional<std::u16string> start, end, filter;
    std::string sentStart, sentEnd, sentFilter;
    size_t rows;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "1970-01-01T00:00:01Z", "*", "", 4},
      {u"", u"", std::nullopt, "1970-01-01T00:00:01Z", "*", "", 4},
      // '+' and blanks in a value stay inside it.
      {u"2024-01-01T00:00:00Z+1s", u"2024-01-01T00:00:00+00:00 + 2s", u"'T1' > 0 and 'T1' < 3",
       "2024-01-01T00:00:00Z+1s", "2024-01-01T00:00:00+00:00 + 2s", "'T1' > 0 and 'T1' < 3", 2},
  };
  // In the last case the window from +1s to +2s holds the values 1 and 2, and the filter keeps the
  // same two. The comparison with the sent texts shows whether a plus sign turned into a blank or
  // was encoded twice on its way.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentStart);
    ASSERT_TRUE(open({.op = READ_VALUES, .tag = u"T1", .start = c.start, .end = c.end,
                      .filter = c.filter}))
        << statusText();
    EXPECT_EQ(readAll().size(), c.rows) << statusText();
    auto pages = streamRequests("recorded");
    // One probe and one page: four values are far below the page limit, so the last request is the
    // one that carries the window.
    ASSERT_EQ(pages.size(), 2u);
    const auto& page = pages.back();
    EXPECT_EQ(page.queryValue("startTime"), c.sentStart);
    EXPECT_EQ(page.queryValue("endTime"), c.sentEnd);
    EXPECT_EQ(page.queryValue("filterExpression"), c.sentFilter);
    // queryValue gives an empty text for a key that is not there, so it cannot tell a missing
    // filterExpression from an empty one. Counting the keys does, and also catches a key sent
    // twice.
    size_t filterKeys = 0;
    for (const auto& [k, v] : page.query) filterKeys += k == "filterExpression";
    EXPECT_EQ(filterKeys, c.filter ? 1u : 0u) << "an empty filter leaves its key out";
    close();
  }
}

TEST_F(ValuesTest, AFailedLaterPageReachesTheCallerAsAMessage) {
  // The error rule matches only maxCount=3000, which leaves the probe with maxCount=1 alone, and
  // "after": 1 lets the first page through. The failure therefore meets the walk in the middle
  // rather than at its start.
  simulator(plant(listedPoint("T1", std::vector<int>(3000, 0)),
                  R"({"path": "/piwebapi/streams/{webId}/recorded", "query": {"maxCount": "3000"},
                      "after": 1, "kind": "error", "status": 502,
                      "errors": ["Second page refused."]})"),
            simulatorClock);
  // All 3000 share one time: the read goes on past it, and the second page is refused.
  ASSERT_TRUE(open({.op = READ_VALUES, .tag = u"T1"})) << statusText();
  // The rows of the good first page still reach the caller; the error ends the read after them and
  // does not take them back.
  EXPECT_EQ(readAll().size(), 3000u);
  // The caller sees the server's own error text, not just the status code 502.
  EXPECT_EQ(statusText(), "Second page refused.");
}

TEST_F(ValuesTest, TracesNameTheRoutineAndWhatEndedIt) {
  // The error rule covers the value route alone. The two recorded reads go through, and only the
  // snapshot case runs into it.
  simulator(plant(listedPoint("T1", {0, 1}) + "," + listedPoint("EMPTY", {}),
                  R"({"path": "/piwebapi/streams/{webId}/value", "kind": "error", "status": 500})"),
            simulatorClock);
  host.setTrace(true, false);
  struct Case {
    WebTableSpec spec;
    // Other trace lines may stand between these; only their order relative to each other is
    // checked.
    std::vector<std::string> lines;  // in this order among the trace lines
  } cases[] = {
      {{.op = READ_VALUES, .tag = u"T1"},
       {"ParseDataValues: Enter",
        "ParseDataValues: Cannot find value element, assuming no more nodes exist",
        "ParseDataValues: Exit, status=0x0"}},
      {{.op = READ_VALUES, .tag = u"EMPTY"},
       {"ParseDataValues: Enter",
        "ParseDataValues: Cannot find value element, assuming no more nodes exist",
        "ParseDataValues: Exit, status=0x0"}},
      {{.op = READ_VALUES, .flags = REQ_SNAPSHOT, .tag = u"T1"},
       {"SnapShot: Parsing response failed, status=0x8020108c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrowText(c.spec.tag.c_str()));
    // Cleared before the open, so that lines left by an earlier case cannot satisfy this one. The
    // first two cases expect the same lines and would otherwise hide a missing trace.
    host.clearRecordings();
    // The result is not asserted, since the snapshot case is meant to fail and what counts is the
    // trace it leaves.
    open(c.spec);
    readAll();
    const std::vector<std::string>& trace = host.traceLines();
    auto at = trace.begin();
    for (const std::string& line : c.lines) {
      // The search goes on from the last match, which is what enforces the order. A match is not
      // stepped over, so the same text listed twice in a row would be satisfied by one line. Once
      // a line is missing, the position stays at the end and the lines after it fail too.
      at = std::find(at, trace.end(), line);
      EXPECT_NE(at, trace.end()) << line;
    }
    close();
  }
}

// ---- interpolated values and the snapshot ---------------------------------------------------

TEST_F(ValuesTest, InterpolatedValuesResolveTheDirectionAndNegateTheInterval) {
  // A ramp has a value at every minute, so each hour asked for has data whichever way the window
  // runs.
  simulator(plant(R"({"name": "S1", "values": {"kind": "ramp", "origin": "2024-01-01T00:00:00Z",
                      "step": "1m", "slope": 1}})"),
            simulatorClock);
  struct Case {
    // The direction comes from the window, not from the sign of the interval: a start after the
    // end turns 1h into -1h, while an interval that is already negative is sent as it is and not
    // negated a second time.
    std::u16string start, end, interval;
    std::string sentInterval;
    std::vector<int> hours;  // row times after 2024-01-01T00:00:00Z
  } cases[] = {
      {u"2024-01-01T01:00:00Z", u"2024-01-01T03:00:00Z", u"1h", "1h", {1, 2, 3}},
      {u"2024-01-01T03:00:00Z", u"2024-01-01T01:00:00Z", u"1h", "-1h", {3, 2, 1}},
      {u"2024-01-01T03:00:00Z", u"2024-01-01T01:00:00Z", u"-1h", "-1h", {3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrowText(c.interval.c_str()) + " from " + narrowText(c.start.c_str()));
    // Rows are expected in walking order, so a backward window delivers 03:00, 02:00, 01:00.
    ASSERT_TRUE(open({.op = READ_VALUES, .tag = u"S1", .start = c.start, .end = c.end,
                      .interval = c.interval}))
        << statusText();
    const std::vector<Row> rows = readAll();
    ASSERT_EQ(rows.size(), c.hours.size()) << statusText();
    for (size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(rows[i].number("Timestamp"), utcSeconds(2024, 1, 1, c.hours[i]));
    // Both ends resolved on the server, then one interpolated request.
    auto times = streamRequests("value");
    // Start and end are each resolved by a request of their own, start first. Texts such as
    // relative times can only be compared once the server has turned them into times.
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0].queryValue("time"), narrowText(c.start.c_str()));
    EXPECT_EQ(times[1].queryValue("time"), narrowText(c.end.c_str()));
    auto interpolated = streamRequests("interpolated");
    ASSERT_EQ(interpolated.size(), 1u);
    EXPECT_EQ(interpolated[0].queryValue("interval"), c.sentInterval);
    // The interpolated request carries the caller's start text, not the time it was resolved to.
    EXPECT_EQ(interpolated[0].queryValue("startTime"), narrowText(c.start.c_str()));
    close();
  }
}

TEST_F(ValuesTest, SnapshotReadsTheCurrentValue) {
  // T1 has an older value as well, so a snapshot that took the first value instead of the latest
  // would show 1 in January rather than 7.5 in February.
  simulator(plant(R"({"name": "T1", "values": [{"time": "2024-01-01T00:00:00Z", "value": 1},
                      {"time": "2024-02-01T00:00:00Z", "value": 7.5}]},
                     {"name": "D1", "pointType": "Digital", "digitalSet": "PumpStates",
                      "values": [{"time": "2024-02-01T00:00:00Z", "value": "Running"}]},
                     {"name": "B1", "values": [{"time": "2024-02-01T00:00:00Z",
                                                "bad": "I/O Timeout"}]})",
                  "", pumpStates),
            simulatorClock);
  struct Case {
    // Value has a text side and a number side. A number fills only the number, a digital state
    // only the text, and a bad value neither: its reason goes to Status instead.
    std::u16string tag;
    std::string value;  // Value's text, "" for a number
    bool missing;       // Value's number is missing
    std::string state;
  } cases[] = {
      {u"T1", "", false, "OK"},
      {u"D1", "Running", true, "OK"},
      {u"B1", "", true, "I/O Timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrowText(c.tag.c_str()));
    ASSERT_TRUE(open({.op = READ_VALUES, .flags = REQ_SNAPSHOT, .tag = c.tag})) << statusText();
    const std::vector<Row> rows = readAll();
    ASSERT_EQ(rows.size(), 1u) << statusText();
    EXPECT_EQ(rows[0].number("Timestamp"), utcSeconds(2024, 2, 1));
    EXPECT_EQ(rows[0].text("Value"), c.value);
    EXPECT_EQ(isMissing(rows[0].number("Value")), c.missing);
    // The number is compared only where one is expected; for the other two points the check for a
    // missing number has already said all there is.
    if (!c.missing) {
      EXPECT_EQ(rows[0].number("Value"), 7.5);
    }
    EXPECT_EQ(rows[0].text("Status"), c.state);
    auto snapshot = streamRequests("value");
    ASSERT_EQ(snapshot.size(), 1u);
    // No time is sent, which asks the stream for its current value. The interpolated reads use the
    // same route with a time to resolve their window ends.
    EXPECT_TRUE(snapshot[0].query.empty());
    close();
  }
}

// ---- summaries ------------------------------------------------------------------------------

std::string rampPoint(const std::string& name, const std::string& type = "Float64") {
  // One value every ten minutes from midnight, so a window of whole hours has values on both its
  // ends: two hours hold 12 steps and 13 values.
  return R"({"name": ")" + name + R"(", "pointType": ")" + type +
         R"(", "values": {"kind": "ramp", "origin": "2024-01-01T00:00:00Z", "step": "10m",
             "slope": 1}})";
}

// The key summaryType is repeated once per type, so a lookup of a single value would not show the
// full list. The order of the query is kept and is part of what the test compares.
std::vector<std::string> summaryTypes(const piwebsim::LoggedRequest& r) {
  std::vector<std::string> types;
  for (const auto& [k, v] : r.query)
    if (k == "summaryType") types.push_back(v);
  return types;
}

// The numeric columns of a summary row. The test walks through all of them, so a column that is
// filled although it should not be fails just like one that stays empty. No case expects Median or
// MedianCount to be filled.
const std::vector<std::string> summaryColumns = {
    "Count", "Total", "Minimum", "MinimumTime", "Maximum", "MaximumTime", "Range", "Average",
    "Median", "MedianCount", "StdDev", "PopulationStdDev", "PercentGood"};

TEST_F(ValuesTest, SummaryTypesFollowThePointAndTheSelectedColumns) {
  simulator(plant(rampPoint("N1") + "," +
                      R"({"name": "D1", "pointType": "Digital", "digitalSet": "PumpStates",
                          "values": {"kind": "digitalCycle", "origin": "2024-01-01T00:00:00Z",
                                     "step": "10m"}})",
                  "", pumpStates),
            simulatorClock);
  struct Case {
    std::u16string tag;
    // Columns the caller does not read. Their types drop out of the request and the rest keep
    // their order, as the second case shows with Total, Range, StdDev and PercentGood.
    std::vector<std::string> unwanted;
    std::vector<std::string> types;  // the summaryType keys, in order
    // Differs from the types because one type can fill two columns: Minimum also brings
    // MinimumTime, and Maximum brings MaximumTime.
    std::vector<std::string> filled; // columns with a number
  } cases[] = {
      {u"N1", {},
       {"Total", "Average", "Minimum", "Maximum", "Range", "StdDev", "PopulationStdDev", "Count",
        "PercentGood"},
       {"Count", "Total", "Minimum", "MinimumTime", "Maximum", "MaximumTime", "Range", "Average",
        "StdDev", "PopulationStdDev", "PercentGood"}},
      {u"N1", {"Total", "Range", "StdDev", "PercentGood"},
       {"Average", "Minimum", "Maximum", "PopulationStdDev", "Count"},
       {"Count", "Minimum", "MinimumTime", "Maximum", "MaximumTime", "Average",
        "PopulationStdDev"}},
      // A digital point asks for what non-numeric points have; Count always comes.
      {u"D1", {}, {"AllForNonNumeric"}, {"Count", "PercentGood"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrowText(c.tag.c_str()) + " without " + std::to_string(c.unwanted.size()));
    ASSERT_TRUE(open({.op = READ_SUMMARIES, .tag = c.tag, .start = u"2024-01-01T00:00:00Z",
                      .end = u"2024-01-01T02:00:00Z", .unwanted = c.unwanted}))
        << statusText();
    const std::vector<Row> rows = readAll();
    // Neither an interval nor a count is given, so the whole window is one piece and one row.
    ASSERT_EQ(rows.size(), 1u) << statusText();
    auto summaries = streamRequests("summary");
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaryTypes(summaries[0]), c.types);
    EXPECT_EQ(summaries[0].queryValue("sampleType"), "ExpressionRecordedValues");
    for (const std::string& column : summaryColumns) {
      // Filled is compared with expected in both directions, which is why the loop runs over all
      // the columns and not over c.filled.
      const bool filled =
          std::find(c.filled.begin(), c.filled.end(), column) != c.filled.end();
      EXPECT_EQ(!isMissing(rows[0].number(column)), filled) << column;
    }
    EXPECT_EQ(rows[0].text("Status"), "OK");
    EXPECT_EQ(rows[0].number("Count"), 13.0);  // both ends of a one-piece window
    close();
  }
}

TEST_F(ValuesTest, CalculationBasisAndTimeTypeAreSentByName) {
  simulator(plant(rampPoint("N1")), simulatorClock);
  // The values 0 to 6 have names of their own. 7 lies past the last one and falls back to the name
  // of 0 instead of failing the open.
  const std::pair<uint32_t, std::string> bases[] = {
      {0, "TimeWeighted"},
      {1, "EventWeighted"},
      {2, "TimeWeightedContinuous"},
      {3, "TimeWeightedDiscrete"},
      {4, "EventWeightedExcludeMostRecentEvent"},
      {5, "EventWeightedExcludeEarliestEvent"},
      {6, "EventWeightedIncludeBothEnds"},
      {7, "TimeWeighted"},
  };
  // Here 3 is the value out of range, and it falls back to Auto.
  const std::pair<uint32_t, std::string> timeTypes[] = {
      {0, "Auto"}, {1, "EarliestTime"}, {2, "MostRecentTime"}, {3, "Auto"}};
  for (size_t i = 0; i < std::size(bases); ++i) {
    const auto& [basis, basisName] = bases[i];
    // Both options are checked in one pass: with 8 bases and 4 time types the modulo uses each
    // time type twice, for instance basis 5 with time type 1.
    const auto& [timeType, timeTypeName] = timeTypes[i % std::size(timeTypes)];
    SCOPED_TRACE(basisName + " " + timeTypeName);
    ASSERT_TRUE(open({.op = READ_SUMMARIES, .tag = u"N1", .start = u"2024-01-01T00:00:00Z",
                      .end = u"2024-01-01T01:00:00Z", .calculationBasis = basis,
                      .timeType = timeType}))
        << statusText();
    EXPECT_EQ(readAll().size(), 1u) << statusText();
    auto summaries = streamRequests("summary");
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].queryValue("calculationBasis"), basisName);
    EXPECT_EQ(summaries[0].queryValue("timeType"), timeTypeName);
    close();
  }
}

TEST_F(ValuesTest, BadSummaryValuesGoIntoStatusInColumnOrder) {
  // No value before 2025: every piece of 2024-06 has no data.
  simulator(plant(R"({"name": "N1", "pointType": "Float64", "values": [
                        {"time": "2025-01-01T00:00:00Z", "value": 1}]})"),
            "2025-02-01T00:00:00Z");
  // With these columns unwanted, Total, Average and Count remain to be asked for. The window ends
  // half a year before the point's only value, while the clock stands after that value.
  ASSERT_TRUE(open({.op = READ_SUMMARIES, .tag = u"N1", .start = u"2024-06-01T00:00:00Z",
                    .end = u"2024-06-01T01:00:00Z",
                    .unwanted = {"Minimum", "Maximum", "Range", "StdDev", "PopulationStdDev",
                                 "PercentGood"}}))
      << statusText();
  const std::vector<Row> rows = readAll();
  ASSERT_EQ(rows.size(), 1u) << statusText();
  // Each bad piece is named with its column, in the order of the columns. Count is not listed,
  // because it came back good.
  EXPECT_EQ(rows[0].text("Status"), "{Total:No Data}, {Average:No Data}");
  EXPECT_TRUE(isMissing(rows[0].number("Total")));
  EXPECT_TRUE(isMissing(rows[0].number("Average")));
  // A count of nothing is a real 0, unlike Total and Average, which have no number at all.
  EXPECT_EQ(rows[0].number("Count"), 0.0);
}

TEST_F(ValuesTest, SummaryRowsSpanTheirInterval) {
  simulator(plant(rampPoint("N1")), simulatorClock);
  const double at8 = utcSeconds(2024, 1, 1, 8);
  struct Case {
    const char* name;
    // Interval and count are two ways to cut the window. The count case divides 7200 seconds by 4
    // and sends 1800s, an interval is sent as written, and with neither no duration is sent and
    // one row covers everything.
    std::optional<std::u16string> interval;
    uint32_t count;
    // With 2 the server stamps a piece at its end instead of its start. The expected windows are
    // the same as without it, so the row must work back from the stamp.
    uint32_t timeType;
    std::string sentDuration;
    std::vector<std::pair<double, double>> windows;  // StartTime, EndTime of each row
  } cases[] = {
      // Two intervals from the INTERVAL: each row knows its duration, also the last one.
      {"interval", u"1h", 0, 0, "1h", {{at8, at8 + 3600}, {at8 + 3600, at8 + 7200}}},
      // Count at 10:00 with MostRecentTime: 09:00 to 10:00.
      {"mostRecent", u"1h", 0, 2, "1h", {{at8, at8 + 3600}, {at8 + 3600, at8 + 7200}}},
      {"count", std::nullopt, 4, 0, "1800s",
       {{at8, at8 + 1800}, {at8 + 1800, at8 + 3600}, {at8 + 3600, at8 + 5400},
        {at8 + 5400, at8 + 7200}}},
      {"window", std::nullopt, 0, 0, "", {{at8, at8 + 7200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(open({.op = READ_SUMMARIES, .tag = u"N1", .start = u"2024-01-01T08:00:00Z",
                      .end = u"2024-01-01T10:00:00Z", .interval = c.interval,
                      .intervalCount = c.count, .timeType = c.timeType}))
        << statusText();
    const std::vector<Row> rows = readAll();
    ASSERT_EQ(rows.size(), c.windows.size()) << statusText();
    for (size_t i = 0; i < rows.size(); ++i) {
      // Exact comparison is fine here, since these ends are whole seconds and a double holds them
      // without rounding.
      EXPECT_EQ(rows[i].number("StartTime"), c.windows[i].first) << i;
      EXPECT_EQ(rows[i].number("EndTime"), c.windows[i].second) << i;
    }
    auto summaries = streamRequests("summary");
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].queryValue("summaryDuration"), c.sentDuration);
    close();
  }
}

TEST_F(ValuesTest, BackwardSummaryRowsStayInsideTheirWindow) {
  simulator(plant(rampPoint("N1")), simulatorClock);
  const double at8 = utcSeconds(2024, 1, 1, 8), hour = 3600;
  // The rows follow the walk from 11:00 down to 08:00, and each row runs the same way, with
  // StartTime later than EndTime.
  const std::vector<std::pair<double, double>> hourly = {
      {at8 + 3 * hour, at8 + 2 * hour}, {at8 + 2 * hour, at8 + hour}, {at8 + hour, at8}};
  // The same three hours in the same order, but within each row the earlier end comes first.
  const std::vector<std::pair<double, double>> earlierFirst = {
      {at8 + 2 * hour, at8 + 3 * hour}, {at8 + hour, at8 + 2 * hour}, {at8, at8 + hour}};
  struct Case {
    const char* name;
    std::optional<std::u16string> interval;
    // Three pieces of the three-hour window are an hour each, so the count must give the same rows
    // as the interval of 1h. In the case named "learned", 5400000 ms are 90 minutes, which cuts
    // the window in two.
    uint32_t count;
    std::vector<std::pair<double, double>> windows;  // StartTime, EndTime of each row
    // Last and with a default, so that cases without a time type can leave it out.
    uint32_t timeType = 0;
  } cases[] = {
      {"interval", u"1h", 0, hourly},
      {"negative interval", u"-1h", 0, hourly},
      // An interval the bridge does not measure: the rows learn it from the Count items.
      {"learned", u"5400000ms", 0, {{at8 + 3 * hour, at8 + 1.5 * hour}, {at8 + 1.5 * hour, at8}}},
      {"count", std::nullopt, 3, hourly},
      // These stamp an end of the interval, not the start the window reaches first.
      {"earliest time", u"1h", 0, earlierFirst, 1},
      {"most recent time", u"1h", 0, earlierFirst, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(open({.op = READ_SUMMARIES, .tag = u"N1", .start = u"2024-01-01T11:00:00Z",
                      .end = u"2024-01-01T08:00:00Z", .interval = c.interval,
                      .intervalCount = c.count, .timeType = c.timeType}))
        << statusText();
    const std::vector<Row> rows = readAll();
    // The number of rows also shows that no extra piece beyond 08:00 is delivered.
    ASSERT_EQ(rows.size(), c.windows.size()) << statusText();
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].number("StartTime"), c.windows[i].first) << i;
      EXPECT_EQ(rows[i].number("EndTime"), c.windows[i].second) << i;
    }
    close();
  }
}

TEST_F(ValuesTest, EachTagListRowTakesTheDurationOfTheWindowItReads) {
  simulator(plant(rampPoint("A") + "," + rampPoint("B")), simulatorClock);
  const double day = utcSeconds(2024, 1, 1), hour = 3600;
  // A tag list row may bring its own window. The pair of empty texts below means it has none and
  // takes the data set's window.
  const std::pair<std::u16string, std::u16string> own = {u"2024-01-01T11:00:00Z",
                                                         u"2024-01-01T12:00:00Z"};
  const std::pair<std::u16string, std::u16string> none = {u"", u""};
  struct Expected {
    std::string tag;
    double start, end;  // hours after 2024-01-01T00:00:00Z
  };
  // A's hour cut in three gives 20 minutes per piece, sent as 1200s. B's twelve hours cut in three
  // give four hours, sent as 14400s.
  const std::vector<Expected> aByCount = {{"A", 11, 11 + 1. / 3}, {"A", 11 + 1. / 3, 11 + 2. / 3},
                                          {"A", 11 + 2. / 3, 12}};
  const std::vector<Expected> bByCount = {{"B", 0, 4}, {"B", 4, 8}, {"B", 8, 12}};
  // The first list is taken by value, so appending to it leaves the caller's list as it was for
  // the next case.
  auto concat = [](std::vector<Expected> a, const std::vector<Expected>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    // Both orders of the tags are run, because a duration worked out for the first row and kept
    // for the second would show up in just one of the two columns of numbers, depending on which
    // window came first.
    const char* name;
    std::vector<std::u16string> tags;
    std::vector<std::pair<std::u16string, std::u16string>> times;
    uint32_t count;
    std::vector<Expected> rows;
    std::vector<std::string> sent;  // summaryDuration of each point's summary
  } cases[] = {
      // The data set's window is 00:00 to 12:00; A reads an hour of its own.
      {"count, own window first", {u"A", u"B"}, {own, none}, 3, concat(aByCount, bByCount),
       {"1200s", "14400s"}},
      {"count, own window last", {u"B", u"A"}, {none, own}, 3, concat(bByCount, aByCount),
       {"14400s", "1200s"}},
      {"window, own window first", {u"A", u"B"}, {own, none}, 0, {{"A", 11, 12}, {"B", 0, 12}},
       {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(open({.op = READ_SUMMARIES, .tagList = c.tags, .tagTimes = c.times,
                      .start = u"2024-01-01T00:00:00Z", .end = u"2024-01-01T12:00:00Z",
                      .intervalCount = c.count}))
        << statusText();
    const std::vector<Row> rows = readAll();
    ASSERT_EQ(rows.size(), c.rows.size()) << statusText();
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].text("Tag"), c.rows[i].tag) << i;
      // Thirds of an hour have no exact double, so the ends are compared with a tolerance of a
      // microsecond.
      EXPECT_NEAR(rows[i].number("StartTime"), day + c.rows[i].start * hour, 1e-6) << i;
      EXPECT_NEAR(rows[i].number("EndTime"), day + c.rows[i].end * hour, 1e-6) << i;
    }
    std::vector<std::string> sent;
    for (const auto& r : streamRequests("summary")) sent.push_back(r.queryValue("summaryDuration"));
    // One summary request per tag, in list order. Without a count no duration is sent, and each
    // row spans the window its tag reads.
    EXPECT_EQ(sent, c.sent);
    close();
  }
}

TEST_F(ValuesTest, CountIntervalsMeetEachOtherAndTheWindowsEnd) {
  simulator(plant(rampPoint("N1")), simulatorClock);
  const double midnight = utcSeconds(2024, 1, 1), noon = utcSeconds(2024, 1, 1, 12);
  const double at8 = utcSeconds(2024, 1, 1, 8);
  struct Case {
    const char* name;
    std::u16string start, end;
    double startTime, endTime;  // the window's ends as host datetimes
    uint32_t count;
    // 43200 s / 7 is 6171.42857142..., sent as 6171.4285715. Seven of these reach 0.5 microseconds
    // past the end; cut down to 6171.4285714 they would stop 0.2 microseconds short and leave a
    // sliver for an eighth piece. A backward window rounds away from zero too, for the same
    // reason.
    std::string sent;  // summaryDuration: to the 100 ns tick, away from zero
  } cases[] = {
      {"sevenths of 12 hours", u"2024-01-01T00:00:00Z", u"2024-01-01T12:00:00Z", midnight, noon,
       7, "6171.4285715s"},
      {"thirds of a second", u"2024-01-01T08:00:00Z", u"2024-01-01T08:00:01Z", at8, at8 + 1, 3,
       "0.3333334s"},
      {"backward", u"2024-01-01T12:00:00Z", u"2024-01-01T00:00:00Z", noon, midnight, 7,
       "-6171.4285715s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(open({.op = READ_SUMMARIES, .tag = u"N1", .start = c.start, .end = c.end,
                      .intervalCount = c.count}))
        << statusText();
    const std::vector<Row> rows = readAll();
    // Exactly as many rows as COUNT asks for, with no extra row for a rest of the window.
    ASSERT_EQ(rows.size(), c.count) << statusText();
    auto summaries = streamRequests("summary");
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].queryValue("summaryDuration"), c.sent);
    EXPECT_EQ(rows.front().number("StartTime"), c.startTime);
    // Written as i + 1 < size so that the loop looks only at pairs of neighbours and does not wrap
    // around when there are no rows.
    for (size_t i = 0; i + 1 < rows.size(); ++i)
      EXPECT_NEAR(rows[i].number("EndTime"), rows[i + 1].number("StartTime"), 1e-6) << i;
    // The tolerance is wider than between neighbours, because the rounding of each piece adds up
    // towards the last one.
    EXPECT_NEAR(rows.back().number("EndTime"), c.endTime, 1e-5);
    close();
  }
}

TEST_F(ValuesTest, ACountFinerThanATickIsRefusedBeforeAnySummary) {
  simulator(plant(rampPoint("N1")), simulatorClock);
  struct Case {
    std::u16string end;
    // In the first case the window has no length, so any count gives pieces of zero. In the
    // second, one second in 20,000,000 pieces is 50 ns, half a tick; rounding that up to a whole
    // tick would give 10,000,000 pieces instead of the number asked for.
    uint32_t count;
    std::string message;
  } cases[] = {
      {u"2024-01-01T08:00:00Z", 2,
       "COUNT=2 cuts the window from '2024-01-01T08:00:00Z' to '2024-01-01T08:00:00Z' finer "
       "than the 100 ns a PI time span can hold."},
      {u"2024-01-01T08:00:01Z", 20000000,
       "COUNT=20000000 cuts the window from '2024-01-01T08:00:00Z' to '2024-01-01T08:00:01Z' "
       "finer than the 100 ns a PI time span can hold."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // The open still succeeds. The refusal comes with the first read, so the message is looked at
    // only after readAll.
    ASSERT_TRUE(open({.op = READ_SUMMARIES, .tag = u"N1", .start = u"2024-01-01T08:00:00Z",
                      .end = c.end, .intervalCount = c.count}))
        << statusText();
    EXPECT_TRUE(readAll().empty());
    EXPECT_EQ(statusText(), c.message);
    // The count is checked before the request is sent, so no summary goes to the server.
    EXPECT_TRUE(streamRequests("summary").empty());
    close();
  }
}

TEST_F(ValuesTest, RewindOfASummaryDeliversTheSameRows) {
  simulator(plant(rampPoint("N1")), simulatorClock);
  ASSERT_TRUE(open({.op = READ_SUMMARIES, .tag = u"N1", .start = u"2024-01-01T00:00:00Z",
                    .end = u"2024-01-01T03:00:00Z", .interval = u"1h"}))
      << statusText();
  const std::vector<Row> first = readAll();
  ASSERT_EQ(first.size(), 3u);
  // Goes back to the first row on the open table, without a close or a second open in between.
  rewind();
  EXPECT_EQ(statusText(), "");
  const std::vector<Row> again = readAll();
  ASSERT_EQ(again.size(), 3u);
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(again[i].number("StartTime"), first[i].number("StartTime"));
    EXPECT_EQ(again[i].number("Average"), first[i].number("Average"));
  }
  // The single request is the one of the first read, so the second read added none.
  EXPECT_EQ(streamRequests("summary").size(), 1u) << "the rewind reads the pages it holds";
}

// ---- the texts of a page ----------------------------------------------------------------------

// Two rows alike: the same texts, and the same numbers with missing ones alike.
bool sameRow(const Row& a, const Row& b) {
  // With equal sizes, walking over one side's numbers is enough to cover both.
  if (a.texts != b.texts || a.numbers.size() != b.numbers.size()) return false;
  for (const auto& [name, number] : a.numbers) {
    const double other = b.number(name);
    // Two missing numbers count as alike even where == says otherwise, as it does for NaN.
    if (!(number == other || (isMissing(number) && isMissing(other)))) return false;
  }
  return true;
}

// A page holds each value's texts at their own length: empty, one unit, the whole 1,024 units,
// and a longer text cut at 1,024, next to each other; the rewind reads them again alike.
TEST_F(ValuesTest, ValueTextsKeepTheirLengthUpToTheirLimit) {
  // One text exactly at the limit and one two characters over it. Different letters keep the two
  // apart if a text were read from its neighbour's place.
  const std::string full(1024, 'x'), longer = std::string(1024, 'y') + "zz";
  struct Value {
    std::string json;  // the listed value
    std::string text;  // Value's text in the row
  } values[] = {
      {R"("")", ""},
      {R"("a")", "a"},
      {"\"" + full + "\"", full},
      {"\"" + longer + "\"", std::string(1024, 'y')},
      {R"("b")", "b"},
  };
  std::string listed;
  // One second apart, so each row's time gives its index and the five values fill the window from
  // second 0 to second 4.
  for (size_t i = 0; i < std::size(values); ++i)
    listed += std::string(i ? "," : "") + R"({"time": ")" + isoSecond(static_cast<int>(i)) +
              R"(", "value": )" + values[i].json + "}";
  simulator(plant(R"({"name": "T1", "pointType": "String", "values": [)" + listed + "]}"), simulatorClock);
  ASSERT_TRUE(open({.op = READ_VALUES, .tag = u"T1", .start = u"2024-01-01T00:00:00Z",
                    .end = u"2024-01-01T00:00:04Z"}))
      << statusText();
  const std::vector<Row> rows = readAll();
  ASSERT_EQ(rows.size(), std::size(values)) << statusText();
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    // Short texts stand directly after long ones, so a rest of the text before, or a wrong length
    // after the cut one, would change the row that follows.
    EXPECT_EQ(rows[i].text("Value"), values[i].text);
    EXPECT_EQ(rows[i].text("Status"), "OK");
    EXPECT_EQ(rows[i].number("Timestamp"), utcSeconds(2024, 1, 1, 0, 0, static_cast<int>(i)));
  }
  // The second pass reads the texts again from the start, and sameRow also compares the columns
  // the first loop does not look at.
  rewind();
  const std::vector<Row> again = readAll();
  ASSERT_EQ(again.size(), rows.size()) << statusText();
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(sameRow(again[i], rows[i])) << i;
}

// Pages that a rewind goes back over by index stay until the release: the same rows again and
// no further request for them.
TEST_F(ValuesTest, RewindOfASinglePointTableDeliversTheSameRowsFromItsPages) {
  simulator(plant(rampPoint("N1") + "," +
                  R"({"name": "T1", "pointType": "String", "values": [
                      {"time": "2024-01-01T00:00:00Z", "value": ""},
                      {"time": "2024-01-01T01:00:00Z", "value": "one"},
                      {"time": "2024-01-01T02:00:00Z", "value": "two"}]})"),
            simulatorClock);
  struct Case {
    const char* name;
    WebTableSpec spec;
    std::string route;  // the stream route whose requests are counted
    // Three hours in steps of 30 minutes give 7 interpolated rows, since both ends count, but 6
    // summaries, one for each piece between them.
    size_t rows;
  } cases[] = {
      {"interpolated", {.op = READ_VALUES, .tag = u"N1", .start = u"2024-01-01T00:00:00Z",
                        .end = u"2024-01-01T03:00:00Z", .interval = u"30m"},
       "interpolated", 7},
      {"interpolated text", {.op = READ_VALUES, .tag = u"T1", .start = u"2024-01-01T00:00:00Z",
                             .end = u"2024-01-01T02:00:00Z", .interval = u"1h"},
       "interpolated", 3},
      {"summary", {.op = READ_SUMMARIES, .tag = u"N1", .start = u"2024-01-01T00:00:00Z",
                   .end = u"2024-01-01T03:00:00Z", .interval = u"30m"},
       "summary", 6},
      {"snapshot", {.op = READ_VALUES, .flags = REQ_SNAPSHOT, .tag = u"N1"}, "value", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(open(c.spec)) << statusText();
    const std::vector<Row> first = readAll();
    ASSERT_EQ(first.size(), c.rows) << statusText();
    // Taken after the first full read as the baseline. Requests on other routes, such as those
    // that resolve the window's ends, are not counted.
    const size_t requests = streamRequests(c.route).size();
    // Rewinding twice shows that the pages are still held after they have been read a second time.
    for (int again = 0; again < 2; ++again) {
      rewind();
      EXPECT_EQ(statusText(), "");
      const std::vector<Row> rows = readAll();
      ASSERT_EQ(rows.size(), first.size());
      for (size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(sameRow(rows[i], first[i])) << i;
    }
    EXPECT_EQ(streamRequests(c.route).size(), requests) << "the rewind reads the pages it holds";
    close();
  }
}

}  // namespace
