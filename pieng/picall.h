// One bridge operation as the engine calls it: an emptied status buffer for the call's last
// argument, the "PICall" trace line, the operation's success test, and on failure the
// operation's code followed by the bridge's text, then the calling routine's own code.
//
//   PICall call("DeleteTag");
//   boundBridgeVector->DeleteTag(connection, tag, call.status());
//   if (!call.done()) return call.fail(0x802010D2u, statusDeleteRefused);
#pragma once

#include <cstdint>

#include "host/status.h"
#include "pieng/pibridge.h"

class PICall {
 public:
  // traced: false for a quiet open, whose bridge calls leave no trace line.
  explicit PICall(const char* operation, bool traced = true);
  PICall(const PICall&) = delete;
  PICall& operator=(const PICall&) = delete;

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

  // Issues code with the bridge's text line by line, and returns followUp.
  StatusCode fail(StatusCode code, StatusCode followUp);

 private:
  const char* operation_;
  bool traced_;
  char16_t status_[bridgeStatusUnits + 1];  // one unit more than the bridge is told of: always ends
};
