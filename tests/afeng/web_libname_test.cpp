// LIBNAME of the PIAF engine in web mode: zovaeng and zovafnet through the stand-in host
// against the simulator's asset server. The host a web library needs, the prompt's HOST and
// PORT fields, and TEST_HTTP_MAXCOUNT written into the bridge's vector with its log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/afbridge.h"
#include "tests/common/host_fixture.h"
#include "tests/common/simulator.h"
#include "zovhost/driver.h"
#include "zovhost/windows.h"

namespace {

// Codes are listed in the order they are issued, innermost cause first; assignFailed comes last
// and is also what assign returns.
constexpr uint32_t assignFailed = 0x80403806u;
constexpr uint32_t noHost = 0x80201033u;
constexpr uint32_t promptFailed = 0x80201047u;
constexpr uint32_t portOutOfRange = 0x8020104Au;

// In this raw string the doubled backslash is a JSON escape, so the simulator's user is
// PIDOM\piuser, matching the domain and user in planted.
const std::string plantScenario =
    R"({"auth": {"methods": ["Basic"], "users": [{"name": "PIDOM\\piuser", "password": "s3cret-Pw!"}]},
        "assetServers": [{"name": "AFSRV01", "databases": [{"name": "Plant", "elements": []}]}]})";
const std::string planted = "domain=PIDOM user=piuser password='s3cret-Pw!'";

class AFWebLibname : public HostFixture {
 protected:
  // The simulator starts first because its caFile() feeds the two certificate variables. The whole
  // environment is set before the engine starts, and the host variable is removed so that a value
  // left on the machine cannot supply a host.
  void SetUp() override {
    HostFixture::SetUp();
    sim = std::make_unique<SimulatorProcess>(SimulatorProcess::Options{.scenario = plantScenario});
    host.setEnv("SSL_CERT_FILE", sim->caFile());
    host.setEnv("CURL_CA_BUNDLE", sim->caFile());
    host.setEnv("ZOV_PI_WEB_API", "YES");
    host.unsetEnv("ZOV_PI_WEB_API_HOST");
    ASSERT_EQ(af.start("zovaeng"), 0u);
  }
  void TearDown() override {
    // The engine terminates before the pools are counted, since a pool it still held would show up
    // as live; the simulator goes last, so it can still answer during termination.
    EXPECT_EQ(af.terminate(), 0u);
    EXPECT_EQ(host.livePools(), 0u);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
    sim.reset();
  }

  std::string hostOption() const { return "host='127.0.0.1' port=" + std::to_string(sim->port()); }
  std::vector<uint32_t> issuedCodes() const {
    std::vector<uint32_t> codes;
    for (const auto& s : host.issued()) codes.push_back(s.code);
    return codes;
  }
  bool logged(const std::string& line) const {
    const auto& lines = host.logLines();
    return std::any_of(lines.begin(), lines.end(), [&](const zov::LogLine& l) { return l.text == line; });
  }
  // The vector zovafnet's entry hands out: the one the engine bound, a static of the module.
  AFBridgeVector* boundVector() {
    // This load exists only to reach the entry, and the status buffer is prefilled so it does not
    // start out empty. The pointer outlives the load released here, so it is usable only while
    // another load keeps the module in memory.
    void* module = nullptr;
    EXPECT_EQ(host.loadModule("zovafnet", 1, &module), 0u);
    void* entry = nullptr;
    EXPECT_EQ(host.moduleEntry(module, &entry), 0u);
    std::u16string status(bridgeStatusUnits, u'#');
    auto* vector = reinterpret_cast<InitAFBridgeVectorFn>(entry)(status.data());
    host.unloadModule(module);
    return vector;
  }
  zov::WindowScript& script() { return zov::windowScript(host); }

  std::unique_ptr<SimulatorProcess> sim;
  zov::EngineDriver af{host};
  std::string shown;
};

TEST_F(AFWebLibname, AWebLibraryNeedsAHost) {
  // The options carry a database and credentials but neither host nor port, and the environment's
  // host was removed in SetUp.
  EXPECT_EQ(af.assign("af", "AFSRV01", "database=Plant " + planted, &shown), assignFailed);
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{noHost, assignFailed}));
  EXPECT_TRUE(sim->requestLog().empty()) << "nothing is sent without a host";

  // The environment's host stands in for the option; the port still comes from the option.
  host.clearRecordings();
  host.setEnv("ZOV_PI_WEB_API_HOST", "127.0.0.1");
  ASSERT_EQ(af.assign("af", "AFSRV01", "port=" + std::to_string(sim->port()) + " database=Plant " + planted, &shown),
            0u);
  EXPECT_EQ(shown, "\\\\AFSRV01\\Plant");
  ASSERT_FALSE(host.printed().empty());
  EXPECT_EQ(host.printed()[0].number, 139u) << "the web host is told";
  EXPECT_EQ(af.deassign("af"), 0u);
}

TEST_F(AFWebLibname, PromptTakesHostAndPort) {
  // The dialog's input is queued before assign, because the prompt opens and is answered inside
  // that call.
  script().type("Host:", "127.0.0.1").type("Port:", std::to_string(sim->port())).type("Database:", "Plant").pressOk();
  ASSERT_EQ(af.assign("af", "AFSRV01", "dbprompt=yes defer=no " + planted, &shown), 0u);
  EXPECT_EQ(shown, "\\\\AFSRV01\\Plant");
  EXPECT_FALSE(sim->requestLog().empty()) << "the typed port reached the simulator";
  EXPECT_EQ(af.deassign("af"), 0u);

  // A port past 65535 never reaches the bridge.
  host.clearRecordings();
  // clearRecordings empties the host's recordings, not the simulator's log, which still holds the
  // first assignment's requests; hence the comparison with a count taken beforehand.
  const size_t before = sim->requestLog().size();
  script().type("Host:", "127.0.0.1").type("Port:", "70000").pressOk();
  EXPECT_EQ(af.assign("af", "AFSRV01", "dbprompt=yes defer=no " + planted, &shown), assignFailed);
  // One refusal passes through three levels: the port check rejects 70000, then the prompt fails,
  // then the assignment.
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{portOutOfRange, promptFailed, assignFailed}));
  EXPECT_EQ(sim->requestLog().size(), before);
}

TEST_F(AFWebLibname, TestHttpMaxCountIsStoredInTheVectorAndLogged) {
  struct Case {
    std::string value;
    uint32_t rc;
    uint32_t stored;
    std::string line;
  };
  // Zero is stored as 0 although the log line speaks of the default 1000. Running 5000 first shows
  // that the 0 really overwrites an earlier value. 10001 is refused, and the vector then reads 0.
  const Case cases[] = {
      {"5000", 0, 5000, "HTTP MaxCount has been altered from 1000 to 5000. This may degrade performance."},
      {"0", 0, 0, "HTTP MaxCount has been reset to its default value of 1000."},
      {"10001", assignFailed, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    host.clearRecordings();
    EXPECT_EQ(af.assign("af", "AFSRV01", hostOption() + " database=Plant test_http_maxcount=" + c.value + " " + planted,
                        &shown),
              c.rc);
    // The vector is read before deassign, while a successful assignment is still in place.
    EXPECT_EQ(boundVector()->httpMaxCount, c.stored);
    if (!c.line.empty()) {
      EXPECT_TRUE(logged(c.line)) << c.line;
    }
    EXPECT_FALSE(logged("TEST_HTTP_MAXCOUNT has no effect on Windows when using the OSIsoft native API."));
    // A refused assignment leaves no libref to release, so only the successful cases deassign.
    if (c.rc == 0) {
      EXPECT_EQ(af.deassign("af"), 0u);
    }
  }
}

}  // namespace
