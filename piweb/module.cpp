// The PI Web API bridge module: its module record. The bridge itself follows in this folder.
#include "frame/module.h"

namespace {
// Bridge initialiser; gives no vector until the bridge is built.
void* InitPIBridgeVector(char16_t* status) {
  if (status) status[0] = 0;
  return nullptr;
}
}  // namespace

ZOV_MODULE("zovpinet", moduleKindBridge, InitPIBridgeVector, 0x5057u, "zovpinet");
