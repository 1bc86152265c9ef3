// Host tables through the services of vector 48, driven as an engine drives a TAGLIST table:
// a table reference, open, variables and descriptors, the read protocol, rewind and close;
// and the command line's table statement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "frame/hostcall.h"
#include "host/engine.h"
#include "host/services.h"
#include "tests/common/host_fixture.h"
#include "zovhost/hosttables.h"
#include "zovhost/script.h"

namespace {

using zov::charType;
using zov::longCharType;
using zov::numType;

// 2026-01-01T00:00:00 as seconds since 1960-01-01.
constexpr double newYear2026 = 2082844800.0;

struct ReadOutcome {
  bool row;         // the read gave a row
  uint32_t status;  // else: the read's status
};

class HostTables : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    zov::defineTable(host, "WORK", "TAGS",
                     {{"TAG", charType, 12, "", "Point name"},
                      {"START", numType, 8, "DATETIME20."},
                      {"COUNT", numType},
                      {"NOTE", longCharType, 200}},
                     {{std::string("SINUSOID"), newYear2026, 2.5, std::string("first")},
                      {std::string("CDT158"), zov::hostMissing, 3.0, std::string("")},
                      {std::string("BA:TEMP.1"), 0.0, 1.0, std::string(150, 'x')}});
  }

  // A MemberRequest filled as the engine fills it for libref.member.
  static MemberRequest memberRequest(const std::string& libref, const std::string& member,
                                     bool longNames = false) {
    MemberRequest m{};
    std::memset(m.librefName, ' ', 8);
    std::memcpy(m.librefName, libref.data(), libref.size());
    if (longNames) {
      m.longNameLength = static_cast<int16_t>(member.size());
      m.longName = member.data();
      m.flags |= memberHasLongName;
      m.field712 |= tagTableLongNames;
    } else {
      m.memberNameLength = static_cast<int16_t>(member.size());
      std::memset(m.memberName, ' ', 32);
      std::memcpy(m.memberName, member.data(), member.size());
    }
    m.openMode = tagTableOpenMode;
    m.field136 = ~uint64_t{0};
    m.field144 = 1;
    return m;
  }

  HostTable* open(const std::string& libref = "WORK", const std::string& member = "TAGS") {
    MemberRequest m = memberRequest(libref, member);
    void* table = nullptr;
    EXPECT_EQ(hostCall<hostTableOpen>(&table, &m), 0u);
    read = HostReadRequest{};
    read.table = static_cast<HostTable*>(table);
    return read.table;
  }

  // One host table read as the engine makes it.
  ReadOutcome readNext() {
    HostTable* t = read.table;
    read.op = XO_GETSEQ;
    read.flags |= readCountRows;
    uint32_t result = t->methods->read(&read);
    t->status = result;
    if (result == 0 && !(t->flags & hostTableNoRow)) {
      ++t->rowCount;
      t->currentRow = read.row;
      return {true, 0};
    }
    return {false, hostCall<hostReadStatus>(&read, result, 1)};
  }

  void close(HostTable* table) {
    EXPECT_EQ(hostCall<hostTableCheck>(table), 0u);
    EXPECT_EQ(hostCall<hostTableClose>(table, 1), 0u);
    EXPECT_EQ(hostCall<hostTableFree>(table, 0), 0u);
  }

  int32_t variable(HostTable* table, const std::string& name) {
    int32_t number = 0;
    EXPECT_EQ(hostCall<hostFindVar>(table, name.data(), static_cast<int32_t>(name.size()),
                                    &number, 0), 0u) << name;
    return number;
  }

  std::string charValue(HostTable* table, int32_t number, int32_t capacity) {
    std::string bytes(static_cast<size_t>(capacity), '\0');
    EXPECT_EQ(hostCall<hostGetCharValue>(table, number, capacity, bytes.data()), 0u);
    return bytes;
  }

  double numValue(HostTable* table, int32_t number) {
    double value = 0;
    EXPECT_EQ(hostCall<hostGetNumValue>(table, number, &value), 0u);
    return value;
  }

  HostReadRequest read{};
};

// ---- table reference and open ---------------------------------------------------------------

TEST_F(HostTables, TheTextInParenthesesIsKeptWithTheOpenTable) {
  struct Case {
    std::string text;
    uint32_t status;
  };
  const Case cases[] = {
      {"where x>1", 0},
      {"WHERE=(AREA='A')", 0},
      {"where name=')'", 0},  // a parenthesis inside quotes
      {"where (x>1", zov::statusBadTableSpec},
      {"where x>1)", zov::statusBadTableSpec},
      {"where name='A", zov::statusBadTableSpec},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MemberRequest m = memberRequest("WORK", "TAGS");
    ASSERT_EQ(hostCall<hostParseTableSpec>(1, c.text.data(), static_cast<int32_t>(c.text.size()),
                                           &m, 1), c.status);
    void* table = nullptr;
    ASSERT_EQ(hostCall<hostTableOpen>(&table, &m), 0u);
    auto opened = zov::openedHostTables(host);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].where, c.status == 0 ? c.text : "");
    close(static_cast<HostTable*>(table));
  }
  // The clause is not applied: every row is read.
  std::string text = "where tag='NONE'";
  MemberRequest m = memberRequest("WORK", "TAGS");
  ASSERT_EQ(hostCall<hostParseTableSpec>(1, text.data(), static_cast<int32_t>(text.size()), &m, 1), 0u);
  void* table = nullptr;
  ASSERT_EQ(hostCall<hostTableOpen>(&table, &m), 0u);
  read.table = static_cast<HostTable*>(table);
  int rows = 0;
  while (readNext().row) ++rows;
  EXPECT_EQ(rows, 3);
  close(read.table);
}

TEST_F(HostTables, OpenFindsTheTableByLibrefAndMember) {
  struct Case {
    std::string libref, member;
    bool longNames;
    uint32_t status;
  };
  const Case cases[] = {
      {"WORK", "TAGS", false, 0},
      {"work", "tags", false, 0},         // names ignore case
      {"", "TAGS", false, 0},             // no libref: WORK
      {"WORK", "TAGS", true, 0},          // member by pointer and length
      {"WORK", "NOPE", false, zov::statusTableNotFound},
      {"OTHER", "TAGS", false, zov::statusTableNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.libref + "." + c.member + (c.longNames ? " (long)" : ""));
    MemberRequest m = memberRequest(c.libref, c.member, c.longNames);
    void* table = &m;
    ASSERT_EQ(hostCall<hostTableOpen>(&table, &m), c.status);
    if (c.status != 0) {
      EXPECT_EQ(table, nullptr);
      continue;
    }
    EXPECT_EQ(zov::liveHostTables(host), 1u);
    close(static_cast<HostTable*>(table));
  }
  EXPECT_EQ(zov::liveHostTables(host), 0u);
  ASSERT_FALSE(host.logLines().empty());
  EXPECT_EQ(host.logLines().back().text, "Table OTHER.TAGS does not exist.");
  EXPECT_EQ(host.logLines().back().kind, 1);

  MemberRequest output = memberRequest("WORK", "TAGS");
  output.openMode = openWrite;
  void* table = nullptr;
  EXPECT_EQ(hostCall<hostTableOpen>(&table, &output), statusUnsupported);
  EXPECT_TRUE(host.violations().empty());
}

// ---- variables ----------------------------------------------------------------------------

TEST_F(HostTables, VariablesAreFoundIgnoringCaseAndDescribedAsNameDesc) {
  HostTable* t = open();
  struct Case {
    std::string name;
    int32_t number;
    uint8_t type;
    uint32_t length;
    const char* format;  // name without width, or NULL
    uint16_t width;
    uint8_t timeClass;
    uint8_t plainNumeric;
  };
  const Case cases[] = {
      {"tag", 1, nameTypeCharacter, 12, nullptr, 0, timeClassNone, 0},
      {"Start", 2, nameTypeNumeric, 8, "DATETIME", 20, timeClassDatetime, 0},
      {"COUNT", 3, nameTypeNumeric, 8, nullptr, 0, timeClassNone, 1},
      {"note", 4, nameTypeLong, 8, nullptr, 0, timeClassNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(variable(t, c.name), c.number);
    const void* raw = nullptr;
    ASSERT_EQ(hostCall<hostVarInfo>(t, c.number, &raw), 0u);
    const auto* d = static_cast<const NameDesc*>(raw);
    EXPECT_EQ(std::memcmp(d->eyecatcher, "NAME", 4), 0);
    EXPECT_EQ(d->type, c.type);
    EXPECT_EQ(d->length, c.length);
    EXPECT_EQ(d->columnNumber, static_cast<uint32_t>(c.number));
    EXPECT_TRUE(std::equal(c.name.begin(), c.name.end(), d->name, d->name + d->nameLength,
                           [](char a, char b) { return std::toupper(a) == b; }));
    if (c.format) {
      ASSERT_NE(d->format, nullptr);
      EXPECT_EQ(std::string(d->format, d->formatNameLength), c.format);
      EXPECT_EQ(d->format[d->formatNameLength], '\0') << "callers look names up NUL-terminated";
    } else {
      EXPECT_EQ(d->format, nullptr);
    }
    EXPECT_EQ(d->formatWidth, c.width);
    EXPECT_EQ(d->timeClass, c.timeClass);
    EXPECT_EQ(d->plainNumeric, c.plainNumeric);
  }
  const void* raw = nullptr;
  ASSERT_EQ(hostCall<hostVarInfo>(t, 1, &raw), 0u);
  const auto* tag = static_cast<const NameDesc*>(raw);
  EXPECT_EQ(std::string(tag->label, tag->labelLength), "Point name");

  int32_t number = -1;
  EXPECT_EQ(hostCall<hostFindVar>(t, "START_TIME", 10, &number, 0), zov::statusVariableNotFound);
  EXPECT_EQ(hostCall<hostFindVar>(t, "STAR", 4, &number, 0), zov::statusVariableNotFound)
      << "a prefix is no match";
  EXPECT_EQ(hostCall<hostVarInfo>(t, 0, &raw), zov::statusBadVariable);
  EXPECT_EQ(hostCall<hostVarInfo>(t, 5, &raw), zov::statusBadVariable);

  uint32_t count = 0;
  EXPECT_EQ(hostCall<hostTableInfo>(t, XO_NUMVARS, &count), 0u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(hostCall<hostTableInfo>(t, XO_LRID, &count), statusUnsupported);
  close(t);
}

// ---- the read protocol ----------------------------------------------------------------------

TEST_F(HostTables, RowsAreReadInOrderUntilTheEndAndAgainAfterARewind) {
  HostTable* t = open();
  const int32_t tag = variable(t, "TAG"), start = variable(t, "START"),
                count = variable(t, "COUNT"), note = variable(t, "NOTE");
  double value = 0;
  char bytes[16];
  EXPECT_EQ(hostCall<hostGetNumValue>(t, count, &value), zov::statusNoCurrentRow)
      << "no value before the first read";

  struct Row {
    std::string tag;
    double start;  // NaN: missing
    double count;
    std::string note;
  };
  const std::vector<Row> expected = {{"SINUSOID", newYear2026, 2.5, "first"},
                                     {"CDT158", NAN, 3.0, ""},
                                     {"BA:TEMP.1", 0.0, 1.0, std::string(150, 'x')}};
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first pass" : "after XO_BOD");
    uint64_t rowsBefore = t->rowCount;
    for (const Row& row : expected) {
      SCOPED_TRACE(row.tag);
      ASSERT_TRUE(readNext().row);
      EXPECT_EQ(t->currentRow, read.row);
      std::string padded = row.tag + std::string(1024 - row.tag.size(), ' ');
      EXPECT_EQ(charValue(t, tag, 1024), padded) << "blank-padded to the capacity";
      EXPECT_EQ(charValue(t, tag, 3), row.tag.substr(0, 3)) << "cut at the capacity";
      double s = numValue(t, start);
      if (std::isnan(row.start)) {
        uint64_t bits;
        std::memcpy(&bits, &s, 8);
        EXPECT_EQ(bits, hostMissingBits);
      } else {
        EXPECT_EQ(s, row.start);
      }
      EXPECT_EQ(numValue(t, count), row.count);
      EXPECT_EQ(charValue(t, note, 200), row.note + std::string(200 - row.note.size(), ' '));
    }
    ReadOutcome end = readNext();
    EXPECT_FALSE(end.row);
    EXPECT_EQ(end.status, statusEndOfFile);
    EXPECT_EQ(t->status, statusEndOfFile);
    EXPECT_EQ(t->rowCount, rowsBefore + 3);
    EXPECT_EQ(hostCall<hostGetCharValue>(t, tag, 16, bytes), zov::statusNoCurrentRow)
        << "no value after the end";
    EXPECT_EQ(readNext().status, statusEndOfFile) << "the end stays the end";

    read.op = XO_BOD;
    ASSERT_EQ(hostCall<hostTablePoint>(&read), 0u);
  }
  read.op = XO_LAST;
  EXPECT_EQ(hostCall<hostTablePoint>(&read), statusUnsupported);
  close(t);
  EXPECT_TRUE(host.violations().empty());
}

TEST_F(HostTables, ValuesOfTheWrongKindOrNumberAreRefused) {
  HostTable* t = open();
  ASSERT_TRUE(readNext().row);
  char bytes[16];
  double value = 0;
  struct Case {
    const char* what;
    uint32_t status;
    uint32_t expected;
  };
  const Case cases[] = {
      {"char read of a numeric variable", hostCall<hostGetCharValue>(t, 2, 16, bytes),
       zov::statusVariableType},
      {"numeric read of a character variable", hostCall<hostGetNumValue>(t, 1, &value),
       zov::statusVariableType},
      {"numeric read of a long character variable", hostCall<hostGetNumValue>(t, 4, &value),
       zov::statusVariableType},
      {"variable 0", hostCall<hostGetCharValue>(t, 0, 16, bytes), zov::statusBadVariable},
      {"variable past the last", hostCall<hostGetNumValue>(t, 5, &value),
       zov::statusBadVariable},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
  close(t);
}

TEST_F(HostTables, ClosedAndFreedTablesAreAccounted) {
  HostTable* first = open();
  HostReadRequest firstRead = read;
  HostTable* second = open();
  EXPECT_EQ(zov::liveHostTables(host), 2u);

  ASSERT_EQ(hostCall<hostTableClose>(first, 1), 0u);
  EXPECT_EQ(first->methods->read(&firstRead), zov::statusNotATable) << "no read after close";
  int32_t number = 0;
  EXPECT_EQ(hostCall<hostFindVar>(first, "TAG", 3, &number, 0), zov::statusNotATable);
  EXPECT_EQ(hostCall<hostTableCheck>(first), 0u);
  ASSERT_EQ(hostCall<hostTableFree>(first, 0), 0u);
  EXPECT_EQ(zov::liveHostTables(host), 1u);
  EXPECT_TRUE(host.violations().empty());

  EXPECT_EQ(hostCall<hostTableFree>(second, 0), 0u);
  EXPECT_EQ(hostCall<hostTableFree>(second, 0), zov::statusNotATable);
  EXPECT_EQ(zov::liveHostTables(host), 0u);
  EXPECT_EQ(host.violations(),
            (std::vector<std::string>{"host table freed before its close",
                                      "hostTableFree of a pointer that is no live host table"}));
}

TEST_F(HostTables, ATableOpenWhileRedefinedKeepsItsRows) {
  HostTable* t = open();
  zov::defineTable(host, "WORK", "TAGS", {{"TAG", charType, 4}}, {{std::string("NEW")}});
  ASSERT_TRUE(readNext().row);
  EXPECT_EQ(charValue(t, 1, 8), "SINUSOID");
  close(t);
  open();
  ASSERT_TRUE(readNext().row);
  EXPECT_EQ(charValue(read.table, 1, 4), "NEW ");
  close(read.table);
  EXPECT_TRUE(zov::dropTable(host, "work", "tags"));
  MemberRequest m = memberRequest("WORK", "TAGS");
  void* table = nullptr;
  EXPECT_EQ(hostCall<hostTableOpen>(&table, &m), zov::statusTableNotFound);
}

TEST_F(HostTables, FaultsReachTheCaller) {
  zov::HostTableFaults faults;
  faults.refuseVariableCount = true;
  faults.checkStatus = 0x80000830u;
  faults.failReadAtRow = 2;
  zov::defineTable(host, "WORK", "BAD", {{"TAG", charType, 8}},
                   {{std::string("A")}, {std::string("B")}}, faults);
  HostTable* t = open("WORK", "BAD");
  uint32_t count = 0;
  EXPECT_NE(hostCall<hostTableInfo>(t, XO_NUMVARS, &count), 0u);
  EXPECT_EQ(hostCall<hostTableCheck>(t), 0x80000830u);
  EXPECT_TRUE(readNext().row);
  ReadOutcome failed = readNext();
  EXPECT_FALSE(failed.row);
  EXPECT_EQ(failed.status, faults.readFailure);
  EXPECT_EQ(t->rowCount, 1u);
  EXPECT_EQ(hostCall<hostTableClose>(t, 1), 0u);
  EXPECT_EQ(hostCall<hostTableFree>(t, 0), 0u);
}

TEST_F(HostTables, RowsThatDoNotFitTheVariablesAreRefused) {
  struct Case {
    const char* what;
    std::vector<zov::HostTableRow> rows;
  };
  const std::vector<Case> cases = {
      {"too few values", {{std::string("A")}}},
      {"too many values", {{std::string("A"), 1.0, 2.0}}},
      {"a number for a character variable", {{1.0, 1.0}}},
      {"a text for a numeric variable", {{std::string("A"), std::string("1")}}},
      {"a text longer than its variable", {{std::string("ABCDE"), 1.0}}},
  };
  for (const Case& c : cases)
    EXPECT_THROW(zov::defineTable(host, "WORK", "X", {{"TAG", charType, 4}, {"V", numType}},
                                  c.rows),
                 std::invalid_argument)
        << c.what;
}

// ---- host times and the CSV statement -------------------------------------------------------

TEST(HostTimes, TextsBecomeSecondsOrDaysSince1960) {
  struct Case {
    std::string text;
    TimeClass timeClass;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"2026-01-01T00:00:00", timeClassDatetime, newYear2026},
      {"2026-01-01 00:00:00", timeClassDatetime, newYear2026},
      {"2026-01-01", timeClassDatetime, newYear2026},
      {"1960-01-02T00:00:01.5", timeClassDatetime, 86401.5},
      {"1959-12-31T23:59:59", timeClassDatetime, -1.0},
      {"2000-03-01T00:00:00", timeClassDatetime, 1267488000.0},  // after a leap day
      {"1960-01-01", timeClassDate, 0.0},
      {"2026-01-01", timeClassDate, 24107.0},
      {"12:30:00", timeClassTime, 45000.0},
      {"12:30", timeClassTime, 45000.0},
      {"2026-13-01T00:00:00", timeClassDatetime, std::nullopt},
      {"2026-01-01X00:00:00", timeClassDatetime, std::nullopt},
      {"2026-01-01T24:00:00", timeClassDatetime, std::nullopt},
      {"2026-01-01T00:00:00", timeClassNone, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(zov::parseHostTime(c.text, c.timeClass), c.value) << c.text;
}

// A datetime with Z or an offset is an instant, shown in the process's local time; an offset
// that is no offset makes no time.
TEST(HostTimes, ZonesAndOffsetsAreTakenToLocalTime) {
  struct Case {
    const char* tz;  // the process's zone while the case runs
    std::string text;
    std::optional<double> value;
  };
  const double hour = 3600;
  const Case cases[] = {
      {"UTC0", "2026-01-01T10:00:00Z", newYear2026 + 10 * hour},
      {"UTC0", "2026-01-01T10:00:00.250z", newYear2026 + 10 * hour + 0.25},
      {"EST5", "2026-01-01T10:00:00Z", newYear2026 + 5 * hour},
      {"EST5", "2026-01-01T12:00:00+02:00", newYear2026 + 5 * hour},
      {"EST5", "2026-01-01 05:00:00-0500", newYear2026 + 5 * hour},
      {"EST5", "2026-01-01T10:00+00", newYear2026 + 5 * hour},
      {"EST5", "2026-01-01T02:00:00Z", newYear2026 - 3 * hour},  // the day before, locally
      {"UTC0", "2026-01-01T00:00:00+25:00", std::nullopt},
      {"UTC0", "2026-01-01T00:00:00+01:7", std::nullopt},
      {"UTC0", "2026-01-01T00:00:00+01:000", std::nullopt},
      {"UTC0", "2026-01-01T00:00:00Zulu", std::nullopt},
      {"UTC0", "2026-01-01Z", std::nullopt},
  };
  std::optional<std::string> saved;
  if (const char* tz = std::getenv("TZ")) saved = tz;
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(zov::parseHostTime(c.text, timeClassDatetime), c.value) << c.tz << " " << c.text;
  }
  if (saved) setenv("TZ", saved->c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(HostTimes, FormatNamesGiveTheirClass) {
  const std::pair<const char*, TimeClass> cases[] = {
      {"DATETIME", timeClassDatetime}, {"e8601dt", timeClassDatetime}, {"DATE", timeClassDate},
      {"date", timeClassDate},         {"YYMMDD", timeClassDate},      {"TIME", timeClassTime},
      {"HHMM", timeClassTime},         {"DATE9", timeClassNone},       {"BEST", timeClassNone},
      {"", timeClassNone},
  };
  for (const auto& [name, timeClass] : cases) EXPECT_EQ(zov::formatTimeClass(name), timeClass) << name;
}

TEST(HostFormats, FormatTextsGiveNameWidthAndDecimals) {
  struct Case {
    const char* text;
    const char* name;
    uint16_t width, decimals;
  };
  const Case cases[] = {
      {"DATETIME20.", "DATETIME", 20, 0}, {"best12.", "BEST", 12, 0}, {"8.2", "", 8, 2},
      {"$CHAR20.", "$CHAR", 20, 0},      {"DATE", "DATE", 0, 0},     {"", "", 0, 0},
      // Digit runs too long for a width or a count saturate: no throw, no wrap to a small width.
      {"E70000.", "E", 65535, 0},        {"F99999999999.", "F", 65535, 0},
      {"8.99999999999", "", 8, 65535},   {"|||.066648206664824", "|||", 0, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zov::ParsedFormat f = zov::parseFormat(c.text);
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.decimals, c.decimals);
  }
}

class TableStatement : public HostTables {
 protected:
  void SetUp() override {
    HostTables::SetUp();
    dir = std::filesystem::temp_directory_path() /
          ("zov-hosttables-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string file(const std::string& name, const std::string& text) {
    std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  int run(const std::string& script) {
    out.str("");
    err.str("");
    zov::ScriptRunner runner(host, out, err);
    return runner.run(script);
  }

  std::filesystem::path dir;
  std::ostringstream out, err;
};

TEST_F(TableStatement, LoadsTypedFormattedColumnsFromCsv) {
  std::string path = file("tags.csv",
                          "tag$,start:DATETIME20.,day:DATE9.,count,descr$\r\n"
                          "SINUSOID,2026-01-01T00:00:00,2026-01-01,2.5,\"a, quoted \"\"text\"\"\"\r\n"
                          "CDT158,,.,7,\r\n"
                          "\r\n"
                          "BA:TEMP.1,3600,1,-1e3,plain\r\n");
  ASSERT_EQ(run("table lab.points from '" + path + "';"), 0) << err.str();
  EXPECT_EQ(err.str(), "");

  HostTable* t = open("LAB", "POINTS");
  const void* raw = nullptr;
  ASSERT_EQ(hostCall<hostVarInfo>(t, 1, &raw), 0u);
  EXPECT_EQ(static_cast<const NameDesc*>(raw)->type, nameTypeCharacter);
  EXPECT_EQ(static_cast<const NameDesc*>(raw)->length, 9u) << "the longest value";
  ASSERT_EQ(hostCall<hostVarInfo>(t, 2, &raw), 0u);
  EXPECT_EQ(std::string(static_cast<const NameDesc*>(raw)->format), "DATETIME");
  EXPECT_EQ(static_cast<const NameDesc*>(raw)->formatWidth, 20);
  ASSERT_EQ(hostCall<hostVarInfo>(t, 5, &raw), 0u);
  EXPECT_EQ(static_cast<const NameDesc*>(raw)->length, 16u) << "the longest value, unquoted";

  struct Row {
    std::string tag;
    double start, day, count;  // NaN: missing
    std::string descr;
  };
  const Row rows[] = {{"SINUSOID", newYear2026, 24107, 2.5, "a, quoted \"text\""},
                      {"CDT158", NAN, NAN, 7, ""},
                      {"BA:TEMP.1", 3600, 1, -1000, "plain"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    ASSERT_TRUE(readNext().row);
    EXPECT_EQ(charValue(t, 1, 9), row.tag + std::string(9 - row.tag.size(), ' '));
    const double expected[] = {row.start, row.day, row.count};
    for (int32_t v = 2; v <= 4; ++v) {
      double value = numValue(t, v);
      if (std::isnan(expected[v - 2])) EXPECT_TRUE(std::isnan(value)) << v;
      else EXPECT_EQ(value, expected[v - 2]) << v;
    }
    EXPECT_EQ(charValue(t, 5, 18), row.descr + std::string(18 - row.descr.size(), ' '));
  }
  EXPECT_EQ(readNext().status, statusEndOfFile);
  close(t);

  ASSERT_EQ(run("table tags from '" + path + "';"), 0) << "a one-level name is in WORK";
  t = open("WORK", "TAGS");
  ASSERT_TRUE(readNext().row);
  EXPECT_EQ(charValue(t, 1, 8), "SINUSOID");
  close(t);
}

TEST_F(TableStatement, RefusesWhatIsNoPlainReadableCsvFile) {
  std::string good = file("good.csv", "tag$\nA\n");
  struct Case {
    std::string statement;
    std::string complaint;  // part of the runner's line
  };
  const std::vector<Case> cases = {
      {"table work.t from '" + dir.string() + "';", "is not a plain file"},
      {"table work.t from '" + (dir / "absent.csv").string() + "';", "is not a plain file"},
      {"table work.t from '/dev/null';", "is not a plain file"},
      {"table work.t from '" + file("empty.csv", "") + "';", "has no header line"},
      {"table work.t from '" + file("short.csv", "a$,b\nx\n") + "';", "line 2 of"},
      {"table work.t from '" + file("bad.csv", "a$,b:8.\nx,abc\n") + "';", "'abc' is no value for b"},
      {"table work.t from '" + file("time.csv", "a:BEST12.\n2026-01-01T00:00:00\n") + "';",
       "is no value for a"},
      {"table work.t from '" + file("quote.csv", "a$\n\"open\n") + "';", "open quote"},
      {"table work.t from '" + file("noname.csv", "a$,\nx,1\n") + "';", "has no name"},
      {"table work.t '" + good + "';", "table needs a name and from 'file.csv'"},
      {"table work.t from " + good + ";", "table needs a name and from 'file.csv'"},
      {"table toolonglibref.t from '" + good + "';", "bad table name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(run(c.statement), 1);
    EXPECT_NE(err.str().find(c.complaint), std::string::npos) << err.str();
  }
  MemberRequest m = memberRequest("WORK", "T");
  void* table = nullptr;
  EXPECT_EQ(hostCall<hostTableOpen>(&table, &m), zov::statusTableNotFound)
      << "no refused statement left a table behind";
}

// Two host values are the same: equal numbers, both missing, or equal texts.
bool sameValue(const zov::HostTableValue& a, const zov::HostTableValue& b) {
  if (a.index() != b.index()) return false;
  if (const double* x = std::get_if<double>(&a)) {
    double y = std::get<double>(b);
    return (std::isnan(*x) && std::isnan(y)) || *x == y;
  }
  return a == b;
}

std::string shown(const zov::HostTableValue& v) {
  if (const double* x = std::get_if<double>(&v)) return std::to_string(*x);
  return "'" + std::get<std::string>(v) + "'";
}

// What print writes, and what a user writes by hand, reads back with the types its values show.
TEST_F(TableStatement, CsvColumnsAreTypedFromTheirValues) {
  struct Column {
    std::string name;
    bool character;
    std::string format;
    uint32_t length;
  };
  struct Case {
    const char* what;
    std::string text;
    std::vector<Column> columns;
    std::vector<zov::HostTableRow> rows;
    std::vector<size_t> rowLines;
  };
  using S = std::string;
  const Case cases[] = {
      {"print's own output",
       "Tag,Timestamp,Value,Status,Questionable\n"
       "SINUSOID,2026-01-01T06:00:00.000,100,OK,0\n"
       "SINUSOID,2026-01-01T07:00:00.000,98.2963,Bad Input,1\n",
       {{"Tag", true, "", 8}, {"Timestamp", false, "DATETIME22.3", 8}, {"Value", false, "", 8},
        {"Status", true, "", 9}, {"Questionable", false, "", 8}},
       {{S("SINUSOID"), newYear2026 + 6 * 3600, 100.0, S("OK"), 0.0},
        {S("SINUSOID"), newYear2026 + 7 * 3600, 98.2963, S("Bad Input"), 1.0}},
       {2, 3}},
      {"a byte order mark, CRLF lines, blank lines and a quoted line break",
       "\xEF\xBB\xBFtag,note\r\nA,\"two\r\nlines, \"\"quoted\"\"\"\r\n\r\nB,\r\n",
       {{"tag", true, "", 1}, {"note", true, "", 19}},
       {{S("A"), S("two\nlines, \"quoted\"")}, {S("B"), S("")}},
       {2, 5}},
      {"dates, clocks, dates among datetimes, a mix and a column of missing values",
       "day,clock,stamp,mixed,empty\n"
       "2026-01-01,12:30:00,2026-01-01,1,\n"
       "2026-01-02,08:00,2026-01-01T01:00:00,2026-01-01,.\n",
       {{"day", false, "DATE9.", 8}, {"clock", false, "TIME8.", 8}, {"stamp", false, "DATETIME22.3", 8},
        {"mixed", true, "", 10}, {"empty", false, "", 8}},
       {{24107.0, 45000.0, newYear2026, S("1"), zov::hostMissing},
        {24108.0, 28800.0, newYear2026 + 3600, S("2026-01-01"), zov::hostMissing}},
       {2, 3}},
      {"marks win over the values",
       "n$,t:DATETIME20.,c:8.\n12,2026-01-01T00:00:00,7\n",
       {{"n", true, "", 2}, {"t", false, "DATETIME20.", 8}, {"c", false, "8.", 8}},
       {{S("12"), newYear2026, 7.0}},
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zov::CsvTable table;
    ASSERT_EQ(zov::readCsvTable(file("typed.csv", c.text), &table), "");
    ASSERT_EQ(table.columns.size(), c.columns.size());
    for (size_t i = 0; i < c.columns.size(); ++i) {
      SCOPED_TRACE(c.columns[i].name);
      EXPECT_EQ(table.columns[i].name, c.columns[i].name);
      EXPECT_EQ(table.columns[i].character, c.columns[i].character);
      EXPECT_EQ(table.columns[i].format, c.columns[i].format);
      EXPECT_EQ(table.columns[i].length, c.columns[i].length);
    }
    ASSERT_EQ(table.rows.size(), c.rows.size());
    for (size_t r = 0; r < c.rows.size(); ++r)
      for (size_t i = 0; i < c.rows[r].size(); ++i)
        EXPECT_TRUE(sameValue(table.rows[r][i], c.rows[r][i]))
            << "row " << r << " column " << i << ": " << shown(table.rows[r][i]) << " for "
            << shown(c.rows[r][i]);
    EXPECT_EQ(table.rowLines, c.rowLines);
  }
}

// A file that is no table says what is wrong with it in words, with its line.
TEST_F(TableStatement, MalformedCsvSaysWhatIsWrong) {
  const std::pair<std::string, std::string> cases[] = {
      {"a,b,c\n1,2,3\nx,y\n", "line 3 of 'P' has 2 fields, the header has 3"},
      {"a,b\n\n1,2\n3\n", "line 4 of 'P' has 1 field, the header has 2"},
      {"a,b\n1,2,3\n", "line 2 of 'P' has 3 fields, the header has 2"},
      {"SINUSOID,2026-01-01T00:00:00,1.5\nCDT158,2026-01-01T01:00:00,2\n",
       "the first line of 'P' holds values (2026-01-01T00:00:00), not column names: the file needs "
       "a header line of names first"},
      {"a\n\"open\nstill open\n", "line 2 of 'P' has an open quote"},
      {"\"a,b\n1\n", "the header line of 'P' has an open quote"},
      {"a,,c\n1,2,3\n", "column 2 of the header line of 'P' has no name"},
      {"a,t:DATETIME20.\n1,2026-01-01T00:00:00\n2,noon\n", "line 3 of 'P': 'noon' is no value for t"},
  };
  for (const auto& [text, problem] : cases) {
    SCOPED_TRACE(text);
    std::string path = file("bad.csv", text);
    std::string expected = problem;
    expected.replace(expected.find("'P'"), 3, "'" + path + "'");
    zov::CsvTable table;
    EXPECT_EQ(zov::readCsvTable(path, &table), expected);
  }
}

}  // namespace
