// The module state of the native bridge stand-in that the operations and the control table
// share: the archive, the fixed "now", the scripts and the recorded calls.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "host/pibridge.h"
#include "nativebridge/archive.h"
#include "nativebridge/control.h"
#include "nativebridge/script.h"

namespace nat {

// A recorded call and the copies of the texts its fields point to.
struct RecordedCall : KeptTexts {
  NativeCall call{};
  std::vector<NativeTagEntry> tagList;

  void keepRequest(const PIRequest* request);  // the request's engine fields
};

struct ModuleState {
  Archive archive;
  double now = defaultNow();
  InitScript init;
  FailureScript failures[bridgeOperationWords];
  std::deque<RecordedCall> calls;  // at most recordedCallLimit
};

ModuleState& moduleState();
void resetModule();

// A new record for the call, or NULL once the limit is reached.
RecordedCall* recordCall(int32_t word, const void* status);
// True when the script makes this call fail; its text is then in the status.
bool scriptedFailure(int32_t word, BridgeStatus status);

size_t liveConnectionCount();  // bridge.cpp
size_t liveRequestCount();     // bridge.cpp

}  // namespace nat
