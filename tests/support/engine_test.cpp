// The engine core's shared steps over each engine's EngineSpec, one row per engine: start
// without a bridge, the vector check, the bridge binding and its failures, the end that leaves
// no pool. An engine joins the table with its spec and what its stand-in bridge can do.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "afeng/engine.h"
#include "frame/hostcall.h"
#include "host/services.h"
#include "pieng/engine.h"
#include "support/engine.h"
#include "tests/common/host_fixture.h"
#include "tests/common/native_bridge.h"

namespace {

struct EngineRow {
  const char* label;
  const EngineSpec* spec;
  size_t routines;        // slots a start fills
  bool nativeStandIn;     // a stand-in native bridge exists to bind
};

void PrintTo(const EngineRow& row, std::ostream* out) { *out << row.label; }

const std::vector<EngineRow>& engineRows() {
  static const std::vector<EngineRow> rows = {
      {"PISYSTEM", &piEngineSpec, 33, true},
      {"PIAF", &afEngineSpec, 0, false},  // its routines come with the AF engine
  };
  return rows;
}

std::string text(const std::string& s) { return s + '\0'; }

size_t filledSlots(const EngineVector* vector) {
  size_t n = 0;
  for (void* s : vector->slots) n += s != nullptr;
  return n;
}

class EngineCore : public HostFixture, public ::testing::WithParamInterface<EngineRow> {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    host.unsetEnv("ZOV_PI_WEB_API");
  }
  void TearDown() override {
    if (bridgeModule) host.unloadModule(bridgeModule);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
  }

  const EngineSpec& spec() const { return *GetParam().spec; }

  StatusCode start(int32_t incoming = 0) {
    startStatus = incoming;
    registration = EngineRegistration{};
    registration.status = &startStatus;
    StatusCode rc = startEngine(spec(), &registration);
    engine = static_cast<EngineInstance*>(registration.instance);
    return rc;
  }

  std::vector<std::string> emptyWordLines() const {
    std::vector<std::string> lines;
    for (const auto& line : host.logLines())
      if (line.text.rfind("ERROR: NULL function pointer", 0) == 0) lines.push_back(line.text);
    return lines;
  }

  EngineRegistration registration{};
  int32_t startStatus = 0;
  EngineInstance* engine = nullptr;
  void* bridgeModule = nullptr;
};

TEST_P(EngineCore, StartWithoutBridgeFillsTheRoutineTableAndEndLeavesNoPool) {
  host.setTrace(true, false);
  ASSERT_EQ(start(engineStartNoBridge), statusOk);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(std::string(engine->engineName, 8), std::string(spec().engineName, 8));
  EXPECT_EQ(engine->webMode, 0u);
  EXPECT_EQ(engine->bridgeModule, nullptr);
  EXPECT_EQ(registration.vector, spec().vector);
  EXPECT_EQ(registration.attributes, spec().attributes);
  EXPECT_EQ(startStatus, 0);
  EXPECT_EQ(filledSlots(spec().vector), GetParam().routines);
  for (size_t i = 0; i < spec().routineCount; ++i)
    EXPECT_EQ(spec().vector->slots[static_cast<int>(spec().routines[i].slot)], spec().routines[i].routine);
  EXPECT_EQ(host.livePools(), 1u) << "the engine's own pool";

  EXPECT_EQ(endEngine(spec(), engine), statusOk);
  EXPECT_EQ(host.livePools(), 0u);
  EXPECT_EQ(host.traceLines(), (std::vector<std::string>{std::string("PISYSTEM: Enter  ") + spec().moduleName,
                                                         "PISYSTEM: Enter  yheterm"}));
}

TEST_P(EngineCore, EndReleasesWhatTheHostLeftInOrder) {
  ASSERT_EQ(start(engineStartNoBridge), statusOk);
  LibrefRequest libref{};
  std::memcpy(libref.librefName, "lib     ", 8);
  libref.librefId = host.defineLibrary("lib")->identity;
  LibraryBase* library = nullptr;
  ASSERT_EQ(newLibrary(engine, &libref, sizeof(LibraryBase) + 64, &library), statusOk);
  EXPECT_EQ(findLibrary(engine, &libref), library);
  EXPECT_EQ(host.livePools(), 2u);
  EXPECT_EQ(endEngine(spec(), engine), statusOk);
  EXPECT_EQ(host.livePools(), 0u) << "the library's pool went before the engine's";
}

// Empty words among the checked ones are each logged; words past them are not the core's.
TEST_P(EngineCore, VectorCheckLogsEveryEmptyWord) {
  const int checked = spec().checkedWords;
  const std::vector<std::vector<int>> cases = {{}, {0}, {checked - 1}, {1, 3, checked - 2}, {checked}};
  for (const auto& empty : cases) {
    SCOPED_TRACE(testing::PrintToString(empty));
    host.clearRecordings();
    std::vector<void*> words(static_cast<size_t>(checked) + 4, &words);
    for (int w : empty) words[static_cast<size_t>(w)] = nullptr;
    std::vector<int> expected;
    for (int w : empty)
      if (w < checked) expected.push_back(w);

    StatusCode rc = checkVector(spec(), words.data(), "zovbridge");
    EXPECT_EQ(rc, expected.empty() ? statusOk : statusBindFailed);
    std::vector<std::string> lines = emptyWordLines();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(lines[i], "ERROR: NULL function pointer at bridgeVector[" + std::to_string(expected[i]) +
                              "]. See zovpinat and zovpinet.");
    if (!expected.empty()) {
      hostCall<hostIssueStatus>(0, statusBindFailed);  // the arguments the check left
      EXPECT_EQ(host.issued().back().args, std::vector<std::string>{text("zovbridge")});
    }
  }
}

TEST_P(EngineCore, BindOutcomes) {
  if (!GetParam().nativeStandIn) {
    // No native bridge to load: the load's own status ends the start, nothing stays.
    StatusCode rc = start();
    EXPECT_NE(rc, statusOk);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(filledSlots(spec().vector), 0u);
    EXPECT_EQ(host.livePools(), 0u);
    return;
  }
  const ZovpinatControl* control = loadNativeBridge(host, &bridgeModule);
  ASSERT_NE(control, nullptr);
  struct Case {
    const char* label;
    void (*script)(const ZovpinatControl*);
    StatusCode code;
    std::vector<uint32_t> issued;
  };
  const std::vector<Case> cases = {
      {"bound", [](const ZovpinatControl*) {}, statusOk, {}},
      {"init fails with text", [](const ZovpinatControl* c) { c->failInit(u"archive offline"); },
       statusBridgeInitFailed, {statusBridgeInitText, 0x8020100Au}},
      {"init fails silently", [](const ZovpinatControl* c) { c->failInit(nullptr); }, statusBindFailed, {}},
      {"operation word empty", [](const ZovpinatControl* c) { c->emptyWords(1u << 2); }, statusBindFailed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    control->reset();
    host.clearRecordings();
    c.script(control);
    EXPECT_EQ(start(), c.code);
    std::vector<uint32_t> issued;
    for (const auto& s : host.issued()) issued.push_back(s.code);
    EXPECT_EQ(issued, c.issued);
    if (c.code == statusOk) {
      ASSERT_NE(engine, nullptr);
      ASSERT_NE(engine->bridgeModule, nullptr);
      auto* vector = reinterpret_cast<const char*>(boundBridgeVector);
      ASSERT_NE(vector, nullptr);
      void* callback = nullptr;
      std::memcpy(&callback, vector + 8 * spec().callbackWord, sizeof callback);
      EXPECT_NE(callback, nullptr) << "the engine's callback is in its word";
      uint32_t maskFpe = 1;
      std::memcpy(&maskFpe, vector + spec().maskFpeOffset, sizeof maskFpe);
      EXPECT_EQ(maskFpe, 0u);
      EXPECT_EQ(endEngine(spec(), engine), statusOk);
    } else {
      EXPECT_EQ(engine, nullptr);
      EXPECT_EQ(filledSlots(spec().vector), 0u);
      EXPECT_EQ(host.liveModules(), 1u) << "only the test's own handle of the bridge";
    }
    EXPECT_EQ(host.livePools(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineCore, ::testing::ValuesIn(engineRows()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
