// One table open as the host holds it (the open's pool, the member request, the open record
// and the variable map), and the host's calls on it through an engine's vector, for the test
// fixtures of both engines.
//
//   HostOpen o;  HostTableCalls calls{vector, engine, &host};
//   calls.open(o, memberRequest, "searchby=name name='*'");  calls.describe(o);
//   calls.readRows(o);  calls.close(o);
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "host/engine.h"
#include "host/services.h"
#include "zovhost/host.h"

struct HostOpenBase {
  HostPool* pool = nullptr;
  MemberRequest member{};
  HostOpenRecord record{};
  std::vector<VariableMapEntry> map;
  std::vector<std::string> deselect;  // column names the callback marks unwanted
  int32_t answer = 0;                 // what the callback returns
  std::string label;                  // the data set label the host hands to the open; "" none

  const NameDesc& column(size_t i) const { return *record.descriptors[i]; }

  static int32_t select(void* context, const char* name, int32_t nameLength, VariableMapEntry* map,
                        int32_t columnNumber) {
    auto* o = static_cast<HostOpenBase*>(context);
    for (const std::string& n : o->deselect)
      if (n == std::string(name, static_cast<size_t>(nameLength))) map[columnNumber - 1].flags |= varMapUnwanted;
    return o->answer;
  }
};

// A value of an observation as text: numbers as %.15g, "." for missing, texts without padding.
inline std::string cellText(const NameDesc& d, const char* row) {
  const char* at = row + d.rowOffset;
  if (d.type == nameTypeNumeric) {
    double v = 0;
    std::memcpy(&v, at, 8);
    if (!std::isfinite(v)) return ".";
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
  }
  std::string value;
  if (d.type == nameTypeLong) {
    const char* p = nullptr;
    uint32_t n = 0;
    std::memcpy(&p, at, 8);
    std::memcpy(&n, row + d.longSlotOffset, 4);
    value.assign(p ? p : "", p ? n : 0);
  } else {
    value.assign(at, d.length);
  }
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return value;
}

// The host's open, describe, read, point and close calls on an engine's routines.
struct HostTableCalls {
  const EngineVector* vector;
  void* engine;
  zov::Host* host;

  template <class Fn>
  Fn slot(EngineSlot s) const {
    return reinterpret_cast<Fn>(vector->slots[static_cast<int>(s)]);
  }

  // yoepars for each option, then yoeopen; the open's pool is the caller's until close.
  StatusCode open(HostOpenBase& o, const MemberRequest& member, const std::string& options = "",
                  uint32_t mode = openInput) const {
    if (StatusCode rc = prepare(o, member, options, mode)) return rc;
    return openPrepared(o);
  }
  // The open's pool, the member request with o's label (blank without one) and yoepars for
  // each option: all the host does before yoeopen.
  StatusCode prepare(HostOpenBase& o, const MemberRequest& member, const std::string& options = "",
                     uint32_t mode = openInput) const {
    o.record = HostOpenRecord{};
    o.member = member;
    o.member.openMode = mode;
    std::memset(o.member.label, ' ', sizeof o.member.label);
    if (!o.label.empty()) {
      size_t n = std::min(o.label.size(), sizeof o.member.label);
      std::memcpy(o.member.label, o.label.data(), n);
      o.member.labelLength = static_cast<int16_t>(n);
    }
    o.pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
    o.member.pool = o.pool;
    void* optionText = host->makeOptionText(options);
    while (!options.empty() && !host->optionTextAtEnd(optionText)) {
      uint32_t used = 0;
      StatusCode rc = slot<YoeparsFn>(EngineSlot::yoepars)(nullptr, nullptr, optionText, &used, &o.member);
      if (rc != statusOk) return rc;
      if (used == 0) break;
      host->advanceOptionText(optionText, static_cast<int32_t>(used));
    }
    return statusOk;
  }
  StatusCode openPrepared(HostOpenBase& o) const {
    return slot<YoeopenFn>(EngineSlot::yoeopen)(engine, &o.record, &o.member, nullptr);
  }

  // yveprjl with the selection callback, over a variable map of the open's columns.
  StatusCode describe(HostOpenBase& o, bool longCharacters = false) const {
    o.map.assign(o.record.variableCount == 0xFFFFFFFFu ? 0 : o.record.variableCount, VariableMapEntry{});
    o.record.variableMap = o.map.data();
    if (longCharacters) o.record.flags824 |= openLongCharColumns;
    return slot<YveprjlFn>(EngineSlot::yveprjl)(&o.record, &HostOpenBase::select, &o);
  }

  // One yoeget with op; the wanted, described columns of the row as texts.
  StatusCode readRow(HostOpenBase& o, std::vector<std::string>* row, uint32_t op = 0) const {
    HostGetRequest get{};
    get.open = &o.record;
    get.op = op;
    StatusCode rc = slot<YoegetFn>(EngineSlot::yoeget)(&get);
    if (rc != statusOk || !row) return rc;
    row->clear();
    for (size_t i = 0; i < o.map.size(); ++i)
      if (!(o.map[i].flags & varMapUnwanted) && o.record.descriptors[i])
        row->push_back(cellText(o.column(i), static_cast<const char*>(get.observation)));
    return rc;
  }
  std::vector<std::vector<std::string>> readRows(HostOpenBase& o, StatusCode* end = nullptr, uint32_t op = 0) const {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    StatusCode rc;
    while ((rc = readRow(o, &row, op)) == statusOk) rows.push_back(row);
    if (end) *end = rc;
    return rows;
  }
  StatusCode point(HostOpenBase& o, uint32_t op) const {
    HostPointRequest request{};
    request.open = &o.record;
    request.op = op;
    return slot<YoepntFn>(EngineSlot::yoepnt)(&request);
  }
  // yoeclos, then the host deletes the open's pool.
  StatusCode close(HostOpenBase& o, uint32_t closeMode = 0) const {
    StatusCode rc = o.record.handle ? slot<YoeclosFn>(EngineSlot::yoeclos)(&o.record, closeMode) : statusOk;
    if (o.pool) hostCall<hostPoolDelete>(o.pool);
    o.pool = nullptr;
    o.record.handle = nullptr;
    return rc;
  }
};
