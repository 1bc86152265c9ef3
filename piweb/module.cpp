// The PI Web API bridge module: its module record and its entry, which hands the engine the
// bridge's operations in one static vector.
#include "frame/module.h"
#include "piweb/bridge.h"
#include "piweb/request.h"

namespace {
PIBridgeVector bridgeVector{};
}  // namespace

// Words 0 to 16, in word order; words 17 to 19 are the engine's. The status is never written.
PIBridgeVector* InitPIBridgeVector(BridgeStatus) {
  PIBridgeVector& v = bridgeVector;
  v.GetPIServerList = GetPIServerList;          // 0
  v.ConnectPIServer = ConnectPIServer;          // 1
  v.DisconnectPIServer = DisconnectPIServer;    // 2
  v.GetPIServerName = GetPIServerName;          // 3
  v.ExecutePIRequest = ExecutePIRequest;        // 4
  v.ReadFromPIRequest = ReadFromPIRequest;      // 5
  v.WriteToPIRequest = WriteToPIRequest;        // 6
  v.ResetPIRequest = ResetPIRequest;            // 7
  v.FreePIRequest = FreePIRequest;              // 8
  v.GetMaxColumnLengths = GetMaxColumnLengths;  // 9
  v.GetTagDescriptor = GetTagDescriptor;        // 10
  v.SetTagDescriptor = SetTagDescriptor;        // 11
  v.PITimeToZOVTime = PITimeToZOVTime;          // 12
  v.ZOVTimeToPITime = ZOVTimeToPITime;          // 13
  v.DeleteTag = DeleteTag;                      // 14
  v.RenameTag = RenameTag;                      // 15
  v.TagExists = TagExists;                      // 16
  handedVector = &v;
  return &v;
}

ZOV_MODULE("zovpinet", moduleKindBridge, InitPIBridgeVector, 0x5057u, "zovpinet");
