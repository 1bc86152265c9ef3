// The PIAF engine's place in the engine core: its EngineSpec, and the shape of the AF bridge
// vector the core checks at binding. The engine's routines follow with the AF issues; until
// then its routine table is empty and the module answers "unsupported".
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/engine.h"

// The AF bridge vector as the core sees it: words 0 to 8 the bridge's operations, word 9 the
// engine's callback, then maskFpe and the page size word.
inline constexpr int32_t afBridgeOperationWords = 9;
inline constexpr int32_t afCallbackWord = 9;
inline constexpr size_t afMaskFpeOffset = 0x58;
inline constexpr size_t afBridgeVectorBytes = 96;

extern const EngineSpec afEngineSpec;
