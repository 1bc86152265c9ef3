// Stream queries against the simulator: the request of each data model (windows, the open end,
// summary keys, filters and intervals, boundaries, one encoding of every value), COUNT's item
// limit, the one Bad row of a stream the server refuses (409, 410, 502; a summary item for
// summaries), a 500 or a dropped connection that fails instead, and event-frame windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afweb/bridge.h"
#include "afweb/open.h"
#include "afweb/streamquery.h"
#include "rest/call.h"
#include "rest/pagedlist.h"
#include "tests/afweb/af_sim_fixture.h"

namespace {

// Tank1.Level climbs 0.04 with each 5-minute step and starts again from 1 every 86400 seconds, so
// a day that begins at midnight reads 1, 1.04, 1.08 and so on. Flow refers to a point that the
// data server doesn't list and Model has no point at all; the tests of refused streams depend on
// both.
const std::string streamScenario = R"({
  "now": "2024-03-02T00:00:00Z",
  "auth": {"methods": ["Basic"], "users": [{"name": "PIDOM\\piuser", "password": "s3cret-Pw!"}]},
  "dataServers": [{"name": "PISRV01", "points": [
    {"name": "Tank1.Level", "pointType": "Float64",
     "values": {"kind": "ramp", "origin": "2024-01-01T00:00:00Z", "step": "5m", "period": 86400,
                "offset": 1, "slope": 0.04}}]}],
  "assetServers": [{"name": "AFSRV01", "databases": [{"name": "Plant", "elements": [
    {"name": "Pump1", "attributes": [
      {"name": "Level", "point": "\\\\PISRV01\\Tank1.Level"},
      {"name": "Flow", "point": "\\\\PISRV01\\NoSuch"},
      {"name": "Model", "value": "CP-200"}]}]}]}]})";
const std::u16string pump = u"\\\\AFSRV01\\Plant\\Pump1";

// Drives OpenStreamQuery directly on a hand-filled record, with no table open before it. A test
// sets the record's fields, opens, then judges the simulator's request log, the values read back
// or the state behind the record.
class StreamQueryTest : public AFSimFixture {
 protected:
  void TearDown() override {
    // The order matters: the record points at the base fixture's connection, so the table is
    // closed before the base tears down. The frame goes after the table that may have read from
    // it, and is still null in tests that parse none.
    CloseAFTable(&record);
    jsonFree(frame);
    AFSimFixture::TearDown();
  }
  void start(const std::string& faults = "") {
    AFSimFixture::start(streamScenario, faults);
    // A fresh record on each call, so a test that starts the simulator again carries over no field
    // from its last case. An attribute table with GMT times is the default; tests of other tables
    // overwrite the kind afterwards.
    record = AFActionRecord{};
    record.table = TSDATA_ATTRIBUTE;
    record.flags = AF_TIMES_GMT;
    record.databaseHandle = &connection;
  }
  AFActionState* state() { return actionState(&record); }
  // Every value of the open query as "time text|value|Good or Bad" (times left as texts: the
  // time extensions would outlive the fixture's count of extensions), read as the rows read them.
  std::vector<std::string> values() {
    std::vector<std::string> out;
    // Any nonzero code ends the loop, the normal end and a failure alike, so a test that cares
    // which it was has to look beyond the returned rows.
    while (nextStreamValue(&record, status) == 0) {
      const WebValueRecord* item = state()->currentValue;
      const char16_t* stamp = item->rawTimestamp;
      const char16_t* text = item->text;
      const uint32_t good = item->good;
      char16_t shown[64] = {};
      // Text wins over the number: only an item without text is formatted from its double. The
      // limit of 60 stays below the 64 units of the zeroed buffer.
      if (!text) formatDoubleText(item->number, shown, 60);
      out.push_back(narrowText(stamp) + "|" + (text ? narrowText(text) : narrowText(shown)) + "|" +
                    (good ? "Good" : "Bad"));
    }
    return out;
  }
  std::string lastQuery() const { return queryOf(sim->requestLog().back()); }

  AFActionRecord record{};
  JsonNode* frame = nullptr;
};

TEST_F(StreamQueryTest, EachDataModelAsksForItsValues) {
  struct Case {
    const char* name;
    // Boundary 0 and 1 both go out as Inside, 2 as Outside and 3 as Interpolated, and only on the
    // recorded route. Count becomes intervals=10 for a plot and is left out when it is 0; COUNT
    // and interpolated requests don't carry it at all.
    uint32_t model, boundary, count;
    // A missing start becomes 1970-01-01T00:00:01Z and a missing end the open end of 9999.
    // Recorded data keeps that open end, while a plot turns it into "*". The interval reaches the
    // server only for interpolated data.
    const char16_t *start, *end, *filter, *interval;
    const char* route;
    const char* query;
  } cases[] = {
      {"recorded keeps the open end", AF_MODEL_ARCHIVE, 0, 0, u"2024-03-01T00:00:00Z",
       u"9999-12-31T23:59:59Z", nullptr, u"1h", "recorded",
       "startTime=2024-03-01T00:00:00Z&endTime=9999-12-31T23:59:59Z&boundaryType=Inside&"
       "maxCount=150000"},
      {"plot ends at now", AF_MODEL_PLOT, 0, 10, u"2024-03-01T00:00:00Z",
       u"9999-12-31T23:59:59Z", nullptr, nullptr, "plot",
       "startTime=2024-03-01T00:00:00Z&endTime=*&intervals=10&maxCount=150000"},
      {"plot drops a filter", AF_MODEL_PLOT, 0, 0, u"*-1d", u"*", u"'.' > 1", nullptr, "plot",
       "startTime=*-1d&endTime=*&maxCount=150000"},
      {"empty window", AF_MODEL_ARCHIVE, 2, 0, u"", nullptr, nullptr, nullptr, "recorded",
       "startTime=1970-01-01T00:00:01Z&endTime=9999-12-31T23:59:59Z&boundaryType=Outside&"
       "maxCount=150000"},
      {"interpolated with filter and interval", AF_MODEL_INTERPOLATE, 3, 7, u"*-2h", u"*",
       u"'.' > 1", u"30m", "interpolated",
       "startTime=*-2h&endTime=*&filterExpression='.' > 1&interval=30m&maxCount=150000"},
      {"count sends no interval", AF_MODEL_COUNT, 3, 5, u"*-1d", u"*", nullptr, u"1h",
       "recorded", "startTime=*-1d&endTime=*&boundaryType=Interpolated&maxCount=150000"},
      {"a value with '&' stays one value", AF_MODEL_ARCHIVE, 1, 0, u"*-1d&x", u"*", nullptr,
       nullptr, "recorded",
       "startTime=*-1d&x&endTime=*&boundaryType=Inside&maxCount=150000"},
  };
  start();
  const std::u16string level = attributeWebId(pump, u"Level");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All seven query fields are set on each pass, so a filter or interval from one case can't
    // leak into the next. The record is not closed in between; each open runs over the one before.
    record.dataModel = c.model;
    record.boundary = c.boundary;
    record.count = c.count;
    record.startTime = c.start;
    record.endTime = c.end;
    record.filter = c.filter;
    record.interval = c.interval;
    // The return code is not checked: a case passes on what was sent, even if its start, such as
    // *-1d&x, is no time the server can read.
    OpenStreamQuery(&record, level.c_str(), status);
    const auto log = sim->requestLog();
    EXPECT_TRUE(log.back().path.ends_with(c.route)) << log.back().path;
    EXPECT_EQ(queryOf(log.back()), c.query);
    // One pair per key: a value is never split at its '&'.
    EXPECT_EQ(log.back().query.front().second, narrowText(c.start[0] ? c.start : u"1970-01-01T00:00:01Z"));
  }
}

TEST_F(StreamQueryTest, SummariesSendTheirTypeAndBasisAndNoFilter) {
  struct Case {
    // One type name goes out even for the value 3, which is sent as Total. A basis outside the
    // known ones, here 9, falls back to TimeWeighted just as 0 does.
    uint32_t types, basis;
    const char* query;
  } cases[] = {
      {AF_SUMMARY_ALL, 0, "summaryType=All&calculationBasis=TimeWeighted"},
      {3, 1, "summaryType=Total&calculationBasis=EventWeighted"},
      {AF_SUMMARY_MAXIMUM, 6, "summaryType=Maximum&calculationBasis=EventWeightedIncludeBothEnds"},
      {AF_SUMMARY_ALL_FOR_NON_NUMERIC, 9, "summaryType=AllForNonNumeric&calculationBasis=TimeWeighted"},
  };
  start();
  const std::u16string level = attributeWebId(pump, u"Level");
  record.table = TSDATA_SUMMARY;
  record.dataModel = AF_MODEL_SUMMARY;
  record.startTime = u"2024-03-01T00:00:00Z";
  record.endTime = u"9999-12-31T23:59:59Z";
  // Filter and count are set so that their absence shows: the expected query runs from endTime
  // straight to summaryType.
  record.filter = u"'.' > 1";
  record.count = 4;
  for (const Case& c : cases) {
    record.summaryTypes = c.types;
    record.calculationBasis = c.basis;
    ASSERT_EQ(OpenStreamQuery(&record, level.c_str(), status), 0u)
        << narrowText(status) << " " << c.query;
    EXPECT_EQ(lastQuery(), std::string("startTime=2024-03-01T00:00:00Z&endTime=*&") + c.query +
                               "&maxCount=150000");
  }
}

TEST_F(StreamQueryTest, AFilterHoldingATimeReachesTheServerAsWritten) {
  start();
  const std::u16string level = attributeWebId(pump, u"Level");
  record.dataModel = AF_MODEL_ARCHIVE;
  record.startTime = u"2024-03-01T00:00:00Z";
  record.endTime = u"2024-03-01T01:00:00Z";
  // The quoted time inside the filter must not be rewritten as the window's own times can be. The
  // filter removes nothing here: the values start at 1, and the simulator's now, 2024-03-02, is
  // later than the time it names.
  record.filter = u"'.' > 0 AND '*' > '2024-03-01T10:00:00Z'";
  ASSERT_EQ(OpenStreamQuery(&record, level.c_str(), status), 0u) << narrowText(status);
  // Pairs 0 and 1 are the start and end time, so the filter is the third.
  EXPECT_EQ(sim->requestLog().back().query.at(2).second,
            "'.' > 0 AND '*' > '2024-03-01T10:00:00Z'");
  // One hour holds 12 steps of 5 minutes, and both ends count, which makes 13.
  EXPECT_EQ(values().size(), 13u);
}

TEST_F(StreamQueryTest, CountDeliversAtMostCountValues) {
  start();
  const std::u16string level = attributeWebId(pump, u"Level");
  record.dataModel = AF_MODEL_COUNT;
  record.startTime = u"2024-03-01T00:00:00Z";
  record.endTime = u"2024-03-02T00:00:00Z";
  // The day holds 289 values and the request names no count, so the limit has to be applied while
  // reading. The fifth value is 1 + 4 * 0.04 = 1.16 at 00:20.
  record.count = 5;
  ASSERT_EQ(OpenStreamQuery(&record, level.c_str(), status), 0u) << narrowText(status);
  EXPECT_EQ(values(), (std::vector<std::string>{
                          "2024-03-01T00:00:00Z|1|Good", "2024-03-01T00:05:00Z|1.04|Good",
                          "2024-03-01T00:10:00Z|1.08|Good", "2024-03-01T00:15:00Z|1.12|Good",
                          "2024-03-01T00:20:00Z|1.16|Good"}));
}

TEST_F(StreamQueryTest, ARefusedStreamGivesOneBadRowWithTheServersText) {
  struct Case {
    const char* name;
    const char16_t* attribute;
    std::string faults;
    uint32_t model;
    // Null where the wording isn't pinned down; the text must then only be non-empty and match the
    // row.
    const char* text;
  } cases[] = {
      {"409 static value", u"Model", "", AF_MODEL_ARCHIVE, nullptr},
      {"410 point gone", u"Flow", "", AF_MODEL_INTERPOLATE,
       "PI Point not found '\\\\PISRV01\\NoSuch'."},
      {"502 fault", u"Level",
       R"([{"path": "/piwebapi/streams/*", "kind": "error", "status": 502,
            "errors": ["Cannot connect to the PI Data Archive."]}])",
       AF_MODEL_COUNT, "Cannot connect to the PI Data Archive."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.faults);
    const std::u16string webId = attributeWebId(pump, c.attribute);
    record.dataModel = c.model;
    // Room for three values, yet one row is expected: the Bad row is not repeated to fill the
    // count.
    record.count = 3;
    record.startTime = u"*-1d";
    // A refused stream still opens with 0. The refusal shows only in status and in the single row
    // that follows.
    ASSERT_EQ(OpenStreamQuery(&record, webId.c_str(), status), 0u) << narrowText(status);
    // Copied before values() runs, because that passes status on to each read.
    const std::string text = narrowText(status);
    EXPECT_FALSE(text.empty());
    if (c.text) {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(values(), std::vector<std::string>{"BAD|" + text + "|Bad"});
    // The next pass's start() overwrites the record, so the table is closed while the record still
    // leads to its state.
    CloseAFTable(&record);
  }
}

TEST_F(StreamQueryTest, ARefusedSummaryIsOneSummaryItemOfTheTypeAskedFor) {
  start();
  const std::u16string model = attributeWebId(pump, u"Model");
  record.table = TSDATA_SUMMARY;
  record.dataModel = AF_MODEL_SUMMARY;
  record.summaryTypes = AF_SUMMARY_ALL;
  ASSERT_EQ(OpenStreamQuery(&record, model.c_str(), status), 0u) << narrowText(status);
  JsonNode* item = nullptr;
  // Read from the enumerator itself, since a summary item nests its value under a type, a shape
  // that values() doesn't show.
  ASSERT_EQ(NextEnumeratorItem(state()->streamEnumerator, &item, status), 0u);
  const char16_t* type = nullptr;
  const char16_t* value = nullptr;
  // Starts at 1 so that the 0 checked below can only have come from the item.
  uint32_t good = 1;
  EXPECT_EQ(jsonGetStringRef(item, u"{Type}", &type), 0u);
  EXPECT_EQ(jsonGetStringRef(item, u"{Value{Value}}", &value), 0u);
  EXPECT_EQ(jsonGetBoolean(item, u"{Value{Good}}", &good), 0u);
  EXPECT_EQ(narrowText(type), "All");
  EXPECT_EQ(narrowText(value), narrowText(status));
  EXPECT_EQ(good, 0u);
  EXPECT_NE(NextEnumeratorItem(state()->streamEnumerator, &item, status), 0u);
}

TEST_F(StreamQueryTest, OtherFailuresFailTheQueryWhateverAnEarlierRequestAnswered) {
  // The faults match on startTime, so one simulator gives a 500 for *-2d, drops the connection for
  // *-3d and answers *-1d normally. The test picks an outcome by changing the start alone.
  start(R"([{"path": "/piwebapi/streams/*", "query": {"startTime": "*-2d"}, "kind": "error",
             "status": 500, "errors": ["Internal failure."]},
           {"path": "/piwebapi/streams/*", "query": {"startTime": "*-3d"}, "kind": "drop"}])");
  const std::u16string level = attributeWebId(pump, u"Level");
  const std::u16string model = attributeWebId(pump, u"Model");
  record.dataModel = AF_MODEL_ARCHIVE;
  record.startTime = u"*-2d";
  EXPECT_NE(OpenStreamQuery(&record, level.c_str(), status), 0u);
  EXPECT_EQ(narrowText(status), "Internal failure.");
  EXPECT_EQ(state()->streamEnumerator, nullptr);
  // A 409 first, then a request that is never answered: no Bad row from the old status.
  record.startTime = u"*-1d";
  ASSERT_EQ(OpenStreamQuery(&record, model.c_str(), status), 0u);
  record.startTime = u"*-3d";
  EXPECT_NE(OpenStreamQuery(&record, level.c_str(), status), 0u);
  EXPECT_EQ(state()->streamEnumerator, nullptr);
  // Nor from a query that could not even be sent.
  record.startTime = u"*-1d";
  ASSERT_EQ(OpenStreamQuery(&record, model.c_str(), status), 0u);
  // The start alone is as long as the whole URL limit, so the request can't fit once the rest is
  // added.
  const std::u16string tooLong(restUrlUnits, u'x');
  record.startTime = tooLong.c_str();
  const size_t sent = requestsLogged();
  EXPECT_NE(OpenStreamQuery(&record, level.c_str(), status), 0u);
  // An unchanged count shows that the query failed before anything went out.
  EXPECT_EQ(requestsLogged(), sent);
  EXPECT_EQ(state()->streamEnumerator, nullptr);
}

TEST_F(StreamQueryTest, EventFrameTablesReadInTheirFramesWindow) {
  struct Case {
    const char* name;
    // With limit 0 the frame's times replace the table's window in the request, though COUNT takes
    // only the start and reads on to "*". With limit 1 the table's window is sent and the frame's
    // times are kept in the state's windowStart and windowEnd.
    uint32_t model, limit;
    const char* query;
    const char* windowStart;
    const char* windowEnd;
  } cases[] = {
      {"the frame's window", AF_MODEL_ARCHIVE, 0,
       "startTime=2024-03-01T10:00:00Z&endTime=2024-03-01T11:00:00Z&boundaryType=Inside&"
       "maxCount=150000", "", ""},
      {"count runs past the end", AF_MODEL_COUNT, 0,
       "startTime=2024-03-01T10:00:00Z&endTime=*&boundaryType=Inside&maxCount=150000", "", ""},
      {"LIMIT_TSDATA keeps the table's window", AF_MODEL_INTERPOLATE, 1,
       "startTime=*-30d&endTime=*&maxCount=150000", "2024-03-01T10:00:00Z",
       "2024-03-01T11:00:00Z"},
  };
  start();
  const std::u16string level = attributeWebId(pump, u"Level");
  const std::u16string text =
      u"{\"StartTime\": \"2024-03-01T10:00:00Z\", \"EndTime\": \"2024-03-01T11:00:00Z\"}";
  // Parsed into the fixture's member, so TearDown frees it even when an ASSERT leaves the test
  // early.
  ASSERT_EQ(jsonParse(qkejson, journal, text.data(), text.size(), &frame), 0u);
  record.table = EVENTFRAME_TSDATA;
  // Far wider than the frame's one hour, so the query shows which of the two windows was used.
  record.startTime = u"*-30d";
  record.endTime = u"*";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state()->currentEventFrame = frame;
    record.dataModel = c.model;
    record.limitTsData = c.limit;
    ASSERT_EQ(OpenStreamQuery(&record, level.c_str(), status), 0u) << narrowText(status);
    EXPECT_EQ(lastQuery(), c.query);
    EXPECT_EQ(narrowText(state()->windowStart), c.windowStart);
    EXPECT_EQ(narrowText(state()->windowEnd), c.windowEnd);
  }
  // The fixture owns the frame and frees it itself, so the state lets go of it before TearDown
  // closes the table.
  state()->currentEventFrame = nullptr;
}

}  // namespace
