// The PIAF engine's place in the engine core: its EngineSpec over the AF bridge vector of
// afeng/afbridge.h. The engine's routines follow with the AF issues; until then its routine
// table is empty and the module answers "unsupported".
#pragma once

#include <cstddef>
#include <cstdint>

#include "afeng/afbridge.h"
#include "support/engine.h"

extern const EngineSpec afEngineSpec;
