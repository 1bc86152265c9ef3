// A point whose name nearly fills the bridge's URLs, read end to end from the simulator's
// default plant: its Full WebId grows with the name, and every request about it must still fit
// and reach that point.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "piwebsim/points.h"
#include "piwebsim/scenario.h"
#include "tests/common/simulator.h"
#include "tests/common/web_library.h"
#include "zovhost/driver.h"
#include "zovhost/host.h"
#include "zovhost/hosttables.h"

namespace {

// The plant's point of the longest name.
std::string longestPlantName() {
  piwebsim::Scenario plant = piwebsim::defaultScenario();
  std::string longest;
  for (const piwebsim::Point& p : plant.dataServers.at(0).points->points())
    if (p.name.size() > longest.size()) longest = p.name;
  return longest;
}

class LongNames : public ::testing::Test {
 protected:
  // The simulator with `scenario` (empty: its default plant) and a TAGLIST table WORK.TAGS
  // that names `tag`.
  void start(const std::string& scenario, const std::string& tag) {
    sim = std::make_unique<SimulatorProcess>(
        SimulatorProcess::Options{.scenario = scenario, .now = "2024-03-02T00:00:00Z"});
    ASSERT_EQ(startWebLibrary(host, pi, *sim), "");
    zov::defineTable(host, "WORK", "TAGS", {{"TAG", zov::charType, 1024}}, {{tag}});
  }
  void SetUp() override { start("", name); }
  void TearDown() override {
    EXPECT_EQ(pi.deassign("pi"), 0u);
    pi.terminate();
    EXPECT_EQ(host.livePools(), 0u);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
  }

  std::vector<std::vector<std::string>> read(const std::string& member, const std::string& options,
                                             const std::vector<std::string>& columns) {
    WebRead r = readWebTable(pi, member, options, columns);
    EXPECT_EQ(r.rc, 0u) << member << ": " << r.failedIn;
    EXPECT_EQ(r.missing, std::vector<std::string>{});
    return r.rows;
  }

  // The requests logged about the long-named point's stream, as full URLs.
  std::vector<std::string> streamUrls(const std::string& route) {
    std::vector<std::string> urls;
    for (const auto& r : sim->requestLog())
      if (r.path.starts_with("/piwebapi/streams/") && r.path.ends_with(route))
        urls.push_back(sim->baseUrl() + r.target);
    return urls;
  }

  const std::string name = longestPlantName();
  std::unique_ptr<SimulatorProcess> sim;
  zov::Host host;
  zov::EngineDriver pi{host};
};

TEST_F(LongNames, RecordedValuesOfTheLongNamedPoint) {
  auto rows = read("PICOMP", "taglist=WORK.TAGS start='2024-03-01T00:00:00Z' "
                             "end='2024-03-01T00:30:00Z'",
                   {"Tag", "Value", "Status"});
  ASSERT_EQ(rows.size(), 4u) << "a value every 10 minutes, both ends included";
  for (const auto& row : rows) {
    EXPECT_EQ(row[0], name);
    EXPECT_EQ(row[2], "OK");
  }
  EXPECT_EQ(rows[0][1], "50") << "the sinusoid starts a period at midnight";
  for (const auto& r : sim->requestLog()) EXPECT_EQ(r.status / 100, 2) << r.target;
}

TEST_F(LongNames, SummariesOfEveryTypeWithAFilterFitTheUrl) {
  auto rows = read("PICOMP_SUMMARY",
                   "taglist=WORK.TAGS start='2024-03-01T00:00:00Z' end='2024-03-01T12:00:00Z' "
                   "filter=\"'" + name + "' >= 0\"",
                   {"Tag", "Count", "Minimum", "Maximum", "PercentGood", "Status"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], name);
  EXPECT_EQ(rows[0][1], "73") << "every 10 minutes over 12 hours, both ends";
  EXPECT_EQ(rows[0][2], "50");
  EXPECT_EQ(rows[0][3], "90") << "the sinusoid's top at 06:00";
  EXPECT_EQ(rows[0][4], "100");
  EXPECT_EQ(rows[0][5], "OK");

  std::vector<std::string> urls = streamUrls("/summary");
  ASSERT_FALSE(urls.empty());
  ASSERT_EQ(std::to_string(sim->port()).size(), 5u) << "the plant's arithmetic counts 5 digits";
  for (const std::string& url : urls) {
    for (const char* type : {"Total", "Average", "Minimum", "Maximum", "Range", "StdDev",
                             "PopulationStdDev", "Count", "PercentGood"})
      EXPECT_NE(url.find(std::string("summaryType=") + type + (url.ends_with(type) ? "" : "&")),
                std::string::npos)
          << type;
    EXPECT_NE(url.find("filterExpression="), std::string::npos);
    EXPECT_LE(url.size(), 2048u);
    EXPECT_GE(url.size(), 2040u) << url;
  }
  for (const auto& r : sim->requestLog()) EXPECT_EQ(r.status / 100, 2) << r.target;
}

// A name of 1,000 characters, near the longest a TAGLIST entry holds, makes a Full WebId of
// 1,372 characters: more than the path of an attribute request held before, which then asked
// for the point itself instead of its attribute.
class LongWebIds : public LongNames {
 protected:
  void SetUp() override {
    start(R"({"dataServers": [{"name": "PISRV01", "points": [{"name": ")" + tag +
              R"(", "descriptor": "Deep point", "values": [
              {"time": "2024-03-01T00:00:00Z", "value": 1},
              {"time": "2024-03-01T01:00:00Z", "value": 2}]}]}]})",
          tag);
  }
  const std::string tag = "Deep." + std::string(995, 'N');
};

TEST_F(LongWebIds, AttributesAndValuesOfAPointWhoseWebIdOutgrowsAThousandUnits) {
  auto rows = read("PICOMP", "taglist=WORK.TAGS start='2024-03-01T00:00:00Z' "
                             "end='2024-03-01T02:00:00Z'",
                   {"Tag", "Value", "Status"});
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{tag, "1", "OK"}, {tag, "2", "OK"}}));
  bool askedAttribute = false;
  for (const auto& r : sim->requestLog()) {
    EXPECT_EQ(r.status / 100, 2) << r.target;
    askedAttribute = askedAttribute || r.path.ends_with("/attributes/pointsource");
  }
  EXPECT_TRUE(askedAttribute) << "the point's source is read by its WebId";
}

}  // namespace
