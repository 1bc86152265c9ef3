// The PIAF engine module: its module record names EngineEntry (spec.cpp).
#include "afeng/engine.h"
#include "frame/module.h"

ZOV_MODULE("zovaeng ", moduleKindEngine, af::EngineEntry, 0x4145u, "zovaeng");
