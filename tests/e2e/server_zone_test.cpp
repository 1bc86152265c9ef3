// The server's time zone end to end: the stand-in host drives zovpeng with the web bridge
// against two simulators that differ only in serverTimeZone (UTC and America/Chicago). The
// bridge passes time texts as they are, so a window with Z reads the same rows from both, and a
// zone-less window reads the rows of the server's own wall clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/common/simulator.h"
#include "tests/common/web_library.h"
#include "zovhost/driver.h"
#include "zovhost/host.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// One value an hour on 1 March 2024, the value the hour of day in UTC.
std::string plant(const char* zone) {
  std::string values;
  for (int h = 0; h < 12; ++h) {
    char value[96];
    std::snprintf(value, sizeof value, R"(%s{"time": "2024-03-01T%02d:00:00Z", "value": %d})",
                  h ? ", " : "", h, h);
    values += value;
  }
  return std::string(R"({"serverTimeZone": ")") + zone + R"(", "now": "2024-03-02T00:00:00Z",
    "dataServers": [{"name": "PISRV01", "points": [
      {"name": "Hour.Of.Day", "pointType": "Float64", "values": [)" + values + "]}]}]}";
}

class ServerZone : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimulatorProcess>(
        SimulatorProcess::Options{.scenario = plant(GetParam())});
    ASSERT_EQ(startWebLibrary(host, pi, *sim), "");
  }
  void TearDown() override {
    EXPECT_EQ(pi.deassign("pi"), 0u);
    pi.terminate();
    EXPECT_EQ(host.livePools(), 0u);
  }

  Rows read(const std::string& options) {
    WebRead r = readWebTable(pi, "Hour.Of.Day", options, {"Value"});
    EXPECT_EQ(r.rc, 0u) << r.failedIn;
    EXPECT_EQ(r.closeRc, 0u);
    return r.rows;
  }

  // startTime of the last recorded read the simulator logged.
  std::string loggedStart() {
    std::string start;
    for (const auto& r : sim->requestLog())
      if (r.path.find("/recorded") != std::string::npos)
        for (const auto& [k, v] : r.query)
          if (k == "startTime") start = v;
    return start;
  }

  zov::Host host;
  zov::EngineDriver pi{host};
  std::unique_ptr<SimulatorProcess> sim;
};

TEST_P(ServerZone, AWindowWithZReadsTheSameRows) {
  EXPECT_EQ(read("start='2024-03-01T02:00:00Z' end='2024-03-01T04:00:00Z'"),
            (Rows{{"2"}, {"3"}, {"4"}}));
  EXPECT_EQ(loggedStart(), "2024-03-01T02:00:00Z");
}

TEST_P(ServerZone, AZoneLessWindowReadsTheServersWallClock) {
  // Midnight to 02:00 on the server's clock: 00:00Z in UTC, 06:00Z (CST) in Chicago.
  Rows expected = std::string(GetParam()) == "UTC" ? Rows{{"0"}, {"1"}, {"2"}}
                                                   : Rows{{"6"}, {"7"}, {"8"}};
  EXPECT_EQ(read("start='2024-03-01T00:00:00' end='2024-03-01T02:00:00'"), expected);
  EXPECT_EQ(loggedStart(), "2024-03-01T00:00:00") << "the bridge passes the text as it is";
}

INSTANTIATE_TEST_SUITE_P(Zones, ServerZone, ::testing::Values("UTC", "America/Chicago"),
                         [](const auto& info) {
                           return std::string(info.param) == "UTC" ? "Utc" : "Chicago";
                         });

// The built-in Chicago plant answers as the default plant for instants it is told with Z.
TEST(BuiltinChicago, ServesTheDefaultPlantsValues) {
  Rows rows[2];
  int i = 0;
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, std::vector<std::string>{"--scenario", "builtin:chicago"}}) {
    SimulatorProcess sim(
        SimulatorProcess::Options{.now = "2024-03-12T00:00:00Z", .extraArguments = args});
    zov::Host host;
    zov::EngineDriver pi{host};
    ASSERT_EQ(startWebLibrary(host, pi, sim), "");
    WebRead r = readWebTable(pi, "Lab1.Sample",
                             "start='2024-03-01T00:00:00Z' end='2024-03-01T12:00:00Z'",
                             {"Value", "Status"});
    EXPECT_EQ(r.rc, 0u) << r.failedIn;
    rows[i++] = r.rows;
    EXPECT_EQ(pi.deassign("pi"), 0u);
    pi.terminate();
  }
  EXPECT_FALSE(rows[0].empty());
  EXPECT_EQ(rows[0], rows[1]);
}

}  // namespace
