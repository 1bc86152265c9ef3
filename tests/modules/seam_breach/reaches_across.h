// A header that reaches into the PI bridge: the include scan must refuse this folder.
#pragma once
#include "piweb/bridge.h"
