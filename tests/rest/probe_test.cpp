// The authentication probe's order and result for each ZOV_PI_WEB_AUTH value and server policy
// (seen in the simulator's request log), and the batch check's answer, body and header.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rest/json.h"
#include "tests/rest/rest_fixture.h"

namespace {

// One row of a probe table: the value of the variable, the mode expected back, and what must be
// seen on the way there. The order of schemes is the order of the requests, so it shows which
// modes were tried and when the probe stopped.
struct ProbeCase {
  std::optional<std::string> variable;  // nullopt: not set
  RestAuthMode mode;
  std::vector<std::string> schemes;     // "-": no Authorization header
  std::vector<std::string> chosen;      // message 54
  std::vector<std::string> unknown;     // message 55
};

class RestProbeTest : public RestSimFixture {
 protected:
  // The Authorization schemes of the requests logged since `from`.
  std::vector<std::string> schemesSince(size_t from) const {
    // Reads a copy of the log from the given index on. It also checks that the probe asks for
    // nothing but /piwebapi.
    std::vector<std::string> schemes;
    auto log = sim->requestLog();
    for (size_t i = from; i < log.size(); ++i) {
      EXPECT_EQ(log[i].path, "/piwebapi");
      schemes.push_back(log[i].authScheme.empty() ? "-" : log[i].authScheme);
    }
    return schemes;
  }
  // (length, text) of the printed messages 54 and 55.
  std::vector<std::string> valueMessages(uint32_t number) const {
    std::vector<std::string> out;
    for (const auto& m : host.printed()) {
      if (m.catalog != 1026 || m.number != number || m.args.size() != 2) continue;
      // Stays at -1 when the argument is not four bytes long, which no expected text contains. The
      // bytes are copied because the argument is kept as a string.
      int32_t length = -1;
      if (m.args[0].size() == 4) std::memcpy(&length, m.args[0].data(), 4);
      // Gives texts such as 4:NONE. Going through c_str() ends the text at its first zero byte.
      out.push_back(std::to_string(length) + ":" + std::string(m.args[1].c_str()));
    }
    return out;
  }
  RestAuthMode probe() {
    return restProbeAuthMode(instance, journal, hostText.c_str(), static_cast<int32_t>(port),
                             user.c_str(), password.c_str());
  }
  // The policy is used in the labels alone; the simulator must already be running with it. The
  // server's log runs on from row to row, while the host's recorded messages are cleared for each
  // one, so requests are counted from a mark and messages from zero.
  void runProbeTable(const std::vector<ProbeCase>& cases, const char* policy) {
    for (const ProbeCase& c : cases) {
      const std::string label = std::string(policy) + ", ZOV_PI_WEB_AUTH=" +
                                (c.variable ? "'" + *c.variable + "'" : "unset");
      host.clearRecordings();
      if (c.variable)
        host.setEnv("ZOV_PI_WEB_AUTH", *c.variable);
      else
        host.unsetEnv("ZOV_PI_WEB_AUTH");
      const size_t before = requestsLogged();
      EXPECT_EQ(probe(), c.mode) << label;
      EXPECT_EQ(schemesSince(before), c.schemes) << label;
      EXPECT_EQ(valueMessages(54), c.chosen) << label;
      EXPECT_EQ(valueMessages(55), c.unknown) << label;
    }
  }
};

TEST_F(RestProbeTest, BasicServerForEachVariableValue) {
  simulator(restScenario(R"(["Basic"])"));
  const std::string x40(40, 'x');
  // Unset, empty and blank values behave alike and print nothing. Others are compared without
  // regard to case or a blank at the end, so "kerberos " is reported as 8:KERBEROS. An unknown
  // value does not change the order of the probe, and message 55 shows at most 32 characters of
  // it: 40 letters x come out as 32 letters X.
  const std::vector<ProbeCase> cases = {
      {std::nullopt, RestAuthMode::BASIC, {"-", "Basic"}, {}, {}},
      {"", RestAuthMode::BASIC, {"-", "Basic"}, {}, {}},
      {"   ", RestAuthMode::BASIC, {"-", "Basic"}, {}, {}},
      {"NONE", RestAuthMode::BASIC, {"-", "Basic"}, {"4:NONE"}, {}},
      {"basic", RestAuthMode::BASIC, {"-", "Basic"}, {"5:BASIC"}, {}},  // not 1, 0, 4
      // Kerberos first: without a Negotiate challenge nothing is sent for it.
      {"KERBEROS", RestAuthMode::BASIC, {"-", "-", "Basic"}, {"8:KERBEROS"}, {}},
      {"kerberos ", RestAuthMode::BASIC, {"-", "-", "Basic"}, {"8:KERBEROS"}, {}},
      {"ntlm", RestAuthMode::BASIC, {"-", "Basic"}, {}, {"4:NTLM"}},
      {x40, RestAuthMode::BASIC, {"-", "Basic"}, {}, {"32:" + std::string(32, 'X')}},
  };
  runProbeTable(cases, "Basic");
}

TEST_F(RestProbeTest, AnonymousAndNegotiateServers) {
  simulator(restScenario(R"(["Anonymous"])"));
  // An anonymous server accepts the first request, whichever mode it stands for. By default that
  // is NONE; with KERBEROS set it is the Kerberos attempt, which carries no header without a
  // challenge and is answered all the same.
  runProbeTable(
                {{std::nullopt, RestAuthMode::NONE, {"-"}, {}, {}},
                 {"KERBEROS", RestAuthMode::KERBEROS, {"-"}, {"8:KERBEROS"}, {}}},
                "Anonymous");
  // Every mode refused: 401 three times, then no mode.
  simulator(restScenario(R"(["Negotiate"])"));
  // The two rows show both orders in full: none, Basic, Kerberos by default, and Kerberos, none,
  // Basic when the variable asks for it. Message 54 stays away in the second row because no mode
  // was found.
  runProbeTable(
                {{std::nullopt, RestAuthMode::NONE, {"-", "Basic", "-"}, {}, {}},
                 {"KERBEROS", RestAuthMode::NONE, {"-", "-", "Basic"}, {}, {}}},
                "Negotiate");
}

TEST_F(RestProbeTest, WrongPasswordForbiddenAndNoAnswerGiveNone) {
  simulator(restScenario(R"(["Basic"])"));
  host.unsetEnv("ZOV_PI_WEB_AUTH");
  size_t before = requestsLogged();
  const std::u16string wrong = u"S3cret-Pw!";
  EXPECT_EQ(restProbeAuthMode(instance, journal, hostText.c_str(), static_cast<int32_t>(port),
                              user.c_str(), wrong.c_str()),
            RestAuthMode::NONE);
  // A 401 is no reason to stop: after the refused Basic request the probe still makes its Kerberos
  // attempt.
  EXPECT_EQ(schemesSince(before), std::vector<std::string>({"-", "Basic", "-"}));

  // The fault applies to one request only. Had the probe gone on after the 403, its next request
  // would have met the normal Basic server and shown up in the log.
  simulator(restScenario(R"(["Basic"])", R"([{"path": "/piwebapi", "times": 1, "status": 403, "kind": "error"}])"));
  before = requestsLogged();
  EXPECT_EQ(probe(), RestAuthMode::NONE);
  EXPECT_EQ(schemesSince(before), std::vector<std::string>({"-"})) << "403 ends the probe";

  // The server would accept anonymous requests, so NONE comes here from the lost answer. The
  // single logged request shows that the other modes are not tried on a host that does not answer.
  simulator(restScenario(R"(["Anonymous"])", R"([{"path": "/piwebapi", "kind": "drop"}])"));
  EXPECT_EQ(probe(), RestAuthMode::NONE);
  EXPECT_EQ(requestsLogged(), 1u);

  const size_t sent = requestsLogged();
  EXPECT_EQ(restProbeAuthMode(instance, journal, u"", static_cast<int32_t>(port), user.c_str(),
                              password.c_str()),
            RestAuthMode::NONE);
  EXPECT_EQ(restProbeAuthMode(instance, journal, nullptr, static_cast<int32_t>(port),
                              user.c_str(), password.c_str()),
            RestAuthMode::NONE);
  EXPECT_EQ(requestsLogged(), sent) << "an empty host sends nothing";
  // The probes that failed, and those that sent nothing, must have returned their pools too.
  EXPECT_EQ(host.liveKernelPools(), poolsBefore);
}

// ---- batch check ----------------------------------------------------------------------------

TEST_F(RestProbeTest, BatchCheckAnswersByStatusAndSendsItsBodyOnce) {
  // The first request passes all the rules and reaches the real batch route. The rules then take
  // one request each in turn, so the five checks below meet 207, 200, 404, 500 and a dropped
  // connection in that order.
  simulator(restScenario(R"(["Anonymous", "Basic"])", R"([
      {"path": "/piwebapi/batch", "after": 1, "times": 1, "status": 200, "kind": "empty"},
      {"path": "/piwebapi/batch", "after": 1, "times": 1, "status": 404, "kind": "error"},
      {"path": "/piwebapi/batch", "after": 1, "times": 1, "status": 500, "kind": "error"},
      {"path": "/piwebapi/batch", "after": 1, "kind": "drop"}])"));
  auto check = [&](RestAuthMode mode) {
    return restBatchCheck(instance, qkejson, journal, hostText.c_str(),
                          static_cast<int32_t>(port), mode, user.c_str(), password.c_str());
  };
  EXPECT_EQ(check(RestAuthMode::NONE), 1) << "207 from the simulator's batch route";
  // The status alone decides: this 200 has an empty body and still counts as an available batch
  // route.
  EXPECT_EQ(check(RestAuthMode::BASIC), 1) << "200";
  EXPECT_EQ(check(RestAuthMode::NONE), 0) << "404";
  EXPECT_EQ(check(RestAuthMode::NONE), 0) << "500";
  EXPECT_EQ(check(RestAuthMode::NONE), 0) << "no answer";
  EXPECT_EQ(restBatchCheck(instance, qkejson, journal, u"", 1, RestAuthMode::NONE, nullptr,
                           nullptr),
            0);

  auto log = sim->requestLog();
  // Must stop the test when requests are missing, since entries 0 and 1 are read by index below.
  ASSERT_GE(log.size(), 5u);
  const std::string servers = "https://127.0.0.1:" + std::to_string(port) + "/piwebapi/dataservers";
  // The body is compared as text, so the order of its members and the lack of blanks count. The
  // second request takes its targets from the first one's Links.Self, which is why it names
  // GETSERVERS as its parent.
  const std::string body =
      R"({"GETSERVERS":{"Method":"GET","Resource":")" + servers +
      R"("},"TEMPLATE":{"Method":"GET","RequestTemplate":{"Resource":"{0}"},"Parameters":)"
      R"(["$.GETSERVERS.Content.Items[*].Links.Self"],"ParentIds":["GETSERVERS"]}})";
  for (const auto& r : log) {
    if (r.status == 0) continue;  // the dropped one
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/piwebapi/batch");
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.headerCount("Content-Type"), 1u);
    EXPECT_EQ(r.header("Content-Type"), "application/json;  charset=utf-8");
  }
  // The first check passed a user and a password with mode NONE; neither may reach the server.
  EXPECT_EQ(log[0].authScheme, "");
  EXPECT_EQ(log[1].authScheme, "Basic");
  EXPECT_EQ(log[1].authUser, simUser);
}

// The header is added by the test, by the batch check and by the test again, all on one instance.
// Repeating it must not pile it up, and a plain GET made later on that instance carries it once as
// well.
TEST_F(RestProbeTest, TheJsonContentTypeIsOneHeaderWhoeverAddsIt) {
  simulator(restScenario(R"(["Anonymous"])"));
  ASSERT_EQ(restAddJsonContentType(instance), 0u);  // as a bridge's connect does
  ASSERT_EQ(restBatchCheck(instance, qkejson, journal, hostText.c_str(),
                           static_cast<int32_t>(port), RestAuthMode::NONE, nullptr, nullptr),
            1);
  ASSERT_EQ(restAddJsonContentType(instance), 0u);
  const std::u16string home = url("/piwebapi");
  char16_t status[restStatusUnits + 1] = {};
  JsonNode* document = nullptr;
  ASSERT_EQ(SubmitUrlAndParseResponse(instance, qkejson, journal, RestAuthMode::NONE, nullptr,
                                      nullptr, home.c_str(), &document, status),
            0u);
  jsonFree(document);
  auto log = sim->requestLog();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& r : log) {
    EXPECT_EQ(r.headerCount("Content-Type"), 1u) << r.method;
    EXPECT_EQ(r.header("Content-Type"), "application/json;  charset=utf-8") << r.method;
  }
}

}  // namespace
