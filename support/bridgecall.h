// One bridge operation as an engine calls it: an emptied status buffer for the call's last
// argument, the "PICall" trace line, the success test, and on failure the operation's code
// followed by the bridge's text, then the calling routine's own code.
//
//   constexpr BridgeOperation deleteTag{"DeleteTag", 14, 0x802010D2u};
//   BridgeCall call(deleteTag);
//   vector->DeleteTag(connection, tag, call.status());
//   if (!call.done()) return call.fail(statusDeleteRefused);
#pragma once

#include <cstdint>

#include "host/bridgestatus.h"
#include "host/status.h"

// What the engine knows of one operation of a bridge vector.
struct BridgeOperation {
  const char* name;       // as traced: "ExecutePIRequest (directory read)"
  int32_t word;           // the vector word it calls
  StatusCode failure;     // issued with the bridge's text when the call fails
};

// Units of the status buffers the engines hand to a bridge.
inline constexpr size_t bridgeCallStatusUnits = bridgeStatusUnits;

class BridgeCall {
 public:
  // traced: false for a quiet open, whose bridge calls leave no trace line.
  explicit BridgeCall(const BridgeOperation& operation, bool traced = true);
  BridgeCall(const BridgeCall&) = delete;
  BridgeCall& operator=(const BridgeCall&) = delete;

  // The buffer for the operation, emptied; the bridge may leave it as it is.
  BridgeStatus status();
  bool statusEmpty() const { return status_[0] == 0; }
  const char16_t* text() const { return status_; }

  // Traces "OK" or "FAILED" and returns succeeded; without an argument the test is an empty
  // status. rowCount > 0 makes it a per-row call: its third call suspends the trace.
  bool done(bool succeeded, uint32_t rowCount = 0);
  bool done() { return done(statusEmpty()); }
  // Traces a result word of its own ("EOF" of a read).
  void trace(const char* word, uint32_t rowCount = 0);

  // Issues the operation's code with the bridge's text line by line, and returns followUp.
  StatusCode fail(StatusCode followUp);

 private:
  const BridgeOperation& operation_;
  bool traced_;
  char16_t status_[bridgeCallStatusUnits + 1];  // one unit more than the bridge is told of: always ends
};
