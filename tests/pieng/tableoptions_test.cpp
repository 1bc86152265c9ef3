// Data-set options of a table open: option lists -> codes with their arguments in first-failure
// order, option lists -> the values kept for the open, the filter expression built from SELECT,
// MINVAL and MAXVAL, the DELAY wait, and the option list's pool released on every outcome.
#include <cmath>
#include <cstring>

#include "pieng/table.h"
#include "support/transcode.h"
#include "tests/pieng/engine_fixture.h"

namespace {

using Args = std::vector<std::string>;
constexpr uint32_t input = openInput;
constexpr uint32_t create = openCreate;

class TableOptionsTest : public LibraryFixture {
 protected:
  void TearDown() override {
    dropOpen();
    LibraryFixture::TearDown();
  }
  void dropOpen() {
    if (openPool) hostCall<hostPoolDelete>(openPool);
    openPool = nullptr;
    table = nullptr;
  }

  // The host's member request of an open with its data-set options, through yoepars.
  void prepare(const std::string& name, uint32_t mode, const std::string& options,
               const std::string& label = "") {
    dropOpen();
    request = member("pi", name);
    request.openMode = mode;
    std::memset(request.label, ' ', sizeof request.label);
    std::memcpy(request.label, label.data(), label.size());
    request.labelLength = static_cast<int16_t>(label.size());
    openPool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
    ASSERT_NE(openPool, nullptr);
    request.pool = openPool;
    poolsWithoutList = host.livePools();
    void* optionText = host.makeOptionText(options);
    while (!host.optionTextAtEnd(optionText)) {
      uint32_t used = 0;
      ASSERT_EQ(slot<YoeparsFn>(EngineSlot::yoepars)(nullptr, nullptr, optionText, &used, &request), 0u);
      if (used == 0) break;
      host.advanceOptionText(optionText, static_cast<int32_t>(used));
    }
    table = static_cast<PIOpenTable*>(objCall<poolAlloc>(openPool, sizeof(PIOpenTable), poolZeroFill));
    ASSERT_NE(table, nullptr);
    table->libref = library("pi");
    table->pool = openPool;
    table->traceOn = (mode & openQuiet) ? 0 : 1;
    table->memberName = poolStrDup(openPool, name.data(), static_cast<uint32_t>(name.size()));
    table->memberCopy = request;
  }

  StatusCode parse(const std::string& name, uint32_t mode, const std::string& options,
                   const std::string& label = "") {
    prepare(name, mode, options, label);
    if (!table) return 0xFFFFFFFFu;
    return ParseTableOptions(table, &request);
  }

  // The arguments the caller's issue of rc carries.
  Args argsOf(StatusCode rc) {
    hostCall<hostIssueStatus>(0, rc);
    return host.issued().back().args;
  }

  void expectListReleased() {
    EXPECT_EQ(host.livePools(), poolsWithoutList) << "the option list's pool is gone";
    EXPECT_EQ(request.options, nullptr) << "the host's word names no deleted list";
    EXPECT_EQ(table->memberCopy.options, nullptr);
  }

  void setWeb(bool web) { engine->webMode = web ? 1 : 0; }

  MemberRequest request{};
  HostPool* openPool = nullptr;
  PIOpenTable* table = nullptr;
  size_t poolsWithoutList = 0;
};

// ---- option lists -> codes and arguments ---------------------------------------------------

struct FailureCase {
  const char* name;
  uint32_t mode;
  bool web;
  std::string options;
  StatusCode code;
  Args args;
};

TEST_F(TableOptionsTest, FirstFailingOptionOrCheckGivesItsCode) {
  const std::string long129(129, 'x');
  const std::vector<FailureCase> cases = {
      // Value checks, in list order.
      {"SINUSOID", input, false, "bogus=1", 0x80201017u, {text("bogus")}},
      {"SINUSOID", input, false, "start='*' Bogus='x' delay=0", 0x80201017u, {text("Bogus")}},
      {"SINUSOID", input, false, "start='" + long129 + "'", 0x80201018u, {text("start"), integer(128)}},
      {"SINUSOID", input, false, "count=-1", 0x8020101Bu, {text("count"), integer(0), integer(2147483647)}},
      {"SINUSOID", input, false, "delay=0", 0x8020101Bu, {text("delay"), integer(1), integer(100)}},
      {"SINUSOID", input, false, "delay=101", 0x8020101Bu, {text("delay"), integer(1), integer(100)}},
      {"SINUSOID", input, false, "minval='low'", 0x8020101Au, {text("minval")}},
      {"SINUSOID", input, false, "dbmax_text=977", 0x8020101Bu, {text("dbmax_text"), integer(1), integer(976)}},
      {"SINUSOID", input, false, "select=maybe", 0x8020101Du,
       {text("maybe"), text("select"), text("ALL, GOOD, OK, BAD, ERROR, SNAPSHOT, SNAP")}},
      {"SINUSOID", input, false, "mixed", 0x8020101Cu, {text("mixed"), text("YES, NO")}},
      {"PICOMP_SUMMARY", input, false, "median=maybe", 0x80201031u, {text("maybe"), text("median"), text("YES, NO")}},
      {"PICOMP_SUMMARY", input, false, "median=-1", 0x80201031u, {text("median"), text("YES, NO")}},
      // Consistency checks, in their order: each case also breaks a later rule.
      {"PICONNECTION", input, true, "", 0x80201039u, {}},
      {"PICONNECTION", input, true, "tz=gmt", 0x80201039u, {}},
      {"PICONNECTION", input, false, "tz=gmt", 0x8020103Au, {text("tz")}},
      {"piconnection", input, false, "TZ=gmt HideFlags=yes", 0x8020103Au, {text("TZ, HideFlags")}},
      {"PIPOINT", 0, false, "start='*' showindex=yes", 0x8020101Eu, {}},
      {"SINUSOID", create, false, "minval=1 desc='d'", 0x8020101Eu, {}},
      {"SINUSOID", input, false, "tagfilter='S*' desc='d'", 0x8020101Fu, {}},
      {"SINUSOID", input, false, "taglist='work.tags' mixed=yes", 0x80201020u, {}},
      {"PIPOINT", input, false, "taglist_join=yes", 0x80201020u, {}},
      {"PICOMP_SUMMARY", input, false, "mixed=yes", 0x80201021u, {}},
      {"SINUSOID", input, false, "desc='d' interval='1h' count=2", 0x80201022u, {}},
      {"SINUSOID", input, false, "interval='1h' count=2", 0x80201023u, {}},
      {"SINUSOID", input, false, "interval='1h' maxval=3 filter='x'", 0x80201023u, {}},
      {"SINUSOID", input, false, "count=2 minval=1 filter='x'", 0x80201024u, {}},
      {"SINUSOID", input, false, "filter='x' select=good", 0x80201025u, {}},
      {"SINUSOID", input, false, "filter='x' maxval=3", 0x80201025u, {}},
      {"SINUSOID", input, false, "select=snap start='*-1h'", 0x80201026u, {}},
      {"SINUSOID", input, false, "select=SNAPSHOT count=3", 0x80201026u, {}},
      {"pipoint", create, false, "showindex=yes", 0x80201032u, {text("pipoint")}},
      {"PIPOINT", input, false, "showindex=yes median=yes", 0x80201028u, {}},
      {"PIPOINT", input, false, "select=good", 0x80201029u, {}},
      {"PICOMP_SUMMARY", input, false, "minval=1", 0x8020102Bu, {}},
      {"SINUSOID", input, false, "calcbasis=tw_c time_type=mrt", 0x8020102Cu, {}},
      {"PICOMP", input, false, "timetype=ET median=yes", 0x8020102Du, {}},
      {"PIPOINT", input, false, "median=yes", 0x80201030u, {}},
      {"SINUSOID", input, false, "median=3", 0x80201030u, {}},
      {"SINUSOID", input, true, "count=3", 0x8020102Eu, {}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.options);
    setWeb(c.web);
    StatusCode rc = parse(c.name, c.mode, c.options);
    EXPECT_EQ(rc, c.code);
    expectListReleased();
    if (c.args.empty()) continue;
    EXPECT_EQ(argsOf(rc), c.args);
  }
  setWeb(false);
}

TEST_F(TableOptionsTest, ConnectionTableNamesAtMost511BytesOfOptions) {
  std::string options, joined;
  for (int i = 0; i < 30; ++i) {
    options += "calculation_basis=tw ";
    joined += (i ? ", " : "") + std::string("calculation_basis");
  }
  ASSERT_GT(joined.size(), 511u);
  EXPECT_EQ(parse("PICONNECTION", input, options), 0x8020103Au);
  EXPECT_EQ(argsOf(0x8020103Au), Args{text(joined.substr(0, 511))});
  expectListReleased();
}

TEST_F(TableOptionsTest, NodeWithoutANameIsAnUnknownOption) {
  prepare("SINUSOID", input, "tz=gmt start='*'");
  request.options->name = nullptr;
  table->memberCopy.options = request.options;
  EXPECT_EQ(ParseTableOptions(table, &request), 0x80201017u);
  EXPECT_EQ(argsOf(0x80201017u), Args{text("")});
  expectListReleased();
}

TEST_F(TableOptionsTest, MedianFailureNamesValueOptionAndKeywords) {
  EXPECT_EQ(parse("PICOMP_SUMMARY", input, "median=maybe"), 0x80201031u);
  hostCall<hostIssueStatus>(0, 0x80201031u);
  EXPECT_EQ(host.issued().back().text, "The value maybe of option median is neither a count nor one of: YES, NO.");
}

// ---- option lists -> what the open keeps ---------------------------------------------------

TEST_F(TableOptionsTest, AcceptedListsSetTheirFields) {
  struct Case {
    const char* name;
    uint32_t mode;
    std::string options;
    uint32_t TableOptions::*field;
    uint32_t expected;
  };
  using TO = TableOptions;
  const std::vector<Case> cases = {
      {"PICOMP_SUMMARY", input, "median=7", &TO::median, 7},
      {"PICOMP_SUMMARY", input, "median=yes", &TO::median, 1},
      {"PICOMP_SUMMARY", input, "MEDIAN=No", &TO::median, 0},
      {"PICOMP_SUMMARY", input, "calcbasis=EW_IBE", &TO::calculationBasis, 6},
      {"PICOMP_SUMMARY", input, "calculation_basis=TimeWeightedDiscrete", &TO::calculationBasis, 3},
      {"PICOMP_SUMMARY", input, "timetype=mostrecenttime", &TO::timeType, 2},
      {"SINUSOID", input, "select=ok", &TO::select, 1},
      {"SINUSOID", input, "select=error", &TO::select, 2},
      {"SINUSOID", input, "select=snap", &TO::select, 3},
      {"SINUSOID", input, "count=0 interval='1h' start='*-1d' end='*'", &TO::count, 0},
      {"SINUSOID", input, "count=2147483647", &TO::count, 2147483647u},
      {"SINUSOID", input, "showflags=no hideflags=no", &TO::hideFlags, 0},
      {"SINUSOID", input, "hideflags=no showflags=no", &TO::hideFlags, 1},
      {"SINUSOID", input, "dbmax_text=976", &TO::dbmaxText, 976},
      {"SINUSOID", input, "", &TO::dbmaxText, dbmaxTextDefault},
      {"SINUSOID", input, "tz=utc", &TO::gmt, 1},
      {"PICOMP", input, "mixed=yes taglist_join=yes taglist='work.tags'", &TO::mixed, 1},
      {"PICOMP", input, "tagListJoin=YES taglist='work.tags'", &TO::tagListJoin, 1},
      {"SINUSOID", input, "showindex=yes", &TO::showIndex, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.options);
    ASSERT_EQ(parse(c.name, c.mode, c.options), 0u);
    EXPECT_EQ(table->options.*c.field, c.expected);
    expectListReleased();
  }
}

TEST_F(TableOptionsTest, LibraryDefaultsHoldUntilAnOptionOverridesThem) {
  ASSERT_EQ(assign("lib2", "hideflags=yes tz=gmt dbmax_text=100"), 0u);
  auto open = [&](const std::string& options) {
    prepare("SINUSOID", input, options);
    table->libref = library("lib2");
    return ParseTableOptions(table, &request);
  };
  ASSERT_EQ(open(""), 0u);
  EXPECT_EQ(table->options.hideFlags, 1u);
  EXPECT_EQ(table->options.gmt, 1u);
  EXPECT_EQ(table->options.dbmaxText, 100u);
  EXPECT_TRUE(std::isnan(table->options.minValue));
  EXPECT_TRUE(std::isnan(table->options.maxValue));
  ASSERT_EQ(open("showflags=yes timezone=local dbmax_text=5"), 0u);
  EXPECT_EQ(table->options.hideFlags, 0u);
  EXPECT_EQ(table->options.gmt, 0u);
  EXPECT_EQ(table->options.dbmaxText, 5u);
  EXPECT_EQ(library("lib2")->dbmaxText, 100u) << "the library keeps its own value";
  dropOpen();
  EXPECT_EQ(deassign("lib2"), 0u);
}

TEST_F(TableOptionsTest, TextsAreKeptTrimmedInTheOpensPool) {
  ASSERT_EQ(parse("PICOMP", input, "taglist=work.tags(where x > 1) start='*-1d  ' end_time='*' int='1h'"), 0u);
  const TableOptions& o = table->options;
  EXPECT_STREQ(o.tagListTable, "work.tags(where x > 1 )");
  EXPECT_STREQ(o.startText, "*-1d");
  EXPECT_STREQ(o.endText, "*");
  EXPECT_STREQ(o.intervalText, "1h");
  EXPECT_EQ(o.description, nullptr);
  EXPECT_EQ(o.filterText, nullptr);
  ASSERT_EQ(parse("PIPOINT", input, "tagfilter='SIN*' start=''"), 0u);
  EXPECT_STREQ(table->options.tagFilter, "SIN*");
  EXPECT_EQ(table->options.startText, nullptr) << "an empty text is no value";
}

TEST_F(TableOptionsTest, DescriptorComesFromDescOrTheLabel) {
  struct Case {
    uint32_t mode;
    std::string options, label;
    const char* expected;  // NULL: none
  };
  const std::vector<Case> cases = {
      {create, "", "Reactor temperature", "Reactor temperature"},
      {create, "desc='Given'", "Reactor temperature", "Given"},
      {create, "description='Given'", "", "Given"},
      {input, "", "Reactor temperature", "Reactor temperature"},  // not given: no DESC check
      {create, "", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + " / " + c.label);
    ASSERT_EQ(parse("NEWPOINT", c.mode, c.options, c.label), 0u);
    if (c.expected)
      EXPECT_STREQ(table->options.description, c.expected);
    else
      EXPECT_EQ(table->options.description, nullptr);
  }
}

TEST_F(TableOptionsTest, IntervalWithoutAWholeWindowIsOnlyNoted) {
  struct Case {
    std::string options;
    bool noted;
  };
  const std::vector<Case> cases = {
      {"interval='1h' start='*-1d'", true},
      {"interval='1h' end='*'", true},
      {"interval='1h'", true},
      {"interval='1h' start='*-1d' end='*'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    host.clearRecordings();
    EXPECT_EQ(parse("SINUSOID", input, c.options), 0u);
    EXPECT_EQ(issuedStatus(0x201027u) != nullptr, c.noted);
  }
}

// ---- the filter expression ------------------------------------------------------------------

TEST_F(TableOptionsTest, SelectAndLimitsBecomeOneFilterExpression) {
  struct Case {
    std::string options;
    const char* filter;  // NULL: none
  };
  const std::vector<Case> cases = {
      {"select=good", "(Badval('.') = 0)"},
      {"select=OK", "(Badval('.') = 0)"},
      {"select=bad", "(Badval('.') = 1)"},
      {"select=bad minval=10 maxval=100.5", "(Badval('.') = 1) AND ('.' >= 10) AND ('.' <= 100.5)"},
      {"maxval=100.5 select=good minval=10", "(Badval('.') = 0) AND ('.' >= 10) AND ('.' <= 100.5)"},
      {"minval=0", "('.' >= 0.0000000000000000e+00)"},
      {"minval=1e20", "('.' >= 1.0000000000000000e+20)"},
      {"minval=-2.5", "('.' >= -2.5)"},
      {"max=7", "('.' <= 7)"},
      {"select=error min=-1e20 max=-1e20",
       "(Badval('.') = 1) AND ('.' >= -1.0000000000000000e+20) AND ('.' <= -1.0000000000000000e+20)"},
      {"filter='''.'' > 1'", "'.' > 1"},
      {"select=all", nullptr},
      {"select=snapshot", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(parse("SINUSOID", input, c.options), 0u);
    if (c.filter)
      EXPECT_STREQ(table->options.filterText, c.filter);
    else
      EXPECT_EQ(table->options.filterText, nullptr);
  }
}

TEST_F(TableOptionsTest, FilterIsTracedUnlessTheOpenIsQuiet) {
  host.setTrace(true, false);
  const std::string line = "PISYSTEM: Exit   BuildFilterExpression pushed to db: (Badval('.') = 0)";
  auto traced = [&] {
    const auto& lines = host.traceLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  ASSERT_EQ(parse("SINUSOID", input, "select=good"), 0u);
  EXPECT_TRUE(traced());
  host.clearRecordings();
  ASSERT_EQ(parse("SINUSOID", input | openQuiet, "select=good"), 0u);
  EXPECT_FALSE(traced());
  host.clearRecordings();
  ASSERT_EQ(parse("SINUSOID", input, "filter='x > 1'"), 0u);
  EXPECT_EQ(host.traceLines().back(), "PISYSTEM: Exit   BuildFilterExpression pushed to db: x > 1");
}

// ---- DELAY ----------------------------------------------------------------------------------

TEST_F(TableOptionsTest, DelayWaitsOnlyAfterASuccessfulParse) {
  struct Case {
    const char* name;
    std::string options;
    StatusCode code;
    std::vector<int32_t> waits;  // milliseconds
  };
  const std::vector<Case> cases = {
      {"SINUSOID", "delay=2", 0, {2000}},
      {"SINUSOID", "DELAY=100 start='*'", 0, {100000}},
      {"SINUSOID", "delay=2 bogus=1", 0x80201017u, {}},
      {"SINUSOID", "delay=2 desc='d'", 0x80201022u, {}},
      {"SINUSOID", "delay=0", 0x8020101Bu, {}},
      {"SINUSOID", "delay=101", 0x8020101Bu, {}},
      {"SINUSOID", "", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    host.clearRecordings();
    EXPECT_EQ(parse(c.name, input, c.options), c.code);
    std::vector<int32_t> waits;
    for (const zov::ThreadWaitCall& w : host.threadWaits()) {
      EXPECT_EQ(w.flag, 1);
      waits.push_back(w.milliseconds);
    }
    EXPECT_EQ(waits, c.waits);
  }
}

// ---- release of the option list --------------------------------------------------------------

TEST_F(TableOptionsTest, OptionListIsReleasedWhateverTheOutcome) {
  struct Case {
    const char* name;
    std::string options;
    StatusCode code;
  };
  const std::vector<Case> cases = {
      {"SINUSOID", "start='*-1h' end='*' select=good", 0},
      {"SINUSOID", "", 0},
      {"SINUSOID", "nosuch=1", 0x80201017u},
      {"SINUSOID", "start='" + std::string(200, 'x') + "'", 0x80201018u},
      {"PIPOINT", "tagfilter='S*' select=bad", 0x80201029u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(parse(c.name, input, c.options), c.code);
    expectListReleased();
  }
}

TEST_F(TableOptionsTest, FilterBufferRefusedIsOutOfMemoryAndStillReleases) {
  prepare("SINUSOID", input, "select=good");
  host.failPoolAlloc(1);
  EXPECT_EQ(ParseTableOptions(table, &request), statusOutOfMemory);
  host.failPoolAlloc(0);
  expectListReleased();
}

TEST_F(TableOptionsTest, EarlyWayOutOfAnOpenReleasesTheList) {
  prepare("SINUSOID", input, "start='*' end='*'");
  ASSERT_NE(request.options, nullptr);
  releaseTableOptions(&request);
  EXPECT_EQ(request.options, nullptr);
  EXPECT_EQ(host.livePools(), poolsWithoutList);
  releaseTableOptions(&request);  // nothing left: nothing happens
  EXPECT_EQ(host.livePools(), poolsWithoutList);
}

TEST_F(TableOptionsTest, TableKindsByNameIgnoringCaseWithEqualLength) {
  EXPECT_EQ(tableKindOf("pipoint"), TableKind::points);
  EXPECT_EQ(tableKindOf("PIPOINTS"), TableKind::point);
  EXPECT_EQ(tableKindOf("PiComp"), TableKind::composite);
  EXPECT_EQ(tableKindOf("picomp_summary"), TableKind::summary);
  EXPECT_EQ(tableKindOf("PICONNECTION"), TableKind::connection);
  EXPECT_EQ(tableKindOf("PICOMP_SUMMARY2"), TableKind::point);
}

}  // namespace
