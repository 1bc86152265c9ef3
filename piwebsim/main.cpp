// piwebsim: a PI Web API simulator on loopback for tests.
//
//   piwebsim --listen 127.0.0.1:0 --cert server.pem --key server.key [--scenario F]
//            [--now 2024-03-01T12:00:00Z] [--log requests.jsonl] [--keytab http.keytab]
//            [--exit-on-stdin-eof] [--latency MS]
//   piwebsim --help | --help-scenario
//
// --scenario takes a scenario file or a built-in scenario: builtin:default (the small plant,
// also used without --scenario) or builtin:large (the plant and 4,000 generated points, for
// paging). --now sets the server's clock; relative times in the scenario are read against it.
// --keytab gives the service keys that Negotiate tokens are checked with (GSS-API; the
// environment's KRB5_CONFIG applies).
//
// The first line on standard output is "listening on https://127.0.0.1:PORT". The process
// serves until SIGTERM, SIGINT or SIGHUP, or, with --exit-on-stdin-eof, until its standard
// input closes (the launcher's end of a pipe goes away with the launcher, however it ends).
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "piwebsim/server.h"
#include "piwebsim/text.h"

extern const char scenarioHelpText[];  // scenario_help.cpp, made from scenario.h

namespace {

struct Arguments {
  int port = -1;
  std::string certFile, keyFile, scenarioFile, now, logFile, keytab;
  int latencyMs = 0;  // before each reply
  bool exitOnStdinEof = false;
};

const char usageText[] =
    "usage: piwebsim --listen 127.0.0.1:PORT --cert FILE --key FILE\n"
    "                [--scenario FILE|builtin:default|builtin:large|builtin:chicago]\n"
    "                [--now YYYY-MM-DDTHH:MM:SSZ] [--log FILE] [--keytab FILE]\n"
    "                [--exit-on-stdin-eof] [--latency MS]\n"
    "       piwebsim --help | --help-scenario\n";

const char optionsText[] =
    "\n"
    "A PI Web API simulator over HTTPS on loopback.\n"
    "\n"
    "  --listen 127.0.0.1:PORT  loopback only (or localhost:PORT); port 0 takes a free one\n"
    "  --cert FILE, --key FILE  the server's certificate chain and private key (PEM)\n"
    "  --scenario FILE          what to serve: a JSON scenario file (--help-scenario gives its\n"
    "                           format) or builtin:NAME; default builtin:default\n"
    "  --now TIME               the server's clock, e.g. 2024-03-01T12:00:00Z; relative times\n"
    "                           in the scenario are read against it\n"
    "  --log FILE               one JSON line per request (never a password)\n"
    "  --keytab FILE            service keys for Negotiate (Kerberos) logins; overrides the\n"
    "                           scenario's auth.keytab\n"
    "  --exit-on-stdin-eof      stop when standard input closes\n"
    "  --latency MS             wait MS milliseconds (0 to 60000) before each reply: a network's\n"
    "                           round trip\n"
    "  --help                   this text\n"
    "  --help-scenario          the scenario file's format\n"
    "\n"
    "The first line on standard output is \"listening on https://127.0.0.1:PORT\". The\n"
    "simulator serves until SIGTERM, SIGINT or SIGHUP (or the end of standard input).\n";

enum class Help { None, Usage, Scenario };

// Only loopback: "127.0.0.1:PORT" or "localhost:PORT".
int parseListen(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return -1;
  std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
  if (host != "127.0.0.1" && host != "localhost") return -1;
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos)
    return -1;
  int value = std::stoi(std::string(port));
  return value <= 65535 ? value : -1;
}

// A help option anywhere wins over the others, so that it works on any command line.
Help helpAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name == "--help" || name == "-h") return Help::Usage;
    if (name == "--help-scenario") return Help::Scenario;
  }
  return Help::None;
}

bool parseArguments(int argc, char** argv, Arguments* args) {
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name == "--exit-on-stdin-eof") {
      args->exitOnStdinEof = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "piwebsim: %s needs a value\n", argv[i]);
      return false;
    }
    std::string value = argv[++i];
    if (name == "--listen") {
      args->port = parseListen(value);
      if (args->port < 0) {
        std::fprintf(stderr, "piwebsim: --listen takes 127.0.0.1:PORT (loopback only), not %s\n",
                     value.c_str());
        return false;
      }
    } else if (name == "--cert") {
      args->certFile = value;
    } else if (name == "--key") {
      args->keyFile = value;
    } else if (name == "--scenario") {
      args->scenarioFile = value;
    } else if (name == "--now") {
      args->now = value;
    } else if (name == "--log") {
      args->logFile = value;
    } else if (name == "--latency") {
      if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != value.npos ||
          std::stoi(value) > 60000) {
        std::fprintf(stderr, "piwebsim: --latency takes milliseconds from 0 to 60000, not %s\n",
                     value.c_str());
        return false;
      }
      args->latencyMs = std::stoi(value);
    } else if (name == "--keytab") {
      args->keytab = value;
    } else {
      std::fprintf(stderr, "piwebsim: unknown option %s\n", argv[i - 1]);
      return false;
    }
  }
  if (args->port < 0 || args->certFile.empty() || args->keyFile.empty()) {
    std::fputs("piwebsim: --listen, --cert and --key are required\n", stderr);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  switch (helpAsked(argc, argv)) {
    case Help::Usage:
      std::fputs(usageText, stdout);
      std::fputs(optionsText, stdout);
      return 0;
    case Help::Scenario:
      std::fputs(scenarioHelpText, stdout);
      return 0;
    case Help::None:
      break;
  }
  // Replies run to tens of MiB. Left to mmap, or to a thread's arena (whose heaps stop at
  // 64 MiB and are unmapped once empty), each is fresh pages to fault in and give back, which
  // costs more than writing it; from the one heap, kept there, the next one finds them mapped.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  Arguments args;
  if (!parseArguments(argc, argv, &args)) {
    std::fputs(usageText, stderr);
    return 2;
  }
  piwebsim::SimulatorOptions options{args.certFile, args.keyFile, args.logFile, std::nullopt,
                                     args.latencyMs, args.keytab};
  if (!args.now.empty()) {
    options.now = piwebsim::parseIsoTime(args.now);
    if (!options.now) {
      std::fprintf(stderr, "piwebsim: --now takes a time such as 2024-03-01T12:00:00Z\n");
      return 2;
    }
  }
  std::string error;
  std::optional<piwebsim::Scenario> scenario = piwebsim::loadScenario(
      args.scenarioFile.empty() ? "builtin:default" : args.scenarioFile, &error, options.now);
  if (!scenario) {
    std::fprintf(stderr, "piwebsim: %s\n", error.c_str());
    return 2;
  }

  // Blocked before any thread starts, so that every thread inherits the mask and only the
  // sigwait below takes these signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  piwebsim::Simulator simulator(std::move(*scenario), std::move(options));
  if (!simulator.start(args.port, &error)) {
    std::fprintf(stderr, "piwebsim: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening on https://127.0.0.1:%d\n", simulator.port());
  std::fflush(stdout);

  if (args.exitOnStdinEof) {
    std::thread([] {
      char buffer[256];
      while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
      kill(getpid(), SIGTERM);
    }).detach();
  }
  int signal = 0;
  sigwait(&stopSignals, &signal);
  simulator.stop();
  return 0;
}
