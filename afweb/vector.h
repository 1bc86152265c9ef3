// The AF web bridge's entry: it hands the engine its operations in the module's one vector.
//
//   AFBridgeVector* v = InitAFBridgeVector(status);
#pragma once

#include "host/afbridge.h"
#include "host/bridgestatus.h"

extern "C" AFBridgeVector* InitAFBridgeVector(BridgeStatus status);
