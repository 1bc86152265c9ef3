// The PISYSTEM engine module: its module record. The engine itself follows in this folder.
#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"

namespace {
// Engine start; answers "unsupported" until the engine is built.
uint32_t EngineEntry(void* registration) {
  hostCall<hostLog>("%1z%s: the engine is not part of this build yet.", moduleShortName);
  return statusUnsupported;
}
}  // namespace

ZOV_MODULE("zovpeng ", moduleKindEngine, EngineEntry, 0x5045u, "zovpeng");
