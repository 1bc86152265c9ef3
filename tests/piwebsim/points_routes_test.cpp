// The point routes: a data server's points with name filter and paging, one point by web id or
// path, points/multiple with per-item failures, attributes by point class with their JSON
// types, and selectedFields.
#include <rapidjson/document.h>

#include "piwebsim/selected_fields.h"
#include "sim_test.h"

namespace {

// Names keep the order of the reply, so comparing the result with a list checks the sorting as
// well as the selection. The body must have an Items array; check the status before calling this.
std::vector<std::string> itemNames(const std::string& body) {
  auto doc = parse(body);
  std::vector<std::string> names;
  for (auto& item : doc["Items"].GetArray()) names.push_back(str(item["Name"]));
  return names;
}

// Mixed-case names for the filters and a server that is down.
constexpr char kSearchScenario[] = R"({"dataServers": [
  {"name": "PISRV01", "points": [
    {"name": "Alpha.One"}, {"name": "alpha.two"}, {"name": "ALPHA.Three"}, {"name": "Beta.X"}]},
  {"name": "Down", "webId": "F1DSdown", "isConnected": false,
   "points": [{"name": "Gone"}]}]})";

// The client is built on the first call and kept until the process ends, so the cases that use it
// share one scenario. They only read from it; a test that changed state would affect the others.
const RouteClient& searchRoutes() {
  static RouteClient routes(kSearchScenario);
  return routes;
}

// A series of points named P.0001, P.0002, ...
std::string seriesScenario(int count) {
  // The run of # signs becomes the point's number, padded to four digits. The second literal
  // closes, in order, the point, the point list, the server, the server list and the document.
  return R"({"dataServers": [{"name": "PISRV01", "points": [{"name": "P.####", "count": )" +
         std::to_string(count) + "}]}]}";
}

// Three pages of ten, the last one short.
const RouteClient& pagingRoutes() {
  static RouteClient routes(seriesScenario(25));
  return routes;
}

// The label becomes part of the test name, so it must be unique within its table and hold only
// letters, digits and underscores.
struct FilterCase {
  const char* label;
  const char* filter;
  std::vector<std::string> names;
};

class PointSearchFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(PointSearchFilter, MatchesStarAndQuestionMarkIgnoringCase) {
  const RouteClient& routes = searchRoutes();
  // The filter goes into the URL unescaped. Its question marks come after the one that opens the
  // query, so they are plain data there. maxCount=10 is more than the four points, so paging
  // cannot hide a wrong match.
  auto reply = routes.get("/piwebapi/dataservers/" + routes.serverWebId() +
                          "/points?nameFilter=" + GetParam().filter + "&maxCount=10");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(itemNames(reply.body), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Points, PointSearchFilter,
    ::testing::Values(
        FilterCase{"Prefix", "alpha*", {"Alpha.One", "ALPHA.Three", "alpha.two"}},
        FilterCase{"UpperPattern", "ALPHA.T*", {"ALPHA.Three", "alpha.two"}},
        FilterCase{"QuestionMarksCountCharacters", "alpha.???", {"Alpha.One", "alpha.two"}},
        FilterCase{"Suffix", "*o", {"alpha.two"}},
        FilterCase{"LeadingQuestionMark", "?ETA*", {"Beta.X"}},
        FilterCase{"ExactName", "alpha.one", {"Alpha.One"}},
        FilterCase{"NoWildcardIsNoPrefix", "alpha", {}},
        FilterCase{"Nothing", "gamma*", {}}),
    [](const auto& info) { return info.param.label; });

struct PageCase {
  const char* label;
  const char* query;
  size_t count;
  const char* first;  // name of the first item; "" when none
};

class PointSearchPaging : public ::testing::TestWithParam<PageCase> {};

TEST_P(PointSearchPaging, StartIndexAndMaxCountCutTheMatches) {
  const RouteClient& routes = pagingRoutes();
  auto reply = routes.get("/piwebapi/dataservers/" + routes.serverWebId() + "/points?" +
                          GetParam().query);
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto names = itemNames(reply.body);
  EXPECT_EQ(names.size(), GetParam().count);
  // front() on an empty vector is undefined, so an empty page is compared as an empty name.
  EXPECT_EQ(names.empty() ? "" : names.front(), GetParam().first);
}

// startIndex counts from 0 and applies after the filter: "p.001*" leaves P.0010 to P.0019, and
// index 2 of those is P.0012. Starting at or past the end is an empty page with status 200, not an
// error. In FarPastTheEnd the two numbers add up to 4294967294, more than a signed 32-bit integer
// holds, so adding them in that type would overflow.
INSTANTIATE_TEST_SUITE_P(
    Points, PointSearchPaging,
    ::testing::Values(
        PageCase{"FirstPage", "nameFilter=P.*&maxCount=10", 10, "P.0001"},
        PageCase{"SecondPage", "nameFilter=P.*&startIndex=10&maxCount=10", 10, "P.0011"},
        PageCase{"LastPartialPage", "nameFilter=P.*&startIndex=20&maxCount=10", 5, "P.0021"},
        PageCase{"PastTheEnd", "nameFilter=P.*&startIndex=25&maxCount=10", 0, ""},
        PageCase{"FarPastTheEnd", "startIndex=2147483647&maxCount=2147483647", 0, ""},
        PageCase{"LargeMaxCount", "nameFilter=P.*&maxCount=150000", 25, "P.0001"},
        PageCase{"PagesTheFilteredList", "nameFilter=p.001*&startIndex=2&maxCount=3", 3,
                 "P.0012"},
        PageCase{"NoFilterListsAll", "maxCount=3", 3, "P.0001"},
        PageCase{"EmptyFilterListsAll", "nameFilter=&startIndex=4&maxCount=1", 1, "P.0005"},
        PageCase{"MisspeltKeyIsIgnored", "nameFilter=P.0002&selectFields=Items.Name", 1,
                 "P.0002"}),
    [](const auto& info) { return info.param.label; });

// There is one point more than the default page holds. The first reply must stop at P.1000, and
// asking from index 1000 must then return just the one left over.
TEST(Points, DefaultPageIs1000) {
  RouteClient routes(seriesScenario(1001));
  std::string base = "/piwebapi/dataservers/" + routes.serverWebId() + "/points";
  auto first = itemNames(routes.get(base).body);
  ASSERT_EQ(first.size(), 1000u);
  EXPECT_EQ(first.back(), "P.1000");
  EXPECT_EQ(itemNames(routes.get(base + "?startIndex=1000").body),
            std::vector<std::string>{"P.1001"});
}

struct StatusCase {
  const char* label;
  std::string target;  // SERVER stands for the first data server's web id
  int status;
};

class PointErrors : public ::testing::TestWithParam<StatusCase> {};

// The table is built before any client exists, so it cannot contain the real web id. SERVER is
// replaced here, in a copy, because the parameter itself is const.
TEST_P(PointErrors, AnswerWithErrors) {
  const RouteClient& routes = searchRoutes();
  std::string target = GetParam().target;
  if (size_t at = target.find("SERVER"); at != std::string::npos)
    target.replace(at, 6, routes.serverWebId());
  // Some targets already have a query, so the separator depends on whether a question mark is
  // there. The added field list names nothing an error reply has, which shows that Errors survives
  // the cut.
  auto reply = routes.get(target + (target.find('?') == std::string::npos ? "?" : "&") +
                          "selectedFields=Items.Name");
  EXPECT_EQ(reply.status, GetParam().status) << reply.body;
  auto doc = parse(reply.body);
  ASSERT_TRUE(doc.HasMember("Errors")) << "errors are not cut by selectedFields: " << reply.body;
  ASSERT_TRUE(doc["Errors"].IsArray());
  EXPECT_GT(doc["Errors"].Size(), 0u);
}

// A request that is incomplete or has a bad number gives 400, a name or id that cannot be found
// 404, and a server that is not connected 502. The connection is decided before the point is
// looked up: Alpha.One does not exist on Down, yet its path gives 502 just as the existing Gone
// does.
INSTANTIATE_TEST_SUITE_P(
    Points, PointErrors,
    ::testing::Values(
        StatusCase{"MaxCountZero", "/piwebapi/dataservers/SERVER/points?maxCount=0", 400},
        StatusCase{"MaxCountText", "/piwebapi/dataservers/SERVER/points?maxCount=ten", 400},
        StatusCase{"NegativeStart", "/piwebapi/dataservers/SERVER/points?startIndex=-1", 400},
        StatusCase{"UnknownServer", "/piwebapi/dataservers/F1DSnone/points", 404},
        StatusCase{"ServerDown", "/piwebapi/dataservers/F1DSdown/points", 502},
        StatusCase{"UnknownPoint", "/piwebapi/points/I1DPnone", 404},
        StatusCase{"UnknownPath", "/piwebapi/points?path=\\\\PISRV01\\Nothing", 404},
        StatusCase{"PathOnOtherServer", "/piwebapi/points?path=\\\\Down\\Alpha.One", 502},
        StatusCase{"PathOnServerDown", "/piwebapi/points?path=\\\\Down\\Gone", 502},
        StatusCase{"PathWithoutServer", "/piwebapi/points?path=Alpha.One", 404},
        StatusCase{"NoPath", "/piwebapi/points", 400},
        StatusCase{"MultipleWithoutIds", "/piwebapi/points/multiple", 400},
        StatusCase{"AttributesOfUnknownPoint", "/piwebapi/points/I1DPnone/attributes", 404}),
    [](const auto& info) { return info.param.label; });

// The default client serves the built-in plant. The links are compared as full URLs, so a change
// of origin or of a route's path shows up here.
TEST(Points, OneByWebIdAndByPathIgnoringCase) {
  RouteClient routes;
  std::string webId = routes.webIdOf("Pump1.State");
  auto byId = routes.get("/piwebapi/points/" + webId);
  ASSERT_EQ(byId.status, 200) << byId.body;
  auto doc = parse(byId.body);
  EXPECT_EQ(str(doc["Name"]), "Pump1.State");
  EXPECT_EQ(str(doc["PointType"]), "Digital");
  EXPECT_EQ(str(doc["DigitalSetName"]), "PumpStates");
  EXPECT_EQ(str(doc["Path"]), "\\\\PISRV01\\Pump1.State");
  EXPECT_EQ(str(doc["Links"]["Self"]), std::string(RouteClient::kOrigin) + "/piwebapi/points/" + webId);
  EXPECT_EQ(str(doc["Links"]["RecordedData"]),
            std::string(RouteClient::kOrigin) + "/piwebapi/streams/" + webId + "/recorded");
  EXPECT_EQ(str(doc["Links"]["DataServer"]),
            std::string(RouteClient::kOrigin) + "/piwebapi/dataservers/" + routes.serverWebId());

  // %5C is an escaped backslash, so this asks for the same path in lower case. Equal web ids then
  // prove that both routes found the same point.
  auto byPath = routes.get("/piwebapi/points?path=%5C%5Cpisrv01%5Cpump1.state");
  ASSERT_EQ(byPath.status, 200) << byPath.body;
  EXPECT_EQ(parse(byPath.body)["WebId"], doc["WebId"]);
}

// Two separately built clients must give the same id, so it may depend only on the scenario, not
// on the instance. After the four-character prefix only the URL-safe Base64 alphabet is allowed,
// without = padding, so an id can stand in a URL unescaped.
TEST(Points, WebIdsHaveThePeersShapeAndAreStable) {
  RouteClient once, again;
  std::string webId = once.webIdOf("SINUSOID");
  EXPECT_EQ(webId, again.webIdOf("SINUSOID"));
  EXPECT_EQ(webId.substr(0, 4), "F1DP");
  EXPECT_EQ(webId.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789-_",
                                    4),
            std::string::npos)
      << webId;
  EXPECT_NE(webId, once.webIdOf("Tank1.Level"));
}

TEST(Points, EveryPointTypeIsInTheDefaultPlant) {
  RouteClient routes;
  auto reply = routes.get("/piwebapi/dataservers/" + routes.serverWebId() + "/points");
  ASSERT_EQ(reply.status, 200);
  std::set<std::string> types;
  auto doc = parse(reply.body);
  for (auto& item : doc["Items"].GetArray()) types.insert(str(item["PointType"]));
  // Comparing whole sets fails on a missing type and on an unexpected one. The points are read
  // with the default page size, so a plant of more than 1000 points would need paging here.
  EXPECT_EQ(types, (std::set<std::string>{"Float16", "Float32", "Float64", "Int16", "Int32",
                                          "Digital", "String", "Timestamp", "Blob"}));
}

// When found is false the text is sent exactly as written, even for a web id, because there is no
// point whose id could be looked up.
struct Identifier {
  bool byPath;
  std::string text;  // a path, or the name of a point whose web id is sent
  bool found;
};

struct MultipleCase {
  const char* label;
  std::vector<Identifier> ids;
  int status;
};

class MultiplePoints : public ::testing::TestWithParam<MultipleCase> {};

TEST_P(MultiplePoints, AnswersOneItemPerIdentifierInOrder) {
  RouteClient routes;
  std::string target = "/piwebapi/points/multiple?";
  std::vector<std::string> sent;
  for (const Identifier& id : GetParam().ids) {
    // Only a known point can be turned into its web id. {false, "Tank1.Level", true} sends that
    // point's id, while {false, "I1DPnothing", false} sends the text itself.
    std::string value =
        id.byPath || !id.found ? id.text : routes.webIdOf(id.text);
    sent.push_back(value);
    // The last identifier also gets an &, so the query ends in an empty pair that the route has to
    // tolerate.
    target += std::string(id.byPath ? "path=" : "webId=") + value + "&";
  }
  auto reply = routes.get(target);
  EXPECT_EQ(reply.status, GetParam().status) << reply.body;
  auto doc = parse(reply.body);
  // The count is asserted first because the loop indexes Items by the position of what was sent.
  ASSERT_EQ(doc["Items"].Size(), GetParam().ids.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto& item = doc["Items"][rapidjson::SizeType(i)];
    const Identifier& id = GetParam().ids[i];
    // The identifier comes back as it was sent, not normalised: a path in lower case stays in
    // lower case even though the point was found.
    EXPECT_EQ(str(item["Identifier"]), sent[i]);
    EXPECT_EQ(str(item["IdentifierType"]), id.byPath ? "Path" : "WebId");
    // An item has either Object or Exception, never both and never neither, so one failure leaves
    // its neighbours intact.
    EXPECT_EQ(item.HasMember("Object"), id.found) << i;
    EXPECT_EQ(item.HasMember("Exception"), !id.found) << i;
    if (!id.found) {
      EXPECT_GT(item["Exception"]["Errors"].Size(), 0u);
    }
  }
}

// The status is 200 only if every identifier was found. A single miss makes it 207, and it stays
// 207 when all of them miss. Repeated identifiers are not merged: the same path twice gives two
// items.
INSTANTIATE_TEST_SUITE_P(
    Points, MultiplePoints,
    ::testing::Values(
        MultipleCase{"AllFound",
                     {{true, "\\\\PISRV01\\SINUSOID", true}, {false, "Tank1.Level", true}},
                     200},
        MultipleCase{"SomeMissing",
                     {{true, "\\\\PISRV01\\SINUSOID", true},
                      {true, "\\\\PISRV01\\Nothing", false},
                      {false, "I1DPnothing", false},
                      {true, "\\\\pisrv01\\lab1.sample", true}},
                     207},
        MultipleCase{"AllMissing", {{true, "\\\\Other\\SINUSOID", false}}, 207},
        MultipleCase{"SamePointTwice",
                     {{true, "\\\\PISRV01\\SINUSOID", true}, {true, "\\\\PISRV01\\SINUSOID", true}},
                     200}),
    [](const auto& info) { return info.param.label; });

TEST(Attributes, ListAllClassicAttributesTagFirst) {
  RouteClient routes;
  auto reply = routes.get("/piwebapi/points/" + routes.webIdOf("SINUSOID") + "/attributes");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto doc = parse(reply.body);
  const auto& items = doc["Items"];
  // The expected count comes from the library's own list, so a new attribute needs no change here
  // as long as tag stays first.
  ASSERT_EQ(items.Size(), piwebsim::pointAttributeNames().size());
  EXPECT_EQ(str(items[0]["Name"]), "tag");
  EXPECT_EQ(str(items[0]["Value"]), "SINUSOID");
  for (auto& item : items.GetArray())
    EXPECT_EQ(str(item["Links"]["Point"]),
              std::string(RouteClient::kOrigin) + "/piwebapi/points/" + routes.webIdOf("SINUSOID"));
}

struct AttributeCase {
  const char* label;
  const char* query;
  std::vector<std::string> names;
};

class AttributeSelection : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeSelection, ByNameAndNameFilter) {
  RouteClient routes;
  auto reply = routes.get("/piwebapi/points/" + routes.webIdOf("Reactor1.Temperature") +
                          "/attributes?" + GetParam().query);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(itemNames(reply.body), GetParam().names);
}

// The order is that of the attribute list, not of the query: asking for engunits and then
// Descriptor returns descriptor first. Names and nameFilter narrow each other: of compdev and
// span, only span also fits "s*".
INSTANTIATE_TEST_SUITE_P(
    Attributes, AttributeSelection,
    ::testing::Values(
        AttributeCase{"RepeatedName", "name=engunits&name=Descriptor", {"descriptor", "engunits"}},
        AttributeCase{"NameFilterIgnoresCase", "nameFilter=COMP*",
                      {"compdev", "compdevpercent", "compmax", "compmin", "compressing"}},
        AttributeCase{"BothMustFit", "name=compdev&name=span&nameFilter=s*", {"span"}}),
    [](const auto& info) { return info.param.label; });

struct OneAttributeCase {
  const char* point;
  const char* name;
  const char* value;  // JSON of the expected Value
};

class OneAttribute : public ::testing::TestWithParam<OneAttributeCase> {};

TEST_P(OneAttribute, ValueByNameIgnoringCase) {
  RouteClient routes;
  auto reply = routes.get("/piwebapi/points/" + routes.webIdOf(GetParam().point) +
                          "/attributes/" + GetParam().name);
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto doc = parse(reply.body);
  // RapidJSON compares numbers by value, so 1 and 1.0 count as equal here. Whether a number is
  // whole or real is checked by TypedAttribute below.
  EXPECT_EQ(doc["Value"], parse(GetParam().value)) << reply.body;
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, OneAttribute,
    ::testing::Values(
        OneAttributeCase{"SINUSOID", "Descriptor", R"("12 Hour Sine Wave")"},
        OneAttributeCase{"Reactor1.Temperature", "exdesc", R"("R1:TI-101")"},
        OneAttributeCase{"Reactor1.Temperature", "location1", "1"},
        OneAttributeCase{"Reactor1.Temperature", "compdev", "0.5"},
        OneAttributeCase{"Reactor1.Temperature", "engunits", R"("degC")"},
        OneAttributeCase{"Reactor1.Temperature", "span", "500"},
        OneAttributeCase{"Pump1.State", "digitalset", R"("PumpStates")"},
        OneAttributeCase{"Line1.Speed", "pointtype", R"("Int16")"}));

// The status depends on where the name stands. As part of the path the missing attribute is the
// resource itself, hence 404. In the query it is a bad argument, hence 400, and the known
// descriptor next to it does not rescue the request.
TEST(Attributes, UnknownNamesAreErrors) {
  RouteClient routes;
  std::string base = "/piwebapi/points/" + routes.webIdOf("SINUSOID") + "/attributes";
  EXPECT_EQ(routes.get(base + "/nosuch").status, 404);
  EXPECT_EQ(routes.get(base + "?name=descriptor&name=nosuch").status, 400);
}

// A point of each class the simulator knows.
constexpr char kClassScenario[] = R"({"dataServers": [{"name": "PISRV01", "points": [
  {"name": "Classic.One", "id": 5, "pointType": "Int32", "descriptor": "d", "step": true,
   "attributes": {"location1": 2, "changedate": "2023-06-01T08:30:00Z", "userreal1": 1.5,
                  "scan": false}},
  {"name": "Base.One", "id": 6, "pointClass": "base"},
  {"name": "Total.One", "id": 7, "pointClass": "totalizer", "attributes": {"zerobias": 0.25}}]}]})";

const RouteClient& classRoutes() {
  static RouteClient routes(kClassScenario);
  return routes;
}

struct TypedCase {
  const char* point;
  const char* name;
  const char* value;  // JSON of the expected Value: its type too (2 is whole, 2.0 is real)
};

class TypedAttribute : public ::testing::TestWithParam<TypedCase> {};

// The same attribute is fetched by its own route and through the filtered list, because both must
// give the same value with the same JSON type.
TEST_P(TypedAttribute, ValueHasTheAttributesJsonType) {
  const RouteClient& routes = classRoutes();
  const std::string base = "/piwebapi/points/" + routes.webIdOf(GetParam().point) + "/attributes";
  const auto expected = parse(GetParam().value);
  auto one = routes.get(base + "/" + GetParam().name);
  auto listed = routes.get(base + "?name=" + GetParam().name);
  ASSERT_EQ(one.status, 200) << one.body;
  ASSERT_EQ(listed.status, 200) << listed.body;
  auto oneDoc = parse(one.body), listedDoc = parse(listed.body);
  // Exactly one item must be there before the loop below takes the address of its Value.
  ASSERT_EQ(listedDoc["Items"].Size(), 1u);
  for (const auto* value : {&oneDoc["Value"], &listedDoc["Items"][0]["Value"]}) {
    EXPECT_EQ(*value, expected) << one.body;
    EXPECT_EQ(value->GetType(), expected.GetType()) << one.body;
    // GetType reports the same kind for every number, and == treats 2 and 2.0 as equal, so only
    // this check tells a whole number from a real one.
    EXPECT_EQ(value->IsDouble(), expected.IsDouble()) << one.body;
  }
}

// Write .0 where a real number is meant: "100.0" for span would fail as "100". Some rows read what
// the scenario sets, such as location1 with 2 and scan with false. Others read defaults, such as
// location4 with 1. The values that differ by class are ptclassid, 2 for classic and 1 for base,
// and exdesc, which is an empty text on a base point.
INSTANTIATE_TEST_SUITE_P(
    Attributes, TypedAttribute,
    ::testing::Values(TypedCase{"Classic.One", "tag", R"("Classic.One")"},
                      TypedCase{"Classic.One", "descriptor", R"("d")"},
                      TypedCase{"Classic.One", "pointtype", R"("Int32")"},
                      TypedCase{"Classic.One", "ptclassname", R"("classic")"},
                      TypedCase{"Classic.One", "location1", "2"},
                      TypedCase{"Classic.One", "location4", "1"},
                      TypedCase{"Classic.One", "pointid", "5"},
                      TypedCase{"Classic.One", "displaydigits", "-5"},
                      TypedCase{"Classic.One", "compmax", "28800"},
                      TypedCase{"Classic.One", "ptclassid", "2"},
                      TypedCase{"Classic.One", "span", "100.0"},
                      TypedCase{"Classic.One", "zero", "0.0"},
                      TypedCase{"Classic.One", "userreal1", "1.5"},
                      TypedCase{"Classic.One", "step", "true"},
                      TypedCase{"Classic.One", "future", "false"},
                      TypedCase{"Classic.One", "scan", "false"},
                      TypedCase{"Classic.One", "compressing", "true"},
                      TypedCase{"Classic.One", "creationdate", R"("2020-01-01T00:00:00Z")"},
                      TypedCase{"Classic.One", "changedate", R"("2023-06-01T08:30:00Z")"},
                      TypedCase{"Base.One", "ptclassname", R"("base")"},
                      TypedCase{"Base.One", "ptclassid", "1"},
                      TypedCase{"Base.One", "exdesc", R"("")"},
                      TypedCase{"Total.One", "ptclassname", R"("Totalizer")"},
                      TypedCase{"Total.One", "zerobias", "0.25"},
                      TypedCase{"Total.One", "Period", R"("+1d")"}));

TEST(Attributes, APointListsOnlyWhatItsClassHas) {
  const RouteClient& routes = classRoutes();
  for (const char* point : {"Classic.One", "Base.One", "Total.One"}) {
    // Without this a failure inside the loop would not tell which of the three points it belongs
    // to.
    SCOPED_TRACE(point);
    // The class is taken from the loaded scenario, so Classic.One, which names none, is checked
    // against the default it was given.
    const std::string& pointClass =
        routes.scenario().dataServers[0].points->findByName(point)->pointClass;
    auto reply = routes.get("/piwebapi/points/" + routes.webIdOf(point) + "/attributes");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto expected = piwebsim::pointAttributeNames(pointClass);
    // Both the names and their order must agree with the library's list for the class.
    EXPECT_EQ(itemNames(reply.body), std::vector<std::string>(expected.begin(), expected.end()));
  }
}

struct LackedCase {
  const char* label;
  const char* point;
  const char* query;  // after .../attributes
  int status;
  const char* error;  // the first of Errors; "" for a 200
};

class LackedAttribute : public ::testing::TestWithParam<LackedCase> {};

// An attribute that exists for another class must be reported just like an unknown one, with a
// message naming both the attribute and the point.
TEST_P(LackedAttribute, AnswersAsTheServerDoes) {
  const RouteClient& routes = classRoutes();
  auto reply = routes.get("/piwebapi/points/" + routes.webIdOf(GetParam().point) +
                          "/attributes" + GetParam().query);
  ASSERT_EQ(reply.status, GetParam().status) << reply.body;
  auto doc = parse(reply.body);
  if (GetParam().status == 200) {
    EXPECT_EQ(doc["Items"].Size(), 0u) << reply.body;
  } else {
    ASSERT_TRUE(doc.HasMember("Errors")) << reply.body;
    EXPECT_EQ(str(doc["Errors"][0]), GetParam().error);
  }
}

// Naming an attribute the point lacks is an error: 404 in the path and 400 in the query, even next
// to exdesc, which Base.One has. A nameFilter that fits nothing is only an empty selection, so it
// gives 200 with no items.
INSTANTIATE_TEST_SUITE_P(
    Attributes, LackedAttribute,
    ::testing::Values(
        LackedCase{"ByName", "Base.One", "/location1", 404,
                   "The point attribute 'location1' does not exist on 'Base.One'."},
        LackedCase{"OtherClassesOwn", "Classic.One", "/zerobias", 404,
                   "The point attribute 'zerobias' does not exist on 'Classic.One'."},
        LackedCase{"ListedByName", "Base.One", "?name=exdesc&name=location1", 400,
                   "The point attribute 'location1' does not exist on 'Base.One'."},
        LackedCase{"NameFilterFitsNone", "Base.One", "?nameFilter=location*", 200, ""}),
    [](const auto& info) { return info.param.label; });

// Results are compared as text, so expected must match in member order, spacing and the spelling
// of numbers.
struct FieldsCase {
  const char* label;
  const char* json;
  const char* fields;
  const char* expected;
};

class SelectedFields : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(SelectedFields, KeepOnlyTheNamedPaths) {
  EXPECT_EQ(piwebsim::selectFields(GetParam().json, GetParam().fields), GetParam().expected);
}

// Comparing the written text is stricter than == on values: it shows member order and the exact
// digits of doubles. It also works for repeated names such as the two S members below, where ==
// looks members up by name and finds only the first.
std::string written(const rapidjson::Value& v) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  v.Accept(w);
  return out.GetString();
}

// A batch cuts a sub-reply as it reads it: what it holds then must be what reading the cut
// text gives, down to the last bit of a double that comes out otherwise when read back.
TEST_P(SelectedFields, CutWhileReadingHoldsWhatTheCutTextReads) {
  std::string cutText = piwebsim::selectFields(GetParam().json, GetParam().fields);
  rapidjson::Document fromText;
  fromText.Parse(cutText.data(), cutText.size());
  rapidjson::Document pool;
  // The cut uses the allocator of pool, so its values live in the memory of pool. pool must be
  // declared first, so that it is destroyed last.
  rapidjson::Document cut(&pool.GetAllocator());
  bool isJson = piwebsim::parseSelected(GetParam().json, GetParam().fields, cut);
  // For text that is not JSON, selectFields returns its input unchanged, which then fails to parse
  // as well. Both ways must therefore agree on failure, and cut is looked at only when parsing
  // succeeded.
  ASSERT_EQ(isJson, !fromText.HasParseError());
  if (isJson) {
    EXPECT_EQ(written(cut), written(fromText));
  }
}

// Links occurs both at the top and inside each item, so the rows can show that a path is matched
// from the root: "Links" keeps only the outer one.
constexpr char kItems[] =
    R"({"Links":{},"Items":[{"Name":"a","WebId":"w","Links":{"Self":"s","Value":"v"}},)"
    R"({"Name":"b","WebId":"x","Links":{"Self":"t","Value":"u"}}]})";

// Arrays do not count as a step in a path: "Name" reaches objects in nested arrays, and scalars
// among them, like the 3, are kept. An item with nothing selected stays as {}, so the number of
// items does not change. The integers in EveryKindOfValueKept are -(2^53 + 1) and 2^64 - 1, which
// a double cannot hold, so they must pass through as integers. A scalar document comes back with
// its original digits, because it is not rewritten.
INSTANTIATE_TEST_SUITE_P(
    Points, SelectedFields,
    ::testing::Values(
        FieldsCase{"TwoMembersOfEveryItem", kItems, "Items.Name;Items.WebId",
                   R"({"Items":[{"Name":"a","WebId":"w"},{"Name":"b","WebId":"x"}]})"},
        FieldsCase{"NamesIgnoreCase", kItems, "items.name", R"({"Items":[{"Name":"a"},{"Name":"b"}]})"},
        FieldsCase{"NestedMember", kItems, "Items.Links.Value",
                   R"({"Items":[{"Links":{"Value":"v"}},{"Links":{"Value":"u"}}]})"},
        FieldsCase{"WholeSubtree", kItems, "Items.Links",
                   R"({"Items":[{"Links":{"Self":"s","Value":"v"}},{"Links":{"Self":"t","Value":"u"}}]})"},
        FieldsCase{"TopLevelMember", kItems, "Links", R"({"Links":{}})"},
        FieldsCase{"NothingSelectedLeavesEmptyItems", kItems, "Items.Nothing",
                   R"({"Items":[{},{}]})"},
        FieldsCase{"EmptyKeepsAll", kItems, "", kItems},
        FieldsCase{"OnlySeparatorsKeepAll", kItems, ";.;", kItems},
        FieldsCase{"NotJsonStaysAsItIs", "text", "Items", "text"},
        FieldsCase{"CutShortStaysAsItIs", R"({"Items":[{"Name":"a"})", "Items.Name",
                   R"({"Items":[{"Name":"a"})"},
        FieldsCase{"ScalarStaysAsItIs", "2.3002324214912615", "Items", "2.3002324214912615"},
        FieldsCase{"ArrayAtTheTop", R"([{"Name":"a","X":1},[{"Name":"b"}],3])", "Name",
                   R"([{"Name":"a"},[{"Name":"b"}],3])"},
        FieldsCase{"EveryKindOfValueKept",
                   R"({"Items":[{"N":null,"B":false,"I":-9007199254740993,)"
                   R"("U":18446744073709551615,"S":"a\"\u0000b","S":"again","X":{}}]})",
                   "Items.N;Items.B;Items.I;Items.U;Items.s",
                   R"({"Items":[{"N":null,"B":false,"I":-9007199254740993,)"
                   R"("U":18446744073709551615,"S":"a\"\u0000b","S":"again"}]})"},
        // Kept doubles are written from what was read, and read that way differ again.
        FieldsCase{"DoublesWrittenAsRead",
                   R"({"Items":[{"Value":2.3002324214912615,"Other":0.5}],)"
                   R"("A":{"B":[0.018225190898001815,{"C":3.4965292916742654e-6}]}})",
                   "Items.Value;A",
                   R"({"Items":[{"Value":2.3002324214912619}],)"
                   R"("A":{"B":[0.018225190898001819,{"C":0.0000034965292916742659}]}})"}),
    [](const auto& info) { return info.param.label; });

// The attribute list leaves its links out when the cut drops them: the reply must still be the
// whole list cut, for cuts that keep the links, part of them or none.
TEST(SelectedFields, AttributeListIsTheWholeListCut) {
  RouteClient routes;
  std::string list = "/piwebapi/points/" + routes.webIdOf("SINUSOID") + "/attributes";
  auto whole = routes.get(list);
  ASSERT_EQ(whole.status, 200);
  auto doc = parse(whole.body);
  // If the uncut list had no links, the comparisons below could not tell whether leaving them out
  // was handled correctly.
  ASSERT_TRUE(doc["Items"][0].HasMember("Links")) << "an uncut list links each attribute";
  // "Links;Items.Name" names only a top-level Links, so the links of the items must go.
  // "items.LINKS" must keep them despite its case, and the lone separator selects nothing in
  // particular and so keeps everything.
  for (const char* fields : {"Items.Name;Items.Value", "Items.Links.Self", "items.LINKS",
                             "Items", "Links;Items.Name", "Items.Name;Items.Links.Point;Nothing",
                             ";"}) {
    auto cut = routes.get(list + "?selectedFields=" + fields);
    EXPECT_EQ(cut.body, piwebsim::selectFields(whole.body, fields)) << fields;
  }
}

TEST(SelectedFields, AppliesToEveryRoute) {
  RouteClient routes;
  auto reply = routes.get("/piwebapi/dataservers/" + routes.serverWebId() +
                          "/points?nameFilter=SINUSOID&selectedFields=Items.Name;Items.Links.Value");
  ASSERT_EQ(reply.status, 200);
  // The whole body is compared, so any member that slipped through the cut would show. Links stays
  // as the enclosing object, with Value as its only member.
  EXPECT_EQ(reply.body, R"({"Items":[{"Name":"SINUSOID","Links":{"Value":")" +
                            std::string(RouteClient::kOrigin) + "/piwebapi/streams/" +
                            routes.webIdOf("SINUSOID") + R"(/value"}}]})");
  // This reply is a single object without Items, which shows that the cut also works on top-level
  // members and not just in lists.
  auto value = routes.get("/piwebapi/streams/" + routes.webIdOf("SINUSOID") +
                          "/value?selectedFields=Timestamp");
  EXPECT_EQ(value.body, R"({"Timestamp":"2024-03-01T12:00:00Z"})");
}

}  // namespace
