// The host's write drive against the real zovpeng module and the stand-in native bridge: a CSV
// file becomes a new point, a second file appends to it, and what was written reads back
// through the engine; files and lines the drive or the engine cannot take.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/engine.h"
#include "tests/common/native_bridge.h"
#include "zovhost/driver.h"
#include "zovhost/host.h"
#include "zovhost/writer.h"

namespace {

constexpr double day0 = 2082844800;  // 2026-01-01T00:00:00 as a host datetime

class Writer : public ::testing::Test {
 protected:
  void SetUp() override {
    control = loadNativeBridge(host, &bridge);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(pi.start("zovpeng"), 0u);
    std::string shown;
    ASSERT_EQ(pi.assign("pi", "PISRV01", "", &shown), 0u);
    directory = std::filesystem::temp_directory_path() /
                ("zov_writer_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory);
  }
  void TearDown() override {
    pi.terminate();
    std::filesystem::remove_all(directory);
    EXPECT_EQ(host.livePools(), 0u);
    EXPECT_EQ(control->liveRequests(), 0);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
    host.unloadModule(bridge);
  }

  std::string file(const std::string& name, const std::string& text) {
    std::string path = (directory / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  uint32_t load(const std::string& member, const std::string& options, const std::string& path,
                zov::LoadSummary* summary) {
    out.str("");
    err.str("");
    return zov::loadMember(pi, host, "pi", member, options, path, out, err, summary);
  }
  bool issued(uint32_t code) const {
    for (const auto& s : host.issued())
      if (s.code == code) return true;
    return false;
  }

  zov::Host host;
  zov::EngineDriver pi{host};
  void* bridge = nullptr;
  const ZovpinatControl* control = nullptr;
  std::filesystem::path directory;
  std::ostringstream out, err;
};

TEST_F(Writer, ACsvBecomesANewPointThenAppendsAndReadsBack) {
  zov::LoadSummary summary;
  std::string first = file("first.csv",
                           "Timestamp,Value,Status$\n"
                           "2026-01-01T09:00:00,1.5,\n"
                           "2026-01-01T10:00:00.5,2.25,Bad\r\n"
                           "\n");
  ASSERT_EQ(load("ZOV.CSV.1", "descriptor='From a file'", first, &summary), 0u) << err.str();
  EXPECT_TRUE(summary.created);
  EXPECT_EQ(summary.written, 2u);
  EXPECT_EQ(out.str(), "NOTE: 2 rows written to PI.ZOV.CSV.1 (created)\n");
  NativePoint made{};
  ASSERT_EQ(control->getPoint(u"ZOV.CSV.1", &made), 0);
  EXPECT_EQ(std::u16string(made.descriptor), u"From a file");

  std::string second = file("second.csv", "Timestamp:DATE9.,Value\n2025-12-31,-4\n");
  ASSERT_EQ(load("ZOV.CSV.1", "", second, &summary), 0u) << err.str();
  EXPECT_FALSE(summary.created);
  EXPECT_EQ(summary.written, 1u);
  EXPECT_EQ(out.str(), "NOTE: 1 row written to PI.ZOV.CSV.1\n");

  std::unique_ptr<zov::OpenedTable> table;
  zov::OpenRequest how;
  how.options = "start='2025-12-31T00:00:00' end='*'";
  ASSERT_EQ(pi.open("pi", "ZOV.CSV.1", how, &table), 0u);
  ASSERT_EQ(table->describe(), 0u);
  struct Row {
    double time;
    std::variant<std::monostate, double, std::string> value;
    std::string status;
  };
  std::vector<Row> rows;
  zov::TableRow row;
  while (table->read(&row) == 0 && rows.size() < 10)
    rows.push_back({std::get<double>(row[1]), row[2], std::get<std::string>(row[3])});
  EXPECT_EQ(table->close(), 0u);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].time, day0 - 86400);
  EXPECT_EQ(std::get<double>(rows[0].value), -4);
  EXPECT_EQ(rows[1].time, day0 + 9 * 3600);
  EXPECT_EQ(std::get<double>(rows[1].value), 1.5);
  EXPECT_EQ(rows[1].status, "OK");
  EXPECT_EQ(rows[2].time, day0 + 10 * 3600 + 0.5);
  EXPECT_EQ(rows[2].status, "Bad");
}

TEST_F(Writer, FilesAndLinesThatCannotBeWritten) {
  struct Case {
    const char* what;
    std::string text;  // "" for no file at all
    uint32_t rc;
    uint64_t written, refused;
    bool pointLeft;
  };
  const Case cases[] = {
      {"no file", "", zov::statusLoadFileUnreadable, 0, 0, false},
      {"no header", " ", zov::statusLoadFileMalformed, 0, 0, false},
      {"an open quote", "Timestamp,Value\n2026-01-01T01:00:00,\"1\n", zov::statusLoadFileMalformed, 0, 0, false},
      {"a short line", "Timestamp,Value\n2026-01-01T01:00:00\n", zov::statusLoadFileMalformed, 0, 0, false},
      {"no value", "Timestamp,Value:12.\n2026-01-01T01:00:00,high\n", zov::statusLoadFileMalformed, 0, 0, false},
      {"no Value column", "Timestamp,Reading\n2026-01-01T01:00:00,1\n", 0x8020106Du, 0, 0, false},
      {"one line too early", "Timestamp,Value\n1960-01-01T00:00:00,1\n2026-01-01T01:00:00,2\n", 0x8020107Au, 1, 1,
       true},
      {"every line refused", "Timestamp,Value\n1960-01-01T00:00:00,1\n", 0x8020107Au, 0, 1, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string path = k.text.empty() ? (directory / "missing.csv").string() : file("in.csv", k.text);
    zov::LoadSummary summary;
    EXPECT_EQ(load("ZOV.BAD", "", path, &summary), k.rc);
    EXPECT_EQ(summary.written, k.written);
    EXPECT_EQ(summary.refused, k.refused);
    EXPECT_EQ(pi.exists("pi", "ZOV.BAD") == 0, k.pointLeft);
    if (k.rc >= zov::statusLoadFileUnreadable && k.rc <= zov::statusLoadFileMalformed) {
      EXPECT_NE(err.str(), "") << "the drive says what is wrong";
    }
    if (k.refused) {
      EXPECT_TRUE(issued(0x8020107Au)) << "the engine's refusal is issued";
    }
    control->reset();
  }
}

}  // namespace
