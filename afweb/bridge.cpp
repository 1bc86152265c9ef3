// The AF web bridge's entry, which hands the engine its operations in the module's one vector,
// and the action operations that the tables will run through.
#include <cstring>

#include "afweb/bridge.h"

AFBridgeVector* InitAFBridgeVector(BridgeStatus status) {
  clearText(status);
  AFBridgeVector& v = afBridgeVector;
  v.ConnectAFServer = ConnectAFServer;            // 0
  v.DisconnectAFServer = DisconnectAFServer;      // 1
  v.GetAFServerName = GetAFServerName;            // 2
  v.GetAFServerList = GetAFServerList;            // 3
  v.ConnectAFDatabase = ConnectAFDatabase;        // 4
  v.DisconnectAFDatabase = DisconnectAFDatabase;  // 5
  v.GetAFDatabaseName = GetAFDatabaseName;        // 6
  v.ExecuteAFAction = ExecuteAFAction;            // 7
  v.FreeAFAction = FreeAFAction;                  // 8
  return &v;
}

// ExecuteAFAction and FreeAFAction: afweb/action.cpp.
