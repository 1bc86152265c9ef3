// The AF web bridge's entry, which hands the engine its operations in the module's one vector,
// in slot order: the server's and the database's, then the action operations that the tables
// run through.
#include "afweb/vector.h"

#include "afweb/action.h"
#include "afweb/connection.h"
#include "afweb/database.h"
#include "afweb/elements.h"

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
