// OPEN_TABLE, RESET_TABLE and CLOSE_TABLE through zovafnet's vector against the simulator: the
// element set and the event-frame query by search mode, what a failed open leaves (nothing),
// the engine's NAME left as the engine set it, and a reset that sends the same requests again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afweb/action.h"
#include "afweb/bridge.h"
#include "tests/afweb/af_fixture.h"

namespace {

// The fixture's plant with two batches, one of them with a phase.
const std::string framedPlant = plantElements + R"(,
   "eventFrames": [
     {"name": "Batch 1", "template": "Batch", "start": "2024-03-01T00:00:00Z",
      "end": "2024-03-01T06:00:00Z", "categories": ["Process"],
      "eventFrames": [{"name": "Phase A", "template": "Phase", "start": "2024-03-01T00:00:00Z",
                       "end": "2024-03-01T02:00:00Z"}]},
     {"name": "Batch 2", "template": "Batch", "start": "2024-03-01T08:00:00Z"}])";

// One action record serves a whole table's life here, because the state an open builds is reached
// through that record. The tests set the record's options between table() and act(), then look at
// the answer, the status text, the state and the simulator's request log.
class OpenTableTest : public AFBridgeFixture {
 protected:
  void SetUp() override {
    AFBridgeFixture::SetUp();
    simulator(afScenario(framedPlant));
    ASSERT_NE(connect(), nullptr) << statusText();
    ASSERT_NE(connectDatabase(u"Plant"), nullptr) << statusText();
  }
  void TearDown() override {
    // The close comes before the base fixture's teardown because the record still carries the
    // connection and database handles. Tests may end with a table open, as the event-frame query
    // test does.
    act(CLOSE_TABLE);
    AFBridgeFixture::TearDown();
  }
  // A record as the engine hands it over at its first OPEN_TABLE.
  void table(uint32_t kind, int32_t searchBy) {
    // The close has to come first: the next line overwrites the record, and with it the way to
    // whatever an earlier open still holds. On the first call the record is zeroed and act()
    // answers 1 without entering the bridge.
    act(CLOSE_TABLE);
    record = AFActionRecord{};
    record.table = kind;
    record.searchBy = searchBy;
    record.children = AF_CHILDREN_ALL;
    record.summaryTypes = AF_SUMMARY_ALL;
    record.maxTextLength = afDefaultMaxTextLength;
    record.serverHandle = connection;
    record.databaseHandle = database;
  }
  // Sends one action to the bridge with a freshly zeroed status buffer, so a text found afterwards
  // belongs to this action. Without a database handle nothing is called and the answer is 1, which
  // lets table() and TearDown close a record that was not filled yet.
  int32_t act(uint32_t action) {
    record.action = action;
    status.assign(bridgeStatusUnits, 0);
    return record.databaseHandle ? vector->ExecuteAFAction(&record, status.data()) : 1;
  }
  AFActionState* state() { return actionState(&record); }
  // Rebuilds the query of each event-frame request in the order its parameters were logged, so a
  // comparison checks parameter order as well as values.
  std::vector<std::string> frameQueries() const {
    std::vector<std::string> out;
    for (const auto& r : requestsOn("/piwebapi/assetdatabases/{webId}/eventframes")) {
      std::string q;
      for (const auto& [k, v] : r.query) q += (q.empty() ? "" : "&") + k + "=" + v;
      out.push_back(q);
    }
    return out;
  }

  AFActionRecord record{};
};

TEST_F(OpenTableTest, ElementTablesOpenOnTheirElementSetAndCloseReleasesIt) {
  // Counted before the open, so that the equal count after the close shows that the open's memory
  // was released.
  const size_t pools = host.liveKernelPools();
  table(TSDATA_SUMMARY, AF_SEARCH_NAME);
  record.name = u"Pump*";
  ASSERT_EQ(act(OPEN_TABLE), 1) << statusText();
  ASSERT_NE(state()->elementList, nullptr);
  std::vector<std::string> paths;
  for (int32_t i = 0; i < state()->elementList->count; ++i)
    paths.push_back(narrowText(state()->elementList->items[i].path));
  EXPECT_EQ(paths, (std::vector<std::string>{"\\\\AFSRV01\\Plant\\Area1\\Pump1",
                                             "\\\\AFSRV01\\Plant\\Area1\\Pump:01",
                                             "\\\\AFSRV01\\Plant\\Area2\\Pump2"}));
  // table() leaves dataModel at zero, so the summary model seen here was put there by the open of
  // a TSDATA_SUMMARY table.
  EXPECT_EQ(record.dataModel, static_cast<uint32_t>(AF_MODEL_SUMMARY));
  ASSERT_EQ(act(CLOSE_TABLE), 1);
  EXPECT_EQ(state()->elementList, nullptr);
  EXPECT_EQ(host.liveKernelPools(), pools);
  EXPECT_EQ(act(CLOSE_TABLE), 1) << "a second close finds nothing to release";
}

TEST_F(OpenTableTest, AFailedOpenAnswersItsTextAndLeavesNothingAlive) {
  struct Case {
    const char* name;
    uint32_t kind;
    int32_t searchBy;
    const char16_t* value;
    const char* text;
    bool requests;  // the element index answers GUIDs without one
  } cases[] = {
      {"unknown GUID", ELEMENT, AF_SEARCH_ID, u"00000000-0000-0000-0000-000000000001",
       "Element GUID '00000000-0000-0000-0000-000000000001' not found.", false},
      {"frame GUID form", EVENTFRAME, AF_SEARCH_ID, u"1234",
       "Guid should contain 32 digits with 4 dashes (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx).",
       false},
      {"frame category", EVENTFRAME_ATTRIBUTE, AF_SEARCH_CATEGORY, u"NoSuch",
       "Element category named 'NoSuch' not found in Asset Database 'Plant'.", true},
      {"path of another database", EVENTFRAME, AF_SEARCH_PATH,
       u"\\\\AFSRV01\\Other\\EventFrames[Batch 1]",
       "Path '\\\\AFSRV01\\Other\\EventFrames[Batch 1]' does not match the currently connected "
       "server and database root '\\\\AFSRV01\\Plant\\'.", false},
      {"path not found", EVENTFRAME_TSDATA, AF_SEARCH_PATH,
       u"\\\\AFSRV01\\Plant\\EventFrames[Batch 9]",
       "Object for path '\\\\AFSRV01\\Plant\\EventFrames[Batch 9]' was not found.", true},
  };
  // table() closes the previous case's record first, so this loop also runs a CLOSE_TABLE after a
  // failed open.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table(c.kind, c.searchBy);
    // The same value goes into three fields, so a case need not say which one its search mode
    // reads.
    record.guid = record.category = record.path = c.value;
    const size_t pools = host.liveKernelPools(), sent = requests().size();
    // Drops what the host recorded up to now, so that the checks on issued statuses and log lines
    // cover this open and nothing earlier.
    host.clearRecordings();
    EXPECT_EQ(act(OPEN_TABLE), 0);
    EXPECT_EQ(statusText(), c.text);
    // The bridge's text stands alone: no status is issued or logged before it.
    EXPECT_TRUE(host.issued().empty());
    for (const auto& l : host.logLines()) EXPECT_NE(l.kind, 1) << l.text;
    // Compares two truth values, so a case fails both when an expected request is absent and when
    // an open that should be refused locally reaches the server.
    EXPECT_EQ(requests().size() > sent, c.requests);
    // No CLOSE_TABLE follows a failed open.
    EXPECT_EQ(host.liveKernelPools(), pools);
    EXPECT_EQ(state()->elementList, nullptr);
    EXPECT_EQ(state()->eventFrameEnumerator, nullptr);
    EXPECT_EQ(state()->pathEventFrame, nullptr);
  }
}

// An unset start or end is sent as 1970-01-01T00:00:01Z or 9999-12-31T23:59:59Z, and an unset name
// as *. A colon in a name is sent with a backslash before it. The path case sets *-1d to * yet
// expects the full time range, and its filter is the last segment alone, Phase A.
TEST_F(OpenTableTest, EventFrameQueriesFilterBySearchMode) {
  struct Case {
    const char* name;
    int32_t searchBy;
    const char16_t* value;
    const char16_t *start, *end;
    const char* query;
  } cases[] = {
      {"name unset", AF_SEARCH_NAME, nullptr, nullptr, nullptr,
       "startTime=1970-01-01T00:00:01Z&endTime=9999-12-31T23:59:59Z&searchFullHierarchy=true&"
       "nameFilter=*&maxCount=1000"},
      {"name with a colon", AF_SEARCH_NAME, u"Shift 06:00", u"*-30d", u"*",
       "startTime=*-30d&endTime=*&searchFullHierarchy=true&nameFilter=Shift 06\\:00&"
       "maxCount=1000"},
      {"category", AF_SEARCH_CATEGORY, u"Process", u"2024-03-01T00:00:00Z", nullptr,
       "startTime=2024-03-01T00:00:00Z&endTime=9999-12-31T23:59:59Z&searchFullHierarchy=true&"
       "categoryName=Process&maxCount=1000"},
      {"path", AF_SEARCH_PATH, u"\\\\AFSRV01\\Plant\\EventFrames[Batch 1]\\EventFrames[Phase A]",
       u"*-1d", u"*",
       "startTime=1970-01-01T00:00:01Z&endTime=9999-12-31T23:59:59Z&searchFullHierarchy=true&"
       "nameFilter=Phase A&maxCount=1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table(EVENTFRAME, c.searchBy);
    record.name = record.category = record.path = c.value;
    record.startTime = c.start;
    record.endTime = c.end;
    const size_t before = frameQueries().size();
    ASSERT_EQ(act(OPEN_TABLE), 1) << statusText();
    // Each open adds exactly one event-frame query. This is an ASSERT because the next check calls
    // back(), which needs a query to be there.
    ASSERT_EQ(frameQueries().size(), before + 1);
    EXPECT_EQ(frameQueries().back(), c.query);
    EXPECT_NE(state()->eventFrameEnumerator, nullptr);
    // The engine's NAME is the engine's: an unset one stays unset.
    EXPECT_EQ(record.name, c.value);
  }
  // The path search holds the frame it found.
  const char16_t* path = nullptr;
  // Reads the state left by the loop's last open, so the path case has to stay last in the table
  // above.
  ASSERT_NE(state()->pathEventFrame, nullptr);
  jsonGetStringRef(state()->pathEventFrame, u"{Path}", &path);
  EXPECT_EQ(narrowText(path), "\\\\AFSRV01\\Plant\\EventFrames[Batch 1]\\EventFrames[Phase A]");
}

TEST_F(OpenTableTest, ResetClosesAndOpensAgainWithTheSameRequests) {
  table(EVENTFRAME, AF_SEARCH_CATEGORY);
  record.category = u"Process";
  ASSERT_EQ(act(OPEN_TABLE), 1) << statusText();
  const std::vector<std::string> first = frameQueries();
  // Nonzero marks make the reset visible: the delivered-row count and entries 0 and 3 of bridge36
  // must return to 0, while entry 4 must keep its 9.
  record.rowsDelivered = 3;
  record.bridge36[0] = record.bridge36[3] = 7;
  record.bridge36[4] = 9;
  ASSERT_EQ(act(RESET_TABLE), 1) << statusText();
  EXPECT_EQ(record.rowsDelivered, 0u);
  EXPECT_EQ(record.bridge36[0], 0u);
  EXPECT_EQ(record.bridge36[3], 0u);
  EXPECT_EQ(record.bridge36[4], 9u);
  // The log is not cleared by the reset, so it should now hold the first open's queries twice in a
  // row: the list from before the reset, followed by the same list again.
  std::vector<std::string> twice = first;
  twice.insert(twice.end(), first.begin(), first.end());
  EXPECT_EQ(frameQueries(), twice);
}

TEST_F(OpenTableTest, TheVectorAnswersTimeRangeAndUnknownActions) {
  table(TSDATA_ATTRIBUTE, AF_SEARCH_NAME);
  record.startTime = u"*-1d";
  // The two times differ in the case of the d alone, and the open still refuses them as the same
  // time, so the comparison ignores case.
  record.endTime = u"*-1D";
  const size_t sent = requests().size();
  EXPECT_EQ(act(OPEN_TABLE), 0);
  EXPECT_EQ(statusText(), "Invalid TimeRange: START and END time may not be the same.");
  EXPECT_EQ(requests().size(), sent);
  // The record is used again without a close or a refill: a refused open leaves it fit for another
  // OPEN_TABLE once the end time is changed.
  record.endTime = u"*";
  EXPECT_EQ(act(OPEN_TABLE), 1) << statusText();
  // No action has the number 42, so the bridge answers 0 with its general text. The table opened
  // just above stays open until TearDown closes it.
  EXPECT_EQ(act(42), 0);
  EXPECT_EQ(statusText(), "Unspecified error during ExecuteAFAction.");
}

}  // namespace
