// The AF Web API bridge module: its module record. The bridge itself follows in this folder.
#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"

namespace {
// Bridge initialiser; gives no vector until the bridge is built.
void* InitAFBridgeVector(char16_t* status) {
  if (status) status[0] = 0;
  hostCall<hostLog>("%1z%s: the bridge is not part of this build yet.", moduleShortName);
  return nullptr;
}
}  // namespace

ZOV_MODULE("zovafnet", moduleKindBridge, InitAFBridgeVector, 0x4157u, "zovafnet");
