// The simulator in-process for the tests of this folder, and HTTPS clients that verify it
// against the test CA.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "piwebsim/server.h"
#include "piwebsim/text.h"
#include "tests/common/simulator.h"

// One set of certificates per test program.
inline const TestCertificates& testCertificates() {
  static TestCertificates certs;
  return certs;
}

// A client that trusts only `caFile` and checks the host name; targets go out as written.
inline std::unique_ptr<httplib::SSLClient> httpsClient(int port, const std::string& caFile,
                                                       const std::string& host = "127.0.0.1") {
  auto client = std::make_unique<httplib::SSLClient>(host, port);
  client->set_ca_cert_path(caFile.c_str());
  client->enable_server_certificate_verification(true);
  client->set_url_encode(false);
  client->set_connection_timeout(10);
  client->set_read_timeout(30);
  return client;
}

inline httplib::Result sendRequest(httplib::SSLClient& client, std::string_view method,
                                   const std::string& target, const httplib::Headers& headers = {},
                                   const std::string& body = {}) {
  if (method == "GET") return client.Get(target, headers);
  if (method == "POST") return client.Post(target, headers, body, "application/json");
  if (method == "PUT") return client.Put(target, headers, body, "application/json");
  if (method == "DELETE") return client.Delete(target, headers, body, "application/json");
  throw std::invalid_argument("no such method in the tests");
}

inline std::string basicAuthorization(std::string_view user, std::string_view password) {
  return "Basic " + piwebsim::base64Encode(std::string(user) + ":" + std::string(password));
}

class InProcessSimulator {
 public:
  // Throws std::runtime_error when the scenario is refused or the server does not start.
  explicit InProcessSimulator(std::string_view scenarioJson = {}, std::string logFile = {},
                              std::string_view now = {}) {
    std::string error;
    auto scenario = scenarioJson.empty() ? piwebsim::defaultScenario()
                                         : piwebsim::parseScenario(scenarioJson, &error);
    if (!scenario) throw std::runtime_error(error);
    const TestCertificates& certs = testCertificates();
    piwebsim::SimulatorOptions options{certs.certFile(), certs.keyFile(), std::move(logFile),
                                       std::nullopt};
    if (!now.empty()) options.now = piwebsim::parseIsoTime(now);
    sim_ = std::make_unique<piwebsim::Simulator>(std::move(*scenario), std::move(options));
    if (!sim_->start(0, &error)) throw std::runtime_error(error);
  }

  int port() const { return sim_->port(); }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port()); }
  std::unique_ptr<httplib::SSLClient> client(const std::string& host = "127.0.0.1") const {
    return httpsClient(port(), testCertificates().caFile(), host);
  }
  std::vector<piwebsim::LoggedRequest> requests() const { return sim_->requests(); }

 private:
  std::unique_ptr<piwebsim::Simulator> sim_;
};
