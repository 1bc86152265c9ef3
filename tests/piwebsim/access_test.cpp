// Who gets in: the authentication policies and the CSRF rule, as a table of request -> status.
#include <algorithm>

#include "sim_test.h"

namespace {

// authScenario spells the same name and password inside its JSON, so both places must change
// together. The C++ escape here and the JSON escape there each yield a single backslash:
// PIDOM\piuser.
constexpr char kUser[] = "PIDOM\\piuser";
// Basic credentials are split at their first colon, so this password must come through whole. Cut
// at its own colon it would be "s3cret", the value BasicWrongPassword sends and expects to be
// refused.
constexpr char kPassword[] = "s3cret:with colon";

// `methods` is pasted in as it stands and must itself be a JSON array, such as ["Basic"].
std::string authScenario(const char* methods) {
  return std::string(R"({"auth": {"methods": )") + methods +
         R"(, "users": [{"name": "PIDOM\\piuser", "password": "s3cret:with colon"},
                        {"name": "other", "password": "x"}]}})";
}

struct AuthCase {
  const char* label;
  const char* methods;        // the scenario's auth.methods
  std::string authorization;  // empty: no header
  int status;
  // The test compares the whole list after sorting what it received, so a case names its
  // challenges in byte order: "Basic ..." before "Negotiate".
  std::vector<std::string> challenges;  // WWW-Authenticate values, sorted
  // The name read from a Basic header, in the spelling sent. It is expected in the log even when
  // access is refused or the policy does not use Basic, and is empty for no header, a Negotiate
  // token or text that is not Base64.
  std::string loggedUser;
};

const std::string kGood = basicAuthorization(kUser, kPassword);
const std::string kBasicChallenge = "Basic realm=\"piwebsim\"";

// Anonymous alone lets a request through whatever it sends. Beside another method it passes
// requests without credentials, but credentials that are sent get checked: a wrong Basic password
// under ["Anonymous", "Basic"] gives 401, not 200. A Negotiate token is answered 401 even where
// Negotiate is on offer, and Anonymous adds no challenge of its own.
std::vector<AuthCase> authCases() {
  return {
      {"AnonymousNoCredentials", R"(["Anonymous"])", "", 200, {}, ""},
      {"AnonymousIgnoresBasic", R"(["Anonymous"])", basicAuthorization(kUser, "wrong"), 200, {},
       kUser},
      {"AnonymousIgnoresNegotiate", R"(["Anonymous"])", "Negotiate YIIGhgYGKwYBBQUC", 200, {}, ""},
      {"BasicMissing", R"(["Basic"])", "", 401, {kBasicChallenge}, ""},
      {"BasicDomainUser", R"(["Basic"])", kGood, 200, {}, kUser},
      {"BasicNameIgnoresCase", R"(["Basic"])", basicAuthorization("pidom\\PIUSER", kPassword),
       200, {}, "pidom\\PIUSER"},
      {"BasicWrongPassword", R"(["Basic"])", basicAuthorization(kUser, "s3cret"), 401,
       {kBasicChallenge}, kUser},
      {"BasicUserWithoutDomain", R"(["Basic"])", basicAuthorization("piuser", kPassword), 401,
       {kBasicChallenge}, "piuser"},
      {"BasicPasswordOfAnotherUser", R"(["Basic"])", basicAuthorization(kUser, "x"), 401,
       {kBasicChallenge}, kUser},
      {"BasicNotBase64", R"(["Basic"])", "Basic %%%", 401, {kBasicChallenge}, ""},
      {"BasicRefusesNegotiate", R"(["Basic"])", "Negotiate YIIGhgYGKwYBBQUC", 401,
       {kBasicChallenge}, ""},
      {"NegotiateMissing", R"(["Negotiate"])", "", 401, {"Negotiate"}, ""},
      {"NegotiateToken", R"(["Negotiate"])", "Negotiate YIIGhgYGKwYBBQUC", 401, {"Negotiate"}, ""},
      {"NegotiateRefusesBasic", R"(["Negotiate"])", kGood, 401, {"Negotiate"}, kUser},
      {"BothOfferedMissing", R"(["Negotiate", "Basic"])", "", 401,
       {kBasicChallenge, "Negotiate"}, ""},
      {"BothOfferedBasicPasses", R"(["negotiate", "BASIC"])", kGood, 200, {}, kUser},
      {"AnonymousAndBasicNoCredentials", R"(["Anonymous", "Basic"])", "", 200, {}, ""},
      {"AnonymousAndBasicBadCredentials", R"(["Anonymous", "Basic"])",
       basicAuthorization(kUser, "wrong"), 401, {kBasicChallenge}, kUser},
      {"AnonymousAndNegotiateToken", R"(["Anonymous", "Negotiate"])", "Negotiate YIIG", 401,
       {"Negotiate"}, ""},
  };
}

class Authentication : public ::testing::TestWithParam<AuthCase> {};

// A fresh simulator per case keeps the log at one entry, so log[0] below is this request.
TEST_P(Authentication, AnswersThePolicy) {
  const AuthCase& c = GetParam();
  InProcessSimulator sim(authScenario(c.methods));
  auto client = sim.client();
  httplib::Headers headers;
  // An empty string leaves the header out; it does not send one with an empty value.
  if (!c.authorization.empty()) headers.emplace("Authorization", c.authorization);
  auto reply = client->Get("/piwebapi/dataservers", headers);
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(reply->status, c.status);
  std::vector<std::string> challenges;
  // The header may repeat, once per offered method, so the whole range is collected and not just
  // the first value.
  for (auto [it, end] = reply->headers.equal_range("WWW-Authenticate"); it != end; ++it)
    challenges.push_back(it->second);
  std::sort(challenges.begin(), challenges.end());
  EXPECT_EQ(challenges, c.challenges);
  if (c.status == 401) {
    EXPECT_EQ(reply->body, "");
  }

  // A refused request is logged too, with its 401 and the name it claimed.
  auto log = sim.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].authUser, c.loggedUser);
  EXPECT_EQ(log[0].status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Policies, Authentication, ::testing::ValuesIn(authCases()),
                         [](const auto& info) { return info.param.label; });

struct CsrfCase {
  const char* label;
  const char* csrf;           // the scenario's csrf member
  const char* method;
  // nullptr and "" differ: the second sends the header without a value, and PostEmptyValue expects
  // that to be refused like a missing one.
  const char* requestedWith;  // nullptr: no header
  int status;
};

class CsrfRule : public ::testing::TestWithParam<CsrfCase> {};

TEST_P(CsrfRule, GuardsUnsafeMethods) {
  const CsrfCase& c = GetParam();
  InProcessSimulator sim(std::string(R"({"csrf": )") + c.csrf + "}");
  auto client = sim.client();
  httplib::Headers headers;
  if (c.requestedWith) headers.emplace("X-Requested-With", c.requestedWith);
  // PUT and DELETE go to the batch route, which does not take them. Their statuses show the order
  // of the checks: without the header PUT gets 400 from the CSRF rule, with it DELETE reaches the
  // routing and gets 405.
  std::string target = std::string(c.method) == "GET" ? "/piwebapi" : "/piwebapi/batch";
  auto reply = sendRequest(*client, c.method, target, headers, "{}");
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(reply->status, c.status);
  // Both refusals carry the same message, as the scenario's `status` changes just the code. In
  // this table 400 and 403 come from the CSRF rule alone.
  if (c.status == 400 || c.status == 403) {
    EXPECT_NE(reply->body.find("\"Errors\":[\"The X-Requested-With header is required"),
              std::string::npos)
        << reply->body;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Policies, CsrfRule,
    ::testing::Values(CsrfCase{"PostWithout", R"({"required": true})", "POST", nullptr, 400},
                      CsrfCase{"PostWith", R"({"required": true})", "POST", "message/http", 207},
                      CsrfCase{"PostEmptyValue", R"({"required": true})", "POST", "", 400},
                      CsrfCase{"PutWithoutBeforeRouting", R"({"required": true})", "PUT",
                               nullptr, 400},
                      CsrfCase{"DeleteWith", R"({"required": true})", "DELETE", "x", 405},
                      CsrfCase{"GetWithout", R"({"required": true})", "GET", nullptr, 200},
                      CsrfCase{"NotRequired", R"({"required": false})", "POST", nullptr, 207},
                      CsrfCase{"OwnStatus", R"({"required": true, "status": 403})", "POST",
                               nullptr, 403}),
    [](const auto& info) { return info.param.label; });

// A request body longer than the server takes is answered 413 before any route reads it, as
// PI Web API does past its MaxRequestContentLength; one at the limit is served. The default is
// the peer's, 4 MiB.
TEST(RequestSize, ABodyPastTheLimitIs413) {
  // 49 characters long, so a 100-byte case gets 51 trailing blanks. Blanks after the JSON value
  // are legal, which keeps the padded batch valid and its answer at 207.
  const std::string batch = R"({"1": {"Method": "GET", "Resource": "/piwebapi"}})";
  struct Case {
    std::string scenario;
    // Must not be below the batch's own length: the padding is computed in unsigned arithmetic and
    // would wrap to a huge count.
    size_t bytes;  // of the body: the batch, padded with blanks
    int status;
  } cases[] = {
      {R"({"maxRequestContentLength": 100})", 100, 207},
      {R"({"maxRequestContentLength": 100})", 101, 413},
      {"{}", 4194304, 207},
      {"{}", 4194305, 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario + " " + std::to_string(c.bytes));
    InProcessSimulator sim(c.scenario);
    auto client = sim.client();
    auto reply = sendRequest(*client, "POST", "/piwebapi/batch", {},
                             batch + std::string(c.bytes - batch.size(), ' '));
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 413) {
      EXPECT_NE(reply->body.find("MaxRequestContentLength"), std::string::npos) << reply->body;
    }
  }
}

// The request lacks both the credentials and the X-Requested-With header, so 401 instead of 400
// shows which check runs first. As a plain TEST it runs under the name CsrfRule, apart from the
// table's Policies/CsrfRule tests.
TEST(CsrfRule, AuthenticationComesFirst) {
  InProcessSimulator sim(R"({"auth": {"methods": ["Basic"], "users": [{"name": "u",
                              "password": "p"}]}, "csrf": {"required": true}})");
  auto client = sim.client();
  auto reply = client->Post("/piwebapi/batch", "{}", "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401);
}

}  // namespace
