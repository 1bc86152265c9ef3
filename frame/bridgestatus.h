// The status buffer every bridge operation takes last: caller-owned UTF-16, empty after the
// call means success, a failure leaves one message.
#pragma once

#include <cstddef>

using BridgeStatus = char16_t*;
inline constexpr size_t bridgeMessageUnits = 4096;  // the longest message a bridge leaves
