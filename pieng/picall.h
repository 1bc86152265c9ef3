// The PI bridge's operations as the engine calls them through BridgeCall: the traced name, the
// vector word and the engine's code when the call fails.
//
//   BridgeCall call(piDeleteTag);
//   boundBridgeVector->DeleteTag(connection, tag, call.status());
//   if (!call.done()) return call.fail(statusDeleteRefused);
#pragma once

#include "host/pibridge.h"
#include "support/bridgecall.h"

// Describes each call into the PI bridge as a compile-time constant, which callers such as yoeget
// and rewind give to BridgeCall just before they call through boundBridgeVector with
// call.status(). The assertion stops the build if the status buffer that BridgeCall supplies and
// the one the bridge expects differ in size.
static_assert(bridgeCallStatusUnits == bridgeStatusUnits);

inline constexpr BridgeOperation piGetServerList{"GetPIServerList", 0, piOperationFailureCode[0]};
inline constexpr BridgeOperation piConnectServer{"ConnectPIServer", 1, piOperationFailureCode[1]};
inline constexpr BridgeOperation piDisconnectServer{"DisconnectPIServer", 2, piOperationFailureCode[2]};
inline constexpr BridgeOperation piGetServerName{"GetPIServerName", 3, piOperationFailureCode[3]};
// Three descriptors share word 4 because one bridge function executes every kind of request. The
// traced name tells them apart, and creating a tag also has its own failure code instead of entry
// 4 of the table.
inline constexpr BridgeOperation piExecuteListing{"ExecutePIRequest (directory read)", 4,
                                                  piOperationFailureCode[4]};
inline constexpr BridgeOperation piExecuteRead{"ExecutePIRequest (general read/write)", 4,
                                               piOperationFailureCode[4]};
inline constexpr BridgeOperation piExecuteCreate{"ExecutePIRequest (create tag)", 4, createTagFailureCode};
// A result of 0 from this call means either end of rows or failure; yoeget tells them apart by
// whether the status text is empty.
inline constexpr BridgeOperation piReadRow{"ReadFromPIRequest", 5, piOperationFailureCode[5]};
inline constexpr BridgeOperation piWriteRow{"WriteToPIRequest", 6, piOperationFailureCode[6]};
inline constexpr BridgeOperation piResetRequest{"ResetPIRequest", 7, piOperationFailureCode[7]};
// freeRequest clears the table's request even when this call fails, so a close carries on.
inline constexpr BridgeOperation piFreeRequest{"FreePIRequest", 8, piOperationFailureCode[8]};
inline constexpr BridgeOperation piGetMaxColumnLengths{"GetMaxColumnLengths", 9, piOperationFailureCode[9]};
inline constexpr BridgeOperation piGetTagDescriptor{"GetTagDescriptor", 10, piOperationFailureCode[10]};
inline constexpr BridgeOperation piSetTagDescriptor{"SetTagDescriptor", 11, piOperationFailureCode[11]};
inline constexpr BridgeOperation piTimeToHostTime{"PITimeToZOVTime", 12, piOperationFailureCode[12]};
inline constexpr BridgeOperation piHostTimeToPITime{"ZOVTimeToPITime", 13, piOperationFailureCode[13]};
inline constexpr BridgeOperation piDeleteTag{"DeleteTag", 14, piOperationFailureCode[14]};
inline constexpr BridgeOperation piRenameTag{"RenameTag", 15, piOperationFailureCode[15]};
inline constexpr BridgeOperation piTagExists{"TagExists", 16, piOperationFailureCode[16]};
