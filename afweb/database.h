// The database operations of the AF web bridge's vector: ConnectAFDatabase, which fills the
// connection's element index, its release and the database name.
//
//   AFDatabaseHandle db = ConnectAFDatabase(server, name, status);
#pragma once

#include <cstdint>

#include "host/afbridge.h"
#include "afweb/connection.h"

AFDatabaseHandle ConnectAFDatabase(AFServerHandle server, char16_t* database,
                                   BridgeStatus status);
void DisconnectAFDatabase(AFDatabaseHandle database, BridgeStatus status);
void GetAFDatabaseName(AFDatabaseHandle database, char16_t* name, BridgeStatus status);

// Units the engine's database name buffer holds without the NUL; longer names are cut there.
inline constexpr int64_t afDatabaseNameUnits = 137;
