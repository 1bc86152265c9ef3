// The module record of a test program that carries the module frame itself.
#include "frame/module.h"

namespace {
uint32_t testEntry(void*) { return 0; }
}  // namespace

ZOV_MODULE("zovtest ", moduleKindEngine, testEntry, 0x54455354u, "zovtest");
