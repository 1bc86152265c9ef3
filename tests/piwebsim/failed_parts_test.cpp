// Parts of a reply that fail while the rest stands: a batch sub-request or one run of a
// RequestTemplate with its own Status, an item of points/multiple with its Exception, a summary
// type with its WebException, and everything that a data server which is not connected
// answers. Batch bodies have the shapes the bridge sends (GETPIPTS/GETATTRS, TAGLIST/SNAPSHOT).
#include <rapidjson/pointer.h>

#include <optional>

#include "sim_test.h"

namespace {

// Two points on a connected data server, one on a data server that is not connected.
std::string partsScenario(const std::string& faults) {
  return R"({"dataServers": [
      {"name": "PISRV01", "digitalSets": {"PumpStates": ["Stopped", "Running"]}, "points": [
        {"name": "Tank1.Level", "engineeringUnits": "m",
         "values": [{"time": "2024-03-01T10:00:00Z", "value": 12.5},
                    {"time": "2024-03-01T11:00:00Z", "value": 13.5}]},
        {"name": "Pump1.State", "pointType": "Digital", "digitalSet": "PumpStates",
         "values": [{"time": "2024-03-01T10:00:00Z", "value": "Running"}]}]},
      {"name": "PISRV02", "isConnected": false, "points": [{"name": "Remote.Flow"}]}],
    "faults": )" + faults + "}";
}

std::string replacedAll(std::string text, const std::string& mark, const std::string& by) {
  for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), by);
  return text;
}

// {server:N} and {point:NAME} stand for web ids of the scenario, ORIGIN for the server's.
std::string resolved(std::string text, const RouteClient& routes, const std::string& origin) {
  const auto& servers = routes.scenario().dataServers;
  for (size_t i = 0; i < servers.size(); ++i)
    text = replacedAll(text, "{server:" + std::to_string(i) + "}", servers[i].webId);
  for (size_t at; (at = text.find("{point:")) != std::string::npos;) {
    size_t end = text.find('}', at);
    std::string name = text.substr(at + 7, end - at - 7);
    std::string webId;
    for (const auto& server : servers)
      if (const piwebsim::Point* p = server.points->findByName(name)) webId = p->webId;
    text.replace(at, end + 1 - at, webId);
  }
  return replacedAll(text, "ORIGIN", origin);
}

std::string compact(const rapidjson::Value& v) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  v.Accept(w);
  return out.GetString();
}

struct Expect {
  const char* pointer;   // JSON pointer into the reply
  const char* json;      // the value there, compact; nullptr: nothing there
};

struct PartCase {
  const char* label;
  const char* faults;
  const char* target;              // GET target, or the batch body when it starts with '{'
  int status;                      // of the reply
  std::vector<Expect> expect;
};

// The bridge's point search: the points of a name filter, then every point's attributes.
constexpr char kPointSearch[] = R"({
  "GETPIPTS": {"Method": "GET",
    "Resource": "ORIGIN/piwebapi/dataservers/{server:0}/points?nameFilter=*&maxCount=150000&selectFields=Items.Name;Items.WebId",
    "Headers": {"Cache-Control": "no-cache"}},
  "GETATTRS": {"Method": "GET",
    "RequestTemplate": {"Resource": "{0}?selectedFields=Items.Name;Items.Value"},
    "Parameters": ["$.GETPIPTS..Items[*]..Attributes"], "ParentIds": ["GETPIPTS"]}})";

// The bridge's tag list with snapshots.
constexpr char kTagList[] = R"({
  "TAGLIST": {"Method": "GET",
    "Resource": "ORIGIN/piwebapi/points/multiple?selectedFields=Items.Object.Name;Items.Object.WebId;Items.Object.PointClass;Items.Object.PointType;Items.Object.Links.Value&path=%5C%5CPISRV01%5CTank1.Level&path=%5C%5CPISRV01%5CPump1.State"},
  "SNAPSHOT": {"Method": "GET",
    "RequestTemplate": {"Resource": "{0}?selectFields=Item.Value.Timestamp;Item.Value.Value"},
    "Parameters": ["$.TAGLIST.Content.Items[*].Object.Links.Value"],
    "ParentIds": ["TAGLIST"]}})";

// The same on the data server that is not connected.
constexpr char kOfflineTagList[] = R"({
  "TAGLIST": {"Method": "GET",
    "Resource": "ORIGIN/piwebapi/points/multiple?path=%5C%5CPISRV02%5CRemote.Flow&path=%5C%5CPISRV02%5CUnknown"},
  "POINTS": {"Resource": "ORIGIN/piwebapi/dataservers/{server:1}/points?nameFilter=*"},
  "VALUE": {"Resource": "ORIGIN/piwebapi/streams/{point:Remote.Flow}/value"}})";

constexpr char kCannotConnect1[] = R"("Cannot connect to the PI Data Archive 'PISRV01'.")";
constexpr char kCannotConnect2[] = R"(["Cannot connect to the PI Data Archive 'PISRV02'."])";

std::vector<PartCase> partCases() {
  return {
      {"SubRequestAnswers502WhileTheBatchIs207",
       R"([{"kind": "error", "path": "/piwebapi/dataservers/{webId}/points", "inBatch": true,
            "status": 502, "errors": ["Cannot connect to the PI Data Archive 'PISRV01'."]}])",
       kPointSearch, 207,
       {{"/GETPIPTS/Status", "502"},
        {"/GETPIPTS/Content/Errors/0", kCannotConnect1},
        {"/GETATTRS/Status", "409"}}},
      {"OneSnapshotOfTheTemplateIsForbidden",
       R"([{"kind": "error", "point": "pump1.state", "path": "/piwebapi/streams/{webId}/value",
            "inBatch": true, "status": 403, "errors": ["Access to 'Pump1.State' is denied."]}])",
       kTagList, 207,
       {{"/TAGLIST/Status", "200"},
        {"/SNAPSHOT/Status", "207"},
        {"/SNAPSHOT/Content/Items/0/Status", "200"},
        {"/SNAPSHOT/Content/Items/0/Content/Value", "13.5"},
        {"/SNAPSHOT/Content/Items/1/Status", "403"},
        {"/SNAPSHOT/Content/Items/1/Content/Errors",
         R"(["Access to 'Pump1.State' is denied."])"}}},
      {"APointFaultFailsItsTagListItemOnly",
       R"([{"kind": "error", "point": "Pump1.State", "inBatch": true, "errors": ["Denied."]}])",
       kTagList, 207,
       {{"/TAGLIST/Status", "207"},
        {"/TAGLIST/Content/Items/0/Object/Name", R"("Tank1.Level")"},
        {"/TAGLIST/Content/Items/1/Object", nullptr},
        {"/SNAPSHOT/Status", "200"},
        {"/SNAPSHOT/Content/Items/1", nullptr}}},
      {"FaultsStayOutOfBatchesUnlessTheySayInBatch",
       R"([{"kind": "error", "point": "Pump1.State"},
           {"kind": "error", "path": "/piwebapi/dataservers/{webId}/points"}])",
       kTagList, 207,
       {{"/TAGLIST/Status", "200"}, {"/SNAPSHOT/Content/Items/1/Status", "200"}}},
      {"PointsMultipleItemCarriesTheException",
       R"([{"kind": "error", "point": "TANK1.LEVEL", "errors": ["Tank offline."]}])",
       "/piwebapi/points/multiple?path=%5C%5CPISRV01%5CTank1.Level&webId={point:Pump1.State}",
       207,
       {{"/Items/0/Identifier", R"("\\\\PISRV01\\Tank1.Level")"},
        {"/Items/0/Exception", R"({"Errors":["Tank offline."]})"},
        {"/Items/0/Object", nullptr},
        {"/Items/1/Object/Name", R"("Pump1.State")"},
        {"/Items/1/Exception", nullptr}}},
      {"SummaryTypeFailsForOnePoint",
       R"([{"kind": "error", "point": "Tank1.Level", "summaryType": "Average", "status": 502,
            "errors": ["Cannot connect to the PI Data Archive 'PISRV01'."]}])",
       "/piwebapi/streams/{point:Tank1.Level}/summary?startTime=*-3h&summaryType=Average"
       "&summaryType=Maximum",
       200,
       {{"/Items/0/Type", R"("Average")"},
        {"/Items/0/WebException/StatusCode", "502"},
        {"/Items/0/WebException/Errors/0", kCannotConnect1},
        {"/Items/0/Value/Good", "false"},
        {"/Items/0/Value/Value/Name", R"("Calc Failed")"},
        {"/Items/1/Type", R"("Maximum")"},
        {"/Items/1/Value/Value", "13.5"},
        {"/Items/1/WebException", nullptr}}},
      {"SummaryFaultOfAnotherPointLeavesThisOne",
       R"([{"kind": "error", "point": "Pump1.State", "summaryType": "Average"}])",
       "/piwebapi/streams/{point:Tank1.Level}/summary?startTime=*-3h&summaryType=Average", 200,
       {{"/Items/0/WebException", nullptr}, {"/Items/0/Value/Good", "true"}}},
      {"NonNumericPointFailsItsNumericSummaryTypes", "[]",
       "/piwebapi/streams/{point:Pump1.State}/summary?startTime=*-3h&summaryType=Average"
       "&summaryType=Count",
       200,
       {{"/Items/0/Type", R"("Average")"},
        {"/Items/0/WebException/StatusCode", "409"},
        {"/Items/0/WebException/Errors",
         R"(["The summary type Average is not supported on the non-numeric point )"
         R"('Pump1.State'."])"},
        {"/Items/0/Value/Good", "false"},
        {"/Items/0/Value/Value/Errors", nullptr},
        {"/Items/1/Type", R"("Count")"},
        {"/Items/1/WebException", nullptr}}},
      {"SummaryFaultInABatchNeedsInBatch",
       R"([{"kind": "error", "summaryType": "All", "errors": ["E"]},
           {"kind": "error", "summaryType": "Maximum", "inBatch": true, "errors": ["In batch."]}])",
       R"({"S": {"Resource": "/piwebapi/streams/{point:Tank1.Level}/summary?startTime=*-3h)"
       R"(&summaryType=Average&summaryType=Maximum"}})",
       207,
       {{"/S/Status", "200"},
        {"/S/Content/Items/0/WebException", nullptr},
        {"/S/Content/Items/1/WebException/Errors", R"(["In batch."])"}}},
      {"NotConnectedDataServerInABatch", "[]", kOfflineTagList, 207,
       {{"/TAGLIST/Status", "207"},
        {"/TAGLIST/Content/Items/0/Exception/Errors", kCannotConnect2},
        {"/TAGLIST/Content/Items/1/Exception/Errors", kCannotConnect2},
        {"/POINTS/Status", "502"},
        {"/POINTS/Content/Errors", kCannotConnect2},
        {"/VALUE/Status", "502"},
        {"/VALUE/Content/Errors", kCannotConnect2}}},
  };
}

class FailedParts : public ::testing::TestWithParam<PartCase> {};

TEST_P(FailedParts, CarryTheirErrorsWhereTheReplyHoldsThem) {
  const PartCase& c = GetParam();
  std::string scenario = partsScenario(c.faults);
  InProcessSimulator sim(scenario, {}, RouteClient::kNow);
  RouteClient routes(scenario);
  std::string text = resolved(c.target, routes, sim.origin());
  bool batch = text[0] == '{';
  auto client = sim.client();
  auto reply = batch ? sendRequest(*client, "POST", "/piwebapi/batch", {}, text)
                     : sendRequest(*client, "GET", text);
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(reply->status, c.status) << reply->body;
  auto doc = parse(reply->body);
  for (const Expect& e : c.expect) {
    const rapidjson::Value* v = rapidjson::Pointer(e.pointer).Get(doc);
    if (!e.json) {
      EXPECT_EQ(v, nullptr) << e.pointer << " in " << reply->body;
      continue;
    }
    ASSERT_NE(v, nullptr) << e.pointer << " in " << reply->body;
    EXPECT_EQ(compact(*v), e.json) << e.pointer;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedParts, ::testing::ValuesIn(partCases()),
                         [](const auto& info) { return info.param.label; });

// Every route about the data server that is not connected answers 502 with its Errors, also
// for a path naming a point it cannot look up; listing the data servers still shows it.
TEST(NotConnectedDataServer, AnswersEveryRouteAboutIt502) {
  RouteClient routes(partsScenario("[]"));
  const char* targets[] = {
      "/piwebapi/dataservers/{server:1}/points",
      "/piwebapi/points/{point:Remote.Flow}",
      "/piwebapi/points?path=%5C%5CPISRV02%5CRemote.Flow",
      "/piwebapi/points?path=%5C%5CPISRV02%5CUnknown",
      "/piwebapi/points/{point:Remote.Flow}/attributes",
      "/piwebapi/points/{point:Remote.Flow}/attributes/descriptor",
      "/piwebapi/streams/{point:Remote.Flow}/value",
      "/piwebapi/streams/{point:Remote.Flow}/recorded",
      "/piwebapi/streams/{point:Remote.Flow}/interpolated",
      "/piwebapi/streams/{point:Remote.Flow}/plot",
      "/piwebapi/streams/{point:Remote.Flow}/summary",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    piwebsim::Reply reply = routes.get(resolved(target, routes, ""));
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.body, std::string(R"({"Errors":)") + kCannotConnect2 + "}");
  }
  piwebsim::Reply server = routes.get(resolved("/piwebapi/dataservers/{server:1}", routes, ""));
  EXPECT_EQ(server.status, 200);
  EXPECT_FALSE(parse(server.body)["IsConnected"].GetBool());
}

// Fault members that cannot mean anything are refused when the scenario is read.
TEST(FaultMembers, AreRefusedWhereTheyCannotApply) {
  struct Case {
    const char* fault;
    const char* error;
  };
  for (const Case& c : {
           Case{R"({"kind": "error"})",
                "faults[0]: a fault needs a path, a point, an object or a summaryType"},
           Case{R"({"point": "", "kind": "error"})", "faults[0].point: expected a point name"},
           Case{R"({"summaryType": "Mean", "kind": "error"})",
                "faults[0].summaryType: unknown summary type 'Mean'"},
           Case{R"({"summaryType": "Total", "kind": "empty"})",
                "faults[0].summaryType: only a fault of kind error fails summary items"},
           Case{R"({"path": "/piwebapi", "kind": "drop", "inBatch": true})",
                "faults[0].inBatch: a sub-request's reply is never sent on its own"},
           Case{R"({"path": "/piwebapi", "kind": "error", "inBatch": 1})",
                "faults[0].inBatch: expected true or false"},
       }) {
    SCOPED_TRACE(c.fault);
    std::string error;
    std::string scenario = std::string(R"({"faults": [)") + c.fault + "]}";
    EXPECT_FALSE(piwebsim::parseScenario(scenario, &error));
    EXPECT_EQ(error, std::string("scenario: ") + c.error);
  }
}

}  // namespace
