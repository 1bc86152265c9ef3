// Part of the breach fixture of the include-circle scan: it includes the file that includes it.
#pragma once
#include "circle_breach/base.h"
#include "circle_breach/down.h"
