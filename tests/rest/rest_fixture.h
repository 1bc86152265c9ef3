// The REST library's requests against the PI Web API simulator: a stand-in host trusting the
// simulator's test CA, qkerest and qkejson loaded, one REST instance and a caller journal.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "rest/call.h"
#include "rest/rest.h"
#include "tests/common/host_fixture.h"
#include "tests/common/recorded_texts.h"
#include "tests/common/simulator.h"


inline const std::string simUser = "PIDOM\\piuser";
inline const std::string simPassword = "s3cret-Pw!";

// A scenario with the given auth methods, the one user above, and these faults.
inline std::string restScenario(const std::string& methods, const std::string& faults = "[]") {
  return R"({"auth": {"methods": )" + methods +
         R"(, "users": [{"name": "PIDOM\\piuser", "password": "s3cret-Pw!"}]}, "faults": )" +
         faults + "}";
}

class RestSimFixture : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    rest = static_cast<QkerestExtension*>(
        objCall<kernelLoadExtension>(kernel, qkerestName, 7, nullptr));
    qkejson = static_cast<QkejsonExtension*>(
        objCall<kernelLoadExtension>(kernel, qkejsonName, 7, nullptr));
    ASSERT_NE(rest, nullptr);
    ASSERT_NE(qkejson, nullptr);
    instance = tableCall<qkerestNewInstance>(rest, static_cast<HostJournal*>(nullptr));
    ASSERT_NE(instance, nullptr);
    const uint8_t zeroed[40] = {};
    journal = objCall<kernelCreateJournal>(kernel, zeroed, 0, "zovpinet");
    poolsBefore = host.liveKernelPools();
  }
  // The instance goes before the simulator, so that its kept-alive connection is closed first.
  void TearDown() override {
    if (instance) objCall<restInstanceDestroy>(instance);
    if (qkejson) objCall<qkejsonDestroy>(qkejson);
    if (rest) objCall<qkerestDestroy>(rest);
    if (journal) objCall<journalDestroy>(journal);
    EXPECT_EQ(host.liveExtensions(), 0u);
    EXPECT_EQ(host.liveKernelPools(), poolsBefore);
    EXPECT_TRUE(host.violations().empty());
    expectNoCredentialInRecordings();
  }

  // A new simulator for this scenario; a fresh instance, whose connection is to no old one.
  SimulatorProcess& simulator(const std::string& scenario) {
    if (sim) {
      objCall<restInstanceDestroy>(instance);
      instance = tableCall<qkerestNewInstance>(rest, static_cast<HostJournal*>(nullptr));
      sim.reset();
    }
    sim = std::make_unique<SimulatorProcess>(SimulatorProcess::Options{.scenario = scenario});
    host.setEnv("SSL_CERT_FILE", sim->caFile());
    hostText = u"127.0.0.1";
    port = static_cast<uint32_t>(sim->port());
    return *sim;
  }
  std::u16string url(const std::string& pathAndQuery) const {
    return wideText("https://127.0.0.1:" + std::to_string(port) + pathAndQuery);
  }

  std::vector<uint32_t> issuedCodes() const {
    std::vector<uint32_t> codes;
    for (const auto& i : host.issued()) codes.push_back(i.code);
    return codes;
  }
  // The integer arguments of the printed messages of catalog 1026 with this number.
  std::vector<int32_t> printedNumbers(uint32_t number) const {
    std::vector<int32_t> values;
    for (const auto& m : host.printed()) {
      if (m.catalog != 1026 || m.number != number) continue;
      int32_t v = -1;
      if (!m.args.empty() && m.args[0].size() == 4) std::memcpy(&v, m.args[0].data(), 4);
      values.push_back(v);
    }
    return values;
  }
  size_t requestsLogged() const { return sim ? sim->requestLog().size() : 0; }

  void expectNoCredentialInRecordings() { expectSecretNotRecorded(host, simPassword); }

  std::unique_ptr<SimulatorProcess> sim;
  QkerestExtension* rest = nullptr;
  QkejsonExtension* qkejson = nullptr;
  RestInstance* instance = nullptr;
  HostJournal* journal = nullptr;
  std::u16string hostText;
  uint32_t port = 0;
  size_t poolsBefore = 0;
  const std::u16string user = wideText(simUser);
  const std::u16string password = wideText(simPassword);
};
