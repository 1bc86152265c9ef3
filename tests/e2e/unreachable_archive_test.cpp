// A PI Web API server whose data archive is not connected answers every point search inside a
// batch with a failed part (status 502, the outer reply 207). Through the stand-in host, the
// engine and the web bridge, each read of the library fails with the server's text instead of
// listing nothing or calling an existing point missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/simulator.h"
#include "tests/common/web_library.h"
#include "zovhost/driver.h"
#include "zovhost/host.h"
#include "zovhost/hosttables.h"

namespace {

const std::string archiveDown = R"({"auth": {"methods": ["Basic"], "users": [{"name": "PIDOM\\piuser", "password": "s3cret-Pw!"}]},
  "now": "2024-03-01T00:00:00Z",
  "dataServers": [{"name": "PISRV01", "isConnected": false, "points": [
    {"name": "Tank1.Level", "values": [{"time": "2024-01-01T00:00:00Z", "value": 1.5}]}]}]})";

const std::string unreachable = "Cannot connect to the PI Data Archive 'PISRV01'.";

class UnreachableArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimulatorProcess>(SimulatorProcess::Options{.scenario = archiveDown});
    ASSERT_EQ(startWebLibrary(host, pi, *sim), "");
  }
  void TearDown() override {
    EXPECT_EQ(pi.deassign("pi"), 0u);
    pi.terminate();
    EXPECT_EQ(host.livePools(), 0u);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
  }
  // Whether a status issued since `from` carries the server's text.
  bool saidUnreachable(size_t from) const {
    const auto& issued = host.issued();
    return std::any_of(issued.begin() + static_cast<long>(std::min(from, issued.size())),
                       issued.end(), [](const zov::IssuedStatus& s) {
                         return s.text.find(unreachable) != std::string::npos;
                       });
  }

  std::unique_ptr<SimulatorProcess> sim;
  zov::Host host;
  zov::EngineDriver pi{host};
};

TEST_F(UnreachableArchive, TheDirectoryFailsWithTheServersText) {
  const size_t before = host.issued().size();
  zov::Listing listing;
  EXPECT_NE(pi.listDirectory("pi", &listing), 0u);
  EXPECT_TRUE(saidUnreachable(before));
}

TEST_F(UnreachableArchive, PointListAndTagListReadsFailWithTheServersText) {
  zov::defineTable(host, "WORK", "TAGS", {{"TAG", zov::charType, 32}},
                   {{std::string("Tank1.Level")}});
  const struct {
    const char* member;
    const char* options;
  } reads[] = {
      {"PIPOINT", ""},
      {"PICOMP", "taglist=WORK.TAGS"},
      {"PICOMP", "taglist=WORK.TAGS select=snapshot"},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(std::string(r.member) + "(" + r.options + ")");
    const size_t before = host.issued().size();
    WebRead read = readWebTable(pi, r.member, r.options, {"Tag"});
    EXPECT_NE(read.rc, 0u);
    EXPECT_TRUE(read.rows.empty());
    EXPECT_TRUE(saidUnreachable(before));
  }
}

}  // namespace
