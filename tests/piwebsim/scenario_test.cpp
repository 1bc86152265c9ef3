// Scenario files: a full one is read as written; a faulty one is refused with where and why.
#include <gtest/gtest.h>

#include "piwebsim/scenario.h"

namespace {

using piwebsim::FaultKind;

TEST(Scenario, ReadsEveryMember) {
  std::string error;
  auto s = piwebsim::parseScenario(R"({
    // comments are allowed
    "auth": {"methods": ["basic", "Negotiate"], "realm": "lab",
             "users": [{"name": "PIDOM\\piuser", "password": "p:w"}]},
    "csrf": {"required": true, "status": 403},
    "now": "2024-03-01T12:00:00Z",
    "dataServers": [{"name": "PISRV01", "isConnected": false}],
    "faults": [
      {"method": "get", "path": "/piwebapi/dataservers/{webId}", "query": {"a": "1"},
       "after": 2, "times": 3, "kind": "error", "status": 502, "errors": ["x", null],
       "message": null},
      {"path": "/piwebapi/*", "kind": "chunked", "bytes": 10},
      {"path": "/piwebapi", "kind": "text"},
      {"path": "/piwebapi", "kind": "error", "json": [1, {"a": true}]}
    ]})",
                                   &error);
  ASSERT_TRUE(s) << error;
  EXPECT_FALSE(s->auth.anonymous);
  EXPECT_TRUE(s->auth.basic);
  EXPECT_TRUE(s->auth.negotiate);
  EXPECT_EQ(s->auth.realm, "lab");
  ASSERT_EQ(s->auth.users.size(), 1u);
  EXPECT_EQ(s->auth.users[0].name, "PIDOM\\piuser");
  EXPECT_EQ(s->auth.users[0].password, "p:w");
  EXPECT_TRUE(s->csrf.required);
  EXPECT_EQ(s->csrf.status, 403);
  ASSERT_TRUE(s->now);
  EXPECT_EQ(s->now->time_since_epoch().count(), 1709294400000);
  ASSERT_EQ(s->dataServers.size(), 1u);
  EXPECT_FALSE(s->dataServers[0].isConnected);

  ASSERT_EQ(s->faults.size(), 4u);
  const auto& f = s->faults[0];
  EXPECT_EQ(f.method, "GET");
  EXPECT_EQ(f.query, (piwebsim::Pairs{{"a", "1"}}));
  EXPECT_EQ(f.after, 2);
  EXPECT_EQ(f.times, 3);
  EXPECT_EQ(f.status, 502);
  ASSERT_EQ(f.errors.size(), 2u);
  EXPECT_EQ(f.errors[1], std::nullopt);
  ASSERT_TRUE(f.message.has_value());
  EXPECT_EQ(*f.message, std::nullopt);
  EXPECT_EQ(s->faults[1].kind, FaultKind::Chunked);
  EXPECT_EQ(s->faults[1].status, 0) << "chunked keeps the route's status";
  EXPECT_EQ(s->faults[1].method, "");
  EXPECT_EQ(s->faults[1].times, -1);
  EXPECT_EQ(s->faults[1].bytes, 10u);
  EXPECT_FALSE(s->faults[2].text.empty()) << "text has a default body";
  EXPECT_EQ(s->faults[3].json, R"([1,{"a":true}])");
}

TEST(Scenario, DefaultsAreAnonymousWithoutCsrf) {
  auto s = piwebsim::parseScenario("{}", nullptr);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->auth.anonymous);
  EXPECT_FALSE(s->auth.basic || s->auth.negotiate || s->csrf.required);
  EXPECT_TRUE(s->dataServers.empty());
  EXPECT_EQ(piwebsim::defaultScenario().dataServers.at(0).name, "PISRV01");
}

struct RefusedCase {
  const char* json;
  const char* error;  // expected after "scenario: "
};

class RefusedScenario : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedScenario, SaysWhereAndWhy) {
  std::string error;
  EXPECT_FALSE(piwebsim::parseScenario(GetParam().json, &error));
  EXPECT_EQ(error.rfind(std::string("scenario: ") + GetParam().error, 0), 0u) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, RefusedScenario,
    ::testing::Values(
        RefusedCase{"[]", "expected an object"},
        RefusedCase{R"({"a": 1,})", "offset"},
        RefusedCase{R"({"auht": {}})", "auht: unknown member"},
        RefusedCase{R"({"auth": {"method": ["Basic"]}})", "auth.method: unknown member"},
        RefusedCase{R"({"auth": {"methods": []}})", "auth.methods: name at least one method"},
        RefusedCase{R"({"auth": {"methods": ["Kerberos"]}})",
                    "auth.methods[0]: unknown method 'Kerberos'"},
        RefusedCase{R"({"auth": {"methods": ["Basic"]}})", "auth: Basic needs at least one user"},
        RefusedCase{R"({"auth": {"users": [{"name": "u"}]}})",
                    "auth.users[0]: a user needs a name and a password"},
        RefusedCase{R"({"auth": {"users": [{"name": "a:b", "password": "p"}]}})",
                    "auth.users[0].name: must be non-empty"},
        RefusedCase{R"({"csrf": {"required": "yes"}})", "csrf.required: expected true or false"},
        RefusedCase{R"({"csrf": {"status": 200}})", "csrf.status: expected 400 to 599"},
        RefusedCase{R"({"now": "yesterday"})", "now: expected a time"},
        RefusedCase{R"({"now": "2024-02-30T00:00:00Z"})", "now: expected a time"},
        RefusedCase{R"({"now": "2024-03-01T12:00:00+01:00"})", "now: expected a time"},
        RefusedCase{R"({"dataServers": {}})", "dataServers: expected an array"},
        RefusedCase{R"({"dataServers": [{"id": "x"}]})",
                    "dataServers[0]: a data server needs a name"},
        RefusedCase{R"({"dataServers": [{"name": "A"}, {"name": "a"}]})",
                    "dataServers[1].name: listed twice"},
        RefusedCase{R"({"dataServers": [{"name": "A", "id": "not-a-guid"}]})",
                    "dataServers[0].id: expected a GUID"},
        RefusedCase{R"({"dataServers": [{"name": "A", "webId": "a/b"}]})",
                    "dataServers[0].webId: must be one URL path segment"},
        RefusedCase{R"({"dataServers": [{"name": "A", "webId": "W"}, {"name": "B", "webId": "W"}]})",
                    "dataServers[1].webId: used twice"},
        RefusedCase{R"({"dataServers": [{"name": "A", "isconnected": true}]})",
                    "dataServers[0].isconnected: unknown member"},
        RefusedCase{R"({"faults": [{"path": "/piwebapi"}]})", "faults[0]: a fault needs a kind"},
        RefusedCase{R"({"faults": [{"path": "/piwebapi", "kind": "explode"}]})",
                    "faults[0].kind: unknown kind 'explode'"},
        RefusedCase{R"({"faults": [{"kind": "error"}]})", "faults[0]: a fault needs a path"},
        RefusedCase{R"({"faults": [{"path": "piwebapi", "kind": "error"}]})",
                    "faults[0].path: expected a path"},
        RefusedCase{R"({"faults": [{"path": "/a/*/b", "kind": "error"}]})",
                    "faults[0].path: expected a path"},
        RefusedCase{R"({"faults": [{"path": "/a/{x", "kind": "error"}]})",
                    "faults[0].path: expected a path"},
        RefusedCase{R"({"faults": [{"path": "/a//b", "kind": "error"}]})",
                    "faults[0].path: expected a path"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "empty", "text": "x"}]})",
                    "faults[0].text: not taken by kind empty"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "chunked", "errors": []}]})",
                    "faults[0].errors: not taken by kind chunked"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "drop", "status": 500}]})",
                    "faults[0].status: a drop sends none"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "error", "status": 99}]})",
                    "faults[0].status: expected 200 to 599"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "error", "times": 0}]})",
                    "faults[0].times: expected 1 to"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "error", "after": -1}]})",
                    "faults[0].after: expected 0 to"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "error", "json": {}, "errors": []}]})",
                    "faults[0]: give json or errors/message, not both"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "error", "errors": [1]}]})",
                    "faults[0].errors[0]: expected a string"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "error", "query": {"a": 1}}]})",
                    "faults[0].query.a: expected a string"}));

TEST(Scenario, MissingFileIsNamed) {
  std::string error;
  EXPECT_FALSE(piwebsim::loadScenario("/nonexistent/scenario.json", &error));
  EXPECT_EQ(error, "cannot read scenario file /nonexistent/scenario.json");
}

}  // namespace
