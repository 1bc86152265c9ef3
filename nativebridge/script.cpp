// The scripts and status helpers both native bridge stand-ins share (nativebridge/script.h).
#include "nativebridge/script.h"

#include <cstring>

#include "nativebridge/text.h"

namespace nat {

// Runs the failures and vector changes a test scripted earlier, using each script up as calls
// consume it, and writes their texts to the status buffer.
void clearStatus(BridgeStatus status) {
  if (status) status[0] = 0;
}

void writeStatus(BridgeStatus status, std::u16string_view text) {
  if (status) copyInto(status, bridgeMessageUnits + 1, text);
}

void FailureScript::set(const char16_t* given, int32_t times) {
  text = view(given).substr(0, bridgeMessageUnits);
  // Any negative number becomes -1, which fire() never counts down, so the failure lasts until the
  // next set.
  count = times < 0 ? -1 : times;
}

bool FailureScript::fire(BridgeStatus status) {
  if (count == 0) return false;
  if (count > 0) --count;
  writeStatus(status, text);
  return true;
}

bool InitScript::fail(BridgeStatus status) {
  if (!fails) return false;
  fails = false;
  writeStatus(status, text);
  text.clear();
  return true;
}

void InitScript::blank(void* vector, int32_t words) {
  // The mask has 32 bits, so words beyond that cannot be scripted and the shift stays in range.
  for (int32_t word = 0; word < words && word < 32; ++word)
    if (emptyWordsMask & (1u << word)) std::memset(static_cast<char*>(vector) + word * sizeof(void*), 0, sizeof(void*));
  emptyWordsMask = 0;
}

const char16_t* KeptTexts::keep(const char16_t* text) {
  if (!text) return nullptr;
  texts.emplace_back(text);
  return texts.back().c_str();
}

}  // namespace nat
