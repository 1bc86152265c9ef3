// What both native bridge stand-ins (zovpinat, zovafnat) share: the scripts a test sets before
// an init or a call (empty vector words, a failing init, an operation failing with a text a
// number of times), the status buffer helpers, and copies of the texts a recorded call keeps.
//
//   if (script.fire(status)) return nullptr;   // the scripted failure's text is in the status
//   r->host = r->keep(host);                    // a copy that lives as long as the record
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "host/bridgestatus.h"

namespace nat {

// Empties the status; NULL is allowed where the contract allows it.
void clearStatus(BridgeStatus status);
// One message, cut to bridgeMessageUnits.
void writeStatus(BridgeStatus status, std::u16string_view text);

// An operation that fails with a text: count > 0 for the next count calls, -1 for every call,
// 0 not at all.
struct FailureScript {
  std::u16string text;  // cut to bridgeMessageUnits
  int32_t count = 0;

  void set(const char16_t* text, int32_t count);
  // True when this call fails; its text is then in the status.
  bool fire(BridgeStatus status);
};

// Scripts for the next call of INIT_bridgeVector only.
struct InitScript {
  uint32_t emptyWordsMask = 0;  // bit n leaves word n NULL
  bool fails = false;           // return NULL
  std::u16string text;          // its status text; empty for none

  // True when the init fails (its text in the status); the script is then used up.
  bool fail(BridgeStatus status);
  // Empties the scripted words among the first words of the vector; the script is used up.
  void blank(void* vector, int32_t words);
};

// Copies of the texts a recorded call points to; a deque keeps them where they are.
struct KeptTexts {
  std::deque<std::u16string> texts;
  const char16_t* keep(const char16_t* text);  // NULL stays NULL
};

}  // namespace nat
