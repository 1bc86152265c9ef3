// The PI Web API simulator as a child process of a test.
#include "tests/common/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Bounds on a child that hangs: CI must not wait on it for ever.
constexpr auto kScriptTimeout = std::chrono::seconds(60);
// Covers the time from the fork to the child's "listening on" line.
constexpr auto kStartTimeout = std::chrono::seconds(30);
// The grace between SIGTERM and SIGKILL in stop().
constexpr auto kStopTimeout = std::chrono::seconds(10);

std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/piwebsim-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
  return pattern;
}

// A missing file reads as "", so error messages can include it unchecked.
std::string readFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for the child until the deadline; true when it was reaped.
bool reapBy(pid_t pid, Clock::time_point deadline, int* status) {
  while (true) {
    pid_t done = waitpid(pid, status, WNOHANG);
    // ECHILD means there is no such child left to wait for, so it counts as reaped and *status
    // keeps the caller's value. An interrupted waitpid simply goes round again.
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The child's exit code, or 128 + the signal that ended it.
int killAndReap(pid_t pid, std::chrono::seconds grace) {
  int status = 0;
  kill(pid, SIGTERM);
  // SIGKILL cannot be caught, so the blocking waitpid after it needs no deadline. A child ended
  // that way yields 128 + 9 = 137.
  if (!reapBy(pid, Clock::now() + grace, &status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The child side of a fork: only async-signal-safe calls until exec.
[[noreturn]] void execChild(const std::vector<char*>& argv, int in, int out, int err) {
  sigset_t none;
  sigemptyset(&none);
  // The mask is inherited through exec; a blocked SIGTERM would turn every stop into a full wait
  // and a SIGKILL.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // A descriptor of -1 leaves the stream as inherited. The dup2 copies lose O_CLOEXEC and so stay
  // open in the new program.
  if (in >= 0) dup2(in, STDIN_FILENO);
  if (out >= 0) dup2(out, STDOUT_FILENO);
  if (err >= 0) dup2(err, STDERR_FILENO);
  execv(argv[0], argv.data());
  static const char kFailed[] = "exec failed\n";
  (void)!write(STDERR_FILENO, kFailed, sizeof kFailed - 1);
  _exit(127);
}

std::vector<char*> argvOf(std::vector<std::string>& args) {
  // The pointers refer to the caller's strings, so args must outlive the exec and stay unchanged.
  // Callers build this before fork, because push_back may allocate.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

const char* TestCertificates::scriptPath() { return ZOV_MAKE_TEST_CERTS; }

TestCertificates::TestCertificates() : dir_(makeTempDir()) {
  std::vector<std::string> args = {"/bin/sh", scriptPath(), dir_};
  std::vector<char*> argv = argvOf(args);
  std::string errFile = dir_ + "/make-test-certs.err";
  int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = fork();
  if (pid == 0) execChild(argv, -1, err, err);
  if (err >= 0) close(err);
  int status = 0;
  // A failed fork leaves reaped false too, so it ends in the same exception as a script that hangs
  // or fails.
  bool reaped = pid > 0 && reapBy(pid, Clock::now() + kScriptTimeout, &status);
  if (pid > 0 && !reaped) killAndReap(pid, std::chrono::seconds(1));
  if (!reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The script's output lies in the folder about to be removed, so it is read first. The removal
    // is needed here because a throwing constructor gets no destructor call.
    std::string output = readFile(errFile);
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("make-test-certs.sh failed: " + output);
  }
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

const char* SimulatorProcess::binaryPath() { return ZOV_PIWEBSIM_BINARY; }

// certs_ is a member and thus complete before this body runs, so its files can be named at once.
// Port 0 lets the system choose; the real port is read from the child's output.
SimulatorProcess::SimulatorProcess(Options options) {
  std::vector<std::string> args = {binaryPath(),       "--listen", "127.0.0.1:0",
                                   "--cert",           certs_.certFile(),
                                   "--key",            certs_.keyFile(),
                                   "--log",            certs_.dir() + "/requests.jsonl",
                                   "--exit-on-stdin-eof"};
  if (!options.scenario.empty()) {
    std::string file = certs_.dir() + "/scenario.json";
    // The temporary stream closes at the end of this statement, so the scenario is written out
    // before the child starts.
    std::ofstream(file, std::ios::binary) << options.scenario;
    args.insert(args.end(), {"--scenario", file});
  }
  if (!options.now.empty()) args.insert(args.end(), {"--now", options.now});
  args.insert(args.end(), options.extraArguments.begin(), options.extraArguments.end());
  std::vector<char*> argv = argvOf(args);

  int in[2], out[2];
  // O_CLOEXEC keeps in[1] out of the child. Holding its own write end, it would never see end of
  // file on its input.
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  std::string errFile = certs_.dir() + "/stderr.txt";
  int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = fork();
  if (pid_ == 0) execChild(argv, in[0], out[1], err);
  close(in[0]);
  // With the parent's copy closed, the child holds the write end, and read returns 0 once it has
  // ended.
  close(out[1]);
  if (err >= 0) close(err);
  // Stored before the fork result is checked, so that stop() closes both pipe ends on failure as
  // well.
  stdinFd_ = in[1];
  stdoutFd_ = out[0];
  if (pid_ < 0) {
    stop();
    throw std::runtime_error("fork failed");
  }

  // The first line: "listening on https://127.0.0.1:PORT".
  std::string line;
  auto deadline = Clock::now() + kStartTimeout;
  while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{stdoutFd_, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The wait is kept at 1 ms or more because a negative timeout would make poll wait for ever. A
    // timeout or interruption returns to the loop, which checks the deadline.
    if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
    char buffer[256];
    ssize_t n = read(stdoutFd_, buffer, sizeof buffer);
    if (n <= 0) break;  // the child closed its output: it has ended
    line.append(buffer, static_cast<size_t>(n));
  }
  const std::string prefix = "listening on https://127.0.0.1:";
  if (line.rfind(prefix, 0) == 0) port_ = std::atoi(line.c_str() + prefix.size());
  if (port_ <= 0) {
    // Ending the child first means its standard error is complete when it is read into the
    // message.
    stop();
    throw std::runtime_error("piwebsim did not start (first line '" + line +
                             "'): " + readFile(errFile));
  }
}

SimulatorProcess::~SimulatorProcess() {
  // Taken before stop() clears pid_; a test that has already called stop() itself gets no second
  // report.
  bool running = pid_ > 0;
  // Nobody asked for the exit code: show an unclean end where CI logs will have it.
  if (stop() != 0 && running)
    std::fprintf(stderr, "piwebsim exited with %d:\n%s\n", exitCode_, errorOutput().c_str());
}

int SimulatorProcess::stop() {
  // End of file on its input already tells the child to leave; SIGTERM follows. Its output pipe
  // stays open until it is reaped, so late writes still have a reader.
  if (stdinFd_ >= 0) close(stdinFd_);
  stdinFd_ = -1;
  if (pid_ > 0) exitCode_ = killAndReap(pid_, kStopTimeout);
  pid_ = -1;
  if (stdoutFd_ >= 0) close(stdoutFd_);
  stdoutFd_ = -1;
  return exitCode_;
}

std::string SimulatorProcess::baseUrl() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

std::vector<piwebsim::LoggedRequest> SimulatorProcess::requestLog() const {
  return piwebsim::readRequestLog(certs_.dir() + "/requests.jsonl");
}

std::string SimulatorProcess::errorOutput() const {
  // The file lives in the certificates' folder, so it can still be read after stop(), until the
  // object goes.
  return readFile(certs_.dir() + "/stderr.txt");
}
