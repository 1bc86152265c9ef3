// The routine and bridge-call trace switches and the routine trace lines.
#include "support/trace.h"

#include "frame/hostcall.h"
#include "host/services.h"
#include "support/engine.h"

namespace {

// Reads the flags afresh on each call, so a changed switch takes effect at the next trace line. No
// flags table means off.
bool switchOn(int byte) {
  const auto* flags = contextWord<const uint8_t*>(ctxTraceFlags);
  return flags && flags[byte];
}

}  // namespace

bool routinesTraced() { return switchOn(traceRoutinesByte); }
// The open's own flag is tested first, so an untraced open never reads the host's switches.
bool routinesTraced(const OpenTableBase* open) { return open->traceOn && routinesTraced(); }
bool bridgeCallsTraced() { return switchOn(traceBridgeCallsByte); }

void traceEnter(const char* routine) {
  if (routinesTraced()) hostCall<hostTrace>(ZOV_TRACE_PREFIX "Enter  %s", routine);
}

void traceExit(const char* routine, StatusCode code) {
  if (routinesTraced()) hostCall<hostTrace>(ZOV_TRACE_PREFIX "Exit   %s, rc: 0x%X", routine, code);
}

void traceRowEnter(uint32_t count, const char* routine) {
  // The caller keeps the count, and it advances whether or not tracing is on: switching it on at
  // row 10 gives no lines.
  if (!routinesTraced() || count > 3) return;
  if (count == 3)
    hostCall<hostTrace>(ZOV_TRACE_PREFIX "Enter  %s (suspending further traces for %s)", routine, routine);
  else
    hostCall<hostTrace>(ZOV_TRACE_PREFIX "Enter  %s", routine);
}
