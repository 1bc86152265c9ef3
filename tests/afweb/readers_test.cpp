// GET_NEXT_ROW through zovafnet's vector against the simulator: the rows of the element and
// element-attribute tables as the engine receives them, the requests behind them, and the
// failures that end a read with the request's text in place of rows dropped unseen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "afweb/action.h"
#include "rest/call.h"
#include "tests/afweb/reader_fixture.h"

namespace {

// Pump1 alone has attributes, one of each kind the tests need: an enumeration value, a point
// attribute, one whose point PISRV01 does not have, and a static text. They are listed out of name
// order, while the rows are expected by name: Flow, Level, Model, Status.
const std::string readerElements = R"([
  {"name": "Area1", "template": "Area", "categories": ["Process"], "description": "Area one",
   "elements": [
    {"name": "Pump1", "template": "Pump", "categories": ["Equipment"],
     "attributes": [
       {"name": "Status", "type": "EnumerationValue", "typeQualifier": "Pump Status",
        "value": {"name": "Running", "value": 1}},
       {"name": "Level", "units": "m", "point": "\\\\PISRV01\\Tank1.Level",
        "categories": ["Process Data"]},
       {"name": "Flow", "units": "m3/h", "point": "\\\\PISRV01\\NoSuch"},
       {"name": "Model", "value": "CP-200"}]}]},
  {"name": "Area2", "template": "Area"}])";
// The ramp starts at 1 and rises by 0.04 with each step of five minutes, so the archive from 00:00
// to 00:10 reads 1, 1.04 and 1.08.
const std::string readerMembers = R"("dataServers": [{"name": "PISRV01", "points": [
    {"name": "Tank1.Level", "pointType": "Float64",
     "values": {"kind": "ramp", "origin": "2024-01-01T00:00:00Z", "step": "5m",
                "period": 86400, "offset": 1, "slope": 0.04}}]}])";

// Every test begins connected to the plant above, with no table open. A test that needs faults or
// other content starts another simulator and connects to it again.
class ReaderTest : public AFReaderFixture {
 protected:
  void SetUp() override {
    AFReaderFixture::SetUp();
    start();
  }
  void start(const std::string& faults = "") { startPlant(readerElements, readerMembers, faults); }
};

TEST_F(ReaderTest, ElementRowsShowRootParentAndChildren) {
  ASSERT_EQ(open(ELEMENT), 1) << statusText();
  // A child follows its parent directly, so Pump1 comes between the two areas. Categories are
  // closed by a semicolon even when there is one, and a root element has an empty Parent.
  EXPECT_EQ(rows({"ElementName", "Type", "Path", "HasChildren", "IsRoot", "Categories",
                  "Template", "Parent"}),
            (std::vector<std::string>{
                "Area1|None|\\\\AFSRV01\\Plant\\Area1|1|1|Process;|Area|",
                "Pump1|None|\\\\AFSRV01\\Plant\\Area1\\Pump1|0|0|Equipment;|Pump|Area1",
                "Area2|None|\\\\AFSRV01\\Plant\\Area2|0|1||Area|"}));
  EXPECT_EQ(statusText(), "") << "the end of a table is no failure";
  // rows() ends with a GET_NEXT_ROW that finds nothing, and that call is not counted.
  EXPECT_EQ(record.rowsDelivered, 3u);
}

// From a server whose elements do not say whether they have children, each row asks; a probe
// that fails leaves HasChildren unknown: the missing value, one WARNING for the table naming
// the element and the server's text, and the read goes on.
TEST_F(ReaderTest, HasChildrenOfAFailedProbeIsMissing) {
  struct Case {
    const char* name;
    std::string faults;
    std::vector<std::string> rows;
    std::vector<std::string> warnings;
  } cases[] = {
      {"probed", "", {"Area1|1|Area", "Pump1|0|Pump", "Area2|0|Area"}, {}},
      {"every probe fails",
       R"([{"kind": "error", "status": 500, "path": "/piwebapi/elements/{webId}/elements",)"
       R"( "message": "Probe refused."}])",
       {"Area1|.|Area", "Pump1|.|Pump", "Area2|.|Area"},
       {"HasChildren is missing for element '\\\\AFSRV01\\Plant\\Area1': asking for its "
        "children failed: Probe refused."}},
      {"one probe fails",
       R"([{"kind": "error", "status": 502, "path": "/piwebapi/elements/{webId}/elements",)"
       R"( "object": "\\\\AFSRV01\\Plant\\Area1\\Pump1", "message": "Pump1 is away."}])",
       {"Area1|1|Area", "Pump1|.|Pump", "Area2|0|Area"},
       {"HasChildren is missing for element '\\\\AFSRV01\\Plant\\Area1\\Pump1': asking for "
        "its children failed: Pump1 is away."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startPlant(readerElements, readerMembers + R"(, "omitHasChildren": true)", c.faults);
    // Taken after the connection is made, so that the warnings gathered below come from this table
    // alone.
    const size_t logged = host.logLines().size();
    ASSERT_EQ(open(ELEMENT), 1) << statusText();
    // A failed probe costs its own cell and nothing else: the dot is how cell() shows a missing
    // value, and the Template beside it still arrives.
    EXPECT_EQ(rows({"ElementName", "HasChildren", "Template"}), c.rows);
    EXPECT_EQ(statusText(), "");
    std::vector<std::string> warnings;
    for (size_t i = logged; i < host.logLines().size(); ++i)
      if (host.logLines()[i].kind == 2) warnings.push_back(host.logLines()[i].text);
    // When every probe fails, three rows have a missing value but one warning is expected, for
    // Area1, the first element read.
    EXPECT_EQ(warnings, c.warnings);
    // Closed here because the next case replaces the connection before its open() would get round
    // to closing the old table.
    act(CLOSE_TABLE);
  }
}

TEST_F(ReaderTest, HideOptVarsFillsOnlyTheDefaultColumns) {
  ASSERT_EQ(open(ELEMENT, AF_DEFAULT_COLUMNS_ONLY), 1) << statusText();
  ASSERT_EQ(columns.size(), 4u);
  // Counted after the open, so that requests the open itself may send to this route are not taken
  // for child probes.
  const size_t probes = requestsOn("/piwebapi/elements/{webId}/elements").size();
  EXPECT_EQ(rows({"ElementName", "Path"}).size(), 3u);
  EXPECT_EQ(requestsOn("/piwebapi/elements/{webId}/elements").size(), probes)
      << "no child probe for a column not shown";
}

TEST_F(ReaderTest, ALongPathArrivesOneUnitPastTheColumn) {
  const std::string longName(1500, 'P');
  simulator(afScenario(R"([{"name": ")" + longName + R"("}])", readerMembers));
  ASSERT_NE(connect(), nullptr) << statusText();
  ASSERT_NE(connectDatabase(u"Plant"), nullptr) << statusText();
  // openWith() copies this into the record, so it has to be set before the open.
  maxTextLength = 0;  // the columns' own lengths
  // Default columns only: the child probe of so long a name has no URL that fits.
  ASSERT_EQ(open(ELEMENT, AF_DEFAULT_COLUMNS_ONLY), 1) << statusText();
  ASSERT_EQ(act(GET_NEXT_ROW), 1) << statusText();
  EXPECT_EQ(cell("Path").size(), 1025u);
  EXPECT_EQ(cell("ElementName").size(), 260u);
}

TEST_F(ReaderTest, AttributeRowsShowTypeValueAndSettings) {
  ASSERT_EQ(open(ELEMENT_ATTRIBUTE), 1) << statusText();
  // The change is made after GET_VARS has described the columns and before the first row is read,
  // so the reader has to look at the column types when it fills a row.
  record.columns[7].type = AF_COLUMN_NONE;  // Template dropped by the engine
  const std::vector<std::string> got =
      rows({"AttributeName", "Type", "Value", "UnitOfMeasure", "DataReference", "Settings",
            "ElementPath"});
  ASSERT_EQ(got.size(), 4u) << statusText();
  // The bad tag's 410 text is its value; the table goes on after it.
  EXPECT_EQ(got[0],
            "Flow|Double|PI Point not found '\\\\PISRV01\\NoSuch'.|m3/h|PI Point|"
            "\\\\PISRV01\\NoSuch|\\\\AFSRV01\\Plant\\Area1\\Pump1");
  // The first 13 units are the name, the type and their bars. The value that follows is left
  // unchecked, and the next line looks for the texts behind it.
  EXPECT_EQ(got[1].substr(0, 13), "Level|Double|");
  EXPECT_NE(got[1].find("|m|PI Point|\\\\PISRV01\\Tank1.Level|"), std::string::npos) << got[1];
  // The four bars in a row are the empty unit, data reference and settings of an attribute that
  // holds a plain value.
  EXPECT_EQ(got[2], "Model|String|CP-200||||\\\\AFSRV01\\Plant\\Area1\\Pump1");
  // An enumeration attribute shows the name of its set as the type and the name of its value,
  // Running, not the number 1.
  EXPECT_EQ(got[3], "Status|Pump Status|Running||||\\\\AFSRV01\\Plant\\Area1\\Pump1");
  EXPECT_EQ(statusText(), "") << "the table ends cleanly after the bad tag's row";
  EXPECT_TRUE(requestsOn("/piwebapi/attributetemplates/{webId}").empty())
      << "no template request for a dropped column";
}

TEST_F(ReaderTest, FailedPagesFailTheReadAfterThePrefix) {
  struct Case {
    const char* name;
    uint32_t kind;
    const char* route;
    size_t rowsBefore;
  } cases[] = {
      {"attribute page", ELEMENT_ATTRIBUTE, "/piwebapi/elements/{webId}/attributes", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(std::string(R"([{"kind": "error", "status": 500, "path": ")") + c.route +
          R"(", "message": "Probe refused."}])");
    // The open succeeds in spite of the fault, because the attribute pages are not requested until
    // a row is read. The failure therefore has to show in GET_NEXT_ROW.
    ASSERT_EQ(open(c.kind), 1) << statusText();
    const size_t pools = host.liveKernelPools();
    EXPECT_EQ(rows({"Path"}).size(), c.rowsBefore);
    // GET_NEXT_ROW answers 0 both at the end of a table and on a failure, so the status text is
    // what tells them apart. It is read before the close below, since act() clears it.
    EXPECT_NE(statusText().find("Probe refused."), std::string::npos) << statusText();
    act(CLOSE_TABLE);
    // The count was taken with the table open, so a close that also frees the open's own memory
    // may bring it lower, but nothing of the failed read may remain on top.
    EXPECT_LE(host.liveKernelPools(), pools);
  }
}

// A stream the server refuses becomes one row and not a failed read: no time, the server's text as
// the value, status Bad and an empty point path. The point attribute gives three rows for ten
// minutes, as both ends of the range count.
TEST_F(ReaderTest, TimeSeriesRowsOfAttributesWithBadRowsOfRefusedStreams) {
  struct Case {
    const char* name;
    const char16_t* attribute;
    std::vector<std::string> rows;
  } cases[] = {
      {"point attribute", u"Level",
       {"Level|00:00:00|1|Good|\\\\PISRV01\\Tank1.Level", "Level|00:05:00|1.04|Good|\\\\PISRV01\\Tank1.Level",
        "Level|00:10:00|1.08|Good|\\\\PISRV01\\Tank1.Level"}},
      {"gone point: 410", u"Flow", {"Flow|.|PI Point not found '\\\\PISRV01\\NoSuch'.|Bad|"}},
      {"static attribute: 409", u"Model", {"Model|.|The attribute '\\\\AFSRV01\\Plant\\Area1\\Pump1|Model' has no stream: its "
        "data reference does not support this call.|Bad|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    act(CLOSE_TABLE);
    // open() would wipe the options set below, so the test does the close and the wipe itself and
    // then calls openWith().
    record = AFActionRecord{};
    record.dataModel = AF_MODEL_ARCHIVE;
    record.startTime = u"2024-01-01T00:00:00Z";
    record.endTime = u"2024-01-01T00:10:00Z";
    record.attribute = c.attribute;
    ASSERT_EQ(openWith(TSDATA_ATTRIBUTE, AF_TIMES_GMT), 1) << statusText();
    std::vector<std::string> got;
    // Unlike rows(), this loop does not clear the buffers between rows. Later rows of an attribute
    // leave its name and point path as the first one wrote them, so clearing would make them read
    // as empty.
    while (act(GET_NEXT_ROW)) {
      const double t = columns[2].value;
      char clock[16] = ".";
      if (!isHostMissing(t)) {
        // The value counts seconds, so the remainder of 86400 is the time of day: 300 gives
        // 00:05:00.
        const int64_t s = static_cast<int64_t>(t) % 86400;
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
      }
      got.push_back(cell("AttributeName") + "|" + clock + "|" + cell("Value") + "|" +
                    cell("Status") + "|" + cell("PIPointPath"));
    }
    EXPECT_EQ(statusText(), "");
    EXPECT_EQ(got, c.rows);
  }
}

// Later value rows of an attribute leave its texts where its first row wrote them, marked
// for the engine; the next attribute writes its own afresh.
TEST_F(ReaderTest, ValueRowsOfOneAttributeKeepItsTextsAndTheNextWritesItsOwn) {
  // The fixture is new for each test and SetUp opens no table, so the record is still zeroed and
  // needs no close or wipe first.
  record.dataModel = AF_MODEL_ARCHIVE;
  record.startTime = u"2024-01-01T00:00:00Z";
  record.endTime = u"2024-01-01T00:10:00Z";
  ASSERT_EQ(openWith(TSDATA_ATTRIBUTE, AF_TIMES_GMT), 1) << statusText();
  // Reads the flag as the latest row left it. A name that matches no column would read as written,
  // so a misspelled one would not be noticed in a row expected to say so.
  auto kept = [this](const char* name) {
    for (const AFColumnDesc& c : columns)
      if (narrowText(c.name) == name) return (c.flags & AF_COLUMN_TEXT_KEPT) != 0;
    return false;
  };
  std::vector<std::string> got;
  // The buffers are left alone between rows on purpose: a text marked as kept must still be
  // readable from the attribute's first row.
  while (act(GET_NEXT_ROW))
    got.push_back(cell("AttributeName") + "|" + cell("PIPointPath") + "|" +
                  (kept("AttributeName") ? "kept" : "written") + "|" +
                  (kept("ElementPath") ? "kept" : "written") + "|" +
                  (kept("Value") ? "kept" : "written"));
  EXPECT_EQ(statusText(), "");
  // An ASSERT, because the range taken below would run past the end of a shorter list. Rows after
  // the fifth are not compared.
  ASSERT_GE(got.size(), 5u);
  // Flow gives one row, Level three and Model one. Level's second and third rows keep the name and
  // path, while Value is written afresh in each of them.
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5),
            (std::vector<std::string>{
                "Flow||written|written|written",
                "Level|\\\\PISRV01\\Tank1.Level|written|written|written",
                "Level|\\\\PISRV01\\Tank1.Level|kept|kept|written",
                "Level|\\\\PISRV01\\Tank1.Level|kept|kept|written",
                "Model||written|written|written"}));
}

TEST_F(ReaderTest, EventFrameRowsWithPrimaryElementAndOpenEnd) {
  // Event frames are a member beside the elements, so their text is appended to the element list
  // and the plant is started again in place of the one from SetUp.
  simulator(afScenario(readerElements + R"(,
   "eventFrames": [
     {"name": "Batch 1", "template": "Batch", "start": "2024-03-01T00:00:00Z",
      "end": "2024-03-01T06:00:00Z", "categories": ["Process"],
      "referencedElements": ["\\\\AFSRV01\\Plant\\Area1\\Pump1"]},
     {"name": "Batch 2", "template": "Batch", "start": "2024-03-01T08:00:00Z"}])",
                       readerMembers));
  ASSERT_NE(connect(), nullptr) << statusText();
  ASSERT_NE(connectDatabase(u"Plant"), nullptr) << statusText();
  ASSERT_EQ(open(EVENTFRAME, AF_TIMES_GMT), 1) << statusText();
  std::vector<std::string> got;
  // The fourth column is the end time. Batch 2 has no end, so the value is missing and the row
  // reads open.
  while (act(GET_NEXT_ROW))
    got.push_back(cell("EventName") + "|" + (isHostMissing(columns[3].value) ? "open" : "ended") +
                  "|" + cell("EventPath") + "|" + cell("Categories") + "|" + cell("Template") +
                  "|" + cell("PrimaryElementPath"));
  EXPECT_EQ(statusText(), "");
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Batch 1|ended|\\\\AFSRV01\\Plant\\EventFrames[Batch 1]|Process;|Batch|"
                     "\\\\AFSRV01\\Plant\\Area1\\Pump1",
                     "Batch 2|open|\\\\AFSRV01\\Plant\\EventFrames[Batch 2]||Batch|"}));
}

// The targets of the requests sent since the log held `from` of them.
std::vector<std::string> targetsSince(const std::vector<piwebsim::LoggedRequest>& log, size_t from) {
  std::vector<std::string> targets;
  // Method and full target are joined, so two lists are equal when the same requests went out in
  // the same order, queries included.
  for (size_t i = from; i < log.size(); ++i) targets.push_back(log[i].method + " " + log[i].target);
  return targets;
}

TEST_F(ReaderTest, ResetStartsAgainAtRowOneWithTheSameRequests) {
  const size_t beforeOpen = requests().size();
  ASSERT_EQ(open(ELEMENT), 1) << statusText();
  ASSERT_EQ(act(GET_NEXT_ROW), 1) << statusText();
  // Taken before further rows are read, so it holds the requests of the open and of the first row.
  // The reset is not followed by GET_NVARS or GET_VARS, so equality below also needs those two to
  // have sent nothing.
  const std::vector<std::string> firstRow = targetsSince(requests(), beforeOpen);
  // Two more rows reach Area2, the last of three, so the reset starts from a table read as far as
  // its last row.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(act(GET_NEXT_ROW), 1) << statusText();
  EXPECT_EQ(cell("ElementName"), "Area2");
  const size_t beforeReset = requests().size();
  ASSERT_EQ(act(RESET_TABLE), 1) << statusText();
  // The columns and buffers bound after the open are used again without another GET_VARS, so the
  // reset has to leave the record's columns in place.
  ASSERT_EQ(act(GET_NEXT_ROW), 1) << statusText();
  EXPECT_EQ(cell("ElementName"), "Area1");
  EXPECT_EQ(record.rowsDelivered, 1u);
  // The reset reopens the element set and the first row probes its children again, as the
  // open and first row did the first time.
  EXPECT_EQ(targetsSince(requests(), beforeReset), firstRow);
}

}  // namespace
