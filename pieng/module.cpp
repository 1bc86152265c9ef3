// The PISYSTEM engine module: its module record names EngineEntry (start.cpp).
#include "frame/module.h"
#include "pieng/engine.h"

ZOV_MODULE("zovpeng ", moduleKindEngine, EngineEntry, 0x5045u, "zovpeng");
