// Web ids: the codec of every type (known bytes, lengths, what refuses to decode) and the
// routes that write and read them: a web id written by one route finds the same object on
// another, in every type and in mixed types, and unknown or malformed ones get 404.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "piwebsim/data_replies.h"
#include "piwebsim/webid.h"
#include "tests/piwebsim/sim_test.h"

namespace {

using piwebsim::WebIdKind;
using piwebsim::WebIdType;

constexpr const char* kGuid = "85bb49d6-f101-4807-baf9-57c2fbd33000";

TEST(WebIdCodec, EncodesTheGuidInItsStoredByteOrderAndTheIdLittleEndian) {
  // The GUID and web id of the peer's own sample data server.
  EXPECT_EQ(piwebsim::dataServerWebId(kGuid, "MyPIServer", WebIdType::IdOnly),
            "I1DS1km7hQHxB0i6-VfC-9MwAA");
  EXPECT_EQ(piwebsim::dataServerWebId(kGuid, "MyPIServer"),
            "F1DS1km7hQHxB0i6-VfC-9MwAA" + piwebsim::base64UrlEncode("MYPISERVER"));
  EXPECT_EQ(piwebsim::pointWebId(kGuid, 1, "\\\\MyPIServer\\Sinusoid", WebIdType::IdOnly),
            "I1DP1km7hQHxB0i6-VfC-9MwAA"
            "AQAAAA");
}

struct TypeCase {
  const char* name;
  WebIdType type;
  const char* prefix;
  bool guid, id, path;  // fields the type carries
};

class WebIdTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(WebIdTypes, PointAndServerDecodeToWhatTheyName) {
  const TypeCase& c = GetParam();
  std::string point = piwebsim::pointWebId(kGuid, 0x01020304, "\\\\MyPIServer\\Tank1.Level", c.type);
  EXPECT_EQ(point.substr(0, 4), std::string(c.prefix) + "DP");
  auto parts = piwebsim::decodeWebId(point);
  ASSERT_TRUE(parts) << point;
  EXPECT_EQ(parts->type, c.type);
  EXPECT_EQ(parts->kind, WebIdKind::Point);
  EXPECT_EQ(parts->serverGuid, c.guid ? kGuid : "");
  EXPECT_EQ(parts->pointId, c.id ? std::optional<int32_t>(0x01020304) : std::nullopt);
  EXPECT_EQ(parts->path, c.path ? "MYPISERVER\\TANK1.LEVEL" : "");

  std::string server = piwebsim::dataServerWebId(kGuid, "MyPIServer", c.type);
  EXPECT_EQ(server.substr(0, 4), std::string(c.prefix) + "DS");
  auto serverParts = piwebsim::decodeWebId(server);
  ASSERT_TRUE(serverParts) << server;
  EXPECT_EQ(serverParts->kind, WebIdKind::DataServer);
  EXPECT_EQ(serverParts->serverGuid, c.guid ? kGuid : "");
  EXPECT_EQ(serverParts->pointId, std::nullopt);
  EXPECT_EQ(serverParts->path, c.path ? "MYPISERVER" : "");

  // Every type is reached from the Full form, which holds all fields.
  std::string full = piwebsim::pointWebId(kGuid, 0x01020304, "\\\\MyPIServer\\Tank1.Level");
  EXPECT_EQ(piwebsim::webIdAs(full, c.type), point);
}

INSTANTIATE_TEST_SUITE_P(
    AllTypes, WebIdTypes,
    ::testing::Values(TypeCase{"Full", WebIdType::Full, "F1", true, true, true},
                      TypeCase{"IdOnly", WebIdType::IdOnly, "I1", true, true, false},
                      TypeCase{"PathOnly", WebIdType::PathOnly, "P1", false, false, true},
                      TypeCase{"LocalIdOnly", WebIdType::LocalIdOnly, "L1", false, true, false},
                      TypeCase{"DefaultIdOnly", WebIdType::DefaultIdOnly, "D1", false, true,
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WebIdCodec, FullPointWebIdsGrowWithThePathByFourThirds) {
  for (size_t length : {1u, 2u, 3u, 100u, 1000u}) {
    std::string name(length, 'x');
    std::string path = "\\\\PISRV01\\" + name;
    size_t payload = path.size() - 2;  // "PISRV01\" and the name
    std::string webId = piwebsim::pointWebId(kGuid, 5, path);
    EXPECT_EQ(webId.size(), 32 + (4 * payload + 2) / 3) << length;
    EXPECT_EQ(piwebsim::decodeWebId(webId)->path, "PISRV01\\" + std::string(length, 'X'));
  }
}

TEST(WebIdCodec, NamesSpelledInAnyCaseHaveOneWebId) {
  EXPECT_EQ(piwebsim::pointWebId(kGuid, 5, "\\\\pisrv01\\tank1.level"),
            piwebsim::pointWebId(kGuid, 5, "\\\\PISRV01\\Tank1.LEVEL"));
}

TEST(WebIdCodec, TypeNamesIgnoreCase) {
  EXPECT_EQ(piwebsim::webIdTypeFromName("idonly"), WebIdType::IdOnly);
  EXPECT_EQ(piwebsim::webIdTypeFromName("DefaultIDOnly"), WebIdType::DefaultIdOnly);
  EXPECT_EQ(piwebsim::webIdTypeFromName("ID"), std::nullopt);
  EXPECT_EQ(piwebsim::webIdTypeFromName(""), std::nullopt);
}

TEST(WebIdCodec, RefusesWhatIsNoWebIdOfADataServerOrPoint) {
  std::string full = piwebsim::pointWebId(kGuid, 5, "\\\\PISRV01\\A");
  std::string idOnly = piwebsim::pointWebId(kGuid, 5, "", WebIdType::IdOnly);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"head only", "F1DP"},
      {"unknown type letter", "X" + full.substr(1)},
      {"another version", "F2" + full.substr(2)},
      {"an element's marker", "F1Em" + full.substr(4)},
      {"short GUID", idOnly.substr(0, 20)},
      {"short id", idOnly.substr(0, idOnly.size() - 1)},
      {"IDOnly with more behind", idOnly + "AA"},
      {"Full without payload", full.substr(0, 32)},
      {"standard Base64 characters", full.substr(0, 10) + "+/" + full.substr(12)},
      {"padding", full + "=="},
      {"a percent escape", full.substr(0, 30) + "%41"},
      {"a payload of impossible length", full + "A"},
      {"a point payload without a backslash",
       full.substr(0, 32) + piwebsim::base64UrlEncode("PISRV01")},
      {"a payload that is not UTF-8",
       full.substr(0, 32) + piwebsim::base64UrlEncode("PISRV01\\\xff")},
      {"PathOnly server without payload", "P1DS"},
  };
  for (const auto& [why, text] : cases)
    EXPECT_EQ(piwebsim::decodeWebId(text), std::nullopt) << why << ": " << text;
  EXPECT_EQ(piwebsim::webIdAs(piwebsim::pointWebId(kGuid, 5, "\\\\S\\A", WebIdType::PathOnly),
                              WebIdType::IdOnly),
            std::nullopt)
      << "a PathOnly web id has no ids to give";
}

// ---- through the routes ---------------------------------------------------------------------

const std::vector<std::string> kTypes = {"Full", "IDOnly", "PathOnly", "LocalIDOnly",
                                         "DefaultIDOnly"};

std::string pointRoute(const std::string& webId) { return "/piwebapi/points/" + webId; }

class WebIdRoutes : public ::testing::TestWithParam<std::string> {
 protected:
  RouteClient routes;
};

TEST_P(WebIdRoutes, AListingWrittenInATypeLeadsToTheSameObjects) {
  const std::string& type = GetParam();
  auto servers = routes.get("/piwebapi/dataservers?webIdType=" + type);
  ASSERT_EQ(servers.status, 200) << servers.body;
  auto serverDoc = parse(servers.body);
  std::string serverWebId = str(serverDoc["Items"][0]["WebId"]);
  EXPECT_EQ(serverWebId.substr(0, 1), type.substr(0, 1));
  EXPECT_EQ(str(serverDoc["Items"][0]["Links"]["Self"]),
            std::string(RouteClient::kOrigin) + "/piwebapi/dataservers/" + serverWebId);
  EXPECT_EQ(routes.get("/piwebapi/dataservers/" + serverWebId).status, 200);

  auto list = routes.get("/piwebapi/dataservers/" + serverWebId + "/points?webIdType=" + type);
  ASSERT_EQ(list.status, 200) << list.body;
  auto doc = parse(list.body);
  ASSERT_GT(doc["Items"].Size(), 1u);
  for (const auto& item : doc["Items"].GetArray()) {
    std::string name = str(item["Name"]), webId = str(item["WebId"]);
    SCOPED_TRACE(name + " " + webId);
    EXPECT_EQ(webId.substr(0, 4), type.substr(0, 1) + "1DP");
    EXPECT_EQ(str(item["Links"]["Self"]), std::string(RouteClient::kOrigin) + pointRoute(webId));
    EXPECT_EQ(str(item["Links"]["DataServer"]),
              std::string(RouteClient::kOrigin) + "/piwebapi/dataservers/" + serverWebId);
    auto point = routes.get(pointRoute(webId) + "?webIdType=" + type);
    ASSERT_EQ(point.status, 200) << point.body;
    auto pointDoc = parse(point.body);
    EXPECT_EQ(str(pointDoc["Name"]), name);
    EXPECT_EQ(str(pointDoc["WebId"]), webId) << "the point route writes the same form";
    EXPECT_EQ(routes.get("/piwebapi/streams/" + webId + "/value").status, 200);
    auto attribute = routes.get(pointRoute(webId) + "/attributes/tag?webIdType=" + type);
    ASSERT_EQ(attribute.status, 200) << attribute.body;
    EXPECT_EQ(str(parse(attribute.body)["Links"]["Point"]),
              std::string(RouteClient::kOrigin) + pointRoute(webId));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryType, WebIdRoutes, ::testing::ValuesIn(kTypes),
                         [](const auto& info) { return info.param; });

TEST(WebIdRoutes, MixedFormsOfOnePointFindItTogether) {
  RouteClient routes;
  std::string full = routes.webIdOf("Tank1.Level");
  std::string target = "/piwebapi/points/multiple?webIdType=IDOnly";
  for (const std::string& type : kTypes)
    target += "&webId=" + *piwebsim::webIdAs(full, *piwebsim::webIdTypeFromName(type));
  auto reply = routes.get(target);
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto doc = parse(reply.body);
  ASSERT_EQ(doc["Items"].Size(), kTypes.size());
  for (const auto& item : doc["Items"].GetArray()) {
    EXPECT_EQ(str(item["Object"]["Name"]), "Tank1.Level") << str(item["Identifier"]);
    EXPECT_EQ(str(item["Object"]["WebId"]), *piwebsim::webIdAs(full, WebIdType::IdOnly));
  }
  // A Full web id is the default, and the one a listing writes.
  auto listed = routes.get("/piwebapi/dataservers/" + routes.serverWebId() +
                           "/points?nameFilter=Tank1.Level");
  EXPECT_EQ(str(parse(listed.body)["Items"][0]["WebId"]), full);
  EXPECT_EQ(full.substr(0, 4), "F1DP");
  EXPECT_EQ(routes.serverWebId().substr(0, 4), "F1DS");
}

TEST(WebIdRoutes, AFullWebIdFindsItsPointByIdFirstThenByPath) {
  RouteClient routes;
  const piwebsim::DataServer& server = routes.scenario().dataServers.at(0);
  const piwebsim::Point* tank = server.points->findByName("Tank1.Level");
  const piwebsim::Point* sinusoid = server.points->findByName("SINUSOID");
  struct Case {
    const char* why;
    std::string webId;
    std::string name;  // empty: not found
  };
  const std::vector<Case> cases = {
      {"a renamed point keeps its id",
       piwebsim::pointWebId(server.id, tank->id, "\\\\PISRV01\\Tank1.OldName"), "Tank1.Level"},
      {"a point made again keeps its path",
       piwebsim::pointWebId(server.id, 999999, "\\\\PISRV01\\sinusoid"), "SINUSOID"},
      {"the server by name when its GUID changed",
       piwebsim::pointWebId("00000000-0000-0000-0000-000000000001", sinusoid->id,
                            "\\\\PISRV01\\SINUSOID"),
       "SINUSOID"},
      {"IDOnly has no path to fall back on",
       piwebsim::pointWebId(server.id, 999999, "", WebIdType::IdOnly), ""},
      {"neither id nor path", piwebsim::pointWebId(server.id, 999999, "\\\\PISRV01\\Nothing"), ""},
      {"another server's GUID and name",
       piwebsim::pointWebId("00000000-0000-0000-0000-000000000001", sinusoid->id,
                            "\\\\OTHER\\SINUSOID"),
       ""},
  };
  for (const Case& c : cases) {
    auto reply = routes.get(pointRoute(c.webId));
    if (c.name.empty()) {
      EXPECT_EQ(reply.status, 404) << c.why;
    } else {
      ASSERT_EQ(reply.status, 200) << c.why << ": " << reply.body;
      EXPECT_EQ(str(parse(reply.body)["Name"]), c.name) << c.why;
    }
  }
}

TEST(WebIdRoutes, UnknownAndMalformedWebIdsGet404WithTheirText) {
  RouteClient routes;
  std::string point = routes.webIdOf("SINUSOID");
  std::string server = routes.serverWebId();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/piwebapi/points/", "I1DPnone"},
      {"/piwebapi/points/", point.substr(0, point.size() - 1)},
      {"/piwebapi/points/", server},  // a data server's web id where a point's belongs
      {"/piwebapi/streams/", point.substr(0, 12) + "/recorded"},
      {"/piwebapi/dataservers/", point},
      {"/piwebapi/dataservers/", "P1DS" + piwebsim::base64UrlEncode("NOSUCHSERVER")},
  };
  for (const auto& [route, rest] : cases) {
    auto reply = routes.get(route + rest);
    EXPECT_EQ(reply.status, 404) << route << rest;
    std::string webId = rest.substr(0, rest.find('/'));
    EXPECT_EQ(str(parse(reply.body)["Errors"][0]),
              "Unknown or invalid WebID format: '" + webId + "'.");
  }
}

TEST(WebIdRoutes, AScenariosOwnDataServerWebIdWorksAndHasTheOtherForms) {
  RouteClient routes(R"({"dataServers": [{"name": "PISRV01"},
      {"name": "Second", "id": "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0", "webId": "F1DSsecond",
       "points": [{"name": "P1"}]}]})");
  auto own = routes.get("/piwebapi/dataservers/F1DSsecond/points");
  ASSERT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(str(parse(own.body)["Items"][0]["Links"]["DataServer"]),
            std::string(RouteClient::kOrigin) + "/piwebapi/dataservers/F1DSsecond");
  std::string idOnly =
      piwebsim::dataServerWebId("0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0", "Second", WebIdType::IdOnly);
  auto byGuid = routes.get("/piwebapi/dataservers/" + idOnly + "?webIdType=IDOnly");
  ASSERT_EQ(byGuid.status, 200) << byGuid.body;
  EXPECT_EQ(str(parse(byGuid.body)["WebId"]), idOnly);
  EXPECT_EQ(str(parse(byGuid.body)["Name"]), "Second");
  // LocalIDOnly and DefaultIDOnly name the first data server.
  auto local = routes.get("/piwebapi/dataservers/L1DS");
  ASSERT_EQ(local.status, 200) << local.body;
  EXPECT_EQ(str(parse(local.body)["Name"]), "PISRV01");
}

TEST(WebIdRoutes, AWebIdTypeOfNoNameGets400) {
  RouteClient routes;
  for (const std::string& target : std::vector<std::string>{
           "/piwebapi/dataservers?webIdType=Short",
           "/piwebapi/points/" + routes.webIdOf("SINUSOID") + "?webIdType=",
           "/piwebapi/points?path=%5C%5CPISRV01%5CSINUSOID&webIdType=Full&webIdType=Id"}) {
    auto reply = routes.get(target);
    EXPECT_EQ(reply.status, 400) << target;
    EXPECT_NE(reply.body.find("is not valid for webIdType"), std::string::npos) << reply.body;
  }
}

}  // namespace
