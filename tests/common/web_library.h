// zovpeng started through the stand-in host with the web bridge bound, and library pi assigned
// to PISRV01 of a simulator child as the Basic user PIDOM\piuser (password s3cret-Pw!), the
// user the test plants list.
//
//   sim = std::make_unique<SimulatorProcess>(SimulatorProcess::Options{.scenario = plant});
//   ASSERT_EQ(startWebLibrary(host, pi, *sim), "");
//   WebRead r = readWebTable(pi, "Tank1.Level", "start='2024-01-01T00:00:00Z'", {"Tag", "Value"});
//
// The steps apart, for tests that start once and assign to several simulators in turn:
// startWebEngine, then per simulator trustSimulator and assignWebLibrary.
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "tests/common/simulator.h"
#include "zovhost/driver.h"
#include "zovhost/host.h"

// The simulator's test CA as the bridge's trust store.
inline void trustSimulator(zov::Host& host, const SimulatorProcess& sim) {
  host.setEnv("SSL_CERT_FILE", sim.caFile());
  host.setEnv("CURL_CA_BUNDLE", sim.caFile());
}

// zovpeng started with the web bridge; the start's answer.
inline uint32_t startWebEngine(zov::Host& host, zov::EngineDriver& pi) {
  host.setEnv("ZOV_PI_WEB_API", "YES");
  return pi.start("zovpeng");
}

// Library pi assigned to PISRV01 of sim as the planted user; the assignment's answer.
inline uint32_t assignWebLibrary(zov::EngineDriver& pi, const SimulatorProcess& sim) {
  std::string shown;
  return pi.assign("pi", "PISRV01",
                   "host='127.0.0.1' port=" + std::to_string(sim.port()) +
                       " domain=PIDOM user=piuser password='s3cret-Pw!'",
                   &shown);
}

// "" or the step that failed with its code.
inline std::string startWebLibrary(zov::Host& host, zov::EngineDriver& pi,
                                   const SimulatorProcess& sim) {
  trustSimulator(host, sim);
  if (uint32_t rc = startWebEngine(host, pi)) return "start: " + std::to_string(rc);
  if (uint32_t rc = assignWebLibrary(pi, sim)) return "assign: " + std::to_string(rc);
  return "";
}

// A cell as the tests compare it: numbers as %g (or the format given), missing values ".".
inline std::string cellText(const zov::TableValue& v, const char* numberFormat = "%g") {
  if (std::holds_alternative<double>(v)) {
    char text[32];
    std::snprintf(text, sizeof text, numberFormat, std::get<double>(v));
    return text;
  }
  return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : ".";
}

// How one read of a member ended.
struct WebRead {
  uint32_t rc = 0;                   // 0: rows to end of file; else the failing routine's answer
  const char* failedIn = "";         // "open", "describe" or "read"; "" when the rows ended well
  std::vector<std::vector<std::string>> rows;  // the asked columns as cellText, "?" where absent
  std::vector<std::string> missing;  // asked columns the table does not have
  uint32_t closeRc = 0;              // the close's answer
};

// Opens, describes and reads a member of the library libref, at most 100 rows; the values of
// the named columns, numbers in numberFormat.
inline WebRead readLibraryTable(zov::EngineDriver& engine, const std::string& libref,
                                const std::string& member, const std::string& options,
                                const std::vector<std::string>& columns,
                                const char* numberFormat = "%g") {
  WebRead out;
  std::unique_ptr<zov::OpenedTable> table;
  zov::OpenRequest how;
  how.options = options;
  if ((out.rc = engine.open(libref, member, how, &table)) != 0 || !table) {
    out.failedIn = "open";
    return out;
  }
  if ((out.rc = table->describe()) != 0) {
    out.failedIn = "describe";
  } else {
    std::vector<size_t> at;
    for (const std::string& name : columns) {
      auto it = std::find_if(table->columns().begin(), table->columns().end(),
                             [&](const zov::TableColumn& t) { return t.name == name; });
      if (it == table->columns().end()) out.missing.push_back(name);
      at.push_back(static_cast<size_t>(it - table->columns().begin()));
    }
    zov::TableRow row;
    uint32_t rc = 0;
    while ((rc = table->read(&row)) == 0 && out.rows.size() < 100) {
      std::vector<std::string> values;
      for (size_t i : at) values.push_back(i < row.size() ? cellText(row[i], numberFormat) : "?");
      out.rows.push_back(values);
    }
    if (rc != 0x801) {
      out.rc = rc;
      out.failedIn = "read";
    }
  }
  out.closeRc = table->close();
  return out;
}

// readLibraryTable of library pi.
inline WebRead readWebTable(zov::EngineDriver& pi, const std::string& member,
                            const std::string& options, const std::vector<std::string>& columns,
                            const char* numberFormat = "%g") {
  return readLibraryTable(pi, "pi", member, options, columns, numberFormat);
}

// The requests a simulator logged, counted from its log file on from where the last count
// stopped: parsed whole at every step, the log would cost more than a long run of cases.
class LoggedRequests {
 public:
  explicit LoggedRequests(const SimulatorProcess& sim)
      : file_(sim.caFile().substr(0, sim.caFile().rfind('/')) + "/requests.jsonl") {}

  size_t count() {
    std::ifstream in(file_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(read_));
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written
      read_ += line.size() + 1;
      ++logged_;
      // An entry names its fault only when one fired.
      faultsFired_ += line.find("\"fault\":") != std::string::npos;
    }
    return logged_;
  }
  size_t faultsFired() const { return faultsFired_; }  // as of the last count

 private:
  std::string file_;        // the simulator's request log, one JSON object a line
  size_t read_ = 0;         // bytes of it read so far
  size_t logged_ = 0;       // requests in them
  size_t faultsFired_ = 0;  // of which a fault answered
};
