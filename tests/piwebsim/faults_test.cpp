// Fault injection: what each kind sends, which requests a fault matches, and how often it fires.
#include <rapidjson/document.h>

#include "sim_test.h"

namespace {

std::string withFaults(const std::string& faults) {
  return R"({"dataServers": [{"name": "PISRV01", "points": [{"name": "Tank1.Level"},
             {"name": "Pump1.Speed"}]}], "faults": )" + faults + "}";
}

// The target with {point:NAME} replaced by that point's web id.
std::string withWebIds(std::string target, const RouteClient& routes) {
  for (size_t at; (at = target.find("{point:")) != std::string::npos;) {
    size_t end = target.find('}', at);
    target.replace(at, end + 1 - at, routes.webIdOf(target.substr(at + 7, end - at - 7)));
  }
  return target;
}

struct KindCase {
  const char* label;
  const char* fault;
  int status;
  std::string body;           // exact body; empty with `check` set: see check
  const char* contentType;    // expected prefix; nullptr: not checked
  bool chunked = false;
  size_t size = 0;            // chunked: body size
};

std::vector<KindCase> kindCases() {
  return {
      {"ErrorsList",
       R"({"path": "/piwebapi/dataservers", "kind": "error", "status": 502, "errors": ["A", "B"]})",
       502, R"({"Errors":["A","B"]})", "application/json"},
      {"MessageAndNullError",
       R"({"path": "/piwebapi/dataservers", "kind": "error", "status": 409,
           "message": "M", "errors": [null, "E"]})",
       409, R"({"Message":"M","Errors":[null,"E"]})", "application/json"},
      {"NullMessage",
       R"({"path": "/piwebapi/dataservers", "kind": "error", "status": 400, "message": null})",
       400, R"({"Message":null})", "application/json"},
      {"JsonAsGiven",
       R"({"path": "/piwebapi/dataservers", "kind": "error", "status": 404,
           "json": {"Errors": "not a list", "n": 1}})",
       404, R"({"Errors":"not a list","n":1})", "application/json"},
      {"ErrorDefaults", R"({"path": "/piwebapi/dataservers", "kind": "error"})", 500,
       R"({"Errors":["Simulated failure."]})", "application/json"},
      {"EmptySuccess", R"({"path": "/piwebapi/dataservers", "kind": "empty", "status": 200})",
       200, "", nullptr},
      {"EmptyUnauthorized",
       R"({"path": "/piwebapi/dataservers", "kind": "empty", "status": 401})", 401, "", nullptr},
      {"Text",
       R"({"path": "/piwebapi/dataservers", "kind": "text", "status": 503, "text": "<h1>down</h1>"})",
       503, "<h1>down</h1>", "text/html"},
  };
}

class FaultKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(FaultKinds, SendWhatTheyName) {
  const KindCase& c = GetParam();
  InProcessSimulator sim(withFaults(std::string("[") + c.fault + "]"));
  auto client = sim.client();
  auto reply = client->Get("/piwebapi/dataservers");
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(reply->status, c.status);
  EXPECT_EQ(reply->body, c.body);
  if (c.contentType) {
    EXPECT_EQ(reply->get_header_value("Content-Type").rfind(c.contentType, 0), 0u);
  }
  EXPECT_FALSE(reply->has_header("WWW-Authenticate"));
  ASSERT_EQ(sim.requests().size(), 1u);
  EXPECT_EQ(sim.requests()[0].fault, 0);
  EXPECT_EQ(sim.requests()[0].status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultKinds, ::testing::ValuesIn(kindCases()),
                         [](const auto& info) { return info.param.label; });

TEST(FaultKinds, InvalidUtf8IsJsonShapedButNotUtf8) {
  InProcessSimulator sim(
      withFaults(R"([{"path": "/piwebapi", "kind": "invalidUtf8", "status": 200}])"));
  auto reply = sim.client()->Get("/piwebapi");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.rfind("{\"Errors\":[\"", 0), 0u) << reply->body;
  EXPECT_FALSE(piwebsim::isValidUtf8(reply->body));
}

TEST(FaultKinds, ChunkedCarriesTheRouteReplyPadded) {
  struct Case {
    const char* fault;
    int status;
    size_t size;
  };
  for (const Case& c : {
           Case{R"({"path": "/piwebapi/dataservers", "kind": "chunked", "bytes": 300000})", 200,
                300000},
           Case{R"({"path": "/piwebapi/dataservers", "kind": "chunked", "status": 203,
                    "bytes": 10})", 203, 0},
       }) {
    SCOPED_TRACE(c.fault);
    InProcessSimulator sim(withFaults(std::string("[") + c.fault + "]"));
    auto reply = sim.client()->Get("/piwebapi/dataservers");
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(reply->has_header("Content-Length"));
    if (c.size) {
      EXPECT_EQ(reply->body.size(), c.size);
    }
    rapidjson::Document doc;
    doc.Parse(reply->body.c_str(), reply->body.size());
    ASSERT_FALSE(doc.HasParseError()) << "blank padding after the JSON keeps it JSON";
    EXPECT_STREQ(doc["Items"][0]["Name"].GetString(), "PISRV01");
  }
}

TEST(FaultKinds, DropClosesWithoutReplyAndTheServerGoesOn) {
  InProcessSimulator sim(
      withFaults(R"([{"method": "GET", "path": "/piwebapi", "kind": "drop", "times": 1}])"));
  auto client = sim.client();
  auto dropped = client->Get("/piwebapi");
  EXPECT_FALSE(dropped);
  auto next = client->Get("/piwebapi");
  ASSERT_TRUE(next) << httplib::to_string(next.error());
  EXPECT_EQ(next->status, 200);
  auto log = sim.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].status, 0);
  EXPECT_EQ(log[0].fault, 0);
  EXPECT_EQ(log[1].fault, -1);
}

// The route's own reply, but cut short or late: the client sees a broken or a slow transfer.
TEST(FaultKinds, TruncatedAndSlowCarryTheRouteReply) {
  InProcessSimulator sim(withFaults(R"([
      {"path": "/piwebapi/dataservers", "kind": "truncated", "times": 1},
      {"path": "/piwebapi", "kind": "slow", "delayMs": 1500, "times": 1}])"));
  auto client = sim.client();
  auto cut = client->Get("/piwebapi/dataservers");
  EXPECT_FALSE(cut) << "half the announced length, then the connection closed";

  client->set_read_timeout(0, 300'000);
  auto late = client->Get("/piwebapi");
  EXPECT_FALSE(late) << "no reply within the client's read timeout";

  client->set_read_timeout(10, 0);
  auto whole = client->Get("/piwebapi/dataservers");
  ASSERT_TRUE(whole) << httplib::to_string(whole.error());
  EXPECT_EQ(whole->status, 200);
  auto log = sim.requests();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].fault, 0);
  EXPECT_EQ(log[0].status, 200) << "the route's status";
  EXPECT_EQ(log[1].fault, 1);
  EXPECT_EQ(log.back().fault, -1);
}

TEST(FaultKinds, ComeBeforeAuthentication) {
  InProcessSimulator sim(R"({"auth": {"methods": ["Basic"], "users": [{"name": "u",
      "password": "p"}]}, "faults": [{"path": "/piwebapi", "kind": "error", "status": 403}]})");
  auto reply = sim.client()->Get("/piwebapi");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 403);
}

TEST(FaultKinds, LeaveBatchSubRequestsAlone) {
  InProcessSimulator sim(withFaults(R"([{"path": "/piwebapi/dataservers", "kind": "drop"}])"));
  auto reply = sim.client()->Post(
      "/piwebapi/batch", R"({"A": {"Method": "GET", "Resource": ")" + sim.origin() +
                             R"(/piwebapi/dataservers"}})",
      "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 207);
  EXPECT_NE(reply->body.find(R"("Status":200)"), std::string::npos) << reply->body;
}

struct MatchCase {
  const char* fault;  // without kind; the test adds kind error, status 418
  const char* method;
  const char* target;
  bool fires;
};

class FaultMatching : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FaultMatching, ByMethodPathAndQuery) {
  const MatchCase& c = GetParam();
  std::string fault = c.fault;
  fault.insert(fault.size() - 1, R"(, "kind": "error", "status": 418)");
  InProcessSimulator sim(withFaults("[" + fault + "]"));
  RouteClient routes(withFaults("[" + fault + "]"));
  auto client = sim.client();
  auto reply = sendRequest(*client, c.method, withWebIds(c.target, routes), {}, "{}");
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(reply->status == 418, c.fires) << reply->status;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultMatching,
    ::testing::Values(
        MatchCase{R"({"method": "GET", "path": "/piwebapi/dataservers/{webId}"})", "GET",
                  "/piwebapi/dataservers/F1DSabc", true},
        MatchCase{R"({"method": "GET", "path": "/piwebapi/dataservers/{webId}"})", "GET",
                  "/piwebapi/dataservers", false},
        MatchCase{R"({"method": "GET", "path": "/piwebapi/dataservers/{webId}"})", "GET",
                  "/piwebapi/dataservers/F1DSabc/points", false},
        MatchCase{R"({"method": "get", "path": "/piwebapi/dataservers/"})", "GET",
                  "/piwebapi/dataservers", true},
        MatchCase{R"({"method": "POST", "path": "/piwebapi/batch"})", "GET", "/piwebapi/batch",
                  false},
        MatchCase{R"({"path": "/piwebapi/*"})", "POST", "/piwebapi/batch", true},
        MatchCase{R"({"path": "/piwebapi/*"})", "GET", "/piwebapi/points/x/attributes", true},
        MatchCase{R"({"path": "/piwebapi/*"})", "GET", "/other", false},
        MatchCase{R"({"path": "/piwebapi/a b"})", "GET", "/piwebapi/a%20b", true},
        MatchCase{R"({"path": "/piwebapi/dataservers", "query": {"startIndex": "3000"}})", "GET",
                  "/piwebapi/dataservers?startIndex=3000", true},
        MatchCase{R"({"path": "/piwebapi/dataservers", "query": {"startIndex": "3000"}})", "GET",
                  "/piwebapi/dataservers?maxCount=1&startindex=3000", true},
        MatchCase{R"({"path": "/piwebapi/dataservers", "query": {"startIndex": "3000"}})", "GET",
                  "/piwebapi/dataservers?startIndex=0", false},
        MatchCase{R"({"path": "/piwebapi/dataservers", "query": {"startIndex": "3000"}})", "GET",
                  "/piwebapi/dataservers", false},
        MatchCase{R"({"path": "/piwebapi/points", "query": {"path": "\\\\SRV\\tag one"}})",
                  "GET", "/piwebapi/points?path=%5C%5CSRV%5Ctag+one", true},
        // A point is matched by name ignoring case, whether the request names it by path or
        // by web id; requests about no point or about several never match as a whole.
        MatchCase{R"({"point": "Tank1.Level"})", "GET",
                  "/piwebapi/points?path=%5C%5Cpisrv01%5CTANK1.LEVEL", true},
        MatchCase{R"({"point": "Tank1.Level"})", "GET",
                  "/piwebapi/points?path=%5C%5CPISRV01%5CPump1.Speed", false},
        MatchCase{R"({"point": "tank1.level"})", "GET", "/piwebapi/points/{point:Tank1.Level}",
                  true},
        MatchCase{R"({"point": "Tank1.Level"})", "GET",
                  "/piwebapi/points/{point:Tank1.Level}/attributes/descriptor", true},
        MatchCase{R"({"point": "Tank1.Level"})", "GET",
                  "/piwebapi/streams/{point:Tank1.Level}/recorded", true},
        MatchCase{R"({"point": "Tank1.Level"})", "GET",
                  "/piwebapi/streams/{point:Pump1.Speed}/recorded", false},
        MatchCase{R"({"point": "Tank1.Level", "path": "/piwebapi/streams/{webId}/value"})", "GET",
                  "/piwebapi/streams/{point:Tank1.Level}/recorded", false},
        MatchCase{R"({"point": "Tank1.Level"})", "GET", "/piwebapi/dataservers", false},
        MatchCase{R"({"point": "Tank1.Level"})", "GET",
                  "/piwebapi/points/multiple?path=%5C%5CPISRV01%5CTank1.Level", false},
        MatchCase{R"({"summaryType": "Total"})", "GET",
                  "/piwebapi/streams/{point:Tank1.Level}/summary", false}));

struct CountCase {
  const char* label;
  const char* faults;
  std::vector<int> statuses;  // of successive GET /piwebapi
};

class FaultCounting : public ::testing::TestWithParam<CountCase> {};

TEST_P(FaultCounting, FiresAfterAndTimesAsConfigured) {
  const CountCase& c = GetParam();
  InProcessSimulator sim(withFaults(c.faults));
  auto client = sim.client();
  std::vector<int> statuses;
  for (size_t i = 0; i < c.statuses.size(); ++i) {
    auto reply = client->Get("/piwebapi");
    statuses.push_back(reply ? reply->status : -1);
  }
  EXPECT_EQ(statuses, c.statuses);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultCounting,
    ::testing::Values(
        CountCase{"Once", R"([{"path": "/piwebapi", "kind": "empty", "times": 1}])",
                  {500, 200, 200}},
        CountCase{"Always", R"([{"path": "/piwebapi", "kind": "empty"}])", {500, 500, 500}},
        CountCase{"AfterOneTwice",
                  R"([{"path": "/piwebapi", "kind": "empty", "after": 1, "times": 2}])",
                  {200, 500, 500, 200}},
        CountCase{"FirstDueWins",
                  R"([{"path": "/piwebapi", "kind": "empty", "status": 502, "times": 1},
                      {"path": "/piwebapi", "kind": "empty", "status": 503, "times": 1}])",
                  {502, 503, 200}},
        CountCase{"EachCountsItsOwnMatches",
                  R"([{"path": "/piwebapi", "kind": "empty", "status": 502, "times": 1},
                      {"path": "/piwebapi", "kind": "empty", "status": 503, "after": 2}])",
                  {502, 200, 503, 503}},
        CountCase{"OtherRoutesDoNotCount",
                  R"([{"path": "/piwebapi/dataservers", "kind": "empty", "times": 1}])",
                  {200, 200}}),
    [](const auto& info) { return info.param.label; });

}  // namespace
