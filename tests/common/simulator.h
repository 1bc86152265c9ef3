// The PI Web API simulator as a child process of a test, and the test certificates it serves.
//
//   SimulatorProcess sim({.scenario = R"({"auth": {"methods": ["Basic"], ...}})"});
//   ... https://127.0.0.1:sim.port()/piwebapi, trusting sim.caFile() ...
//   EXPECT_EQ(sim.requestLog().at(0).path, "/piwebapi");
//
// The child goes when the object goes (SIGTERM, then SIGKILL after a bounded wait, and reaped),
// and also when the test process dies without cleaning up: it watches its standard input, a
// pipe whose other end only this process holds.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "piwebsim/request_log.h"

// A test CA and a server certificate for 127.0.0.1 and localhost, made by
// tools/make-test-certs.sh in a fresh temporary directory that goes with the object.
class TestCertificates {
 public:
  TestCertificates();  // throws std::runtime_error when the script fails
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  const std::string& dir() const { return dir_; }
  std::string caFile() const { return dir_ + "/ca.pem"; }
  std::string certFile() const { return dir_ + "/server.pem"; }
  std::string keyFile() const { return dir_ + "/server.key"; }

  static const char* scriptPath();

 private:
  std::string dir_;
};

class SimulatorProcess {
 public:
  struct Options {
    std::string scenario{};                 // scenario JSON text; empty: the simulator's default
    std::string now{};                      // --now value; empty: none
    std::vector<std::string> extraArguments{};
  };

  SimulatorProcess() : SimulatorProcess(Options{}) {}
  // Starts the child and reads its port; throws std::runtime_error (with the child's standard
  // error) when it does not come up in time.
  explicit SimulatorProcess(Options options);
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string caFile() const { return certs_.caFile(); }
  std::string baseUrl() const;  // "https://127.0.0.1:PORT"

  // The requests logged so far; the simulator logs a request before it replies.
  std::vector<piwebsim::LoggedRequest> requestLog() const;
  std::string errorOutput() const;  // the child's standard error so far

  // Ends the child (SIGTERM; SIGKILL when it does not go within a bound) and reaps it; later
  // calls only repeat the answer: its exit code, or 128 + the signal that ended it. A clean
  // stop is 0; sanitizer findings in the child make it non-zero.
  int stop();

  static const char* binaryPath();

 private:

  TestCertificates certs_;  // its directory also holds the scenario, log and stderr files
  pid_t pid_ = -1;
  int stdinFd_ = -1;        // write end of the child's standard input
  int stdoutFd_ = -1;       // read end of the child's standard output
  int port_ = 0;
  int exitCode_ = -1;       // set by stop()
};
