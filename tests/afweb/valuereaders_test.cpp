// The value tables through zovafnet's vector against the simulator: TSDATA_PIPOINT (one entry
// per point whatever its attributes, the open end kept), TSDATA_SUMMARY (PI point attributes
// only, a refused summary as one Bad row), recorded streams longer than the server's 150,000
// values a reply (walked on from each cut page's last time), and the failures that end a read
// with the request's text after the rows delivered before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/afweb/af_sim_fixture.h"
#include "tests/afweb/reader_fixture.h"

namespace {

// Pump1's Level and Level Copy refer to one point (the copy's configuration string in other
// case); Target is a point with a value at the open end; Model is static and Doubled a formula.
const std::string valueElements = R"([
  {"name": "Area1", "elements": [
    {"name": "Pump1", "attributes": [
      {"name": "Doubled", "formula": {"input": "Level", "scale": 2}},
      {"name": "Level", "point": "\\\\PISRV01\\Tank1.Level"},
      {"name": "Level Copy", "point": "\\\\PISRV01\\Tank1.Level",
       "configString": "\\\\pisrv01\\TANK1.LEVEL"},
      {"name": "Model", "value": "CP-200"},
      {"name": "Target", "point": "\\\\PISRV01\\Plan.Target"}]}]},
  {"name": "Area2", "attributes": [{"name": "Level", "point": "\\\\PISRV01\\Tank1.Level"}]}])";
const std::string valueMembers = R"("now": "2024-03-02T00:00:00Z",
  "dataServers": [{"name": "PISRV01", "points": [
    {"name": "Tank1.Level", "id": 11, "pointType": "Float64", "engineeringUnits": "m",
     "values": [{"time": "2024-03-01T00:00:00Z", "value": 1.5},
                {"time": "2024-03-01T01:00:00Z", "value": 2.5}]},
    {"name": "Plan.Target", "id": 12, "pointType": "Float64", "future": true,
     "values": [{"time": "2024-03-01T00:00:00Z", "value": 7},
                {"time": "9999-12-31T23:59:59Z", "value": 8}]}]}])";

// 400,000 values a second apart from 2024-01-01T00:00:00Z to 2024-01-05T15:06:39Z.
const std::string bulkElements = R"([
  {"name": "Bulk", "attributes": [{"name": "Flow", "point": "\\\\PISRV01\\Bulk.Flow"}]}])";
const std::string bulkMembers = R"("now": "2024-03-02T00:00:00Z",
  "dataServers": [{"name": "PISRV01", "points": [
    {"name": "Bulk.Flow", "pointType": "Float64",
     "values": {"kind": "ramp", "origin": "2024-01-01T00:00:00Z", "step": "1s", "count": 400001,
                "period": 1000000, "offset": 0, "slope": 1}}]}])";

// A host datetime as the UTC time of day, or the date and time past 2030 ("." for missing).
std::string clockOf(double t) {
  if (isHostMissing(t)) return ".";
  const int64_t s = static_cast<int64_t>(t);
  char out[32];
  if (s > 2208988800LL)  // 2030: the open end
    std::snprintf(out, sizeof out, "end");
  else
    std::snprintf(out, sizeof out, "%02d:%02d:%02d", int(s % 86400 / 3600), int(s % 3600 / 60),
                  int(s % 60));
  return out;
}

class ValueReaderTest : public AFReaderFixture {
 protected:
  void SetUp() override {
    AFReaderFixture::SetUp();
    start();
  }
  void start(const std::string& faults = "") { startPlant(valueElements, valueMembers, faults); }
  // A time-series open of the elements named `element` (their attributes named `attribute`,
  // when given) in the window, GMT times.
  int32_t openSeries(uint32_t kind, const char16_t* element, uint32_t model,
                     const char16_t* start, const char16_t* end,
                     const char16_t* attribute = nullptr) {
    act(CLOSE_TABLE);
    record = AFActionRecord{};
    record.name = element;
    record.attribute = attribute;
    record.dataModel = model;
    record.startTime = start;
    record.endTime = end;
    record.summaryTypes = AF_SUMMARY_ALL;
    return openWith(kind, AF_TIMES_GMT);
  }
  // Rows with the Timestamp column (at index timeColumn) shown as clockOf.
  std::vector<std::string> timedRows(const std::vector<const char*>& names, int timeColumn) {
    std::vector<std::string> out;
    while (act(GET_NEXT_ROW)) {
      std::string row = clockOf(columns[timeColumn].value);
      for (const char* n : names) row += "|" + cell(n);
      out.push_back(row);
    }
    return out;
  }
  std::vector<std::string> queries(const std::string& route) const {
    std::vector<std::string> out;
    for (const auto& r : requestsOn(route)) out.push_back(queryOf(r));
    return out;
  }
};

TEST_F(ValueReaderTest, PIPointRowsReadEachPointOnceAndKeepTheOpenEnd) {
  ASSERT_EQ(openSeries(TSDATA_PIPOINT, u"Pump1", AF_MODEL_ARCHIVE, u"2024-03-01T00:00:00Z",
                       u"9999-12-31T23:59:59Z"),
            1) << statusText();
  // ValueN shows as a whole number (cell), Value as the text of the number.
  EXPECT_EQ(timedRows({"PIPointID", "PIPointPath", "Value", "ValueN", "Status", "PointType",
                       "ElementPath"}, 2),
            (std::vector<std::string>{
                "00:00:00|12|\\\\PISRV01\\Plan.Target|7|7|Good|Float64|\\\\AFSRV01\\Plant\\Area1\\Pump1",
                "end|12|\\\\PISRV01\\Plan.Target|8|8|Good|Float64|\\\\AFSRV01\\Plant\\Area1\\Pump1",
                "00:00:00|11|\\\\PISRV01\\Tank1.Level|1.5|1|Good|Float64|\\\\AFSRV01\\Plant\\Area1\\Pump1",
                "01:00:00|11|\\\\PISRV01\\Tank1.Level|2.5|2|Good|Float64|\\\\AFSRV01\\Plant\\Area1\\Pump1"}));
  EXPECT_EQ(statusText(), "");
  // Three point references, two points: one stream each, on the point's own WebId.
  EXPECT_EQ(requestsOn("/piwebapi/points/{webId}").size(), 3u);
  const auto streams = requestsOn("/piwebapi/streams/{webId}/recorded");
  ASSERT_EQ(streams.size(), 2u);
  for (const auto& r : streams) EXPECT_EQ(r.path.find("/streams/F1Ab"), std::string::npos) << r.path;
  EXPECT_EQ(actionState(&record)->piPointList, nullptr) << "the used-up list went with its pool";
  // The attribute table drops the value at the open end.
  ASSERT_EQ(openSeries(TSDATA_ATTRIBUTE, u"Pump1", AF_MODEL_ARCHIVE, u"2024-03-01T00:00:00Z",
                       u"9999-12-31T23:59:59Z", u"Target"),
            1) << statusText();
  EXPECT_EQ(timedRows({"AttributeName", "Value"}, 2),
            std::vector<std::string>{"00:00:00|Target|7"});
}

TEST_F(ValueReaderTest, SummaryRowsOfPIPointAttributesAndOneBadRowForARefusedSummary) {
  start(R"([{"kind": "error", "status": 502, "path": "/piwebapi/streams/{webId}/summary",
             "object": "\\\\AFSRV01\\Plant\\Area1\\Pump1|Target",
             "errors": ["Cannot connect to the PI Data Archive."]}])");
  ASSERT_EQ(openSeries(TSDATA_SUMMARY, u"Pump1", AF_MODEL_NONE, u"2024-03-01T00:00:00Z",
                       u"2024-03-01T02:00:00Z"),
            1) << statusText();
  const std::vector<std::string> got =
      timedRows({"AttributeName", "Statistic", "Value", "Unit", "Status", "PIPointPath"}, 6);
  EXPECT_EQ(statusText(), "");
  std::vector<std::string> level, copy, other;
  for (const std::string& row : got)
    (row.find("|Level|") != std::string::npos        ? level
     : row.find("|Level Copy|") != std::string::npos ? copy
                                                     : other).push_back(row);
  // All is every type the server has, TotalWithUOM included; the Unit is the value's own.
  EXPECT_EQ(level, (std::vector<std::string>{
                       "00:00:00|Level|Total|0.1875|m|Good|\\\\PISRV01\\Tank1.Level",
                       "00:00:00|Level|Average|2.25|m|Good|\\\\PISRV01\\Tank1.Level",
                       "00:00:00|Level|Minimum|1.5|m|Good|\\\\PISRV01\\Tank1.Level",
                       "01:00:00|Level|Maximum|2.5|m|Good|\\\\PISRV01\\Tank1.Level",
                       "00:00:00|Level|Range|1|m|Good|\\\\PISRV01\\Tank1.Level",
                       "00:00:00|Level|StdDev|0.45643546|m|Good|\\\\PISRV01\\Tank1.Level",
                       "00:00:00|Level|PopulationStdDev|0.32274861|m|Good|\\\\PISRV01\\Tank1.Level",
                       "00:00:00|Level|Count|2||Good|\\\\PISRV01\\Tank1.Level",
                       "00:00:00|Level|PercentGood|100|%|Good|\\\\PISRV01\\Tank1.Level",
                       "00:00:00|Level|TotalWithUOM|0.1875|m|Good|\\\\PISRV01\\Tank1.Level"}));
  EXPECT_EQ(copy.size(), level.size());
  EXPECT_EQ(other, std::vector<std::string>{
                       ".|Target|All|Cannot connect to the PI Data Archive.||Bad|"
                       "\\\\PISRV01\\Plan.Target"});
  // The formula and the static attribute have no PI point: no summary asked for them.
  const auto asked = queries("/piwebapi/streams/{webId}/summary");
  ASSERT_EQ(asked.size(), 3u);
  for (const std::string& q : asked)
    EXPECT_EQ(q, "startTime=2024-03-01T00:00:00Z&endTime=2024-03-01T02:00:00Z&summaryType=All&"
                 "calculationBasis=TimeWeighted&maxCount=150000");
}

TEST_F(ValueReaderTest, AFailedRequestFailsTheReadAfterTheRowsBeforeIt) {
  struct Case {
    const char* name;
    uint32_t kind;
    std::string faults;
    size_t rowsBefore;
  } cases[] = {
      {"point GET of the point list", TSDATA_PIPOINT,
       R"([{"kind": "error", "status": 500, "path": "/piwebapi/points/{webId}", "after": 1,
            "errors": ["Point refused."]}])", 0},
      {"second point's stream", TSDATA_PIPOINT,
       R"([{"kind": "error", "status": 500, "path": "/piwebapi/streams/{webId}/recorded",
            "after": 1, "errors": ["Point refused."]}])", 1},
      {"point GET of a summary attribute", TSDATA_SUMMARY,
       R"([{"kind": "error", "status": 500, "path": "/piwebapi/points/{webId}", "after": 1,
            "errors": ["Point refused."]}])", 10},
      {"attribute page of the next element", TSDATA_SUMMARY,
       R"([{"kind": "error", "status": 500, "path": "/piwebapi/elements/{webId}/attributes",
            "after": 2, "errors": ["Point refused."]}])", 30},
      {"attribute page of the second element", TSDATA_PIPOINT,
       R"([{"kind": "error", "status": 500, "path": "/piwebapi/elements/{webId}/attributes",
            "after": 1, "errors": ["Point refused."]}])", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.faults);
    // Area1 (nothing), Pump1 (its points), Area2 (Level again).
    ASSERT_EQ(openSeries(c.kind, u"*", AF_MODEL_ARCHIVE, u"2024-03-01T00:00:00Z",
                         u"2024-03-01T02:00:00Z"),
              1) << statusText();
    const size_t pools = host.liveKernelPools();
    EXPECT_EQ(rows({"Value"}).size(), c.rowsBefore);
    EXPECT_EQ(statusText(), "Point refused.");
    act(CLOSE_TABLE);
    EXPECT_LE(host.liveKernelPools(), pools);
  }
}

class BulkReaderTest : public AFReaderFixture {
 protected:
  // Every row's time as seconds from the first; the read's last status in status.
  std::vector<int64_t> secondsRead() {
    std::vector<int64_t> out;
    double first = 0;
    while (act(GET_NEXT_ROW)) {
      if (out.empty()) first = columns[2].value;
      out.push_back(static_cast<int64_t>(columns[2].value - first + 0.5));
    }
    return out;
  }
};

// The server cuts a recorded reply at maxCount=150000 without a Next link: each further page
// starts at the last time of the one before, every page with the user's boundary, so that the
// last keeps it at the window's end (between two values: 399998 and 399999 s).
TEST_F(BulkReaderTest, ARecordedStreamPastTheServersCutIsReadWholeOnce) {
  struct Case {
    const char* name;
    uint32_t model, boundary, count;
    std::string faults;
    const char* firstBoundary;
    size_t requests, values;
    const char* text;
  } cases[] = {
      {"inside", AF_MODEL_ARCHIVE, AF_BOUNDARY_INSIDE, 0, "", "Inside", 3, 399999, ""},
      // The value after the end (399999 s), and the one interpolated at the end (399998.5 s).
      {"outside", AF_MODEL_ARCHIVE, AF_BOUNDARY_OUTSIDE, 0, "", "Outside", 3, 400000, ""},
      {"interpolated", AF_MODEL_ARCHIVE, AF_BOUNDARY_INTERPOLATED, 0, "", "Interpolated", 3,
       400000, ""},
      {"count stops at its values", AF_MODEL_COUNT, AF_BOUNDARY_INSIDE, 150000, "", "Inside", 2,
       150000, ""},
      {"a failed second page", AF_MODEL_ARCHIVE, AF_BOUNDARY_INSIDE, 0,
       R"([{"kind": "error", "status": 500, "path": "/piwebapi/streams/{webId}/recorded",
            "after": 1, "errors": ["Archive busy."]}])", "Inside", 2, 149999, "Archive busy."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startPlant(bulkElements, bulkMembers, c.faults);
    act(CLOSE_TABLE);
    record = AFActionRecord{};
    record.name = u"Bulk";
    record.dataModel = c.model;
    record.boundary = c.boundary;
    record.count = c.count;
    record.startTime = u"2024-01-01T00:00:00Z";
    record.endTime = u"2024-01-05T15:06:38.5Z";
    ASSERT_EQ(openWith(TSDATA_ATTRIBUTE, AF_TIMES_GMT | AF_DEFAULT_COLUMNS_ONLY), 1)
        << statusText();
    const std::vector<int64_t> seconds = secondsRead();
    EXPECT_EQ(statusText(), c.text);
    ASSERT_EQ(seconds.size(), c.values);
    bool once = true;
    for (size_t i = 0; i < seconds.size() && once; ++i) once = seconds[i] == int64_t(i);
    EXPECT_TRUE(once) << "every value once, in order";
    const auto pages = requestsOn("/piwebapi/streams/{webId}/recorded");
    ASSERT_EQ(pages.size(), c.requests);
    const char* starts[] = {"2024-01-01T00:00:00Z", "2024-01-02T17:39:59Z",
                            "2024-01-04T11:19:58Z"};
    for (size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(queryOf(pages[i]), std::string("startTime=") + starts[i] +
                                       "&endTime=2024-01-05T15:06:38.5Z&boundaryType=" +
                                       c.firstBoundary + "&maxCount=150000");
    }
    act(CLOSE_TABLE);
  }
}

}  // namespace
