// Engine start and end: which bridge ZOV_PI_WEB_API binds, the checks of the bridge's vector,
// failed initialisation, a start without bridge, the name limits, and yheterm.
#include <optional>

#include "tests/pieng/engine_fixture.h"

namespace {

size_t filledSlots() {
  size_t n = 0;
  for (void* s : engineVector.slots) n += s != nullptr;
  return n;
}

class EngineStart : public EngineFixture {};

TEST_F(EngineStart, WebApiVariableChoosesTheBridge) {
  struct Case {
    std::optional<std::string> value;  // nullopt: not set
    bool web;
  };
  const Case cases[] = {{"YES", true}, {"yes", true}, {"yEs", true},   {"YES ", false},
                        {"Y", false},  {"", false},   {"YESS", false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? "'" + *c.value + "'" : std::string("unset"));
    if (c.value)
      host.setEnv("ZOV_PI_WEB_API", *c.value);
    else
      host.unsetEnv("ZOV_PI_WEB_API");
    host.clearRecordings();
    control->clearCalls();
    StatusCode rc = start();
    if (c.web) {
      // zovpinet binds as a kind-1 module: the native stand-in is never initialised.
      EXPECT_EQ(rc, statusOk);
      EXPECT_TRUE(calls(initCallWord).empty());
      ASSERT_NE(engine, nullptr);
      EXPECT_EQ(engine->webMode, 1u);
      EXPECT_EQ(slot<YhetermFn>(EngineSlot::yheterm)(engine), 0u);
      engine = nullptr;
    } else {
      EXPECT_EQ(rc, statusOk);
      EXPECT_EQ(calls(initCallWord).size(), 1u);
      ASSERT_NE(engine, nullptr);
      EXPECT_EQ(engine->webMode, 0u);
      EXPECT_EQ(slot<YhetermFn>(EngineSlot::yheterm)(engine), 0u);
      engine = nullptr;
    }
    EXPECT_EQ(host.livePools(), 0u);
  }
}

TEST_F(EngineStart, StartReportsThroughTheRegistration) {
  host.setTrace(true, true);
  ASSERT_EQ(start(), statusOk);
  EXPECT_EQ(startStatus, 0);
  EXPECT_EQ(registration.vector, &engineVector);
  EXPECT_EQ(registration.attributes, engineAttributes);
  EXPECT_EQ(registration.reservedOut, 0u);
  EXPECT_EQ(filledSlots(), 33u);
  EXPECT_EQ(std::string(engine->engineName, 8), "PISYSTEM");
  EXPECT_EQ(engine->asciiCharBytes, 1u);
  EXPECT_EQ(engine->maxCharBytes, 1u) << "Latin-1 session";
  ASSERT_NE(boundBridgeVector, nullptr);
  EXPECT_NE(boundBridgeVector->bridgeMessage, nullptr);
  EXPECT_EQ(boundBridgeVector->maskFpe, 0u);
  EXPECT_EQ(host.traceLines().front(), "PISYSTEM: Enter  zovpeng");
}

TEST_F(EngineStart, EmptyVectorWordsAreEachLoggedAndFailTheBind) {
  const std::vector<std::vector<int>> cases = {{3, 9}, {0}, {16}, {0, 5, 12, 16}};
  for (const auto& words : cases) {
    uint32_t mask = 0;
    for (int w : words) mask |= 1u << w;
    SCOPED_TRACE(mask);
    host.clearRecordings();
    control->emptyWords(mask);
    EXPECT_EQ(start(), statusBindFailed);
    std::vector<std::string> lines;
    for (const auto& line : host.logLines())
      if (line.text.rfind("ERROR: NULL function pointer", 0) == 0) lines.push_back(line.text);
    ASSERT_EQ(lines.size(), words.size());
    for (size_t i = 0; i < words.size(); ++i)
      EXPECT_EQ(lines[i], "ERROR: NULL function pointer at bridgeVector[" + std::to_string(words[i]) +
                              "]. See zovpinat and zovpinet.");
    hostCall<hostIssueStatus>(0, statusBindFailed);  // the arguments the start left
    EXPECT_EQ(host.issued().back().args, std::vector<std::string>{text("zovpinat")});
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(boundBridgeVector, nullptr);
    EXPECT_EQ(filledSlots(), 0u) << "slots are filled by a successful start only";
    EXPECT_EQ(host.liveModules(), 1u) << "the engine unloaded its bridge";
    EXPECT_EQ(host.livePools(), 0u);
  }
}

TEST_F(EngineStart, FailedInitialisationWithAndWithoutText) {
  control->failInit(u"archive offline\r\nretry later");
  EXPECT_EQ(start(), statusBridgeInitFailed);
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{statusBridgeInitText, 0x8020100Au, 0x8020100Au}));
  EXPECT_EQ(host.issued()[1].args, std::vector<std::string>{text("archive offline")});
  EXPECT_EQ(host.issued()[2].args, std::vector<std::string>{text("retry later")});
  EXPECT_EQ(host.livePools(), 0u);

  host.clearRecordings();
  control->failInit(nullptr);
  EXPECT_EQ(start(), statusBindFailed);
  EXPECT_TRUE(host.issued().empty());
  hostCall<hostIssueStatus>(0, statusBindFailed);
  EXPECT_EQ(host.issued().back().args, std::vector<std::string>{text("zovpinat")});
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(host.liveModules(), 1u);
}

TEST_F(EngineStart, NoPoolFailsTheStart) {
  host.failPoolCreate(1);
  EXPECT_EQ(start(), statusOutOfMemory);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{statusNoPool});
  EXPECT_EQ(registration.instance, nullptr);
  EXPECT_EQ(startStatus, static_cast<int32_t>(statusOutOfMemory));
}

TEST_F(EngineStart, FailedStartUndoesItselfAsYhetermDoes) {
  host.setTrace(true, false);
  control->emptyWords(1u << 4);
  ASSERT_EQ(start(), statusBindFailed);
  EXPECT_EQ(host.traceLines(), (std::vector<std::string>{"PISYSTEM: Enter  zovpeng", "PISYSTEM: Enter  yheterm"}));
}

// Without a bridge only what needs none works; the rest says so instead of calling through NULL.
TEST_F(EngineStart, StartWithoutBridgeFailsBridgeWorkCleanly) {
  ASSERT_EQ(start(engineStartNoBridge), statusOk);
  EXPECT_EQ(filledSlots(), 33u);
  EXPECT_TRUE(calls(initCallWord).empty());
  EXPECT_EQ(engine->bridgeModule, nullptr);
  EXPECT_EQ(boundBridgeVector, nullptr);

  EXPECT_EQ(assign("pi", "server='PISRV01'"), statusAssignFailed);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{statusNoBridge});
  EXPECT_EQ(host.livePools(), 1u) << "only the engine's pool";

  // Options that need the bridge fail the assignment alike: the code issued, then the refusal.
  for (const char* options : {"defer=yes maskfpe=yes", "testdate='*'"}) {
    SCOPED_TRACE(options);
    host.clearRecordings();
    EXPECT_EQ(assign("pi", options), statusAssignFailed);
    EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{statusNoBridge});
    EXPECT_EQ(host.livePools(), 1u);
  }

  // A deferred library assigns; its first directory listing meets the missing bridge.
  host.clearRecordings();
  ASSERT_EQ(assign("pi", "defer=yes"), statusOk);
  LibrefRequest request = libref("pi");
  void* listing = nullptr;
  DirectoryRequest dir{&request, &listing, nullptr};
  EXPECT_EQ(slot<YdedopnFn>(EngineSlot::ydedopn)(engine, &dir), statusNoBridge);
  EXPECT_EQ(listing, nullptr);
  uint32_t count = 0;
  EXPECT_EQ(slot<DescribeEngineOptionsFn>(EngineSlot::DescribeEngineOptions)(nullptr, nullptr, 12, &count), 0u);
  EXPECT_EQ(count, 35u);
  EXPECT_EQ(deassign("pi"), statusOk);
}

TEST_F(EngineStart, LongNamesDecideTheNameLimits) {
  struct Case {
    const char* option;
    const char* value;
    bool longNames;
  };
  const Case cases[] = {{"VALIDMEMNAME", "EXTENDLONG", true}, {"VALIDVARNAME", "ANYLONG", true},
                        {"VALIDMEMNAME", "EXTEND", false}, {nullptr, nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "no option");
    host.clearHostOptions();
    if (c.option) host.setHostOption(c.option, c.value);
    ASSERT_EQ(start(), statusOk);
    EXPECT_EQ(longMemberNames, c.longNames ? 1u : 0u);
    EXPECT_EQ(engineAttributes->flags48, c.longNames ? 0x30 : 0x20);
    EXPECT_EQ(engineAttributes->nameLimit26, 32);
    EXPECT_EQ(engineAttributes->nameLimit2A, 32);
    EXPECT_EQ(engineAttributes->nameLimit2C, 32);
    EXPECT_EQ(engineAttributes->defaultServerPathMax, 128);
    EXPECT_EQ(slot<YhetermFn>(EngineSlot::yheterm)(engine), 0u);
    engine = nullptr;
  }
}

TEST_F(EngineStart, YhetermEndsWhatTheHostLeftOpen) {
  host.setTrace(true, false);
  EXPECT_EQ(yheterm(nullptr), 0u);
  EXPECT_EQ(host.traceLines(), std::vector<std::string>{"PISYSTEM: Enter  yheterm"});

  ASSERT_EQ(start(), statusOk);
  ASSERT_EQ(assign("pi", "server='PISRV01'"), statusOk);
  LibrefRequest request = libref("pi");
  void* listing = nullptr;
  DirectoryRequest dir{&request, &listing, nullptr};
  ASSERT_EQ(slot<YdedopnFn>(EngineSlot::ydedopn)(engine, &dir), statusListingOpened);
  EXPECT_EQ(control->liveConnections(), 1);
  EXPECT_EQ(slot<YhetermFn>(EngineSlot::yheterm)(engine), 0u);
  engine = nullptr;
  EXPECT_EQ(boundBridgeVector, nullptr) << "cleared at the end";
  EXPECT_EQ(host.liveModules(), 1u);
  // TearDown: no pool, connection or request is left.
}

}  // namespace
