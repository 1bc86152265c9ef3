// The AF bridge's operations as the engine calls them through BridgeCall: the traced name, the
// vector word and the engine's code when the call fails.
//
//   BridgeCall call(afConnectDatabase);
//   handle = boundAFBridgeVector->ConnectAFDatabase(server, database, call.status());
//   if (!call.done(handle != nullptr)) return call.fail(statusAlreadyIssued);
#pragma once

#include "host/afbridge.h"
#include "support/bridgecall.h"

inline constexpr BridgeOperation afConnectServer{"ConnectAFServer", 0, afServerConnectFailed};
inline constexpr BridgeOperation afDisconnectServer{"DisconnectAFServer", 1, afServerDisconnectFailed};
inline constexpr BridgeOperation afGetServerName{"GetAFServerName", 2, afServerNameFailed};
inline constexpr BridgeOperation afGetServerList{"GetAFServerList", 3, afServerListFailed};
inline constexpr BridgeOperation afConnectDatabase{"ConnectAFDatabase", 4, afDatabaseConnectFailed};
inline constexpr BridgeOperation afDisconnectDatabase{"DisconnectAFDatabase", 5, afDatabaseDisconnectFailed};
inline constexpr BridgeOperation afGetDatabaseName{"GetAFDatabaseName", 6, afDatabaseNameFailed};
