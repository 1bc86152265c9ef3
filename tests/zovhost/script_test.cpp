// The zovhost statements: how a script is cut into statements and words, and what libname,
// clear, dir, contents and print do through the real zovpeng module and the stand-in native
// bridge.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/common/native_bridge.h"
#include "zovhost/host.h"
#include "zovhost/script.h"

namespace {

using Words = std::vector<std::string>;

TEST(Statements, CutAtSemicolonsOutsideQuotes) {
  struct Case {
    std::string script;
    std::vector<Words> words;
    std::vector<size_t> lines;
  };
  // A wholly quoted word loses its quotes and a doubled quote becomes one, so 'it''s' gives it's,
  // while server='a b;c' keeps its quotes. Empty statements vanish, and text after the last
  // semicolon still counts. A statement's line is that of its first word: 3 after two newlines.
  const Case cases[] = {
      {"libname x PISYSTEM 'PI;SRV' defer=yes;\n  dir x;",
       {{"libname", "x", "PISYSTEM", "PI;SRV", "defer=yes"}, {"dir", "x"}}, {1, 2}},
      {"a 'it''s' server='a b;c' \"q\";", {{"a", "it's", "server='a b;c'", "q"}}, {1}},
      {";;  ;\n\n", {}, {}},
      {"\n\ndir x", {{"dir", "x"}}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto statements = zov::splitStatements(c.script);
    // Has to stop the test on a mismatch, because the loop indexes the expected words and lines by
    // the same i.
    ASSERT_EQ(statements.size(), c.words.size());
    for (size_t i = 0; i < statements.size(); ++i) {
      EXPECT_EQ(statements[i].words, c.words[i]);
      EXPECT_EQ(statements[i].line, c.lines[i]);
    }
  }
  auto s = zov::splitStatements("libname x PISYSTEM 'PISRV01'  defer=yes  tz=utc;")[0];
  // quoted and rest run parallel to words. rest[i] is the source text after word i with its quotes
  // and double blanks intact, up to but without the semicolon, so rest[2] begins right after
  // PISYSTEM.
  EXPECT_EQ(s.quoted, (std::vector<bool>{false, false, false, true, false, false}));
  EXPECT_EQ(s.rest[3], "defer=yes  tz=utc");
  EXPECT_EQ(s.rest[2], "'PISRV01'  defer=yes  tz=utc");
}

class Script : public ::testing::Test {
 protected:
  void SetUp() override {
    // The assertion keeps the test body from running without the bridge that the engine module
    // needs.
    ASSERT_NE(loadNativeBridge(host, &bridge), nullptr);
  }
  void TearDown() override { host.unloadModule(bridge); }
  // Each call starts with empty streams and a new runner, so librefs do not carry over between
  // scripts. The runner is destroyed on return, which lets callers check for leftover pools. The
  // result is the number of failed statements.
  int run(const std::string& script) {
    out.str("");
    err.str("");
    zov::ScriptRunner runner(host, out, err);
    return runner.run(script);
  }

  zov::Host host;
  void* bridge = nullptr;
  std::ostringstream out, err;
};

TEST_F(Script, DirListsThePointsAsCsv) {
  EXPECT_EQ(run("libname x PISYSTEM 'PISRV01'; dir x;"), 0);
  EXPECT_EQ(out.str(),
            "Member,Type,Data Type,Point Class,Tag\n"
            "SINUSOID,DATA,Float32,classic,SINUSOID\n"
            "SINUSOIDU,DATA,Float32,classic,SINUSOIDU\n"
            "CDT158,DATA,Float32,classic,CDT158\n"
            "CDM158,DATA,String,classic,CDM158\n"
            "TAG_00000001_USE_TAGLIST_OPTION,DATA,Float64,base,BA:TEMP.1\n"
            "TAG_00000002_USE_TAGLIST_OPTION,DATA,Int32,base,BA:LEVEL.1\n");
  EXPECT_EQ(err.str(), "NOTE: Libref X is assigned: engine PISYSTEM, physical name PISRV01.\n");
  EXPECT_EQ(host.livePools(), 0u) << "the runner ended its engines";
  // The one module left is the bridge from SetUp, which TearDown unloads.
  EXPECT_EQ(host.liveModules(), 1u);
}

TEST_F(Script, OptionsReachTheEngine) {
  // The engine name and the libref are each matched without regard to case, and the filter CD*
  // leaves CDT158 and CDM158 of the listed points.
  EXPECT_EQ(run("libname x pisystem server='PISRV02' proc_datasets_tagfilter='CD*' defer=yes;\ndir X;"), 0);
  EXPECT_EQ(out.str(), "Member,Type,Data Type,Point Class,Tag\nCDT158,DATA,Float32,classic,CDT158\n"
                       "CDM158,DATA,String,classic,CDM158\n");
}

TEST_F(Script, FailedStatementsAreCountedAndTheRestRuns) {
  struct Case {
    std::string script;
    int failed;
    std::string complaint;  // in err
  };
  // Counts include follow-on failures: after a failed libname the dir fails too, giving 2. The
  // unclosed parenthesis is reported even though x was never assigned, so the table's text is
  // checked before its libref. The two long names have 34 and 33 characters, just over the limit
  // of 32.
  const Case cases[] = {
      {"dir nolib;", 1, "zovhost: script:1: libref NOLIB is not assigned\n"},
      {"frobnicate x;", 1, "zovhost: script:1: unknown statement frobnicate\n"},
      {"libname x NOSUCH;", 1, "zovhost: script:1: unknown engine NOSUCH\n"},
      {"libname x PISYSTEM bogus=1;\ndir x;", 2, "zovhost: script:2: libref X is not assigned\n"},
      {"libname x PISYSTEM defer=yes; clear x; dir x;", 1, "zovhost: script:1: libref X is not assigned\n"},
      {"libname x PISYSTEM defer=yes; libname x clear; clear x;", 1, "libref X is not assigned"},
      {"libname x PISYSTEM 'NOSRV'; dir x;", 2, "libref X is not assigned"},
      {"print nolib.SINUSOID;", 1, "zovhost: script:1: libref NOLIB is not assigned\n"},
      {"contents nolib.SINUSOID(start='*');", 1, "libref NOLIB is not assigned"},
      {"libname x PISYSTEM defer=yes; print x.SINUSOID obs=z;", 1,
       "print: print takes obs=N after the table, not obs=z"},
      {"libname x PISYSTEM defer=yes; print x.SINUSOID obs=-1;", 1, "print takes obs=N"},
      {"libname x PISYSTEM defer=yes; contents x.SINUSOID obs=1;", 1,
       "contents: unexpected text: obs=1"},
      {"print SINUSOID;", 1, "print: a table is written libref.member"},
      {"contents x.SINUSOID(start='*';", 1, "contents: the options have no closing parenthesis"},
      // Long names are off here: a longer name would reach the engine cut, naming another point.
      {"libname x PISYSTEM defer=yes; print x.'Reactor7.Temperature.Zone1.PV.AX-B'n;", 1,
       "zovhost: script:1: the member name Reactor7.Temperature.Zone1.PV.AX-B is longer than the 32 "
       "characters a member name may have in this session\n"},
      {"libname x PISYSTEM defer=yes; load x.'" + std::string(33, 'L') + "'n from 'x.csv';", 1,
       "is longer than the 32 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run(c.script), c.failed);
    EXPECT_NE(err.str().find(c.complaint), std::string::npos) << err.str();
    EXPECT_EQ(host.livePools(), 0u);
  }
}

}  // namespace

// The PIAF engine through its module and the native AF stand-in's default database.
class AFScript : public Script {
 protected:
  // Replaces the base SetUp without calling it, so only the AF bridge is loaded and the inherited
  // bridge pointer stays null. TearDown must be replaced along with it, to unload the matching
  // handle.
  void SetUp() override { ASSERT_NE(loadNativeAFBridge(host, &afBridge), nullptr); }
  void TearDown() override { host.unloadModule(afBridge); }
  void* afBridge = nullptr;
};

TEST_F(AFScript, DirListsTheEightTables) {
  EXPECT_EQ(run("libname af PIAF 'AFSRV01' database='Plant'; dir af;"), 0);
  EXPECT_EQ(out.str(),
            "Member,Type\n"
            "ELEMENT,VIRTUAL\n"
            "ELEMENT_ATTRIBUTE,VIRTUAL\n"
            "TSDATA_ATTRIBUTE,VIRTUAL\n"
            "TSDATA_PIPOINT,VIRTUAL\n"
            "TSDATA_SUMMARY,VIRTUAL\n"
            "EVENTFRAME,VIRTUAL\n"
            "EVENTFRAME_ATTRIBUTE,VIRTUAL\n"
            "EVENTFRAME_TSDATA,VIRTUAL\n");
  // The physical name joins the server and the database= option into one path.
  EXPECT_EQ(err.str(), "NOTE: Libref AF is assigned: engine PIAF, physical name \\\\AFSRV01\\Plant.\n");
  EXPECT_EQ(host.livePools(), 0u) << "the runner ended its engines";
  EXPECT_EQ(host.liveModules(), 1u);
}

TEST_F(AFScript, FailedConnectShowsTheBridgesText) {
  EXPECT_NE(run("libname af PIAF 'AFSRV09';"), 0);
  std::vector<std::string> lines;
  // Keeps only the log lines of kind 1 and compares them as a whole, so the order counts too: the
  // bridge's own text must stand between the engine's message and the closing one.
  for (const auto& l : host.logLines())
    if (l.kind == 1) lines.push_back(l.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"The AF bridge could not connect to the AF server:",
                                             "AF server 'AFSRV09' is not known.",
                                             "The library could not be assigned."}));
  EXPECT_EQ(host.livePools(), 0u);
}
