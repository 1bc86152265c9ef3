// The element search on a connected database: GUID forms against the index, NAME from the
// index and by query with its count probe, colon escaping, categories and templates, PATH with
// each CHILDREN mode, ATTRIBUTE over the index, and the paging faults: links to another origin,
// a Next link to a page already read, a count probe that overflows or has no Last link, a
// failed child page and a failed children probe.
#include <cstdio>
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
      if (narrowText(index.items[i].path) == path) return narrowText(index.items[i].id);
    return "";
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

TEST_F(AFSearchTest, PathsExpandByTheirChildrenDepthFirst) {
  open();
  const std::string area1 = root + "Area1";
  struct Case {
    const char* name;
    std::string path;
    uint32_t children;
    std::vector<std::string> paths;
    std::vector<std::string> walked;  // the elements whose children were asked, in order
    std::string status;
  } cases[] = {
      {"all", area1, AF_CHILDREN_ALL,
       under({"Area1", "Area1\\Mixer1", "Area1\\Mixer1\\Tank1", "Area1\\Pump1", "Area1\\Pump:01"}),
       under({"Area1", "Area1\\Mixer1", "Area1\\Mixer1\\Tank1", "Area1\\Pump1", "Area1\\Pump:01"}),
       ""},
      {"none", area1, AF_CHILDREN_NO, under({"Area1"}), {}, ""},
      {"immediate", area1, AF_CHILDREN_IMMEDIATE,
       under({"Area1", "Area1\\Mixer1", "Area1\\Pump1", "Area1\\Pump:01"}), under({"Area1"}), ""},
      // Each element is asked once whether it has children and once for them.
      {"leaves", area1, AF_CHILDREN_LEAVES,
       under({"Area1\\Mixer1\\Tank1", "Area1\\Pump1", "Area1\\Pump:01"}),
       under({"Area1", "Area1", "Area1\\Mixer1", "Area1\\Mixer1", "Area1\\Mixer1\\Tank1",
              "Area1\\Mixer1\\Tank1", "Area1\\Pump1", "Area1\\Pump1", "Area1\\Pump:01",
              "Area1\\Pump:01"}),
       ""},
      {"colon in the path", root + "Area1\\Pump:01", AF_CHILDREN_NO, under({"Area1\\Pump:01"}),
       {}, ""},
      {"root in other case", "\\\\afsrv01\\PLANT\\Area2", AF_CHILDREN_IMMEDIATE,
       under({"Area2", "Area2\\Pump2"}), under({"Area2"}), ""},
      {"another database", "\\\\AFSRV01\\Other\\Area1", AF_CHILDREN_ALL, {}, {},
       "Path '\\\\AFSRV01\\Other\\Area1' does not match the currently connected server and "
       "database root '\\\\AFSRV01\\Plant\\'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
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
    std::vector<std::string> walked;
    for (size_t i = 1; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].route, "/piwebapi/elements/{webId}/elements");
      EXPECT_EQ(sent[i].queryValue("searchFullHierarchy"), "false");
      walked.push_back(sent[i].objects.empty() ? "" : sent[i].objects[0]);
    }
    EXPECT_EQ(walked, c.walked);
  }
}

TEST_F(AFSearchTest, AttributeSearchesKeepTheElementsWithAMatch) {
  open();
  AFActionRecord record{};
  record.searchBy = AF_SEARCH_ATTRIBUTE;
  record.attribute = u"level";
  uint32_t rc = 1;
  EXPECT_EQ(search(record, &rc), under({"Area1\\Mixer1\\Tank1", "Area1\\Pump1"}));
  EXPECT_EQ(rc, 0u) << statusText();
  const auto sent = searchRequests();
  ASSERT_EQ(sent.size(), 7u);  // one per index entry
  for (const auto& r : sent) {
    EXPECT_EQ(r.route, "/piwebapi/elements/{webId}/attributes");
    EXPECT_EQ(r.queryValue("nameFilter"), "level");
  }
  EXPECT_EQ(actionState(&record)->attributeEnumerator, nullptr);
  EXPECT_EQ(actionState(&record)->currentElement, nullptr);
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
// a start that leaves no i32 count fails the probe; no Last link at all fails it too.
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
      {"no Last", "", afStatusUnsupported, 0},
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
      // Only the probe fails: read as "no children", it would keep Mixer1 as a leaf.
      {"the children probe fails",
       R"([{"path": "/piwebapi/elements/{webId}/elements", "object": "\\\\AFSRV01\\Plant\\Area1\\Mixer1",)"
       R"( "times": 1, "kind": "error", "status": 500, "message": "probe lost"}])",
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
