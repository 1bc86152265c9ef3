// Part of the breach fixture of the include-circle scan: it includes the file above it.
#pragma once
#include "circle_breach/base.h"
#include "circle_breach/up.h"
