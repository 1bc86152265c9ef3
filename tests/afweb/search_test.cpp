// The element search on a connected database: GUID forms against the index, NAME from the
// index and by query with its count probe, colon escaping, categories and templates, PATH with
// each CHILDREN mode, ATTRIBUTE over the index, and the paging faults: links to another origin,
// a Next link to a page already read, a count probe that overflows or has no Last link, a
// failed child page and a failed children probe.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "tests/afweb/af_fixture.h"

namespace {

const std::string root = "\\\\AFSRV01\\Plant\\";

class AFSearchTest : public AFBridgeFixture {
 protected:
  void open(const std::string& members = "", const std::string& elements = plantElements) {
    simulator(afScenario(elements, members));
    ASSERT_NE(connect(), nullptr) << statusText();
    ASSERT_NE(connectDatabase(u"Plant"), nullptr) << statusText();
    before = requests().size();
  }
  // The requests sent since the database was connected.
  std::vector<piwebsim::LoggedRequest> searchRequests() const {
    const auto all = requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
  std::string idOf(const std::string& path) const {
    const AFElementList& index = database->elementIndex;
    for (int32_t i = 0; i < index.count; ++i)
      if (narrowText(index.items[i].path) == path) return index.items[i].id;
    return "";
  }
  // An ATTRIBUTE search for "level" that must fail without rows: its status text.
  std::string failedLevelSearch() {
    AFActionRecord record{};
    record.searchBy = AF_SEARCH_ATTRIBUTE;
    record.attribute = u"level";
    uint32_t rc = 0;
    EXPECT_TRUE(search(record, &rc).empty());
    EXPECT_NE(rc, 0u);
    return statusText();
  }
  size_t before = 0;
};

std::vector<std::string> under(std::initializer_list<const char*> names) {
  std::vector<std::string> out;
  for (const char* n : names) out.push_back(root + n);
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string digitsOf(const std::string& dashed) {
  std::string out;
  for (char c : dashed)
    if (c != '-') out += c;
  return out;
}

TEST_F(AFSearchTest, FindsAGuidInAnyOfItsFormsWithoutARequest) {
  open();
  host.setTrace(true, false);
  const std::string id = idOf(root + "Area1\\Mixer1\\Tank1");
  ASSERT_EQ(id.size(), 36u);
  const std::string d = digitsOf(id);
  std::string hexArray = "{0x" + d.substr(0, 8) + ",0x" + d.substr(8, 4) + ",0x" + d.substr(12, 4) + ",{";
  for (int i = 0; i < 8; ++i) hexArray += (i ? ",0x" : "0x") + d.substr(16 + 2 * i, 2);
  hexArray += "}}";
  std::string missing = id.substr(0, 35);
  std::string withG = id;
  withG[3] = 'g';
  const std::string unknown = "00000000-0000-0000-0000-000000000001";
  const std::string form =
      "Guid should contain 32 digits with 4 dashes (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx).";
  struct Case {
    std::u16string guid;
    std::string status;  // "" found
    std::string exitPath;
  } cases[] = {
      {wideText(d), "", root + "Area1\\Mixer1\\Tank1"},
      {wideText(id), "", root + "Area1\\Mixer1\\Tank1"},
      {wideText("{" + id + "}"), "", root + "Area1\\Mixer1\\Tank1"},
      {wideText("(" + id + ")"), "", root + "Area1\\Mixer1\\Tank1"},
      {wideText(hexArray), "", root + "Area1\\Mixer1\\Tank1"},
      {wideText(upper(id)), "", root + "Area1\\Mixer1\\Tank1"},
      {wideText(withG), form, "NULL"},
      {wideText(missing), form, "NULL"},
      {u"", form, "NULL"},
      {wideText(unknown), "Element GUID '" + unknown + "' not found.", "NULL"},
  };
  // Full-width digits fold to the id's own.
  std::u16string fullWidth = wideText(id);
  for (char16_t& u : fullWidth)
    if (u >= u'0' && u <= u'9') u = static_cast<char16_t>(0xFF10 + (u - u'0'));
  for (const Case& c : {cases[0], cases[1], cases[2], cases[3], cases[4], cases[5], cases[6],
                        cases[7], cases[8], cases[9],
                        Case{fullWidth, "", root + "Area1\\Mixer1\\Tank1"}}) {
    SCOPED_TRACE(narrowText(c.guid.c_str()));
    host.clearRecordings();
    AFActionRecord record{};
    record.searchBy = AF_SEARCH_ID;
    record.guid = c.guid.c_str();
    uint32_t rc = 0;
    const auto paths = search(record, &rc);
    EXPECT_EQ(statusText(), c.status);
    if (c.status.empty()) {
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(paths, std::vector<std::string>{c.exitPath});
      EXPECT_NE(actionState(&record)->currentElement, nullptr);
    } else {
      EXPECT_EQ(rc, afStatusNoMatch);
      EXPECT_TRUE(paths.empty());
    }
    ASSERT_FALSE(host.traceLines().empty());
    const std::string exit = host.traceLines().back();
    EXPECT_NE(exit.find("GetElementByGuid: Exit, status=0x"), std::string::npos) << exit;
    EXPECT_NE(exit.find(", path=" + c.exitPath), std::string::npos) << exit;
  }
  EXPECT_TRUE(searchRequests().empty());
}

TEST_F(AFSearchTest, NamesComeFromTheIndexOrByAProbedQuery) {
  open();
  struct Case {
    const char* name;
    const char16_t* value;
    bool dontEscape;
    std::vector<std::string> paths;
    std::string sentFilter;  // "" no request
  } cases[] = {
      {"every element", nullptr, false,
       under({"Area1", "Area1\\Mixer1", "Area1\\Mixer1\\Tank1", "Area1\\Pump1", "Area1\\Pump:01",
              "Area2", "Area2\\Pump2"}),
       ""},
      {"star", u"*", false, under({"Area1", "Area1\\Mixer1", "Area1\\Mixer1\\Tank1",
                                   "Area1\\Pump1", "Area1\\Pump:01", "Area2", "Area2\\Pump2"}),
       ""},
      {"pattern", u"pump*", false, under({"Area1\\Pump1", "Area1\\Pump:01", "Area2\\Pump2"}),
       "pump*"},
      {"colon escaped", u"Pump:01", false, under({"Area1\\Pump:01"}), "Pump\\:01"},
      {"colon kept", u"Pump:01", true, under({"Area1\\Pump:01"}), "Pump:01"},
      {"escaped by the user", u"Pump\\:01", false, under({"Area1\\Pump:01"}), "Pump\\:01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dontEscape) {
      host.setEnv("ZOV_PI_WEBAPI_DONT_ESCAPE_COLONS", "yes");
    } else {
      host.unsetEnv("ZOV_PI_WEBAPI_DONT_ESCAPE_COLONS");
    }
    before = requests().size();
    AFActionRecord record{};
    record.searchBy = AF_SEARCH_NAME;
    record.name = c.value;
    uint32_t rc = 1;
    EXPECT_EQ(search(record, &rc), c.paths);
    EXPECT_EQ(rc, 0u) << statusText();
    const auto sent = searchRequests();
    if (c.sentFilter.empty()) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].queryValue("maxCount"), "1");
    EXPECT_EQ(sent[1].queryValue("maxCount"), "1000");
    for (const auto& r : sent) EXPECT_EQ(r.queryValue("nameFilter"), c.sentFilter);
  }
  host.unsetEnv("ZOV_PI_WEBAPI_DONT_ESCAPE_COLONS");
}

// A filter whose encoding does not fit the URL fails the search: left out, it would list every
// element of the database.
TEST_F(AFSearchTest, AFilterTooLongForTheUrlFailsTheSearch) {
  open();
  const std::u16string name(259, u'\u65E5');
  AFActionRecord record{};
  record.searchBy = AF_SEARCH_NAME;
  record.name = name.c_str();
  uint32_t rc = 0;
  EXPECT_TRUE(search(record, &rc).empty());
  EXPECT_EQ(rc, restStatusValueTooLong);
  EXPECT_EQ(statusText(), "The value of 'nameFilter' is too long for a PI Web API URL.");
  EXPECT_TRUE(searchRequests().empty());
}

TEST_F(AFSearchTest, CategoriesAndTemplatesAreCheckedByName) {
  open();
  setPageSize(5);  // the template list is read in one page whatever the page size
  struct Case {
    const char* name;
    int32_t searchBy;
    const char16_t* value;
    std::vector<std::string> paths;
    std::string status;
    std::string sentKey, sentValue;  // "" no element query
  } cases[] = {
      {"category", AF_SEARCH_CATEGORY, u"line:1", under({"Area1\\Pump:01"}), "", "categoryName",
       "line\\:1"},
      {"no such category", AF_SEARCH_CATEGORY, u"X", {},
       "Element category named 'X' not found in Asset Database 'Plant'.", "", ""},
      {"seventh template", AF_SEARCH_TEMPLATE, u"tank", under({"Area1\\Mixer1\\Tank1"}), "",
       "templateName", "tank"},
      {"no such template", AF_SEARCH_TEMPLATE, u"Valve", {},
       "Element template named 'Valve' not found in Asset Database 'Plant'.", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    before = requests().size();
    AFActionRecord record{};
    record.searchBy = c.searchBy;
    (c.searchBy == AF_SEARCH_CATEGORY ? record.category : record.templateName) = c.value;
    uint32_t rc = 1;
    EXPECT_EQ(search(record, &rc), c.paths);
    EXPECT_EQ(statusText(), c.status);
    EXPECT_EQ(rc, c.status.empty() ? 0u : afStatusNoMatch);
    const auto sent = searchRequests();
    ASSERT_FALSE(sent.empty());
    const bool templates = c.searchBy == AF_SEARCH_TEMPLATE;
    EXPECT_EQ(sent[0].route, templates ? "/piwebapi/assetdatabases/{webId}/elementtemplates"
                                       : "/piwebapi/assetdatabases/{webId}/elementcategories");
    if (templates) {
      EXPECT_EQ(sent[0].queryValue("maxCount"), "150000");
    }
    size_t queries = 0;
    for (const auto& r : sent) {
      if (r.route != "/piwebapi/assetdatabases/{webId}/elements") continue;
      ++queries;
      EXPECT_EQ(r.queryValue(c.sentKey), c.sentValue);
    }
    EXPECT_EQ(queries, c.sentKey.empty() ? 0u : 2u);
  }
}

// The walk lists the children of an element only when its reply says it has some, or says
// nothing; no list is asked twice.
TEST_F(AFSearchTest, PathsExpandByTheirChildrenDepthFirst) {
  const std::string area1 = root + "Area1";
  const auto subtree = under({"Area1", "Area1\\Mixer1", "Area1\\Mixer1\\Tank1", "Area1\\Pump1",
                              "Area1\\Pump:01"});
  const auto parents = under({"Area1", "Area1\\Mixer1"});
  struct Case {
    const char* name;
    std::string path;
    uint32_t children;
    std::vector<std::string> paths;
    std::vector<std::string> walked;   // the elements whose children were asked, in order
    std::vector<std::string> blindly;  // the same from a server whose elements omit HasChildren
    std::string status;
  } cases[] = {
      {"all", area1, AF_CHILDREN_ALL, subtree, parents, subtree, ""},
      {"none", area1, AF_CHILDREN_NO, under({"Area1"}), {}, {}, ""},
      {"immediate", area1, AF_CHILDREN_IMMEDIATE,
       under({"Area1", "Area1\\Mixer1", "Area1\\Pump1", "Area1\\Pump:01"}), under({"Area1"}),
       under({"Area1"}), ""},
      {"leaves", area1, AF_CHILDREN_LEAVES,
       under({"Area1\\Mixer1\\Tank1", "Area1\\Pump1", "Area1\\Pump:01"}), parents, subtree, ""},
      {"a leaf's leaves", root + "Area2\\Pump2", AF_CHILDREN_LEAVES, under({"Area2\\Pump2"}), {},
       under({"Area2\\Pump2"}), ""},
      {"colon in the path", root + "Area1\\Pump:01", AF_CHILDREN_NO, under({"Area1\\Pump:01"}),
       {}, {}, ""},
      {"root in other case", "\\\\afsrv01\\PLANT\\Area2", AF_CHILDREN_IMMEDIATE,
       under({"Area2", "Area2\\Pump2"}), under({"Area2"}), under({"Area2"}), ""},
      {"another database", "\\\\AFSRV01\\Other\\Area1", AF_CHILDREN_ALL, {}, {}, {},
       "Path '\\\\AFSRV01\\Other\\Area1' does not match the currently connected server and "
       "database root '\\\\AFSRV01\\Plant\\'."},
  };
  const std::string refused =
      R"("faults": [{"method": "POST", "path": "/piwebapi/batch", "kind": "error", "status": 404}])";
  struct Server {
    const char* name;
    bool told;
    std::string members;
  } servers[] = {{"", true, ""},
                 {", HasChildren omitted", false, R"("omitHasChildren": true)"},
                 {", batches refused", true, refused},
                 {", HasChildren omitted, batches refused", false,
                  R"("omitHasChildren": true, )" + refused}};
  for (const Server& server : servers) {
    const bool told = server.told;
    const bool batches = server.members.find("batch") == std::string::npos;
    open(server.members);
    // The element behind each WebId, to name the lists a batch asked for.
    std::map<std::string, std::string> pathOf;
    for (int32_t i = 0; i < database->elementIndex.count; ++i)
      pathOf[database->elementIndex.items[i].webId] =
          narrowText(database->elementIndex.items[i].path);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + server.name);
      before = requests().size();
      const std::u16string path = wideText(c.path);
      AFActionRecord record{};
      record.searchBy = AF_SEARCH_PATH;
      record.path = path.c_str();
      record.children = c.children;
      uint32_t rc = 1;
      EXPECT_EQ(search(record, &rc), c.paths);
      EXPECT_EQ(statusText(), c.status);
      EXPECT_EQ(rc, c.status.empty() ? 0u : afStatusNoMatch);
      const auto sent = searchRequests();
      if (!c.status.empty()) {
        EXPECT_TRUE(sent.empty());
        continue;
      }
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(sent[0].path, "/piwebapi/elements");
      EXPECT_EQ(sent[0].queryValue("path"), c.path);  // sent as given: ?path= is read literally
      // The lists asked, alone or as sub-requests of a batch (a level of the walk at a time,
      // so in another order than one by one, but each once).
      std::vector<std::string> walked;
      for (size_t i = 1; i < sent.size(); ++i) {
        if (sent[i].route == "/piwebapi/batch") {
          if (sent[i].body.find("GETSERVERS") != std::string::npos) continue;  // the check
          EXPECT_TRUE(batches);
          for (size_t at = sent[i].body.find("/piwebapi/elements/"); at != std::string::npos;
               at = sent[i].body.find("/piwebapi/elements/", at + 1)) {
            const size_t from = at + 19, slash = sent[i].body.find('/', from);
            const std::string resource =
                sent[i].body.substr(at, sent[i].body.find('"', at) - at);
            EXPECT_NE(resource.find("searchFullHierarchy=false"), std::string::npos) << resource;
            walked.push_back(pathOf[sent[i].body.substr(from, slash - from)]);
          }
          continue;
        }
        EXPECT_EQ(sent[i].route, "/piwebapi/elements/{webId}/elements");
        EXPECT_EQ(sent[i].queryValue("searchFullHierarchy"), "false");
        walked.push_back(sent[i].objects.empty() ? "" : sent[i].objects[0]);
      }
      std::vector<std::string> expected = told ? c.walked : c.blindly;
      if (batches && c.children != AF_CHILDREN_IMMEDIATE) {
        std::sort(walked.begin(), walked.end());
        std::sort(expected.begin(), expected.end());
      }
      EXPECT_EQ(walked, expected);
    }
  }
}

// The walk's lists ask for the fields an element record reads and no more: every record a walk
// finds holds what the index holds for the same element, in every field, whether its list came
// in a batch or alone.
TEST_F(AFSearchTest, WalkedElementsHoldEveryFieldOfTheirRecord) {
  std::string elements = plantElements;
  for (const char* name : {"Area1", "Pump1", "Mixer1", "Tank1"}) {
    const std::string key = std::string(R"({"name": ")") + name + R"(")";
    elements.replace(elements.find(key), key.size(),
                     key + R"(, "description": "The )" + name + R"( \"quoted\"")");
  }
  const std::string refused =
      R"("faults": [{"method": "POST", "path": "/piwebapi/batch", "kind": "error", "status": 404}])";
  for (const std::string& members : {std::string(), refused}) {
    SCOPED_TRACE(members.empty() ? "in batches" : "the server refuses batches");
    open(members, elements);
    std::map<std::string, const AFElementRecord*> indexed;
    for (int32_t i = 0; i < database->elementIndex.count; ++i)
      indexed[narrowText(database->elementIndex.items[i].path)] = &database->elementIndex.items[i];
    for (const uint32_t children : {AF_CHILDREN_ALL, AF_CHILDREN_LEAVES}) {
      SCOPED_TRACE(children);
      const std::u16string area1 = wideText(root + "Area1");
      AFActionRecord record{};
      record.databaseHandle = database;
      record.searchBy = AF_SEARCH_PATH;
      record.path = area1.c_str();
      record.children = children;
      AFElementList list{};
      status.assign(bridgeStatusUnits, 0);
      ASSERT_EQ(GetElementByGuid(&record, &list, status.data()), 0u) << statusText();
      EXPECT_EQ(list.count, children == AF_CHILDREN_ALL ? 5 : 3);
      auto text = [](const char16_t* t) { return t ? narrowText(t) : std::string("(null)"); };
      for (int32_t i = 0; i < list.count; ++i) {
        const AFElementRecord& got = list.items[i];
        SCOPED_TRACE(text(got.path));
        ASSERT_TRUE(indexed.count(text(got.path)));
        const AFElementRecord& want = *indexed[text(got.path)];
        EXPECT_EQ(text(got.name), text(want.name));
        EXPECT_STREQ(got.webId, want.webId);
        EXPECT_STREQ(got.id, want.id);
        EXPECT_EQ(got.wideTexts, want.wideTexts);
        EXPECT_EQ(text(got.description), text(want.description));
        EXPECT_EQ(text(got.templateName), text(want.templateName));
        EXPECT_EQ(text(got.categories), text(want.categories));
        EXPECT_EQ(text(got.hasChildren), text(want.hasChildren));
        EXPECT_EQ(got.pathUnits, want.pathUnits);
      }
      if (list.pool) objCall<kernelPoolDestroy>(list.pool);
    }
  }
}

// A level of small lists goes in one batch, counted at what the level above held a list, not
// at a full page each; the walk finds what one list at a time finds, in the same order.
TEST_F(AFSearchTest, ALevelOfSmallListsGoesInOneBatch) {
  const int lists = 3 * afWalkBatchItems / afPageSize();  // three batches of full pages
  std::string elements = R"([{"name": "Top", "elements": [)";
  for (int i = 1; i <= lists; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%03d", i);
    elements += std::string(i > 1 ? ", " : "") + R"({"name": ")" + name +
                R"(", "elements": [{"name": "L1"}, {"name": "L2"}]})";
  }
  elements += "]}]";
  const std::string refused =
      R"("faults": [{"method": "POST", "path": "/piwebapi/batch", "kind": "error", "status": 404}])";
  std::vector<std::string> alone;
  for (const bool batches : {false, true}) {
    SCOPED_TRACE(batches ? "in batches" : "the server refuses batches");
    open(batches ? "" : refused, elements);
    const std::u16string top = wideText(root + "Top");
    AFActionRecord record{};
    record.searchBy = AF_SEARCH_PATH;
    record.path = top.c_str();
    record.children = AF_CHILDREN_LEAVES;
    uint32_t rc = 1;
    const std::vector<std::string> paths = search(record, &rc);
    EXPECT_EQ(rc, 0u) << statusText();
    EXPECT_EQ(paths.size(), size_t(2 * lists));
    if (!batches) {
      alone = paths;
      continue;
    }
    EXPECT_EQ(paths, alone);
    size_t posts = 0;
    for (const auto& r : searchRequests()) posts += r.route == "/piwebapi/batch";
    EXPECT_EQ(posts, 3u);  // the check, Top's list, and the lists of its children
  }
}

// Whether an element has children, for every element of a database with leaves at several
// depths: from the elements' replies without a request, and the same answers where the server
// leaves the member out and each element is asked, for one child and its WebId alone.
TEST_F(AFSearchTest, HasChildrenComesFromTheRepliesOrOneSmallProbe) {
  const std::string elements = R"([{"name": "Spare"}, )" + plantElements.substr(1);
  const std::vector<std::string> paths = under({"Area1", "Area1\\Mixer1", "Area1\\Mixer1\\Tank1",
                                                "Area1\\Pump1", "Area1\\Pump:01", "Area2",
                                                "Area2\\Pump2", "Spare"});
  const std::vector<int32_t> answers = {1, 1, 0, 0, 0, 1, 0, 0};
  for (const bool told : {true, false}) {
    SCOPED_TRACE(told ? "HasChildren sent" : "HasChildren omitted");
    open(told ? "" : R"("omitHasChildren": true)", elements);
    struct Search {
      int32_t searchBy;
      const char16_t* value;
      uint32_t children;
    } searches[] = {{AF_SEARCH_NAME, nullptr, AF_CHILDREN_NO},   // the index
                    {AF_SEARCH_NAME, u"p*", AF_CHILDREN_NO},     // a query
                    {AF_SEARCH_PATH, nullptr, AF_CHILDREN_ALL}};  // a walk, for Area1
    const std::u16string area1 = wideText(root + "Area1");
    for (const Search& q : searches) {
      SCOPED_TRACE(q.searchBy);
      before = requests().size();
      AFActionRecord record{};
      record.databaseHandle = database;
      record.searchBy = q.searchBy;
      record.name = q.value;
      record.path = area1.c_str();
      record.children = q.children;
      AFElementList list{};
      status.assign(bridgeStatusUnits, 0);
      ASSERT_EQ(GetElementByGuid(&record, &list, status.data()), 0u) << statusText();
      const size_t searched = requests().size();
      std::map<std::string, int32_t> expected, got;
      for (size_t i = 0; i < paths.size(); ++i) expected[paths[i]] = answers[i];
      for (int32_t i = 0; i < list.count; ++i)
        got[narrowText(list.items[i].path)] = ElementHasChildren(database, &list.items[i],
                                                                 status.data());
      for (auto it = expected.begin(); it != expected.end();)
        it = got.count(it->first) ? std::next(it) : expected.erase(it);
      EXPECT_EQ(got, expected);
      EXPECT_EQ(got.size(), q.value ? 3u : q.searchBy == AF_SEARCH_PATH ? 5u : 8u);
      const auto all = requests();
      std::vector<piwebsim::LoggedRequest> probes(all.begin() + std::ptrdiff_t(searched), all.end());
      // A walk learns it on the way: the children it listed answer for their parents.
      const size_t probed = q.searchBy == AF_SEARCH_PATH ? 0 : got.size();
      EXPECT_EQ(probes.size(), told ? 0u : probed);
      for (const auto& r : probes) {
        EXPECT_EQ(r.route, "/piwebapi/elements/{webId}/elements");
        EXPECT_EQ(r.queryValue("maxCount"), "1");
        EXPECT_EQ(r.queryValue("selectedFields"), "Items.WebId");
      }
      if (list.pool) objCall<kernelPoolDestroy>(list.pool);
    }
  }
}

// The attribute question goes to the server in batches of as many elements as afBatchBodyBytes
// carries, one sub-request an element for one item and its WebId; a server that refuses batches
// is asked element by element the same way. Same rows, same order; every element asked once, in
// index order, across the batches' seam.
TEST_F(AFSearchTest, AttributeSearchesKeepTheElementsWithAMatch) {
  // Long names make each sub-request over 400 bytes, so that two batches are needed.
  const int count = static_cast<int>(afBatchBodyBytes / 400) + 50;  // and two deeper
  const std::string padding(195, 'x');
  auto nameOf = [&](int i) {
    char name[16];
    std::snprintf(name, sizeof name, "E%04d", i);
    return name + padding;
  };
  std::string elements = "[";
  for (int i = 1; i <= count; ++i)
    elements += std::string(i > 1 ? ", " : "") + R"({"name": ")" + nameOf(i) + R"(")" +
                (i % 7 == 0 ? R"(, "attributes": [{"name": "Level", "value": 1}])" : "") + "}";
  elements += R"(, {"name": "Z", "elements": [{"name": "Deep", "attributes": [)"
              R"({"name": "Outer", "attributes": [{"name": "Level", "value": 2}]}]}]}])";
  std::vector<std::string> expected;
  for (int i = 7; i <= count; i += 7) expected.push_back(root + nameOf(i));
  expected.push_back(root + "Z\\Deep");  // by an attribute below another attribute
  const std::string refused =
      R"("faults": [{"method": "POST", "path": "/piwebapi/batch", "kind": "error", "status": 404}])";
  for (const bool batches : {true, false}) {
    SCOPED_TRACE(batches ? "in batches" : "the server refuses batches");
    open(batches ? "" : refused, elements);
    AFActionRecord record{};
    record.searchBy = AF_SEARCH_ATTRIBUTE;
    record.attribute = u"level";
    uint32_t rc = 1;
    EXPECT_EQ(search(record, &rc), expected);
    EXPECT_EQ(rc, 0u) << statusText();
    // The attribute requests, sent alone or as the Resource of a batch's sub-request.
    std::vector<std::string> asked;
    size_t posts = 0;
    for (const auto& r : searchRequests()) {
      if (r.route == "/piwebapi/batch") {
        ++posts;
        EXPECT_LE(int64_t(r.body.size()), afBatchBodyBytes);
        for (size_t at = r.body.find("\"Resource\":\""); at != std::string::npos;
             at = r.body.find("\"Resource\":\"", at + 1)) {
          const size_t from = at + 12;
          const std::string resource = r.body.substr(from, r.body.find('"', from) - from);
          if (resource.find("/attributes?") != std::string::npos) asked.push_back(resource);
        }
        continue;
      }
      EXPECT_EQ(r.route, "/piwebapi/elements/{webId}/attributes");
      asked.push_back(r.target);
    }
    for (const std::string& target : asked) {
      EXPECT_NE(target.find("searchFullHierarchy=true"), std::string::npos) << target;
      EXPECT_NE(target.find("nameFilter=level"), std::string::npos) << target;
      EXPECT_NE(target.find("maxCount=1&"), std::string::npos) << target;
      EXPECT_NE(target.find("selectedFields=Items.WebId"), std::string::npos) << target;
    }
    // At least two batches behind the batch check's own.
    if (batches) EXPECT_GE(posts, 3u);
    else EXPECT_EQ(posts, 1u);
    const AFElementList& index = database->elementIndex;
    ASSERT_EQ(asked.size(), size_t(index.count));
    for (int32_t i = 0; i < index.count; ++i)
      EXPECT_NE(asked[size_t(i)].find("/elements/" + std::string(index.items[i].webId) + "/"),
                std::string::npos)
          << i;
    EXPECT_EQ(actionState(&record)->attributeEnumerator, nullptr);
    EXPECT_EQ(actionState(&record)->currentElement, nullptr);
  }
}

// A sub-request that fails fails the search with the server's text: its element would be
// missing from a success.
TEST_F(AFSearchTest, AFailedAttributeSubRequestFailsTheSearch) {
  open(R"("faults": [{"path": "/piwebapi/elements/{webId}/attributes", "inBatch": true,)"
       R"( "after": 2, "times": 1, "kind": "error", "status": 502,)"
       R"( "errors": ["Pump1's attributes are out of reach."]}])");
  EXPECT_EQ(failedLevelSearch(), "Pump1's attributes are out of reach.");
}

// A server that takes smaller bodies than a batch of the search refuses it with 413: the search
// fails with the server's text rather than passing the elements that batch asked about.
TEST_F(AFSearchTest, ABatchRefusedForItsSizeFailsTheSearchWithItsText) {
  open(R"("maxRequestContentLength": 1000)");
  const std::string text = failedLevelSearch();
  EXPECT_NE(text.find("larger than the 1000 bytes this server takes"), std::string::npos) << text;
}

// 2,500 elements and one other: every element from the index without a request, and a name
// query read whole in three pages behind its probe, into a list made once at the probed size.
TEST_F(AFSearchTest, ALargeDatabaseIsSearchedWholeInPages) {
  open("", R"([{"name": "BULK.####", "count": 2500}, {"name": "Other"}])");
  std::vector<std::string> bulk;
  for (int i = 1; i <= 2500; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "BULK.%04d", i);
    bulk.push_back(root + name);
  }
  std::vector<std::string> every = bulk;
  every.push_back(root + "Other");
  struct Case {
    const char* name;
    const char16_t* value;
    const std::vector<std::string>* paths;
    std::vector<std::string> startIndexes;  // of the pages after the probe; none: no request
  } cases[] = {
      {"every element", nullptr, &every, {}},
      {"by a query", u"bulk.*", &bulk, {"", "1000", "2000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    before = requests().size();
    AFActionRecord record{};
    record.searchBy = AF_SEARCH_NAME;
    record.name = c.value;
    uint32_t rc = 1;
    AFElementList kept{};
    EXPECT_EQ(search(record, &rc, &kept), *c.paths);
    EXPECT_EQ(rc, 0u) << statusText();
    const auto sent = searchRequests();
    if (c.startIndexes.empty()) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    EXPECT_EQ(kept.capacity, 2501) << "the list is made once, at the probed count and one";
    ASSERT_EQ(sent.size(), c.startIndexes.size() + 1);
    EXPECT_EQ(sent[0].queryValue("maxCount"), "1");
    for (size_t i = 0; i < c.startIndexes.size(); ++i) {
      EXPECT_EQ(sent[i + 1].queryValue("maxCount"), "1000") << i;
      EXPECT_EQ(sent[i + 1].queryValue("startIndex"), c.startIndexes[i]) << i;
    }
  }
}

// The count probe's Last link is the server's word: it sizes nothing beyond a first room, and
// a start that leaves no i32 count fails the probe; without a Last link the list grows with
// the pages.
TEST_F(AFSearchTest, TheCountProbeIsAHintOnly) {
  struct Case {
    const char* name;
    std::string last;  // the probe reply's Last link; "" none
    uint32_t rc;
    int32_t capacity;  // of the list after the search
  } cases[] = {
      {"near the i32 limit", "https://h/piwebapi/x?maxCount=1&startIndex=2147483646", 0,
       afFirstListRoom},
      {"at the i32 limit", "https://h/piwebapi/x?startIndex=2147483647", afStatusUnsupported, 0},
      {"past it", "https://h/piwebapi/x?startIndex=99999999999", afStatusUnsupported, 0},
      {"no startIndex", "https://h/piwebapi/x?maxCount=1", afStatusUnsupported, 0},
      {"no Last", "", 0, 100},  // the pages size it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string links = c.last.empty() ? "{}" : R"({"Last": ")" + c.last + R"("})";
    open(R"("faults": [{"path": "/piwebapi/assetdatabases/{webId}/elements", "kind": "error",)"
         R"( "status": 200, "query": {"nameFilter": "Pump*", "maxCount": "1"},)"
         R"( "json": {"Items": [{"Name": "Pump1"}], "Links": )" + links + "}}]");
    AFActionRecord record{};
    record.searchBy = AF_SEARCH_NAME;
    record.name = u"Pump*";
    uint32_t rc = 1;
    AFElementList kept{};
    const auto paths = search(record, &rc, &kept);
    EXPECT_EQ(rc, c.rc) << statusText();
    EXPECT_EQ(kept.capacity, c.capacity);
    if (c.rc == 0) {
      EXPECT_EQ(paths, under({"Area1\\Pump1", "Area1\\Pump:01", "Area2\\Pump2"}));
    }
  }
}

// The index and the queries of a server that sends no Last link, or whose pages end before
// the count (a server that stops paging, or elements deleted since): what the pages held,
// each shortfall told in one WARNING with both numbers.
TEST_F(AFSearchTest, ListsAreWhatThePagesHeld) {
  const std::string bulk = R"([{"name": "BULK.####", "count": 2500}])";
  struct Case {
    const char* name;
    std::string links;
    int32_t count;
    std::vector<std::string> warnings;  // of the connect, then of the query
  } cases[] = {
      {"no Last link", R"("links": {"omit": ["Last"]})", 2500, {}},
      {"paging stops early", R"("links": {"nextBelow": 1000})", 1000,
       {"The element search counted 2500 elements, but the server's pages held 1000.",
        "The element search counted 2500 elements, but the server's pages held 1000."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t logged = host.logLines().size();
    open(c.links, bulk);
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->elementIndex.count, c.count);
    AFActionRecord record{};
    record.searchBy = AF_SEARCH_NAME;
    record.name = u"bulk.*";
    uint32_t rc = 1;
    EXPECT_EQ(search(record, &rc).size(), size_t(c.count));
    EXPECT_EQ(rc, 0u) << statusText();
    std::vector<std::string> warnings;
    for (size_t i = logged; i < host.logLines().size(); ++i)
      if (host.logLines()[i].kind == 2) warnings.push_back(host.logLines()[i].text);
    EXPECT_EQ(warnings, c.warnings);
  }
}

// A database whose Name is longer than the engine's buffer: the buffer gets what fits, and the
// PATH root is built from the whole name.
TEST_F(AFSearchTest, ALongDatabaseNameRootsItsPaths) {
  const std::string name(200, 'D');
  std::string scenario = afScenario();
  scenario.replace(scenario.find(R"("name": "Plant")"), 15, R"("name": ")" + name + "\"");
  simulator(scenario);
  ASSERT_NE(connect(), nullptr) << statusText();
  // The name as a caller with room for it gives it; what comes back is cut to the engine's.
  std::u16string text = wideText(name);
  status.assign(bridgeStatusUnits, 0);
  database = static_cast<AFCONNECTION*>(
      vector->ConnectAFDatabase(connection, text.data(), status.data()));
  ASSERT_NE(database, nullptr) << statusText();
  EXPECT_EQ(narrowText(text.c_str()), name.substr(0, 137));
  const std::u16string path = wideText("\\\\AFSRV01\\" + name + "\\Area2");
  AFActionRecord record{};
  record.searchBy = AF_SEARCH_PATH;
  record.path = path.c_str();
  record.children = AF_CHILDREN_IMMEDIATE;
  uint32_t rc = 1;
  const std::string at = "\\\\AFSRV01\\" + name + "\\";
  EXPECT_EQ(search(record, &rc), (std::vector<std::string>{at + "Area2", at + "Area2\\Pump2"}));
  EXPECT_EQ(rc, 0u) << statusText();
}

TEST_F(AFSearchTest, PagingFaultsFailTheSearchWithTheirText) {
  struct Case {
    const char* name;
    std::string faults;
    int32_t searchBy;
    uint32_t children;
    std::string text;  // expected at the start of the status
  } cases[] = {
      {"Next link to the same page",
       R"([{"path": "/piwebapi/assetdatabases/{webId}/elements", "kind": "selfNext",)"
       R"( "query": {"nameFilter": "Pump*", "maxCount": "2"}}])",
       AF_SEARCH_NAME, AF_CHILDREN_NO, "The server sent a Next link to a page already read: '"},
      // Three Pump* elements in pages of 2: the count bounds the chain at 2 x 2 + 8 pages.
      {"a Next on every page, for ever",
       R"([{"path": "/piwebapi/assetdatabases/{webId}/elements", "kind": "endlessNext",)"
       R"( "query": {"nameFilter": "Pump*", "maxCount": "2"}}])",
       AF_SEARCH_NAME, AF_CHILDREN_NO,
       "The server named more than 12 pages for one list, more than it can hold"},
      {"Items of a page that are no list",
       R"([{"path": "/piwebapi/assetdatabases/{webId}/elements", "kind": "itemsNotList",)"
       R"( "query": {"nameFilter": "Pump*", "maxCount": "2", "startIndex": "2"}}])",
       AF_SEARCH_NAME, AF_CHILDREN_NO, "The server sent Items that are not a list."},
      {"a first page whose Items are no list",
       R"([{"path": "/piwebapi/assetdatabases/{webId}/elements", "kind": "itemsNotList",)"
       R"( "query": {"nameFilter": "Pump*", "maxCount": "2"}}])",
       AF_SEARCH_NAME, AF_CHILDREN_NO, "The server sent Items that are not a list."},
      {"a later child page fails",
       R"([{"path": "/piwebapi/elements/{webId}/elements", "query": {"startIndex": "2"},)"
       R"( "kind": "error", "status": 500, "message": "child page lost"}])",
       AF_SEARCH_PATH, AF_CHILDREN_ALL, "child page lost"},
      // Mixer1's children list fails, alone or in a batch: read as "no children", it would
      // keep Mixer1 as a leaf.
      {"a child list fails",
       R"([{"path": "/piwebapi/elements/{webId}/elements", "object": "\\\\AFSRV01\\Plant\\Area1\\Mixer1",)"
       R"( "times": 1, "inBatch": true, "kind": "error", "status": 500, "message": "probe lost"}])",
       AF_SEARCH_PATH, AF_CHILDREN_LEAVES, "probe lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(R"("faults": )" + c.faults);
    setPageSize(2);
    AFActionRecord record{};
    record.searchBy = c.searchBy;
    record.name = u"Pump*";
    const std::u16string path = wideText(root + "Area1");
    record.path = path.c_str();
    record.children = c.children;
    uint32_t rc = 0;
    EXPECT_TRUE(search(record, &rc).empty());
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(statusText().substr(0, c.text.size()), c.text) << statusText();
    setPageSize(0);
  }
}

// An empty page that still names a Next is not the end: the list reads on from the link.
TEST_F(AFSearchTest, AnEmptyPageWithANextReadsOn) {
  for (const char* query : {R"("maxCount": "2")", R"("maxCount": "2", "startIndex": "2")"}) {
    SCOPED_TRACE(query);
    open(R"("faults": [{"path": "/piwebapi/assetdatabases/{webId}/elements", "times": 1,)"
         R"( "kind": "emptyNextPage", "query": {"nameFilter": "Pump*", )" + std::string(query) +
         "}}]");
    setPageSize(2);
    AFActionRecord record{};
    record.searchBy = AF_SEARCH_NAME;
    record.name = u"Pump*";
    uint32_t rc = 1;
    EXPECT_EQ(search(record, &rc), under({"Area1\\Pump1", "Area1\\Pump:01", "Area2\\Pump2"}));
    EXPECT_EQ(rc, 0u) << statusText();
    setPageSize(0);
  }
}

// Links that name another origin are followed on the simulator: every request stays there.
TEST_F(AFSearchTest, LinksToAnotherOriginAreReadFromTheOwnServer) {
  open(R"("links": {"origin": "http://elsewhere.example:81"})");
  setPageSize(2);
  struct Case {
    int32_t searchBy;
    const char16_t* value;
    std::vector<std::string> paths;
  } cases[] = {
      {AF_SEARCH_PATH, nullptr,
       under({"Area1", "Area1\\Mixer1", "Area1\\Mixer1\\Tank1", "Area1\\Pump1", "Area1\\Pump:01"})},
      {AF_SEARCH_TEMPLATE, u"Tank", under({"Area1\\Mixer1\\Tank1"})},
      {AF_SEARCH_CATEGORY, u"Process", under({"Area1", "Area1\\Mixer1"})},
  };
  const std::u16string path = wideText(root + "Area1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.searchBy);
    AFActionRecord record{};
    record.searchBy = c.searchBy;
    record.path = path.c_str();
    record.children = AF_CHILDREN_ALL;
    record.templateName = c.value;
    record.category = c.value;
    uint32_t rc = 1;
    EXPECT_EQ(search(record, &rc), c.paths);
    EXPECT_EQ(rc, 0u) << statusText();
  }
  bool paged = false;
  for (const auto& r : requests()) {
    EXPECT_NE(r.status, 0) << r.target;
    paged = paged || !r.queryValue("startIndex").empty();
  }
  EXPECT_TRUE(paged) << "some page came by a Next link";
}

}  // namespace
