// What every fuzz target shares: one stand-in host for the whole run, with this program's
// frame started on it. After each input the recordings go and what the input left alive is
// compared with the state after set-up, so a leak or a bad free stops the run on that input.
//
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
//     static FuzzHost& f = fuzzHost([](FuzzHost& h) { /* load extensions once */ });
//     ... drive the code under test, calling fuzzCheck(condition, "what") ...
//     f.endInput();
//     return 0;
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "zovhost/host.h"

struct FuzzHost {
  zov::Host host;
  size_t pools = 0;        // HostPools after set-up
  size_t kernelPools = 0;  // KernelPools after set-up
  size_t blocks = 0;       // blocks of both after set-up
  size_t extensions = 0;   // extension objects after set-up

  // Drops the recordings and option texts; stops the run when anything outlived the input.
  void endInput();
  // Takes the live counts as the state every input must come back to.
  void settle();
};

// The one host; setUp runs once, before settle().
FuzzHost& fuzzHost(const std::function<void(FuzzHost&)>& setUp = {});

// Prints what broke and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fuzzFail(const std::string& what);
inline void fuzzCheck(bool condition, const char* what) {
  if (!condition) fuzzFail(what);
}

// The option text of an input: its bytes after the flag byte, each NUL a blank.
std::string optionTextFrom(const uint8_t* data, size_t size);
// An option syntax hook (yhelpar, yoepars) run over the whole text as the host runs it: token by
// token until the text ends or the hook uses nothing; the first failure's answer, else 0.
template <class Hook>
uint32_t parseOptionText(FuzzHost& f, const std::string& text, Hook hook) {
  void* optionText = f.host.makeOptionText(text);
  for (int guard = 0; !f.host.optionTextAtEnd(optionText); ++guard) {
    fuzzCheck(guard < 100000, "option syntax does not move on");
    uint32_t used = 0;
    if (uint32_t rc = hook(optionText, &used)) return rc;
    if (used == 0) break;
    f.host.advanceOptionText(optionText, static_cast<int32_t>(used));
  }
  return 0;
}

// UTF-8 into UTF-16; a byte that starts no valid sequence becomes one unit of its own value,
// so every byte string maps to some text (lone surrogates included, from CESU-like bytes).
std::u16string utf16FromBytes(const uint8_t* data, size_t size);
// Little-endian pairs of bytes as UTF-16 units; an odd last byte is dropped.
std::u16string unitsFromBytes(const uint8_t* data, size_t size);
