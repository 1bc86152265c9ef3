// The AF web bridge zovafnet loaded through the stand-in host, its vector from the module entry,
// and the PI Web API simulator's asset server as its peer. The element search is reached by
// its routine (linked in) on a connection the module made, since no table action runs it yet.
//
//   simulator(afScenario());
//   ASSERT_NE(connect(), nullptr);
//   ASSERT_NE(connectDatabase(u"Plant"), nullptr);
//   std::vector<std::string> paths = search(record);
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "afweb/bridge.h"
#include "afweb/database.h"
#include "afweb/elements.h"
#include "afweb/search.h"
#include "afweb/vector.h"
#include "host/afbridge.h"
#include "rest/chars.h"
#include "rest/rest.h"
#include "tests/common/host_fixture.h"
#include "tests/common/recorded_texts.h"
#include "tests/common/simulator.h"

inline const std::string afPassword = "s3cret-Pw!";

// The small plant the searches run on: AFSRV01\Plant with two areas, a mixer holding a tank,
// three pumps (one with a colon in its name), seven templates and three categories.
inline const std::string plantElements = R"([
  {"name": "Area1", "template": "Area", "categories": ["Process"], "elements": [
    {"name": "Pump1", "template": "Pump", "categories": ["Equipment"],
     "attributes": [{"name": "Level", "value": 1.5}]},
    {"name": "Pump:01", "template": "Pump", "categories": ["Equipment", "Line:1"]},
    {"name": "Mixer1", "categories": ["Process"], "elements": [
      {"name": "Tank1", "template": "Tank", "attributes": [{"name": "Level", "value": 2}]}]}]},
  {"name": "Area2", "template": "Area", "elements": [
    {"name": "Pump2", "template": "Pump", "attributes": [{"name": "Speed", "value": 3}]}]}])";

// A scenario with Basic access for PIDOM\piuser, AFSRV01\Plant holding elements (JSON text of
// its element array) and the other members given as JSON text.
inline std::string afScenario(const std::string& elements = plantElements,
                              const std::string& members = "") {
  std::string s =
      R"({"auth": {"methods": ["Basic"], "users": [{"name": "PIDOM\\piuser", "password": ")" +
      afPassword + R"("}]}, "assetServers": [{"name": "AFSRV01", "databases": [{"name": "Plant",
   "elementCategories": [{"name": "Equipment"}, {"name": "Process"}, {"name": "Line:1"}],
   "elementTemplates": [{"name": "Area"}, {"name": "Equipment"},
     {"name": "Pump", "baseTemplate": "Equipment"}, {"name": "Tank", "baseTemplate": "Equipment"},
     {"name": "Batch", "instanceType": "EventFrame"}, {"name": "Phase", "instanceType": "EventFrame"},
     {"name": "Shift", "instanceType": "EventFrame"}],
   "elements": )" + elements + R"(}]}])";
  if (!members.empty()) s += ", " + members;
  return s + "}";
}

class AFBridgeFixture : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    dateExtensionCacheReset();
    ASSERT_EQ(host.loadModule("zovafnet", 1, &module), 0u);
    void* entry = nullptr;
    ASSERT_EQ(host.moduleEntry(module, &entry), 0u);
    status.assign(bridgeStatusUnits, u'#');
    vector = reinterpret_cast<InitAFBridgeVectorFn>(entry)(status.data());
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(status[0], 0);
    setPageSize(0);
    isHexDigitChar(0xFF10);  // loads qknlsudb, which the host's NLS object then keeps
    poolsBefore = host.liveKernelPools();
    journalsBefore = host.liveJournals();
    extensionsBefore = host.liveExtensions();
  }

  // The connection goes before the simulator, so that its kept-alive connection closes first.
  void TearDown() override {
    disconnect();
    EXPECT_EQ(host.liveExtensions(), extensionsBefore) << "every extension object released";
    EXPECT_EQ(host.liveKernelPools(), poolsBefore) << "every pool and document released";
    EXPECT_EQ(host.liveJournals(), journalsBefore) << "every journal released";
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
    expectNoPasswordRecorded();
    sim.reset();
    if (module) host.unloadModule(module);
    dateExtensionCacheReset();
  }

  SimulatorProcess& simulator(const std::string& scenario) {
    disconnect();
    sim.reset();
    sim = std::make_unique<SimulatorProcess>(SimulatorProcess::Options{.scenario = scenario});
    host.setEnv("SSL_CERT_FILE", sim->caFile());
    host.setEnv("CURL_CA_BUNDLE", sim->caFile());
    return *sim;
  }

  // httpMaxCount of the module's vector, and of the linked routines' own.
  void setPageSize(uint32_t size) {
    vector->httpMaxCount = size;
    afBridgeVector.httpMaxCount = size;
  }

  struct ConnectArgs {
    std::u16string server = u"AFSRV01";
    std::u16string domain = u"PIDOM";
    std::u16string user = u"piuser";
    std::u16string password = wideText(afPassword);
    bool csrf = false;
    std::u16string host = u"127.0.0.1";
  };

  // ConnectAFServer as the engine calls it: fixed buffers, the CSRF marker behind the host's NUL.
  AFCONNECTION* connect(const ConnectArgs& a) {
    disconnect();
    std::vector<char16_t> hostText(hostTextUnits, 0);
    std::copy(a.host.begin(), a.host.end(), hostText.begin());
    hostText[a.host.size() + 1] = a.csrf ? csrfMarker : 0;
    auto fixed = [](const std::u16string& s, size_t units) {
      std::vector<char16_t> b(std::max(units, s.size() + 1), 0);
      std::copy(s.begin(), s.end(), b.begin());
      return b;
    };
    std::vector<char16_t> server = fixed(a.server, serverTextUnits),
                          domain = fixed(a.domain, memberTextUnits),
                          user = fixed(a.user, memberTextUnits),
                          password = fixed(a.password, memberTextUnits);
    status.assign(bridgeStatusUnits, 0);
    connection = static_cast<AFCONNECTION*>(vector->ConnectAFServer(
        hostText.data(), sim ? sim->port() : 0, server.data(), domain.data(), user.data(),
        password.data(), status.data()));
    return connection;
  }
  AFCONNECTION* connect() { return connect(ConnectArgs{}); }

  // ConnectAFDatabase with the engine's 138-unit buffer; databaseText holds what came back.
  AFCONNECTION* connectDatabase(const std::u16string& name) {
    databaseText.assign(memberTextUnits, 0);
    std::copy(name.begin(), name.end(), databaseText.begin());
    status.assign(bridgeStatusUnits, 0);
    database = static_cast<AFCONNECTION*>(
        vector->ConnectAFDatabase(connection, databaseText.data(), status.data()));
    return database;
  }

  void disconnect() {
    std::vector<char16_t> s(bridgeStatusUnits, 0);
    if (database) {
      vector->DisconnectAFDatabase(database, s.data());
      EXPECT_EQ(narrowText(s.data()), "");
      database = nullptr;
    }
    if (!connection) return;
    vector->DisconnectAFServer(connection, s.data());
    EXPECT_EQ(narrowText(s.data()), "");
    connection = nullptr;
  }

  std::string statusText() const { return narrowText(status.data()); }

  // The element search on the connected database into a list of its own, which goes with it;
  // the paths found, in list order. *rc receives the search's status.
  std::vector<std::string> search(AFActionRecord& record, uint32_t* rc, AFElementList* kept = nullptr) {
    record.databaseHandle = database;
    AFElementList list{};
    status.assign(bridgeStatusUnits, 0);
    *rc = GetElementByGuid(&record, &list, status.data());
    std::vector<std::string> paths;
    for (int32_t i = 0; i < list.count; ++i) paths.push_back(narrowText(list.items[i].path));
    if (kept) *kept = list;
    if (list.pool) objCall<kernelPoolDestroy>(list.pool);
    return paths;
  }

  std::vector<piwebsim::LoggedRequest> requests() const {
    return sim ? sim->requestLog() : std::vector<piwebsim::LoggedRequest>{};
  }
  // The logged requests whose decoded path is this one.
  std::vector<piwebsim::LoggedRequest> requestsTo(const std::string& path) const {
    std::vector<piwebsim::LoggedRequest> found;
    for (const auto& r : requests())
      if (r.path == path) found.push_back(r);
    return found;
  }
  // The logged requests whose route is this one.
  std::vector<piwebsim::LoggedRequest> requestsOn(const std::string& route) const {
    std::vector<piwebsim::LoggedRequest> found;
    for (const auto& r : requests())
      if (r.route == route) found.push_back(r);
    return found;
  }

  void expectNoPasswordRecorded() { expectSecretNotRecorded(host, afPassword); }

  void* module = nullptr;
  AFBridgeVector* vector = nullptr;
  std::unique_ptr<SimulatorProcess> sim;
  AFCONNECTION* connection = nullptr;
  AFCONNECTION* database = nullptr;
  std::vector<char16_t> status;
  std::vector<char16_t> databaseText;
  size_t poolsBefore = 0;
  size_t journalsBefore = 0;
  size_t extensionsBefore = 0;
};
