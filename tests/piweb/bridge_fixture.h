// The PI web bridge zovpinet loaded through the stand-in host, its vector from the module entry,
// and the PI Web API simulator as its peer, trusted through its test CA.
//
//   SimulatorProcess& s = simulator(scenarioWith(R"("dataServers": [{"name": "PISRV01"}])"));
//   PIConnectionHandle c = connect();
//   EXPECT_EQ(s.requestLog().at(0).path, "/piwebapi");
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/pibridge.h"
#include "rest/rest.h"
#include "tests/common/host_fixture.h"
#include "tests/common/recorded_texts.h"
#include "tests/common/simulator.h"

inline const std::string bridgeUser = "piuser";
inline const std::string bridgeDomain = "PIDOM";
inline const std::string bridgePassword = "s3cret-Pw!";

// A scenario whose other members come as JSON text ("" for none): Basic access for PIDOM\piuser.
inline std::string scenarioWith(const std::string& members, const std::string& methods =
                                                                 R"(["Basic"])") {
  std::string s = R"({"auth": {"methods": )" + methods +
                  R"(, "users": [{"name": "PIDOM\\piuser", "password": "s3cret-Pw!"}]})";
  if (!members.empty()) s += ", " + members;
  return s + "}";
}

class BridgeFixture : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    dateExtensionCacheReset();
    ASSERT_EQ(host.loadModule("zovpinet", 1, &module), 0u);
    void* entry = nullptr;
    ASSERT_EQ(host.moduleEntry(module, &entry), 0u);
    status.assign(bridgeStatusUnits, 0);
    vector = reinterpret_cast<InitPIBridgeVectorFn>(entry)(status.data());
    ASSERT_NE(vector, nullptr);
    poolsBefore = host.liveKernelPools();
    extensionsBefore = host.liveExtensions();
  }

  // The connection goes before the simulator, so that its kept-alive connection closes first.
  void TearDown() override {
    disconnect();
    EXPECT_EQ(host.liveExtensions(), extensionsBefore) << "every extension object released";
    EXPECT_EQ(host.liveKernelPools(), poolsBefore) << "every pool released";
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
    expectNoPasswordRecorded();
    sim.reset();
    if (module) host.unloadModule(module);
    dateExtensionCacheReset();
  }

  SimulatorProcess& simulator(const std::string& scenario, const std::string& now = "") {
    disconnect();
    sim.reset();
    sim = std::make_unique<SimulatorProcess>(
        SimulatorProcess::Options{.scenario = scenario, .now = now});
    host.setEnv("SSL_CERT_FILE", sim->caFile());
    host.setEnv("CURL_CA_BUNDLE", sim->caFile());
    return *sim;
  }

  struct ConnectArgs {
    std::u16string server = u"";
    std::u16string domain = u"PIDOM";
    std::u16string user = u"piuser";
    std::u16string password = u"s3cret-Pw!";
    bool csrf = false;
    std::u16string host = u"127.0.0.1";
  };

  // ConnectPIServer as the engine calls it: fixed buffers, the CSRF marker behind the host's NUL.
  PIConnectionHandle connect(const ConnectArgs& a) {
    disconnect();
    std::vector<char16_t> hostText(hostTextUnits, 0);
    std::copy(a.host.begin(), a.host.end(), hostText.begin());
    hostText[a.host.size() + 1] = a.csrf ? csrfMarker : 0;
    serverText.assign(serverTextUnits, 0);
    std::copy(a.server.begin(), a.server.end(), serverText.begin());
    std::vector<char16_t> member(memberTextUnits, 0);
    auto fixed = [](const std::u16string& s) {
      std::vector<char16_t> b(memberTextUnits, 0);
      std::copy(s.begin(), s.end(), b.begin());
      return b;
    };
    std::vector<char16_t> domain = fixed(a.domain), user = fixed(a.user),
                          password = fixed(a.password);
    status.assign(bridgeStatusUnits, 0);
    connection = vector->ConnectPIServer(hostText.data(), static_cast<uint32_t>(sim->port()),
                                         serverText.data(), member.data(), domain.data(),
                                         user.data(), password.data(), status.data());
    return connection;
  }
  PIConnectionHandle connect() { return connect(ConnectArgs{}); }

  void disconnect() {
    if (!connection) return;
    std::vector<char16_t> s(bridgeStatusUnits, 0);
    vector->DisconnectPIServer(connection, s.data());
    EXPECT_EQ(narrowText(s.data()), "");
    connection = nullptr;
  }

  std::string statusText() const { return narrowText(status.data()); }

  // The server name GetPIServerName reports, through the engine's 401-unit buffer.
  std::u16string serverName() {
    std::vector<char16_t> server(serverTextUnits, u'#'), member(memberTextUnits, u'#'),
        role(roleTextUnits, u'#');
    vector->GetPIServerName(connection, server.data(), member.data(), role.data(), status.data());
    EXPECT_EQ(member[0], 0);
    EXPECT_EQ(role[0], 0);
    return std::u16string(server.data());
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

  void expectNoPasswordRecorded() { expectSecretNotRecorded(host, bridgePassword); }

  void* module = nullptr;
  PIBridgeVector* vector = nullptr;
  std::unique_ptr<SimulatorProcess> sim;
  PIConnectionHandle connection = nullptr;
  std::vector<char16_t> status;
  std::vector<char16_t> serverText;  // the engine's server buffer of the last connect
  size_t poolsBefore = 0;
  size_t extensionsBefore = 0;
};
