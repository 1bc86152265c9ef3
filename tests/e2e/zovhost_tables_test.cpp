// zovhost statements end to end: contents and print through the stand-in host, the zovpeng
// engine and the stand-in native bridge (points of PISRV01, now 2026-01-01T12:00:00), checked
// as the CSV a user reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/native_bridge.h"
#include "zovhost/host.h"
#include "zovhost/hosttables.h"
#include "zovhost/script.h"

namespace {

// The fields of one CSV line as the host's reader takes them; an open quote fails the test.
std::vector<std::string> csvFields(const std::string& line) {
  auto fields = zov::csvFields(line);
  EXPECT_TRUE(fields.has_value()) << line;
  return fields.value_or(std::vector<std::string>{line});
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class ZovhostTables : public ::testing::Test {
 protected:
  void SetUp() override {
    control = loadNativeBridge(host, &bridge);
    ASSERT_NE(control, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(host.livePools(), 0u) << "every open's pool and the engine's are gone";
    EXPECT_EQ(control->liveRequests(), 0);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
    host.unloadModule(bridge);
  }
  // Runs the statements after a LIBNAME of PISRV01; the number of failed statements.
  int run(const std::string& statements) {
    out.str("");
    err.str("");
    host.clearRecordings();
    zov::ScriptRunner runner(host, out, err);
    return runner.run("libname pi PISYSTEM 'PISRV01';\n" + statements);
  }
  bool issued(uint32_t code) const {
    return std::any_of(host.issued().begin(), host.issued().end(), [&](const auto& s) { return s.code == code; });
  }

  zov::Host host;
  void* bridge = nullptr;
  const ZovpinatControl* control = nullptr;
  std::ostringstream out, err;
};

TEST_F(ZovhostTables, PointTables) {
  struct Case {
    std::string statement;
    std::string csv;
  };
  const Case cases[] = {
      {"print pi.SINUSOID(start='*-1h' end='*');",
       "Tag,Timestamp,Value,Status,Questionable,Annotated,Substituted\n"
       "SINUSOID,2026-01-01T11:00:00.000,62.941,OK,0,0,0\n"
       "SINUSOID,2026-01-01T12:00:00.000,50,OK,0,0,0\n"},
      {"contents pi.SINUSOID;",
       "Number,Name,Type,Length,Format,Label\n"
       "1,Tag,Char,8,$8.,\n"
       "2,Timestamp,Num,8,DATETIME22.3,\n"
       "3,Value,Num,8,,\n"
       "4,Status,Char,32,$32.,\n"
       "5,Questionable,Num,8,,\n"
       "6,Annotated,Num,8,,\n"
       "7,Substituted,Num,8,,\n"},
      {"contents pi.SINUSOID(hideflags=yes dbmax_text=12);",
       "Number,Name,Type,Length,Format,Label\n"
       "1,Tag,Char,8,$8.,\n"
       "2,Timestamp,Num,8,DATETIME22.3,\n"
       "3,Value,Num,8,,\n"
       "4,Status,Char,12,$12.,\n"},
      // A bad value has no number, only its state.
      {"print pi.CDT158(start='*-12h' end='*' hideflags=yes) obs=3;",
       "Tag,Timestamp,Value,Status\n"
       "CDT158,2026-01-01T00:00:00.000,180.5,OK\n"
       "CDT158,2026-01-01T02:00:00.000,182.25,OK\n"
       "CDT158,2026-01-01T04:00:00.000,,I/O Timeout\n"},
      {"print pi.CDM158(start='*-1h' end='*' hideflags=yes);",
       "Tag,Timestamp,Value,Status\nCDM158,2026-01-01T11:30:00.000,Auto,OK\n"},
      {"print pi.'BA:TEMP.1'n(start='*-7h' end='*-2h');",
       "Tag,Timestamp,Value,Status,Questionable,Annotated,Substituted\n"
       "BA:TEMP.1,2026-01-01T06:00:00.000,23,OK,1,0,0\n"
       "BA:TEMP.1,2026-01-01T09:00:00.000,22.75,OK,0,0,1\n"},
      {"print pi.SINUSOID(start='*-1h' end='*') obs=0;",
       "Tag,Timestamp,Value,Status,Questionable,Annotated,Substituted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(run(c.statement), 0) << err.str();
    EXPECT_EQ(out.str(), c.csv);
  }
}

TEST_F(ZovhostTables, PointList) {
  ASSERT_EQ(run("print pi.PIPOINT;"), 0) << err.str();
  std::vector<std::string> text = lines(out.str());
  ASSERT_EQ(text.size(), 7u) << "a header and one line per point";
  std::vector<std::string> header = csvFields(text[0]);
  ASSERT_EQ(header.size(), 128u);
  EXPECT_EQ(header[0], "Tag");
  auto field = [&](size_t line, const std::string& name) {
    size_t at = std::find(header.begin(), header.end(), name) - header.begin();
    std::vector<std::string> fields = csvFields(text[line]);
    EXPECT_EQ(fields.size(), header.size());
    return at < fields.size() ? fields[at] : std::string("<no column " + name + ">");
  };
  std::vector<std::string> tags, types;
  for (size_t i = 1; i < text.size(); ++i) {
    tags.push_back(field(i, "Tag"));
    types.push_back(field(i, "pointtype"));
  }
  EXPECT_EQ(tags, (std::vector<std::string>{"SINUSOID", "SINUSOIDU", "CDT158", "CDM158", "BA:TEMP.1",
                                            "BA:LEVEL.1"}));
  EXPECT_EQ(types, (std::vector<std::string>{"Float32", "Float32", "Float32", "String", "Float64", "Int32"}));
  EXPECT_EQ(field(2, "descriptor"), "12 Hour Sine Wave, uncompressed") << "quoted for its comma";
  EXPECT_EQ(field(1, "creationdate"), "2020-03-01T08:00:00.000");
  EXPECT_EQ(field(1, "zero"), "0");
  EXPECT_EQ(field(3, "engunits"), "DEG. C");
  EXPECT_EQ(field(4, "span"), "") << "a text point has no span";

  ASSERT_EQ(run("print pi.PIPOINT(tagfilter='BA:*') obs=1;"), 0) << err.str();
  text = lines(out.str());
  ASSERT_EQ(text.size(), 2u);
  EXPECT_EQ(csvFields(text[1])[0], "BA:TEMP.1");
}

TEST_F(ZovhostTables, PointListColumns) {
  ASSERT_EQ(run("contents pi.PIPOINT;"), 0) << err.str();
  std::vector<std::string> text = lines(out.str());
  ASSERT_EQ(text.size(), 129u);
  EXPECT_EQ(text[0], "Number,Name,Type,Length,Format,Label");
  // Text columns are as long as their longest value.
  const char* expected[] = {"1,Tag,Char,10,$10.,", "10,changedate,Num,8,DATETIME22.3,",
                            "38,descriptor,Char,31,$31.,", "81,pointtype,Char,7,$7.,",
                            "128,zerobias,Num,8,,"};
  for (const char* line : expected)
    EXPECT_NE(std::find(text.begin(), text.end(), line), text.end()) << line;
}

TEST_F(ZovhostTables, FailuresReachTheLogAndPrintNothing) {
  struct Case {
    std::string statement;
    std::vector<uint32_t> codes;  // issued, among others
  };
  const Case cases[] = {
      {"print pi.SINUSOID(bogus=1);", {0x80201017u, 0x8020106Cu}},
      {"contents pi.PIPOINT(showindex=yes);", {0x80201028u, 0x8020106Cu}},
      {"print pi.NOSUCH(start='*-1h');", {0x802010CCu, 0x8020106Cu}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(run(c.statement), 1);
    EXPECT_EQ(out.str(), "");
    for (uint32_t code : c.codes) EXPECT_TRUE(issued(code)) << std::hex << code;
  }
}

}  // namespace

// The load statement writes a CSV into a new point; print reads the same values back.
TEST_F(ZovhostTables, LoadThenPrint) {
  std::string path = ::testing::TempDir() + "zovhost_load.csv";
  {
    std::ofstream csv(path);
    csv << "Timestamp,Value\n2026-01-01T09:00:00,1.5\n2026-01-01T10:00:00,2.25\n";
  }
  EXPECT_EQ(run("load pi.LOADED.1 from '" + path + "';\n"
                "print pi.'LOADED.1'n(start='2026-01-01T08:00:00' end='*' hideflags=yes);"),
            0)
      << err.str();
  std::vector<std::string> got = lines(out.str());
  ASSERT_EQ(got.size(), 3u) << out.str();
  EXPECT_NE(err.str().find("NOTE: 2 rows written to PI.LOADED.1 (created)\n"), std::string::npos) << err.str();
  EXPECT_EQ(csvFields(got[1]), (std::vector<std::string>{"LOADED.1", "2026-01-01T09:00:00.000", "1.5", "OK"}));
  EXPECT_EQ(csvFields(got[2]), (std::vector<std::string>{"LOADED.1", "2026-01-01T10:00:00.000", "2.25", "OK"}));
  std::remove(path.c_str());
  EXPECT_EQ(run("load pi.LOADED.2 from 'no such file.csv';"), 1);
  EXPECT_EQ(out.str(), "") << "a load that wrote nothing reports no rows written";
  EXPECT_EQ(run("load pi.LOADED.2 to 'x.csv';"), 1);
}
