// The module state of the native bridge stand-in that the operations and the control table
// share: the archive, the fixed "now", the scripts and the recorded calls.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "nativebridge/archive.h"
#include "nativebridge/control.h"
#include "pieng/pibridge.h"

namespace nat {

// A recorded call and the copies of the texts its fields point to.
struct RecordedCall {
  NativeCall call{};
  std::deque<std::u16string> texts;  // a deque keeps the copies where they are
  std::vector<NativeTagEntry> tagList;

  const char16_t* keep(const char16_t* text);  // NULL stays NULL
  void keepRequest(const PIRequest* request);  // the request's engine fields
};

struct FailureScript {
  std::u16string text;  // cut to bridgeMessageUnits
  int32_t count = 0;    // calls still to fail; -1 every call
};

struct ModuleState {
  Archive archive;
  double now = defaultNow();
  uint32_t emptyWordsMask = 0;  // for the next init only
  bool initFails = false;       // for the next init only
  std::u16string initText;      // its status text; empty for none
  FailureScript failures[bridgeOperationWords];
  std::deque<RecordedCall> calls;  // at most recordedCallLimit
};

ModuleState& moduleState();
void resetModule();

// A new record for the call, or NULL once the limit is reached.
RecordedCall* recordCall(int32_t word, const void* status);
// Empties the status; NULL is allowed where the contract allows it.
void clearStatus(BridgeStatus status);
// One message, cut to bridgeMessageUnits.
void writeStatus(BridgeStatus status, std::u16string_view text);
// True when the script makes this call fail; its text is then in the status.
bool scriptedFailure(int32_t word, BridgeStatus status);

size_t liveConnectionCount();  // bridge.cpp
size_t liveRequestCount();     // bridge.cpp

}  // namespace nat
