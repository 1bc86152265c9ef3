// Tables read end to end with the web bridge bound: the stand-in host drives zovpeng, which
// binds zovpinet, against the PI Web API simulator. A point table, PIPOINT, PICOMP over a
// TAGLIST host table and PICOMP_SUMMARY, each checked by its rows and by the requests the
// simulator logged; after deassign no pool or extension object is left but the bridge's
// journal and the date routines' two extensions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/simulator.h"
#include "tests/common/web_library.h"
#include "zovhost/driver.h"
#include "zovhost/host.h"
#include "zovhost/hosttables.h"

namespace {

const std::string plant = R"({"auth": {"methods": ["Basic"], "users": [{"name": "PIDOM\\piuser", "password": "s3cret-Pw!"}]},
  "now": "2024-03-01T00:00:00Z",
  "dataServers": [{"name": "PISRV01", "points": [
    {"name": "Tank1.Level", "pointType": "Float64", "descriptor": "Tank one",
     "values": [{"time": "2024-01-01T00:00:00Z", "value": 1.5},
                {"time": "2024-01-01T01:00:00Z", "value": 2.5},
                {"time": "2024-01-01T02:00:00Z", "bad": "I/O Timeout"}]},
    {"name": "Tank2.Level", "pointType": "Float64",
     "values": [{"time": "2024-01-01T00:30:00Z", "value": 7}]},
    {"name": "Pump1", "pointType": "Int32", "values": [
     {"time": "2024-01-01T00:00:00Z", "value": 1}]}]}]})";

// The decoded path without the WebId segments, and the query pairs that tell one request
// from another, as one line.
std::string requestLine(const piwebsim::LoggedRequest& r) {
  std::string path = r.path;
  for (const char* prefix : {"/piwebapi/streams/", "/piwebapi/points/", "/piwebapi/dataservers/"}) {
    const std::string p(prefix);
    if (path.rfind(p, 0) == 0 && path.size() > p.size() && path.compare(p.size(), 8, "multiple") != 0) {
      size_t end = path.find('/', p.size());
      path = p + "{id}" + (end == std::string::npos ? "" : path.substr(end));
    }
  }
  std::string line = r.method + " " + path;
  for (const auto& [k, v] : r.query)
    if (k != "selectedFields" && k != "selectFields") line += " " + k + "=" + v;
  return line;
}

class WebTables : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimulatorProcess>(SimulatorProcess::Options{.scenario = plant});
    ASSERT_EQ(startWebLibrary(host, pi, *sim), "");
    connectRequests = sim->requestLog().size();
  }
  void TearDown() override {
    EXPECT_EQ(pi.deassign("pi"), 0u);
    EXPECT_EQ(host.liveKernelPools(), 0u) << "the connection's heap and every request block";
    EXPECT_LE(host.liveExtensions(), 2u) << "only the date routines' qkhttp and qketz stay";
    pi.terminate();
    EXPECT_EQ(host.livePools(), 0u);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
  }

  // Opens, describes and reads every row of a member of pi; the values by column name.
  std::vector<std::vector<std::string>> read(const std::string& member, const std::string& options,
                                             const std::vector<std::string>& columns) {
    WebRead r = readWebTable(pi, member, options, columns);
    EXPECT_EQ(r.rc, 0u) << member << ": " << r.failedIn;
    EXPECT_STREQ(r.failedIn, "") << "the rows end with end of file";
    EXPECT_EQ(r.missing, std::vector<std::string>{});
    EXPECT_EQ(r.closeRc, 0u);
    return r.rows;
  }

  // The requests since the last call.
  std::vector<std::string> newRequests() {
    auto log = sim->requestLog();
    std::vector<std::string> lines;
    for (size_t i = connectRequests; i < log.size(); ++i) lines.push_back(requestLine(log[i]));
    connectRequests = log.size();
    return lines;
  }

  std::unique_ptr<SimulatorProcess> sim;
  zov::Host host;
  zov::EngineDriver pi{host};
  size_t connectRequests = 0;
};

using Rows = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

// What the first point of a read asks before its values: where it comes from and when it was
// made and changed.
const Lines pointDates = {
    "GET /piwebapi/points/{id}/attributes/pointsource",
    "GET /piwebapi/points/{id}/attributes/creationdate",
    "GET /piwebapi/points/{id}/attributes/changedate",
    "GET /piwebapi/streams/{id}/recorded startTime=* endTime=1970-01-01T00:00:01Z maxCount=1",
};
const std::string dayPage =
    "GET /piwebapi/streams/{id}/recorded startTime=2024-01-01T00:00:00Z "
    "endTime=2024-01-02T00:00:00Z maxCount=3000";
const std::string descriptor = "GET /piwebapi/points/{id}/attributes/descriptor";

Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(WebTables, PointTableReadsItsRecordedValues) {
  EXPECT_EQ(read("Tank1.Level", "start='2024-01-01T00:00:00Z' end='2024-01-02T00:00:00Z'",
                 {"Tag", "Value", "Status"}),
            (Rows{{"Tank1.Level", "1.5", "OK"},
                  {"Tank1.Level", "2.5", "OK"},
                  {"Tank1.Level", ".", "I/O Timeout"}}));
  EXPECT_EQ(newRequests(),
            concat({{"GET /piwebapi/dataservers/{id}/points nameFilter=Tank1.Level startIndex=0"},
                    pointDates,
                    {dayPage, descriptor}}));
}

TEST_F(WebTables, PointListTakesItsAttributesFromOneBatch) {
  EXPECT_EQ(read("PIPOINT", "tagfilter='Tank*'", {"Tag", "pointtype", "descriptor"}),
            (Rows{{"Tank1.Level", "Float64", "Tank one"}, {"Tank2.Level", "Float64", ""}}));
  EXPECT_EQ(newRequests(), Lines{"POST /piwebapi/batch"});
}

TEST_F(WebTables, TagListTableValuesAndSummaries) {
  zov::defineTable(host, "WORK", "TAGS", {{"TAG", zov::charType, 32}},
                   {{std::string("Tank1.Level")}, {std::string("Tank2.Level")}});
  EXPECT_EQ(read("PICOMP",
                 "taglist=WORK.TAGS start='2024-01-01T00:00:00Z' end='2024-01-02T00:00:00Z'",
                 {"Tag", "Value", "Status"}),
            (Rows{{"Tank1.Level", "1.5", "OK"},
                  {"Tank1.Level", "2.5", "OK"},
                  {"Tank1.Level", ".", "I/O Timeout"},
                  {"Tank2.Level", "7", "OK"}}));
  // One batch finds both points; each point's page comes when its rows are due.
  EXPECT_EQ(newRequests(),
            concat({{"POST /piwebapi/batch"}, pointDates, {dayPage, descriptor, dayPage}}));

  EXPECT_EQ(read("PICOMP_SUMMARY",
                 "taglist=WORK.TAGS start='2024-01-01T00:00:00Z' end='2024-01-01T02:00:00Z'",
                 {"Tag", "Count", "Average", "Status"}),
            (Rows{{"Tank1.Level", "2", "2.25", "OK"},
                  {"Tank2.Level", "1", "7", "{StdDev:Calc Failed}"}}));
  const std::string summary =
      "GET /piwebapi/streams/{id}/summary startTime=2024-01-01T00:00:00Z "
      "endTime=2024-01-01T02:00:00Z sampleType=ExpressionRecordedValues "
      "calculationBasis=TimeWeighted timeType=Auto summaryType=Total summaryType=Average "
      "summaryType=Minimum summaryType=Maximum summaryType=Range summaryType=StdDev "
      "summaryType=PopulationStdDev summaryType=Count summaryType=PercentGood";
  // The open positions without data; the first row positions again and fetches.
  EXPECT_EQ(newRequests(),
            concat({{"POST /piwebapi/batch"}, pointDates, {descriptor}, pointDates,
                    {"GET /piwebapi/streams/{id}/value time=2024-01-01T00:00:00Z",
                     "GET /piwebapi/streams/{id}/value time=2024-01-01T02:00:00Z", summary,
                     summary}}));
  EXPECT_EQ(zov::liveHostTables(host), 0u);
}

// ---- a large TAGLIST --------------------------------------------------------------------------

// 1,000 points and a TAGLIST of 2,000 rows naming each point twice, in spellings that differ
// from the point's own in case: the engine keeps each tag once (with the note of the skipped
// rows) and the bridge reads each point once, in the table's order and the point's spelling.
TEST(WebTagList, TwoThousandRowsInMixedCaseReadEveryPointOnce) {
  constexpr int points = 1000;
  auto pointName = [](int i) {
    char text[32];
    std::snprintf(text, sizeof text, "Unit%04d.Flow", i);
    return std::string(text);
  };
  auto spelled = [](std::string t, int variant) {
    for (char& ch : t)
      ch = static_cast<char>(variant == 0   ? std::toupper(static_cast<unsigned char>(ch))
                             : variant == 1 ? std::tolower(static_cast<unsigned char>(ch))
                                            : ch);
    return t;
  };
  std::string listed;
  for (int i = 0; i < points; ++i)
    listed += std::string(i ? "," : "") + R"({"name": ")" + pointName(i) +
              R"(", "pointType": "Float64", "values": [{"time": "2024-01-01T00:00:00Z", "value": )" +
              std::to_string(i) + "}]}";
  const std::string scenario =
      R"({"auth": {"methods": ["Basic"], "users": [{"name": "PIDOM\\piuser", "password": "s3cret-Pw!"}]},
          "now": "2024-03-01T00:00:00Z", "dataServers": [{"name": "PISRV01", "points": [)" +
      listed + "]}]}";
  SimulatorProcess sim(SimulatorProcess::Options{.scenario = scenario});
  zov::Host host;
  zov::EngineDriver pi{host};
  ASSERT_EQ(startWebLibrary(host, pi, sim), "");
  std::vector<zov::HostTableRow> rows;
  for (int i = 0; i < points; ++i) rows.push_back({spelled(pointName(i), i % 3)});
  for (int i = 0; i < points; ++i) rows.push_back({spelled(pointName((i * 7) % points), (i + 1) % 2)});
  zov::defineTable(host, "WORK", "TAGS", {{"TAG", zov::charType, 32}}, rows);
  const size_t before = sim.requestLog().size();

  std::unique_ptr<zov::OpenedTable> table;
  zov::OpenRequest how;
  how.options = "taglist=WORK.TAGS start='2024-01-01T00:00:00Z' end='2024-01-02T00:00:00Z'";
  ASSERT_EQ(pi.open("pi", "PICOMP", how, &table), 0u);
  ASSERT_EQ(table->describe(), 0u);
  size_t tag = 0, value = 0;
  for (size_t i = 0; i < table->columns().size(); ++i) {
    if (table->columns()[i].name == "Tag") tag = i;
    if (table->columns()[i].name == "Value") value = i;
  }
  std::vector<std::string> tags, values;
  zov::TableRow row;
  uint32_t rc = 0;
  while ((rc = table->read(&row)) == 0 && tags.size() <= points) {
    tags.push_back(cellText(row[tag], "%g"));
    values.push_back(cellText(row[value], "%g"));
  }
  EXPECT_EQ(rc, 0x801u);
  EXPECT_EQ(table->close(), 0u);
  ASSERT_EQ(tags.size(), static_cast<size_t>(points));
  for (int i = 0; i < points; ++i) {
    ASSERT_EQ(tags[i], pointName(i)) << i;
    ASSERT_EQ(values[i], std::to_string(i)) << i;
  }
  const auto note = std::find_if(host.issued().begin(), host.issued().end(),
                                 [](const zov::IssuedStatus& s) { return s.code == 0x201087; });
  ASSERT_NE(note, host.issued().end());
  const int64_t skipped = points, firstSkipped = points + 1;
  EXPECT_EQ(note->args, (std::vector<std::string>{
                            std::string(reinterpret_cast<const char*>(&skipped), 8),
                            std::string(reinterpret_cast<const char*>(&firstSkipped), 8)}));
  size_t recorded = 0, searches = 0;
  const auto log = sim.requestLog();
  for (size_t i = before; i < log.size(); ++i) {
    const std::string line = requestLine(log[i]);
    recorded += line.rfind("GET /piwebapi/streams/{id}/recorded startTime=2024", 0) == 0;
    searches += line.rfind("POST /piwebapi/batch", 0) == 0 ||
                line.rfind("GET /piwebapi/dataservers/{id}/points", 0) == 0;
  }
  EXPECT_EQ(recorded, static_cast<size_t>(points)) << "one page for each point";
  EXPECT_LE(searches, 3u) << "the points are found by the batches of the TAGLIST";
  EXPECT_EQ(pi.deassign("pi"), 0u);
  pi.terminate();
  EXPECT_EQ(host.violations(), std::vector<std::string>{});
}

}  // namespace
