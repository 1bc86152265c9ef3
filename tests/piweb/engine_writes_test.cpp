// The engine's write paths with the web bridge bound, end to end: the stand-in host's write
// drive and member operations through zovpeng and zovpinet against the simulator. Every path
// ends with the bridge's refusal, and nothing that writes reaches the simulator.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pieng/engine.h"
#include "pieng/picall.h"
#include "pieng/table.h"
#include "support/messages.h"
#include "tests/common/simulator.h"
#include "tests/common/web_library.h"
#include "zovhost/driver.h"
#include "zovhost/host.h"
#include "zovhost/writer.h"

namespace {

// Runs loads, a delete and a rename through one EngineDriver on one Host, against a simulated
// server that holds a point with pointsource Vantrel and one with pointsource R. Each case runs
// one operation and then checks its return code, the engine's own status code and the single
// bridge line. Host and driver live on from case to case, so the recordings are emptied before
// each run. The simulator's request log is never emptied and is scanned once at the end, over all
// cases together.
const std::string plant = R"({"auth": {"methods": ["Basic"], "users": [{"name": "PIDOM\\piuser", "password": "s3cret-Pw!"}]},
  "dataServers": [{"name": "PISRV01", "points": [
    {"name": "Ours.Level", "pointType": "Float32", "attributes": {"pointsource": "Vantrel"}},
    {"name": "Theirs.Level", "pointType": "Float32", "attributes": {"pointsource": "R"}}]}]})";

class WebWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimulatorProcess>(SimulatorProcess::Options{.scenario = plant});
    ASSERT_EQ(startWebLibrary(host, pi, *sim), "");
    // The process id keeps test processes that run side by side from overwriting or removing each
    // other's file.
    csv = (std::filesystem::temp_directory_path() /
           ("zov_web_writes_" + std::to_string(::getpid()) + ".csv"))
              .string();
    // The stream is a temporary that dies at the semicolon, so the text is flushed and the file
    // closed before a load opens it.
    std::ofstream(csv) << "Timestamp,Value\n2026-01-01T01:00:00,1\n";
  }
  void TearDown() override {
    // The driver is ended before the checks, so a pool that is still live here was not given back
    // by the engine.
    pi.terminate();
    std::filesystem::remove(csv);
    EXPECT_EQ(host.livePools(), 0u);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
  }

  // The bridge's lines issued after the engine's codes.
  std::vector<std::string> bridgeLines() const {
    std::vector<std::string> lines;
    for (const auto& s : host.issued())
      if (s.code == statusBridgeLine && !s.args.empty()) lines.push_back(s.args[0].c_str());
    return lines;
  }
  // Tells only that the code came up since the last clearing; its place among the other codes is
  // not looked at.
  bool issued(uint32_t code) const {
    return std::any_of(host.issued().begin(), host.issued().end(), [&](const auto& s) { return s.code == code; });
  }

  // Members are destroyed from the last to the first, so pi goes before the host it was built on,
  // and the simulator goes last.
  std::unique_ptr<SimulatorProcess> sim;
  zov::Host host;
  zov::EngineDriver pi{host};
  std::string csv;
};

TEST_F(WebWrites, EveryWritePathEndsInTheBridgesRefusal) {
  struct Case {
    const char* what;
    std::function<uint32_t()> run;
    uint32_t rc;
    uint32_t engineCode;  // issued before the bridge's line
    std::string line;
  };
  std::ostringstream out, err;
  auto load = [&](const char* member) {
    // member is copied because it is a parameter of load and is gone once load returns; the
    // streams outlive the table and can be held by reference.
    return [&, member] { return zov::loadMember(pi, host, "pi", member, "", csv, out, err); };
  };
  const Case cases[] = {
      {"a new point", load("New.Level"), statusNotWritable, piExecuteCreate.failure,
       "Vantrel does not support tag creation using PI Web API."},
      {"appending to a point of ours", load("Ours.Level"), statusOpenFailed, piExecuteRead.failure,
       "Vantrel does not support tag append using PI Web API."},
      {"appending to a point of another", load("Theirs.Level"), statusOpenFailed, piExecuteRead.failure,
       "PI Point \\\\PISRV01\\Theirs.Level was not created by ZOV and cannot be updated."},
      {"deleting a point of ours", [&] { return pi.remove("pi", "Ours.Level"); }, statusDeleteRefused, piDeleteTag.failure,
       "Vantrel does not support tag delete using PI Web API."},
      {"renaming a point of ours", [&] { return pi.rename("pi", "Ours.Level", "Ours.Other"); }, statusRenameRefused,
       piRenameTag.failure, "Vantrel does not support tag rename using PI Web API."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Without this the comparison of the bridge lines would fail from the second case on, which
    // would find two lines instead of one.
    host.clearRecordings();
    EXPECT_EQ(k.run(), k.rc);
    EXPECT_TRUE(issued(k.engineCode));
    EXPECT_EQ(bridgeLines(), std::vector<std::string>{k.line});
  }
  // POST is in the list although the batch itself is one: only the body is searched for these
  // words, where they would name a sub-request.
  const char* writeMethods[] = {"POST", "PUT", "PATCH", "DELETE"};
  std::vector<piwebsim::LoggedRequest> log = sim->requestLog();
  // Guards the loop below, which would pass without checking anything if the log were empty.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& r) { return r.path.find("/points") != std::string::npos; }))
      << "the points were looked up";
  for (const piwebsim::LoggedRequest& r : log) {
    SCOPED_TRACE(r.method + " " + r.target);
    // A batch may only carry reads: no method word but GET in its body.
    bool reads = r.method == "GET" ||
                 (r.method == "POST" && r.path == "/piwebapi/batch" &&
                  std::none_of(std::begin(writeMethods), std::end(writeMethods),
                               [&](const char* m) { return r.body.find(m) != std::string::npos; }));
    EXPECT_TRUE(reads) << "nothing that writes is sent";
  }
}

}  // namespace
