// The AF Web API bridge module: its module record. The bridge itself follows in this folder.
#include "frame/module.h"

namespace {
// Bridge initialiser; gives no vector until the bridge is built.
void* InitAFBridgeVector(char16_t* status) {
  if (status) status[0] = 0;
  return nullptr;
}
}  // namespace

ZOV_MODULE("zovafnet", moduleKindBridge, InitAFBridgeVector, 0x4157u, "zovafnet");
