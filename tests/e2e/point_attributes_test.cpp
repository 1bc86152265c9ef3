// PIPOINT read end to end over point attributes as each point's class lists them: every point
// of the simulator's plant with every attribute column its class has, cell by cell as the
// simulator holds the values (flags as 1/0, dates as datetimes), and points of other classes
// whose missing attributes leave their columns empty.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "piwebsim/points.h"
#include "piwebsim/scenario.h"
#include "tests/common/simulator.h"
#include "tests/common/web_library.h"
#include "zovhost/driver.h"
#include "zovhost/host.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr double kHostEpochOffset = 315619200.0;  // 1970 less 1960, in seconds

// Numbers in full, so that a datetime off by a zone's hours cannot pass.
constexpr char kExact[] = "%.17g";

std::string numberCell(double v) {
  char text[32];
  std::snprintf(text, sizeof text, kExact, v);
  return text;
}

// The cell PIPOINT shows for a value the simulator holds, as cellText writes it in kExact.
std::string expectedCell(const piwebsim::AttributeValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) return v;
        else if constexpr (std::is_same_v<T, bool>) return v ? "1" : "0";
        else if constexpr (std::is_same_v<T, piwebsim::PiTime>)
          return numberCell(piwebsim::toSeconds(v.time_since_epoch()) + kHostEpochOffset);
        else return numberCell(static_cast<double>(v));
      },
      value);
}

// The column an attribute lands in under a GMT library.
std::string columnOf(std::string_view attribute) {
  if (attribute == "tag") return "Tag";
  const bool time = piwebsim::pointAttributeType(attribute) == piwebsim::AttributeType::Time;
  return std::string(attribute) + (time ? "_GMT" : "");
}

class PointAttributes : public ::testing::Test {
 protected:
  // The library keeps GMT, so that dates read the same on every machine.
  void start(const std::string& scenario) {
    sim = std::make_unique<SimulatorProcess>(SimulatorProcess::Options{.scenario = scenario});
    trustSimulator(host, *sim);
    ASSERT_EQ(startWebEngine(host, pi), 0u);
    std::string shown;
    ASSERT_EQ(pi.assign("pi", "PISRV01",
                        "host='127.0.0.1' port=" + std::to_string(sim->port()) + " timezone=gmt",
                        &shown),
              0u);
  }
  void TearDown() override {
    EXPECT_EQ(pi.deassign("pi"), 0u);
    EXPECT_EQ(host.liveKernelPools(), 0u);
    pi.terminate();
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
  }

  std::unique_ptr<SimulatorProcess> sim;
  zov::Host host;
  zov::EngineDriver pi{host};
};

TEST_F(PointAttributes, EveryPlantRowReadsWholeAsTheSimulatorHoldsIt) {
  start("");
  const piwebsim::Scenario plant = piwebsim::defaultScenario();
  const piwebsim::PointStore& store = *plant.dataServers.at(0).points;
  std::vector<std::string> columns;
  for (std::string_view name : piwebsim::pointAttributeNames("classic"))
    columns.push_back(columnOf(name));

  WebRead r = readWebTable(pi, "PIPOINT", "", columns, kExact);
  ASSERT_EQ(r.rc, 0u) << r.failedIn;
  EXPECT_STREQ(r.failedIn, "");
  EXPECT_EQ(r.missing, std::vector<std::string>{"future"}) << "the one attribute without a column";

  Rows expected;
  for (const piwebsim::Point& point : store.points()) {
    ASSERT_EQ(point.pointClass, "classic") << point.name;
    std::vector<std::string> row;
    for (const auto& [name, value] : point.attributes)
      row.push_back(name == "future" ? "?" : expectedCell(value));
    expected.push_back(row);
  }
  ASSERT_EQ(r.rows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(store.points()[i].name);
    for (size_t k = 0; k < columns.size(); ++k)
      EXPECT_EQ(r.rows[i][k], expected[i][k]) << columns[k];
  }
}

TEST_F(PointAttributes, PointsOfOtherClassesLeaveTheColumnsTheyLackEmpty) {
  start(R"({"now": "2024-03-01T00:00:00Z", "dataServers": [{"name": "PISRV01", "points": [
    {"name": "Base.One", "pointClass": "base", "attributes": {"exdesc": "b"}},
    {"name": "Classic.One", "attributes": {"location1": 3, "instrumenttag": "FT-1",
                                           "changedate": "2023-06-01T08:30:00Z"}},
    {"name": "Total.One", "pointClass": "Totalizer", "step": true,
     "attributes": {"zerobias": 0.25}}]}]})");
  const std::string created = numberCell(1577836800 + kHostEpochOffset);  // 2020-01-01
  const std::string changed = numberCell(1685608200 + kHostEpochOffset);  // 2023-06-01T08:30
  WebRead r = readWebTable(pi, "PIPOINT", "",
                           {"Tag", "ptclassname", "exdesc", "step", "location1", "instrumenttag",
                            "zerobias", "CalcMode", "creationdate_GMT", "changedate_GMT"},
                           kExact);
  ASSERT_EQ(r.rc, 0u) << r.failedIn;
  EXPECT_EQ(r.missing, std::vector<std::string>{});
  EXPECT_EQ(r.rows, (Rows{
                        {"Base.One", "base", "b", "0", ".", "", ".", "", created, created},
                        {"Classic.One", "classic", "", "0", "3", "FT-1", ".", "", created, changed},
                        {"Total.One", "Totalizer", "", "1", ".", "", "0.25", "time-weighted",
                         created, created},
                    }));
}

}  // namespace
