// ExecuteAFAction without the server: the column counts and descriptors of the eight tables
// (HIDEOPTVARS, maxTextLength, the GMT names and flags), the TimeRange check, the answer an
// unknown action gets, and FreeAFAction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "afweb/action.h"
#include "afweb/connection.h"
#include "afweb/columns.h"
#include "frame/hostcall.h"
#include "rest/rest.h"
#include "tests/common/host_fixture.h"
#include "tests/common/recorded_texts.h"

namespace {

// Runs actions against one record, reused within a test, so fields set for one call stay in force
// for the next unless the test changes them.
class ActionTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    const uint8_t zeroed[64] = {};
    // The journal is the only connection member filled in; the rest stays zero, which suffices
    // because these tests never reach a server. Both handles of the record point to this same
    // connection.
    connection.journal = objCall<kernelCreateJournal>(kernel, zeroed, 0, "zovafnet");
    record.databaseHandle = &connection;
    record.serverHandle = &connection;
  }
  void TearDown() override {
    objCall<journalDestroy>(connection.journal);
    for (const std::string& v : host.violations()) ADD_FAILURE() << v;
  }
  int32_t execute(uint32_t action) {
    record.action = action;
    return ExecuteAFAction(&record, status);
  }
  // GET_NVARS then GET_VARS into columns; the descriptors as "name:type:length".
  std::vector<std::string> describe() {
    // The count must come first, as it sizes the array. The pointer is taken after assign, which
    // may reallocate the vector. Each call replaces the earlier descriptors, so a test must check
    // columns before describing again.
    EXPECT_EQ(execute(GET_NVARS), 1) << byteText(status);
    columns.assign(record.columnCount, AFColumnDesc{});
    record.columns = columns.data();
    EXPECT_EQ(execute(GET_VARS), 1) << byteText(status);
    std::vector<std::string> out;
    for (const AFColumnDesc& d : columns)
      out.push_back(byteText(d.name) + ":" + std::to_string(d.type) + ":" + std::to_string(d.length));
    return out;
  }

  AFCONNECTION connection{};
  AFActionRecord record{};
  std::vector<AFColumnDesc> columns;
  char16_t status[bridgeStatusUnits] = {};
};

TEST_F(ActionTest, EachTableCountsItsColumnsAndHideOptVarsOnlyItsDefaults) {
  struct Case {
    uint32_t kind;
    uint32_t all, defaults;
  } cases[] = {
      {ELEMENT, 10, 4},         {ELEMENT_ATTRIBUTE, 14, 6},    {TSDATA_ATTRIBUTE, 14, 6},
      {TSDATA_PIPOINT, 13, 6},  {TSDATA_SUMMARY, 11, 7},       {EVENTFRAME, 10, 4},
      {EVENTFRAME_ATTRIBUTE, 13, 6}, {EVENTFRAME_TSDATA, 15, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    record.table = c.kind;
    record.flags = 0;
    EXPECT_EQ(execute(GET_NVARS), 1);
    EXPECT_EQ(record.columnCount, c.all);
    record.flags = AF_DEFAULT_COLUMNS_ONLY;
    EXPECT_EQ(execute(GET_NVARS), 1);
    EXPECT_EQ(record.columnCount, c.defaults);
    // Every default column comes before the first optional one.
    const AFColumnTableRow* rows = columnTableOfKind(c.kind);
    // For ELEMENT, with 10 columns and 4 defaults, rows 0 to 3 must be marked default and rows 4
    // to 9 not. Row 10 has a null name, which ends the table.
    for (uint32_t i = 0; i < c.all; ++i) EXPECT_EQ(rows[i].isDefault, i < c.defaults ? 1u : 0u);
    EXPECT_EQ(rows[c.all].name, nullptr);
  }
  // An unknown kind leaves the count as it was.
  record.table = 9;
  // The 77 matches no table's count, so finding it again proves that the field was not written,
  // even though the action reports success.
  record.columnCount = 77;
  EXPECT_EQ(execute(GET_NVARS), 1);
  EXPECT_EQ(record.columnCount, 77u);
}

TEST_F(ActionTest, DescriptorsCutTextsToMaxTextLengthAndGiveFixedLengthsOtherwise) {
  record.table = TSDATA_ATTRIBUTE;
  // With a limit of 100, names, paths and Value take length 100, while Status and DataReference
  // keep 32 and the numeric columns keep 8.
  record.maxTextLength = 100;
  EXPECT_EQ(describe(), (std::vector<std::string>{
                            "AttributeID:4:36", "AttributeName:1:100", "Timestamp:3:8",
                            "Type:1:100", "Value:1:100", "Status:1:32", "Questionable:2:8",
                            "Annotated:2:8", "Substituted:2:8", "DataReference:1:32",
                            "PIPointID:2:8", "PIPointPath:1:100", "ElementID:4:36",
                            "ElementPath:1:100"}));
  // Index 2 is Timestamp: it carries the connection, while the text column AttributeName gets
  // none. Its flags are 0 because AF_TIMES_GMT is not set.
  EXPECT_EQ(columns[2].connection, &connection);
  EXPECT_EQ(columns[2].flags, 0u);
  EXPECT_EQ(columns[1].connection, nullptr);

  // Zero means no limit rather than zero length: Value returns to 4000 and PIPointPath to its own
  // 1155.
  record.maxTextLength = 0;
  const std::vector<std::string> whole = describe();
  EXPECT_EQ(whole[4], "Value:1:4000");
  EXPECT_EQ(whole[11], "PIPointPath:1:1155");
}

TEST_F(ActionTest, TimesInGmtNameTheirColumnsAndFlagThem) {
  record.table = EVENTFRAME;
  // The two flags work independently: one cuts the table to its four defaults, the other renames
  // and marks the times at index 2 and 3. EventID keeps flags 0.
  record.flags = AF_TIMES_GMT | AF_DEFAULT_COLUMNS_ONLY;
  record.maxTextLength = 256;
  EXPECT_EQ(describe(), (std::vector<std::string>{"EventID:4:36", "EventName:1:256",
                                                  "StartTime_GMT:3:8", "EndTime_GMT:3:8"}));
  EXPECT_EQ(columns[2].flags, static_cast<uint32_t>(AF_COLUMN_UTC));
  EXPECT_EQ(columns[3].flags, static_cast<uint32_t>(AF_COLUMN_UTC));
  EXPECT_EQ(columns[0].flags, 0u);
}

TEST_F(ActionTest, GetVarsWithoutCountOrArrayWritesNothing) {
  record.table = ELEMENT;
  // Each half removes one precondition: first a valid array with count 0, then count 4 with a null
  // array. Both report success, and the zeroed name shows that the descriptor stayed untouched.
  AFColumnDesc one{};
  record.columns = &one;
  record.columnCount = 0;
  EXPECT_EQ(execute(GET_VARS), 1);
  EXPECT_EQ(one.name[0], 0);
  record.columnCount = 4;
  record.columns = nullptr;
  EXPECT_EQ(execute(GET_VARS), 1);
}

TEST_F(ActionTest, OpenRefusesTheSameStartAndEndOfTimeSeriesTables) {
  // The two texts differ only in the case of the last letter, so the refusal shows that the
  // comparison ignores case.
  record.startTime = u"*-1d";
  record.endTime = u"*-1D";
  for (uint32_t kind : {TSDATA_ATTRIBUTE, TSDATA_SUMMARY, EVENTFRAME, EVENTFRAME_TSDATA}) {
    record.table = kind;
    EXPECT_EQ(execute(OPEN_TABLE), 0) << kind;
    EXPECT_EQ(byteText(status), "Invalid TimeRange: START and END time may not be the same.");
  }
}

TEST_F(ActionTest, AnUnknownActionIssuesTheJournalStatusThenTheUnspecifiedError) {
  host.clearRecordings();
  for (uint32_t action : {0u, 7u, 99u}) {
    EXPECT_EQ(execute(action), 0) << action;
    EXPECT_EQ(byteText(status), "Unspecified error during ExecuteAFAction.");
  }
  // The recordings were cleared before the loop, so three entries for three actions means one
  // issued status per action.
  EXPECT_EQ(host.issued().size(), 3u);
}

TEST_F(ActionTest, CloseIsSafeOnARecordNeverOpenedAndTwice) {
  // The record has only its handles set, so the first close finds nothing to release; the second
  // shows that closing leaves a state that can be closed again.
  EXPECT_EQ(execute(CLOSE_TABLE), 1);
  EXPECT_EQ(execute(CLOSE_TABLE), 1);
  EXPECT_EQ(byteText(status), "");
}

TEST_F(ActionTest, FreeAFActionZeroFillsTheRecordAndEmptiesTheStatus) {
  // The fill also overwrites the handles and other pointers in the record, so FreeAFAction must
  // clear them without following them. The connection is a separate member, so TearDown can still
  // destroy its journal.
  std::memset(&record, 0x5A, sizeof record);
  status[0] = u'x';
  FreeAFAction(&record, status);
  const AFActionRecord zero{};
  EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0);
  EXPECT_EQ(status[0], 0);
}

}  // namespace
