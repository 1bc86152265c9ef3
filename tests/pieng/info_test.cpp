// Information requests: every XO_ op -> its answer from the open's TableInfo, the refused and
// unknown ops, the settings, and a new label that becomes a point's descriptor only for a
// table named after that one point.
#include <cstddef>
#include <cstring>

#include "pieng/table.h"
#include "tests/pieng/engine_fixture.h"
#include "zovhost/hosttables.h"

namespace {

// Turns a value into its raw bytes, so that numbers, doubles and pointers compare with an answer
// buffer through one string equality. The type given sets the length: int64_t{-1} yields eight
// bytes and uint32_t{80} four, so it must have the width the op writes.
template <class T>
std::string bytesOf(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A label record as the host passes it: u16 length, then the text.
std::vector<char> labelRecord(const std::string& text) {
  // The record starts as all blanks, so whatever follows the text is blank padding. The text must
  // fit in labelRecordBytes less the two length bytes; nothing here checks that.
  std::vector<char> record(labelRecordBytes, ' ');
  auto n = static_cast<uint16_t>(text.size());
  std::memcpy(record.data(), &n, 2);
  std::memcpy(record.data() + 2, text.data(), text.size());
  return record;
}

class Info : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    // The one-row table that taglist=work.tags names when the label test opens PICOMP and
    // PICOMP_SUMMARY.
    zov::defineTable(host, "WORK", "TAGS", {{"TAG", zov::charType, 32}}, {{std::string("SINUSOID")}});
  }

  StatusCode info(int32_t op, void* buffer) { return slot<YoeinfoFn>(EngineSlot::yoeinfo)(&o.record, op, buffer); }
  std::string answer(int32_t op, size_t bytes) {
    // The \xAB fill makes bytes the op leaves unwritten visible. Without it, an op that wrote
    // nothing could still pass where zeros are expected, as for XO_NDEL and XO_SHR.
    std::string out(bytes, '\xAB');
    EXPECT_EQ(info(op, out.data()), 0u) << op;
    return out;
  }
  std::u16string descriptorOf(const char16_t* point) {
    NativePoint p{};
    EXPECT_EQ(control->getPoint(point, &p), 0);
    return wide(p.descriptor);
  }
};

TEST_F(Info, EveryQuestionIsAnsweredFromTheTableInfo) {
  ASSERT_EQ(openTable(o, "pi", "SINUSOID"), 0u);
  EXPECT_EQ(answer(XO_NOBS, 8), bytesOf(int64_t{-1})) << "before the first row";
  ASSERT_EQ(describe(o), 0u);
  // XO_NOBS starts at -1 and goes up by one per row read, so three rows leave it at 2, not 3.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(readRow(o, nullptr), 0u);
  // A reference, not a copy: the expected values below come from the live TableInfo and must be
  // taken after the rows are read.
  const TableInfo& t = o.table()->info;
  char memberRecord[34];
  std::memcpy(memberRecord, &t.memberNameLength, 34);

  struct Case {
    int32_t op;
    std::string expected;
  };
  // The length of each expected string is also the size of the buffer passed. XO_MEM is 2 length
  // bytes + 8 letters + 24 blanks = 34. Strings with a NUL inside need an explicit length, or they
  // would end at it. The label's length bytes stand in a literal of their own because \x00
  // followed directly by "12" would be read as one longer hex escape.
  const Case cases[] = {
      {XO_NOBS, bytesOf(int64_t{2})},
      {XO_NLOBS, bytesOf(int64_t{2})},
      {XO_NDEL, bytesOf(uint64_t{0})},
      {XO_CRDTE, bytesOf(t.created)},
      {XO_MODDTE, bytesOf(t.modified)},
      {XO_LREC, bytesOf(uint32_t{80})},
      {XO_LRID, bytesOf(uint32_t{0})},
      {XO_LIB, "pi      "},  // as the host named it
      {XO_MEM, std::string("\x08\x00SINUSOID", 10) + std::string(24, ' ')},
      {XO_TYPE, "PI POINT"},
      {XO_LABEL, std::string("\x11\x00", 2) + "12 Hour Sine Wave" + std::string(239, ' ')},
      {XO_MODE, bytesOf(uint32_t{openInput})},
      {XO_ENGINE, "PISYSTEM"},
      {XO_RADIX, bytesOf(uint32_t{0})},
      {XO_SHR, bytesOf(uint64_t{0})},
      {XO_RCA, bytesOf(t.rowBuffer)},
      {XO_NUMVARS, bytesOf(uint32_t{7})},
      {XO_ALL, std::string(reinterpret_cast<const char*>(&t), sizeof t)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(answer(c.op, c.expected.size()), c.expected);
  }
  // The XO_CRDTE case only compares the answer with this same field and would also pass if both
  // were zero; this shows that a date was set.
  EXPECT_NE(t.created, 0.0);
  EXPECT_EQ(answer(XO_LREC, 4), bytesOf(o.record.observationLength)) << "what yveprjl laid out";

  // A short member name comes as its length and a pointer into the TableInfo.
  std::string memLong = answer(XO_MEMLONG, memberLongRecordBytes);
  int16_t length = 0;
  const char* name = nullptr;
  // The length takes the first two bytes and the pointer starts at offset 8, so bytes 2 to 7 carry
  // nothing that is checked.
  std::memcpy(&length, memLong.data(), 2);
  std::memcpy(&name, memLong.data() + 8, 8);
  EXPECT_EQ(length, 8);
  // Compares addresses, not text: the name is lent from the open's own TableInfo, so the answer is
  // good only while the table is open.
  EXPECT_EQ(name, t.memberName);
}

TEST_F(Info, LongMemberNameRecordIsHandedOverWhole) {
  const std::string longName = "SINUSOID";
  ASSERT_EQ(openTable(o, "pi", "SINUSOID"), 0u);
  TableInfo& t = o.table()->info;
  // The field only borrows the text, so longName has to outlive the query. With a long name set,
  // the answer is the 16 bytes at offset 48 of TableInfo; moving fields in that struct breaks this
  // test.
  t.longName = longName.data();
  t.longNameLength = 8;
  std::string memLong = answer(XO_MEMLONG, memberLongRecordBytes);
  EXPECT_EQ(memLong, std::string(reinterpret_cast<const char*>(&t) + 48, 16));
}

TEST_F(Info, RefusedAndUnknownOpsChangeNothing) {
  ASSERT_EQ(openTable(o, "pi", "SINUSOID"), 0u);
  host.setTrace(true, false);
  struct Case {
    int32_t op;
    std::string traced;
  };
  const Case cases[] = {
      {4, "PISYSTEM: Enter  yoeinfo, op (unsupported): 4"},
      {200, "PISYSTEM: Enter  yoeinfo, op (unsupported): 200"},
      {0, "PISYSTEM: Enter  yoeinfo, op (unsupported): 0"},
      {XO_AUDITINFO, "PISYSTEM: Exit   yoeinfo, op:  XO_AUDITINFO (unsupported)"},
      {XO_FILE_CEICODE, "PISYSTEM: Exit   yoeinfo, op:  XO_FILE_CEICODE (unsupported)"},
      {XO_FILE_REQ_VECTOR, "PISYSTEM: Exit   yoeinfo, op:  XO_FILE_REQ_VECTOR (unsupported)"},
      {XO_MAPINFO, "PISYSTEM: Exit   yoeinfo, op:  XO_MAPINFO (unsupported)"},
      {XO_XATTRINFO, "PISYSTEM: Exit   yoeinfo, op:  XO_XATTRINFO (unsupported)"},
  };
  // A full copy taken before the loop, so a change made by any one of the ops shows in the
  // comparison after it.
  TableInfo before = o.table()->info;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    // Clearing for each op lets the trace be compared as a whole: exactly one line per refused
    // call.
    host.clearRecordings();
    char buffer[16] = {};
    EXPECT_EQ(info(c.op, buffer), statusUnsupported);
    EXPECT_EQ(host.traceLines(), std::vector<std::string>{c.traced});
    EXPECT_EQ(std::memcmp(&before, &o.table()->info, sizeof before), 0);
  }
  host.clearRecordings();
  answer(XO_NOBS, 8);
  EXPECT_EQ(host.traceLines(), std::vector<std::string>{"PISYSTEM: Exit   yoeinfo, op:  XO_NOBS"});
}

TEST_F(Info, SettingsChangeTypeAndShareButNotTheLabel) {
  ASSERT_EQ(openTable(o, "pi", "SINUSOID"), 0u);
  EXPECT_EQ(info(XO_STYPE, const_cast<char*>("MYTYPE  ")), 0u);
  EXPECT_EQ(answer(XO_TYPE, 8), "MYTYPE  ");
  uint64_t share = 0x1234;
  EXPECT_EQ(info(XO_SSHR, &share), 0u);
  EXPECT_EQ(answer(XO_SHR, 8), bytesOf(share));

  // XO_SALL takes a whole TableInfo, so the test edits a copy of the current one and hands it
  // back; the open's own info changes only through the engine.
  TableInfo all = o.table()->info;
  std::memcpy(all.dataSetType, "ALLTYPE ", 8);
  std::vector<char> label = labelRecord("Sine wave, 12 h");
  // One copy starting at labelLength fills both length and text, which relies on the text
  // following the length directly in TableInfo.
  std::memcpy(&all.labelLength, label.data(), labelRecordBytes);
  control->clearCalls();
  EXPECT_EQ(info(XO_SALL, &all), 0u);
  EXPECT_EQ(answer(XO_TYPE, 8), "ALLTYPE ");
  // Word 11 is the bridge call that carries the new descriptor; one call means that XO_SALL sent
  // the label once.
  ASSERT_EQ(calls(11).size(), 1u);
  EXPECT_EQ(wide(calls(11)[0].descriptor), u"Sine wave, 12 h");
  EXPECT_EQ(descriptorOf(u"SINUSOID"), u"Sine wave, 12 h");
  EXPECT_EQ(std::string(o.table()->info.label, 17), "12 Hour Sine Wave") << "the open's label stays";
}

struct LabelCase {
  std::string name, options;
  uint32_t mode;
  // Whether the label must reach the bridge as a word 11 call. XO_SLABEL returns 0 either way, so
  // a label that is not sent is dropped without an error.
  bool sent;
};

TEST_F(Info, LabelBecomesADescriptorOnlyForATableOfOnePoint) {
  const LabelCase cases[] = {
      {"SINUSOID", "", openInput, true},
      {"PICOMP", "taglist=work.tags", openInput, false},
      {"PICOMP_SUMMARY", "taglist=work.tags", openInput, false},
      {"PIPOINT", "", openInput, false},
      {"PICONNECTION", "", openInput, false},
      {"NEWPT", "", openCreate, false},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(openTable(o, "pi", c.name, c.options, c.mode), 0u);
    // Cleared after the open, so that only calls caused by XO_SLABEL are counted.
    control->clearCalls();
    std::vector<char> label = labelRecord("relabelled");
    EXPECT_EQ(info(XO_SLABEL, label.data()), 0u);
    EXPECT_EQ(calls(11).size(), c.sent ? 1u : 0u);
    // All cases share the fixture's o, so each table has to be closed before the next one is
    // opened.
    EXPECT_EQ(closeTable(o), 0u);
  }
  EXPECT_EQ(descriptorOf(u"SINUSOID"), u"relabelled");
  EXPECT_EQ(descriptorOf(u"BA:TEMP.1"), u"Reactor temperature") << "no point but the table's changes";
}

TEST_F(Info, RefusedDescriptorIsReported) {
  ASSERT_EQ(openTable(o, "pi", "SINUSOID"), 0u);
  // Makes the bridge refuse the descriptor. The caller gets statusLabelRefused as the return
  // value, while the two codes below are issued to the host in this order.
  control->failOperation(11, u"read-only", 1);
  std::vector<char> label = labelRecord("x");
  EXPECT_EQ(info(XO_SLABEL, label.data()), statusLabelRefused);
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{0x802010D5u, 0x8020100Au}));
}

TEST_F(Info, TheTwoFurtherSlotsAnswerTrivially) {
  // Starts at a value other than zero, so the zero checked below must have been written by the
  // slot.
  uint64_t out = 77;
  EXPECT_EQ(slot<YoeinfsFn>(EngineSlot::yoeinfs)(nullptr, &out), 0u);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(slot<YoeinfrFn>(EngineSlot::yoeinfr)(nullptr), 0u);
}

}  // namespace
