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
#include "tests/common/host_open.h"

// One table open as the host holds it, with the PI table behind it.
struct HostOpen : HostOpenBase {
  PIOpenTable* table() const { return static_cast<PIOpenTable*>(record.handle); }
  // The bridge's column i of the request.
  const PIColumnDesc& bridgeColumn(size_t i) const { return table()->request.columns[i]; }
};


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

  HostTableCalls calls() { return {&engineVector, engine, &host}; }
  // yoepars for each option, then yoeopen; the open's pool is the test's until closeTable.
  StatusCode openTable(HostOpen& o, const std::string& lib, const std::string& name,
                       const std::string& options = "", uint32_t mode = openInput) {
    return calls().open(o, member(lib, name), options, mode);
  }
  StatusCode describe(HostOpen& o, bool longCharacters = false) { return calls().describe(o, longCharacters); }
  StatusCode readRow(HostOpen& o, std::vector<std::string>* row) { return calls().readRow(o, row); }
  std::vector<std::vector<std::string>> readRows(HostOpen& o, StatusCode* end = nullptr) {
    return calls().readRows(o, end);
  }
  StatusCode point(HostOpen& o, uint32_t op) { return calls().point(o, op); }
  StatusCode closeTable(HostOpen& o, uint32_t closeMode = 0) { return calls().close(o, closeMode); }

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
