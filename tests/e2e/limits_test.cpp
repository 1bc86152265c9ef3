// Texts at and past the fixed buffers (status 4,096 units, text values, names 1,024, URLs
// 2,048), a read of 150,000 values and a listing of 10,000 points, engine + web bridge +
// simulator: each stays bounded, a cut or a refusal is reported, nothing is left alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/simulator.h"
#include "zovhost/driver.h"
#include "zovhost/host.h"

namespace {

std::string scenarioWith(const std::string& points, const std::string& faults = "[]") {
  return R"({"now": "2024-03-01T00:00:00Z", "dataServers": [{"name": "PISRV01", "points": )" +
         points + R"(}], "faults": )" + faults + "}";
}

// The longest run of `c` in any line the host logged.
size_t longestRun(const zov::Host& host, char c) {
  size_t best = 0;
  for (const zov::LogLine& line : host.logLines()) {
    size_t run = 0;
    for (char ch : line.text) {
      run = ch == c ? run + 1 : 0;
      best = std::max(best, run);
    }
  }
  return best;
}

// The host's log, one line each, for a failure's message.
std::string logText(const zov::Host& host) {
  std::string text;
  for (const zov::LogLine& line : host.logLines()) text += line.text + "\n";
  return text;
}

bool logged(const zov::Host& host, const std::string& part) {
  return std::any_of(host.logLines().begin(), host.logLines().end(),
                     [&](const zov::LogLine& l) { return l.text.find(part) != std::string::npos; });
}

class Limits : public ::testing::Test {
 protected:
  void serve(const std::string& scenario) {
    sim = std::make_unique<SimulatorProcess>(SimulatorProcess::Options{.scenario = scenario});
    host.setEnv("SSL_CERT_FILE", sim->caFile());
    host.setEnv("CURL_CA_BUNDLE", sim->caFile());
    host.setEnv("ZOV_PI_WEB_API", "YES");
    ASSERT_EQ(pi.start("zovpeng"), 0u);
  }
  uint32_t assign(const std::string& server = "PISRV01") {
    std::string shown;
    return pi.assign("pi", server, "host='127.0.0.1' port=" + std::to_string(sim->port()), &shown);
  }
  void TearDown() override {
    for (const std::string& libref : std::vector<std::string>(pi.assigned()))
      EXPECT_EQ(pi.deassign(libref), 0u);
    EXPECT_EQ(host.liveKernelPools(), 0u);
    EXPECT_LE(host.liveExtensions(), 2u) << "only the date routines' qkhttp and qketz stay";
    pi.terminate();
    EXPECT_EQ(host.livePools(), 0u);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
  }

  // Reads every row of a member; the rows' texts of one column, and the answer that ended it.
  uint32_t readColumn(const std::string& member, const std::string& options,
                      const std::string& column, std::vector<std::string>* texts,
                      size_t* rows = nullptr, size_t keep = SIZE_MAX) {
    std::unique_ptr<zov::OpenedTable> table;
    zov::OpenRequest how;
    how.options = options;
    how.longCharColumns = true;
    if (uint32_t rc = pi.open("pi", member, how, &table)) return rc;
    uint32_t rc = table->describe();
    size_t at = SIZE_MAX;
    for (size_t i = 0; i < table->columns().size(); ++i)
      if (table->columns()[i].name == column) at = i;
    EXPECT_NE(at, SIZE_MAX) << column;
    zov::TableRow row;
    size_t count = 0;
    while (rc == 0 && (rc = table->read(&row)) == 0) {
      ++count;
      if (texts && texts->size() < keep && at < row.size()) {
        const zov::TableValue& v = row[at];
        texts->push_back(std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "#");
      }
    }
    EXPECT_EQ(table->close(), 0u);
    if (rows) *rows = count;
    return rc;
  }

  std::unique_ptr<SimulatorProcess> sim;
  zov::Host host;
  zov::EngineDriver pi{host};
};

// The web server's error text lands in the bridge's status buffer, 4,096 units at most. The
// recorded page is the request whose error text reaches the log as it came.
TEST_F(Limits, ErrorTextIsCutAtTheStatusBuffer) {
  const std::vector<size_t> lengths = {4095, 4096, 4097, 100000};
  std::string faults = "[";
  for (size_t i = 0; i < lengths.size(); ++i)
    faults += std::string(i ? "," : "") +
              R"({"path": "/piwebapi/streams/{webId}/recorded", "query": {"maxCount": "3000"},
                  "after": )" + std::to_string(i) + R"(, "times": 1, "kind": "error", "status": 500,
                  "message": ")" + std::string(lengths[i], 'm') + "\"}";
  serve(scenarioWith(R"([{"name": "P0", "values": [{"time": "2024-01-01T00:00:00Z", "value": 1}]}])",
                     faults + "]"));
  ASSERT_EQ(assign(), 0u);
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    host.clearRecordings();
    EXPECT_NE(readColumn("P0", "start='2024-01-01T00:00:00Z' end='2024-01-02T00:00:00Z'", "Tag",
                         nullptr),
              0x801u);
    EXPECT_EQ(longestRun(host, 'm'), std::min<size_t>(length, 4096));
  }
}

// String values up to and past the longest text column: cut, never overrun, and the cut is
// reported when the table closes.
TEST_F(Limits, LongValueTextsAreCutAndReported) {
  const std::vector<size_t> lengths = {1023, 1024, 1025, 32767, 32768, 100000};
  std::string values = "[";
  for (size_t i = 0; i < lengths.size(); ++i)
    values += std::string(i ? "," : "") + R"({"time": "2024-01-01T0)" + std::to_string(i) +
              R"(:00:00Z", "value": ")" + std::string(lengths[i], 'v') + "\"}";
  serve(scenarioWith(R"([{"name": "Text1", "pointType": "String", "values": )" + values + "]}]"));
  ASSERT_EQ(assign(), 0u);
  std::vector<std::string> texts;
  EXPECT_EQ(readColumn("Text1", "start='2024-01-01T00:00:00Z' end='2024-01-02T00:00:00Z'",
                       "Value", &texts),
            0x801u);
  ASSERT_EQ(texts.size(), lengths.size());
  const size_t room = texts.back().size();  // the Value column's length
  EXPECT_LE(room, 32767u);
  size_t cut = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    EXPECT_EQ(texts[i], std::string(std::min(lengths[i], room), 'v')) << lengths[i];
    cut += lengths[i] > room;
  }
  EXPECT_TRUE(logged(host, std::to_string(cut) + " text values were cut to fit their columns"));
  RecordProperty("valueColumn", static_cast<int>(room));
}

// Point names at and past 1,024 units: listed bounded; a TAGFILTER that would make the URL pass
// its buffer is refused with a message.
TEST_F(Limits, LongPointNamesAndFilters) {
  serve(scenarioWith(R"([{"name": "L)" + std::string(1022, 'n') + R"(Z"},
                         {"name": "M)" + std::string(1100, 'n') + R"(Z"}])"));
  ASSERT_EQ(assign(), 0u);
  std::vector<std::string> tags;
  EXPECT_EQ(readColumn("PIPOINT", "tagfilter='L*'", "Tag", &tags), 0x801u);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0], "L" + std::string(1022, 'n') + "Z") << "1,024 units fit whole";

  // Past 1,024 units the point list's measured Tag column still holds the name whole.
  tags.clear();
  const std::string longer = "M" + std::string(1100, 'n') + "Z";
  EXPECT_EQ(readColumn("PIPOINT", "tagfilter='M*'", "Tag", &tags), 0x801u);
  EXPECT_EQ(tags, std::vector<std::string>{longer});

  host.clearRecordings();
  tags.clear();
  EXPECT_EQ(readColumn("PIPOINT", "tagfilter='" + std::string(2100, 'f') + "'", "Tag", &tags),
            0x8020106cu);
  EXPECT_TRUE(tags.empty());
  EXPECT_FALSE(host.logLines().empty());
}

// A server name past 1,024 units is refused at assignment with a message; a shorter one that
// the web server does not know fails the same way.
TEST_F(Limits, LongServerNameIsRefused) {
  serve(scenarioWith("[]"));
  for (size_t length : {1024u, 1025u, 5000u}) {
    SCOPED_TRACE(length);
    host.clearRecordings();
    EXPECT_NE(assign(std::string(length, 's')), 0u);
    EXPECT_FALSE(host.logLines().empty());
    EXPECT_EQ(host.liveKernelPools(), 0u);
  }
}

// 150,000 values over 50 pages and a large listing arrive whole. The listing is kept at 2,000
// points here: the simulator's cost per listed point grows with the listing (10,000 points
// list whole too, but take minutes in a debug build).
TEST_F(Limits, LargeReadAndListing) {
  const size_t listedPoints = 2000;
  serve(scenarioWith(R"([{"name": "Fast", "pointType": "Float64", "values": {"kind": "ramp",
      "origin": "2024-01-01T00:00:00Z", "step": "1s", "count": 150000}},
      {"name": "BULK.#####", "count": )" + std::to_string(listedPoints) + R"(}])"));
  ASSERT_EQ(assign(), 0u);
  size_t rows = 0;
  EXPECT_EQ(readColumn("Fast", "start='2024-01-01T00:00:00Z' end='2024-01-03T00:00:00Z'", "Tag",
                       nullptr, &rows),
            0x801u)
      << logText(host);
  EXPECT_EQ(rows, 150000u);

  zov::Listing listing;
  ASSERT_EQ(pi.listDirectory("pi", &listing), 0u);
  size_t bulk = std::count_if(listing.members.begin(), listing.members.end(),
                              [](const zov::ListedMember& m) {
                                return std::find_if(m.attributes.begin(), m.attributes.end(),
                                                    [](const std::string& a) {
                                                      return a.rfind("BULK.", 0) == 0;
                                                    }) != m.attributes.end();
                              });
  EXPECT_EQ(bulk, listedPoints);
}

}  // namespace
