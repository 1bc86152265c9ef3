// What both bridge contracts share. Every operation takes a status buffer last: caller-owned
// UTF-16, empty after the call means success, a failure leaves one message.
#pragma once

#include <cstddef>

using BridgeStatus = char16_t*;
inline constexpr size_t bridgeMessageUnits = 4096;  // the longest message a bridge leaves

// The unit after the host text's NUL when a bridge connects: 'C' asks for the CSRF header.
inline constexpr char16_t csrfMarker = u'C';
