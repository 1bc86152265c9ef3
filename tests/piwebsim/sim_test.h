// The simulator in-process for the tests of this folder, and HTTPS clients that verify it
// against the test CA.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "piwebsim/af.h"
#include "piwebsim/points.h"
#include "piwebsim/routes.h"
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

// A reply body as JSON; a body that is no JSON fails the test.
inline rapidjson::Document parse(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  EXPECT_FALSE(doc.HasParseError()) << text;
  return doc;
}

inline std::string str(const rapidjson::Value& v) {
  return std::string(v.GetString(), v.GetStringLength());
}

inline std::string basicAuthorization(std::string_view user, std::string_view password) {
  return "Basic " + piwebsim::base64Encode(std::string(user) + ":" + std::string(password));
}

// The route table without the HTTP layer, for tests that ask many questions of one scenario.
//
//   RouteClient routes(piwebsim::defaultScenario(clock));
//   piwebsim::Reply reply = routes.get("/piwebapi/points/" + routes.webIdOf("SINUSOID"));
class RouteClient {
 public:
  static constexpr std::string_view kNow = "2024-03-01T12:00:00Z";
  static constexpr std::string_view kOrigin = "https://sim.test:443";

  // builtin:NAME or scenario text; the clock is kNow.
  explicit RouteClient(std::string_view scenario = "builtin:default") {
    std::string error;
    clock_ = *piwebsim::parseIsoTime(kNow);
    auto parsed = scenario.rfind("builtin:", 0) == 0
                      ? piwebsim::loadScenario(std::string(scenario), &error, clock_)
                      : piwebsim::parseScenario(scenario, &error, clock_);
    if (!parsed) throw std::runtime_error(error);
    scenario_ = std::move(*parsed);
  }

  piwebsim::Reply send(std::string_view method, std::string_view target,
                       std::string body = {}) const {
    piwebsim::RouteRequest request;
    request.method = std::string(method);
    piwebsim::splitTarget(target, &request.path, &request.query);
    request.body = std::move(body);
    request.origin = std::string(kOrigin);
    piwebsim::RouteContext context{scenario_, clock_};
    return piwebsim::dispatchRoute(context, request);
  }
  piwebsim::Reply get(std::string_view target) const { return send("GET", target); }

  const piwebsim::Scenario& scenario() const { return scenario_; }
  std::string serverWebId(size_t index = 0) const { return scenario_.dataServers.at(index).webId; }
  // Web id of a point of the first data server; throws when there is none of that name.
  std::string webIdOf(std::string_view name) const {
    const piwebsim::Point* p = scenario_.dataServers.at(0).points->findByName(name);
    if (!p) throw std::runtime_error("no point " + std::string(name));
    return p->webId;
  }
  // Full web id of an asset object by its path; throws when there is none.
  std::string assetWebId(std::string_view path) const {
    const piwebsim::AfRef* ref = scenario_.assetServers->findPath(path);
    if (!ref) throw std::runtime_error("no asset object " + std::string(path));
    return scenario_.assetServers->ids(*ref).full;
  }

 private:
  piwebsim::Scenario scenario_;
  piwebsim::TimePoint clock_;
};

class InProcessSimulator {
 public:
  // Scenario text or builtin:NAME; compressReplies switches the scenario's compression on.
  // Throws std::runtime_error when the scenario is refused or the server does not start.
  explicit InProcessSimulator(std::string_view scenarioJson = {}, std::string logFile = {},
                              std::string_view now = {}, bool compressReplies = false) {
    std::string error;
    std::optional<piwebsim::TimePoint> clock;
    if (!now.empty()) clock = piwebsim::parseIsoTime(now);
    auto scenario = scenarioJson.empty() ? piwebsim::defaultScenario(clock)
                    : scenarioJson.rfind("builtin:", 0) == 0
                        ? piwebsim::loadScenario(std::string(scenarioJson), &error, clock)
                        : piwebsim::parseScenario(scenarioJson, &error, clock);
    if (!scenario) throw std::runtime_error(error);
    if (compressReplies) scenario->compression.enabled = true;
    const TestCertificates& certs = testCertificates();
    piwebsim::SimulatorOptions options{certs.certFile(), certs.keyFile(), std::move(logFile),
                                       clock};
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
