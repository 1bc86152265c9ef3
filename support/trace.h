// The engines' trace lines: routine entry and exit while trace switch 55 is on, bridge calls
// while switch 81 is on. Both engines write the same prefix.
//
//   traceEnter("yheldas");                 // "PISYSTEM: Enter  yheldas"
//   traceExit("yhelasg", rc);              // "PISYSTEM: Exit   yhelasg, rc: 0x80403806"
#pragma once

#include <cstdint>

#include "host/status.h"

// A literal, so that each trace format stays one string as the host receives it.
#define ZOV_TRACE_PREFIX "PISYSTEM: "

struct OpenTableBase;

// The switches as the host sets them now; an open's own routines trace only when it does.
bool routinesTraced();
bool routinesTraced(const OpenTableBase* open);
bool bridgeCallsTraced();

void traceEnter(const char* routine);
void traceExit(const char* routine, StatusCode code);
// Per-row routines: the first two calls trace, the third says it suspends, later ones nothing.
void traceRowEnter(uint32_t count, const char* routine);
