// Engine start of the PIAF engine: which AF bridge binds, the checks of its vector, a start
// without a bridge, the name limits, and what yheterm leaves of the bound vector.
#include <optional>

#include "tests/afeng/engine_fixture.h"

namespace {

using AFStart = AFEngineFixture;

size_t filledSlots() {
  size_t n = 0;
  for (void* s : afEngineVector.slots) n += s != nullptr;
  return n;
}

TEST_F(AFStart, WebApiVariableChoosesTheBridge) {
  struct Case {
    std::optional<std::string> value;  // nullopt: not set
    bool web;
  };
  const Case cases[] = {{"YES", true}, {"yes", true}, {"YES ", false}, {"Y", false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? "'" + *c.value + "'" : std::string("unset"));
    if (c.value)
      host.setEnv("ZOV_PI_WEB_API", *c.value);
    else
      host.unsetEnv("ZOV_PI_WEB_API");
    control->clearCalls();
    StatusCode rc = start();
    if (c.web) {
      // zovafnet binds as a kind-1 module: the native stand-in is never initialised.
      EXPECT_TRUE(calls(afInitCallWord).empty());
      ASSERT_EQ(rc, statusOk);
      ASSERT_NE(engine, nullptr);
      EXPECT_EQ(engine->webMode, 1u);
      EXPECT_NE(boundAFBridgeVector, nullptr);
      EXPECT_EQ(filledSlots(), 24u);
    } else {
      ASSERT_EQ(rc, statusOk);
      EXPECT_EQ(calls(afInitCallWord).size(), 1u);
      ASSERT_NE(engine, nullptr);
      EXPECT_EQ(engine->webMode, 0u);
      EXPECT_EQ(std::string(engine->engineName, 8), "PIAF    ");
      EXPECT_EQ(filledSlots(), 24u);
    }
    if (engine) {
      EXPECT_EQ(slot<YhetermFn>(EngineSlot::yheterm)(engine), 0u);
    }
    engine = nullptr;
    EXPECT_EQ(host.livePools(), 0u);
  }
}

TEST_F(AFStart, EmptyVectorWordsAreEachLoggedAndFailTheBind) {
  control->emptyWords((1u << 3) | (1u << 5));
  EXPECT_EQ(start(), statusBindFailed);
  std::vector<std::string> lines;
  for (const auto& l : host.logLines())
    if (l.text.rfind("ERROR: NULL", 0) == 0) lines.push_back(l.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"ERROR: NULL function pointer at bridgeVector[3]. See zovpinat and zovpinet.",
                                             "ERROR: NULL function pointer at bridgeVector[5]. See zovpinat and zovpinet."}));
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(boundAFBridgeVector, nullptr);
  EXPECT_EQ(host.liveModules(), 1u) << "the engine unloaded its bridge";
  EXPECT_EQ(filledSlots(), 0u);
  // FreeAFAction is never called, but a vector without it is refused all the same.
  host.clearRecordings();
  control->emptyWords(1u << 8);
  EXPECT_EQ(start(), statusBindFailed);
  EXPECT_EQ(engine, nullptr);
}

// The clean-up of a failed start is traced only once there is something to clean up.
TEST_F(AFStart, FailedStartTracesItsCleanUpOnlyAfterThePool) {
  struct Case {
    const char* what;
    bool noPool;  // else the bind fails
    StatusCode rc;
    std::vector<std::string> trace;
  };
  const Case cases[] = {
      {"no pool", true, statusOutOfMemory, {"PISYSTEM: Enter  zovaeng"}},
      {"bind", false, statusBindFailed, {"PISYSTEM: Enter  zovaeng", "PISYSTEM: Enter  yheterm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.setTrace(true, false);
    host.clearRecordings();
    if (c.noPool)
      host.failPoolCreate(1);
    else
      control->emptyWords(1u << 3);
    EXPECT_EQ(start(), c.rc);
    EXPECT_EQ(host.traceLines(), c.trace);
    EXPECT_EQ(engine, nullptr);
    control->emptyWords(0);
  }
}

TEST_F(AFStart, FailedInitialisationWithText) {
  control->failInit(u"no AF SDK\nsecond line");
  EXPECT_EQ(start(), statusBridgeInitFailed);
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{statusBridgeInitText, 0x8020100Au, 0x8020100Au}));
  EXPECT_EQ(startStatus, static_cast<int32_t>(statusBridgeInitFailed));
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(registration.vector, &afEngineVector);
  EXPECT_EQ(host.liveModules(), 1u);
}

TEST_F(AFStart, StartWithoutBridgeRefusesLibraries) {
  ASSERT_EQ(start(engineStartNoBridge), statusOk);
  EXPECT_EQ(filledSlots(), 24u);
  EXPECT_EQ(engine->bridgeModule, nullptr);
  EXPECT_EQ(engine->webMode, 0u);
  EXPECT_TRUE(calls(afInitCallWord).empty());
  EXPECT_EQ(host.liveModules(), 1u);
  // Nothing that needs the bridge touches the missing vector, MASKFPE included.
  EXPECT_EQ(assign("af", "maskfpe=yes test_http_maxcount=5"), statusAssignFailed);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{afStatusNoBridge});
  EXPECT_EQ(library("af"), nullptr);
  EXPECT_EQ(host.livePools(), 1u) << "the option list's pool went with the refusal";
}

TEST_F(AFStart, NoLongNamesShortenTheLimitsUntilTheNextStart) {
  ASSERT_EQ(start(), statusOk);
  EXPECT_EQ(afEngineAttributes->longMemberNames, 0u) << "the host allows no long names by default";
  EXPECT_EQ(afEngineAttributes->flags48 & attrFlagLongNames, 0);
  EXPECT_EQ(afEngineAttributes->nameLimit26, 32);
  EXPECT_EQ(afEngineAttributes->nameLimit2A, 32);
  EXPECT_EQ(afEngineAttributes->nameLimit2C, 32);
  EXPECT_EQ(slot<YhetermFn>(EngineSlot::yheterm)(engine), 0u);
  host.setHostOption("VALIDMEMNAME", "EXTENDLONG");
  ASSERT_EQ(start(), statusOk);
  EXPECT_EQ(afEngineAttributes->longMemberNames, 1u);
  EXPECT_EQ(afEngineAttributes->flags48, 0x30);
}

// yheterm disconnects what the host left and leaves no pointer into the unloaded bridge.
TEST_F(AFStart, YhetermClearsTheBridgePointer) {
  ASSERT_EQ(start(), statusOk);
  ASSERT_NE(boundAFBridgeVector, nullptr);
  ASSERT_EQ(assign("af", "database='Plant'", "AFSRV01"), statusOk);
  EXPECT_EQ(control->liveServers(), 1);
  EXPECT_EQ(slot<YhetermFn>(EngineSlot::yheterm)(engine), 0u);
  engine = nullptr;
  EXPECT_EQ(boundAFBridgeVector, nullptr);
  EXPECT_EQ(control->liveServers(), 0);
  EXPECT_EQ(control->liveDatabases(), 0);
  // A restart without a bridge then refuses MASKFPE instead of writing into the old module.
  ASSERT_EQ(start(engineStartNoBridge), statusOk);
  EXPECT_EQ(assign("af", "maskfpe=yes"), statusAssignFailed);
}

}  // namespace
