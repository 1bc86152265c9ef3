// The routes of the transport core: the landing page, the data servers of the scenario, the
// generic batch, and the peer's 404/405 answers for everything else.
#include <rapidjson/document.h>

#include <regex>

#include "sim_test.h"

namespace {

// Checks the simulator's routes by sending requests to an instance inside the test process and
// reading status and JSON of the replies. Many tests start from kTwoServers: its first server
// gives only a name, so the other fields must be derived, while the second sets its own id, WebId
// and path. Batch bodies pass through withOrigin first, because the port is known only once the
// simulator runs. The last test needs no simulator; it compares two ways of writing a JSON string
// byte for byte.
constexpr char kTwoServers[] = R"({"dataServers": [
    {"name": "PISRV01"},
    {"name": "Second", "id": "0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0", "webId": "F1DSsecond",
     "path": "\\\\PIServer[Second]", "isConnected": false, "serverVersion": "3.4.390.18"}]})";

class Landing : public ::testing::TestWithParam<const char*> {};

TEST_P(Landing, LinksFollowTheHostTheClientUsed) {
  InProcessSimulator sim;
  auto reply = sim.client(GetParam())->Get("/piwebapi");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  auto doc = parse(reply->body);
  // The expected base ends in a slash although the request had none; the links append their route
  // to it.
  std::string base = "https://" + std::string(GetParam()) + ":" + std::to_string(sim.port()) +
                     "/piwebapi/";
  const auto& links = doc["Links"];
  EXPECT_EQ(str(links["Self"]), base);
  EXPECT_EQ(str(links["DataServers"]), base + "dataservers");
  EXPECT_EQ(str(links["AssetServers"]), base + "assetservers");
}

INSTANTIATE_TEST_SUITE_P(Routes, Landing, ::testing::Values("127.0.0.1", "localhost"));

TEST(DataServers, ListTheScenarioInOrder) {
  InProcessSimulator sim(kTwoServers, {}, "2024-03-01T12:00:00.250Z");
  auto reply = sim.client()->Get("/piwebapi/dataservers");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  auto doc = parse(reply->body);
  ASSERT_EQ(doc["Items"].Size(), 2u);
  const auto& first = doc["Items"][0];
  EXPECT_EQ(str(first["Name"]), "PISRV01");
  EXPECT_EQ(str(first["Path"]), "\\\\PIServer[PISRV01]");
  EXPECT_TRUE(first["IsConnected"].GetBool());
  // The pattern is that of a name-based UUID: version digit 5 at the start of the third group, and
  // 8, 9, a or b at the start of the fourth.
  EXPECT_TRUE(std::regex_match(str(first["Id"]),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")))
      << str(first["Id"]);
  EXPECT_EQ(str(first["WebId"]).rfind("F1DS", 0), 0u);
  EXPECT_EQ(str(first["ServerTime"]), "2024-03-01T12:00:00.250Z");
  EXPECT_EQ(str(first["Links"]["Self"]),
            sim.origin() + "/piwebapi/dataservers/" + str(first["WebId"]));
  EXPECT_EQ(str(first["Links"]["Points"]), str(first["Links"]["Self"]) + "/points");

  const auto& second = doc["Items"][1];
  EXPECT_EQ(str(second["Name"]), "Second");
  // The scenario gives this id in upper case; the reply has it in lower case.
  EXPECT_EQ(str(second["Id"]), "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
  EXPECT_EQ(str(second["WebId"]), "F1DSsecond");
  EXPECT_EQ(str(second["Path"]), "\\\\PIServer[Second]");
  EXPECT_FALSE(second["IsConnected"].GetBool());
  EXPECT_EQ(str(second["ServerVersion"]), "3.4.390.18");
}

TEST(DataServers, DerivedIdsAreStablePerNameAndDistinct) {
  auto idsOf = [](const char* scenario) {
    InProcessSimulator sim(scenario);
    auto doc = parse(sim.client()->Get("/piwebapi/dataservers")->body);
    std::vector<std::string> ids;
    for (auto& item : doc["Items"].GetArray()) {
      ids.push_back(str(item["Id"]));
      ids.push_back(str(item["WebId"]));
    }
    return ids;
  };
  auto once = idsOf(R"({"dataServers": [{"name": "A"}, {"name": "B"}]})");
  auto again = idsOf(R"({"dataServers": [{"name": "B"}, {"name": "A"}]})");
  ASSERT_EQ(once.size(), 4u);
  // Each list holds Id and WebId per server, in scenario order: once is A, A, B, B and again is B,
  // B, A, A. Server A is thus at 0 and 1 in the first and at 2 and 3 in the second, so equality
  // shows that position plays no part.
  EXPECT_EQ(once[0], again[2]);
  EXPECT_EQ(once[1], again[3]);
  EXPECT_NE(once[0], once[2]);
  EXPECT_NE(once[1], once[3]);
}

TEST(DataServers, OneByWebIdOr404) {
  InProcessSimulator sim(kTwoServers);
  auto client = sim.client();
  auto found = client->Get("/piwebapi/dataservers/F1DSsecond");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, 200);
  EXPECT_EQ(str(parse(found->body)["Name"]), "Second");
  auto missing = client->Get("/piwebapi/dataservers/F1DSnothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // A WebId that matches no server still reaches a route, so the body has an Errors array, not the
  // Message of an unrouted request.
  EXPECT_TRUE(parse(missing->body)["Errors"].IsArray());
}

TEST(DataServers, EmptyScenarioListsNone) {
  InProcessSimulator sim(R"({"dataServers": []})");
  auto reply = sim.client()->Get("/piwebapi/dataservers");
  ASSERT_TRUE(reply);
  // An empty list is kept as given: no default server takes its place.
  EXPECT_EQ(reply->body, R"({"Links":{},"Items":[]})");
}

struct UnknownCase {
  const char* method;
  const char* target;
  int status;
  const char* messageStart;
};

class Unrouted : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(Unrouted, GetsThePeersMessage) {
  const UnknownCase& c = GetParam();
  InProcessSimulator sim;
  auto client = sim.client();
  auto reply = sendRequest(*client, c.method, c.target, {}, "{}");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, c.status);
  auto doc = parse(reply->body);
  ASSERT_TRUE(doc.HasMember("Message"));
  EXPECT_EQ(str(doc["Message"]).rfind(c.messageStart, 0), 0u) << reply->body;
}

// A path that fits no route gets 404, and a known path with a method it does not serve gets 405
// with the method quoted. The path x/y/z goes deeper below dataservers than any route.
INSTANTIATE_TEST_SUITE_P(
    Routes, Unrouted,
    ::testing::Values(
        UnknownCase{"GET", "/piwebapi/nothing", 404, "No HTTP resource was found"},
        UnknownCase{"GET", "/", 404, "No HTTP resource was found"},
        UnknownCase{"GET", "/piwebapi/dataservers/x/y/z", 404, "No HTTP resource was found"},
        UnknownCase{"POST", "/piwebapi/dataservers", 405,
                    "The requested resource does not support http method 'POST'."},
        UnknownCase{"GET", "/piwebapi/batch", 405,
                    "The requested resource does not support http method 'GET'."},
        UnknownCase{"DELETE", "/piwebapi", 405,
                    "The requested resource does not support http method 'DELETE'."}));

// Batch bodies name the server as ORIGIN; the test puts in the real one.
struct BatchCase {
  const char* label;
  const char* body;
  std::vector<std::pair<std::string, int>> statuses;  // sub-request id -> Status
};

std::string withOrigin(std::string body, const std::string& origin) {
  // Replaces one occurrence a turn until none is left, 6 being the length of ORIGIN. The search
  // starts over each time, so origin itself must not contain that word or the loop would not end.
  for (size_t at; (at = body.find("ORIGIN")) != std::string::npos;) body.replace(at, 6, origin);
  return body;
}

class Batch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(Batch, RunsSubRequestsInParentOrder) {
  const BatchCase& c = GetParam();
  InProcessSimulator sim(kTwoServers);
  auto reply = sim.client()->Post("/piwebapi/batch", withOrigin(c.body, sim.origin()),
                                  "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 207);
  auto doc = parse(reply->body);
  ASSERT_TRUE(doc.IsObject());
  // The count together with the lookups below means that the reply holds exactly the expected ids
  // and no others.
  EXPECT_EQ(doc.MemberCount(), c.statuses.size());
  for (auto& [id, status] : c.statuses) {
    ASSERT_TRUE(doc.HasMember(id.c_str())) << id << " in " << reply->body;
    EXPECT_EQ(doc[id.c_str()]["Status"].GetInt(), status) << id << " in " << reply->body;
  }
  EXPECT_EQ(sim.requests().size(), 1u) << "sub-requests are not wire requests";
}

// The outer reply is 207 in every case; the outcome shows in each sub-request's Status.
// ChildListedFirst takes its URL from Items[1] of A's reply, which works only if A runs first
// despite its place in the body. A failed parent gives the child 409, whereas an unknown parent or
// a cycle is an error in the batch itself and gives 400. In the parameter case Items[0] selects
// one link and passes, while Items[*] selects two, one per server, and without a RequestTemplate
// that is 400.
INSTANTIATE_TEST_SUITE_P(
    Routes, Batch,
    ::testing::Values(
        BatchCase{"AbsoluteAndRelative",
                  R"({"A": {"Method": "GET", "Resource": "ORIGIN/piwebapi/dataservers"},
                      "B": {"Method": "GET", "Resource": "/piwebapi"}})",
                  {{"A", 200}, {"B", 200}}},
        BatchCase{"MethodDefaultsAndNamesIgnoreCase", R"({"A": {"resource": "/piwebapi"}})",
                  {{"A", 200}}},
        BatchCase{"ChildListedFirst",
                  R"({"B": {"Resource": "$.A.Content.Items[1].Links.Self", "ParentIds": ["A"]},
                      "A": {"Resource": "ORIGIN/piwebapi/dataservers"}})",
                  {{"A", 200}, {"B", 200}}},
        BatchCase{"RouteErrorsStayInside",
                  R"({"A": {"Resource": "/piwebapi/dataservers/F1DSnone"},
                      "B": {"Method": "PUT", "Resource": "/piwebapi"}})",
                  {{"A", 404}, {"B", 405}}},
        BatchCase{"FailedParentBlocksChild",
                  R"({"A": {"Resource": "/piwebapi/nothing"},
                      "B": {"Resource": "/piwebapi", "ParentIds": ["A"]}})",
                  {{"A", 404}, {"B", 409}}},
        BatchCase{"UnknownParent", R"({"B": {"Resource": "/piwebapi", "ParentIds": ["Z"]}})",
                  {{"B", 400}}},
        BatchCase{"Cycle",
                  R"({"A": {"Resource": "/piwebapi", "ParentIds": ["B"]},
                      "B": {"Resource": "/piwebapi", "ParentIds": ["A"]}})",
                  {{"A", 400}, {"B", 400}}},
        BatchCase{"ParameterWithoutTemplateNeedsOneToken",
                  R"({"A": {"Resource": "/piwebapi/dataservers"},
                      "One": {"Resource": "{0}", "ParentIds": ["A"],
                              "Parameters": ["$.A.Content.Items[0].Links.Self"]},
                      "Many": {"Resource": "{0}", "ParentIds": ["A"],
                               "Parameters": ["$.A.Content.Items[*].Links.Self"]}})",
                  {{"A", 200}, {"One", 200}, {"Many", 400}}},
        BatchCase{"NotAUrlOfThisServer", R"({"A": {"Resource": "dataservers"}})", {{"A", 400}}},
        BatchCase{"NoResource", R"({"A": {"Method": "GET"}})", {{"A", 400}}}),
    [](const auto& info) { return info.param.label; });

TEST(Batch, TemplateRunsOncePerSelectedToken) {
  // The batch check a bridge sends when it connects.
  InProcessSimulator sim(kTwoServers);
  // Items[*] selects two Self links, so the template runs twice, each time with one link in place
  // of {0}. The results come back under Content.Items in the order of the servers.
  std::string body = withOrigin(R"({
      "GETSERVERS": {"Method": "GET", "Resource": "ORIGIN/piwebapi/dataservers"},
      "TEMPLATE": {"Method": "GET", "RequestTemplate": {"Resource": "{0}"},
                   "Parameters": ["$.GETSERVERS.Content.Items[*].Links.Self"],
                   "ParentIds": ["GETSERVERS"]}})",
                                sim.origin());
  auto reply = sim.client()->Post("/piwebapi/batch", body, "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 207);
  auto doc = parse(reply->body);
  EXPECT_EQ(doc["GETSERVERS"]["Content"]["Items"].Size(), 2u);
  const auto& templ = doc["TEMPLATE"];
  EXPECT_EQ(templ["Status"].GetInt(), 200);
  const auto& items = templ["Content"]["Items"];
  ASSERT_EQ(items.Size(), 2u);
  EXPECT_EQ(items[0]["Status"].GetInt(), 200);
  EXPECT_EQ(str(items[0]["Content"]["Name"]), "PISRV01");
  EXPECT_EQ(str(items[1]["Content"]["Name"]), "Second");
  EXPECT_EQ(str(items[1]["Headers"]["Content-Type"]), "application/json; charset=utf-8");
}

TEST(Batch, BodyThatIsNoObjectIs400) {
  InProcessSimulator sim;
  // In turn: nothing at all, an array, an object cut short, and a bare string; the last is valid
  // JSON but still no object.
  for (const char* body : {"", "[]", "{\"A\":", "\"text\""}) {
    auto reply = sim.client()->Post("/piwebapi/batch", body, "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400) << body;
    EXPECT_TRUE(parse(reply->body)["Errors"].IsArray());
  }
}

}  // namespace

namespace {

// Text appended by hand is what the writer writes: every byte, escapes and UTF-8 left whole.
TEST(JsonText, AppendedStringsAreTheWritersBytes) {
  std::string everyByte;
  // The counter is an int because a char could not reach 256 to end the loop.
  for (int c = 0; c < 256; ++c) everyByte += char(c);
  std::vector<std::string> cases;
  // One escaped byte at each place of runs longer than a word, between bytes that are not.
  for (char special : {'"', '\\', '\x1f', '\0'})
    for (size_t at = 0; at < 19; ++at) {
      // With 19 characters a run covers two 8-byte words and 3 bytes more, so the special byte
      // visits every place in a word as well as the tail.
      std::string text(19, 'a');
      // E9 is above 7F and needs no escape. It sits three places after the special byte and wraps
      // round: at 17 puts it at 20 % 19 = 1. The two never share a place.
      text[(at + 3) % 19] = '\xE9';
      text[at] = special;
      cases.push_back(text);
    }
  for (const char* text : {"", "plain name", "quote \" and backslash \\ and slash /",
                           "\b\t\n\f\r\x01\x1f\x7f", "Ölpumpe 水泵 \xF0\x9F\x92\xA7",
                           "bad UTF-8 \xC3 \xFF\xFE", "\\\\AFSRV01\\Plant\\\"Area\"",
                           "\x20\x21\x23\x5B\x5D\x7F\x80\xA2\xDC"})
    cases.emplace_back(text);
  // The length of 12 is given because a plain C string would end at the NUL.
  cases.push_back(std::string("nul \0 inside", 12));
  cases.push_back(everyByte);
  for (const std::string& text : cases) {
    std::string written, appended;
    {
      piwebsim::TextStream out(written);
      piwebsim::JsonWriter w(out);
      piwebsim::writeString(w, text);
    }
    {
      piwebsim::TextStream out(appended);
      // Puts a byte in front so that the string is appended to existing content, which must
      // survive; the comparison below adds the same x to the writer's text.
      out.append("x");
      piwebsim::appendJsonString(out, text);
    }
    EXPECT_EQ("x" + written, appended) << text;
  }
}

}  // namespace
