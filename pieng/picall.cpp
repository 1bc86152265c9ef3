// The engine side of every bridge call: status buffer, trace line, failure report.
#include "pieng/picall.h"

#include "frame/hostcall.h"
#include "host/services.h"
#include "support/messages.h"

namespace {

bool bridgeCallsTraced() {
  const auto* flags = contextWord<const uint8_t*>(ctxTraceFlags);
  return flags && flags[traceBridgeCallsByte];
}

}  // namespace

PICall::PICall(const char* operation, bool traced) : operation_(operation), traced_(traced) {
  status_[0] = 0;
  // The last unit is a terminator the engine keeps for itself: trace and fail set it again after
  // the bridge has written, so a completely filled buffer still holds a text that ends.
  status_[bridgeStatusUnits] = 0;
}

BridgeStatus PICall::status() {
  status_[0] = 0;
  return status_;
}

void PICall::trace(const char* word, uint32_t rowCount) {
  status_[bridgeStatusUnits] = 0;
  // Counts 0 to 2 write a plain line, 3 announces the pause, and from 4 on nothing is written, so
  // fetching many rows does not flood the trace.
  if (!traced_ || !bridgeCallsTraced() || rowCount > 3) return;
  if (rowCount == 3)
    hostCall<hostTrace>("PISYSTEM: PICall %s (suspending further traces for %s), rc: %s",
                        operation_, operation_, word);
  else
    hostCall<hostTrace>("PISYSTEM: PICall %s, rc: %s", operation_, word);
}

bool PICall::done(bool succeeded, uint32_t rowCount) {
  trace(succeeded ? "OK" : "FAILED", rowCount);
  return succeeded;
}

StatusCode PICall::fail(StatusCode code, StatusCode followUp) {
  status_[bridgeStatusUnits] = 0;
  issueMessageWithText(code, status_);
  return followUp;
}
