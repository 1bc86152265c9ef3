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
#include "tests/common/engine_fixture.h"
#include "tests/common/host_open.h"

// One table open as the host holds it, with the PI table behind it.
struct HostOpen : HostOpenBase {
  PIOpenTable* table() const { return static_cast<PIOpenTable*>(record.handle); }
  // The bridge's column i of the request.
  const PIColumnDesc& bridgeColumn(size_t i) const { return table()->request.columns[i]; }
};

class EngineFixture : public EngineFixtureBase {
 protected:
  EngineFixture() : EngineFixtureBase(engineVector, &EngineEntry) {}

  bool loadBridge() override {
    control = loadNativeBridge(host, &bridgeModule);
    return control != nullptr;
  }
  void expectBridgeReleased() override {
    EXPECT_EQ(control->liveConnections(), 0);
    EXPECT_EQ(control->liveRequests(), 0);
  }

  LibrefConnection* library(const std::string& name) {
    LibrefRequest request = libref(name);
    return findConnection(engine, &request);
  }

  // Recorded bridge calls of one vector word.
  std::vector<NativeCall> calls(int32_t word) const {
    std::vector<NativeCall> found;
    for (int32_t i = 0; i < control->callCount(); ++i)
      if (control->call(i)->word == word) found.push_back(*control->call(i));
    return found;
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

  const ZovpinatControl* control = nullptr;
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
