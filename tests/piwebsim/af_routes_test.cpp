// The asset routes on the default plant: lookups by path and web id, element and event-frame
// searches (Query String, categories, templates, hierarchy, time windows), paging Links, and
// attributes with their values and streams.
#include <cmath>

#include "sim_test.h"

namespace {

using piwebsim::Reply;

// Reads \\AFSRV01\Plant once the C++ escapes are resolved; dbRoute() turns it into the database's
// web id.
constexpr char kDb[] = "\\\\AFSRV01\\Plant";

// Percent-encodes bytes other than letters, digits and - . _ ~, which a URL can carry unescaped.
// UTF-8 text is escaped byte by byte: "ö" becomes %C3%B6.
std::string encoded(std::string_view text) {
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned, as std::isalnum needs, and so that c >> 4 stays within 0 to 15 as an index into
  // kHex.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      // High half first: a backslash, 0x5C, gives 5 and then C.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Names keep the order they come in, so a comparison with the result checks the order as well. An
// empty list gives "".
std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

// The Names of a reply's Items, comma-separated.
std::string itemNames(const Reply& reply) {
  rapidjson::Document doc = parse(reply.body);
  std::vector<std::string> names;
  // A reply without Items becomes text that equals none of the expected lists, so the comparison
  // fails and prints the body. Indexing the missing member would trip RapidJSON's assertion
  // instead.
  if (!doc.IsObject() || !doc.HasMember("Items")) return "<no items: " + reply.body + ">";
  for (auto& item : doc["Items"].GetArray()) names.push_back(str(item["Name"]));
  return join(names);
}

// Built on first use and then shared by the tests that ask for it. It is handed out as const so
// that one test cannot change what the next one sees.
const RouteClient& plant() {
  static RouteClient routes;
  return routes;
}

// Kept apart from plant() so that the big scenario is loaded just when a test needs it.
const RouteClient& large() {
  static RouteClient routes("builtin:large");
  return routes;
}

// `rest` is appended as it stands, so it brings its own slash and query. With "" the result is the
// database's own address, from which the paging test builds an expected link.
std::string dbRoute(const RouteClient& routes, std::string_view rest) {
  return "/piwebapi/assetdatabases/" + routes.assetWebId(kDb) + std::string(rest);
}

TEST(AssetObjects, FoundByNameAndPathIgnoringCase) {
  const RouteClient& routes = plant();
  // The lookup ignores case, but the reply carries the stored spelling: afsrv01 finds AFSRV01.
  Reply byName = routes.get("/piwebapi/assetservers?name=afsrv01");
  ASSERT_EQ(byName.status, 200) << byName.body;
  rapidjson::Document server = parse(byName.body);
  EXPECT_EQ(str(server["Name"]), "AFSRV01");
  EXPECT_EQ(str(server["Path"]), "\\\\AFSRV01");
  EXPECT_EQ(routes.get("/piwebapi/assetservers?path=" + encoded("\\\\afSrv01")).status, 200);
  EXPECT_EQ(routes.get("/piwebapi/assetservers?name=AFSRV02").status, 404);

  Reply db = routes.get("/piwebapi/assetdatabases?path=" + encoded("\\\\afsrv01\\PLANT"));
  ASSERT_EQ(db.status, 200) << db.body;
  rapidjson::Document d = parse(db.body);
  // The web id is the same whatever case the path was asked in.
  EXPECT_EQ(str(d["WebId"]), routes.assetWebId(kDb));
  for (const char* key : {"Elements", "ElementTemplates", "ElementCategories",
                          "AttributeCategories", "EventFrames"})
    EXPECT_TRUE(d["Links"].HasMember(key)) << key;

  Reply pump = routes.get("/piwebapi/elements?path=" + encoded("\\\\AFSRV01\\Plant\\area1\\PUMP1"));
  ASSERT_EQ(pump.status, 200) << pump.body;
  rapidjson::Document e = parse(pump.body);
  EXPECT_EQ(str(e["Path"]), "\\\\AFSRV01\\Plant\\Area1\\Pump1");
  EXPECT_EQ(str(e["TemplateName"]), "Pump");
  EXPECT_EQ(str(e["Description"]), "Feed pump");
  EXPECT_EQ(e["CategoryNames"].Size(), 1u);
  // Pump1 does have attributes, so HasChildren speaks of child elements alone.
  EXPECT_FALSE(e["HasChildren"].GetBool());
  EXPECT_EQ(str(e["Links"]["Attributes"]),
            std::string(RouteClient::kOrigin) + "/piwebapi/elements/" + str(e["WebId"]) +
                "/attributes");
}

TEST(AssetObjects, PathIsReadLiterally) {
  // A backslash in ?path= separates parts and escapes nothing: the colon-escaped name is not
  // the element's path.
  const RouteClient& routes = plant();
  EXPECT_EQ(routes.get("/piwebapi/elements?path=" +
                       encoded("\\\\AFSRV01\\Plant\\Area1\\Pump:01")).status, 200);
  // In nameFilter a backslash does escape: the EscapedColon case finds Pump:01 with Pump\:01. A
  // path has no such rule, so the extra backslash leads to 404.
  Reply escaped = routes.get("/piwebapi/elements?path=" +
                             encoded("\\\\AFSRV01\\Plant\\Area1\\Pump\\:01"));
  EXPECT_EQ(escaped.status, 404) << escaped.body;
}

TEST(AssetObjects, WebIdsCarryTheTypeMarkers) {
  const RouteClient& routes = plant();
  struct Case {
    std::string path;
    const char* marker;
  };
  // The first letters tell the object's kind. For attributes the last letter tells the owner:
  // F1AbE under an element, F1AbF under an event frame. The two template attributes differ
  // likewise, F1ATE and F1ATF, though both paths lead through ElementTemplates.
  const Case cases[] = {
      {"\\\\AFSRV01", "F1RS"},
      {kDb, "F1RD"},
      {"\\\\AFSRV01\\Plant\\Area1", "F1Em"},
      {"\\\\AFSRV01\\Plant\\EventFrames[Batch 1]", "F1Fm"},
      {"\\\\AFSRV01\\Plant\\Area1\\Pump1|Level|Hi Limit", "F1AbE"},
      {"\\\\AFSRV01\\Plant\\EventFrames[Batch 1]|Product", "F1AbF"},
      {"\\\\AFSRV01\\Plant\\ElementTemplates[Pump]", "F1ET"},
      {"\\\\AFSRV01\\Plant\\ElementTemplates[Pump]|Speed", "F1ATE"},
      {"\\\\AFSRV01\\Plant\\ElementTemplates[Batch]|Product", "F1ATF"},
      {"\\\\AFSRV01\\Plant\\ElementCategories[Equipment]", "F1EC"},
  };
  for (const Case& c : cases) {
    std::string webId = routes.assetWebId(c.path);
    // Just the prefix is compared, cut to the marker's length, as the rest of the id depends on
    // the object.
    EXPECT_EQ(webId.substr(0, std::string_view(c.marker).size()), c.marker) << c.path;
  }
  // The same object in another type, and the 404 of an id of no object.
  std::string pump = "/piwebapi/elements/" +
                     routes.assetWebId("\\\\AFSRV01\\Plant\\Area1\\Pump1");
  rapidjson::Document idOnly = parse(routes.get(pump + "?webIdType=IDOnly").body);
  std::string shortId = str(idOnly["WebId"]);
  EXPECT_EQ(shortId.substr(0, 4), "I1Em");
  // The route takes the short I1Em form as well as the full F1Em one.
  EXPECT_EQ(routes.get("/piwebapi/elements/" + shortId).status, 200);
  Reply unknown = routes.get("/piwebapi/elements/F1EmNoSuchThing");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_NE(unknown.body.find("Unknown or invalid WebID format: 'F1EmNoSuchThing'."),
            std::string::npos);
  // An attribute's web id names no element.
  EXPECT_EQ(routes.get("/piwebapi/elements/" +
                       routes.assetWebId("\\\\AFSRV01\\Plant\\Area1\\Pump1|Level")).status,
            404);
}

// Shared by the element searches and the event-frame searches.
struct SearchCase {
  const char* label;
  // Pasted into the URL unchanged, so it starts with & unless it is empty, and reserved characters
  // in it are already percent-encoded.
  const char* query;  // after ?searchFullHierarchy=true
  // The expected Names, joined by commas in the order of the reply. "" stands for a search that
  // succeeds and finds nothing.
  const char* names;
};

class ElementSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(ElementSearch, FindsTheElements) {
  const RouteClient& routes = plant();
  // The search starts at the database with the full hierarchy, so nested elements such as
  // Area1\Unit1\Tank1 can be found.
  Reply reply = routes.get(dbRoute(routes, "/elements?searchFullHierarchy=true") + GetParam().query);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(itemNames(reply), GetParam().names);
}

// Decoded, the filters read Pump\:01, pump:01, P[!u]*, [!p]*, [a-b]r*, PUMP?, \* and \Tank1.
// P[!u]* finds nothing because the names in P go on with u. PUMP? takes a single character, so
// Pump:01 is out, and \* asks for a literal star. Categories and templates are compared whole,
// ignoring case and without wildcards. A template also finds elements of templates derived from
// it, so Equipment brings in the pumps.
INSTANTIATE_TEST_SUITE_P(
    Af, ElementSearch,
    ::testing::Values(
        SearchCase{"All", "", "Area1,Area2,Pump1,Pump2,Pump:01,Tank1,Unit1"},
        SearchCase{"EscapedColon", "&nameFilter=Pump%5C%3A01", "Pump:01"},
        SearchCase{"BareColon", "&nameFilter=pump:01", "Pump:01"},
        SearchCase{"NegatedSet", "&nameFilter=P%5B!u%5D*", ""},
        SearchCase{"NegatedFirst", "&nameFilter=%5B!p%5D*", "Area1,Area2,Tank1,Unit1"},
        SearchCase{"Range", "&nameFilter=%5Ba-b%5Dr*", "Area1,Area2"},
        SearchCase{"OneCharacter", "&nameFilter=PUMP%3F", "Pump1,Pump2"},
        SearchCase{"EscapedStar", "&nameFilter=%5C*", ""},
        SearchCase{"EscapedLetter", "&nameFilter=%5CTank1", "Tank1"},
        SearchCase{"Category", "&categoryName=equipment", "Pump1,Pump2,Pump:01,Tank1"},
        SearchCase{"CategoryColonEscaped", "&categoryName=Line%5C%3A1", "Pump:01"},
        SearchCase{"CategoryIsExact", "&categoryName=Equip*", ""},
        SearchCase{"TemplateTakesDerived", "&templateName=Equipment", "Pump1,Pump2,Pump:01,Tank1"},
        SearchCase{"Template", "&templateName=pump", "Pump1,Pump2,Pump:01"},
        SearchCase{"TemplateIsExact", "&templateName=Pum*", ""},
        SearchCase{"FilterAndTemplate", "&templateName=Pump&nameFilter=*p1", "Pump1"}),
    [](const auto& info) { return info.param.label; });

TEST(ElementHierarchy, DirectChildrenUnlessTheFullHierarchyIsAsked) {
  const RouteClient& routes = plant();
  EXPECT_EQ(itemNames(routes.get(dbRoute(routes, "/elements"))), "Area1,Area2");
  std::string area1 = "/piwebapi/elements/" + routes.assetWebId("\\\\AFSRV01\\Plant\\Area1");
  EXPECT_EQ(itemNames(routes.get(area1 + "/elements")), "Pump1,Pump:01,Unit1");
  // Tank1 sits under Unit1, one level below Area1's children, and so needs the full hierarchy. The
  // names are sorted across levels, not grouped by parent.
  EXPECT_EQ(itemNames(routes.get(area1 + "/elements?searchFullHierarchy=true")),
            "Pump1,Pump:01,Tank1,Unit1");
  // A filter does not widen the search: Tank1 would match T*, but it is no direct child.
  EXPECT_EQ(itemNames(routes.get(area1 + "/elements?searchFullHierarchy=false&nameFilter=T*")), "");
}

TEST(AssetNames, IgnoreCaseBeyondAscii) {
  // The scenario lists Ölpumpe first, so the sorted result at the end cannot be the input order
  // passed through.
  RouteClient routes(R"({"assetServers": [{"name": "AF", "databases": [{"name": "Db",
    "elements": [{"name": "Ölpumpe"}, {"name": "Ärea"}]}]}]})");
  std::string db = "/piwebapi/assetdatabases/" + routes.assetWebId("\\\\AF\\Db");
  EXPECT_EQ(itemNames(routes.get(db + "/elements?nameFilter=" + encoded("öl*"))), "Ölpumpe");
  EXPECT_EQ(routes.get("/piwebapi/elements?path=" + encoded("\\\\af\\db\\äREA")).status, 200);
  // Sorted by name ignoring case.
  EXPECT_EQ(itemNames(routes.get(db + "/elements")), "Ärea,Ölpumpe");
}

TEST(AssetNames, WrittenWithEscapesAndFoundByTheirHead) {
  RouteClient routes(R"({"assetServers": [{"name": "AF", "databases": [{"name": "Db",
    "elementCategories": [{"name": "Cat \"1\""}],
    "elementTemplates": [{"name": "T\u00e9mpl\"ate"}],
    "elements": [{"name": "Tank \"A\"", "description": "line\none\ttab \\ back \u0001",
                  "template": "T\u00e9mpl\"ate", "categories": ["Cat \"1\""],
                  "elements": [{"name": "\u00d6l/\u6c34"}]},
                 {"name": "Tank B"}, {"name": "tank \"AB\""}, {"name": "Tanker"}]}]}]})");
  std::string db = "/piwebapi/assetdatabases/" + routes.assetWebId("\\\\AF\\Db");
  Reply all = routes.get(db + "/elements?searchFullHierarchy=true");
  ASSERT_EQ(all.status, 200) << all.body;
  rapidjson::Document doc = parse(all.body);
  // Four elements at the top and one inside Tank "A".
  ASSERT_EQ(doc["Items"].Size(), 5u) << all.body;
  // The quotation mark sorts before B, which puts Tank "A" first; the name in Ö comes last, at
  // index 4.
  const auto& tank = doc["Items"][0];
  EXPECT_EQ(str(tank["Name"]), "Tank \"A\"");
  // Newline, tab, backslash and the control character 1 must survive being written as JSON and
  // parsed again.
  EXPECT_EQ(str(tank["Description"]), "line\none\ttab \\ back \x01");
  EXPECT_EQ(str(tank["Path"]), "\\\\AF\\Db\\Tank \"A\"");
  EXPECT_EQ(str(tank["TemplateName"]), "T\u00e9mpl\"ate");
  EXPECT_EQ(str(tank["CategoryNames"][0]), "Cat \"1\"");
  EXPECT_TRUE(tank["HasChildren"].GetBool());
  // The slash belongs to the name and does not split the path.
  EXPECT_EQ(str(doc["Items"][4]["Path"]), "\\\\AF\\Db\\Tank \"A\"\\\u00d6l/\u6c34");
  // One element alone is written as it is on a page.
  Reply one = routes.get("/piwebapi/elements/" + str(tank["WebId"]));
  ASSERT_EQ(one.status, 200);
  // The single reply is searched for inside the page's body, so it must match its item byte for
  // byte, member order included.
  EXPECT_NE(all.body.find(one.body), std::string::npos) << one.body;

  // A filter's literal head picks one run of the names in order; what follows still decides.
  struct Case {
    const char* filter;
    const char* names;
  };
  // Tank ?* needs a blank and at least one more character, so Tanker is out, while tank** behaves
  // like tank*. Tank*B* also finds the B inside "AB". Without a wildcard the whole name must
  // match: TANKER does, tanke does not.
  const Case cases[] = {{"TANK%20%22*", "Tank \"A\",tank \"AB\""},
                        {"tank%20%22a%22", "Tank \"A\""},
                        {"Tank%20%22a%22*", "Tank \"A\""},
                        {"Tank%20%3F*", "Tank \"A\",tank \"AB\",Tank B"},
                        {"tank**", "Tank \"A\",tank \"AB\",Tank B,Tanker"},
                        {"Tank*B*", "tank \"AB\",Tank B"},
                        {"TANKER", "Tanker"},
                        {"tanke", ""},
                        {"%C3%B6L*", "\u00d6l/\u6c34"},
                        {"zz*", ""}};
  for (const Case& c : cases)
    EXPECT_EQ(itemNames(routes.get(db + "/elements?searchFullHierarchy=true&nameFilter=" +
                                   c.filter)),
              c.names)
        << c.filter;
}

// The links of a reply, by key.
std::map<std::string, std::string> links(const Reply& reply) {
  rapidjson::Document doc = parse(reply.body);
  std::map<std::string, std::string> out;
  for (auto& m : doc["Links"].GetObject()) out[m.name.GetString()] = str(m.value);
  return out;
}

TEST(AssetPaging, PagesOfAThousandWithExactLinks) {
  const RouteClient& routes = large();
  // Bulk holds 2500 elements, so with the default of 1000 a page the starts are 0, 1000 and 2000,
  // and the last page has 500.
  std::string bulk = "/piwebapi/elements/" + routes.assetWebId("\\\\AFSRV01\\Plant\\Bulk") +
                     "/elements";
  std::string base = std::string(RouteClient::kOrigin) + bulk;
  struct Page {
    const char* query;
    std::size_t items;
    const char* first;
    // Just the query parts; the loop puts `base` in front, as the links in a reply are absolute.
    std::map<std::string, std::string> links;
  };
  // The links repeat the request's query with startIndex replaced where it stands, or added at the
  // end, and with * encoded as %2A. The first page has no Previous and the last no Next. Last is
  // the start of the final page: 2499 / 1000 in whole numbers is 2, times 1000 gives 2000.
  const Page pages[] = {
      {"?nameFilter=BULK*", 1000, "BULK.0001",
       {{"First", "?nameFilter=BULK%2A&startIndex=0"},
        {"Next", "?nameFilter=BULK%2A&startIndex=1000"},
        {"Last", "?nameFilter=BULK%2A&startIndex=2000"}}},
      {"?nameFilter=BULK*&startIndex=1000", 1000, "BULK.1001",
       {{"First", "?nameFilter=BULK%2A&startIndex=0"},
        {"Previous", "?nameFilter=BULK%2A&startIndex=0"},
        {"Next", "?nameFilter=BULK%2A&startIndex=2000"},
        {"Last", "?nameFilter=BULK%2A&startIndex=2000"}}},
      {"?startIndex=2000&nameFilter=BULK*", 500, "BULK.2001",
       {{"First", "?startIndex=0&nameFilter=BULK%2A"},
        {"Previous", "?startIndex=1000&nameFilter=BULK%2A"},
        {"Last", "?startIndex=2000&nameFilter=BULK%2A"}}},
  };
  for (const Page& page : pages) {
    Reply reply = routes.get(bulk + page.query);
    ASSERT_EQ(reply.status, 200) << reply.body;
    rapidjson::Document doc = parse(reply.body);
    EXPECT_EQ(doc["Items"].Size(), page.items) << page.query;
    EXPECT_EQ(str(doc["Items"][0]["Name"]), page.first) << page.query;
    std::map<std::string, std::string> expected;
    for (auto& [key, query] : page.links) expected[key] = base + query;
    // Whole maps are compared, so an extra link fails the test just as a wrong one does.
    EXPECT_EQ(links(reply), expected) << page.query;
  }
  // The bridge's count probe: one item a page, the last page's index is the count less one.
  Reply probe = routes.get(dbRoute(routes, "/elements?searchFullHierarchy=true&nameFilter=BULK.*&maxCount=1"));
  EXPECT_EQ(links(probe)["Last"],
            std::string(RouteClient::kOrigin) + dbRoute(routes, "") +
                "/elements?searchFullHierarchy=true&nameFilter=BULK.%2A&maxCount=1&startIndex=2499");
  // 150000 is the most a request may ask for. One more is refused with an error that names the
  // setting; it is not cut down to the limit.
  Reply tooMany = routes.get(bulk + "?maxCount=150001");
  EXPECT_EQ(tooMany.status, 400);
  EXPECT_NE(tooMany.body.find("MaxReturnedItemsPerCall"), std::string::npos) << tooMany.body;
  EXPECT_EQ(routes.get(bulk + "?maxCount=150000").status, 200);
  // The frames page the same way; templates take maxCount alone and carry no Next.
  EXPECT_EQ(parse(routes.get(dbRoute(routes, "/eventframes?startTime=2024-01-01&endTime=2024-06-01")).body)["Items"].Size(), 1000u);
  Reply templates = routes.get(dbRoute(routes, "/elementtemplates?maxCount=2&startIndex=3"));
  // startIndex=3 has no effect here: the list still begins with its first template.
  EXPECT_EQ(itemNames(templates), "Area,Batch");
  EXPECT_TRUE(links(templates).empty());
}

class FrameSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(FrameSearch, FindsTheFramesOfTheWindow) {
  const RouteClient& routes = plant();
  // The full hierarchy is needed for child frames such as Phase A; the roots test further down
  // shows that they are left out without it.
  Reply reply = routes.get(dbRoute(routes, "/eventframes?searchFullHierarchy=true") + GetParam().query);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(itemNames(reply), GetParam().names);
}

// Joined from adjacent string literals at compile time, so both arguments must be two-digit
// literals, not variables. WINDOW("01", "03") gives
// &startTime=2024-03-01T01:00:00Z&endTime=2024-03-01T03:00:00Z, with its own leading &.
#define WINDOW(from, to) "&startTime=2024-03-01T" from ":00:00Z&endTime=2024-03-01T" to ":00:00Z"

// Without a searchMode a frame counts when it overlaps the window, and touching an edge is not
// enough: Batch 1 ends at 06:00 and Batch 2 starts at 08:00, so 06 to 08 finds neither. In the
// inclusive modes the edges count: StartInclusive wants the start within 02 to 08 and gets Batch
// 2, EndInclusive wants the end within 05 to 12 and gets Batch 1, Inclusive wants both inside.
// InProgress finds the frame that has not ended; having no end, Batch 2 also turns up in 2030.
INSTANTIATE_TEST_SUITE_P(
    Af, FrameSearch,
    ::testing::Values(
        SearchCase{"LastEightHours", "", "Batch 1,Batch 2,Phase B"},
        SearchCase{"EndsAtTheStartOrStartsAtTheEnd", WINDOW("06", "08"), ""},
        SearchCase{"Children", WINDOW("01", "03"), "Batch 1,Phase A,Phase B"},
        SearchCase{"InstantWindow", WINDOW("02", "02"), "Batch 1"},
        SearchCase{"OpenFrameNeverEnds", "&startTime=2030-01-01&endTime=2030-01-02", "Batch 2"},
        SearchCase{"Inclusive", WINDOW("00", "06") "&searchMode=Inclusive",
                   "Batch 1,Phase A,Phase B"},
        SearchCase{"StartInclusive", WINDOW("02", "08") "&searchMode=startinclusive",
                   "Batch 2,Phase B"},
        SearchCase{"EndInclusive", WINDOW("05", "12") "&searchMode=EndInclusive",
                   "Batch 1,Phase B"},
        SearchCase{"InProgress", WINDOW("00", "12") "&searchMode=InProgress", "Batch 2"},
        SearchCase{"NameWithColon", "&startTime=*-10d&nameFilter=Shift%2006:00", "Shift 06:00"},
        SearchCase{"Template", "&startTime=*-10d&templateName=Phase", "Phase A,Phase B"},
        SearchCase{"Category", "&startTime=*-10d&categoryName=process", "Batch 1"}),
    [](const auto& info) { return info.param.label; });

TEST(FrameSearch, RootsAndChildrenAndRefusedModes) {
  const RouteClient& routes = plant();
  // Phase A and Phase B are children of Batch 1 and do not appear among the roots.
  EXPECT_EQ(itemNames(routes.get(dbRoute(routes, "/eventframes?startTime=*-10d"))),
            "Batch 1,Batch 2,Shift 06:00");
  std::string batch1 = "/piwebapi/eventframes/" +
                       routes.assetWebId("\\\\AFSRV01\\Plant\\EventFrames[Batch 1]");
  EXPECT_EQ(itemNames(routes.get(batch1 + "/eventframes?startTime=*-1d")), "Phase A,Phase B");
  // Referenced elements are not sorted by name: Unit1, the primary one checked below, comes before
  // Tank1.
  EXPECT_EQ(itemNames(routes.get(batch1 + "/referencedelements")), "Unit1,Tank1");
  rapidjson::Document frame = parse(routes.get(batch1).body);
  EXPECT_EQ(str(frame["StartTime"]), "2024-03-01T00:00:00Z");
  EXPECT_EQ(str(frame["EndTime"]), "2024-03-01T06:00:00Z");
  EXPECT_EQ(str(frame["Path"]), "\\\\AFSRV01\\Plant\\EventFrames[Batch 1]");
  EXPECT_EQ(str(frame["Links"]["PrimaryReferencedElement"]),
            std::string(RouteClient::kOrigin) + "/piwebapi/elements/" +
                routes.assetWebId("\\\\AFSRV01\\Plant\\Area1\\Unit1"));
  rapidjson::Document open = parse(routes.get("/piwebapi/eventframes/" +
      routes.assetWebId("\\\\AFSRV01\\Plant\\EventFrames[Batch 2]")).body);
  // A frame without an end is reported with this far-off date and not with a missing or empty
  // member, so EndTime can be parsed as a time in either case.
  EXPECT_EQ(str(open["EndTime"]), "9999-12-31T23:59:59Z");
  // A search mode that exists but is not served gets 400 with a message saying so; an unknown word
  // such as Sideways gets 400 as well.
  Reply backward = routes.get(dbRoute(routes, "/eventframes?searchMode=BackwardFromStartTime"));
  EXPECT_EQ(backward.status, 400);
  EXPECT_NE(backward.body.find("not supported"), std::string::npos) << backward.body;
  EXPECT_EQ(routes.get(dbRoute(routes, "/eventframes?searchMode=Sideways")).status, 400);
}

TEST(Attributes, ListedWithTheirDataReferences) {
  const RouteClient& routes = plant();
  std::string pump = "/piwebapi/elements/" +
                     routes.assetWebId("\\\\AFSRV01\\Plant\\Area1\\Pump1") + "/attributes";
  // Hi Limit and Lo Limit belong to Level and are missing from the direct list; the full hierarchy
  // in the next check reaches them.
  EXPECT_EQ(itemNames(routes.get(pump)),
            "Flow,Level,Level Scaled,Model,Running,Speed,State,Status");
  EXPECT_EQ(itemNames(routes.get(pump + "?searchFullHierarchy=true&nameFilter=*Limit")),
            "Hi Limit,Lo Limit");
  EXPECT_EQ(itemNames(routes.get(pump + "?categoryName=process%20data")), "Level");
  EXPECT_EQ(itemNames(routes.get(pump + "?templateName=Equipment")), "Running,Speed,Status");

  // The ConfigString of a point attribute ends in the point's numeric id, so the id is taken from
  // the scenario and not written out in the table.
  const piwebsim::Point* level = routes.scenario().dataServers[0].points->findByName("Tank1.Level");
  struct Case {
    const char* name;
    const char* plugIn;
    std::string config;
    bool pointLink, templateLink;
    const char* type;
  };
  // Flow names a point that does not exist: it is still listed with its ConfigString but gets no
  // Point link. Status and Running have no data reference, hence the empty plug-in and config, and
  // they link to their template.
  const Case cases[] = {
      {"Level", "PI Point", "\\\\PISRV01\\Tank1.Level?" + std::to_string(level->id), true, false,
       "Double"},
      {"Level Scaled", "Formula", "A=Level;[A*2.5]", false, false, "Double"},
      {"Flow", "PI Point", "\\\\PISRV01\\NoSuch", false, false, "Double"},
      {"Status", "", "", false, true, "EnumerationValue"},
      {"Running", "", "", false, true, "Boolean"},
  };
  rapidjson::Document list = parse(routes.get(pump).body);
  for (const Case& c : cases) {
    // Attributes are looked up by name, so the table need not follow the list's order. The pointer
    // refers into `list`, which must outlive it.
    const rapidjson::Value* found = nullptr;
    for (auto& item : list["Items"].GetArray())
      if (str(item["Name"]) == c.name) found = &item;
    // Stops before the null pointer is dereferenced and prints the name that is missing.
    ASSERT_NE(found, nullptr) << c.name;
    const rapidjson::Value& a = *found;
    EXPECT_EQ(str(a["DataReferencePlugIn"]), c.plugIn) << c.name;
    EXPECT_EQ(str(a["ConfigString"]), c.config) << c.name;
    EXPECT_EQ(a["Links"].HasMember("Point"), c.pointLink) << c.name;
    EXPECT_EQ(a["Links"].HasMember("Template"), c.templateLink) << c.name;
    EXPECT_EQ(str(a["Type"]), c.type) << c.name;
    EXPECT_TRUE(a.HasMember("TypeQualifier") && a.HasMember("DefaultUnitsName") &&
                a["CategoryNames"].IsArray())
        << c.name;
  }
  // The path chains attributes with |. Hi Limit is a child of Level, hence the Parent link checked
  // below.
  rapidjson::Document child = parse(routes.get("/piwebapi/attributes/" +
      routes.assetWebId("\\\\AFSRV01\\Plant\\Area1\\Pump1|Level|Hi Limit")).body);
  EXPECT_EQ(str(child["Path"]), "\\\\AFSRV01\\Plant\\Area1\\Pump1|Level|Hi Limit");
  EXPECT_EQ(str(child["TypeQualifier"]), "");
  EXPECT_TRUE(child["Links"].HasMember("Parent"));
}

// `path` is relative to the Plant database and may lead to an attribute of an element or of a
// frame, such as EventFrames[Batch 1]|Level. The result is a web id, not a path.
std::string attr(const RouteClient& routes, std::string_view path) {
  return routes.assetWebId("\\\\AFSRV01\\Plant\\" + std::string(path));
}

TEST(AttributeValues, StaticPointAndFormula) {
  const RouteClient& routes = plant();
  // A static value is dated to the start of 1970. As an enumeration value it comes as an object
  // with Name, Value and IsSystem, whereas the Boolean below is a bare true.
  rapidjson::Document status =
      parse(routes.get("/piwebapi/attributes/" + attr(routes, "Area1\\Pump1|Status") + "/value").body);
  EXPECT_EQ(str(status["Timestamp"]), "1970-01-01T00:00:00Z");
  EXPECT_EQ(str(status["Value"]["Name"]), "Running");
  EXPECT_EQ(status["Value"]["Value"].GetInt(), 1);
  EXPECT_FALSE(status["Value"]["IsSystem"].GetBool());
  rapidjson::Document running =
      parse(routes.get("/piwebapi/attributes/" + attr(routes, "Area1\\Pump1|Running") + "/value").body);
  EXPECT_TRUE(running["Value"].GetBool());

  // The point attribute reads the point's stream; the formula maps it.
  std::string window = "?startTime=2024-03-01T00:00:00Z&endTime=2024-03-01T02:00:00Z";
  // The point's own stream is the yardstick: the attributes are compared with it and not with
  // fixed numbers.
  rapidjson::Document point = parse(
      routes.get("/piwebapi/streams/" + routes.webIdOf("Tank1.Level") + "/recorded" + window).body);
  rapidjson::Document level = parse(
      routes.get("/piwebapi/streams/" + attr(routes, "Area1\\Pump1|Level") + "/recorded" + window).body);
  rapidjson::Document scaled = parse(routes.get(
      "/piwebapi/streams/" + attr(routes, "Area1\\Pump1|Level Scaled") + "/recorded" + window).body);
  // Volume is read at even steps, so its yardstick below must be the point interpolated over the
  // same window with the same interval.
  rapidjson::Document volume = parse(routes.get(
      "/piwebapi/streams/" + attr(routes, "Area1\\Unit1\\Tank1|Volume") + "/interpolated" +
      window + "&interval=30m").body);
  rapidjson::Document pointInterpolated = parse(routes.get(
      "/piwebapi/streams/" + routes.webIdOf("Tank1.Level") + "/interpolated" + window +
      "&interval=30m").body);
  // Guards against an empty or nearly empty window, in which the loop would prove little.
  ASSERT_GT(point["Items"].Size(), 3u);
  ASSERT_EQ(level["Items"].Size(), point["Items"].Size());
  ASSERT_EQ(scaled["Items"].Size(), point["Items"].Size());
  for (rapidjson::SizeType i = 0; i < point["Items"].Size(); ++i) {
    const auto& p = point["Items"][i];
    EXPECT_EQ(str(level["Items"][i]["Timestamp"]), str(p["Timestamp"]));
    // The Value of an item that is not Good need not be a number, and GetDouble would then trip an
    // assertion. Its time has been compared by this point.
    if (!p["Good"].GetBool()) continue;
    EXPECT_DOUBLE_EQ(level["Items"][i]["Value"].GetDouble(), p["Value"].GetDouble());
    // The formula is [A*2.5] with A=Level, so a level of 10 gives 25. The tolerance leaves room
    // for rounding.
    EXPECT_NEAR(scaled["Items"][i]["Value"].GetDouble(), p["Value"].GetDouble() * 2.5, 1e-9);
  }
  // Two hours in steps of 30 minutes with both ends included: minutes 0, 30, 60, 90 and 120.
  ASSERT_EQ(volume["Items"].Size(), 5u);
  for (rapidjson::SizeType i = 0; i < 5; ++i) {
    if (!pointInterpolated["Items"][i]["Good"].GetBool()) continue;
    // Volume is four times the level plus 0.5, so a level of 10 gives 40.5.
    EXPECT_NEAR(volume["Items"][i]["Value"].GetDouble(),
                pointInterpolated["Items"][i]["Value"].GetDouble() * 4 + 0.5, 1e-9);
  }
}

TEST(AttributeValues, FrameAttributesReadTheFrameWindow) {
  const RouteClient& routes = plant();
  std::string level = "/piwebapi/streams/" + attr(routes, "EventFrames[Batch 1]|Level");
  // No times are given, so the frame's own span applies. The point is then asked for that span in
  // full, 00:00 to 06:00, and must return as many items.
  rapidjson::Document inFrame = parse(routes.get(level + "/recorded").body);
  rapidjson::Document expected = parse(routes.get(
      "/piwebapi/streams/" + routes.webIdOf("Tank1.Level") +
      "/recorded?startTime=2024-03-01T00:00:00Z&endTime=2024-03-01T06:00:00Z").body);
  EXPECT_EQ(inFrame["Items"].Size(), expected["Items"].Size());
  EXPECT_EQ(str(inFrame["Items"][0]["Timestamp"]), "2024-03-01T00:00:00Z");
  // The closed frame's value is the one at its end; the open frame's the clock's.
  rapidjson::Document atEnd = parse(routes.get(level + "/value").body);
  EXPECT_EQ(str(atEnd["Timestamp"]), "2024-03-01T06:00:00Z");
  rapidjson::Document open = parse(routes.get(
      "/piwebapi/attributes/" + attr(routes, "EventFrames[Batch 2]|Level") + "/value").body);
  rapidjson::Document snapshot =
      parse(routes.get("/piwebapi/streams/" + routes.webIdOf("Tank1.Level") + "/value").body);
  EXPECT_EQ(str(open["Timestamp"]), str(snapshot["Timestamp"]));
  // Times given in the request win over the window.
  rapidjson::Document given = parse(routes.get(level + "/recorded?startTime=2024-03-01T05:00:00Z").body);
  // Without the given startTime the first item is dated 00:00, as checked above.
  EXPECT_EQ(str(given["Items"][0]["Timestamp"]), "2024-03-01T05:00:00Z");
}

TEST(AttributeValues, StreamsThatTheDataReferenceRefuses) {
  const RouteClient& routes = plant();
  struct Case {
    const char* target;
    int status;
    const char* error;
  };
  std::string flow = attr(routes, "Area1\\Pump1|Flow");
  std::string model = attr(routes, "Area1\\Pump1|Model");
  // The braces are placeholders that the loop fills in. Flow's missing point gives 410 on the
  // stream and the attribute route alike. Model is refused a stream even for its value. The
  // formula is refused for summary, although its recorded values are served in
  // StaticPointAndFormula.
  const Case cases[] = {
      {"streams/{flow}/value", 410, "PI Point not found '\\\\PISRV01\\NoSuch'."},
      {"streams/{flow}/recorded", 410, "PI Point not found '\\\\PISRV01\\NoSuch'."},
      {"attributes/{flow}/value", 410, "PI Point not found '\\\\PISRV01\\NoSuch'."},
      {"streams/{model}/value", 409, "has no stream"},
      {"streams/{model}/summary", 409, "has no stream"},
      {"streams/{scaled}/summary", 409, "has no stream"},
  };
  for (const Case& c : cases) {
    std::string target = std::string("/piwebapi/") + c.target;
    // A placeholder is replaced where the target has it and skipped where it does not. `target` is
    // a copy, so failure messages can print c.target with its readable placeholder and not a long
    // id.
    for (auto [key, id] : {std::pair{"{flow}", flow}, std::pair{"{model}", model},
                           std::pair{"{scaled}", attr(routes, "Area1\\Pump1|Level Scaled")}})
      if (auto at = target.find(key); at != std::string::npos) target.replace(at, std::strlen(key), id);
    Reply reply = routes.get(target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    rapidjson::Document doc = parse(reply.body);
    // Checked first, because indexing a missing Errors member would trip RapidJSON's assertion.
    ASSERT_TRUE(doc.HasMember("Errors")) << reply.body;
    // `error` may be a fragment of the message, as "has no stream" is.
    EXPECT_NE(str(doc["Errors"][0]).find(c.error), std::string::npos) << c.target << ": " << reply.body;
  }
}

}  // namespace
