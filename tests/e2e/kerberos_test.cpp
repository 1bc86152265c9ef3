// Kerberos end to end: a throw-away realm on loopback, the simulator taking Negotiate alone
// with the realm's keytab, and zovhost reading through both engines and their web bridges with
// host='localhost' and a ticket in a cache of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "piwebsim/negotiate.h"
#include "tests/common/kerberos_realm.h"
#include "tests/common/simulator.h"
#include "tests/e2e/run_zovhost.h"

// Named, so that its helpers meet no namesakes of the neighbours it is built with.
namespace kerberos_e2e {

using zovrun::Outcome;
using zovrun::runZovhost;

// A plant that only Kerberos gets into: alice's principal is the user ZOV\alice.
const char kKerberosPlant[] = R"({
  "auth": {"methods": ["Negotiate"],
           "users": [{"name": "ZOV\\alice", "principal": "alice@ZOV.TEST"}]},
  "dataServers": [{"name": "PISRV01", "points": [{"name": "A",
    "values": [{"time": "2024-03-01T00:00:00Z", "value": 1}]}]}],
  "assetServers": [{"name": "AFSRV01", "databases": [{"name": "Plant",
    "elements": [{"name": "Pump1"}]}]}]})";

const char kPassword[] = "Basic-pw-4-krb";  // a LIBNAME's password: the Basic probe sends it

// One engine with its web bridge: how it is assigned, what it reads and a row it must show.
struct Engine {
  const char* name;
  const char* libname;  // %PORT% for the simulator's port, %MORE% for further options
  const char* read;
  const char* row;
};

const Engine kEngines[] = {
    {"PISYSTEM", "libname k PISYSTEM 'PISRV01' host='localhost' port=%PORT%%MORE%;",
     "print k.A(start='2024-01-01T00:00:00Z' hideflags=yes);", "A,2024-03-01T00:00:00.000,1,OK\n"},
    {"PIAF", "libname k PIAF 'AFSRV01' host='localhost' port=%PORT% database='Plant'%MORE%;",
     "print k.ELEMENT(searchby=name name='Pump*' hideoptvars=yes);", ",Pump1,"},
};

std::string replaced(std::string text, const std::string& key, const std::string& value) {
  for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

std::string script(const Engine& e, int port, const std::string& more = "") {
  return replaced(replaced(e.libname, "%PORT%", std::to_string(port)), "%MORE%", more) + " " +
         e.read;
}

bool has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// A Negotiate token as it would show: the scheme and a run of base64.
bool showsToken(const std::string& text) {
  static const std::regex token("Negotiate [A-Za-z0-9+/]{12,}");
  return std::regex_search(text, token);
}

std::string logText(const SimulatorProcess& sim) {
  std::ifstream in(sim.caFile().substr(0, sim.caFile().rfind('/')) + "/requests.jsonl");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Kerberos : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = KerberosRealm::missingPrograms(); !why.empty()) GTEST_SKIP() << why;
    if (!piwebsim::NegotiateAcceptor::builtIn())
      GTEST_SKIP() << "piwebsim was built without GSS-API (libkrb5-dev): it cannot accept Kerberos";
    realm = std::make_unique<KerberosRealm>();
    realm->kinit(realm->cache("alice"));
    sim = startSimulator(realm->keytab());
  }

  // A clean end: under the sanitizers, a finding in the simulator's GSS-API path shows here.
  void TearDown() override {
    if (sim) {
      EXPECT_EQ(sim->stop(), 0) << sim->errorOutput();
    }
  }

  static std::unique_ptr<SimulatorProcess> startSimulator(const std::string& keytab) {
    return std::make_unique<SimulatorProcess>(SimulatorProcess::Options{
        .scenario = kKerberosPlant, .extraArguments = {"--keytab", keytab}});
  }

  // zovhost with the web bridges, sim's test CA, the cache given and the extension's trace.
  static Outcome run(const SimulatorProcess& server, const std::vector<std::string>& args,
                     const std::string& cache, std::vector<std::string> env = {}) {
    env.insert(env.end(), {"ZOV_PI_WEB_API=YES", "SSL_CERT_FILE=" + server.caFile(),
                           "KRB5CCNAME=" + cache, "ZOV_QKEREST_TRACE=YES"});
    return runZovhost(args, env);
  }

  std::unique_ptr<KerberosRealm> realm;
  std::unique_ptr<SimulatorProcess> sim;
};

// ZOV_PI_WEB_AUTH=KERBEROS: the first probe is Kerberos and is taken; every request of the run
// is alice's, over her one login; neither the log nor the trace shows a token.
TEST_F(Kerberos, KerberosFirstReadsATable) {
  for (const Engine& e : kEngines) {
    SCOPED_TRACE(e.name);
    size_t before = sim->requestLog().size();
    Outcome o = run(*sim, {"--trace", "-e", script(e, sim->port())}, realm->cache("alice"),
                    {"ZOV_PI_WEB_AUTH=KERBEROS"});
    EXPECT_EQ(o.exit, 0) << o.err;
    EXPECT_TRUE(has(o.out, e.row)) << o.out << o.err;
    EXPECT_TRUE(has(o.err, "The authentication order came from ZOV_PI_WEB_AUTH")) << o.err;
    std::vector<piwebsim::LoggedRequest> log = sim->requestLog();
    ASSERT_GT(log.size(), before + 1);
    const piwebsim::LoggedRequest& probe = log[before];
    EXPECT_EQ(probe.path, "/piwebapi");
    EXPECT_EQ(probe.authScheme, "Negotiate");
    EXPECT_EQ(probe.status, 200);
    EXPECT_EQ(probe.header("Authorization"), "Negotiate (credentials withheld)");
    for (size_t i = before; i < log.size(); ++i) {
      EXPECT_EQ(log[i].authPrincipal, KerberosRealm::kUser) << log[i].target;
      EXPECT_EQ(log[i].authUser, "ZOV\\alice") << log[i].target;
      EXPECT_EQ(log[i].status / 100, 2) << log[i].target;
    }
    EXPECT_FALSE(showsToken(o.err)) << o.err;
  }
  EXPECT_FALSE(showsToken(logText(*sim)));
}

// Without the variable the probe goes anonymous, Basic, Kerberos: the server's 401s to the
// first two, then alice's ticket. The trace holds neither token nor password.
TEST_F(Kerberos, DefaultOrderReachesKerberosAfterTwo401s) {
  for (const Engine& e : kEngines) {
    SCOPED_TRACE(e.name);
    size_t before = sim->requestLog().size();
    Outcome o = run(*sim,
                    {"--trace", "-e",
                     script(e, sim->port(), std::string(" user=alice password='") + kPassword + "'")},
                    realm->cache("alice"));
    EXPECT_EQ(o.exit, 0) << o.err;
    EXPECT_TRUE(has(o.out, e.row)) << o.out << o.err;
    std::vector<piwebsim::LoggedRequest> log = sim->requestLog();
    ASSERT_GE(log.size(), before + 3);
    struct Seen {
      std::string scheme;
      int status;
    };
    const Seen expected[] = {{"", 401}, {"Basic", 401}, {"Negotiate", 200}};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(log[before + i].path, "/piwebapi") << i;
      EXPECT_EQ(log[before + i].authScheme, expected[i].scheme) << i;
      EXPECT_EQ(log[before + i].status, expected[i].status) << i;
    }
    EXPECT_EQ(log[before + 2].authPrincipal, KerberosRealm::kUser);
    EXPECT_FALSE(has(o.err, kPassword)) << o.err;
    EXPECT_FALSE(showsToken(o.err)) << o.err;
  }
  std::string text = logText(*sim);
  EXPECT_FALSE(has(text, kPassword));
  EXPECT_FALSE(showsToken(text));
}

// Tickets that do not get in: each LIBNAME fails with the server's 401 and says that Kerberos
// was tried and why it failed. The expired ticket comes last, when its one second is over.
TEST_F(Kerberos, RefusedTicketsFailTheLibname) {
  realm->kinit(realm->cache("expired"), "1s");
  auto expiry = std::chrono::system_clock::now();
  realm->kinit(realm->cache("elsewhere"), "", KerberosRealm::kOtherService);
  std::unique_ptr<SimulatorProcess> stranger = startSimulator(realm->otherKeytab());
  struct Case {
    const char* name;
    SimulatorProcess* server;
    std::string cache;
    const char* why;  // in the failure's text
  };
  const Case cases[] = {
      {"no ticket in the cache", sim.get(), realm->cache("none"), "GSS-API made no token"},
      {"a ticket for another service alone", sim.get(), realm->cache("elsewhere"),
       "GSS-API made no token"},
      {"a server that is another service", stranger.get(), realm->cache("alice"),
       "the server refused the ticket"},
      {"an expired ticket", sim.get(), realm->cache("expired"), "Ticket expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.cache == realm->cache("expired")) {
      // The ticket's end is a whole second; GSS-API refuses it once that second has passed.
      auto end = std::chrono::floor<std::chrono::seconds>(expiry) + std::chrono::seconds(2);
      std::this_thread::sleep_until(end + std::chrono::milliseconds(20));
    }
    for (const Engine& e : kEngines) {
      SCOPED_TRACE(e.name);
      size_t before = c.server->requestLog().size();
      Outcome o = run(*c.server, {"-e", script(e, c.server->port())}, c.cache,
                      {"ZOV_PI_WEB_AUTH=KERBEROS"});
      EXPECT_EQ(o.exit, 1) << o.err;
      EXPECT_TRUE(has(o.err, "ERROR: GET request failed: HTTP status 401. Kerberos was tried")) << o.err;
      EXPECT_TRUE(has(o.err, c.why)) << o.err;
      EXPECT_TRUE(has(o.err, "ERROR: PI Web API did not accept the credentials.")) << o.err;
      EXPECT_TRUE(has(o.err, "ERROR: The library could not be assigned.")) << o.err;
      std::vector<piwebsim::LoggedRequest> log = c.server->requestLog();
      ASSERT_GT(log.size(), before);
      for (size_t i = before; i < log.size(); ++i) {
        EXPECT_EQ(log[i].status, 401) << log[i].target;
        EXPECT_EQ(log[i].authPrincipal, "") << log[i].target;
      }
    }
  }
  EXPECT_TRUE(has(stranger->errorOutput(), "piwebsim: Negotiate refused: "))
      << stranger->errorOutput();
  EXPECT_EQ(stranger->stop(), 0) << stranger->errorOutput();
}

}  // namespace kerberos_e2e
