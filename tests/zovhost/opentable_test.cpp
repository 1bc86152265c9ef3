// The host's side of open tables, against a small engine linked into the test: the order of
// the routines, the records the host hands over (member request, open record, variable map),
// the selection callback, rows decoded from the observation, positioning and information
// requests, and the open's pool ending with the close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/engine.h"
#include "zovhost/driver.h"
#include "zovhost/host.h"
#include "zovhost/tableprint.h"

namespace {

using zov::TableValue;

// Builds the host's missing value by copying its bit pattern rather than converting a number. Rows
// holding it are expected to decode to an empty TableValue and to print as an empty field.
double missingValue() {
  double d;
  std::memcpy(&d, &hostMissingBits, sizeof d);
  return d;
}

// Three columns: Tag (character 8, or a long value), Timestamp (datetime), Value (numeric).
struct FakeRow {
  std::string tag;
  double time, value;
};

// The engine routines are plain functions placed in the vector, so what they record and what
// steers them sits in one global object. Tables open at the same time share its single row buffer
// and read position.
struct FakeEngine {
  std::vector<std::string> calls;
  MemberRequest member{};   // as yoeopen saw it
  uint8_t openFlags824 = 0;
  uint32_t openAnswer = 0;
  std::vector<FakeRow> rows;
  size_t next = 0;
  bool dropped[3] = {};
  bool longTag = false;
  uint32_t closeMode = 0;
  NameDesc desc[3]{};
  NameDesc* list[3]{};
  unsigned char row[48];
  // yoeget copies the whole tag here, so a test's tag must fit 64 bytes; the longest in use has
  // 32. The row carries a pointer to this buffer, which the next yoeget overwrites.
  char longText[64];
  uint32_t rowLength = 24;
};
FakeEngine fake;

uint32_t yheterm(void*) {
  fake.calls.push_back("yheterm");
  return 0;
}

uint32_t yheldas(void*, LibrefRequest*) {
  fake.calls.push_back("yheldas");
  return 0;
}

// Each call consumes three tokens, so start='*-1h' end='*' takes two calls, as the expected call
// order shows.
uint32_t yoepars(void*, void*, void*, uint32_t* used, MemberRequest*) {
  fake.calls.push_back("yoepars");
  *used = 3;  // name = value
  return 0;
}

// Copies the member before answering, so a test can inspect it even when the open is refused. A
// nonzero openAnswer returns before the open record is filled in.
uint32_t yoeopen(void*, HostOpenRecord* open, MemberRequest* member, void*) {
  fake.calls.push_back("yoeopen");
  fake.member = *member;
  fake.openFlags824 = open->flags824;
  if (fake.openAnswer) return fake.openAnswer;
  // yoeclos compares this handle and refuses a record that does not carry it.
  open->handle = &fake;
  open->variableCount = 3;
  std::memcpy(open->dataSetType, "PI POINT", 8);
  open->labelLength = 4;
  std::memset(open->label, ' ', sizeof open->label);
  std::memcpy(open->label, "Sine", 4);
  return 0;
}

// Starts from an empty descriptor, so the long-text fields of an earlier describe do not linger
// when the layout changes. The index counts from 0, columnNumber from 1.
void describeColumn(int i, const char* name, uint8_t type, uint32_t offset, uint32_t length) {
  NameDesc& d = fake.desc[i];
  d = NameDesc{};
  std::memcpy(d.eyecatcher, "NAME", 4);
  d.name = name;
  d.nameLength = static_cast<uint16_t>(std::strlen(name));
  d.columnNumber = i + 1;
  d.type = type;
  d.rowOffset = offset;
  d.length = length;
}

// Lays out the row and asks the callback about each column. With a character Tag the offsets are
// 0, 8 and 16 and the row has 24 bytes; with a long Tag they are 0, 16 and 24 and it has 32.
uint32_t yveprjl(HostOpenRecord* open, SelectionCallbackFn select, void* context) {
  fake.calls.push_back("yveprjl");
  describeColumn(0, "Tag", fake.longTag ? nameTypeLong : nameTypeCharacter, 0, 8);
  fake.desc[0].format = "$";
  fake.desc[0].formatNameLength = 1;
  fake.desc[0].formatWidth = 8;
  uint32_t offset = 8;
  // A long Tag takes two slots: the text pointer at 0 and a 4-byte length at 8. Starting Timestamp
  // at 16 keeps the doubles on 8-byte boundaries.
  if (fake.longTag) {
    fake.desc[0].longMaxChars = 8;
    fake.desc[0].longBytes = 32;
    fake.desc[0].longSlotOffset = 8;
    fake.desc[0].longKind = longKindLength4;
    offset = 16;
  }
  describeColumn(1, "Timestamp", nameTypeNumeric, offset, 8);
  fake.desc[1].format = "DATETIME";
  fake.desc[1].formatNameLength = 8;
  fake.desc[1].formatWidth = 22;
  fake.desc[1].formatDecimals = 3;
  fake.desc[1].timeClass = timeClassDatetime;
  describeColumn(2, "Value", nameTypeNumeric, offset + 8, 8);
  fake.desc[2].label = "Point value";
  fake.desc[2].labelLength = 11;
  fake.rowLength = offset + 16;
  VariableMapEntry* map = open->variableMap;
  for (int i = 0; i < 3; ++i) {
    fake.list[i] = &fake.desc[i];
    map[i].rowOffset = fake.desc[i].rowOffset;
    map[i].type = fake.desc[i].type;
    map[i].flags |= varMapDescribed;
    fake.dropped[i] = false;
    // The column number passed is one-based. A negative answer keeps the column, whatever its
    // flags say. A dropped column keeps its offset, so the ones behind it do not move.
    if (select && select(context, fake.desc[i].name, fake.desc[i].nameLength, map, i + 1) >= 0)
      fake.dropped[i] = (map[i].flags & varMapUnwanted) != 0;
  }
  open->descriptors = fake.list;
  open->observationLength = fake.rowLength;
  return 0;
}

uint32_t yveprje(HostOpenRecord*, uint32_t* length) {
  fake.calls.push_back("yveprje");
  *length = fake.rowLength;
  return 0;
}

uint32_t yveprjd(void*) {
  fake.calls.push_back("yveprjd");
  return 0;
}

// Delivers the next row or the end-of-file status, which leaves the position alone, so reading
// again after the end gives the same answer. The observation points at one shared buffer and holds
// its row only until the next call.
uint32_t yoeget(HostGetRequest* request) {
  fake.calls.push_back("yoeget");
  if (fake.next >= fake.rows.size()) return statusEndOfFile;
  const FakeRow& r = fake.rows[fake.next++];
  std::memset(fake.row, 0xCD, sizeof fake.row);  // what the engine leaves in dropped columns
  if (!fake.dropped[0]) {
    if (fake.longTag) {
      std::memcpy(fake.longText, r.tag.data(), r.tag.size());
      const char* text = fake.longText;
      int32_t length = static_cast<int32_t>(r.tag.size());
      // The row gets the address of the text, not the text itself. No terminator is written, so
      // the reader depends on the separate length.
      std::memcpy(fake.row, &text, sizeof text);
      std::memcpy(fake.row + 8, &length, 4);
    } else {
      // Blanks first, then at most eight bytes: the five characters of A,"B" are followed by three
      // blanks, which the decoded value is expected to lack.
      std::memset(fake.row, ' ', 8);
      std::memcpy(fake.row, r.tag.data(), std::min<size_t>(r.tag.size(), 8));
    }
  }
  if (!fake.dropped[1]) std::memcpy(fake.row + fake.desc[1].rowOffset, &r.time, 8);
  if (!fake.dropped[2]) std::memcpy(fake.row + fake.desc[2].rowOffset, &r.value, 8);
  request->observation = fake.row;
  return 0;
}

// XO_BOD rewinds, XO_NEXT is accepted without moving since yoeget advances by itself, and other
// operations are refused.
uint32_t yoepnt(HostPointRequest* request) {
  fake.calls.push_back("yoepnt");
  if (request->op == XO_BOD) fake.next = 0;
  return request->op == XO_BOD || request->op == XO_NEXT ? 0 : statusPositionUnsupported;
}

uint32_t yoeinfo(HostOpenRecord*, int32_t op, void* buffer) {
  fake.calls.push_back("yoeinfo");
  if (op != XO_NOBS) return statusUnsupported;
  // Made signed before subtracting, so a request ahead of the first read gives -1 rather than a
  // huge number. After two reads it gives 1.
  int64_t observations = static_cast<int64_t>(fake.next) - 1;
  std::memcpy(buffer, &observations, 8);
  return 0;
}

uint32_t yoeinfs(void*, uint64_t* out) {
  fake.calls.push_back("yoeinfs");
  *out = 0;
  return 0;
}

uint32_t yoeinfr(void*) {
  fake.calls.push_back("yoeinfr");
  return 0;
}

uint32_t yoeclos(HostOpenRecord* open, uint32_t mode) {
  fake.calls.push_back("yoeclos");
  fake.closeMode = mode;
  return open->handle == &fake ? 0 : 0x80000827u;
}

zov::OpenRequest request(std::string options, bool quiet = false, bool longChar = false,
                         std::vector<std::string> deselect = {}) {
  zov::OpenRequest how;
  how.options = std::move(options);
  how.quiet = quiet;
  how.longCharColumns = longChar;
  how.deselect = std::move(deselect);
  return how;
}

// The slots are untyped, so the compiler cannot check the signature: a routine put here must take
// exactly the arguments the driver passes for that slot.
template <class Fn>
void put(EngineVector& v, EngineSlot slot, Fn fn) {
  v.slots[static_cast<int>(slot)] = reinterpret_cast<void*>(fn);
}

class OpenTable : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeEngine{};
    // The second row brings the awkward values: a tag with a comma and quotes, a fraction of a
    // second and a missing number. Times are seconds since the start of 1960, so 2082888000 is
    // noon on 2026-01-01.
    fake.rows = {{"SINUSOID", 2082888000.0, 50.0}, {"A,\"B\"", 0.25, missingValue()}};
    put(vector, EngineSlot::yheterm, &yheterm);
    put(vector, EngineSlot::yheldas, &yheldas);
    put(vector, EngineSlot::yoepars, &yoepars);
    put(vector, EngineSlot::yoeopen, &yoeopen);
    put(vector, EngineSlot::yveprjl, &yveprjl);
    put(vector, EngineSlot::yveprje, &yveprje);
    put(vector, EngineSlot::yveprjd, &yveprjd);
    put(vector, EngineSlot::yoeget, &yoeget);
    put(vector, EngineSlot::yoepnt, &yoepnt);
    put(vector, EngineSlot::yoeinfo, &yoeinfo);
    put(vector, EngineSlot::yoeinfs, &yoeinfs);
    put(vector, EngineSlot::yoeinfr, &yoeinfr);
    put(vector, EngineSlot::yoeclos, &yoeclos);
    driver = std::make_unique<zov::EngineDriver>(host);
    driver->attach(&vector, &fake);
  }
  // The driver ends first, so that what it still holds is closed before the pools are counted. A
  // leftover pool or a noted violation thus fails the test that caused it.
  void TearDown() override {
    driver.reset();
    EXPECT_EQ(host.livePools(), 0u);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
  }
  std::vector<uint32_t> issuedCodes() const {
    std::vector<uint32_t> codes;
    for (const auto& s : host.issued()) codes.push_back(s.code);
    return codes;
  }
  // Stops at the first nonzero status, so a failure would look like the end of the rows; checking
  // issuedCodes afterwards tells the two apart.
  std::vector<TableValue> readAll(zov::OpenedTable& t) {
    std::vector<TableValue> values;
    zov::TableRow row;
    while (t.read(&row) == 0) values.insert(values.end(), row.begin(), row.end());
    return values;
  }

  zov::Host host;
  EngineVector vector{};
  std::unique_ptr<zov::EngineDriver> driver;
};

TEST_F(OpenTable, HostOrderRecordsAndRows) {
  std::unique_ptr<zov::OpenedTable> t;
  ASSERT_EQ(driver->open("X", "SINUSOID", request("start='*-1h' end='*'"), &t), 0u);
  EXPECT_EQ(std::string(fake.member.librefName, 8), "X       ");
  EXPECT_EQ(std::string(fake.member.memberName, fake.member.memberNameLength), "SINUSOID");
  EXPECT_EQ(fake.member.openMode, openInput);
  EXPECT_NE(fake.member.pool, nullptr) << "the open's pool";
  EXPECT_EQ(host.livePools(), 1u);
  EXPECT_EQ(t->dataSetType(), "PI POINT");
  EXPECT_EQ(t->label(), "Sine");
  EXPECT_EQ(t->variableCount(), 3u);

  ASSERT_EQ(t->describe(), 0u);
  EXPECT_EQ(t->offered(), (std::vector<std::string>{"Tag", "Timestamp", "Value"}));
  ASSERT_EQ(t->columns().size(), 3u);
  EXPECT_EQ(t->rowLength(), 24u);
  const zov::TableColumn& time = t->columns()[1];
  EXPECT_EQ(time.name, "Timestamp");
  EXPECT_EQ(time.number, 2u);
  EXPECT_EQ(time.format, "DATETIME");
  EXPECT_EQ(time.formatWidth, 22);
  EXPECT_EQ(time.formatDecimals, 3);
  EXPECT_EQ(time.timeClass, timeClassDatetime);
  EXPECT_EQ(time.rowOffset, 8u);
  EXPECT_EQ(t->columns()[2].label, "Point value");
  EXPECT_EQ(t->columns()[0].length, 8u);

  EXPECT_EQ(readAll(*t), (std::vector<TableValue>{std::string("SINUSOID"), 2082888000.0, 50.0,
                                                  std::string("A,\"B\""), 0.25, TableValue{}}));
  EXPECT_EQ(t->close(), 0u);
  EXPECT_FALSE(t->isOpen());
  EXPECT_EQ(t->close(), 0u) << "a second close does nothing";
  // Two options give two yoepars calls, and the third yoeget is the one that meets the end.
  // yoeclos appears once although close was called twice.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"yoepars", "yoepars", "yoeopen", "yveprjl", "yveprje",
                                                  "yveprjd", "yoeget", "yoeget", "yoeget", "yoeclos"}));
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{}) << "the end of the rows is no failure";
  EXPECT_EQ(host.livePools(), 0u) << "the open's pool ends with the close";
}

TEST_F(OpenTable, OpenRequestsReachTheEngine) {
  struct Case {
    const char* what;
    zov::OpenRequest how;
    uint32_t mode;
    uint8_t flags824;
    std::vector<TableValue> firstRow;
  };
  const Case cases[] = {
      {"plain read", request(""), openInput, 0, {std::string("SINUSOID"), 2082888000.0, 50.0}},
      {"quiet", request("", true), openInput | openQuiet, 0,
       {std::string("SINUSOID"), 2082888000.0, 50.0}},
      {"long character columns", request("", false, true), openInput, openLongCharColumns,
       {std::string("SINUSOID"), 2082888000.0, 50.0}},
      {"deselected by name, case ignored", request("", false, false, {"timestamp", "nosuch"}),
       openInput, 0, {std::string("SINUSOID"), TableValue{}, 50.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fake's yoeopen does not rewind, so each case starts the rows over itself.
    fake.next = 0;
    // The fake records the long-character flag but does not act on it, so the test has to switch
    // the layout to match the request.
    fake.longTag = c.how.longCharColumns;
    std::unique_ptr<zov::OpenedTable> t;
    ASSERT_EQ(driver->open("X", "SINUSOID", c.how, &t), 0u);
    EXPECT_EQ(fake.member.openMode, c.mode);
    EXPECT_EQ(fake.openFlags824, c.flags824);
    ASSERT_EQ(t->describe(), 0u);
    zov::TableRow row;
    ASSERT_EQ(t->read(&row), 0u);
    EXPECT_EQ(row, c.firstRow);
    bool anyDropped = std::any_of(t->columns().begin(), t->columns().end(),
                                  [](const zov::TableColumn& col) { return !col.wanted; });
    EXPECT_EQ(anyDropped, !c.how.deselect.empty());
  }
}

// print writes each line from the engine's row where it lies: the same text as the decoded row.
TEST_F(OpenTable, LinesFromTheRowInPlaceMatchTheDecodedRows) {
  struct Case {
    const char* what;
    zov::OpenRequest how;
    uint32_t rowLength;
    const char* lines;
  };
  const Case cases[] = {
      {"plain read", request(""), 24,
       "SINUSOID,2026-01-01T12:00:00.000,50\n\"A,\"\"B\"\"\",1960-01-01T00:00:00.250,\n"},
      {"long character columns", request("", false, true), 32,
       "SINUSOID,2026-01-01T12:00:00.000,50\n\"A,\"\"B\"\"\",1960-01-01T00:00:00.250,\n"},
      {"deselected", request("", false, false, {"Timestamp"}), 24,
       "SINUSOID,50\n\"A,\"\"B\"\"\",\n"},
      {"a row shorter than its last column", request(""), 20,
       "SINUSOID,2026-01-01T12:00:00.000,\n\"A,\"\"B\"\"\",1960-01-01T00:00:00.250,\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.next = 0;
    fake.longTag = c.how.longCharColumns;
    std::unique_ptr<zov::OpenedTable> t;
    ASSERT_EQ(driver->open("X", "SINUSOID", c.how, &t), 0u);
    ASSERT_EQ(t->describe(), 0u);
    // The describe above has just set fake.rowLength, here 24. With 20 bytes delivered, Value at
    // offset 16 has only four of its eight, so its field is expected empty. The slot is put back
    // afterwards, or later describes would report 20 as well.
    if (c.rowLength < fake.rowLength) {  // the engine says it delivers less than it laid out
      put(vector, EngineSlot::yveprje, +[](HostOpenRecord*, uint32_t* length) {
        *length = 20;
        return 0u;
      });
      ASSERT_EQ(t->describe(), 0u);
      put(vector, EngineSlot::yveprje, &yveprje);
    }
    std::string decoded;
    zov::TableRow row;
    while (t->read(&row) == 0) zov::appendRow(decoded, t->columns(), row);
    // Back to the first row, so that both ways of reading cover the same rows.
    ASSERT_EQ(t->point(XO_BOD), 0u);
    std::string inPlace;
    // appendObservation writes into raw storage, so the buffer gets the bound computed from the
    // columns; it is reused for each line and the returned length says how much to take.
    std::vector<char> line(zov::observationBound(t->columns()));
    while (t->readInPlace() == 0) inPlace.append(line.data(), zov::appendObservation(line.data(), *t));
    EXPECT_EQ(t->observation(), nullptr) << "nothing is left to read at the end";
    EXPECT_EQ(inPlace, decoded);
    EXPECT_EQ(inPlace, c.lines);
  }

  // Long texts, with what makes them quoted before, at and after their first sixteen bytes.
  fake.next = 0;
  fake.longTag = true;
  // Counting from 0, the special characters sit at 20 (comma), 15 (quote, the last of the first
  // sixteen), 16 and 17 (carriage return and line feed) and 0 (comma). The 32 x's have none and
  // fill the column's longBytes.
  fake.rows = {{"0123456789abcdefghij,klm", 0, 1}, {"0123456789abcde\"f0123456789", 0, 2},
               {std::string(32, 'x'), 0, 3}, {"0123456789abcdef\r\n", 0, 4},
               {",0123456789abcdefghijklmnopqrst", 0, 5}};
  std::unique_ptr<zov::OpenedTable> t;
  ASSERT_EQ(driver->open("X", "SINUSOID", request("", false, true), &t), 0u);
  ASSERT_EQ(t->describe(), 0u);
  std::string decoded, inPlace;
  zov::TableRow row;
  while (t->read(&row) == 0) zov::appendRow(decoded, t->columns(), row);
  ASSERT_EQ(t->point(XO_BOD), 0u);
  std::vector<char> line(zov::observationBound(t->columns()));
  while (t->readInPlace() == 0) inPlace.append(line.data(), zov::appendObservation(line.data(), *t));
  EXPECT_EQ(inPlace, decoded);
  EXPECT_NE(inPlace.find("\"0123456789abcdefghij,klm\""), std::string::npos) << inPlace;
  // The newline before and the comma after show that this text went out without quotes.
  EXPECT_NE(inPlace.find("\n" + std::string(32, 'x') + ","), std::string::npos) << inPlace;
}

TEST_F(OpenTable, PositioningAndInformation) {
  std::unique_ptr<zov::OpenedTable> t;
  ASSERT_EQ(driver->open("X", "SINUSOID", {}, &t), 0u);
  ASSERT_EQ(t->describe(), 0u);
  zov::TableRow row;
  ASSERT_EQ(t->read(&row), 0u);
  ASSERT_EQ(t->read(&row), 0u);
  int64_t observations = 0;
  EXPECT_EQ(t->info(XO_NOBS, &observations), 0u);
  EXPECT_EQ(observations, 1);
  EXPECT_EQ(t->point(XO_BOD), 0u);
  ASSERT_EQ(t->read(&row), 0u);
  EXPECT_EQ(row[0], TableValue(std::string("SINUSOID"))) << "the rewind reads from the first row";
  // Starts at 7 so that the expected 0 must have been written by the call.
  uint64_t size = 7;
  EXPECT_EQ(t->infoSize(&size), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(t->infoRelease(), 0u);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{});

  // Refusals are failures, issued as the host issues them.
  char buffer[8];
  EXPECT_EQ(t->point(XO_PREV), statusPositionUnsupported);
  EXPECT_EQ(t->info(4, buffer), statusUnsupported);
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{statusPositionUnsupported, statusUnsupported}));
  EXPECT_EQ(t->close(closeAbandonedCreate), 0u);
  EXPECT_EQ(fake.closeMode, closeAbandonedCreate);
  EXPECT_EQ(t->read(&row), statusNoConnection) << "nothing reaches the engine after the close";
}

TEST_F(OpenTable, FailedOpenLeavesNothing) {
  // Makes yoeopen refuse after the pool was needed for the request, so the test covers the
  // cleanup: no table, one issued code, no pool.
  fake.openAnswer = 0x8020106Cu;
  std::unique_ptr<zov::OpenedTable> t;
  EXPECT_EQ(driver->open("X", "NOSUCH", request("start='*'"), &t), 0x8020106Cu);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{0x8020106Cu});
  EXPECT_EQ(host.livePools(), 0u);
}

TEST_F(OpenTable, TablesCloseBeforeTheirLibraryAndTheEngine) {
  std::unique_ptr<zov::OpenedTable> a, b;
  ASSERT_EQ(driver->open("X", "SINUSOID", {}, &a), 0u);
  ASSERT_EQ(driver->open("Y", "SINUSOID", {}, &b), 0u);
  // Drops the calls of the two opens, leaving just the closing order to compare.
  fake.calls.clear();
  driver->deassign("X");
  EXPECT_FALSE(a->isOpen());
  EXPECT_TRUE(b->isOpen());
  EXPECT_EQ(driver->terminate(), 0u);
  EXPECT_FALSE(b->isOpen());
  // Deassigning X closes its table before yheldas and leaves Y's alone. terminate then closes Y's
  // table before yheterm, with no separate yheldas for Y.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"yoeclos", "yheldas", "yoeclos", "yheterm"}));
  EXPECT_EQ(host.livePools(), 0u);
}

}  // namespace
