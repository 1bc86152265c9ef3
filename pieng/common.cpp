// What every routine of the engine shares: its trace lines, the lookup of a library's record,
// and the wiping of secrets.
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "pieng/engine.h"
#include "support/decode.h"

namespace {

bool routinesTraced() {
  const auto* flags = contextWord<const uint8_t*>(ctxTraceFlags);
  return flags && flags[traceRoutinesByte];
}

LibrefConnection* findByIdentity(EngineInstance* engine, const char name[8], uint64_t identity) {
  for (LibrefConnection* c = engine->connections; c; c = c->next)
    if (std::memcmp(c->librefName, name, 8) == 0 && c->librefId == identity) return c;
  return nullptr;
}

}  // namespace

void traceEnter(const char* routine) {
  if (routinesTraced()) hostCall<hostTrace>("PISYSTEM: Enter  %s", routine);
}

void traceExit(const char* routine, StatusCode code) {
  if (routinesTraced()) hostCall<hostTrace>("PISYSTEM: Exit   %s, rc: 0x%X", routine, code);
}

void traceRowEnter(uint32_t count, const char* routine) {
  if (!routinesTraced() || count > 3) return;
  if (count == 3)
    hostCall<hostTrace>("PISYSTEM: Enter  %s (suspending further traces for %s)", routine, routine);
  else
    hostCall<hostTrace>("PISYSTEM: Enter  %s", routine);
}

LibrefConnection* findConnection(EngineInstance* engine, const LibrefRequest* libref) {
  if (!engine || !libref) return nullptr;
  if (LibrefConnection* c = findByIdentity(engine, libref->librefName, libref->librefId)) return c;
  // The host may hand over a request whose identity word is not the one it assigned with.
  const auto* library = static_cast<const HostLibrary*>(
      hostCall<hostFindLibrary>(libref->librefId, static_cast<const void*>(libref), 1));
  return library ? findByIdentity(engine, libref->librefName, library->identity) : nullptr;
}

void wipeText(char* text) {
  if (text) wipeSecret(text, std::strlen(text));
}
