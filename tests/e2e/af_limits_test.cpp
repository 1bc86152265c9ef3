// The AF side's large reads end to end (zovhost -> zovaeng -> zovafnet -> the simulator): a
// database of 2,500 elements searched whole in pages, and 400,000 values of one attribute read
// past the server's 150,000-value replies, every row once and in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/simulator.h"
#include "tests/e2e/run_zovhost.h"

namespace afLimits {

using zovrun::Outcome;
using zovrun::runZovhost;

const size_t bulkElements = 2500;
// At one value a second the last one falls 399,999 seconds after the first: 4 days (345,600 s), 15
// hours, 6 minutes and 39 seconds, hence 2024-01-05T15:06:39. A change of this count or of the
// step needs the end times written out in the last test changed too.
const size_t bulkValues = 400000;

// The counts are spliced in between raw strings, so the scenario follows the constants the tests
// compare with. A doubled backslash here is JSON's own escape: once parsed, Rate's point reads
// \\PISRV01\Fast. Feed stands beside the numbered elements, which makes 2,501 in the database.
std::string largeScenario() {
  return R"({"now": "2024-03-01T00:00:00Z",
    "dataServers": [{"name": "PISRV01", "points": [{"name": "Fast", "pointType": "Float64",
      "values": {"kind": "ramp", "origin": "2024-01-01T00:00:00Z", "step": "1s",
                 "count": )" + std::to_string(bulkValues) + R"(}}]}],
    "assetServers": [{"name": "AFSRV01", "databases": [{"name": "Big", "elements": [
      {"name": "BULK.####", "count": )" + std::to_string(bulkElements) + R"(},
      {"name": "Feed", "attributes": [{"name": "Rate", "point": "\\\\PISRV01\\Fast"}]}]}]}]})";
}

// The newline that ends the text adds no empty line after it, so the size is the header plus the
// rows.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class AFLimits : public ::testing::Test {
 protected:
  // One simulator process serves both tests, as they read from it and change nothing.
  static void SetUpTestSuite() {
    sim = new SimulatorProcess(SimulatorProcess::Options{.scenario = largeScenario()});
  }
  static void TearDownTestSuite() {
    delete sim;
    sim = nullptr;
  }

  // The CSV lines of one print, header first; the run must succeed without an error line.
  std::vector<std::string> print(const std::string& table) {
    const std::string libname = "libname af PIAF 'AFSRV01' host='127.0.0.1' port=" +
                                std::to_string(sim->port()) + " database='Big' timezone=utc;";
    Outcome r = runZovhost({"-e", libname + "\nprint af." + table + ";"},
                           {"ZOV_PI_WEB_API=YES", "SSL_CERT_FILE=" + sim->caFile()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    return lines(r.out);
  }

  static SimulatorProcess* sim;
};

SimulatorProcess* AFLimits::sim = nullptr;

TEST_F(AFLimits, EveryElementOfALargeDatabaseOnce) {
  for (const char* options : {"searchby=name name='BULK.*' hideoptvars=yes",
                              "searchby=name name='*' hideoptvars=yes"}) {
    SCOPED_TRACE(options);
    const std::vector<std::string> got = print(std::string("ELEMENT(") + options + ")");
    std::vector<std::string> paths;
    // The default columns end with the element's path.
    for (size_t i = 1; i < got.size(); ++i) paths.push_back(got[i].substr(got[i].rfind(',') + 1));
    std::vector<std::string> expected;
    for (size_t i = 1; i <= bulkElements; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "BULK.%04zu", i);
      expected.push_back(std::string("\\\\AFSRV01\\Big\\") + name);
    }
    // The filter 'BULK.*' leaves Feed out and '*' brings it in. Rows are compared by position, so
    // Feed has to come after BULK.2500.
    if (std::string(options).find("'*'") != std::string::npos)
      expected.push_back("\\\\AFSRV01\\Big\\Feed");
    ASSERT_EQ(paths.size(), expected.size()) << (got.size() > 1 ? got[0] + "\n" + got[1] : "");
    size_t same = 0;
    while (same < paths.size() && paths[same] == expected[same]) ++same;
    // The streamed text is evaluated when the check fails; then same is below the row count and
    // got[same + 1], shifted by the header line, exists. On success that index would be one past
    // the last line.
    EXPECT_EQ(same, expected.size()) << "row " << same + 1 << ": " << got[same + 1];
  }
}

TEST_F(AFLimits, FourHundredThousandValuesOfOneAttributeOnce) {
  const std::vector<std::string> got = print(
      "TSDATA_ATTRIBUTE(searchby=name name='Feed' hideoptvars=yes start='2024-01-01T00:00:00Z' "
      "end='2024-01-05T15:06:39Z')");
  ASSERT_EQ(got.size(), bulkValues + 1) << (got.empty() ? "" : got[0]);
  // One value a second over exactly as many seconds: times that only rise hold each value once.
  size_t timeAt = SIZE_MAX;
  {
    std::istringstream header(got[0]);
    std::string name;
    for (size_t i = 0; std::getline(header, name, ','); ++i)
      if (timeAt == SIZE_MAX && name.find("Time") != std::string::npos) timeAt = i;
  }
  ASSERT_NE(timeAt, SIZE_MAX) << got[0];
  // Splits at every comma, so it holds as long as no column before the time carries a quoted
  // comma.
  auto timeOf = [&](size_t row) {
    std::istringstream fields(got[row]);
    std::string field;
    for (size_t i = 0; i <= timeAt; ++i) std::getline(fields, field, ',');
    return field;
  };
  EXPECT_EQ(timeOf(1).substr(0, 19), "2024-01-01T00:00:00");
  EXPECT_EQ(timeOf(bulkValues).substr(0, 19), "2024-01-05T15:06:39");
  // ISO times of one width sort as text in time order. The count starts with row 1 and stops at
  // the first time that repeats or goes back, so it reaches 400,000 when each of the 399,999 steps
  // rises.
  size_t rising = 1;
  std::string last = timeOf(1);
  for (size_t row = 2; row < got.size(); ++row) {
    std::string now = timeOf(row);
    if (!(last < now)) break;
    last = std::move(now);
    ++rising;
  }
  EXPECT_EQ(rising, bulkValues) << "first row out of order: " << got[rising + 1];
}

}  // namespace afLimits
