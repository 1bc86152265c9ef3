// The AF Web API bridge module: its module record, whose entry hands out the bridge vector.
#include "afweb/vector.h"
#include "frame/module.h"

ZOV_MODULE("zovafnet", moduleKindBridge, InitAFBridgeVector, 0x4157u, "zovafnet");
