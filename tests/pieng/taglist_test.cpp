// Tag lists and time values: the format catalogue, libref.member(where) -> the host table
// opened, time variables -> the seconds the bridge receives (or, with the web bridge, ISO text),
// counts, duplicates with their notes, list growth, tag buffers a bridge may respell into, and
// the TAGLIST table closed on every way out unless it is joined.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "pieng/table.h"
#include "support/transcode.h"
#include "tests/pieng/engine_fixture.h"
#include "zovhost/hosttables.h"

namespace {

// The host's names of the date, time and datetime families.
constexpr const char* dateNames =
    "$ANYDTIF $N8601B $N8601BA $N8601E $N8601EA $N8601EH $N8601EX $N8601H $N8601X AFRDFDD "
    "AFRDFDE AFRDFDN AFRDFDWN AFRDFMN AFRDFMY AFRDFWDX AFRDFWKX ANYDTDTE B8601CI B8601DA "
    "B8601DJ CATDFDD CATDFDE CATDFDN CATDFDWN CATDFMN CATDFMY CATDFWDX CATDFWKX CRODFDD CRODFDE "
    "CRODFDN CRODFDWN CRODFMN CRODFMY CRODFWDX CRODFWKX CSYDFDD CSYDFDE CSYDFDN CSYDFDWN "
    "CSYDFMN CSYDFMY CSYDFWDX CSYDFWKX DANDFDD DANDFDE DANDFDN DANDFDWN DANDFMN DANDFMY "
    "DANDFWDX DANDFWKX DATE DAY DDMMYY DDMMYYB DDMMYYC DDMMYYD DDMMYYN DDMMYYP DDMMYYS DESDFDD "
    "DESDFDE DESDFDN DESDFDWN DESDFMN DESDFMY DESDFWDX DESDFWKX DEUDFDD DEUDFDE DEUDFDN "
    "DEUDFDWN DEUDFMN DEUDFMY DEUDFWDX DEUDFWKX DOWNAME E8601DA ENGDFDD ENGDFDE ENGDFDN "
    "ENGDFDWN ENGDFMN ENGDFMY ENGDFWDX ENGDFWKX ESPDFDD ESPDFDE ESPDFDN ESPDFDWN ESPDFMN "
    "ESPDFMY ESPDFWDX ESPDFWKX EURDFDD EURDFDE EURDFDN EURDFDWN EURDFMN EURDFMY EURDFWDX "
    "EURDFWKX FINDFDD FINDFDE FINDFDN FINDFDWN FINDFMN FINDFMY FINDFWDX FINDFWKX FRADFDD "
    "FRADFDE FRADFDN FRADFDWN FRADFMN FRADFMY FRADFWDX FRADFWKX FRSDFDD FRSDFDE FRSDFDN "
    "FRSDFDWN FRSDFMN FRSDFMY FRSDFWDX FRSDFWKX HDATE HEBDATE HUNDFDD HUNDFDE HUNDFDN HUNDFDWN "
    "HUNDFMN HUNDFMY HUNDFWDX HUNDFWKX IS8601DA ITADFDD ITADFDE ITADFDN ITADFDWN ITADFMN "
    "ITADFMY ITADFWDX ITADFWKX JDATEMD JDATEMDW JDATEMNW JDATEMON JDATEQRW JDATEQTR JDATESEM "
    "JDATESMW JDATEWK JDATEYDW JDATEYM JDATEYMD JDATEYMW JNENGO JNENGOW JULDATE JULDAY JULIAN "
    "MACDFDD MACDFDE MACDFDN MACDFDWN MACDFMN MACDFMY MACDFWDX MACDFWKX MINGUO MMDDYY MMDDYYB "
    "MMDDYYC MMDDYYD MMDDYYN MMDDYYP MMDDYYS MMYY MMYYC MMYYD MMYYN MMYYP MMYYS MONNAME MONTH "
    "MONYY ND8601DA NENGO NLDATE NLDATEL NLDATEM NLDATEMD NLDATEMDL NLDATEMDM NLDATEMDS "
    "NLDATEMN NLDATES NLDATEW NLDATEWN NLDATEYM NLDATEYML NLDATEYMM NLDATEYMS NLDATEYQ "
    "NLDATEYQL NLDATEYQM NLDATEYQS NLDATEYR NLDATEYW NLDDFDD NLDDFDE NLDDFDN NLDDFDWN NLDDFMN "
    "NLDDFMY NLDDFWDX NLDDFWKX NORDFDD NORDFDE NORDFDN NORDFDWN NORDFMN NORDFMY NORDFWDX "
    "NORDFWKX POLDFDD POLDFDE POLDFDN POLDFDWN POLDFMN POLDFMY POLDFWDX POLDFWKX PTGDFDD "
    "PTGDFDE PTGDFDN PTGDFDWN PTGDFMN PTGDFMY PTGDFWDX PTGDFWKX QTR QTRR RSTDODB RSTDODS "
    "RSTDOMN RSTDOMY RUSDFDD RUSDFDE RUSDFDN RUSDFDWN RUSDFMN RUSDFMY RUSDFWDX RUSDFWKX SLODFDD "
    "SLODFDE SLODFDN SLODFDWN SLODFMN SLODFMY SLODFWDX SLODFWKX SVEDFDD SVEDFDE SVEDFDN "
    "SVEDFDWN SVEDFMN SVEDFMY SVEDFWDX SVEDFWKX WEEKDATE WEEKDATX WEEKDAY WEEKU WEEKV WEEKW "
    "WORDDATE WORDDATX XYYMMDD YEAR YYMM YYMMC YYMMD YYMMDD YYMMDDB YYMMDDC YYMMDDD YYMMDDN "
    "YYMMDDP YYMMDDS YYMMN YYMMP YYMMS YYMON YYQ YYQC YYQD YYQN YYQP YYQR YYQRC YYQRD YYQRN "
    "YYQRP YYQRS YYQS YYQZ YYWEEKU YYWEEKV YYWEEKW ";
constexpr const char* timeNames =
    "ANYDTTME B8601LX B8601LZ B8601TM B8601TX B8601TZ E8601LX E8601LZ E8601TM E8601TX E8601TZ "
    "HHMM HHMMSS HOUR IS8601LZ IS8601TM IS8601TZ JTIMEH JTIMEHM JTIMEHMS JTIMEHW JTIMEMW "
    "JTIMESW MMSS ND8601TM ND8601TZ NLTIMAP NLTIME STIMER TIME TIMEAMPM TOD ";
constexpr const char* datetimeNames =
    "AFRDFDT ANYDTDTM B8601DN B8601DT B8601DX B8601DZ CATDFDT CRODFDT CSYDFDT DANDFDT DATEAMPM "
    "DATETIME DESDFDT DEUDFDT DTDATE DTMONYY DTWKDATX DTYEAR DTYYQC E8601DN E8601DT E8601DX "
    "E8601DZ ENGDFDT ESPDFDT EURDFDT FINDFDT FRADFDT FRSDFDT HUNDFDT IS8601DN IS8601DT IS8601DZ "
    "ITADFDT JDATEYT JDATEYTW JNENGOT JNENGOTW MACDFDT MDYAMPM ND8601DN ND8601DT ND8601DZ "
    "NLDATM NLDATMAP NLDATMDT NLDATML NLDATMM NLDATMMD NLDATMMDL NLDATMMDM NLDATMMDS NLDATMMN "
    "NLDATMS NLDATMTM NLDATMTZ NLDATMW NLDATMWN NLDATMWZ NLDATMYM NLDATMYML NLDATMYMM NLDATMYMS "
    "NLDATMYQ NLDATMYQL NLDATMYQM NLDATMYQS NLDATMYR NLDATMYW NLDATMZ NLDDFDT NORDFDT POLDFDT "
    "PTGDFDT RUSDFDT SLODFDT SVEDFDT TWMDY UNXEPOCH YMDDTTM ";

std::vector<std::string> split(const char* names) {
  std::istringstream in(names);
  std::vector<std::string> out;
  for (std::string n; in >> n;) out.push_back(n);
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string arg(const std::string& raw) {
  return !raw.empty() && raw.back() == '\0' ? raw.substr(0, raw.size() - 1) : raw;
}
std::string int64Bytes(int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

struct Entry {
  std::u16string tag, start, end, interval;
  uint32_t count = 0;
  bool operator==(const Entry&) const = default;
};

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class TagListTest : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
    ASSERT_NE(pool, nullptr);
    table = static_cast<PIOpenTable*>(objCall<poolAlloc>(pool, sizeof(PIOpenTable), poolZeroFill));
    table->libref = library("pi");
    table->pool = pool;
    table->traceOn = 1;
  }
  void TearDown() override {
    closeTagTable(table);
    hostCall<hostPoolDelete>(pool);
    longMemberNames = savedLongNames;
    engine->webMode = 0;
    LibraryFixture::TearDown();
  }

  StatusCode prepare(const std::string& tagList, bool join = false) {
    table->options.tagListTable = poolStrDup(pool, tagList.data(), static_cast<uint32_t>(tagList.size()));
    table->options.tagListJoin = join ? 1 : 0;
    return PrepareTagList(table);
  }

  std::vector<Entry> entries() const {
    std::vector<Entry> out;
    for (const TagListEntry* e = table->request.tagList; e && e->tag; ++e)
      out.push_back({wide(e->tag), wide(e->startTime), wide(e->endTime), wide(e->interval), e->intervalCount});
    return out;
  }
  size_t issuedCount(uint32_t code) const {
    auto codes = issuedCodes();
    return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
  }
  std::vector<double> bridgeTimes() const {
    std::vector<double> out;
    for (const NativeCall& c : calls(13)) out.push_back(c.datetime);
    return out;
  }

  HostPool* pool = nullptr;
  PIOpenTable* table = nullptr;
  uint32_t savedLongNames = longMemberNames;
};

const std::vector<zov::HostTableVariable> tagOnly = {{"TAG", zov::charType, 32}};
std::vector<zov::HostTableRow> tagRows(std::initializer_list<const char*> tags) {
  std::vector<zov::HostTableRow> rows;
  for (const char* t : tags) rows.push_back({std::string(t)});
  return rows;
}

// ---- format catalogue ----------------------------------------------------------------------

TEST_F(TagListTest, EveryCatalogueNameGivesItsFamilysCategoryCaseIgnored) {
  struct Family {
    const char* names;
    int category;
    size_t count;
  };
  for (const Family& f : {Family{dateNames, 15, 315}, Family{timeNames, 16, 32}, Family{datetimeNames, 18, 80}}) {
    auto names = split(f.names);
    ASSERT_EQ(names.size(), f.count);
    for (const std::string& name : names) {
      EXPECT_EQ(FormatCategory(name.c_str()), f.category) << name;
      EXPECT_EQ(FormatCategory(lower(name).c_str()), f.category) << lower(name);
    }
  }
}

TEST_F(TagListTest, OtherUnknownAndWidthCarryingNamesGiveZero) {
  for (const char* name : {"BEST", "$CHAR", "COMMA", "DOLLAR", "F", "PERCENT", "HEX", "NOSUCH", "",
                           "DATE9.", "DATETIME20.", "TIME8.", "DAT", "DATEX", "DATETIM", "BEST12."})
    EXPECT_EQ(FormatCategory(name), 0) << name;
  EXPECT_EQ(FormatCategory(nullptr), 0);
}

// ---- the member-name tag -------------------------------------------------------------------

TEST_F(TagListTest, MemberNameIsTheOneTagInABufferABridgeCanRespellInto) {
  table->memberName = poolStrDup(pool, "SIN*", 4);
  ASSERT_EQ(PrepareTagList(table), 0u);
  EXPECT_EQ(wide(table->request.tagName), u"SIN*");
  EXPECT_EQ(table->tagCount, 1u);
  EXPECT_EQ(table->longestTag, 4u);
  EXPECT_EQ(table->request.tagList, nullptr);
  // The bridge writes the matched point's spelling over the tag.
  std::u16string longest(tagBufferUnits, u'P');
  std::memcpy(table->request.tagName, longest.c_str(), 2 * (longest.size() + 1));
  EXPECT_EQ(wide(table->request.tagName), longest);

  table->memberName = nullptr;
  EXPECT_EQ(PrepareTagList(table), statusOutOfMemory);
  EXPECT_EQ(table->request.tagName, nullptr);
}

// ---- libref.member(where) ------------------------------------------------------------------

struct SpecCase {
  std::string text;
  bool longNames;
  StatusCode rc;
  std::string libref, member, where;  // of the table opened
  std::vector<std::string> args;      // of a refusal
};

TEST_F(TagListTest, TagListTextNamesTheHostTable) {
  std::string member33(33, 'M');
  const SpecCase cases[] = {
      {"WORK.TAGS(WHERE=(AREA='A'))", false, 0, "WORK", "TAGS", "WHERE=(AREA='A')", {}},
      {"TAGS", false, 0, "WORK", "TAGS", "", {}},
      {"TAGS(OBS=1)", false, 0, "WORK", "TAGS", "OBS=1", {}},
      {".TAGS", false, 0, "WORK", "TAGS", "", {}},
      {"mylib.tags", false, 0, "MYLIB", "TAGS", "", {}},
      {"MYLIB.TAGS", true, 0, "MYLIB", "TAGS", "", {}},
      {"LIB12345.TAGS", false, zov::statusTableNotFound, "", "", "", {}},
      {"LIB123456.TAGS", false, statusTagListNameTooLong, "", "", "", {"libref", "LIB123456", integer(8)}},
      {"WORK." + member33, false, statusTagListNameTooLong, "", "", "", {"member", member33, integer(32)}},
      {"WORK." + member33, true, statusTagListNameTooLong, "", "", "", {"member", member33, integer(32)}},
      {"WORK.NOSUCH", false, zov::statusTableNotFound, "", "", "", {}},
  };
  zov::defineTable(host, "WORK", "TAGS", tagOnly, tagRows({"SINUSOID"}));
  zov::defineTable(host, "MYLIB", "TAGS", tagOnly, tagRows({"CDT158"}));
  for (const SpecCase& c : cases) {
    SCOPED_TRACE(c.text);
    longMemberNames = c.longNames ? 1 : 0;
    StatusCode rc = prepare(c.text, /*join=*/true);
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      auto opened = zov::openedHostTables(host);
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].libref, c.libref);
      EXPECT_EQ(opened[0].member, c.member);
      EXPECT_EQ(opened[0].where, c.where);
    } else {
      EXPECT_EQ(zov::liveHostTables(host), 0u);
    }
    if (!c.args.empty()) {
      hostCall<hostIssueStatus>(0, rc);
      const auto& got = host.issued().back().args;
      ASSERT_EQ(got.size(), 3u);
      EXPECT_EQ(arg(got[0]), c.args[0]);
      EXPECT_EQ(arg(got[1]), c.args[1]);
      EXPECT_EQ(got[2], c.args[2]);
    }
    closeTagTable(table);
  }
}

// ---- time values ---------------------------------------------------------------------------

struct TimeCase {
  std::string variable, format;
  double value;
  std::vector<double> sent;  // what ZOVTimeToPITime receives
  bool noFormatNote;
};

TEST_F(TagListTest, NumericTimesReachTheBridgeAsSeconds) {
  const double missing = zov::hostMissing;
  const TimeCase cases[] = {
      {"START", "DATE9.", 21000.5, {1814443200.0}, false},
      {"START_TIME", "date", 1, {86400.0}, false},
      {"START", "DATETIME20.", 21000.5, {21000.5}, false},
      {"END", "TIME8.", 3600, {3600.0}, false},
      {"START", "BEST12.", 21000.5, {21000.5}, true},
      {"START", "", 21000.5, {21000.5}, true},
      {"START", "DATETIME20.", missing, {}, false},
      {"INTERVAL", "", 3600, {-3600.0}, true},
      {"INTERVAL_TIME", "TIME8.", 3600, {-3600.0}, false},
      {"INTERVAL", "DATE9.", 1, {-86400.0}, false},
      {"INTERVAL", "TIME8.", -60, {60.0}, false},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.variable + " " + c.format);
    zov::defineTable(host, "WORK", "TAGS", {{"TAG", zov::charType, 32}, {c.variable, zov::numType, 8, c.format}},
                     {{std::string("SINUSOID"), c.value}});
    control->clearCalls();
    size_t notes = issuedCount(noteTimeWithoutTimeFormat);
    ASSERT_EQ(prepare("WORK.TAGS"), 0u);
    EXPECT_EQ(bridgeTimes(), c.sent);
    EXPECT_EQ(issuedCount(noteTimeWithoutTimeFormat) - notes, c.noFormatNote ? 1u : 0u);
    ASSERT_EQ(entries().size(), 1u);
    const TagListEntry& e = table->request.tagList[0];
    const char16_t* text = c.variable.rfind("INTERVAL", 0) == 0 ? e.interval
                           : c.variable.rfind("END", 0) == 0   ? e.endTime
                                                               : e.startTime;
    EXPECT_EQ(text != nullptr, !c.sent.empty());
  }
}

TEST_F(TagListTest, AFailingBridgeConversionKeepsTheRowWithoutTheTime) {
  zov::defineTable(host, "WORK", "TAGS", {{"TAG", zov::charType, 32}, {"START", zov::numType, 8, "DATETIME20."}},
                   {{std::string("SINUSOID"), 2.0e9}});
  control->failOperation(13, u"no such time", -1);
  ASSERT_EQ(prepare("WORK.TAGS"), 0u);
  EXPECT_EQ(entries(), (std::vector<Entry>{{u"SINUSOID", u"", u"", u"", 0}}));
  EXPECT_EQ(issuedCount(statusPITimeFailed), 1u);
  control->failOperation(13, nullptr, 0);
}

TEST_F(TagListTest, CharacterTimesPassUnchangedWithinTheBufferAndLongerOnesAreRefused) {
  std::string fits(timeTextUnits, '1'), tooLong(timeTextUnits + 1, '1');
  struct Case {
    std::string value;
    StatusCode rc;
    std::u16string start;
  } cases[] = {{"*-1d", 0, u"*-1d"}, {"  y  ", 0, u"  y"}, {"", 0, u""}, {fits, 0, u16(fits)},
               {tooLong, statusTagTimeTooLong, u""}, {std::string(128, '2'), statusTagTimeTooLong, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    zov::defineTable(host, "WORK", "TAGS", {{"TAG", zov::charType, 32}, {"START", zov::charType, 200}},
                     {{std::string("SINUSOID"), c.value}});
    ASSERT_EQ(prepare("WORK.TAGS"), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(entries(), (std::vector<Entry>{{u"SINUSOID", c.start, u"", u"", 0}}));
    } else {
      hostCall<hostIssueStatus>(0, c.rc);
      const auto& args = host.issued().back().args;
      ASSERT_EQ(args.size(), 2u);
      EXPECT_EQ(arg(args[0]), c.value.substr(0, 128));
      EXPECT_EQ(args[1], integer(static_cast<int32_t>(timeTextUnits)));
      EXPECT_EQ(zov::liveHostTables(host), 0u);
    }
  }
}

TEST_F(TagListTest, WithTheWebBridgeTheEngineWritesIsoTimesItself) {
  struct Case {
    std::string variable, format;
    double value;
    std::u16string text;
  } cases[] = {
      {"START", "DATETIME20.", 2082844800.0, u"2026-01-01T00:00:00Z"},
      {"START", "DATE9.", 24107, u"2026-01-01T00:00:00Z"},
      {"START", "DATETIME20.", 2082844800.5, u"2026-01-01T00:00:00.500Z"},
      {"START", "DATETIME20.", 0, u"1960-01-01T00:00:00Z"},
      {"START", "DATETIME20.", -86400, u"1959-12-31T00:00:00Z"},
      {"START", "DATETIME20.", 68256000 + 45296, u"1962-03-01T12:34:56Z"},
      {"INTERVAL", "", 3600, u"3600s"},
      {"INTERVAL", "DATE9.", 1, u"86400s"},
  };
  engine->webMode = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable + " " + c.format);
    zov::defineTable(host, "WORK", "TAGS", {{"TAG", zov::charType, 32}, {c.variable, zov::numType, 8, c.format}},
                     {{std::string("SINUSOID"), c.value}});
    control->clearCalls();
    ASSERT_EQ(prepare("WORK.TAGS"), 0u);
    EXPECT_TRUE(calls(13).empty()) << "the web bridge refuses ZOVTimeToPITime";
    ASSERT_EQ(entries().size(), 1u);
    const TagListEntry& e = table->request.tagList[0];
    EXPECT_EQ(wide(c.variable == "START" ? e.startTime : e.interval), c.text);
  }
  engine->webMode = 0;
  control->clearCalls();
  ASSERT_EQ(prepare("WORK.TAGS"), 0u);
  EXPECT_EQ(bridgeTimes(), std::vector<double>{-86400.0}) << "a native bridge converts";
}

TEST_F(TagListTest, IntervalCountsRoundHalfUpAndMissingOrNegativeGiveZero) {
  const double missing = zov::hostMissing;
  struct Case {
    const char* variable;
    double value;
    uint32_t count;
  } cases[] = {{"INTERVAL_COUNT", 2.5, 3}, {"INTERVAL_COUNT", 2.4, 2}, {"COUNT", missing, 0},
               {"COUNT", 0, 0},           {"COUNT", -3, 0},           {"COUNT", 1e12, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + " " + std::to_string(c.value));
    zov::defineTable(host, "WORK", "TAGS", {{"TAG", zov::charType, 32}, {c.variable, zov::numType}},
                     {{std::string("SINUSOID"), c.value}});
    ASSERT_EQ(prepare("WORK.TAGS"), 0u);
    EXPECT_EQ(entries(), (std::vector<Entry>{{u"SINUSOID", u"", u"", u"", c.count}}));
  }
}

// ---- rows of the table ---------------------------------------------------------------------

TEST_F(TagListTest, DuplicateRowsAreSkippedWithTheirCountAndFirstRow) {
  zov::defineTable(host, "WORK", "TAGS", tagOnly, tagRows({"SINUSOID", "sinusoid", "", "CDT158", "Sinusoid "}));
  ASSERT_EQ(prepare("WORK.TAGS"), 0u);
  EXPECT_EQ(entries(), (std::vector<Entry>{{u"SINUSOID", u"", u"", u"", 0}, {u"CDT158", u"", u"", u"", 0}}));
  EXPECT_EQ(table->tagCount, 2u);
  EXPECT_EQ(table->longestTag, 8u);
  const zov::IssuedStatus* note = issuedStatus(noteDuplicateTags);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->args, (std::vector<std::string>{int64Bytes(2), int64Bytes(2)}));
  EXPECT_EQ(issuedStatus(noteDuplicatesWhileJoining), nullptr);

  ASSERT_EQ(prepare("WORK.TAGS", /*join=*/true), 0u);
  EXPECT_NE(issuedStatus(noteDuplicatesWhileJoining), nullptr);
}

// A large table is checked for duplicates as a small one: every tag once, in its first row's
// spelling, whatever the case of the later rows (Latin-1 letters above 127 included); the note
// counts every skipped row and names the first.
TEST_F(TagListTest, ALargeTableKeepsEveryTagOnceWhateverItsCase) {
  auto tagOf = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, i % 2 ? "Tag%04d" : "\xC9t\xE9%04d", i);
    return std::string(text);
  };
  auto otherCase = [](std::string t) {
    for (char& ch : t) {
      const unsigned char u = static_cast<unsigned char>(ch);
      if (std::isalpha(u)) ch = static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
      else if (u == 0xC9 || u == 0xE9) ch = static_cast<char>(u ^ 0x20);  // É and é
    }
    return t;
  };
  // 1,200 tags, then 800 rows repeating some of them in the other case, the first at row 1,201;
  // a tag that differs in more than case ("Tag0001x") is no duplicate.
  std::vector<zov::HostTableRow> rows;
  for (int i = 0; i < 1200; ++i) rows.push_back({tagOf(i)});
  for (int k = 0; k < 799; ++k) rows.push_back({otherCase(tagOf((k * 7) % 1200))});
  rows.push_back({tagOf(1) + "x"});
  ASSERT_EQ(rows.size(), 2000u);
  zov::defineTable(host, "WORK", "TAGS", tagOnly, rows);
  ASSERT_EQ(prepare("WORK.TAGS"), 0u);
  ASSERT_EQ(table->tagCount, 1201u);
  for (int i = 0; i < 1200; ++i) {
    std::u16string expected;
    for (char ch : tagOf(i)) expected += static_cast<char16_t>(static_cast<unsigned char>(ch));
    ASSERT_EQ(wide(table->request.tagList[i].tag), expected) << i;
  }
  EXPECT_EQ(wide(table->request.tagList[1200].tag), u"Tag0001x");
  EXPECT_EQ(table->request.tagList[1201].tag, nullptr);
  const zov::IssuedStatus* note = issuedStatus(noteDuplicateTags);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->args, (std::vector<std::string>{int64Bytes(799), int64Bytes(1201)}));
  EXPECT_EQ(issuedCount(noteDuplicateTags), 1u);
}

TEST_F(TagListTest, RowsDifferingInATimeOrCountAreKept) {
  zov::defineTable(host, "WORK", "TAGS",
                   {{"TAG", zov::charType, 32}, {"START", zov::charType, 32}, {"END", zov::charType, 32},
                    {"COUNT", zov::numType}},
                   {{std::string("A"), std::string("*-1d"), std::string("*"), 1.0},
                    {std::string("a"), std::string("*-1D"), std::string("*"), 1.0},  // duplicate
                    {std::string("A"), std::string("*-2d"), std::string("*"), 1.0},
                    {std::string("A"), std::string("*-1d"), std::string(""), 1.0},
                    {std::string("A"), std::string("*-1d"), std::string("*"), 2.0}});
  ASSERT_EQ(prepare("WORK.TAGS"), 0u);
  EXPECT_EQ(entries(), (std::vector<Entry>{{u"A", u"*-1d", u"*", u"", 1},
                                           {u"A", u"*-2d", u"*", u"", 1},
                                           {u"A", u"*-1d", u"", u"", 1},
                                           {u"A", u"*-1d", u"*", u"", 2}}));
  EXPECT_EQ(issuedStatus(noteDuplicateTags)->args, (std::vector<std::string>{int64Bytes(1), int64Bytes(2)}));
}

TEST_F(TagListTest, TheListGrowsPastItsBlocksAndStaysNullEnded) {
  for (int n : {1, 62, 63, 64, 65, 127, 128, 129, 300}) {
    SCOPED_TRACE(n);
    std::vector<zov::HostTableRow> rows;
    for (int i = 0; i < n; ++i) rows.push_back({"T" + std::to_string(i)});
    zov::defineTable(host, "WORK", "TAGS", tagOnly, rows);
    ASSERT_EQ(prepare("WORK.TAGS"), 0u);
    ASSERT_EQ(table->tagCount, static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) ASSERT_EQ(wide(table->request.tagList[i].tag), u16("T" + std::to_string(i)));
    EXPECT_EQ(table->request.tagList[n].tag, nullptr);
  }
}

TEST_F(TagListTest, EveryTagHasRoomForTheLongestPointNameABridgeWrites) {
  zov::defineTable(host, "WORK", "TAGS", tagOnly, tagRows({"S*", "C*", "X"}));
  ASSERT_EQ(prepare("WORK.TAGS"), 0u);
  std::u16string longest(tagBufferUnits, u'P');
  TagListEntry* list = table->request.tagList;
  std::memcpy(list[0].tag, longest.c_str(), 2 * (longest.size() + 1));
  std::memcpy(list[1].tag, longest.c_str(), 2 * (longest.size() + 1));
  EXPECT_EQ(wide(list[0].tag), longest);
  EXPECT_EQ(wide(list[2].tag), u"X") << "a respelled tag leaves its neighbours alone";
  EXPECT_EQ(list[3].tag, nullptr);
}

TEST_F(TagListTest, BadTablesAreRefusedAndClosed) {
  struct Case {
    const char* what;
    std::vector<zov::HostTableVariable> variables;
    std::vector<zov::HostTableRow> rows;
    StatusCode rc;
    std::vector<uint32_t> notes;
  };
  const Case cases[] = {
      {"numeric TAG", {{"TAG", zov::numType}}, {{1.0}}, statusTagNotCharacter, {}},
      {"character COUNT", {{"TAG", zov::charType, 8}, {"COUNT", zov::charType, 8}}, {{std::string("A"), std::string("2")}},
       statusCountNotNumeric, {}},
      {"no rows", tagOnly, {}, statusTagListEmpty, {}},
      {"blank tags only", tagOnly, tagRows({"", "  "}), statusTagListEmpty, {}},
      {"no TAG: first variable", {{"NAME", zov::charType, 8}}, {{std::string("CDT158")}}, 0, {noteTagVariableMissing}},
      {"start without end", {{"TAG", zov::charType, 8}, {"START", zov::charType, 8}}, {{std::string("A"), std::string("*")}},
       0, {noteStartWithoutEnd}},
      {"end without start", {{"TAG", zov::charType, 8}, {"END_TIME", zov::charType, 8}}, {{std::string("A"), std::string("*")}},
       0, {noteEndWithoutStart}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zov::defineTable(host, "WORK", "TAGS", c.variables, c.rows);
    size_t before = host.issued().size();
    EXPECT_EQ(prepare("WORK.TAGS"), c.rc);
    EXPECT_EQ(zov::liveHostTables(host), 0u);
    std::vector<uint32_t> notes;
    for (size_t i = before; i < host.issued().size(); ++i) notes.push_back(host.issued()[i].code);
    EXPECT_EQ(notes, c.notes);
  }
}

// ---- the join --------------------------------------------------------------------------------

TEST_F(TagListTest, JoinKeepsTheTableOpenAtItsFirstRowWithTagFirst) {
  zov::defineTable(host, "WORK", "TAGS",
                   {{"AREA", zov::charType, 4}, {"TAG", zov::charType, 16}, {"LIMIT", zov::numType}},
                   {{std::string("A"), std::string("SINUSOID"), 1.0}, {std::string("B"), std::string("CDT158"), 2.0}});
  ASSERT_EQ(prepare("WORK.TAGS", /*join=*/true), 0u);
  ASSERT_NE(table->tagTableRead, nullptr);
  EXPECT_EQ(zov::liveHostTables(host), 1u);
  std::vector<std::string> names;
  NameDesc** v = table->joinVariables;
  ASSERT_NE(v, nullptr);
  for (; *v; ++v) names.push_back(std::string((*v)->name, (*v)->nameLength));
  EXPECT_EQ(names, (std::vector<std::string>{"TAG", "AREA", "LIMIT"}));
  char tag[17] = {};
  ASSERT_EQ(hostCall<hostGetCharValue>(table->tagTableRead->table, 2, 16, tag), 0u);
  EXPECT_EQ(std::string(tag, 8), "SINUSOID") << "positioned at the first row";

  bool gotRow = false;
  ASSERT_EQ(readTagTableRow(table->tagTableRead, &gotRow), 0u);
  EXPECT_TRUE(gotRow);
  ASSERT_EQ(readTagTableRow(table->tagTableRead, &gotRow), statusEndOfFile);
  EXPECT_FALSE(gotRow);
  closeTagTable(table);
  EXPECT_EQ(table->tagTableRead, nullptr);
  EXPECT_EQ(zov::liveHostTables(host), 0u);
}

TEST_F(TagListTest, JoinIsDroppedWhenTheVariablesCannotBeCounted) {
  zov::HostTableFaults faults;
  faults.refuseVariableCount = true;
  zov::defineTable(host, "WORK", "TAGS", tagOnly, tagRows({"SINUSOID"}), faults);
  ASSERT_EQ(prepare("WORK.TAGS", /*join=*/true), 0u);
  EXPECT_EQ(table->options.tagListJoin, 0u);
  EXPECT_EQ(table->joinVariables, nullptr);
  EXPECT_NE(issuedStatus(noteVariablesNotCounted), nullptr);
  EXPECT_EQ(zov::liveHostTables(host), 0u);
}

TEST_F(TagListTest, AFailingReadAfterTheFirstRowEndsTheList) {
  zov::HostTableFaults faults;
  faults.failReadAtRow = 2;
  zov::defineTable(host, "WORK", "TAGS", tagOnly, tagRows({"A", "B", "C"}), faults);
  ASSERT_EQ(prepare("WORK.TAGS"), 0u);
  EXPECT_EQ(entries(), (std::vector<Entry>{{u"A", u"", u"", u"", 0}}));
}

}  // namespace
