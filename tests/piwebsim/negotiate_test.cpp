// Negotiate in the simulator: the tokens of a real initiator (GSS-API, a throw-away realm on
// loopback) accepted with the keytab, the final token and the connection's login; and what
// keeps a login out.
#include <cstdlib>
#include <fstream>

#include "sim_test.h"
#include "tests/common/kerberos_realm.h"

#if PIWEBSIM_GSSAPI
#include <gssapi/gssapi.h>
#endif

namespace {

std::string kerberosScenario(const std::string& principal, const std::string& keytab) {
  return R"({"auth": {"methods": ["Negotiate", "Basic"], "keytab": ")" + keytab +
         R"(", "users": [{"name": "ZOV\\alice", "principal": ")" + principal +
         R"("}, {"name": "PIDOM\\piuser", "password": "pw"}]}})";
}

// A keytab that cannot be used stops the start and says which and why, from the command line
// as from the scenario.
TEST(Negotiate, AnUnusableKeytabStopsTheStart) {
  const std::string missing = ::testing::TempDir() + "no-such.keytab";
  for (bool onCommandLine : {true, false}) {
    SCOPED_TRACE(onCommandLine ? "--keytab" : "auth.keytab");
    std::string error;
    auto scenario = piwebsim::parseScenario(
        kerberosScenario("alice@ZOV.TEST", onCommandLine ? "unused.keytab" : missing), &error);
    ASSERT_TRUE(scenario) << error;
    piwebsim::SimulatorOptions options{testCertificates().certFile(),
                                       testCertificates().keyFile(), "", std::nullopt, 0,
                                       onCommandLine ? missing : ""};
    piwebsim::Simulator sim(std::move(*scenario), std::move(options));
    EXPECT_FALSE(sim.start(0, &error));
    EXPECT_EQ(error.rfind("cannot accept Kerberos with keytab " + missing + ": ", 0), 0u) << error;
  }
}

// A user with a principal and no password is for Kerberos alone: Basic with an empty password
// does not name it.
TEST(Negotiate, BasicNeverNamesAKerberosOnlyUser) {
  InProcessSimulator sim(R"({"auth": {"methods": ["Basic", "Negotiate"],
      "users": [{"name": "ZOV\\alice", "principal": "alice@ZOV.TEST"},
                {"name": "PIDOM\\piuser", "password": "pw"}]}})");
  auto reply = sim.client()->Get("/piwebapi", {{"Authorization", basicAuthorization("ZOV\\alice", "")}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401);
}

#if PIWEBSIM_GSSAPI

// alice's side of one exchange with HTTP@localhost, from the cache that KRB5CCNAME names.
class Initiator {
 public:
  Initiator() {
    gss_buffer_desc name{14, const_cast<char*>("HTTP@localhost")};
    OM_uint32 minor = 0;
    gss_import_name(&minor, &name, GSS_C_NT_HOSTBASED_SERVICE, &target_);
  }
  ~Initiator() {
    OM_uint32 minor = 0;
    if (context_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
    if (target_ != GSS_C_NO_NAME) gss_release_name(&minor, &target_);
  }

  // The next token as the Authorization header carries it, after the server's (base64, "" for
  // the first); "" when GSS-API has none. *complete: the exchange is done on this side.
  std::string step(const std::string& serverToken, bool* complete) {
    std::string raw = piwebsim::base64Decode(serverToken).value_or("");
    gss_buffer_desc input{raw.size(), raw.data()};
    gss_buffer_desc output{0, nullptr};
    gss_OID_desc spnego{6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
    OM_uint32 minor = 0;
    OM_uint32 major = gss_init_sec_context(
        &minor, GSS_C_NO_CREDENTIAL, &context_, target_, &spnego, GSS_C_MUTUAL_FLAG, 0,
        GSS_C_NO_CHANNEL_BINDINGS, raw.empty() ? GSS_C_NO_BUFFER : &input, nullptr, &output,
        nullptr, nullptr);
    *complete = major == GSS_S_COMPLETE;
    std::string token = GSS_ERROR(major) ? "" : piwebsim::base64Encode(std::string_view(
                                                   static_cast<char*>(output.value), output.length));
    gss_release_buffer(&minor, &output);
    return token;
  }

 private:
  gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
  gss_name_t target_ = GSS_C_NO_NAME;
};

class NegotiateRealm : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = KerberosRealm::missingPrograms(); !why.empty()) GTEST_SKIP() << why;
    realm = std::make_unique<KerberosRealm>();
    realm->kinit(realm->cache("alice"));
    setenv("KRB5CCNAME", realm->cache("alice").c_str(), 1);  // the realm puts it back
  }
  std::unique_ptr<KerberosRealm> realm;
};

// The exchange as a Windows server has it: 401 with a bare challenge, then the client's token
// earns a 200 that carries the final token, which completes the client's side (mutual
// authentication); the rest of that connection rides on the login, a new one does not. The
// log keeps the principal and its user, never a token.
TEST_F(NegotiateRealm, AcceptsATicketAndKeepsTheConnectionsLogin) {
  InProcessSimulator sim(kerberosScenario(KerberosRealm::kUser, realm->keytab()));
  auto client = sim.client("localhost");
  client->set_keep_alive(true);
  auto challenge = client->Get("/piwebapi");
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->status, 401);
  EXPECT_EQ(challenge->get_header_value("WWW-Authenticate"), "Negotiate");

  Initiator alice;
  bool complete = false;
  std::string token = alice.step("", &complete);
  ASSERT_NE(token, "");
  auto accepted = client->Get("/piwebapi", {{"Authorization", "Negotiate " + token}});
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200);
  EXPECT_EQ(accepted->get_header_value("Persistent-Auth"), "true");
  std::string final = accepted->get_header_value("WWW-Authenticate");
  ASSERT_EQ(final.rfind("Negotiate ", 0), 0u) << final;
  alice.step(final.substr(10), &complete);
  EXPECT_TRUE(complete) << "the final token completes the client's side";

  auto riding = client->Get("/piwebapi/dataservers");
  ASSERT_TRUE(riding);
  EXPECT_EQ(riding->status, 200);
  auto fresh = sim.client("localhost")->Get("/piwebapi/dataservers");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 401);

  std::vector<piwebsim::LoggedRequest> log = sim.requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].authScheme, "Negotiate");
  EXPECT_EQ(log[2].authScheme, "");
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(log[i].authPrincipal, KerberosRealm::kUser) << i;
    EXPECT_EQ(log[i].authUser, "ZOV\\alice") << i;
  }
  EXPECT_EQ(log[1].connection, log[2].connection);
  EXPECT_EQ(log[3].authPrincipal, "");
  for (const piwebsim::LoggedRequest& r : log)
    EXPECT_EQ(piwebsim::formatLogLine(r).find(token.substr(0, 24)), std::string::npos);
}

// A good ticket whose principal is no user of the scenario is refused; the log says whose it was.
TEST_F(NegotiateRealm, RefusesAPrincipalThatIsNoUser) {
  InProcessSimulator sim(kerberosScenario("bob@ZOV.TEST", realm->keytab()));
  Initiator alice;
  bool complete = false;
  auto reply = sim.client("localhost")->Get(
      "/piwebapi", {{"Authorization", "Negotiate " + alice.step("", &complete)}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401);
  ASSERT_EQ(sim.requests().size(), 1u);
  EXPECT_EQ(sim.requests()[0].authPrincipal, KerberosRealm::kUser);
  EXPECT_EQ(sim.requests()[0].authUser, "");
}

#endif

}  // namespace
