// Engine messages: an engine status followed by a bridge's text line by line, and the
// printf-style callback through which a bridge writes log lines via its engine.
//
//   setMessageArgs({textArg("zovpinet")});
//   issueMessageWithText(0x80201009u, status);   // the code, then one 0x8020100a per line
#pragma once

#include <cstdint>

#include "host/status.h"

inline constexpr StatusCode statusBridgeTextLost = 0x80201007u;  // stands in for a lost text
inline constexpr StatusCode statusBridgeLine = 0x8020100Au;      // one line of a bridge's text

void issueMessageWithText(StatusCode status, const char16_t* text);
// A bridge's log line: the journal's formatter, then hostLog. Bytes logged, or -1.
int32_t bridgeMessage(const char16_t* format, ...);
// Message number of engineCatalog into text (capacity bytes, then a terminator); its length.
uint32_t catalogText(uint32_t number, char* text, int32_t capacity);
