// The PISYSTEM engine linked into the test program, started through the stand-in host against
// the stand-in native bridge zovpinat, whose control table scripts and records the bridge.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "host/services.h"
#include "tests/common/host_args.h"
#include "tests/common/native_bridge.h"
#include "zovhost/hosttables.h"
#include "pieng/engine.h"
#include "pieng/table.h"
#include "tests/common/host_fixture.h"

// One table open as the host holds it: the open's pool, the member request, the open record
// and the variable map; the columns the selection callback marks unwanted.
struct HostOpen {
  HostPool* pool = nullptr;
  MemberRequest member{};
  HostOpenRecord record{};
  std::vector<VariableMapEntry> map;
  std::vector<std::string> deselect;  // column names the callback marks unwanted
  int32_t answer = 0;                 // what the callback returns

  PIOpenTable* table() const { return static_cast<PIOpenTable*>(record.handle); }
  const NameDesc& column(size_t i) const { return *record.descriptors[i]; }
  // The bridge's column i of the request.
  const PIColumnDesc& bridgeColumn(size_t i) const { return table()->request.columns[i]; }

  static int32_t select(void* context, const char* name, int32_t nameLength, VariableMapEntry* map,
                        int32_t columnNumber) {
    auto* o = static_cast<HostOpen*>(context);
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

class EngineFixture : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    host.unsetEnv("ZOV_PI_WEB_API_HOST");
    control = loadNativeBridge(host, &bridgeModule);
    ASSERT_NE(control, nullptr);
  }

  void TearDown() override {
    if (engine) {
      EXPECT_EQ(slot<YhetermFn>(EngineSlot::yheterm)(engine), 0u);
    }
    EXPECT_EQ(host.livePools(), 0u) << "every pool is gone after terminate";
    EXPECT_EQ(control->liveConnections(), 0);
    EXPECT_EQ(control->liveRequests(), 0);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
    host.unloadModule(bridgeModule);
  }

  StatusCode start(int32_t incoming = 0) {
    startStatus = incoming;
    registration = EngineRegistration{};
    registration.status = &startStatus;
    StatusCode rc = EngineEntry(nullptr, &registration);
    engine = static_cast<EngineInstance*>(registration.instance);
    return rc;
  }

  template <class Fn>
  Fn slot(EngineSlot s) {
    return reinterpret_cast<Fn>(engineVector.slots[static_cast<int>(s)]);
  }

  LibrefRequest libref(const std::string& name) {
    LibrefRequest request{};
    std::string padded = name;
    padded.resize(8, ' ');
    std::memcpy(request.librefName, padded.data(), 8);
    request.librefId = host.defineLibrary(name)->identity;
    return request;
  }

  // The host's LIBNAME: each option through yhelpar, then yhelasg with the path.
  StatusCode assign(const std::string& name, const std::string& options, const std::string& path = "") {
    OptionNode* list = nullptr;
    void* optionText = host.makeOptionText(options);
    while (!host.optionTextAtEnd(optionText)) {
      uint32_t used = 0;
      StatusCode rc = slot<YhelparFn>(EngineSlot::yhelpar)(nullptr, nullptr, optionText, &used, &list);
      if (rc != statusOk) {
        if (list) hostCall<hostPoolDelete>(list->pool);
        return rc;
      }
      if (used == 0) break;
      host.advanceOptionText(optionText, static_cast<int32_t>(used));
    }
    LibrefRequest request = libref(name);
    const char* physical = path.empty() ? nullptr : path.c_str();
    uint32_t length = static_cast<uint32_t>(path.size());
    uint32_t flags = 0;
    StatusCode rc = slot<YhelasgFn>(EngineSlot::yhelasg)(engine, &request, nullptr, &physical, &length,
                                                         list, &flags);
    shownName = rc == statusOk && physical ? std::string(physical, length) : std::string();
    hostFlags = flags;
    return rc;
  }

  StatusCode deassign(const std::string& name) {
    LibrefRequest request = libref(name);
    return slot<YheldasFn>(EngineSlot::yheldas)(engine, &request);
  }

  LibrefConnection* library(const std::string& name) {
    LibrefRequest request = libref(name);
    return findConnection(engine, &request);
  }

  std::vector<uint32_t> issuedCodes() const {
    std::vector<uint32_t> codes;
    for (const auto& s : host.issued()) codes.push_back(s.code);
    return codes;
  }
  const zov::IssuedStatus* issuedStatus(uint32_t code) const {
    for (const auto& s : host.issued())
      if (s.code == code) return &s;
    return nullptr;
  }
  // Recorded bridge calls of one vector word.
  std::vector<NativeCall> calls(int32_t word) const {
    std::vector<NativeCall> found;
    for (int32_t i = 0; i < control->callCount(); ++i)
      if (control->call(i)->word == word) found.push_back(*control->call(i));
    return found;
  }

  // A member request of a library as the host hands one over.
  MemberRequest member(const std::string& lib, const std::string& name, const char* type = "DATA    ") {
    MemberRequest m{};
    LibrefRequest request = libref(lib);
    std::memcpy(m.librefName, request.librefName, 8);
    m.librefId = request.librefId;
    m.memberNameLength = static_cast<int16_t>(std::min<size_t>(name.size(), 32));
    std::memset(m.memberName, ' ', 32);
    std::memcpy(m.memberName, name.data(), static_cast<size_t>(m.memberNameLength));
    std::memcpy(m.memberType, type, 8);
    return m;
  }

  // yoepars for each option, then yoeopen; the open's pool is the test's until closeTable.
  StatusCode openTable(HostOpen& o, const std::string& lib, const std::string& name,
                       const std::string& options = "", uint32_t mode = openInput) {
    o.record = HostOpenRecord{};
    o.member = member(lib, name);
    o.member.openMode = mode;
    std::memset(o.member.label, ' ', sizeof o.member.label);
    o.pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
    o.member.pool = o.pool;
    void* optionText = host.makeOptionText(options);
    while (!options.empty() && !host.optionTextAtEnd(optionText)) {
      uint32_t used = 0;
      StatusCode rc = slot<YoeparsFn>(EngineSlot::yoepars)(nullptr, nullptr, optionText, &used, &o.member);
      if (rc != statusOk) return rc;
      if (used == 0) break;
      host.advanceOptionText(optionText, static_cast<int32_t>(used));
    }
    return slot<YoeopenFn>(EngineSlot::yoeopen)(engine, &o.record, &o.member, nullptr);
  }

  // yveprjl with the selection callback, over a variable map of the open's columns.
  StatusCode describe(HostOpen& o, bool longCharacters = false) {
    o.map.assign(o.record.variableCount == 0xFFFFFFFFu ? 0 : o.record.variableCount, VariableMapEntry{});
    o.record.variableMap = o.map.data();
    if (longCharacters) o.record.flags824 |= openLongCharColumns;
    return slot<YveprjlFn>(EngineSlot::yveprjl)(&o.record, &HostOpen::select, &o);
  }

  // One yoeget; the wanted columns of the row as texts.
  StatusCode readRow(HostOpen& o, std::vector<std::string>* row) {
    HostGetRequest get{};
    get.open = &o.record;
    StatusCode rc = slot<YoegetFn>(EngineSlot::yoeget)(&get);
    if (rc != statusOk || !row) return rc;
    row->clear();
    for (size_t i = 0; i < o.map.size(); ++i)
      if (!(o.map[i].flags & varMapUnwanted)) row->push_back(cellText(o.column(i), static_cast<const char*>(get.observation)));
    return rc;
  }
  std::vector<std::vector<std::string>> readRows(HostOpen& o, StatusCode* end = nullptr) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    StatusCode rc;
    while ((rc = readRow(o, &row)) == statusOk) rows.push_back(row);
    if (end) *end = rc;
    return rows;
  }
  StatusCode point(HostOpen& o, uint32_t op) {
    HostPointRequest request{};
    request.open = &o.record;
    request.op = op;
    return slot<YoepntFn>(EngineSlot::yoepnt)(&request);
  }
  // yoeclos, then the host deletes the open's pool.
  StatusCode closeTable(HostOpen& o, uint32_t closeMode = 0) {
    StatusCode rc = o.record.handle ? slot<YoeclosFn>(EngineSlot::yoeclos)(&o.record, closeMode) : statusOk;
    if (o.pool) hostCall<hostPoolDelete>(o.pool);
    o.pool = nullptr;
    o.record.handle = nullptr;
    return rc;
  }

  EngineRegistration registration{};
  int32_t startStatus = 0;
  EngineInstance* engine = nullptr;
  void* bridgeModule = nullptr;
  const ZovpinatControl* control = nullptr;
  std::string shownName;  // the physical name yhelasg handed back
  uint32_t hostFlags = 0;
};

// The engine started with library pi assigned; the open o is closed, and no host table left
// open, before pi is deassigned.
class LibraryFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_EQ(start(), 0u);
    ASSERT_EQ(assign("pi", ""), 0u);
  }
  void TearDown() override {
    closeTable(o);
    EXPECT_EQ(zov::liveHostTables(host), 0u);
    EXPECT_EQ(deassign("pi"), 0u);
    EngineFixture::TearDown();
  }

  HostOpen o;
};
