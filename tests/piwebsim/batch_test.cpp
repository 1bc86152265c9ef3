// Batch requests as the bridges send them: a point search whose attributes follow through a
// RequestTemplate, a tag list whose snapshots follow, the JsonPath forms that select the
// template's tokens, and per-request statuses.
#include <rapidjson/document.h>

#include "sim_test.h"

namespace {

// Replaces every occurrence of `mark`, searching from the start again after each one, so `by` must
// not contain `mark` and `mark` must not be empty, or the loop would not end. The search is
// case-sensitive: with the mark SERVER, the lower-case "dataservers" in the same URL stays as it
// is.
std::string replaced(std::string text, const std::string& mark, const std::string& by) {
  for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), by);
  return text;
}

// The point search with attributes; the Resource names another authority, which the server
// ignores, and the misspelt selectFields key is ignored as well.
constexpr char kPointSearch[] = R"({
  "GETPIPTS": {"Method": "GET",
    "Resource": "https://piwebapi.elsewhere:9443/piwebapi/dataservers/SERVER/points?nameFilter=Line1*&maxCount=150000&selectFields=Items.Name;Items.WebId",
    "Headers": {"Cache-Control": "no-cache"}},
  "GETATTRS": {"Method": "GET",
    "RequestTemplate": {"Resource": "{0}?selectedFields=Items.Name;Items.Value"},
    "Parameters": ["$.GETPIPTS..Items[*]..Attributes"], "ParentIds": ["GETPIPTS"]}})";

TEST(BatchForms, PointSearchBringsEveryPointsAttributes) {
  RouteClient routes;
  auto reply =
      routes.send("POST", "/piwebapi/batch", replaced(kPointSearch, "SERVER", routes.serverWebId()));
  // The batch itself answers 207 even when every request in it succeeds; the outcome of each one
  // stands in its own Status member.
  ASSERT_EQ(reply.status, 207);
  auto doc = parse(reply.body);
  const auto& points = doc["GETPIPTS"];
  // Must stop the test on failure: the lines below index into Content, and rapidjson asserts on a
  // member that is absent.
  ASSERT_EQ(points["Status"].GetInt(), 200) << reply.body;
  const auto& items = points["Content"]["Items"];
  ASSERT_EQ(items.Size(), 2u);
  // Descriptor is not in the Items.Name;Items.WebId list, so its presence shows that the list
  // filtered nothing.
  EXPECT_TRUE(items[0].HasMember("Descriptor")) << "selectFields is not a key of the peer";
  // rfind with position 0 can match only at the start, so this is a prefix test. A link that
  // echoed the authority written in the Resource would fail it.
  EXPECT_EQ(str(items[0]["Links"]["Self"]).rfind(std::string(RouteClient::kOrigin), 0), 0u)
      << "links name the server the client reached";

  // The path picks an Attributes link at any depth below each point, and the whole link takes the
  // place of {0}. Two points therefore give two runs.
  const auto& attrs = doc["GETATTRS"];
  ASSERT_EQ(attrs["Status"].GetInt(), 200) << reply.body;
  // A template's Content.Items holds one entry per run, each with a Status and Content of its own,
  // so the attribute list lies one Items level deeper.
  const auto& perPoint = attrs["Content"]["Items"];
  ASSERT_EQ(perPoint.Size(), 2u);
  for (rapidjson::SizeType i = 0; i < 2; ++i) {
    EXPECT_EQ(perPoint[i]["Status"].GetInt(), 200);
    const auto& list = perPoint[i]["Content"]["Items"];
    ASSERT_EQ(list.Size(), piwebsim::pointAttributeNames().size());
    EXPECT_EQ(str(list[0]["Name"]), "tag");
    // The value of the "tag" attribute is the point's name, which ties run i to point i of the
    // search.
    EXPECT_EQ(list[0]["Value"], items[i]["Name"]) << "attributes follow the points' order";
    EXPECT_EQ(list[0].MemberCount(), 2u) << "only Name and Value were selected";
  }
}

// The tag list with snapshots; the second path names no point.
constexpr char kTagList[] = R"({
  "TAGLIST": {"Method": "GET",
    "Resource": "ORIGIN/piwebapi/points/multiple?selectedFields=Items.Object.Name;Items.Object.WebId;Items.Object.PointType;Items.Object.Links.Value&path=%5C%5CPISRV01%5CLab1.Sample&path=%5C%5CPISRV01%5CNothing&path=%5C%5CPISRV01%5CPump1.State"},
  "SNAPSHOT": {"Method": "GET",
    "RequestTemplate": {"Resource": "{0}?selectFields=Item.Value.Timestamp;Item.Value.Value"},
    "Parameters": ["$.TAGLIST.Content.Items[*].Object.Links.Value"],
    "ParentIds": ["TAGLIST"]}})";

TEST(BatchForms, TagListBringsTheSnapshotOfEveryPointFound) {
  RouteClient routes;
  auto reply = routes.send("POST", "/piwebapi/batch",
                           replaced(kTagList, "ORIGIN", std::string(RouteClient::kOrigin)));
  ASSERT_EQ(reply.status, 207);
  auto doc = parse(reply.body);
  const auto& list = doc["TAGLIST"];
  EXPECT_EQ(list["Status"].GetInt(), 207) << "one path failed";
  // The path that names no point still takes up an entry, so Pump1.State is at index 2 here.
  ASSERT_EQ(list["Content"]["Items"].Size(), 3u);
  EXPECT_EQ(str(list["Content"]["Items"][0]["Object"]["Name"]), "Lab1.Sample");

  const auto& snapshots = doc["SNAPSHOT"];
  ASSERT_EQ(snapshots["Status"].GetInt(), 200) << reply.body;
  const auto& values = snapshots["Content"]["Items"];
  // The failed entry offers no Object.Links.Value for the path to select, so three entries yield
  // two runs and Pump1.State moves from index 2 to run 1.
  ASSERT_EQ(values.Size(), 2u);
  EXPECT_EQ(str(values[0]["Content"]["Timestamp"]), "2024-03-01T10:00:00Z");
  EXPECT_EQ(values[0]["Content"]["Value"].GetDouble(), 98.0);
  // The value of this point is an object with a Name, where the sample's above is a plain number.
  EXPECT_EQ(str(values[1]["Content"]["Value"]["Name"]), "Stopped");
}

// `label` becomes the test's name suffix, so it must be unique and made of letters and digits.
// `runs` is compared only in rows whose status is 200.
struct PathCase {
  const char* label;
  const char* parameter;  // selects web ids out of the response of A
  int status;             // of the template request
  size_t runs;            // requests the template made
};

class BatchJsonPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(BatchJsonPath, SelectsTheTemplateTokens) {
  RouteClient routes;
  std::string body = replaced(R"({
      "A": {"Resource": "/piwebapi/dataservers/SERVER/points?nameFilter=Lab1*"},
      "T": {"RequestTemplate": {"Resource": "/piwebapi/points/{0}"}, "ParentIds": ["A"],
            "Parameters": ["PATH"]}})",
                              "SERVER", routes.serverWebId());
  // Goes in after the web id, and ends up inside a JSON string: a path holding a double quote or a
  // backslash would have to be escaped in the table.
  body = replaced(body, "PATH", GetParam().parameter);
  auto reply = routes.send("POST", "/piwebapi/batch", body);
  ASSERT_EQ(reply.status, 207);
  auto doc = parse(reply.body);
  // The run counts in the table rest on these two points: [*] gives 2, [1] gives 1 and [7] gives
  // 0.
  ASSERT_EQ(doc["A"]["Content"]["Items"].Size(), 2u);
  const auto& t = doc["T"];
  EXPECT_EQ(t["Status"].GetInt(), GetParam().status) << reply.body;
  if (GetParam().status != 200) return;
  const auto& runs = t["Content"]["Items"];
  ASSERT_EQ(runs.Size(), GetParam().runs);
  for (auto& run : runs.GetArray()) {
    EXPECT_EQ(run["Status"].GetInt(), 200);
    // The name comes from a fetch by web id, so it shows that the token selected was the web id of
    // a Lab1 point and not some other string.
    EXPECT_EQ(str(run["Content"]["Name"]).rfind("Lab1.", 0), 0u);
  }
}

// A well-formed path that matches nothing is no error: IndexPastTheEnd expects status 200 with no
// runs. The last three rows are malformed and expect 400 for the template request.
INSTANTIATE_TEST_SUITE_P(
    Batch, BatchJsonPath,
    ::testing::Values(
        PathCase{"EveryItem", "$.A.Content.Items[*].WebId", 200, 2},
        PathCase{"RecursiveDescent", "$.A..WebId", 200, 2},
        PathCase{"RecursiveThenIndex", "$..Items[1].WebId", 200, 1},
        PathCase{"OneItem", "$.A.Content.Items[0].WebId", 200, 1},
        PathCase{"IndexPastTheEnd", "$.A.Content.Items[7].WebId", 200, 0},
        PathCase{"QuotedName", "$.A['Content'].Items[*].WebId", 200, 2},
        PathCase{"StarMember", "$.A.Content.Items.*.WebId", 200, 2},
        PathCase{"NoDollar", "A.Content.Items[*].WebId", 400, 0},
        PathCase{"EmptyRecursiveName", "$.A..", 400, 0},
        PathCase{"UnclosedBracket", "$.A.Content.Items[0", 400, 0}),
    [](const auto& info) { return info.param.label; });

TEST(BatchForms, TemplateWithAFailingRunIs207) {
  RouteClient routes;
  auto reply = routes.send("POST", "/piwebapi/batch", R"({
      "A": {"Resource": "/piwebapi/dataservers"},
      "T": {"RequestTemplate": {"Resource": "/piwebapi/points/{0}"}, "ParentIds": ["A"],
            "Parameters": ["$.A.Content.Items[*].WebId"]}})");
  ASSERT_EQ(reply.status, 207);
  auto doc = parse(reply.body);
  // The template's status sums up its runs: 200 in the tests above, where each run succeeded, and
  // 207 here, where one did not.
  EXPECT_EQ(doc["T"]["Status"].GetInt(), 207);
  EXPECT_EQ(doc["T"]["Content"]["Items"][0]["Status"].GetInt(), 404)
      << "a data server's web id is no point's";
}

// A response that no later JsonPath reads is written as the sub-reply is read; one that a path
// may read goes through a document first. Both must give the same text: a batch whose last
// request reads everything ($..) holds the other replies byte for byte as the batch without it.
TEST(BatchForms, ResponsesReadByAPathAreWrittenAsTheOthers) {
  RouteClient routes;
  // The closing brace is left off so that each send below can end the object its own way. The mix
  // covers plain replies, templates, failing runs and an unknown resource. Both sends must resolve
  // "*" to the same time, or the recorded and interpolated values would differ between them.
  std::string body = replaced(R"({
      "A": {"Resource": "/piwebapi/dataservers/SERVER/points?nameFilter=Lab1*"},
      "V": {"RequestTemplate": {"Resource": "{0}?startTime=-2h&endTime=*&maxCount=50&selectedFields=Items.Timestamp;Items.Value;UnitsAbbreviation"},
            "ParentIds": ["A"], "Parameters": ["$.A.Content.Items[*].Links.RecordedData"]},
      "W": {"RequestTemplate": {"Resource": "{0}?startTime=-1h&endTime=*&interval=7m"},
            "ParentIds": ["A"], "Parameters": ["$['A'].Content.Items[*].Links.InterpolatedData"]},
      "F": {"RequestTemplate": {"Resource": "/piwebapi/points/{0}"}, "ParentIds": ["A"],
            "Parameters": ["$.A.Content.Items[*].Name"]},
      "N": {"Resource": "/piwebapi/nothing/here"},
      "E": {"Resource": "/piwebapi/dataservers/SERVER?selectedFields=Name;Links.Self"})",
                              "SERVER", routes.serverWebId());
  auto alone = routes.send("POST", "/piwebapi/batch", body + "}");
  // Z's Resource is itself a path, and its $.. start can reach the reply of any other request. No
  // member has the name it asks for, hence the 400 expected below.
  auto reading = routes.send(
      "POST", "/piwebapi/batch",
      body + R"(, "Z": {"Resource": "$..NoSuchMember", "ParentIds": ["V", "W", "E"]}})");
  ASSERT_EQ(alone.status, 207);
  ASSERT_EQ(reading.status, 207);
  auto doc = parse(reading.body);
  ASSERT_EQ(doc["V"]["Content"]["Items"].Size(), 2u);
  EXPECT_EQ(doc["F"]["Status"].GetInt(), 207) << "a name is no web id: its runs fail";
  EXPECT_EQ(doc["Z"]["Status"].GetInt(), 400);
  ASSERT_GT(reading.body.size(), alone.body.size());
  // Dropping the last character of the shorter body removes its closing brace, the point where the
  // longer one goes on with Z. With {"A":1} and {"A":1,"Z":2}, the first 6 characters are
  // compared. This needs Z to be written last.
  EXPECT_EQ(reading.body.substr(0, alone.body.size() - 1),
            alone.body.substr(0, alone.body.size() - 1));
}

}  // namespace

