// Element pages read as records while they are parsed: each page's records and status match
// what the tree of the same reply gives item by item (ParseElementRecord, then the copy into
// a list), for nulls, missing and mistyped members, links, categories, non-ASCII texts and
// long ones; the rest of the reply stays a tree; and an index read across pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "afweb/elements.h"
#include "frame/hostcall.h"
#include "rest/json.h"
#include "tests/afweb/af_fixture.h"
#include "tests/common/host_fixture.h"

namespace {

// UTF-8 to UTF-16 (the cases hold non-ASCII texts).
std::u16string wide(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t point = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) point = (point << 6) | (utf8[i + k] & 0x3F);
    i += 1 + extra;
    if (point >= 0x10000) {
      point -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (point >> 10));
      out += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    } else {
      out += static_cast<char16_t>(point);
    }
  }
  return out;
}

std::u16string texts(const AFElementRecord& e) {
  std::u16string all;
  char16_t webId[restUrlUnits + 1], id[elementIdRoomUnits];
  for (const char16_t* t : {static_cast<const char16_t*>(e.name), elementWebId(e, webId),
                            elementIdText(e, id), static_cast<const char16_t*>(e.description),
                            static_cast<const char16_t*>(e.path),
                            static_cast<const char16_t*>(e.templateName),
                            static_cast<const char16_t*>(e.categories),
                            static_cast<const char16_t*>(e.hasChildren)}) {
    all += t ? t : u"<NULL>";
    all += u'|';
  }
  return all;
}

struct Read {
  std::vector<std::u16string> records;
  uint32_t rc = 0;
};

class ElementPageTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    const uint8_t attributes[64] = {};
    journal = objCall<kernelCreateJournal>(kernel, attributes, 0, "element page test");
    qkejson = static_cast<QkejsonExtension*>(
        objCall<kernelLoadExtension>(kernel, qkejsonName, 7, journal));
    ASSERT_NE(qkejson, nullptr);
  }
  void TearDown() override {
    objCall<qkejsonDestroy>(qkejson);
    objCall<journalDestroy>(journal);
    for (const std::string& v : host.violations()) ADD_FAILURE() << v;
  }

  static Read listed(AFElementList& list, uint32_t rc) {
    Read read;
    read.rc = rc;
    for (int32_t i = 0; i < list.count; ++i) read.records.push_back(texts(list.items[i]));
    if (list.pool) objCall<kernelPoolDestroy>(list.pool);
    list = AFElementList{};
    return read;
  }

  // The items of the page's tree as the tree reader took them.
  Read byTree(const std::u16string& page) {
    JsonNode* document = nullptr;
    EXPECT_EQ(jsonParse(qkejson, journal, page.data(), page.size(), &document), 0u);
    AFElementList list{};
    uint32_t rc = 0;
    for (int i = 0; rc == 0; ++i) {
      JsonNode* item = nullptr;
      const std::u16string path = u"{Items[" + wide(std::to_string(i)) + u"]}";
      if (jsonFindNode(document, path.c_str(), &item) != 0) break;
      ElementTexts element{};
      char16_t categories[afCategoriesUnits + 1];
      rc = ParseElementTexts(item, &element, categories);
      if (rc == 0) rc = AppendElementTexts(element, &list);
    }
    jsonFree(document);
    return listed(list, rc);
  }

  Read byRecords(const std::u16string& page, JsonNode** kept = nullptr) {
    AFElementList list{};
    AFElementPage records{&list, false, 0, 0};
    JsonNode* document = nullptr;
    EXPECT_EQ(ParseElementPage(qkejson, journal, page.data(), page.size(), &records, &document),
              0u);
    if (kept) *kept = document;
    else jsonFree(document);
    return listed(list, records.rc);
  }

  QkejsonExtension* qkejson = nullptr;
  HostJournal* journal = nullptr;
};

const std::string full =
    R"({"WebId": "W1", "Id": "I1", "Name": "E1", "Description": "d", "Path": "\\\\S\\D\\E1",)"
    R"( "TemplateName": "T", "CategoryNames": ["A", "B"], "HasChildren": false, "Count": 12,)"
    R"( "Ratio": -1.5e3, "Links": {"Self": "s", "Elements": "https://h/piwebapi/elements/W1/elements"},)"
    R"( "ExtendedProperties": {"Name": "inner", "Links": {"Elements": "x"}}})";

// A full element with one member's text replaced ("" leaves the member out).
std::string with(const std::string& member, const std::string& value) {
  std::string e = full;
  const size_t at = e.find("\"" + member + "\": ");
  size_t end = at + member.size() + 4;
  if (e[end] == '"') {
    end = e.find('"', end + 1) + 1;
  } else if (std::isalnum(static_cast<unsigned char>(e[end])) || e[end] == '-') {
    while (std::isalnum(static_cast<unsigned char>(e[end])) || e[end] == '-' || e[end] == '.' ||
           e[end] == '+')
      ++end;
  } else if (e[end] == '[' || e[end] == '{') {
    int depth = 0;
    do {
      depth += e[end] == '[' || e[end] == '{';
      depth -= e[end] == ']' || e[end] == '}';
      ++end;
    } while (depth > 0);
  }
  if (value.empty()) {
    if (e.compare(end, 2, ", ") == 0) end += 2;
    else if (e.compare(at - 2, 2, ", ") == 0) return e.erase(at - 2, end - at + 2);
    return e.erase(at, end - at);
  }
  return e.replace(at, end - at, "\"" + member + "\": " + value);
}

TEST_F(ElementPageTest, RecordsAndStatusesAreThoseOfTheTree) {
  const std::string filler(afCategoriesUnits - 4, 'c');
  std::string manyNames;
  for (int i = 0; i < 40; ++i) manyNames += (i ? ", \"C" : "\"C") + std::to_string(i) + "\"";
  const std::string second = with("Name", R"("E2")");
  struct Case {
    const char* name;
    std::string items;  // inside "Items": [...]
  } cases[] = {
      {"full elements", full + ", " + second},
      {"nulls and empty texts", with("Description", "null") + ", " + with("TemplateName", R"("")")},
      {"no Name", second + ", " + with("Name", "")},
      {"no WebId", second + ", " + with("WebId", "")},
      {"no Id", with("Id", "")},
      {"no Description", second + ", " + with("Description", "")},
      {"no Path", with("Path", "")},
      {"no TemplateName", with("TemplateName", "")},
      {"no Links", with("Links", "")},
      {"Links without Elements", with("Links", R"({"Self": "s"})")},
      {"an empty Links before the one", with("Links", R"({}, "Links": {"Elements": "e2"})")},
      {"the first Links decides", with("Links", R"({"Self": "s"}, "Links": {"Elements": "e"})")},
      {"Name a number", with("Name", "5")},
      {"WebId a boolean", with("WebId", "true")},
      {"Path an object", with("Path", R"({"a": 1})")},
      {"Elements an object", with("Links", R"({"Elements": {"x": 1}})")},
      {"Elements empty, a NUL, null, a number",
       with("Links", R"({"Elements": ""})") + ", " + with("Links", R"({"Elements": "\u0000x"})") +
           ", " + with("Links", R"({"Elements": null})") + ", " +
           with("Links", R"({"Elements": 3})")},
      {"Name twice", with("Name", R"("first", "Name": "second")")},
      {"no categories", with("CategoryNames", "")},
      {"categories empty", with("CategoryNames", "[]")},
      {"an empty array before the names", with("CategoryNames", R"([], "CategoryNames": ["Z"])")},
      {"categories with null", with("CategoryNames", R"([null, "X", ""])")},
      {"categories up to a number", with("CategoryNames", R"(["A", 7, "B"])")},
      {"categories up to an array", with("CategoryNames", R"(["A", ["x"], "B"])")},
      {"categories not an array", with("CategoryNames", R"("A")")},
      {"forty categories", with("CategoryNames", "[" + manyNames + "]")},
      {"categories cut whole",
       with("CategoryNames", "[\"" + filler + "\", \"xy\", \"z\"]") + ", " +
           with("CategoryNames", "[\"" + filler + "\", \"xyz\", \"z\"]")},
      {"non-ASCII texts",
       with("Name", "\"Pumpe \u00dcberlauf \u6cf5 \U0001F600\"") + ", " +
           with("Path", R"("\\\\S\\D\\\u00c9l\u00e9ment\n\"q\"")")},
      {"a WebId and an Id beyond ASCII",
       with("WebId", "\"W\u00e9\u6cf5\"") + ", " + with("Id", "\"I\u0080\"") + ", " + full},
      {"texts with a NUL",
       with("Name", R"("\u0000")") + ", " + with("Path", R"("ab\u0000cd")") + ", " +
           with("CategoryNames", R"(["x\u0000y", "\u0000", "z"])")},
      {"a long description", with("Description", "\"" + std::string(20000, 'd') + "\"")},
      {"has children", with("HasChildren", "true") + ", " + full},
      {"no HasChildren", with("HasChildren", "")},
      {"HasChildren a text, a number, null",
       with("HasChildren", R"("true")") + ", " + with("HasChildren", "1") + ", " +
           with("HasChildren", "null")},
      {"the first HasChildren decides", with("HasChildren", R"(true, "HasChildren": false)")},
      {"an empty element last", full + ", {}"},
      {"a scalar element last", full + ", 5"},
      {"an array element last", full + R"(, [{"Name": "x"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string page =
        wide(R"({"Links": {"Next": "n"}, "Items": [)" + c.items + R"(], "Extra": [1, "two"]})");
    const Read tree = byTree(page);
    const Read records = byRecords(page);
    EXPECT_EQ(records.rc, tree.rc);
    EXPECT_EQ(records.records, tree.records);
  }
}

TEST_F(ElementPageTest, TheTextsAreTheElementsOwn) {
  const std::u16string page = wide(
      R"({"Items": [)" + with("Name", "\"Pumpe \u00dcberlauf \U0001F600\"") + ", " +
      with("CategoryNames", R"([null, "X", 7, "Y"])") + ", " + with("Description", "null") + "]}");
  const Read read = byRecords(page);
  EXPECT_EQ(read.rc, 0u);
  // The elements link is not kept (the WebId gives it); HasChildren is the element's false.
  const std::u16string rest = u"|W1|I1|d|\\\\S\\D\\E1|T|A;B;|0|";
  EXPECT_EQ(read.records, (std::vector<std::u16string>{
                              u"Pumpe \u00dcberlauf \U0001F600" + rest,
                              u"E1|W1|I1|d|\\\\S\\D\\E1|T|;X;|0|",
                              u"E1|W1|I1||\\\\S\\D\\E1|T|A;B;|0|"}));
}

// Items are left out of the tree, which keeps the rest; a reply without items stays whole for
// the tree reader, and so does an empty Items array before the one that has them.
TEST_F(ElementPageTest, TheRestOfTheReplyStaysATree) {
  JsonNode* document = nullptr;
  Read read = byRecords(wide(R"({"Links": {"Next": "n"}, "Items": [)" + full + "]}"), &document);
  EXPECT_EQ(read.records.size(), 1u);
  const char16_t* next = nullptr;
  EXPECT_EQ(jsonGetStringRef(document, u"{Links{Next}}", &next), 0u);
  EXPECT_EQ(std::u16string(next ? next : u""), u"n");
  JsonNode* items = nullptr;
  EXPECT_EQ(jsonFindNode(document, u"{Items}", &items), 0u);
  EXPECT_EQ(items ? items->type : 0u, uint32_t{JSON_EMPTY_ARRAY});
  jsonFree(document);

  read = byRecords(wide(full), &document);
  EXPECT_TRUE(read.records.empty());
  const char16_t* name = nullptr;
  EXPECT_EQ(jsonGetStringRef(document, u"{Name}", &name), 0u);
  EXPECT_EQ(std::u16string(name ? name : u""), u"E1");
  jsonFree(document);

  read = byRecords(wide(R"({"Items": [], "Items": [)" + full + "]}"));
  EXPECT_EQ(read.records.size(), 1u);

  // A reply that is no JSON fails as a tree's does, after the items it held went.
  AFElementList list{};
  AFElementPage records{&list, false, 0, 0};
  const std::u16string broken = wide(R"({"Items": [)" + full + "], ");
  document = nullptr;
  EXPECT_NE(ParseElementPage(qkejson, journal, broken.data(), broken.size(), &records, &document),
            0u);
  EXPECT_EQ(document, nullptr);
  if (list.pool) objCall<kernelPoolDestroy>(list.pool);
}

// A record's copy keeps each of its texts whole, the name as the tail of the path's copy where
// the path ends in it (a million names less in the index), and its own copy where not.
TEST_F(ElementPageTest, ARecordCopyKeepsItsNameAndPath) {
  struct Case {
    const char16_t* name;
    const char16_t* path;
    bool inPath;  // the name's copy is the path's tail
  } cases[] = {
      {u"E1", u"\\\\S\\D\\E1", true},
      {u"1", u"\\\\S\\D\\E1", true},
      {u"E1", u"\\\\S\\D\\E2", false},
      {u"e1", u"\\\\S\\D\\E1", false},  // the same in another case is no copy
      {u"\\\\S\\D", u"\\\\S\\D", false},  // the whole path
      {u"x\\\\S", u"\\\\S", false},      // longer than the path
      {u"E1", u"", false},
      {u"", u"\\\\S\\D\\E1", false},
      {u"\u6cf5", u"\\\\S\\D\\A\\\u6cf5", true},
  };
  AFElementList list{};
  for (const Case& c : cases) {
    AFElementRecord record{};
    record.name = const_cast<char16_t*>(c.name);
    record.path = const_cast<char16_t*>(c.path);
    record.webId = const_cast<char*>("W");
    ASSERT_EQ(AppendElementRecord(&record, &list), 0u);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const AFElementRecord& e = list.items[i];
    const Case& c = cases[i];
    EXPECT_EQ(std::u16string(e.name), c.name) << i;
    EXPECT_EQ(std::u16string(e.path), c.path) << i;
    EXPECT_STREQ(e.webId, "W") << i;
    EXPECT_EQ(e.pathUnits, static_cast<int64_t>(std::u16string(c.path).size())) << i;
    const bool inPath = e.name > e.path && e.name < e.path + e.pathUnits;
    EXPECT_EQ(inPath, c.inPath) << i;
  }
  objCall<kernelPoolDestroy>(list.pool);
}

// The index keeps a WebId and an Id in bytes when they are ASCII, in UTF-16 when not; either
// reads back whole, and a copy into another list keeps it as it was kept.
TEST_F(ElementPageTest, WebIdAndIdReadBackWholeFromBytesOrUnits) {
  const std::u16string guid = u"9F01A1B7-4447-5C0D-B150-BEE36E45BEE4";
  struct Case {
    std::u16string webId, id;
    uint32_t wide;
  } cases[] = {
      {u"F1EmAbc-_09", guid, 0},
      {u"W\u00e9\u6cf5", u"I\u00ff", elementWideWebId | elementWideId},
      {u"W\u0080", guid, elementWideWebId},
      {u"", u"", 0},
      {std::u16string(3000, u'w'), guid + u"0", 0},
  };
  AFElementList list{}, copies{};
  for (const Case& c : cases) {
    ElementTexts texts{};
    texts.texts[1] = c.webId.c_str();
    texts.lengths[1] = static_cast<int64_t>(c.webId.size());
    texts.texts[2] = c.id.c_str();
    texts.lengths[2] = static_cast<int64_t>(c.id.size());
    ASSERT_EQ(AppendElementTexts(texts, &list), 0u);
    ASSERT_EQ(AppendElementRecord(&list.items[list.count - 1], &copies), 0u);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    for (const AFElementRecord* e : {&list.items[i], &copies.items[i]}) {
      EXPECT_EQ(e->wideTexts, c.wide);
      char16_t webId[restUrlUnits + 1], id[elementIdRoomUnits];
      // A WebId longer than a URL is cut at what a URL holds; an Id one past a GUID's.
      EXPECT_EQ(std::u16string(elementWebId(*e, webId)), c.webId.substr(0, restUrlUnits));
      EXPECT_EQ(std::u16string(elementIdText(*e, id)), c.id.substr(0, afGuidUnits + 1));
    }
  }
  char16_t dashed[afGuidUnits + 1];
  ASSERT_EQ(NormalizeGuidText(u"{9f01a1b7-4447-5c0d-b150-bee36e45bee4}", dashed), 1);
  EXPECT_TRUE(elementIdIs(list.items[0], dashed));  // case ignored
  EXPECT_FALSE(elementIdIs(list.items[1], dashed));
  EXPECT_FALSE(elementIdIs(list.items[4], dashed));  // the GUID and one more unit
  objCall<kernelPoolDestroy>(list.pool);
  objCall<kernelPoolDestroy>(copies.pool);
}

// Sorts the paths (shuffled, with one record without a path) and checks that the list holds
// them all, in the path order.
void expectSortedInPathOrder(std::vector<std::u16string> paths) {
  std::mt19937 shuffle(7);
  std::shuffle(paths.begin(), paths.end(), shuffle);
  AFElementList list{};
  for (const std::u16string& path : paths) {
    AFElementRecord record{};
    record.path = const_cast<char16_t*>(path.c_str());
    ASSERT_EQ(AppendElementRecord(&record, &list), 0u);
  }
  AFElementRecord none{};  // no path: first
  ASSERT_EQ(AppendElementRecord(&none, &list), 0u);
  SortElementList(&list);
  ASSERT_EQ(list.count, static_cast<int32_t>(paths.size() + 1));
  EXPECT_EQ(list.items[0].path[0], 0);
  std::vector<std::u16string> sorted;
  for (int32_t i = 0; i < list.count; ++i) {
    if (i > 0) {
      EXPECT_LE(CompareElementPath(&list.items[i - 1], &list.items[i]), 0)
          << narrowText(list.items[i - 1].path) << " before " << narrowText(list.items[i].path);
    }
    if (i > 0) sorted.push_back(list.items[i].path);
  }
  std::sort(paths.begin(), paths.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, paths);
  objCall<kernelPoolDestroy>(list.pool);
}

// The path order is the case-ignoring compare with case as the tie-break: the sort, which
// skips what two paths share and decides most pairs by keys of lowered units, keeps it
// exactly, for paths that differ only in case, accents, length, trailing blanks or control
// units, in units either side of 64 and 128 or lowering across 128, at any depth and after
// long shared prefixes.
TEST_F(ElementPageTest, ListsSortInThePathOrder) {
  const std::u16string parts[] = {
      u"a",      u"A",      u"\u00e1", u"\u00c1",     u"ab",     u"aB",     u"Ab",     u"AB",
      u"b",      u"\u00e0", u"a\u0301", u"\u00e4",    u"AA",     u"aa",     u"a b",    u"z",
      u"\u00df", u"SS",     u"ss",     u"\u0130",     u"i",      u"a ",     u"a  ",    u"a\t",
      u"a\tb",   u"a \tb",  u"\t",     u"A\t",        u"?",      u"@",      u"`",      u"~",
      u"\u007f", u"\u0080", u"\u212a", u"k",          u"\uffff", u"\U0001F600"};
  const std::u16string deep(300, u'x');
  const std::u16string top = u"\\\\S\\D\\";
  const auto under = [&](const std::vector<std::u16string>& roots) {
    std::vector<std::u16string> paths;
    for (const std::u16string& root : roots)
      for (const std::u16string& p : parts) {
        paths.push_back(root + p);
        for (const std::u16string& q : parts) {
          paths.push_back(root + p + u"\\" + q);
          paths.push_back(root + q + u"\\" + p + u"\\" + deep + q);
        }
      }
    return paths;
  };
  // Shared roots of every length: short, with the first keys among the units every path's
  // front holds, with a control unit or without; near and past that front; long, with a
  // control unit in it.
  const std::vector<std::u16string> roots[] = {
      {top, top + deep + u"\\"},
      {top + u"r\t\\"},
      {top + std::u16string(40, u'r') + u"\\"},
      {top + deep + u"\\"},
      {top + std::u16string(70, u'r') + u"\t\\"},
  };
  for (const auto& set : roots) {
    SCOPED_TRACE(narrowText(set.back().c_str()));
    expectSortedInPathOrder(under(set));
  }
}

// Thousands of units at one position leave a key room for few positions: the order is the
// same, the keys taken a few units at a time, from one window to the next.
TEST_F(ElementPageTest, ManyUnitsAtOnePositionSortInThePathOrder) {
  std::vector<std::u16string> paths;
  for (char16_t i = 0; i < 3000; ++i) {
    const std::u16string unit(1, static_cast<char16_t>(0x4E00 + i % 1500));
    const std::u16string other(1, static_cast<char16_t>(0x4E00 + (i * 7) % 3000));
    paths.push_back(u"\\\\S\\D\\" + unit + other + unit + u"\\" + other + (i % 2 ? u"X" : u"x"));
  }
  expectSortedInPathOrder(paths);
}

class ElementIndexPagesTest : public AFBridgeFixture {};

// Pages of two: every element once, in path order, whatever page it came on.
TEST_F(ElementIndexPagesTest, TheIndexIsReadAcrossPages) {
  simulator(afScenario(
      R"([{"name": "Zone\u00c9", "categories": ["Process"], "description": "z"},)"
      R"( {"name": "Area\u6cf5", "elements": [{"name": "Pump1", "categories": ["Equipment", "Process"]}]},)"
      R"( {"name": "B\ud83d\ude00"}, {"name": "Cell"}])"));
  setPageSize(2);
  ASSERT_NE(connect(), nullptr) << statusText();
  ASSERT_NE(connectDatabase(u"Plant"), nullptr) << statusText();
  const auto reads = requestsOn("/piwebapi/assetdatabases/{webId}/elements");
  ASSERT_EQ(reads.size(), 4u);  // the probe, then three pages
  const AFElementList& index = database->elementIndex;
  std::vector<std::u16string> rows;
  for (int32_t i = 0; i < index.count; ++i)
    rows.push_back(std::u16string(index.items[i].path) + u" " + index.items[i].categories);
  EXPECT_EQ(rows, (std::vector<std::u16string>{
                      u"\\\\AFSRV01\\Plant\\Area\u6cf5 ",
                      u"\\\\AFSRV01\\Plant\\Area\u6cf5\\Pump1 Equipment;Process;",
                      u"\\\\AFSRV01\\Plant\\B\U0001F600 ",
                      u"\\\\AFSRV01\\Plant\\Cell ",
                      u"\\\\AFSRV01\\Plant\\Zone\u00c9 Process;"}));
}

}  // namespace
