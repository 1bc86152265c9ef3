// The PIAF engine module: its module record. The engine itself follows in this folder.
#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/engine.h"
#include "host/services.h"

namespace {
// Engine start; answers "unsupported" until the engine is built.
uint32_t EngineEntry(void*, EngineRegistration* registration) {
  hostCall<hostLog>("%1z%s: the engine is not part of this build yet.", moduleShortName);
  if (registration) {
    *registration = EngineRegistration{nullptr, nullptr, nullptr, registration->status, 0};
    if (registration->status) *registration->status = static_cast<int32_t>(statusUnsupported);
  }
  return statusUnsupported;
}
}  // namespace

ZOV_MODULE("zovaeng ", moduleKindEngine, EngineEntry, 0x4145u, "zovaeng");
