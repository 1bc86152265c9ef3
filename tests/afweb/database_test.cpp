// ConnectAFDatabase through zovafnet's vector: the database path sent once encoded, the name
// written back, a reply without one of its links, the element index read by its count probe
// and pages (a server without Last links read from the pages alone), and the database's release.
#include <string>

#include "tests/afweb/af_fixture.h"

namespace {

// Drives ConnectAFDatabase from both ends: the simulator's request log shows what was sent, while
// the returned handle's elementIndex and the status text show what came of it. The order is
// simulator(), connect(), connectDatabase(), since the database look-up runs on the server
// connection. Starting a new simulator drops both handles first, so each row of a table begins
// with a fresh server and connection.
class AFDatabaseTest : public AFBridgeFixture {};

TEST_F(AFDatabaseTest, WritesTheNameBackAndReadsTheIndexByProbeAndPages) {
  simulator(afScenario());
  ASSERT_NE(connect(), nullptr) << statusText();
  host.setTrace(true, false);
  // Lower case on purpose: the look-up carries the name as given, and the "Plant" read back can
  // then only come from the server's reply.
  ASSERT_NE(connectDatabase(u"plant"), nullptr) << statusText();
  EXPECT_EQ(narrowText(databaseText.data()), "Plant");
  std::vector<char16_t> name(memberTextUnits, u'#');
  vector->GetAFDatabaseName(database, name.data(), status.data());
  EXPECT_EQ(narrowText(name.data()), "Plant");

  const auto lookups = requestsTo("/piwebapi/assetdatabases");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].queryValue("path"), "\\\\AFSRV01\\plant");
  // A backslash encoded once is %5C; encoding it again turns its percent sign into %25 and gives
  // %255C, so that text in the raw target would betray a second pass.
  EXPECT_EQ(lookups[0].target.find("%255C"), std::string::npos) << lookups[0].target;
  const auto reads = requestsOn("/piwebapi/assetdatabases/{webId}/elements");
  // One probe with maxCount 1, then a single page, because the seven elements fit within the 1000
  // that page size 0 stands for.
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].queryValue("maxCount"), "1");
  EXPECT_EQ(reads[1].queryValue("maxCount"), "1000");
  for (const auto& r : reads) {
    EXPECT_EQ(r.queryValue("searchFullHierarchy"), "true");
    EXPECT_EQ(r.queryValue("nameFilter"), "*");
  }
  const AFElementList& index = database->elementIndex;
  EXPECT_EQ(index.expectedCount, 7);
  std::vector<std::string> paths;
  for (int32_t i = 0; i < index.count; ++i) paths.push_back(narrowText(index.items[i].path));
  // Parents come before their children and siblings by name, not in the scenario's order, which
  // lists Mixer1 last. Pump1 precedes Pump:01 because '1' (0x31) sorts below ':' (0x3A). The
  // positions matter below: index 4 is Pump:01.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "\\\\AFSRV01\\Plant\\Area1", "\\\\AFSRV01\\Plant\\Area1\\Mixer1",
                       "\\\\AFSRV01\\Plant\\Area1\\Mixer1\\Tank1", "\\\\AFSRV01\\Plant\\Area1\\Pump1",
                       "\\\\AFSRV01\\Plant\\Area1\\Pump:01", "\\\\AFSRV01\\Plant\\Area2",
                       "\\\\AFSRV01\\Plant\\Area2\\Pump2"}));
  // Each category is followed by a semicolon, the last one too, so two categories give two
  // separators. The colon inside Line:1 is kept as it is.
  EXPECT_EQ(narrowText(index.items[4].categories), "Equipment;Line:1;");
  EXPECT_EQ(narrowText(index.items[4].templateName), "Pump");
  // Done before the trace is read, so that the two DisconnectAFDatabase lines are in it.
  disconnect();
  std::vector<std::string> lines;
  for (const auto& l : host.traceLines())
    if (l.find("AFDatabase") != std::string::npos) lines.push_back(l);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ConnectAFDatabase: Enter, database=plant",
                       "ConnectAFDatabase: Exit, status=0x0", "GetAFDatabaseName: Enter",
                       "GetAFDatabaseName: Exit, status=0x0, name=Plant",
                       "DisconnectAFDatabase: Enter", "DisconnectAFDatabase: Exit, status=0x0"}));
}

TEST_F(AFDatabaseTest, AFailedConnectLeavesTheServerUsable) {
  // A status starting with '*' is matched as a substring of the server's text, others must match
  // exactly. The third row leaves out only the AttributeCategories link; the last has all three
  // links, so its WebId alone makes it fail.
  struct Case {
    const char* name;
    std::u16string database;
    std::string members;  // scenario members
    std::string status;
  } cases[] = {
      {"no database", u"", "", "The OSIsoft WebAPI requires a DATABASE option on the LIBNAME statement."},
      {"unknown", u"Other", "", "*Other"},
      {"a link missing", u"Plant",
       R"("faults": [{"path": "/piwebapi/assetdatabases", "times": 1, "kind": "error", "status": 200,)"
       R"( "json": {"Name": "Plant", "WebId": "F1RDX", "Links": {"ElementTemplates": "x",)"
       R"( "ElementCategories": "y"}}}])",
       "Database 'Plant' not found on server 'AFSRV01'."},
      {"a WebId that is no WebId", u"Plant",
       R"("faults": [{"path": "/piwebapi/assetdatabases", "kind": "error", "status": 200,)"
       R"( "json": {"Name": "Plant", "WebId": "../x", "Links": {"ElementTemplates": "x",)"
       R"( "ElementCategories": "y", "AttributeCategories": "z"}}}])",
       "The server sent the WebId '../x', which cannot stand in a URL."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simulator(afScenario(plantElements, c.members));
    ASSERT_NE(connect(), nullptr) << statusText();
    // Drops what the server connect recorded, so the checks on issued statuses and log lines cover
    // the database step alone.
    host.clearRecordings();
    EXPECT_EQ(connectDatabase(c.database), nullptr);
    if (c.status[0] == '*') {
      EXPECT_NE(statusText().find(c.status.substr(1)), std::string::npos) << statusText();
    } else {
      EXPECT_EQ(statusText(), c.status);
    }
    if (c.status[0] != '*' && c.status.rfind("Unspecified", 0) != 0) {
      // The bridge's own text stands alone.
      EXPECT_TRUE(host.issued().empty());
      for (const auto& l : host.logLines()) EXPECT_NE(l.kind, 1) << l.text;
    }
    // A failed attempt must leave no database state on the server connection, which stays open and
    // is used again just below.
    EXPECT_EQ(connection->databaseName, nullptr);
    EXPECT_EQ(connection->databaseWebId, nullptr);
    EXPECT_EQ(connection->elementIndex.items, nullptr);
    std::vector<char16_t> name(serverTextUnits, u'#');
    vector->GetAFServerName(connection, name.data(), status.data());
    EXPECT_EQ(narrowText(name.data()), "AFSRV01");
    if (std::string(c.name) == "a link missing") {
      // The fault fired once; the same server connects the database now.
      ASSERT_NE(connectDatabase(u"Plant"), nullptr) << statusText();
      EXPECT_EQ(database->elementIndex.count, 7);
    }
  }
}

// 2,500 elements at page size 0 (1000) come in three pages behind the probe.
TEST_F(AFDatabaseTest, ALargeIndexIsReadInPagesOfTheDefaultSize) {
  simulator(afScenario(R"([{"name": "BULK.####", "count": 2500}])"));
  ASSERT_NE(connect(), nullptr) << statusText();
  ASSERT_NE(connectDatabase(u"Plant"), nullptr) << statusText();
  const auto reads = requestsOn("/piwebapi/assetdatabases/{webId}/elements");
  ASSERT_EQ(reads.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"1", ""}, {"1000", ""}, {"1000", "1000"}, {"1000", "2000"}};
  // The probe and the first page carry no startIndex; the next pages start at 1000 and 2000. The
  // last brings 500 elements, and no further request follows it.
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].queryValue("maxCount"), expected[i].first) << i;
    EXPECT_EQ(reads[i].queryValue("startIndex"), expected[i].second) << i;
  }
  EXPECT_EQ(database->elementIndex.expectedCount, 2500);
  EXPECT_EQ(database->elementIndex.count, 2500);
  // One more than the 2500 elements expected, and unchanged after all three pages were added.
  EXPECT_EQ(database->elementIndex.capacity, 2501);
  EXPECT_EQ(narrowText(database->elementIndex.items[2499].name), "BULK.2500");
}

}  // namespace
