// The PIAF engine module: its module record. The engine itself follows in this folder.
#include "frame/module.h"

namespace {
// Engine start; answers "unsupported" until the engine is built.
uint32_t EngineEntry(void* registration) { return statusUnsupported; }
}  // namespace

ZOV_MODULE("zovaeng ", moduleKindEngine, EngineEntry, 0x4145u, "zovaeng");
