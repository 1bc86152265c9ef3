// Engine start and end: EngineEntry makes the engine's pool and instance, binds a PI bridge
// (zovpinet, or the native zovpinat), checks its bridgeVector and fills the engine vector;
// yheterm undoes all of it.
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "pieng/engine.h"
#include "support/messages.h"
#include "support/session.h"

PIBridgeVector* boundBridgeVector = nullptr;
uint32_t longMemberNames = 1;
EngineVector engineVector = {};

namespace {

constexpr EngineAttributes defaultAttributes = [] {
  EngineAttributes a{};
  a.field00 = 7;
  a.field02 = 5;
  a.field08 = 18;
  a.field0A = 13;
  a.field0C = 7;
  a.field0E = 3;
  a.field14 = 32;
  a.defaultServerPathMax = 128;
  a.field22 = 1;
  a.field24 = 512;
  a.nameLimit26 = 32;
  a.field28 = 256;
  a.nameLimit2A = 32;
  a.nameLimit2C = 32;
  a.field2E = 32767;
  a.field34 = 32;
  a.field40 = 0x7FFFFFFFFFFFFFFF;
  a.flags48 = 0x30;
  return a;
}();

EngineAttributes attributes = defaultAttributes;

constexpr char webVariable[] = "ZOV_PI_WEB_API";
constexpr int32_t moduleNameCapacity = 256;

// Slots of routines that later parts of the engine bring; until then they refuse.
template <class Fn>
struct NotYetBuilt;
template <class... Args>
struct NotYetBuilt<uint32_t (*)(Args...)> {
  static uint32_t routine(Args...) { return statusUnsupported; }
};

// Checks the routine's signature against its slot's, then stores it.
template <class Fn>
void put(EngineSlot slot, Fn routine) {
  engineVector.slots[static_cast<int>(slot)] = reinterpret_cast<void*>(routine);
}
template <class Fn>
void pending(EngineSlot slot) {
  put<Fn>(slot, &NotYetBuilt<Fn>::routine);
}

// The engine's routine table, in slot order.
void fillEngineVector() {
  put<YhetermFn>(EngineSlot::yheterm, &yheterm);
  put<YhelasgFn>(EngineSlot::yhelasg, &yhelasg);
  put<YheldasFn>(EngineSlot::yheldas, &yheldas);
  put<YhelparFn>(EngineSlot::yhelpar, &yhelpar);
  put<DescribeEngineOptionsFn>(EngineSlot::DescribeEngineOptions, &DescribeEngineOptions);
  put<YdedclsFn>(EngineSlot::ydedcls, &ydedcls);
  put<YdedelFn>(EngineSlot::ydedel, &ydedel);
  put<YdedopnFn>(EngineSlot::ydedopn, &ydedopn);
  put<YdedrdFn>(EngineSlot::ydedrd, &ydedrd);
  put<YdernmFn>(EngineSlot::ydernm, &ydernm);
  put<YdexistFn>(EngineSlot::ydexist, &ydexist);
  put<YoeclosFn>(EngineSlot::yoeclos, &yoeclos);
  put<YoeopenFn>(EngineSlot::yoeopen, &yoeopen);
  put<YoeparsFn>(EngineSlot::yoepars, &yoepars);
  put<YoeropnFn>(EngineSlot::yoeropn, &yoeropn);
  put<YvedefdFn>(EngineSlot::yvedefd, &yvedefd);
  put<YvedefiFn>(EngineSlot::yvedefi, &yvedefi);
  put<YvedefeFn>(EngineSlot::yvedefe, &yvedefe);
  put<YveprjlFn>(EngineSlot::yveprjl, &yveprjl);
  put<YveprjdFn>(EngineSlot::yveprjd, &yveprjd);
  put<YveprjeFn>(EngineSlot::yveprje, &yveprje);
  put<YvenamfFn>(EngineSlot::yvenamf, &yvenamf);
  put<Yoeaddl2Fn>(EngineSlot::yoeaddl2, &yoeaddl);
  put<YoeaddlFn>(EngineSlot::yoeaddl, &yoeaddl);
  put<YoegetFn>(EngineSlot::yoeget, &yoeget);
  put<YoeinfoFn>(EngineSlot::yoeinfo, &yoeinfo);
  put<YoeloadFn>(EngineSlot::yoeload, &yoeload);
  put<YoenoteFn>(EngineSlot::yoenote, &yoenote);
  put<YoepntFn>(EngineSlot::yoepnt, &yoepnt);
  put<YoeupdFn>(EngineSlot::yoeupd, &yoeupd);
  put<YoeinfsFn>(EngineSlot::yoeinfs, &yoeinfs);
  put<YoeinfrFn>(EngineSlot::yoeinfr, &yoeinfr);
  put<Ydedrd2Fn>(EngineSlot::ydedrd2, &ydedrd2);
}

// The host's module-loading context: word 4 of the record that moduleEnv's word 3 leads to.
void* moduleLoadingContext() {
  auto* env = contextWord<void* const*>(ctxModuleEnv);
  auto* record = env ? static_cast<void* const*>(env[3]) : nullptr;
  return record ? record[4] : nullptr;
}

bool webApiChosen() {
  char value[8];
  int32_t length = 0;
  return hostCall<hostGetEnv>(webVariable, static_cast<int32_t>(sizeof webVariable - 1), value,
                              static_cast<int32_t>(sizeof value), &length) == 0 &&
         length == 3 && equalIgnoringCase(value, length, "YES", 3);
}

void unloadBridge(EngineInstance* engine) {
  if (engine->bridgeModule) hostCall<hostUnloadModule>(engine->bridgeModule, 0);
  engine->bridgeModule = nullptr;
}

// A vector with an empty operation word would crash on its first use: every empty word is
// logged, then the bind fails.
StatusCode checkVector(const PIBridgeVector* vector, const char* moduleName) {
  void* const* words = reinterpret_cast<void* const*>(vector);
  StatusCode rc = statusOk;
  for (int word = 0; word <= 17; ++word) {
    if (words[word]) continue;
    hostCall<hostLog>("ERROR: NULL function pointer at bridgeVector[%d]. See zovpinat and zovpinet.",
                      word);
    setMessageArgs({textArg(moduleName)});
    rc = statusBindFailed;
  }
  return rc;
}

StatusCode BindPIBridge(EngineInstance* engine) {
  boundBridgeVector = nullptr;
  engine->webMode = webApiChosen() ? 1 : 0;
  char moduleName[moduleNameCapacity] = {};
  std::strcpy(moduleName, engine->webMode ? "zovpinet" : "zovpinat");
  int32_t kind = engine->webMode ? 1 : 5;

  engine->bridgeModule = nullptr;
  StatusCode rc = hostCall<hostLoadModule>(&engine->bridgeModule, moduleName, moduleNameCapacity,
                                           kind, 0, moduleLoadingContext());
  if (rc != statusOk) {
    engine->bridgeModule = nullptr;
    return rc;
  }

  void* init = nullptr;
  StatusCode found = engine->webMode
                         ? hostCall<hostModuleEntry>(engine->bridgeModule, &init)
                         : hostCall<hostFindSymbol>(engine->bridgeModule, "INIT_bridgeVector", &init);
  char16_t status[bridgeStatusUnits + 1] = {};
  PIBridgeVector* vector = nullptr;
  if (found == statusOk && init) vector = reinterpret_cast<InitPIBridgeVectorFn>(init)(status);
  status[bridgeStatusUnits] = 0;

  if (!vector) {
    if (status[0]) {
      issueMessageWithText(statusBridgeInitText, status);
      rc = statusBridgeInitFailed;
    } else {
      setMessageArgs({textArg(moduleName)});
      rc = statusBindFailed;
    }
  } else {
    vector->bridgeMessage = &bridgeMessage;
    vector->maskFpe = 0;
    rc = checkVector(vector, moduleName);
  }
  if (rc != statusOk) {
    unloadBridge(engine);
    return rc;
  }
  boundBridgeVector = vector;
  return statusOk;
}

StatusCode makeInstance(bool withBridge, EngineInstance** out) {
  HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
  if (!pool) {
    hostCall<hostIssueStatus>(0, statusNoPool);
    return statusOutOfMemory;
  }
  auto* engine = static_cast<EngineInstance*>(objCall<poolAlloc>(pool, sizeof(EngineInstance), poolZeroFill));
  if (!engine) {
    hostCall<hostPoolDelete>(pool);
    return statusOutOfMemory;
  }
  *out = engine;
  engine->pool = pool;
  std::memcpy(engine->engineName, "PISYSTEM", 8);
  engine->journal = kernel ? objWord<kernelDefaultJournal>(kernel) : nullptr;

  HostNls* nls = kernel ? objWord<kernelNls>(kernel) : nullptr;
  const auto* session = contextWord<const uint8_t*>(ctxSessionEncoding);
  uint32_t encodingId = 0;
  if (session) std::memcpy(&encodingId, session + sessionEncodingIdOffset, sizeof encodingId);
  EncodingInfo info{};
  StatusCode answer = nls ? objCall<nlsEncodingInfo>(nls, encodingId, &info) : statusUnsupported;
  if (answer != statusOk) {
    journalLog(engine->journal, 4, answer);
    return statusOutOfMemory;
  }
  engine->asciiCharBytes = 1;
  engine->maxCharBytes = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(info.maxCharBytes)));
  return withBridge ? BindPIBridge(engine) : statusOk;
}

void applyNameLimits() {
  if (longNamesAllowed()) return;
  longMemberNames = 0;
  attributes.nameLimit26 = 32;
  attributes.nameLimit2A = 32;
  attributes.nameLimit2C = 32;
  attributes.flags48 &= static_cast<uint16_t>(~attrFlagLongNames);
}

}  // namespace

const EngineAttributes* engineAttributes = &attributes;

extern "C" uint32_t EngineEntry(void*, EngineRegistration* registration) {
  traceEnter("zovpeng");
  // Every start begins from the image's state, whatever an earlier start left.
  engineVector = {};
  attributes = defaultAttributes;
  longMemberNames = 1;
  bool withBridge = !(registration->status && *registration->status == engineStartNoBridge);

  EngineInstance* engine = nullptr;
  StatusCode rc = makeInstance(withBridge, &engine);
  if (rc == statusOk) {
    fillEngineVector();
    applyNameLimits();
  } else if (engine) {
    yheterm(engine);
    engine = nullptr;
  } else {
    traceEnter("yheterm");
  }
  registration->vector = &engineVector;
  registration->attributes = &attributes;
  registration->instance = engine;
  if (registration->status) *registration->status = static_cast<int32_t>(rc);
  registration->reservedOut = 0;
  return rc;
}

uint32_t yheterm(void* instance) {
  traceEnter("yheterm");
  auto* engine = static_cast<EngineInstance*>(instance);
  if (!engine) return statusOk;
  // The host deassigns its libraries first; what it left would otherwise outlive the engine.
  while (engine->connections) releaseLibrary(engine, engine->connections);
  while (OpenTable* listing = engine->detachedListings) ydedcls(listing);
  unloadBridge(engine);
  boundBridgeVector = nullptr;
  hostCall<hostPoolDelete>(engine->pool);
  return statusOk;
}
