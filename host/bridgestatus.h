// What both bridge contracts share. Every operation takes a status buffer last: caller-owned
// UTF-16, empty after the call means success, a failure leaves one message.
#pragma once

#include <cstddef>
#include <cstdint>

using BridgeStatus = char16_t*;
inline constexpr size_t bridgeMessageUnits = 4096;  // the longest message a bridge leaves
inline constexpr size_t bridgeStatusUnits = 4106;   // what the engines' call sites give

// The unit after the host text's NUL when a bridge connects: 'C' asks for the CSRF header.
inline constexpr char16_t csrfMarker = u'C';

// Fixed buffers of the connection texts, in UTF-16 units.
inline constexpr size_t hostTextUnits = 263;
inline constexpr size_t serverTextUnits = 401;
inline constexpr size_t memberTextUnits = 138;  // domain, user, password; PI collective member,
                                                // AF database

// A column name in the column descriptors of both contracts, NUL included.
inline constexpr size_t columnNameUnits = 34;

// The engine's printf-style message callback, stored in the bridge's vector at binding.
extern "C" {
using BridgeMessageFn = int32_t (*)(const char16_t* format, ...);
}
