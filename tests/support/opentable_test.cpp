// The shared open-table steps where an engine's parameters differ from the PI engine's, which
// the PI suites already cover: information answers without a label of the engine's own,
// positioning over another op table, texts read from arrays no longer than the bridge's, and
// the text a row repeats kept in its field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "support/opentable.h"
#include "tests/common/host_fixture.h"

namespace {

class OpenTableCore : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    table.traceOn = 1;
    table.info.recordId = 48;
    std::memcpy(table.info.dataSetType, "VIRTUAL ", 8);
    table.info.labelLength = 8;
    std::memset(table.info.label, ' ', sizeof table.info.label);
    std::memcpy(table.info.label, "Elements", 8);
  }
  OpenTableBase table{};
};

// An engine without a label hook refuses XO_SLABEL and takes only the type from XO_SALL.
TEST_F(OpenTableCore, InfoWithoutALabelOfTheEngines) {
  const TableSpec noLabel = {48, 0x8020110Bu, 0, nullptr, nullptr};
  host.setTrace(true, false);

  char record[labelRecordBytes] = {};
  uint16_t length = 3;
  std::memcpy(record, &length, 2);
  std::memcpy(record + 2, "New", 3);
  EXPECT_EQ(answerInfo(&table, XO_SLABEL, record, noLabel), statusUnsupported);
  EXPECT_EQ(std::string(table.info.label, 8), "Elements");

  TableInfo all{};
  std::memcpy(all.dataSetType, "OTHER   ", 8);
  all.labelLength = 3;
  std::memcpy(all.label, "New", 3);
  EXPECT_EQ(answerInfo(&table, XO_SALL, &all, noLabel), statusOk);
  EXPECT_EQ(std::string(table.info.dataSetType, 8), "OTHER   ");
  EXPECT_EQ(table.info.labelLength, 8u);

  uint32_t recordId = 0;
  EXPECT_EQ(answerInfo(&table, XO_LRID, &recordId, noLabel), statusOk);
  EXPECT_EQ(recordId, 48u);
  EXPECT_EQ(answerInfo(&table, 9999, &recordId, noLabel), statusUnsupported);
  EXPECT_EQ(host.traceLines(), (std::vector<std::string>{"PISYSTEM: Exit   yoeinfo, op:  XO_SLABEL",
                                                         "PISYSTEM: Exit   yoeinfo, op:  XO_SALL",
                                                         "PISYSTEM: Exit   yoeinfo, op:  XO_LRID",
                                                         "PISYSTEM: Enter  yoeinfo, op (unsupported): 9999"}));
}

int rewinds = 0;
StatusCode countedRewind(OpenTableBase* t) {
  ++rewinds;
  resetReadCounters(t);
  return statusRewindFailed;
}

// Another engine's op table: its own texts, a rewinding op, ops it refuses, an unknown op's
// answer; every call counts on the per-row trace counter, which a rewind starts again.
TEST_F(OpenTableCore, PositioningFollowsTheEnginesOpTable) {
  constexpr PositionOp ops[] = {
      {XO_BOD, "XO_BOD", statusOk, true},
      {XO_NEXT, "XO_NEXT", statusOk, false},
      {XO_GETSEQ, "XO_GETSEQ", statusPositionUnsupported, false},
  };
  const PositionRules rules = {ops, 3, "yoepnt,  op: ", "yoepnt, unrecognized opcode:", statusPositionUnsupported,
                               &countedRewind};
  host.setTrace(true, false);
  table.rowsRead = 5;
  table.truncatedValues = 2;
  EXPECT_EQ(positionTable(&table, XO_NEXT, rules), statusOk);
  EXPECT_EQ(positionTable(&table, XO_GETSEQ, rules), statusPositionUnsupported);
  EXPECT_EQ(positionTable(&table, 77, rules), statusPositionUnsupported);
  EXPECT_EQ(positionTable(&table, XO_NEXT, rules), statusOk);
  EXPECT_EQ(rewinds, 0);
  EXPECT_EQ(positionTable(&table, XO_BOD, rules), statusRewindFailed);
  EXPECT_EQ(rewinds, 1);
  EXPECT_EQ(table.rowsRead, 0u);
  EXPECT_EQ(table.truncatedValues, 0u);
  EXPECT_EQ(table.rowTraceCount, 0u) << "the rewind starts the trace counter again";
  EXPECT_EQ(host.traceLines(), (std::vector<std::string>{
                                   "PISYSTEM: Enter  yoepnt",
                                   "PISYSTEM: Exit   yoepnt,  op:  XO_NEXT",
                                   "PISYSTEM: Enter  yoepnt",
                                   "PISYSTEM: Exit   yoepnt,  op:  XO_GETSEQ",
                                   "PISYSTEM: Enter  yoepnt (suspending further traces for yoepnt)",
                                   "PISYSTEM: Enter  yoepnt, unrecognized opcode: 77",
                                   "PISYSTEM: Exit   yoepnt,  op:  XO_NEXT",
                                   "PISYSTEM: Exit   yoepnt,  op:  XO_BOD",
                               }));
}

// A text array without a NUL is read no further than its end; a cut value is counted once per
// value with its first row and longest length; a value kept outside the row is not counted.
TEST_F(OpenTableCore, TextsStayInsideTheirArraysAndCutsAreCounted) {
  NameDesc d{};
  d.type = nameTypeCharacter;
  d.length = 4;
  d.rowOffset = 8;
  char row[16];
  std::memset(row, 'x', sizeof row);
  struct Case {
    const char* label;
    std::u16string text;  // the whole array, no NUL added
    bool inRow;
    std::string field;
    uint64_t cut;
  };
  const std::vector<Case> cases = {
      {"fits", std::u16string(u"ab\0zz", 5), true, "ab  ", 0},
      {"fills its array", u"abcd", true, "abcd", 0},
      {"longer than the column", u"abcdef", true, "abcd", 1},
      {"cut outside the row", u"abcdef", false, "abcd", 1},
  };
  table.rowsRead = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<char16_t> array(c.text.begin(), c.text.end());
    char own[8];
    std::memset(own, 'x', sizeof own);
    char* field = c.inRow ? row + d.rowOffset : own;
    uint32_t length = 0;
    EXPECT_EQ(storeText(&table, array.data(), array.size(), &d, row, field, &length), statusOk);
    EXPECT_EQ(std::string(field, 4), c.field);
    EXPECT_EQ(field[4], 'x') << "nothing written past the field";
    EXPECT_EQ(table.truncatedValues, c.cut);
  }
  EXPECT_EQ(table.firstTruncatedRow, 7u);
  EXPECT_EQ(table.longestTruncated, 6u);
}

// A column's text that repeats is converted once and comes out as it did then; any other
// text, a cut one, or the same text into a field of another size goes to the transcoder again,
// and a cut is counted on every row it happens.
TEST_F(OpenTableCore, ARepeatedTextIsConvertedOnceAndCutsStillCount) {
  table.pool = hostCall<hostPoolCreate>(0, 4096, 0);
  ASSERT_NE(table.pool, nullptr);
  NameDesc d{};
  d.type = nameTypeCharacter;
  d.length = 4;
  d.rowOffset = 0;
  d.columnNumber = 2;
  char row[8];
  struct Step {
    const char* label;
    std::u16string text;
    bool transcoderFails;  // the host's next conversion fails
    StatusCode rc;
    std::string field;
    uint64_t cut;  // cut texts so far
  };
  const std::vector<Step> steps = {
      {"first", u"OK", false, statusOk, "OK  ", 0},
      {"again, without the transcoder", u"OK", true, statusOk, "OK  ", 0},
      {"another text converts", u"OKAY", true, statusConversionFailed, "    ", 0},
      {"a prefix is not the text", u"O", false, statusOk, "O   ", 0},
      {"a cut text", u"Bad Input", false, statusOk, "Bad ", 1},
      {"is cut again", u"Bad Input", false, statusOk, "Bad ", 2},
      {"and converted again", u"Bad Input", true, statusConversionFailed, "    ", 2},
      {"non-ASCII", u"\u00e9t", false, statusOk, "\xe9t  ", 2},
      {"non-ASCII again", u"\u00e9t", true, statusOk, "\xe9t  ", 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    if (s.transcoderFails) host.failTranscoder(1);
    std::vector<char16_t> array(s.text.begin(), s.text.end());
    array.push_back(0);
    std::memset(row, 'x', sizeof row);
    uint32_t length = 0;
    const StatusCode rc = storeText(&table, array.data(), array.size(), &d, row, row, &length);
    EXPECT_EQ(rc, s.rc);
    if (rc == statusOk) {
      EXPECT_EQ(std::string(row, 4), s.field);
    }
    EXPECT_EQ(row[4], 'x') << "nothing written past the field";
    EXPECT_EQ(table.truncatedValues, s.cut);
    host.failTranscoder(0);
  }
  // The same text into a wider field is converted for that field.
  d.length = 6;
  host.failTranscoder(1);
  uint32_t length = 0;
  const char16_t ok[] = u"OK";
  EXPECT_EQ(storeText(&table, ok, 3, &d, row, row, &length), statusConversionFailed);
  host.failTranscoder(0);
  hostCall<hostPoolDelete>(table.pool);
}

// A column's field keeps the text of the row before: a text equal to it, or one the bridge says
// it kept, is not converted again, yet a cut is counted on every row; after a failed conversion
// nothing is taken as kept.
TEST_F(OpenTableCore, ATextTheRowRepeatsStaysInItsField) {
  NameDesc d{};
  d.type = nameTypeCharacter;
  d.length = 4;
  d.rowOffset = 0;
  constexpr size_t capacity = 12;
  std::vector<char16_t> last(capacity, 0);
  RepeatedText repeated{};
  repeated.lastText = last.data();
  char row[8];
  std::memset(row, 'x', sizeof row);
  struct Step {
    const char* label;
    std::u16string text;
    bool kept;             // the bridge says it left the text as it was
    bool transcoderFails;  // the host's next conversion fails
    StatusCode rc;
    std::string field;
    uint64_t cut;  // cut texts so far
  };
  const std::vector<Step> steps = {
      {"first", u"Pump", false, false, statusOk, "Pump", 0},
      {"the same text, without the transcoder", u"Pump", false, true, statusOk, "Pump", 0},
      {"kept by the bridge", u"Pump", true, true, statusOk, "Pump", 0},
      {"another text converts", u"Tank", false, true, statusConversionFailed, "", 0},
      {"after a failure a kept text converts", u"Tank", true, false, statusOk, "Tank", 0},
      {"a prefix is not the text", u"Ta", false, false, statusOk, "Ta  ", 0},
      {"a cut text", u"Pumping", false, false, statusOk, "Pump", 1},
      {"cut again, without the transcoder", u"Pumping", false, true, statusOk, "Pump", 2},
      {"kept and cut", u"Pumping", true, true, statusOk, "Pump", 3},
  };
  table.rowsRead = 2;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    if (s.transcoderFails) host.failTranscoder(1);
    std::vector<char16_t> array(capacity, 0);
    std::copy(s.text.begin(), s.text.end(), array.begin());
    const StatusCode rc = storeRepeatedText(&table, repeated, array.data(), capacity, s.kept, &d, row);
    EXPECT_EQ(rc, s.rc);
    if (rc == statusOk) {
      EXPECT_EQ(std::string(row, 4), s.field);
    }
    EXPECT_EQ(row[4], 'x') << "nothing written past the field";
    EXPECT_EQ(table.truncatedValues, s.cut);
    host.failTranscoder(0);
  }
  EXPECT_EQ(table.firstTruncatedRow, 3u);
  EXPECT_EQ(table.longestTruncated, 7u);
}

TEST_F(OpenTableCore, OnlyFiniteTimesOfADateColumnCountDays) {
  NameDesc date{}, datetime{};
  date.timeClass = timeClassDate;
  datetime.timeClass = timeClassDatetime;
  EXPECT_EQ(columnTime(172800.0, &date), 2.0);
  EXPECT_EQ(columnTime(172800.0, &datetime), 172800.0);
  double missing = 0;
  std::memcpy(&missing, &hostMissingBits, 8);
  uint64_t bits = 0;
  double kept = columnTime(missing, &date);
  std::memcpy(&bits, &kept, 8);
  EXPECT_EQ(bits, hostMissingBits) << "the missing value keeps its bits";
  EXPECT_TRUE(std::isinf(columnTime(INFINITY, &date)));
}

}  // namespace
