// A table read through the bridge's vector the way the engine reads one: a PIRequest filled
// with op, flags, tag or TAGLIST and window, ExecutePIRequest, rows by ReadFromPIRequest with
// each column copied out, and FreePIRequest at the end.
//
//   simulator(plant(R"({"name": "T1", "values": [...]})"));
//   ASSERT_TRUE(open({.op = READ_VALUES, .tag = u"T1"})) << statusText();
//   std::vector<Row> rows = readAll();
//   EXPECT_EQ(rows[0].text("Status"), "OK");
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/piweb/bridge_fixture.h"

// One data server PISRV01 with these points (JSON array entries), faults and further members
// of the data server (such as "digitalSets").
inline std::string plant(const std::string& points, const std::string& faults = "",
                         const std::string& serverMembers = "") {
  return scenarioWith(R"("dataServers": [{"name": "PISRV01", "points": [)" + points + "]" +
                      (serverMembers.empty() ? "" : ", " + serverMembers) + "}]" +
                      (faults.empty() ? "" : R"(, "faults": [)" + faults + "]"));
}
inline const std::string pumpStates = R"("digitalSets": {"PumpStates": ["Stopped", "Running"]})";
inline const std::string batchRefused =
    R"({"method": "POST", "path": "/piwebapi/batch", "status": 404, "kind": "empty"})";

// The simulator's clock in these tests.
inline const std::string simulatorClock = "2024-03-01T00:00:00Z";

inline bool isMissing(double v) {
  return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// Host datetime (seconds from 1960) of a UTC time "YYYY-MM-DDTHH:MM:SS".
inline double utcSeconds(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  auto days = [](int64_t yy, int64_t m, int64_t dd) {
    yy -= m <= 2;
    const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    const int64_t yoe = yy - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  };
  return static_cast<double>(days(y, mo, d)) * 86400 + h * 3600 + mi * 60 + s + 315619200.0;
}

// One delivered row: each column's number and text by name.
struct Row {
  std::map<std::string, double> numbers;
  std::map<std::string, std::string> texts;
  double number(const std::string& column) const { return numbers.at(column); }
  std::string text(const std::string& column) const { return texts.at(column); }
};

struct WebTableSpec {
  uint32_t op = READ_VALUES;
  uint32_t flags = 0;
  std::u16string tag = u"";                 // tagName; empty: none
  std::vector<std::u16string> tagList = {}; // TAGLIST tags; empty: none
  std::vector<std::pair<std::u16string, std::u16string>> tagTimes = {};  // per entry, "" none
  std::optional<std::u16string> start = std::nullopt;
  std::optional<std::u16string> end = std::nullopt;
  std::optional<std::u16string> interval = std::nullopt;
  uint32_t intervalCount = 0;
  std::optional<std::u16string> filter = std::nullopt;
  std::optional<std::u16string> nameFilter = std::nullopt;
  uint32_t calculationBasis = 0;
  uint32_t timeType = 0;
  std::vector<std::string> unwanted = {};   // columns the engine marks -1
};

class RequestFixture : public BridgeFixture {
 protected:
  // The date routines keep their qkhttp and qketz for the module's life (never released):
  // whatever else the reads made must be gone.
  void TearDown() override {
    close();
    disconnect();
    const size_t kept = host.liveExtensions() - std::min(host.liveExtensions(), extensionsBefore);
    EXPECT_LE(kept, 2u) << "only the date routines' two extension objects stay";
    extensionsBefore += kept;
    BridgeFixture::TearDown();
  }

  // Connects when not connected, fills the request and executes it; true for an empty status.
  bool open(const WebTableSpec& spec) {
    close();
    if (!connection && !connect()) return false;
    connectRequests = requests().size();
    spec_ = spec;
    request = PIRequest{};
    request.op = spec_.op;
    request.connection = connection;
    request.flags = spec_.flags;
    tagBuffer.assign(spec_.tag.begin(), spec_.tag.end());
    tagBuffer.resize(std::max<size_t>(tagBuffer.size(), 1) + 64, 0);
    if (!spec_.tag.empty()) request.tagName = tagBuffer.data();
    tagTexts.clear();
    entries.clear();
    for (size_t i = 0; i < spec_.tagList.size(); ++i) {
      std::u16string t = spec_.tagList[i];
      tagTexts.push_back(std::vector<char16_t>(t.begin(), t.end()));
      tagTexts.back().resize(t.size() + 64, 0);
    }
    for (size_t i = 0; i < spec_.tagList.size(); ++i) {
      TagListEntry e{};
      e.tag = tagTexts[i].data();
      if (i < spec_.tagTimes.size()) {
        if (!spec_.tagTimes[i].first.empty()) e.startTime = spec_.tagTimes[i].first.c_str();
        if (!spec_.tagTimes[i].second.empty()) e.endTime = spec_.tagTimes[i].second.c_str();
      }
      entries.push_back(e);
    }
    if (!entries.empty()) {
      entries.push_back(TagListEntry{});
      request.tagList = entries.data();
    }
    if (spec_.start) request.startTime = spec_.start->c_str();
    if (spec_.end) request.endTime = spec_.end->c_str();
    if (spec_.interval) request.interval = spec_.interval->c_str();
    request.intervalCount = spec_.intervalCount;
    if (spec_.filter) request.filterExpression = spec_.filter->c_str();
    if (spec_.nameFilter) request.nameFilter = spec_.nameFilter->c_str();
    request.calculationBasis = spec_.calculationBasis;
    request.timeType = spec_.timeType;
    status.assign(bridgeStatusUnits, 0);
    vector->ExecutePIRequest(&request, status.data());
    opened = request.connection != nullptr;
    if (opened) markUnwanted();
    return status[0] == 0;
  }

  void markUnwanted() {
    for (uint32_t i = 0; i < request.columnCount; ++i)
      for (const std::string& name : spec_.unwanted)
        if (narrowText(request.columns[i].name) == name) request.columns[i].type = PI_COLUMN_UNWANTED;
  }

  void close() {
    if (!opened) return;
    std::vector<char16_t> s(bridgeStatusUnits, 0);
    vector->FreePIRequest(&request, s.data());
    opened = false;
  }

  Row currentRow() const {
    Row row;
    for (uint32_t i = 0; i < request.columnCount; ++i) {
      const PIColumnDesc& c = request.columns[i];
      row.numbers[narrowText(c.name)] = c.number;
      row.texts[narrowText(c.name)] = narrowText(c.text);
    }
    return row;
  }

  // Rows until the bridge answers 0 (at most `limit`, so that a fault cannot loop the test).
  std::vector<Row> readAll(size_t limit = 20000) {
    std::vector<Row> rows;
    status.assign(bridgeStatusUnits, 0);
    while (rows.size() < limit && vector->ReadFromPIRequest(&request, status.data()) == 1)
      rows.push_back(currentRow());
    return rows;
  }

  void rewind() {
    status.assign(bridgeStatusUnits, 0);
    vector->ResetPIRequest(&request, status.data());
  }

  // Requests the open and its reads sent (those of the connect left out), to this path.
  std::vector<piwebsim::LoggedRequest> sentTo(const std::string& path) const {
    std::vector<piwebsim::LoggedRequest> found;
    auto all = requests();
    for (size_t i = connectRequests; i < all.size(); ++i)
      if (all[i].path == path) found.push_back(all[i]);
    return found;
  }
  std::vector<piwebsim::LoggedRequest> sent() const {
    auto all = requests();
    return {all.begin() + static_cast<long>(std::min(connectRequests, all.size())), all.end()};
  }
  // The web id of a point as the simulator hands it out, from the request log of a stream.
  static std::string streamPath(const std::string& webId, const std::string& what) {
    return "/piwebapi/streams/" + webId + "/" + what;
  }

  WebTableSpec spec_;
  PIRequest request{};
  bool opened = false;
  std::vector<char16_t> tagBuffer;
  std::vector<std::vector<char16_t>> tagTexts;
  std::vector<TagListEntry> entries;
  size_t connectRequests = 0;
};
