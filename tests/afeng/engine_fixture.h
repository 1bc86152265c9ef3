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
#include "tests/common/host_fixture.h"
#include "support/options.h"
#include "tests/common/native_bridge.h"
#include "zovhost/windows.h"

using namespace af;

class AFEngineFixture : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    host.unsetEnv("ZOV_PI_WEB_API_HOST");
    control = loadNativeAFBridge(host, &bridgeModule);
    ASSERT_NE(control, nullptr);
  }

  void TearDown() override {
    if (engine) {
      EXPECT_EQ(slot<YhetermFn>(EngineSlot::yheterm)(engine), 0u);
    }
    EXPECT_EQ(host.livePools(), 0u) << "every pool is gone after terminate";
    EXPECT_EQ(control->liveServers(), 0);
    EXPECT_EQ(control->liveDatabases(), 0);
    EXPECT_EQ(control->liveTables(), 0);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
    host.unloadModule(bridgeModule);
  }

  StatusCode start(int32_t incoming = 0) {
    startStatus = incoming;
    registration = EngineRegistration{};
    registration.status = &startStatus;
    StatusCode rc = af::EngineEntry(nullptr, &registration);
    engine = static_cast<EngineInstance*>(registration.instance);
    return rc;
  }

  template <class Fn>
  Fn slot(EngineSlot s) {
    return reinterpret_cast<Fn>(afEngineVector.slots[static_cast<int>(s)]);
  }

  LibrefRequest libref(const std::string& name) {
    LibrefRequest request{};
    std::string padded = name;
    padded.resize(8, ' ');
    std::memcpy(request.librefName, padded.data(), 8);
    request.librefId = host.defineLibrary(name)->identity;
    return request;
  }

  // The host's option parsing: each option through the parser until the text ends.
  template <class Parse>
  StatusCode parseOptions(const std::string& options, Parse parse) {
    void* optionText = host.makeOptionText(options);
    while (!options.empty() && !host.optionTextAtEnd(optionText)) {
      uint32_t used = 0;
      if (StatusCode rc = parse(optionText, &used)) return rc;
      if (used == 0) break;
      host.advanceOptionText(optionText, static_cast<int32_t>(used));
    }
    return statusOk;
  }

  // The host's LIBNAME: each option through yhelpar, then yhelasg with the path.
  StatusCode assign(const std::string& name, const std::string& options, const std::string& path = "") {
    OptionNode* list = nullptr;
    StatusCode rc = parseOptions(options, [&](void* optionText, uint32_t* used) {
      return slot<YhelparFn>(EngineSlot::yhelpar)(nullptr, nullptr, optionText, used, &list);
    });
    if (rc != statusOk) {
      if (list) hostCall<hostPoolDelete>(list->pool);
      return rc;
    }
    LibrefRequest request = libref(name);
    const char* physical = path.empty() ? nullptr : path.c_str();
    uint32_t length = static_cast<uint32_t>(path.size());
    uint32_t flags = 0;
    rc = slot<YhelasgFn>(EngineSlot::yhelasg)(engine, &request, nullptr, &physical, &length, list, &flags);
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

  StatusCode openListing(const std::string& lib, void** listing) {
    LibrefRequest request = libref(lib);
    DirectoryRequest dir{&request, listing, nullptr};
    return slot<YdedopnFn>(EngineSlot::ydedopn)(engine, &dir);
  }

  MemberRequest member(const std::string& lib, const std::string& name, const char* type = "DATA    ") {
    MemberRequest m{};
    LibrefRequest request = libref(lib);
    std::memcpy(m.librefName, request.librefName, 8);
    m.librefId = request.librefId;
    m.memberNameLength = static_cast<int16_t>(name.size());
    std::memset(m.memberName, ' ', 32);
    std::memcpy(m.memberName, name.data(), name.size());
    std::memcpy(m.memberType, type, 8);
    return m;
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

  EngineRegistration registration{};
  int32_t startStatus = 0;
  EngineInstance* engine = nullptr;
  void* bridgeModule = nullptr;
  const ZovafnatControl* control = nullptr;
  std::string shownName;  // the physical name yhelasg handed back
  uint32_t hostFlags = 0;
};

// Word numbers of the AF bridgeVector, as the recorded calls name them.
enum AFWord : int32_t {
  wConnectServer, wDisconnectServer, wServerName, wServerList, wConnectDatabase, wDisconnectDatabase,
  wDatabaseName, wExecuteAction, wFreeAction,
};
