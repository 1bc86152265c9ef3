// What the fixtures of both engines share: the engine linked into the test program, started
// through the stand-in host against a stand-in native bridge, and the host's side of LIBNAME,
// deassign and member requests. Each engine's fixture names its vector, entry and bridge.
//
//   class AFEngineFixture : public EngineFixtureBase {
//     AFEngineFixture() : EngineFixtureBase(afEngineVector, &af::EngineEntry) {}
//     bool loadBridge() override;  void expectBridgeReleased() override;
//   };
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "host/engine.h"
#include "host/services.h"
#include "tests/common/host_fixture.h"

class EngineFixtureBase : public HostFixture {
 protected:
  using EntryFn = uint32_t (*)(void*, EngineRegistration*);
  EngineFixtureBase(EngineVector& vector, EntryFn entry) : vector_(vector), entry_(entry) {}

  // Loads the engine's native bridge stand-in into bridgeModule; false when it could not.
  virtual bool loadBridge() = 0;
  // After terminate: nothing is left in the bridge stand-in.
  virtual void expectBridgeReleased() = 0;

  void SetUp() override {
    HostFixture::SetUp();
    host.unsetEnv("ZOV_PI_WEB_API_HOST");
    ASSERT_TRUE(loadBridge());
  }

  void TearDown() override {
    if (engine) {
      EXPECT_EQ(slot<YhetermFn>(EngineSlot::yheterm)(engine), 0u);
    }
    EXPECT_EQ(host.livePools(), 0u) << "every pool is gone after terminate";
    expectBridgeReleased();
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
    host.unloadModule(bridgeModule);
  }

  StatusCode start(int32_t incoming = 0) {
    startStatus = incoming;
    registration = EngineRegistration{};
    registration.status = &startStatus;
    StatusCode rc = entry_(nullptr, &registration);
    engine = static_cast<EngineInstance*>(registration.instance);
    return rc;
  }

  template <class Fn>
  Fn slot(EngineSlot s) {
    return reinterpret_cast<Fn>(vector_.slots[static_cast<int>(s)]);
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

  EngineRegistration registration{};
  int32_t startStatus = 0;
  EngineInstance* engine = nullptr;
  void* bridgeModule = nullptr;
  std::string shownName;  // the physical name yhelasg handed back
  uint32_t hostFlags = 0;

 private:
  EngineVector& vector_;
  EntryFn entry_;
};
