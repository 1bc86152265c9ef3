// The PIAF engine linked into the test program, started through the stand-in host against the
// stand-in native AF bridge zovafnat, whose control table scripts and records the bridge.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "afeng/engine.h"
#include "frame/hostcall.h"
#include "host/services.h"
#include "tests/common/host_args.h"
#include "tests/common/engine_fixture.h"
#include "support/options.h"
#include "tests/common/native_bridge.h"
#include "zovhost/windows.h"

using namespace af;

class AFEngineFixture : public EngineFixtureBase {
 protected:
  AFEngineFixture() : EngineFixtureBase(afEngineVector, &af::EngineEntry) {}

  bool loadBridge() override {
    control = loadNativeAFBridge(host, &bridgeModule);
    return control != nullptr;
  }
  void expectBridgeReleased() override {
    EXPECT_EQ(control->liveServers(), 0);
    EXPECT_EQ(control->liveDatabases(), 0);
    EXPECT_EQ(control->liveTables(), 0);
  }

  LibrefConnection* library(const std::string& name) {
    LibrefRequest request = libref(name);
    return findConnection(engine, &request);
  }

  StatusCode openListing(const std::string& lib, void** listing) {
    LibrefRequest request = libref(lib);
    DirectoryRequest dir{&request, listing, nullptr};
    return slot<YdedopnFn>(EngineSlot::ydedopn)(engine, &dir);
  }

  std::vector<std::string> logTexts() const {
    std::vector<std::string> lines;
    for (const auto& l : host.logLines()) lines.push_back(l.text);
    return lines;
  }
  // Recorded bridge calls of one vector word.
  std::vector<NativeAFCall> calls(int32_t word) const {
    std::vector<NativeAFCall> found;
    for (int32_t i = 0; i < control->callCount(); ++i)
      if (control->call(i)->word == word) found.push_back(*control->call(i));
    return found;
  }
  std::vector<int32_t> callWords() const {
    std::vector<int32_t> words;
    for (int32_t i = 0; i < control->callCount(); ++i) words.push_back(control->call(i)->word);
    return words;
  }
  zov::WindowScript& script() { return zov::windowScript(host); }

  const ZovafnatControl* control = nullptr;
};

// Word numbers of the AF bridgeVector, as the recorded calls name them.
enum AFWord : int32_t {
  wConnectServer, wDisconnectServer, wServerName, wServerList, wConnectDatabase, wDisconnectDatabase,
  wDatabaseName, wExecuteAction, wFreeAction,
};
