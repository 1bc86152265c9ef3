// GET_NEXT_ROW through zovafnet's vector as the engine drives it: the action record filled as
// the engine fills it, the columns of GET_VARS with their text buffers, and the rows read.
//
//   startPlant(elements, members);
//   ASSERT_EQ(open(ELEMENT), 1) << statusText();
//   std::vector<std::string> got = rows({"ElementName", "Path"});
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "afweb/action.h"
#include "rest/call.h"
#include "tests/afweb/af_fixture.h"

class AFReaderFixture : public AFBridgeFixture {
 protected:
  // A simulator of the plant with these elements and other members (faults as a JSON array
  // text), connected to AFSRV01\Plant.
  void startPlant(const std::string& elements, std::string members, const std::string& faults = "") {
    if (!faults.empty()) members += R"(, "faults": )" + faults;
    simulator(afScenario(elements, members));
    ASSERT_NE(connect(), nullptr) << statusText();
    ASSERT_NE(connectDatabase(u"Plant"), nullptr) << statusText();
  }
  void TearDown() override {
    act(CLOSE_TABLE);
    disconnect();
    // The module keeps the time extensions of its first datetime for the process.
    extensionsBefore = std::max(extensionsBefore, std::min(host.liveExtensions(), extensionsBefore + 2));
    AFBridgeFixture::TearDown();
  }
  // The engine's steps up to the first row: OPEN_TABLE, GET_NVARS, its zero-filled columns
  // with text buffers, GET_VARS.
  int32_t open(uint32_t kind, uint32_t flags = 0) {
    act(CLOSE_TABLE);
    record = AFActionRecord{};
    return openWith(kind, flags);
  }
  // open on a record whose options the test has set.
  int32_t openWith(uint32_t kind, uint32_t flags) {
    record.table = kind;
    record.flags = flags;
    if (!record.searchBy) record.searchBy = AF_SEARCH_NAME;
    if (!record.name) record.name = u"*";
    if (!record.children) record.children = AF_CHILDREN_ALL;
    record.maxTextLength = maxTextLength;
    record.serverHandle = connection;
    record.databaseHandle = database;
    if (!act(OPEN_TABLE) || !act(GET_NVARS)) return 0;
    columns.assign(record.columnCount, AFColumnDesc{});
    buffers.assign(record.columnCount, std::vector<char16_t>(4200, 0));
    record.columns = columns.data();
    if (!act(GET_VARS)) return 0;
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].type == AF_COLUMN_CHARACTER || columns[i].type == AF_COLUMN_GUID)
        columns[i].text = buffers[i].data();
    return 1;
  }
  int32_t act(uint32_t action) {
    record.action = action;
    status.assign(bridgeStatusUnits, 0);
    return record.databaseHandle ? vector->ExecuteAFAction(&record, status.data()) : 1;
  }
  // One row as name=value pairs of the columns named (numbers as integers, "." for missing).
  std::string cell(const char* name) const {
    for (const AFColumnDesc& c : columns) {
      if (narrowText(c.name) != name) continue;
      if (c.type == AF_COLUMN_CHARACTER || c.type == AF_COLUMN_GUID) return narrowText(c.text);
      return isHostMissing(c.value) ? "." : std::to_string(static_cast<int64_t>(c.value));
    }
    return "?";
  }
  std::vector<std::string> rows(const std::vector<const char*>& names) {
    std::vector<std::string> out;
    while (act(GET_NEXT_ROW)) {
      std::string row;
      for (const char* n : names) row += (row.empty() ? "" : "|") + cell(n);
      out.push_back(row);
      for (auto& b : buffers) std::fill(b.begin(), b.end(), 0);
    }
    return out;
  }

  // A datetime column's time of day, "." for the missing value.
  std::string clock(const char* name) const {
    for (const AFColumnDesc& c : columns) {
      if (narrowText(c.name) != name) continue;
      if (isHostMissing(c.value)) return ".";
      const double day = c.value - 86400 * std::floor(c.value / 86400);
      char text[24];
      const int64_t ms = static_cast<int64_t>(std::llround(day * 1000));
      std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(ms / 3600000), int(ms / 60000 % 60),
                    int(ms / 1000 % 60));
      std::string out = text;
      if (ms % 1000) out += "." + std::to_string(ms % 1000 / 100);
      return out;
    }
    return "?";
  }

  AFActionRecord record{};
  int32_t maxTextLength = afDefaultMaxTextLength;  // DBMAX_TEXT of the open
  std::vector<AFColumnDesc> columns;
  std::vector<std::vector<char16_t>> buffers;
};
