// The simulator as a child process: it prints its port, serves and logs over TLS on loopback
// only, refuses bad arguments, and goes away when its test ends, cleanly or not.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim_test.h"

namespace {

// Runs the simulator binary as a real child process and checks it from outside, over its port, its
// output and its exit code. Tests that need a running server hold a SimulatorProcess and talk to
// the port it reports. Runs that should end at start-up go through runSimulator, which forks,
// captures both output streams in files and returns an Outcome for the parameterized tests to
// compare. Raw sockets, /proc and waitpid show whether a child still listens or lives. The
// captured files have fixed names in one shared directory, so those runs must follow one another.
bool acceptsConnections(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Polls until the port refuses connections, within a bound that only a hung child reaches.
bool refusesWithin(int port, std::chrono::seconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!acceptsConnections(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Local addresses (hex, as /proc/net/tcp writes them) of the sockets listening on `port`.
std::vector<std::string> listeningAddresses(int port) {
  std::vector<std::string> out;
  // IPv4 and IPv6 listeners sit in separate tables, so reading one alone would miss a socket bound
  // to an IPv6 address.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      size_t colon = local.rfind(':');
      // State 0A is LISTEN; testing it first keeps out established connections that use the same
      // port. The port follows the last colon in hex: 0100007F:1F90 gives address 0100007F and
      // port 8080.
      if (state == "0A" && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
        out.push_back(local.substr(0, colon));
    }
  }
  return out;
}

TEST(SimulatorProcess, PrintsItsPortServesAndLogs) {
  SimulatorProcess sim({.scenario = R"({"dataServers": [{"name": "PISRV07"}]})",
                        .now = "2024-03-01T12:00:00Z"});
  ASSERT_GT(sim.port(), 0);
  auto client = httpsClient(sim.port(), sim.caFile());
  auto reply = client->Get("/piwebapi/dataservers?selectedFields=Items.Name;Items.ServerTime");
  ASSERT_TRUE(reply) << httplib::to_string(reply.error()) << sim.errorOutput();
  EXPECT_EQ(reply->status, 200);
  EXPECT_NE(reply->body.find("\"Name\":\"PISRV07\""), std::string::npos);
  EXPECT_NE(reply->body.find("\"ServerTime\":\"2024-03-01T12:00:00Z\""), std::string::npos);

  auto log = sim.requestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/piwebapi/dataservers");
  EXPECT_EQ(log[0].query, (piwebsim::Pairs{{"selectedFields", "Items.Name;Items.ServerTime"}}));
  EXPECT_EQ(log[0].status, 200);
}

TEST(SimulatorProcess, StopsCleanlyAfterEveryKindOfExchange) {
  // In the sanitizer build a leak or a memory error in the child shows here as a non-zero exit.
  SimulatorProcess sim({.scenario = R"({"faults": [
      {"path": "/piwebapi", "kind": "drop", "times": 1},
      {"path": "/piwebapi/dataservers", "kind": "chunked", "bytes": 100000}]})"});
  auto client = httpsClient(sim.port(), sim.caFile());
  // The drop fault has times 1: this request gets no answer and uses it up, so the same request on
  // the next line succeeds.
  EXPECT_FALSE(client->Get("/piwebapi"));
  EXPECT_TRUE(client->Get("/piwebapi"));
  EXPECT_TRUE(client->Get("/piwebapi/dataservers"));
  EXPECT_TRUE(client->Post("/piwebapi/batch", R"({"A": {"Resource": "/piwebapi"}})",
                           "application/json"));
  // The dropped request counts too, although no reply to it arrived.
  EXPECT_EQ(sim.requestLog().size(), 4u);
  EXPECT_EQ(sim.stop(), 0) << sim.errorOutput();
  EXPECT_EQ(sim.stop(), 0) << "a second stop repeats the answer";
}

TEST(SimulatorProcess, ListensOnLoopbackOnly) {
  SimulatorProcess sim;
  EXPECT_EQ(listeningAddresses(sim.port()), std::vector<std::string>{"0100007F"});
}

TEST(SimulatorProcess, StopsAndIsReapedWhenTheObjectGoes) {
  pid_t pid = 0;
  int port = 0;
  {
    SimulatorProcess sim;
    pid = sim.pid();
    port = sim.port();
    ASSERT_TRUE(acceptsConnections(port));
  }
  // For a child already waited for, waitpid returns -1 with ECHILD; 0 would mean it still runs,
  // and its pid would mean it was left as a zombie.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "already reaped";
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(acceptsConnections(port));
}

// A forked helper plays the dying test: it starts a simulator, reports port and CA file through a
// pipe and exits. The simulator then has to go away without being told to stop.
TEST(SimulatorProcess, StopsWhenItsTestDiesWithoutCleaningUp) {
  int report[2];
  // Close-on-exec keeps the write end out of a program the helper executes. A simulator that
  // inherited it would hold the pipe open, and the read loop below would see no end of file while
  // it lived.
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  pid_t helper = fork();
  if (helper == 0) {
    // A test process that starts a simulator and then dies on the spot: no destructors run.
    close(report[0]);
    std::string line;
    try {
      auto* sim = new SimulatorProcess();
      line = std::to_string(sim->port()) + " " + sim->caFile() + "\n";
    } catch (...) {
      // An exception must not leave the helper, which would carry on as a second copy of the test
      // program; port 0 makes the parent's assertion fail instead.
      line = "0\n";
    }
    (void)!write(report[1], line.data(), line.size());
    _exit(0);
  }
  // The parent's own copy of the write end has to go, or the read loop would never see end of
  // file.
  close(report[1]);
  std::string line;
  char buffer[512];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) line.append(buffer, n);
  close(report[0]);
  // Reaps the helper only. The simulator is the helper's child, not this process's, so its end is
  // watched through its port below.
  waitpid(helper, nullptr, 0);

  std::istringstream fields(line);
  int port = 0;
  std::string caFile;
  fields >> port >> caFile;
  ASSERT_GT(port, 0) << line;
  EXPECT_TRUE(refusesWithin(port, std::chrono::seconds(30)));
  // The helper ran no destructors, so the directory that holds its CA file is removed here.
  std::filesystem::remove_all(std::filesystem::path(caFile).parent_path());
}

TEST(SimulatorProcess, ServesTheBuiltinPlantOnItsClockWithoutAScenario) {
  SimulatorProcess sim({.now = "2024-03-01T12:00:00Z"});
  auto client = httpsClient(sim.port(), sim.caFile());
  auto point = client->Get("/piwebapi/points?path=%5C%5CPISRV01%5CLab1.Samples");
  ASSERT_TRUE(point) << httplib::to_string(point.error()) << sim.errorOutput();
  ASSERT_EQ(point->status, 200) << point->body;
  size_t at = point->body.find("\"WebId\":\"");
  ASSERT_NE(at, std::string::npos);
  // Cuts the value out by position: the marker "WebId":" is 9 characters long, so the value starts
  // at at + 9 and runs to the next quote.
  std::string webId = point->body.substr(at + 9, point->body.find('"', at + 9) - at - 9);
  // The asterisk means now in PI time syntax, so *-1h on a clock set to 12:00:00Z asks for
  // 11:00:00Z.
  auto value = client->Get("/piwebapi/streams/" + webId +
                           "/value?time=*-1h&selectedFields=Timestamp;Value");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->body, R"({"Timestamp":"2024-03-01T11:00:00Z","Value":3})");
}

// The constructor throws when the child gives up at start-up, and the exception text carries the
// child's message, which names the entry by index and field.
TEST(SimulatorProcess, ReportsAScenarioTheChildRefused) {
  try {
    SimulatorProcess sim({.scenario = R"({"faults": [{"path": "/x", "kind": "boom"}]})"});
    FAIL() << "started with a bad scenario";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("faults[0].kind: unknown kind 'boom'"),
              std::string::npos)
        << e.what();
  }
}

struct Outcome {
  // The exit code, or -1 when a signal ended the run or it was killed at the time bound.
  int exitCode;
  std::string errors;
  std::string output;  // standard output
};

std::string readWhole(const std::string& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the simulator with the given arguments to its end. The strings and argv are built before
// the fork, so the child only has to redirect its streams and execute.
Outcome runSimulator(std::vector<std::string> args) {
  const TestCertificates& certs = testCertificates();
  std::string errFile = certs.dir() + "/run-stderr.txt";
  std::string outFile = certs.dir() + "/run-stdout.txt";
  args.insert(args.begin(), SimulatorProcess::binaryPath());
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change from here until the fork.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Truncating drops the text of the run before, since the file names do not vary.
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(argv[0], argv.data());
    // Reached only if execv fails; 127 matches none of the exit codes the cases expect.
    _exit(127);
  }
  // Every case here ends at start-up; a child still running after the bound started a server.
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return {-1, "still running", ""};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readWhole(errFile), readWhole(outFile)};
}

struct ArgumentCase {
  const char* label;
  std::vector<std::string> args;  // CERT and KEY stand for the test certificate files
  int exitCode;
  const char* error;
};

class RefusedArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(RefusedArguments, ExitWithAMessage) {
  std::vector<std::string> args = GetParam().args;
  // The placeholders are replaced on a copy at run time, so building the case table needs no
  // certificate files.
  for (auto& a : args) {
    if (a == "CERT") a = testCertificates().certFile();
    if (a == "KEY") a = testCertificates().keyFile();
  }
  Outcome outcome = runSimulator(args);
  EXPECT_EQ(outcome.exitCode, GetParam().exitCode) << outcome.errors;
  EXPECT_NE(outcome.errors.find(GetParam().error), std::string::npos) << outcome.errors;
}

// Each case spoils one thing in an otherwise complete command line, so the message can be traced
// to it. 65536 is one above the largest port and gets the same answer as a foreign address.
// KeyIsNotAKey passes the certificate as the key: that shows only on loading, and exits with 1,
// not 2.
INSTANTIATE_TEST_SUITE_P(
    SimulatorProcess, RefusedArguments,
    ::testing::Values(
        ArgumentCase{"AnyAddress", {"--listen", "0.0.0.0:0", "--cert", "CERT", "--key", "KEY"},
                     2, "loopback only"},
        ArgumentCase{"OtherHost", {"--listen", "192.0.2.1:8443", "--cert", "CERT", "--key", "KEY"},
                     2, "loopback only"},
        ArgumentCase{"PortTooLarge",
                     {"--listen", "127.0.0.1:65536", "--cert", "CERT", "--key", "KEY"}, 2,
                     "loopback only"},
        ArgumentCase{"NoCertificate", {"--listen", "127.0.0.1:0", "--key", "KEY"}, 2,
                     "--listen, --cert and --key are required"},
        ArgumentCase{"UnknownOption",
                     {"--listen", "127.0.0.1:0", "--cert", "CERT", "--key", "KEY", "--port", "1"},
                     2, "unknown option --port"},
        ArgumentCase{"BadNow",
                     {"--listen", "127.0.0.1:0", "--cert", "CERT", "--key", "KEY", "--now", "now"},
                     2, "--now takes"},
        ArgumentCase{"MissingScenario",
                     {"--listen", "127.0.0.1:0", "--cert", "CERT", "--key", "KEY", "--scenario",
                      "/nonexistent.json"},
                     2, "cannot read scenario file /nonexistent.json"},
        ArgumentCase{"UnknownBuiltinScenario",
                     {"--listen", "127.0.0.1:0", "--cert", "CERT", "--key", "KEY", "--scenario",
                      "builtin:tiny"},
                     2, "no built-in scenario builtin:tiny"},
        ArgumentCase{"KeyIsNotAKey",
                     {"--listen", "127.0.0.1:0", "--cert", "CERT", "--key", "CERT"}, 1,
                     "cannot load certificate"}),
    [](const auto& info) { return info.param.label; });

// --help and --help-scenario answer on standard output with exit 0, before and whatever the
// other arguments are; the scenario text is the format as written for the scenario reader,
// without the comment marks it is kept in.
struct HelpCase {
  const char* label;
  std::vector<std::string> args;
  std::vector<const char*> pieces;  // texts standard output must hold
};

class HelpOptions : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpOptions, PrintTheirTextAndExitZero) {
  Outcome outcome = runSimulator(GetParam().args);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
  EXPECT_EQ(outcome.errors, "");
  for (const char* piece : GetParam().pieces)
    EXPECT_NE(outcome.output.find(piece), std::string::npos) << piece << "\n" << outcome.output;
  EXPECT_EQ(outcome.output.find("\n//"), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find("#pragma"), std::string::npos);
}

// UsageAmongBadArguments puts --help after an address that is not loopback and leaves out the
// certificate; help still has to win over both.
INSTANTIATE_TEST_SUITE_P(
    SimulatorProcess, HelpOptions,
    ::testing::Values(
        HelpCase{"Usage",
                 {"--help"},
                 {"usage: piwebsim --listen 127.0.0.1:PORT --cert FILE --key FILE", "--scenario",
                  "builtin:chicago", "--now", "--log", "--exit-on-stdin-eof", "--help-scenario"}},
        HelpCase{"UsageAmongBadArguments", {"--listen", "0.0.0.0:1", "--help"}, {"usage: piwebsim"}},
        HelpCase{"ScenarioFormat",
                 {"--help-scenario"},
                 {"What one run of the PI Web API simulator serves", "\n  {\n    \"auth\": {",
                  "\"users\": [{\"name\": \"PIDOM\\\\piuser\"", "\"faults\": [",
                  "\nAuthentication. ", "\nPoints. Each entry", "\nAsset servers. Each entry",
                  "invalidUtf8", "Built-in scenarios",
                  "never the password."}}),
    [](const auto& info) { return info.param.label; });

// The sample scenario next to the simulator is read as a user would pass it, and serves what
// its comment promises: Basic users only, the series of points and a fault that fires once.
TEST(SimulatorProcess, ServesTheSampleScenario) {
  SimulatorProcess sim({.extraArguments = {"--scenario", ZOV_SAMPLE_SCENARIO}});
  auto client = httpsClient(sim.port(), sim.caFile());
  auto pointAt = [&](const std::string& name, bool signedIn) {
    httplib::Headers headers;
    if (signedIn) headers.emplace("Authorization", basicAuthorization("PIDOM\\piuser", "secret"));
    return client->Get("/piwebapi/points?path=%5C%5CPISRV01%5C" + name, headers);
  };
  auto anonymous = pointAt("Tank1.Level", false);
  ASSERT_TRUE(anonymous) << httplib::to_string(anonymous.error()) << sim.errorOutput();
  EXPECT_EQ(anonymous->status, 401);
  for (const char* name : {"Tank1.Level", "Pump1.State", "Line.003"}) {
    auto reply = pointAt(name, true);
    ASSERT_TRUE(reply) << name;
    EXPECT_EQ(reply->status, 200) << name << ": " << reply->body;
  }
  // The first signed-in request for this point meets the fault and uses it up. Asking for
  // Shift.Note the same way any earlier would move the 502 there and break this check.
  auto failed = pointAt("Shift.Note", true);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 502);
  EXPECT_NE(failed->body.find("did not answer in time"), std::string::npos) << failed->body;
  auto again = pointAt("Shift.Note", true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200) << again->body;
}

}  // namespace
