// The simulator's HTTPS server: authentication, CSRF rule, fault injection and the request log
// around the route table. Runs in-process (tests) or behind main.cpp.
//
//   piwebsim::Simulator sim(scenario, {.certFile = "server.pem", .keyFile = "server.key"});
//   std::string error;
//   if (!sim.start(0, &error)) ...;   // then https://127.0.0.1:sim.port()/piwebapi
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "piwebsim/request_log.h"
#include "piwebsim/scenario.h"

namespace piwebsim {

struct SimulatorOptions {
  std::string certFile;             // server certificate (PEM)
  std::string keyFile;              // its private key (PEM)
  std::string logFile;              // request log as JSON lines; empty: in memory only
  std::optional<TimePoint> now;     // overrides the scenario's clock
  int latencyMs = 0;                // waited before each reply: a network's round trip
  std::string keytab{};             // service keys for Negotiate; overrides the scenario's
};

class Simulator {
 public:
  Simulator(Scenario scenario, SimulatorOptions options);
  ~Simulator();  // stops
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Listens on 127.0.0.1:port (0 picks a free port) and serves on a background thread.
  bool start(int port, std::string* error);
  void stop();
  int port() const;

  std::vector<LoggedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace piwebsim
