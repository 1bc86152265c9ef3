// Faults and links of the asset routes over HTTPS: a fault on one object, a page whose Next
// leads back to itself, links under another origin or without some keys, and the request log's
// route and objects.
#include "sim_test.h"

namespace {

constexpr char kAssets[] = R"(
  "dataServers": [{"name": "PISRV01", "points": [{"name": "Tank1.Level"}]}],
  "assetServers": [{"name": "AF", "databases": [{"name": "Db",
    "elements": [{"name": "E", "attributes": [{"name": "Level", "point": "\\\\PISRV01\\Tank1.Level"}],
                  "elements": [{"name": "C1"}, {"name": "C2"}, {"name": "C3"}]},
                 {"name": "Other"}]}]}])";

// `more` is empty or starts with a comma, since it directly follows the last member of kAssets.
std::string scenario(const std::string& more) { return "{" + std::string(kAssets) + more + "}"; }

// Percent-encodes a path for use as a query value: \\AF\Db\E becomes %5C%5CAF%5CDb%5CE.
std::string encoded(std::string_view text) {
  std::string out;
  // Taken as unsigned because std::isalnum is undefined for negative values other than EOF, and
  // %02X would print a sign-extended byte with more than two digits.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '.') {
      out += char(c);
    } else {
      // Room for the percent sign, two digits and the terminating zero.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The fault names its object as \\af\DB\e and must still hit \\AF\Db\E, so the match ignores case.
TEST(AssetFaults, ObjectFaultHitsItsObjectByWebIdAndByPath) {
  std::string text = scenario(R"(, "faults": [{"object": "\\\\af\\DB\\e", "kind": "error",
      "status": 502, "errors": ["AF server unreachable."]}])");
  InProcessSimulator sim(text);
  // Built from the same text as the simulator, so the web ids computed here name the simulator's
  // objects too.
  RouteClient routes(text);
  auto client = sim.client();
  struct Case {
    std::string target;
    int status;
  };
  // The fault covers the element's own route, the list under it and the lookup by path. It does
  // not spread to a sibling, a child element or an attribute of E, which have paths of their own.
  const Case cases[] = {
      {"/piwebapi/elements/" + routes.assetWebId("\\\\AF\\Db\\E"), 502},
      {"/piwebapi/elements/" + routes.assetWebId("\\\\AF\\Db\\E") + "/elements", 502},
      {"/piwebapi/elements?path=" + encoded("\\\\AF\\Db\\E"), 502},
      {"/piwebapi/elements/" + routes.assetWebId("\\\\AF\\Db\\Other"), 200},
      {"/piwebapi/elements/" + routes.assetWebId("\\\\AF\\Db\\E\\C1"), 200},
      {"/piwebapi/attributes/" + routes.assetWebId("\\\\AF\\Db\\E|Level"), 200},
  };
  for (const Case& c : cases) {
    auto reply = client->Get(c.target);
    ASSERT_TRUE(reply) << c.target;
    EXPECT_EQ(reply->status, c.status) << c.target;
    if (c.status == 502) {
      EXPECT_EQ(reply->body, R"({"Errors":["AF server unreachable."]})");
    }
  }
}

TEST(AssetFaults, SelfNextPointsThePageAtItself) {
  std::string text = scenario(R"(, "faults": [{"path": "/piwebapi/elements/{webId}/elements",
      "kind": "selfNext", "times": 1}])");
  InProcessSimulator sim(text);
  RouteClient routes(text);
  auto client = sim.client();
  // With three children, one a page from index 2 is the last page, which has no Next of its own; a
  // Next here comes from the fault.
  std::string target = "/piwebapi/elements/" + routes.assetWebId("\\\\AF\\Db\\E") +
                       "/elements?maxCount=1&startIndex=2";
  auto looped = client->Get(target);
  ASSERT_TRUE(looped);
  EXPECT_EQ(looped->status, 200);
  rapidjson::Document page = parse(looped->body);
  EXPECT_EQ(str(page["Items"][0]["Name"]), "C3");
  // Next equals the URL just requested, query included, so a client that follows it blindly would
  // loop.
  EXPECT_EQ(str(page["Links"]["Next"]), sim.origin() + target);
  // Once spent, the page is the real one again: the last page has no Next.
  rapidjson::Document again = parse(client->Get(target)->body);
  EXPECT_FALSE(again["Links"].HasMember("Next"));
  EXPECT_EQ(sim.requests()[0].fault, 0);
}

// The kinds that reshape a page: each changes only what it names, the rest of the page is the
// route's own.
TEST(AssetFaults, ReshapedPagesChangeWhatTheirKindNames) {
  const std::string kinds[] = {"endlessNext", "longNext",    "numberNext",  "emptyNextPage",
                               "itemsNotList", "bareValues", "badTimestamp"};
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    std::string text = scenario(R"(, "faults": [{"path": "/piwebapi/elements/{webId}/elements",
        "kind": ")" + kind + R"(", "times": 1}])");
    InProcessSimulator sim(text);
    RouteClient routes(text);
    auto client = sim.client();
    const std::string target = "/piwebapi/elements/" + routes.assetWebId("\\\\AF\\Db\\E") +
                               "/elements?maxCount=2&startIndex=2";
    // The fault has `times` 1, so the order of the two requests counts: this one takes the fault,
    // and the next, to the same target, gets the route's own page to compare with. That page
    // starts at index 2 of three children and holds C3 alone.
    auto reply = client->Get(target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    rapidjson::Document page = parse(reply->body);
    rapidjson::Document plain = parse(client->Get(target)->body);  // once spent: the route's
    ASSERT_TRUE(plain["Items"].IsArray());
    EXPECT_FALSE(plain["Links"].HasMember("Next"));
    const rapidjson::Value& next = page["Links"]["Next"];
    // The link moves on by maxCount from the present index, 2 + 2 = 4, although index 2 already
    // held the last child.
    if (kind == "endlessNext") {
      // Past the last page, one page on.
      EXPECT_EQ(str(next), sim.origin() + "/piwebapi/elements/" +
                               routes.assetWebId("\\\\AF\\Db\\E") + "/elements?maxCount=2&startIndex=4");
    } else if (kind == "longNext") {
      EXPECT_GT(str(next).size(), 2100u);
    } else if (kind == "numberNext") {
      EXPECT_TRUE(next.IsNumber());
    } else if (kind == "emptyNextPage") {
      // No items, yet a Next is offered. The added again=1 makes it differ from the request, so
      // comparing the two URLs does not reveal a loop as it does for selfNext.
      EXPECT_EQ(page["Items"].Size(), 0u);
      EXPECT_EQ(str(next), sim.origin() + target + "&again=1");
    } else if (kind == "itemsNotList") {
      EXPECT_TRUE(page["Items"].IsString());
    } else {
      // Element items carry no Timestamp: a value list's kinds leave them as they are.
      EXPECT_EQ(str(page["Items"][0]["Name"]), "C3");
    }
  }
}

// On value lists: members gone, times that are none.
TEST(AssetFaults, ValueListsLoseTheirMembersOrTheirTimes) {
  // A std::string and not the list's const char*, since the JSON below is joined with + and two
  // plain pointers cannot be added.
  for (const std::string kind : {"bareValues", "badTimestamp"}) {
    SCOPED_TRACE(kind);
    std::string text = "{\"now\": \"2024-03-01T00:00:00Z\", \"dataServers\": [{\"name\": \"PISRV01\", "
                       "\"points\": [{\"name\": \"T\", \"values\": [{\"time\": "
                       "\"2024-01-01T00:00:00Z\", \"value\": 1}, {\"time\": "
                       "\"2024-01-01T01:00:00Z\", \"value\": 2}]}]}], \"faults\": [{\"path\": "
                       "\"/piwebapi/streams/{webId}/recorded\", \"kind\": \"" + kind + "\"}]}";
    InProcessSimulator sim(text);
    RouteClient routes(text);
    auto client = sim.client();
    // The window spans both recorded values, at 00:00 and 01:00 on January 1st, and so yields two
    // items.
    auto reply = client->Get("/piwebapi/streams/" + routes.webIdOf("T") +
                             "/recorded?startTime=2023-12-31T00:00:00Z&endTime=2024-01-02T00:00:00Z");
    ASSERT_TRUE(reply);
    rapidjson::Document page = parse(reply->body);
    ASSERT_EQ(page["Items"].Size(), 2u);
    if (kind == "bareValues") {
      // The items are no longer objects: the first is a bare number, the second a string. Code
      // that looks for Timestamp and Value members finds none.
      EXPECT_TRUE(page["Items"][0].IsNumber());
      EXPECT_TRUE(page["Items"][1].IsString());
    } else {
      EXPECT_EQ(str(page["Items"][1]["Timestamp"]), "not-a-time");
      // The value stays intact beside the broken time.
      EXPECT_EQ(page["Items"][1]["Value"].GetDouble(), 2);
    }
  }
}

TEST(AssetLinks, UnderAnotherOriginAndWithoutOmittedKeys) {
  // `omit` ignores case: "attributes" removes the Attributes link. Keys it does not list, such as
  // Elements and Next, stay.
  std::string text = scenario(R"(, "links": {"origin": "https://proxy.example:8443",
      "omit": ["Last", "attributes"]})");
  RouteClient routes(text);
  rapidjson::Document element = parse(routes.get("/piwebapi/elements/" +
                                                 routes.assetWebId("\\\\AF\\Db\\E")).body);
  EXPECT_EQ(str(element["Links"]["Self"]),
            "https://proxy.example:8443/piwebapi/elements/" + str(element["WebId"]));
  EXPECT_FALSE(element["Links"].HasMember("Attributes"));
  EXPECT_TRUE(element["Links"].HasMember("Elements"));
  rapidjson::Document page = parse(routes.get("/piwebapi/elements/" +
      routes.assetWebId("\\\\AF\\Db\\E") + "/elements?maxCount=1").body);
  EXPECT_FALSE(page["Links"].HasMember("Last"));
  // rfind with position 0 can match just at the front, so this is a prefix test.
  EXPECT_EQ(str(page["Links"]["Next"]).rfind("https://proxy.example:8443/piwebapi/elements/", 0), 0u);
  // The data server's routes keep the client's origin.
  rapidjson::Document points =
      parse(routes.get("/piwebapi/points/" + routes.webIdOf("Tank1.Level")).body);
  EXPECT_EQ(str(points["Links"]["Self"]).rfind(RouteClient::kOrigin, 0), 0u);
}

TEST(AssetLog, NamesTheRouteAndTheObjects) {
  std::string file = testCertificates().dir() + "/af-log.jsonl";
  std::string text = scenario("");
  // Given a file name, the simulator logs there as well as in memory, and the loop below holds
  // both logs to the same expectations.
  InProcessSimulator sim(text, file);
  RouteClient routes(text);
  auto client = sim.client();
  std::string level = routes.assetWebId("\\\\AF\\Db\\E|Level");
  std::string point = routes.webIdOf("Tank1.Level");
  // ASSERT_TRUE on a reply tells that a response arrived, whatever its status, so the third
  // request, whose path matches no route, passes it as well.
  ASSERT_TRUE(client->Get("/piwebapi/streams/" + level + "/recorded"));
  // The second id belongs to no object. The log lists the objects that were found, so one path is
  // expected for this request.
  ASSERT_TRUE(client->Get("/piwebapi/points/multiple?webId=" + point + "&webId=F1DPnone"));
  ASSERT_TRUE(client->Get("/piwebapi/nothing/here"));
  auto memory = sim.requests();
  // Read while the simulator still runs, so the entries must have reached the file by now.
  auto written = piwebsim::readRequestLog(file);
  ASSERT_EQ(written.size(), 3u);
  for (const auto* log : {&memory, &written}) {
    EXPECT_EQ((*log)[0].route, "/piwebapi/streams/{webId}/recorded");
    EXPECT_EQ((*log)[0].objects, std::vector<std::string>{"\\\\AF\\Db\\E|Level"});
    EXPECT_EQ((*log)[1].route, "/piwebapi/points/multiple");
    EXPECT_EQ((*log)[1].objects, std::vector<std::string>{"\\\\PISRV01\\Tank1.Level"});
    EXPECT_EQ((*log)[2].route, "");
    EXPECT_TRUE((*log)[2].objects.empty());
  }
}

}  // namespace
