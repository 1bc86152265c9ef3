// The host's services: slot N of service vector V, with its C signature.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/call.h"
#include "host/objects.h"
#include "host/status.h"

// ---- gaps we settled (vector, slot or argument order not fixed by the host's documentation) --
// hostEqualNoCaseMbcs: our choice (1.45), next to hostCompareNoCase; same four arguments as
// equalIgnoringCase, 1 when equal.
ZOV_HOST_SERVICE(hostEqualNoCaseMbcs, 1, 45, int, const char* a, int32_t lengthA, const char* b,
                 int32_t lengthB);
