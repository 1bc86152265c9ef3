// GET_NEXT_ROW of the event-frame tables through zovafnet's vector against the simulator: the
// PATH walk by CHILDREN within START and END, GUIDs in any form, the attribute and value rows of
// frames with LIMIT_TSDATA and COUNT, and the failed requests that end a read with their text
// after the rows before them, leaving nothing alive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/afweb/af_sim_fixture.h"
#include "tests/afweb/reader_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// Batch 1 (10:00 to 11:00) holds two phases, the first with a step; Run 2 is still open; a
// shift has a colon in its name. Batch.Temp has values around Batch 1's edges.
const std::string frameElements = R"([{"name": "Area1", "elements": [{"name": "Pump1"}]}],
   "eventFrames": [
     {"name": "Batch 1", "template": "Batch", "start": "2024-03-01T10:00:00Z",
      "end": "2024-03-01T11:00:00Z", "referencedElements": ["\\\\AFSRV01\\Plant\\Area1\\Pump1"],
      "attributes": [{"name": "Temp", "point": "\\\\PISRV01\\Batch.Temp"},
                     {"name": "Operator", "value": "Ann", "description": "Who ran it"}],
      "eventFrames": [
        {"name": "Phase A", "template": "Phase", "start": "2024-03-01T10:00:00Z",
         "end": "2024-03-01T10:30:00Z",
         "eventFrames": [{"name": "Step 1", "start": "2024-03-01T10:00:00Z",
                          "end": "2024-03-01T10:10:00Z"}]},
        {"name": "Phase B", "template": "Phase", "start": "2024-03-01T10:30:00Z",
         "end": "2024-03-01T11:00:00Z"}]},
     {"name": "Run 2", "start": "2024-03-02T00:00:00Z",
      "attributes": [{"name": "Ramp", "point": "\\\\PISRV01\\Ramp.Tag"}]},
     {"name": "Shift 06:00", "start": "2024-03-03T06:00:00Z", "end": "2024-03-03T14:00:00Z"}])";
// Each Batch.Temp value differs, so a row tells which one was read: 1 and 5 lie one second outside
// Batch 1, 2 and 4 exactly on its edges, 3 between. Ramp.Tag counts from 0 to 1999 from Run 2's
// start on, more values than the COUNT test asks for.
const std::string framePoints = R"("dataServers": [{"name": "PISRV01", "points": [
    {"name": "Batch.Temp", "pointType": "Float64", "values": [
      {"time": "2024-03-01T09:59:59Z", "value": 1}, {"time": "2024-03-01T10:00:00Z", "value": 2,
                                                        "annotated": true},
      {"time": "2024-03-01T10:00:00.5Z", "value": 3}, {"time": "2024-03-01T11:00:00Z", "value": 4},
      {"time": "2024-03-01T11:00:01Z", "value": 5}]},
    {"name": "Ramp.Tag", "pointType": "Float64",
     "values": {"kind": "ramp", "origin": "2024-03-02T00:00:00Z", "step": "1s", "count": 2000,
                "slope": 1}}]}])";

const char16_t batchPath[] = u"\\\\AFSRV01\\Plant\\EventFrames[Batch 1]";
// Both routes serve twice: to look up the requests the simulator got, and as the path of a fault
// in its scenario. They have to be spelled as route templates, with {webId} left in.
const char* const childRoute = "/piwebapi/eventframes/{webId}/eventframes";
const char* const searchRoute = "/piwebapi/assetdatabases/{webId}/eventframes";

// Each test begins with a running simulator and a connected database, so it can fill the record
// and open at once. Tests that need a fault call start again with it.
class FrameReaderTest : public AFReaderFixture {
 protected:
  void SetUp() override {
    AFReaderFixture::SetUp();
    start();
  }
  // The faults are the text of a JSON array, added to the scenario as one more member beside
  // dataServers; an empty string leaves the member out. Each call sets up a simulator and connects
  // anew.
  void start(const std::string& faults = "") {
    std::string members = framePoints;
    if (!faults.empty()) members += R"(, "faults": )" + faults;
    simulator(afScenario(frameElements, members));
    // A failed ASSERT returns from start alone, not from the test that called it, so the steps
    // after the call still run.
    ASSERT_NE(connect(), nullptr) << statusText();
    ASSERT_NE(connectDatabase(u"Plant"), nullptr) << statusText();
  }
  // A new record for the next open, searching by mode with value.
  void table(int32_t searchBy, const char16_t* value, int32_t children = AF_CHILDREN_ALL) {
    // The close comes before the record is overwritten, since the state of an open table is
    // reached through the record. It also runs when no table is open, as on a test's first call.
    act(CLOSE_TABLE);
    // Clears the window, model, count, limit and attribute filter an earlier case set, so a test
    // sets only what it needs after this call.
    record = AFActionRecord{};
    record.searchBy = searchBy;
    // The same text goes into all three fields; searchBy decides which of them the open goes by.
    record.name = record.path = record.guid = value;
    record.children = children;
  }
  std::vector<std::string> queriesOn(const char* route) const {
    std::vector<std::string> out;
    for (const auto& r : requestsOn(route)) out.push_back(queryOf(r));
    return out;
  }
};

TEST_F(FrameReaderTest, PathFramesFollowChildrenWithinTheWindow) {
  // Null start and end leave the window unset, which the requests show as 1970-01-01T00:00:01Z to
  // 9999-12-31T23:59:59Z. Rows compare in order, and the order is by level: Step 1 comes after
  // Phase B though it starts earlier. With the window 10:40 to 12:00, Phase A (ended 10:30) and
  // Step 1 (ended 10:10) drop out. Under LEAVES a frame with children gives no row, and a path
  // frame without children is its own row.
  struct Case {
    const char* name;
    const char16_t* path;
    int32_t children;
    const char16_t *start, *end;
    Rows rows;
  } cases[] = {
      {"none", batchPath, AF_CHILDREN_NO, nullptr, nullptr, {"Batch 1"}},
      {"none, outside the window", batchPath, AF_CHILDREN_NO, u"2024-03-05T00:00:00Z",
       u"2024-03-06T00:00:00Z", {}},
      {"immediate", batchPath, AF_CHILDREN_IMMEDIATE, nullptr, nullptr,
       {"Batch 1", "Phase A", "Phase B"}},
      {"all", batchPath, AF_CHILDREN_ALL, nullptr, nullptr,
       {"Batch 1", "Phase A", "Phase B", "Step 1"}},
      {"all, window over its end", batchPath, AF_CHILDREN_ALL, u"2024-03-01T10:40:00Z",
       u"2024-03-01T12:00:00Z", {"Batch 1", "Phase B"}},
      {"all, outside the window", batchPath, AF_CHILDREN_ALL, u"2024-03-05T00:00:00Z",
       u"2024-03-06T00:00:00Z", {}},
      {"leaves", batchPath, AF_CHILDREN_LEAVES, nullptr, nullptr, {"Phase B", "Step 1"}},
      {"a nested frame", u"\\\\AFSRV01\\Plant\\EventFrames[Batch 1]\\EventFrames[Phase A]",
       AF_CHILDREN_NO, nullptr, nullptr, {"Phase A"}},
      {"a leaf under leaves", u"\\\\AFSRV01\\Plant\\EventFrames[Batch 1]\\EventFrames[Phase B]",
       AF_CHILDREN_LEAVES, nullptr, nullptr, {"Phase B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table(AF_SEARCH_PATH, c.path, c.children);
    record.startTime = c.start;
    record.endTime = c.end;
    // The open succeeds even where the window excludes the frame, because it looks the path up
    // over all times; the window takes effect when rows are read.
    ASSERT_EQ(openWith(EVENTFRAME, AF_TIMES_GMT), 1) << statusText();
    EXPECT_EQ(rows({"EventName"}), c.rows);
    // No rows within the window is a plain end of the read, not an error.
    EXPECT_EQ(statusText(), "");
  }
}

TEST_F(FrameReaderTest, PathRequestsSearchOnceMoreAndReopenOnTheChildren) {
  table(AF_SEARCH_PATH, batchPath, AF_CHILDREN_IMMEDIATE);
  record.startTime = u"2024-03-01T00:00:00Z";
  record.endTime = u"2024-03-02T00:00:00Z";
  ASSERT_EQ(openWith(EVENTFRAME, 0), 1) << statusText();
  EXPECT_EQ(rows({"EventName"}), (Rows{"Batch 1", "Phase A", "Phase B"})) << statusText();
  // The first search is the open's, which finds the frame whenever it was; the second comes with
  // the first row read and carries the record's window. The whole query is compared, so the order
  // of its parameters counts too.
  EXPECT_EQ(queriesOn(searchRoute),
            (Rows{"startTime=1970-01-01T00:00:01Z&endTime=9999-12-31T23:59:59Z&"
                  "searchFullHierarchy=true&nameFilter=Batch 1&maxCount=1000",
                  "startTime=2024-03-01T00:00:00Z&endTime=2024-03-02T00:00:00Z&"
                  "nameFilter=Batch 1&searchFullHierarchy=true&maxCount=1000"}));
  const auto children = requestsOn(childRoute);
  ASSERT_EQ(children.size(), 1u);
  // IMMEDIATE asks with searchFullHierarchy=false; the whole subtree, as LEAVES needs it, is asked
  // for with true.
  EXPECT_EQ(queryOf(children[0]), "startTime=2024-03-01T00:00:00Z&endTime=2024-03-02T00:00:00Z&"
                                  "searchFullHierarchy=false&maxCount=1000");
  // The children are asked of the path frame itself, and one request brings both phases.
  EXPECT_EQ(children[0].objects, (Rows{"\\\\AFSRV01\\Plant\\EventFrames[Batch 1]"}));

  // A colon in the name: escaped as the open's filter is, and encoded once.
  table(AF_SEARCH_PATH, u"\\\\AFSRV01\\Plant\\EventFrames[Shift 06:00]", AF_CHILDREN_NO);
  ASSERT_EQ(openWith(EVENTFRAME, 0), 1) << statusText();
  EXPECT_EQ(rows({"EventName"}), (Rows{"Shift 06:00"})) << statusText();
  const auto searches = requestsOn(searchRoute);
  // Requests add up over the test: two searches from the first table, two from this one. The last
  // is the row read's search, not the open's.
  ASSERT_EQ(searches.size(), 4u);
  // The filter holds a backslash before the colon once the query is decoded. In the raw target,
  // %25 would be an encoded percent sign, the mark of a filter encoded twice.
  EXPECT_EQ(searches[3].queryValue("nameFilter"), "Shift 06\\:00");
  EXPECT_EQ(searches[3].target.find("%25"), std::string::npos) << searches[3].target;
}

TEST_F(FrameReaderTest, LeavesProbeEachFrameInTheWindow) {
  table(AF_SEARCH_PATH, batchPath, AF_CHILDREN_LEAVES);
  ASSERT_EQ(openWith(EVENTFRAME, 0), 1) << statusText();
  EXPECT_EQ(rows({"EventName"}), (Rows{"Phase B", "Step 1"}));
  // The path frame's probe, the reopen on its subtree, then one probe per frame of it.
  const auto children = requestsOn(childRoute);
  // One probe of Batch 1, one reopen, and a probe each for Phase A, Phase B and Step 1 make five.
  // Phase A's finds Step 1, so Phase A gives no row.
  ASSERT_EQ(children.size(), 5u);
  EXPECT_EQ(queryOf(children[0]), "startTime=1970-01-01T00:00:01Z&endTime=9999-12-31T23:59:59Z");
  EXPECT_EQ(queryOf(children[1]), "startTime=1970-01-01T00:00:01Z&endTime=9999-12-31T23:59:59Z&"
                                  "searchFullHierarchy=true&maxCount=1000");
  EXPECT_EQ(requestsOn(searchRoute).size(), 1u) << "a frame with children is not searched again";
}

// The scenario sets no GUID, so the test first finds the frame by name and takes the ID from its
// row.
TEST_F(FrameReaderTest, AGuidFindsItsFrameInEveryForm) {
  table(AF_SEARCH_NAME, u"Batch 1");
  ASSERT_EQ(openWith(EVENTFRAME, 0), 1) << statusText();
  ASSERT_EQ(act(GET_NEXT_ROW), 1) << statusText();
  const std::string dashed = cell("EventID");
  ASSERT_EQ(dashed.size(), 36u);
  std::string digits;
  for (char ch : dashed)
    if (ch != '-') digits += ch;
  // The three forms are 36, 32 and 38 characters long: with dashes, digits alone, and dashed
  // within braces.
  for (const std::string& form : {dashed, digits, "{" + dashed + "}"}) {
    SCOPED_TRACE(form);
    const std::u16string guid = wideText(form);
    table(AF_SEARCH_ID, guid.c_str());
    ASSERT_EQ(openWith(EVENTFRAME, 0), 1) << statusText();
    // EventID comes back dashed whichever form was searched for.
    EXPECT_EQ(rows({"EventName", "EventID"}), (Rows{"Batch 1|" + dashed}));
    EXPECT_EQ(statusText(), "");
  }
}

TEST_F(FrameReaderTest, AttributeRowsOfEachFrameWithItsValueAndFrame) {
  table(AF_SEARCH_NAME, u"*");
  ASSERT_EQ(openWith(EVENTFRAME_ATTRIBUTE, 0), 1) << statusText();
  // Counted with the table already open, so the compare after the read covers only what reading
  // the rows allocated.
  const size_t pools = host.liveKernelPools();
  // Temp shows 4, the value at Batch 1's end, not the tag's last value 5 a second later. Run 2 is
  // open and shows the ramp's last value, 1999; it has no description, template or referenced
  // element, hence the empty cells. Operator comes before Temp although the scenario lists it
  // second.
  EXPECT_EQ(rows({"AttributeName", "AttributePath", "Type", "Value", "Description", "Template",
                  "PrimaryElementPath", "EventPath"}),
            (Rows{"Operator|\\\\AFSRV01\\Plant\\EventFrames[Batch 1]|Operator|String|Ann|"
                  "Who ran it|Batch|\\\\AFSRV01\\Plant\\Area1\\Pump1|"
                  "\\\\AFSRV01\\Plant\\EventFrames[Batch 1]",
                  "Temp|\\\\AFSRV01\\Plant\\EventFrames[Batch 1]|Temp|Double|4||Batch|"
                  "\\\\AFSRV01\\Plant\\Area1\\Pump1|\\\\AFSRV01\\Plant\\EventFrames[Batch 1]",
                  "Ramp|\\\\AFSRV01\\Plant\\EventFrames[Run 2]|Ramp|Double|1999||||"
                  "\\\\AFSRV01\\Plant\\EventFrames[Run 2]"}));
  EXPECT_EQ(statusText(), "");
  EXPECT_EQ(host.liveKernelPools(), pools) << "value and referenced-element replies go once read";
  // One value request per attribute, one referenced-element request per frame.
  EXPECT_EQ(requestsOn("/piwebapi/streams/{webId}/value").size() +
                requestsOn("/piwebapi/attributes/{webId}/value").size(),
            3u);
  // Six frames: Batch 1, Phase A, Phase B, Step 1, Run 2 and the shift. Those without attributes
  // give no row but are still asked for their elements.
  EXPECT_EQ(requestsOn("/piwebapi/eventframes/{webId}/referencedelements").size(), 6u);
}

TEST_F(FrameReaderTest, ValueRowsKeepTheFrameWindow) {
  // An attribute without a stream does not end the read. It gives one row with the refusal as its
  // Value, Bad as its Status, and "." for the time and ValueN.
  const std::string operatorRow =
      "Operator|.|The attribute '\\\\AFSRV01\\Plant\\EventFrames[Batch 1]|Operator' has no "
      "stream: its data reference does not support this call.|.|Bad";
  // COUNT=3 shows that values outside the frame are not counted: the reply also holds 09:59:59,
  // and counting it would stop the read after 10:00:00.5. The Operator row takes nothing from the
  // count either, as COUNT=2 still gives two Temp rows. The request asks for maxCount=150000 in
  // each case, so the reader itself applies the count.
  struct Case {
    const char* name;
    uint32_t model, limit, count;
    const char* query;
    Rows rows;
  } cases[] = {
      // The query asks for the frame's window; the server answers its values in it.
      {"frame window", AF_MODEL_ARCHIVE, 0, 10,
       "startTime=2024-03-01T10:00:00Z&endTime=2024-03-01T11:00:00Z&boundaryType=Inside&"
       "maxCount=150000",
       {operatorRow, "Temp|10:00:00|2|2|Good", "Temp|10:00:00.5|3|3|Good",
        "Temp|11:00:00|4|4|Good"}},
      // LIMIT_TSDATA reads the table's window and keeps the values within the frame's, as
      // times; the refused stream's row stays.
      {"LIMIT_TSDATA", AF_MODEL_ARCHIVE, 1, 10,
       "startTime=1970-01-01T00:00:01Z&endTime=9999-12-31T23:59:59Z&boundaryType=Inside&"
       "maxCount=150000",
       {operatorRow, "Temp|10:00:00|2|2|Good", "Temp|10:00:00.5|3|3|Good",
        "Temp|11:00:00|4|4|Good"}},
      // COUNT keeps only the values inside the frame, and counts only those.
      {"COUNT with LIMIT_TSDATA", AF_MODEL_COUNT, 1, 10,
       "startTime=1970-01-01T00:00:01Z&endTime=9999-12-31T23:59:59Z&boundaryType=Inside&"
       "maxCount=150000",
       {operatorRow, "Temp|10:00:00|2|2|Good", "Temp|10:00:00.5|3|3|Good",
        "Temp|11:00:00|4|4|Good"}},
      {"COUNT=3 with LIMIT_TSDATA", AF_MODEL_COUNT, 1, 3,
       "startTime=1970-01-01T00:00:01Z&endTime=9999-12-31T23:59:59Z&boundaryType=Inside&"
       "maxCount=150000",
       {operatorRow, "Temp|10:00:00|2|2|Good", "Temp|10:00:00.5|3|3|Good",
        "Temp|11:00:00|4|4|Good"}},
      {"COUNT=2 with LIMIT_TSDATA", AF_MODEL_COUNT, 1, 2,
       "startTime=1970-01-01T00:00:01Z&endTime=9999-12-31T23:59:59Z&boundaryType=Inside&"
       "maxCount=150000",
       {operatorRow, "Temp|10:00:00|2|2|Good", "Temp|10:00:00.5|3|3|Good"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table(AF_SEARCH_NAME, u"Batch 1");
    record.dataModel = c.model;
    record.count = c.count;
    record.limitTsData = c.limit;
    // Requests of earlier cases stay in the list, so each case measures from here.
    const size_t before = requestsOn("/piwebapi/streams/{webId}/recorded").size();
    ASSERT_EQ(openWith(EVENTFRAME_TSDATA, AF_TIMES_GMT), 1) << statusText();
    Rows got;
    while (act(GET_NEXT_ROW)) {
      got.push_back(cell("AttributeName") + "|" + clock("Timestamp_GMT") + "|" + cell("Value") +
                    "|" + cell("ValueN") + "|" + cell("Status"));
      EXPECT_EQ(cell("EventPath"), "\\\\AFSRV01\\Plant\\EventFrames[Batch 1]");
    }
    EXPECT_EQ(statusText(), "");
    EXPECT_EQ(got, c.rows);
    const auto recorded = requestsOn("/piwebapi/streams/{webId}/recorded");
    // One request for Operator, which is refused, then one for Temp; the last one is therefore
    // Temp's.
    ASSERT_EQ(recorded.size(), before + 2);
    EXPECT_EQ(queryOf(recorded.back()), c.query);
  }
  // The PI point behind the row's attribute, and the value's Annotated flag.
  table(AF_SEARCH_NAME, u"Batch 1");
  record.dataModel = AF_MODEL_ARCHIVE;
  // With the attribute named, Operator's row does not come first: the first row is the value 2 at
  // 10:00:00, the one the scenario marks as annotated, and the next is 3, which is not.
  record.attribute = u"Temp";
  ASSERT_EQ(openWith(EVENTFRAME_TSDATA, 0), 1) << statusText();
  ASSERT_EQ(act(GET_NEXT_ROW), 1) << statusText();
  EXPECT_EQ(cell("PIPointPath") + "|" + cell("PointType") + "|" + cell("PointClass") + "|" +
                cell("Annotated"),
            "\\\\PISRV01\\Batch.Temp|Float64|classic|1");
  ASSERT_EQ(act(GET_NEXT_ROW), 1) << statusText();
  EXPECT_EQ(cell("Annotated"), "0");
}

TEST_F(FrameReaderTest, CountReadsAtMostCountValuesFromTheFrameStart) {
  table(AF_SEARCH_NAME, u"Run 2");
  record.dataModel = AF_MODEL_COUNT;
  record.count = 500;
  ASSERT_EQ(openWith(EVENTFRAME_TSDATA, AF_TIMES_GMT), 1) << statusText();
  const Rows got = rows({"AttributeName", "Timestamp_GMT"});
  EXPECT_EQ(statusText(), "");
  // The tag has 2000 values in the frame, so the read ends by the count and not for want of
  // values.
  ASSERT_EQ(got.size(), 500u);
  const auto recorded = requestsOn("/piwebapi/streams/{webId}/recorded");
  ASSERT_EQ(recorded.size(), 1u);
  // Run 2 has no end, so the request ends at "*", the current time. It does not carry the 500,
  // which is applied to the values as they are read.
  EXPECT_EQ(queryOf(recorded[0]),
            "startTime=2024-03-02T00:00:00Z&endTime=*&boundaryType=Inside&maxCount=150000");
}

TEST_F(FrameReaderTest, AFailedRequestEndsTheReadWithItsTextAfterThePrefix) {
  // The field after is how many requests on the route succeed before the fault sets in. For "a
  // child's probe" these four are Batch 1's probe, the reopen, and the probes of Phase A and Phase
  // B; Step 1's fails, so Phase B is already out as a row. For the second path search, the one
  // that passes is the open's. For "a stream" it is Operator's, whose refusal is a row, while the
  // error for Temp ends the read.
  struct Case {
    const char* name;
    uint32_t kind;
    int32_t searchBy;
    const char16_t* value;
    int32_t children;
    std::string route;
    int after;
    Rows rows;
  } cases[] = {
      {"path frame's child probe", EVENTFRAME, AF_SEARCH_PATH, batchPath, AF_CHILDREN_LEAVES,
       childRoute, 0, {}},
      {"a child's probe", EVENTFRAME, AF_SEARCH_PATH, batchPath, AF_CHILDREN_LEAVES, childRoute,
       4, {"Phase B"}},
      {"the path frame searched again", EVENTFRAME, AF_SEARCH_PATH, batchPath, AF_CHILDREN_ALL,
       searchRoute, 1, {}},
      {"the children reopen", EVENTFRAME_ATTRIBUTE, AF_SEARCH_PATH, batchPath, AF_CHILDREN_ALL,
       childRoute, 0, {"Operator", "Temp"}},
      {"a frame's attribute page", EVENTFRAME_ATTRIBUTE, AF_SEARCH_NAME, u"*", AF_CHILDREN_ALL,
       "/piwebapi/eventframes/{webId}/attributes", 1, {"Operator", "Temp"}},
      {"a frame's referenced elements", EVENTFRAME_ATTRIBUTE, AF_SEARCH_NAME, u"*",
       AF_CHILDREN_ALL, "/piwebapi/eventframes/{webId}/referencedelements", 1,
       {"Operator", "Temp"}},
      {"a stream", EVENTFRAME_TSDATA, AF_SEARCH_NAME, u"Batch 1", AF_CHILDREN_ALL,
       "/piwebapi/streams/{webId}/recorded", 1, {"Operator"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(R"([{"kind": "error", "status": 500, "path": ")" + c.route +
          R"(", "after": )" + std::to_string(c.after) + R"(, "message": "Frames refused."}])");
    table(c.searchBy, c.value, c.children);
    record.dataModel = AF_MODEL_ARCHIVE;
    // The open succeeds in each case; the fault is met only while rows are read.
    ASSERT_EQ(openWith(c.kind, 0), 1) << statusText();
    const size_t pools = host.liveKernelPools();
    const char* name = c.kind == EVENTFRAME ? "EventName" : "AttributeName";
    EXPECT_EQ(rows({name}), c.rows);
    EXPECT_NE(statusText().find("Frames refused."), std::string::npos) << statusText();
    // Closes before the next case's start replaces the simulator. The next table call closes the
    // same record again, so closing twice has to work.
    act(CLOSE_TABLE);
    // The count was taken with the table open, so the close may bring it lower but not higher.
    EXPECT_LE(host.liveKernelPools(), pools) << "the close leaves nothing of the table alive";
    EXPECT_EQ(actionState(&record)->eventFrameEnumerator, nullptr);
  }
}

TEST_F(FrameReaderTest, AFailedFramePageEndsTheReadAfterItsFirstPage) {
  // Set before start, so that it already holds when start connects again.
  setPageSize(2);
  start(R"([{"kind": "error", "status": 500, "path": ")" + std::string(searchRoute) +
        R"(", "after": 1, "message": "Page refused."}])");
  table(AF_SEARCH_NAME, u"*");
  ASSERT_EQ(openWith(EVENTFRAME, 0), 1) << statusText();
  // The search by name takes in nested frames, so Phase A is the second frame of the first page.
  // The fault lets that page through and refuses the next, and the rows already received still
  // come out before the read ends.
  EXPECT_EQ(rows({"EventName"}), (Rows{"Batch 1", "Phase A"}));
  EXPECT_NE(statusText().find("Page refused."), std::string::npos) << statusText();
}

}  // namespace
