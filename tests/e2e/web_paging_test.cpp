// Recorded values read end to end (stand-in host -> zovpeng -> zovpinet -> simulator) where more
// values share one time than a page holds: forwards and backwards the read steps past that time
// and ends, and the host's log says that values at that time were skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/simulator.h"
#include "tests/common/web_library.h"
#include "zovhost/driver.h"
#include "zovhost/host.h"

namespace {

constexpr int crowdAtMidnight = 3005;  // values of Crowd at 2024-01-01T00:00:00Z

// Crowd: one value an hour before midnight, 3,005 values at midnight, one an hour after.
std::string crowdedPlant() {
  std::string values = R"({"time": "2023-12-31T23:00:00Z", "value": -1})";
  for (int i = 0; i < crowdAtMidnight; ++i)
    values += R"(, {"time": "2024-01-01T00:00:00Z", "value": )" + std::to_string(i) + "}";
  values += R"(, {"time": "2024-01-01T01:00:00Z", "value": 9000})";
  return R"({"auth": {"methods": ["Basic"], "users": [{"name": "PIDOM\\piuser", "password": "s3cret-Pw!"}]},
    "now": "2024-03-01T00:00:00Z",
    "dataServers": [{"name": "PISRV01", "points": [
      {"name": "Crowd", "pointType": "Float64", "values": [)" +
         values + "]}]}]}";
}

class WebPaging : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimulatorProcess>(SimulatorProcess::Options{.scenario = crowdedPlant()});
    ASSERT_EQ(startWebLibrary(host, pi, *sim), "");
  }
  void TearDown() override {
    EXPECT_EQ(pi.deassign("pi"), 0u);
    EXPECT_EQ(host.liveKernelPools(), 0u);
    pi.terminate();
    EXPECT_EQ(host.livePools(), 0u);
  }

  // The Value of every row of a member of pi, at most `limit` of them so that a read that never
  // ends cannot hold the test; *rc the last read's answer (0x801 at the end of the rows).
  std::vector<std::string> values(const std::string& member, const std::string& options,
                                  size_t limit, uint32_t* rc) {
    std::vector<std::string> out;
    std::unique_ptr<zov::OpenedTable> table;
    zov::OpenRequest how;
    how.options = options;
    if ((*rc = pi.open("pi", member, how, &table)) != 0 || !table) return out;
    if ((*rc = table->describe()) == 0) {
      const auto& columns = table->columns();
      const size_t at = static_cast<size_t>(
          std::find_if(columns.begin(), columns.end(),
                       [](const zov::TableColumn& c) { return c.name == "Value"; }) -
          columns.begin());
      zov::TableRow row;
      while (out.size() < limit && (*rc = table->read(&row)) == 0)
        out.push_back(at < row.size() ? cellText(row[at]) : "?");
    }
    EXPECT_EQ(table->close(), 0u);
    return out;
  }

  std::unique_ptr<SimulatorProcess> sim;
  zov::Host host;
  zov::EngineDriver pi{host};
};

TEST_F(WebPaging, AFullPageOfOneTimeIsSteppedPastInTheWindowsDirection) {
  struct Case {
    const char* name;
    std::string options;
    std::vector<std::string> pageStarts;  // startTime of each recorded page
    std::string first, last;              // Value of the first and the last row
  };
  const Case cases[] = {
      {"forward",
       "start='2023-12-31T00:00:00Z' end='*'",
       {"2023-12-31T00:00:00Z", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00.001Z"},
       "-1",
       "9000"},
      // Neither window text is a time the bridge can read: the server tells the direction.
      {"backward",
       "start='*' end='*-100d'",
       {"*", "2024-01-01T00:00:00Z", "2023-12-31T23:59:59.999Z"},
       "9000",
       "-1"},
  };
  const std::string skipped =
      "PI Point Crowd: 3000 values share the time 2024-01-01T00:00:00Z; further values at that "
      "time are skipped.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.clearRecordings();
    const size_t logged = sim->requestLog().size();
    uint32_t rc = 0;
    const std::vector<std::string> rows = values("Crowd", c.options, 10000, &rc);
    EXPECT_EQ(rc, 0x801u) << "the rows end";
    // One page of the values at midnight, and the one value on either side.
    ASSERT_EQ(rows.size(), 3002u);
    EXPECT_EQ(rows.front(), c.first);
    EXPECT_EQ(rows.back(), c.last);
    std::vector<std::string> midnight(rows.begin() + 1, rows.end() - 1);
    std::sort(midnight.begin(), midnight.end());
    EXPECT_EQ(std::unique(midnight.begin(), midnight.end()) - midnight.begin(), 3000)
        << "no value twice";

    std::vector<std::string> starts;
    const auto log = sim->requestLog();
    for (size_t i = logged; i < log.size(); ++i)
      if (log[i].path.find("/recorded") != std::string::npos &&
          log[i].queryValue("maxCount") == "3000")
        starts.push_back(log[i].queryValue("startTime"));
    EXPECT_EQ(starts, c.pageStarts);

    EXPECT_EQ(std::count_if(host.logLines().begin(), host.logLines().end(),
                            [&](const zov::LogLine& l) { return l.text == skipped; }),
              1);
  }
}

}  // namespace
