// Reading rows and positioning: rows of each table kind, date division, cut texts counted and
// reported at close, _index numbering, the TAGLIST join (also with the Tag column deselected,
// and ending at the table's end), end of rows versus failure, rewind, trace suspension, and
// the close: request and join table released, points read, an abandoned creation deleted.
#include <cstring>

#include "pieng/table.h"
#include "tests/pieng/engine_fixture.h"
#include "zovhost/hosttables.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr double jan1 = 2082844800;  // 2026-01-01T00:00:00 as a host datetime
// Hours after jan1, written the way the row reader writes numbers, so that rows compare as text:
// at(1) is "2082848400".
std::string at(double hours) {
  char s[40];
  std::snprintf(s, sizeof s, "%.15g", jan1 + hours * 3600);
  return s;
}
// The eight bytes as they lie in memory, which is how the cut-text note carries its 64-bit
// arguments.
std::string int64Bytes(int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

class RowsTest : public LibraryFixture {
 protected:
  // Unlike a bare tag list, this WORK.TAGS has SITE and WEIGHT beside TAG, so a join has one
  // character and one numeric variable to add.
  void SetUp() override {
    LibraryFixture::SetUp();
    zov::defineTable(host, "WORK", "TAGS",
                     {{"TAG", zov::charType, 32}, {"SITE", zov::charType, 8}, {"WEIGHT", zov::numType, 8}},
                     {{std::string("SINUSOID"), std::string("north"), 1.5},
                      {std::string("CDT158"), std::string("south"), 2.0}});
  }
  // Numbers come with their own times; texts are placed a minute apart, the first at jan1 + 60. A
  // failed ASSERT leaves only this helper, and the test that called it runs on.
  void addPoint(const char16_t* name, const char16_t* type, std::vector<std::pair<double, double>> numbers,
                std::vector<std::u16string> texts = {}) {
    NativePoint p{};
    p.name = name;
    p.pointType = type;
    ASSERT_EQ(control->addPoint(&p), 0);
    for (auto [time, number] : numbers) {
      NativeValue v{};
      v.datetime = time;
      v.number = number;
      ASSERT_EQ(control->addValue(name, &v), 0);
    }
    double time = jan1;
    for (const std::u16string& t : texts) {
      NativeValue v{};
      // The time is advanced before it is stored, so no two texts share a timestamp.
      v.datetime = time += 60;
      v.text = t.c_str();
      ASSERT_EQ(control->addValue(name, &v), 0);
    }
  }
  // Open and describe; the host's date format on the Timestamp column when asked.
  void openAndDescribe(const std::string& name, const std::string& options, std::vector<std::string> deselect = {},
                       bool dateTimestamp = false) {
    ASSERT_EQ(openTable(o, "pi", name, options), 0u);
    // Must stand between open and describe, as describe is the step that takes the selection into
    // account.
    o.deselect = std::move(deselect);
    ASSERT_EQ(describe(o), 0u);
    // Index 1 is Timestamp in the table's own order (Tag, Timestamp, Value, Status) and stays so
    // when columns are deselected. It is set after describe, as the host settles its formats only
    // once it knows the columns.
    if (dateTimestamp) o.table()->hostColumns[1].timeClass = timeClassDate;
  }
};

struct RowsCase {
  std::string name, options;
  Rows rows;
  bool longCharacters = false;
};

TEST_F(RowsTest, EachTableKindDeliversItsRows) {
  const std::string window = " end='2026-01-01T02:00:00Z'";
  // Both ends of the window are included: BA:TEMP.1 from 6 to 9 gives the rows at 6 and at 9. A
  // numeric point in a bad state gives a missing value, ".", with the state's text in Status.
  // Without hideflags three flag columns follow, which is why the BA:TEMP.1 rows have seven cells.
  const RowsCase cases[] = {
      {"SINUSOID", "hideflags=yes" + window,
       {{"SINUSOID", at(0), "50", "OK"}, {"SINUSOID", at(1), "62.941", "OK"}, {"SINUSOID", at(2), "75", "OK"}}},
      {"CDT158", "hideflags=yes start='2026-01-01T03:00:00Z' end='2026-01-01T06:00:00Z'",
       {{"CDT158", at(4), ".", "I/O Timeout"}, {"CDT158", at(6), "179.75", "OK"}}},
      {"CDM158", "hideflags=yes end='2026-01-01T04:00:00Z'",
       {{"CDM158", at(0), "Manual", "OK"}, {"CDM158", at(4), "Auto", "OK"}}},
      {"BA:TEMP.1", "start='2026-01-01T06:00:00Z' end='2026-01-01T09:00:00Z'",
       {{"BA:TEMP.1", at(6), "23", "OK", "1", "0", "0"}, {"BA:TEMP.1", at(9), "22.75", "OK", "0", "0", "1"}}},
      {"PICONNECTION", "",
       {{"PISRV01", "PISRV01A", "Primary", "", "0", "", "1.0 (stand-in)", at(12), "6"}}},
      // A long value of 5 characters has room for 20 bytes.
      {"CDM158", "hideflags=yes dbmax_text=5 end='2026-01-01T04:00:00Z'",
       {{"CDM158", at(0), "Manual", "OK"}, {"CDM158", at(4), "Auto", "OK"}}, true},
  };
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.name + "(" + c.options + ")" + (c.longCharacters ? " long" : ""));
    ASSERT_EQ(openTable(o, "pi", c.name, c.options), 0u);
    ASSERT_EQ(describe(o, c.longCharacters), 0u);
    StatusCode end = 0;
    EXPECT_EQ(readRows(o, &end), c.rows);
    EXPECT_EQ(end, statusEndOfFile);
    // The count starts at -1 and goes up by one a row, so three rows leave it at 2 and the single
    // connection row at 0.
    EXPECT_EQ(o.table()->info.observations, static_cast<int64_t>(c.rows.size()) - 1);
    EXPECT_EQ(closeTable(o), 0u);
  }
}

TEST_F(RowsTest, DateFormattedTimestampsCountDays) {
  // With the other three columns deselected, each row holds just the Timestamp.
  openAndDescribe("SINUSOID", "hideflags=yes end='2026-01-01T12:00:00Z'", {"Tag", "Value", "Status"}, true);
  Rows rows = readRows(o);
  ASSERT_EQ(rows.size(), 13u);
  // 2082844800 seconds divided by 86,400 are 24107 days.
  EXPECT_EQ(rows[0], std::vector<std::string>{"24107"});
  EXPECT_EQ(rows[12], std::vector<std::string>{"24107.5"}) << "43,200 seconds are half a day";
}

struct CutCase {
  std::vector<std::u16string> texts;
  std::string options;
  std::vector<std::string> values;
  // How many texts were cut and the row number, from 1, of the first one. The length below is that
  // of the longest text before cutting, in characters.
  int64_t count, first;
  int32_t longest;
};

TEST_F(RowsTest, CutTextsAreCountedAndReportedAtClose) {
  const std::u16string forty(40, u'x');
  // With a limit of 4, Manual (6) and Cascade (7) are cut, while Auto just fits: count 2, first
  // row 1, longest 7. Without the option the limit is 32, so of the second set only the text of 40
  // in row 2 is cut. The third set has no cut and must give no note at all.
  const CutCase cases[] = {
      {{u"Manual", u"Auto", u"Cascade", u"Auto"}, "dbmax_text=4", {"Manu", "Auto", "Casc", "Auto"}, 2, 1, 7},
      {{u"short", forty}, "", {"short", std::string(32, 'x')}, 1, 2, 40},
      {{u"short", u"fits"}, "", {"short", "fits"}, 0, 0, 0},
  };
  int n = 0;
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.options);
    // The same name is built twice, in UTF-16 for the bridge and in bytes for the host. n is
    // raised in the second line only, so both get the same digit and each case a point of its own.
    std::u16string name = u"TEXT" + std::u16string(1, static_cast<char16_t>(u'0' + n));
    std::string member = "TEXT" + std::to_string(n++);
    addPoint(name.c_str(), u"String", {}, c.texts);
    openAndDescribe(member, "hideflags=yes " + c.options, {"Tag", "Timestamp", "Status"});
    std::vector<std::string> values;
    for (const auto& row : readRows(o)) values.push_back(row[0]);
    EXPECT_EQ(values, c.values);
    // Cleared between reading and closing, so that a note found below can only come from the
    // close.
    host.clearRecordings();
    EXPECT_EQ(closeTable(o), 0u);
    const zov::IssuedStatus* note = issuedStatus(noteTextsCut);
    if (c.count == 0) {
      EXPECT_EQ(note, nullptr);
      continue;
    }
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->args, (std::vector<std::string>{int64Bytes(c.count), int64Bytes(c.first), integer(c.longest)}));
  }
}

TEST_F(RowsTest, ColumnTextIsNeverReadPastItsArray) {
  // The vector is exactly as long as the column's array. A length function that looked for the NUL
  // alone would run off its end, so the array size has to bound the search.
  std::vector<char16_t> full(columnTextUnits, u'x');  // no NUL inside the array
  EXPECT_EQ(columnTextLength(full.data()), columnTextUnits);
  full[5] = 0;
  EXPECT_EQ(columnTextLength(full.data()), 5u);
}

TEST_F(RowsTest, IndexNumbersRowsOfOneTagAndTimestamp) {
  const double t0 = jan1 + 3600;
  // The third value lies half a millisecond after the second and still counts as the same
  // timestamp, so it gets index 3; the one 50 s later starts again at 1.
  addPoint(u"DUP", u"Float64", {{t0, 1}, {t0, 2}, {t0 + 0.0005, 3}, {t0 + 50, 4}});
  // The first value has the very time of the last DUP row. Its index must be 1 all the same,
  // because a change of tag restarts the numbering.
  addPoint(u"DUP2", u"Float64", {{t0 + 50, 5}, {t0 + 50, 6}});
  zov::defineTable(host, "WORK", "DUPS", {{"TAG", zov::charType, 8}}, {{std::string("DUP")}, {std::string("DUP2")}});
  // As days, 50 s are only about 0.00058, close to the 0.0005 by which the third value differs.
  // The comparison therefore has to be made in seconds, before the division for the date format.
  for (bool dates : {false, true}) {
    SCOPED_TRACE(dates ? "date-formatted timestamps" : "datetimes");
    // Timestamp is deselected, yet the numbering depends on it, so it must be compared even when
    // the row does not carry it.
    openAndDescribe("PICOMP", "taglist=work.dups showindex=yes hideflags=yes", {"Timestamp", "Status"}, dates);
    Rows rows = readRows(o);
    EXPECT_EQ(rows, (Rows{{"DUP", "1", "1"}, {"DUP", "2", "2"}, {"DUP", "3", "3"}, {"DUP", "4", "1"},
                          {"DUP2", "5", "1"}, {"DUP2", "6", "2"}}))
        << "rows 50 s apart are no duplicates, whatever the format";
    EXPECT_EQ(closeTable(o), 0u);
  }
}

TEST_F(RowsTest, JoinAddsTheTagListVariablesToEveryRow) {
  const std::string options = "taglist=work.tags taglist_join=yes hideflags=yes end='2026-01-01T02:00:00Z'";
  // The bridge gives the points in the order of the list, so the join can walk down WORK.TAGS
  // alongside. CDT158 has no value at hour 1, hence its two rows against three, and its weight of
  // 2.0 reads as "2".
  const Rows joined = {{"SINUSOID", at(0), "50", "OK", "north", "1.5"},
                       {"SINUSOID", at(1), "62.941", "OK", "north", "1.5"},
                       {"SINUSOID", at(2), "75", "OK", "north", "1.5"},
                       {"CDT158", at(0), "180.5", "OK", "south", "2"},
                       {"CDT158", at(2), "182.25", "OK", "south", "2"}};
  openAndDescribe("PICOMP", options);
  StatusCode end = 0;
  EXPECT_EQ(readRows(o, &end), joined);
  EXPECT_EQ(end, statusEndOfFile);
  EXPECT_EQ(closeTable(o), 0u);

  // The join still compares the tag the row does not keep.
  openAndDescribe("PICOMP", options, {"Tag", "Timestamp", "Status"});
  Rows rows = readRows(o);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"50", "north", "1.5"}));
  EXPECT_EQ(rows[4], (std::vector<std::string>{"182.25", "south", "2"}));
}

TEST_F(RowsTest, JoinEndsAtTheTableEndWhenATagIsNotFurtherDown) {
  // Up to 01:00 SINUSOID has two rows, at hours 0 and 1. The next row belongs to the second point.
  openAndDescribe("PICOMP", "taglist=work.tags taglist_join=yes hideflags=yes end='2026-01-01T01:00:00Z'");
  // The second point is renamed before the bridge reaches it: its rows name no listed tag.
  char16_t status[bridgeStatusUnits + 1] = {};
  // The rename must follow the open, which has already sent the list with the old name. The rows
  // then come back under ZZZ, which WORK.TAGS does not hold.
  boundBridgeVector->RenameTag(library("pi")->bridgeConnection, u"CDT158", u"ZZZ", status);
  ASSERT_EQ(status[0], 0);
  StatusCode end = 0;
  // The two SINUSOID rows are delivered. Looking for ZZZ then runs to the end of WORK.TAGS, which
  // ends the rows as an ordinary end of file and not as an error.
  EXPECT_EQ(readRows(o, &end).size(), 2u);
  EXPECT_EQ(end, statusEndOfFile);
}

TEST_F(RowsTest, EndOfRowsIsNoFailureButABridgeFailureIs) {
  // The point has no values in this window, a year before its data, so the first read already
  // finds the end.
  openAndDescribe("SINUSOID", "start='2025-01-01T00:00:00Z' end='2025-01-02T00:00:00Z'");
  std::vector<std::string> row;
  EXPECT_EQ(readRow(o, &row), statusEndOfFile);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{});
  EXPECT_EQ(closeTable(o), 0u);

  openAndDescribe("SINUSOID", "");
  // Fails the row read once, after the open has succeeded.
  control->failOperation(5, u"archive offline", 1);
  EXPECT_EQ(readRow(o, &row), statusRowsFailed);
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{0x802010CEu, 0x8020100Au}));
  EXPECT_EQ(o.table()->info.observations, -1) << "no row counted";
  // A failed read does not finish the table: the failure is used up, and the same request goes on
  // delivering.
  EXPECT_EQ(readRow(o, &row), statusOk) << "the next row comes";
}

TEST_F(RowsTest, RewindReadsTheSameRowsAgain) {
  const std::string window = "hideflags=yes end='2026-01-01T02:00:00Z'";
  openAndDescribe("SINUSOID", window);
  EXPECT_EQ(point(o, XO_BOD), 0u);
  // Operation 7 is the bridge's reset. It is skipped while no row has been read, as the request
  // still stands at its start.
  EXPECT_EQ(calls(7).size(), 0u) << "nothing read, nothing to reset";
  Rows first = readRows(o);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(point(o, XO_BOD), 0u);
  EXPECT_EQ(calls(7).size(), 1u);
  EXPECT_EQ(readRows(o), first);
  // Three rows were read twice: from -1, six rows give 5.
  EXPECT_EQ(o.table()->info.observations, 5) << "a rewind does not restart the count";

  control->failOperation(7, u"cannot reset", 1);
  EXPECT_EQ(point(o, XO_BOD), statusRewindFailed);
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{0x802010D0u, 0x8020100Au}));
  // The code reports the failed reset, but the table's own position is still set back, so rowsRead
  // is 0.
  EXPECT_EQ(o.table()->rowsRead, 0u) << "the rewind went on";
  EXPECT_EQ(closeTable(o), 0u);

  // A joined table has two positions to restore, the bridge request and the TAGLIST table. Were
  // the second left at CDT158, the SINUSOID rows would no longer find their entry.
  openAndDescribe("PICOMP", "taglist=work.tags taglist_join=yes " + window);
  Rows joined = readRows(o);
  ASSERT_EQ(joined.size(), 5u);
  EXPECT_EQ(point(o, XO_BOD), 0u);
  EXPECT_EQ(readRows(o), joined) << "the TAGLIST table is read from its start again";
}

struct PointCase {
  uint32_t op;
  StatusCode rc;
  std::string traced;  // the line after the Enter line
};

TEST_F(RowsTest, OnlyRewindAndForwardPositioningAreServed) {
  // Three groups: XO_NEXT and XO_GETSEQ are accepted, the other named operations are refused after
  // a normal exit line, and numbers without a name are refused with a line that gives the number.
  const PointCase cases[] = {
      {XO_NEXT, 0, "PISYSTEM: Exit   yoepnt,  op: XO_NEXT"},
      {XO_GETSEQ, 0, "PISYSTEM: Exit   yoepnt,  op: XO_GETSEQ"},
      {XO_RID, statusPositionUnsupported, "PISYSTEM: Exit   yoepnt,  op: XO_RID"},
      {XO_LAST, statusPositionUnsupported, "PISYSTEM: Exit   yoepnt,  op: XO_LAST"},
      {XO_POBS, statusPositionUnsupported, "PISYSTEM: Exit   yoepnt,  op: XO_POBS"},
      {XO_PREV, statusPositionUnsupported, "PISYSTEM: Exit   yoepnt,  op: XO_PREV"},
      {XO_CURRENT, statusPositionUnsupported, "PISYSTEM: Exit   yoepnt,  op: XO_CURRENT"},
      {6, statusPositionUnsupported, "PISYSTEM: Enter  yoepnt,  op (unsupported): 6"},
      {8, statusPositionUnsupported, "PISYSTEM: Enter  yoepnt,  op (unsupported): 8"},
      {10, statusPositionUnsupported, "PISYSTEM: Enter  yoepnt,  op (unsupported): 10"},
      {0, statusPositionUnsupported, "PISYSTEM: Enter  yoepnt,  op (unsupported): 0"},
      {12, statusPositionUnsupported, "PISYSTEM: Enter  yoepnt,  op (unsupported): 12"},
  };
  openAndDescribe("SINUSOID", "");
  std::vector<std::string> row;
  // One row is read first, so that rowsRead is 1 and any movement by the operations below would
  // show at the end.
  ASSERT_EQ(readRow(o, &row), 0u);
  host.setTrace(true, false);
  for (const PointCase& c : cases) {
    SCOPED_TRACE(c.op);
    // Row traces fall silent after a few calls. Setting the counter back lets each of the twelve
    // cases write both its lines.
    o.table()->rowTraceCount = 0;
    host.clearRecordings();
    EXPECT_EQ(point(o, c.op), c.rc);
    EXPECT_EQ(host.traceLines(), (std::vector<std::string>{"PISYSTEM: Enter  yoepnt", c.traced}));
  }
  EXPECT_EQ(o.table()->rowsRead, 1u) << "nothing but XO_BOD moves";
}

TEST_F(RowsTest, PerRowTracesSuspendAfterTwoCallsUntilARewind) {
  openAndDescribe("SINUSOID", "");
  host.setTrace(true, true);
  // Two reads are traced in full, the third says that the traces stop, and later ones are silent:
  // five reads give these six lines.
  const std::vector<std::string> firstCalls = {
      "PISYSTEM: Enter  yoeget",
      "PISYSTEM: PICall ReadFromPIRequest, rc: OK",
      "PISYSTEM: Enter  yoeget",
      "PISYSTEM: PICall ReadFromPIRequest, rc: OK",
      "PISYSTEM: Enter  yoeget (suspending further traces for yoeget)",
      "PISYSTEM: PICall ReadFromPIRequest (suspending further traces for ReadFromPIRequest), rc: OK",
  };
  std::vector<std::string> row;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(readRow(o, &row), 0u);
  EXPECT_EQ(host.traceLines(), firstCalls);
  EXPECT_EQ(point(o, XO_BOD), 0u);
  // Cleared after the rewind, so that its own trace lines do not mix with those of the reads.
  host.clearRecordings();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(readRow(o, &row), 0u);
  EXPECT_EQ(host.traceLines(), firstCalls);
}

struct PointsReadCase {
  std::string name, options;
  bool readAll;
  std::vector<uint32_t> printed;  // message numbers
  std::vector<std::string> args;
};

TEST_F(RowsTest, CloseReleasesTheRequestAndTheJoinTableAndCountsPoints) {
  // The message depends on how many list entries the bridge has reached: both points after a full
  // read, one when no row was read at all. Tables without a tag list print nothing.
  const PointsReadCase cases[] = {
      {"SINUSOID", "", true, {}, {}},  // the bridge positions no tag-list entry
      {"PICOMP", "taglist=work.tags taglist_join=yes", true, {msgPointsRead}, {integer(2)}},
      {"PICOMP", "taglist=work.tags", false, {msgOnePointRead}, {}},
      {"PIPOINT", "", true, {}, {}},
  };
  for (const PointsReadCase& c : cases) {
    SCOPED_TRACE(c.name + "(" + c.options + ")");
    openAndDescribe(c.name, c.options);
    if (c.readAll) readRows(o);
    host.clearRecordings();
    control->clearCalls();
    // Calls the engine's close directly instead of closeTable, so that the checks see what this
    // call alone releases. closeTable at the end of the loop does the rest.
    EXPECT_EQ(slot<YoeclosFn>(EngineSlot::yoeclos)(&o.record, 0), 0u);
    EXPECT_EQ(calls(8).size(), 1u);
    EXPECT_EQ(control->liveRequests(), 0);
    EXPECT_EQ(zov::liveHostTables(host), 0u) << "closed with the table, not left to the pool";
    std::vector<uint32_t> printed;
    for (const auto& p : host.printed()) printed.push_back(p.number);
    EXPECT_EQ(printed, c.printed);
    // Guards the access to the first message, as two of the cases print none.
    if (!host.printed().empty()) {
      EXPECT_EQ(host.printed()[0].args, c.args);
    }
    EXPECT_EQ(host.threadWaits().size(), 0u) << "a read open does not pause";
    closeTable(o);
  }
}

TEST_F(RowsTest, FreeFailureIsReportedAndTheCloseGoesOn) {
  openAndDescribe("SINUSOID", "");
  control->failOperation(8, u"free refused", 1);
  // The table is closed whatever the bridge says: the refusal shows in the issued codes and not in
  // the return code.
  EXPECT_EQ(closeTable(o), 0u);
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{0x802010CDu, 0x8020100Au}));
}

struct AbandonCase {
  const char* what;
  uint64_t rowsWritten;
  bool rewound;
  uint32_t closeMode;
  // Nonzero scripts one refusal of the bridge's delete.
  int32_t deleteFails;
  StatusCode rc;
  bool pointLeft;
};

TEST_F(RowsTest, AbandonedCreationDeletesOnlyAPointWithoutRowsWritten) {
  // Deletion needs both the abandoning close mode and no row written. The second case has the mode
  // but one row, the third no row but a plain close, so both keep their point. In the fourth the
  // delete is tried and refused, so the point is left and the code is another.
  const AbandonCase cases[] = {
      {"abandoned", 0, false, closeAbandonedCreate, 0, statusCreateAbandoned, false},
      {"rows written, then rewound", 1, true, closeAbandonedCreate, 0, 0, true},
      {"kept", 0, false, 0, 0, 0, true},
      {"delete refused", 0, false, closeAbandonedCreate, 1, statusDeleteRefused, true},
  };
  for (const AbandonCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A create open sends nothing to the bridge, so the point does not exist until the request
    // below is executed.
    ASSERT_EQ(openTable(o, "pi", "NEWPT", "", openCreate), 0u);
    // What the write path does once the host has defined the variables.
    PIOpenTable* t = o.table();
    // The request keeps a pointer to this array, so it has to stay alive until the table is closed
    // at the end of the same pass.
    char16_t tag[tagBufferUnits + 1] = u"NEWPT";
    t->request.op = CREATE_TAG;
    t->request.connection = library("pi")->bridgeConnection;
    t->request.tagName = tag;
    t->request.valueClass = PI_CLASS_NUMERIC;
    char16_t status[bridgeStatusUnits + 1] = {};
    boundBridgeVector->ExecutePIRequest(&t->request, status);
    ASSERT_EQ(status[0], 0);
    // Tells the close that there is a bridge request to release; the request was executed behind
    // the engine's back, so the engine has not noted it.
    t->requestLive = 1;
    t->rowsWritten = c.rowsWritten;
    if (c.rewound) {
      // The rewind sets rowsRead back but must leave rowsWritten alone, or the close would take
      // the point for empty and delete it with its data.
      ASSERT_EQ(point(o, XO_BOD), 0u);
    }
    if (c.deleteFails) control->failOperation(14, u"in use", 1);
    host.clearRecordings();
    EXPECT_EQ(closeTable(o, c.closeMode), c.rc);
    NativePoint p{};
    // getPoint gives 0 when the point is found, so the comparison reads as "still there".
    EXPECT_EQ(control->getPoint(u"NEWPT", &p) == 0, c.pointLeft);
    // True for the first and the last case. The note is issued before the outcome is known, so the
    // refused delete has it too.
    bool deleting = c.closeMode && c.rowsWritten == 0;
    EXPECT_EQ(issuedStatus(noteDeletingAbandoned) != nullptr, deleting);
    if (c.deleteFails) {
      EXPECT_NE(issuedStatus(0x802010D2u), nullptr);
    }
    // It is the attempt that counts: a refused delete leaves the point but does not pause either.
    EXPECT_EQ(host.threadWaits().empty(), deleting) << "a kept creation pauses";
    if (c.pointLeft) {
      // Removes a point that was kept, so that the next case can create NEWPT afresh.
      boundBridgeVector->DeleteTag(library("pi")->bridgeConnection, u"NEWPT", status);
      ASSERT_EQ(status[0], 0);
    }
  }
}

TEST_F(RowsTest, ReopenKeepsTheModeAndNoteDoesNothing) {
  openAndDescribe("SINUSOID", "");
  EXPECT_EQ(slot<YoeropnFn>(EngineSlot::yoeropn)(&o.record, 0x11u), 0u);
  // The new mode is stored in the table's own copy of the member request, exactly as given.
  EXPECT_EQ(o.table()->memberCopy.openMode, 0x11u);
  // yoenote is called with null and must answer 0, so it may not look at its argument.
  EXPECT_EQ(slot<YoenoteFn>(EngineSlot::yoenote)(nullptr), 0u);
}

}  // namespace
