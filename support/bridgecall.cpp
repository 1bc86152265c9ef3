// The engine side of every bridge call: status buffer, trace line, failure report.
#include "support/bridgecall.h"

#include "frame/hostcall.h"
#include "host/services.h"
#include "support/messages.h"
#include "support/trace.h"

// Keeps one operation's text in status_ from the emptied buffer of status(), through the outcome
// that done() traces, to the report of fail(). The last unit is zeroed again once the bridge has
// run, so a text that fills the buffer still ends.
BridgeCall::BridgeCall(const BridgeOperation& operation, bool traced)
    : operation_(operation), traced_(traced) {
  status_[0] = 0;
  status_[bridgeCallStatusUnits] = 0;
}

BridgeStatus BridgeCall::status() {
  status_[0] = 0;
  return status_;
}

void BridgeCall::trace(const char* word, uint32_t rowCount) {
  status_[bridgeCallStatusUnits] = 0;
  // Rows 1 and 2 trace plainly, row 3 announces the suspension and later rows stay silent; 0 marks
  // a call outside any row count.
  if (!traced_ || !bridgeCallsTraced() || rowCount > 3) return;
  const char* name = operation_.name;
  if (rowCount == 3)
    hostCall<hostTrace>(ZOV_TRACE_PREFIX "PICall %s (suspending further traces for %s), rc: %s", name,
                        name, word);
  else
    hostCall<hostTrace>(ZOV_TRACE_PREFIX "PICall %s, rc: %s", name, word);
}

bool BridgeCall::done(bool succeeded, uint32_t rowCount) {
  trace(succeeded ? "OK" : "FAILED", rowCount);
  return succeeded;
}

StatusCode BridgeCall::fail(StatusCode followUp) {
  status_[bridgeCallStatusUnits] = 0;
  issueMessageWithText(operation_.failure, status_);
  return followUp;
}
