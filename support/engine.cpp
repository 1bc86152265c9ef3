// The engine start and end over an EngineSpec: the engine's pool and instance, the binding of
// its bridge module with the check of the bridge's vector, the routine table; and the library
// records both engines keep the same way.
#include "support/engine.h"

#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "support/bridgecall.h"
#include "support/decode.h"
#include "support/messages.h"
#include "support/session.h"
#include "support/trace.h"

namespace {

// Brings an engine up from its EngineSpec and takes it down again. startEngine resets the spec's
// tables, makeInstance builds the instance in its own pool, and bindBridge loads the web or native
// module and checks its vector before the routines are filled in. The vector, attributes and
// long-name flag belong to the spec, not the instance, so each start rewrites them. Libraries hang
// on a list headed in the engine, each in a pool of its own, and endEngine releases them before it
// unloads the bridge and deletes the engine's pool.
constexpr char webVariable[] = "ZOV_PI_WEB_API";
constexpr int32_t moduleNameCapacity = 256;

// The host's module-loading context: word 4 of the record that moduleEnv's word 3 leads to.
void* moduleLoadingContext() {
  auto* env = contextWord<void* const*>(ctxModuleEnv);
  auto* record = env ? static_cast<void* const*>(env[3]) : nullptr;
  return record ? record[4] : nullptr;
}

bool webApiChosen() {
  char value[8];
  int32_t length = 0;
  // The web bridge needs a successful lookup and exactly three characters matching YES in either
  // case; an unset variable or a value such as "Y" selects the native one.
  return hostCall<hostGetEnv>(webVariable, static_cast<int32_t>(sizeof webVariable - 1), value,
                              static_cast<int32_t>(sizeof value), &length) == 0 &&
         length == 3 && equalIgnoringCase(value, length, "YES", 3);
}

void unloadBridge(EngineInstance* engine) {
  if (engine->bridgeModule) hostCall<hostUnloadModule>(engine->bridgeModule, 0);
  engine->bridgeModule = nullptr;
}

// Reports progress through its outputs: pooled is set once the pool exists and out once the record
// does, so after a failure the caller can tell whether there is an engine to end. When the record
// cannot be allocated, the pool is deleted here and out stays as it was.
StatusCode makeInstance(const EngineSpec& spec, bool withBridge, EngineInstance** out, bool* pooled) {
  HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
  if (!pool) {
    hostCall<hostIssueStatus>(0, statusNoPool);
    return statusOutOfMemory;
  }
  *pooled = true;
  auto* engine = static_cast<EngineInstance*>(objCall<poolAlloc>(pool, sizeof(EngineInstance), poolZeroFill));
  if (!engine) {
    hostCall<hostPoolDelete>(pool);
    return statusOutOfMemory;
  }
  *out = engine;
  engine->pool = pool;
  engine->spec = &spec;
  std::memcpy(engine->engineName, spec.engineName, 8);
  engine->journal = kernel ? objWord<kernelDefaultJournal>(kernel) : nullptr;

  HostNls* nls = kernel ? objWord<kernelNls>(kernel) : nullptr;
  const auto* session = contextWord<const uint8_t*>(ctxSessionEncoding);
  uint32_t encodingId = 0;
  // Copied bytewise because the offset into the session record need not be aligned for a 32-bit
  // read; without a session the id stays 0.
  if (session) std::memcpy(&encodingId, session + sessionEncodingIdOffset, sizeof encodingId);
  EncodingInfo info{};
  StatusCode answer = nls ? objCall<nlsEncodingInfo>(nls, encodingId, &info) : statusUnsupported;
  if (answer != statusOk) {
    // The journal gets the real answer, since the caller sees only the out-of-memory code.
    journalLog(engine->journal, 4, answer);
    return statusOutOfMemory;
  }
  engine->asciiCharBytes = 1;
  engine->maxCharBytes = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(info.maxCharBytes)));
  if (!withBridge) return statusOk;
  void* vector = nullptr;
  StatusCode rc = bindBridge(spec, engine, &vector);
  // Runs after a failed bind too: bindBridge empties its output first, so the spec then holds NULL
  // rather than a vector of an unloaded module.
  spec.setBoundVector(vector);
  return rc;
}

// Every start begins from the image's state, whatever an earlier start left.
void resetState(const EngineSpec& spec) {
  *spec.vector = {};
  *spec.attributes = *spec.defaultAttributes;
  *spec.longMemberNames = 1;
}

// Without long names the host's limits are the short name's.
void applyNameLimits(const EngineSpec& spec) {
  EngineAttributes& a = *spec.attributes;
  a.nameLimit26 = shortMemberNameMax;
  a.nameLimit2A = shortMemberNameMax;
  a.nameLimit2C = shortMemberNameMax;
  a.flags48 &= static_cast<uint16_t>(~attrFlagLongNames);
  *spec.longMemberNames = 0;
}

void fillRoutines(const EngineSpec& spec) {
  for (size_t i = 0; i < spec.routineCount; ++i)
    spec.vector->slots[static_cast<int>(spec.routines[i].slot)] = spec.routines[i].routine;
}

// Name and identity must both match. The name is compared as eight raw bytes, not as a terminated
// string.
LibraryBase* findByIdentity(EngineInstance* engine, const char name[8], uint64_t identity) {
  for (LibraryBase* c = engine->connections; c; c = c->next)
    if (std::memcmp(c->librefName, name, 8) == 0 && c->librefId == identity) return c;
  return nullptr;
}

}  // namespace

StatusCode checkVector(const EngineSpec& spec, const void* vector, const char* moduleName) {
  void* const* words = static_cast<void* const*>(vector);
  StatusCode rc = statusOk;
  // The loop goes on after a NULL word, so one run logs every gap among the checked words, not
  // just the first.
  for (int word = 0; word < spec.checkedWords; ++word) {
    if (words[word]) continue;
    hostCall<hostLog>("ERROR: NULL function pointer at bridgeVector[%d]. See zovpinat and zovpinet.",
                      word);
    setMessageArgs({textArg(moduleName)});
    rc = statusBindFailed;
  }
  return rc;
}

StatusCode bindBridge(const EngineSpec& spec, EngineInstance* engine, void** out) {
  *out = nullptr;
  engine->webMode = webApiChosen() ? 1 : 0;
  const BridgeModuleSpec& module = engine->webMode ? spec.web : spec.native;
  char moduleName[moduleNameCapacity] = {};
  // The spec's name has to fit moduleNameCapacity with its terminator, 255 characters at most.
  std::strcpy(moduleName, module.name);

  engine->bridgeModule = nullptr;
  StatusCode rc = hostCall<hostLoadModule>(&engine->bridgeModule, moduleName, moduleNameCapacity,
                                           module.kind, 0, moduleLoadingContext());
  if (rc != statusOk) {
    engine->bridgeModule = nullptr;
    return rc;
  }

  void* init = nullptr;
  // The init function is either the module's entry point or a symbol looked up by name; if neither
  // is found, vector stays NULL and the failure branch below reports it.
  StatusCode found = module.initIsEntry
                         ? hostCall<hostModuleEntry>(engine->bridgeModule, &init)
                         : hostCall<hostFindSymbol>(engine->bridgeModule, "INIT_bridgeVector", &init);
  char16_t status[bridgeCallStatusUnits + 1] = {};
  void* vector = nullptr;
  using InitFn = void* (*)(BridgeStatus);
  if (found == statusOk && init) vector = reinterpret_cast<InitFn>(init)(status);
  status[bridgeCallStatusUnits] = 0;

  if (!vector) {
    // A text from the bridge explains the failure better than a generic message, so it is issued
    // when there is one; otherwise the message names the module.
    if (status[0]) {
      issueMessageWithText(statusBridgeInitText, status);
      rc = statusBridgeInitFailed;
    } else {
      setMessageArgs({textArg(moduleName)});
      rc = statusBindFailed;
    }
  } else {
    auto** words = static_cast<void**>(vector);
    // Set before checkVector, so a callback word that lies within the checked range is not
    // reported as NULL.
    words[spec.callbackWord] = reinterpret_cast<void*>(&bridgeMessage);
    std::memset(static_cast<char*>(vector) + spec.maskFpeOffset, 0, sizeof(uint32_t));
    rc = checkVector(spec, vector, moduleName);
  }
  if (rc != statusOk) {
    unloadBridge(engine);
    return rc;
  }
  *out = vector;
  return statusOk;
}

uint32_t startEngine(const EngineSpec& kind, EngineRegistration* registration) {
  traceEnter(kind.moduleName);
  resetState(kind);
  // The registration's status word is read here as a request and overwritten with the result at
  // the end, so this test has to come first.
  bool withBridge = !(registration->status && *registration->status == engineStartNoBridge);

  EngineInstance* engine = nullptr;
  bool pooled = false;
  StatusCode rc = makeInstance(kind, withBridge, &engine, &pooled);
  if (rc == statusOk) {
    fillRoutines(kind);
    if (!longNamesAllowed()) applyNameLimits(kind);
  } else if (engine) {
    // A half-made engine goes through the normal end, which copes with empty lists and a bridge
    // that was never loaded.
    endEngine(kind, engine);
    engine = nullptr;
  } else if (pooled || kind.endTracedWithoutPool) {
    traceEnter("yheterm");
  }
  registration->vector = kind.vector;
  registration->attributes = kind.attributes;
  registration->instance = engine;
  if (registration->status) *registration->status = static_cast<int32_t>(rc);
  registration->reservedOut = 0;
  return rc;
}

// Accepts a NULL engine. spec.releaseLibrary has to take the library off engine->connections,
// because the loop always passes the head and ends only when the list is empty.
uint32_t endEngine(const EngineSpec& spec, EngineInstance* engine) {
  traceEnter("yheterm");
  if (!engine) return statusOk;
  // The host deassigns its libraries first; what it left would otherwise outlive the engine.
  while (engine->connections) spec.releaseLibrary(engine, engine->connections);
  while (OpenTableBase* listing = engine->detachedListings) {
    // The next pointer is taken before closeListing, after which the listing may no longer be
    // readable.
    engine->detachedListings = listing->nextListing;
    spec.closeListing(listing);
  }
  unloadBridge(engine);
  spec.setBoundVector(nullptr);
  // Comes last because the engine record itself lives in this pool.
  hostCall<hostPoolDelete>(engine->pool);
  return statusOk;
}

LibraryBase* findLibrary(EngineInstance* engine, const LibrefRequest* libref) {
  if (!engine || !libref) return nullptr;
  if (LibraryBase* c = findByIdentity(engine, libref->librefName, libref->librefId)) return c;
  // The host may hand over a request whose identity word is not the one it assigned with.
  const auto* library = static_cast<const HostLibrary*>(
      hostCall<hostFindLibrary>(libref->librefId, static_cast<const void*>(libref), 1));
  return library ? findByIdentity(engine, libref->librefName, library->identity) : nullptr;
}

// recordBytes is the size of the engine's own record, which must begin with LibraryBase; what lies
// behind the base starts zero-filled. The new library goes to the head of the list, and a failure
// leaves the list unchanged.
StatusCode newLibrary(EngineInstance* engine, const LibrefRequest* libref, size_t recordBytes,
                      LibraryBase** out) {
  HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
  if (!pool) {
    hostCall<hostIssueStatus>(0, statusNoPool);
    return statusOutOfMemory;
  }
  auto* c = static_cast<LibraryBase*>(objCall<poolAlloc>(pool, recordBytes, poolZeroFill));
  if (!c) {
    hostCall<hostPoolDelete>(pool);
    return statusOutOfMemory;
  }
  c->pool = pool;
  c->engine = engine;
  std::memcpy(c->librefName, libref->librefName, 8);
  c->librefId = libref->librefId;
  c->next = engine->connections;
  engine->connections = c;
  *out = c;
  return statusOk;
}

// Walks the links rather than the records, so removing the head needs no special case. The record
// is not freed, and one that is not listed changes nothing.
void unlinkLibrary(EngineInstance* engine, LibraryBase* c) {
  for (LibraryBase** at = &engine->connections; *at; at = &(*at)->next)
    if (*at == c) {
      *at = c->next;
      return;
    }
}

// The link argument names the member that chains the list, so one routine serves lists threaded
// through different fields of the same record.
void unlinkOpen(OpenTableBase** head, OpenTableBase* open, OpenTableBase* OpenTableBase::*link) {
  for (OpenTableBase** at = head; *at; at = &((*at)->*link))
    if (*at == open) {
      *at = open->*link;
      return;
    }
}

// Rounds up to a multiple of 8: length 5 takes 8 bytes and length 9 takes 16. A numeric of length
// 0 still gets 8, while other types of length 0 get none.
uint32_t slotBytes(const NameDesc& d) {
  if (d.type == nameTypeLong) return 16;
  uint32_t rounded = (d.length + 7u) / 8u * 8u;
  return d.type == nameTypeNumeric && rounded < 8 ? 8 : rounded;
}

void wipeText(char* text) {
  if (text) wipeSecret(text, std::strlen(text));
}

// Picks the long name only when long names are on and the request carries one. With them off, a
// long name over the short limit is refused even if the short name would fit, rather than silently
// addressing another member.
StatusCode memberNameOf(const MemberRequest* member, bool longNames, uint32_t limit, const char** name,
                        uint32_t* length) {
  static constexpr int32_t shortest = shortMemberNameMax;
  int32_t n = member->memberNameLength;
  *name = member->memberName;
  const bool hasLong = (member->flags & memberHasLongName) && member->longName;
  if (longNames && hasLong) {
    *name = member->longName;
    n = member->longNameLength;
  } else if (n > shortest || (hasLong && member->longNameLength > shortest)) {
    *length = 0;
    setMessageArgs({intArg(shortest)});
    return statusMemberNameTooLong;
  }
  *length = n > 0 ? static_cast<uint32_t>(n) : 0;
  // The limit is tested after the choice, and name and length are already set when it fails.
  return *length > limit ? statusTranscodeFull : statusOk;
}
