// Compressed replies end to end: the stand-in host drives zovpeng with the web bridge against a
// simulator that compresses what the REST extension accepts. A recorded page and a batch read
// give the rows they give uncompressed, and the simulator's log shows what the extension
// offered and that each reply with a body went out compressed.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/simulator.h"
#include "tests/common/web_library.h"
#include "zovhost/driver.h"
#include "zovhost/host.h"

namespace {

std::string plant(const std::string& compression) {
  return R"({"auth": {"methods": ["Basic"], "users": [{"name": "PIDOM\\piuser", "password": "s3cret-Pw!"}]},
  "now": "2024-03-01T00:00:00Z", "compression": )" + compression + R"(,
  "dataServers": [{"name": "PISRV01", "points": [
    {"name": "Tank1.Level", "pointType": "Float64", "descriptor": "Tank one",
     "values": [{"time": "2024-01-01T00:00:00Z", "value": 1.5},
                {"time": "2024-01-01T01:00:00Z", "value": 2.5},
                {"time": "2024-01-01T02:00:00Z", "bad": "I/O Timeout"}]},
    {"name": "Tank2.Level", "pointType": "Float64",
     "values": [{"time": "2024-01-01T00:30:00Z", "value": 7}]},
    {"name": "Flow", "pointType": "Float32", "values": {"kind": "ramp",
     "origin": "2024-01-01T00:00:00Z", "step": "1m", "slope": 1}}]}]})";
}

using Rows = std::vector<std::vector<std::string>>;

struct Mode {
  const char* label;
  std::string compression;  // the scenario's member
  const char* encoding;     // what the log shows for a reply with a body
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.label; }

class CompressedReplies : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimulatorProcess>(
        SimulatorProcess::Options{.scenario = plant(GetParam().compression)});
    ASSERT_EQ(startWebLibrary(host, pi, *sim), "");
  }
  void TearDown() override {
    EXPECT_EQ(pi.deassign("pi"), 0u);
    EXPECT_EQ(host.liveKernelPools(), 0u);
    pi.terminate();
    EXPECT_EQ(host.livePools(), 0u);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
  }

  Rows read(const std::string& member, const std::string& options,
            const std::vector<std::string>& columns) {
    WebRead r = readWebTable(pi, member, options, columns);
    EXPECT_EQ(r.rc, 0u) << member << ": " << r.failedIn;
    EXPECT_EQ(r.missing, std::vector<std::string>{});
    EXPECT_EQ(r.closeRc, 0u);
    return r.rows;
  }

  // Every request so far offered gzip, and every reply with a status that carries a body went
  // out in the mode's coding; `path` was among them.
  void expectLogged(const std::string& method, const std::string& path) {
    bool seen = false;
    for (const piwebsim::LoggedRequest& r : sim->requestLog()) {
      SCOPED_TRACE(r.method + " " + r.target);
      EXPECT_NE(r.header("Accept-Encoding").find("gzip"), std::string::npos);
      EXPECT_EQ(r.headerCount("Accept-Encoding"), 1u);
      if (r.status != 401) {
        EXPECT_EQ(r.encoding, GetParam().encoding);
      }
      seen |= r.method == method && r.path.find(path) != std::string::npos;
    }
    EXPECT_TRUE(seen) << method << " " << path << " was not sent";
  }

  std::unique_ptr<SimulatorProcess> sim;
  zov::Host host;
  zov::EngineDriver pi{host};
};

TEST_P(CompressedReplies, RecordedPage) {
  EXPECT_EQ(read("Tank1.Level", "start='2024-01-01T00:00:00Z' end='2024-01-02T00:00:00Z'",
                 {"Tag", "Value", "Status"}),
            (Rows{{"Tank1.Level", "1.5", "OK"},
                  {"Tank1.Level", "2.5", "OK"},
                  {"Tank1.Level", ".", "I/O Timeout"}}));
  Rows ramp = read("Flow", "start='2024-01-01T00:00:00Z' end='2024-01-01T01:00:00Z'",
                   {"Tag", "Value"});
  ASSERT_EQ(ramp.size(), 61u) << "a page large enough to compress well";
  EXPECT_EQ(ramp.front(), (std::vector<std::string>{"Flow", "0"}));
  EXPECT_EQ(ramp.back(), (std::vector<std::string>{"Flow", "60"}));
  expectLogged("GET", "/recorded");
}

TEST_P(CompressedReplies, BatchRead) {
  EXPECT_EQ(read("PIPOINT", "tagfilter='Tank*'", {"Tag", "pointtype", "descriptor"}),
            (Rows{{"Tank1.Level", "Float64", "Tank one"}, {"Tank2.Level", "Float64", ""}}));
  expectLogged("POST", "/piwebapi/batch");
}

INSTANTIATE_TEST_SUITE_P(
    E2E, CompressedReplies,
    ::testing::Values(Mode{"Compressed", R"({"enabled": true})", "gzip"},
                      Mode{"Plain", R"({"enabled": false})", ""}),
    [](const auto& info) { return info.param.label; });

}  // namespace
