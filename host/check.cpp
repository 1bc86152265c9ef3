// Compiles each host header on its own, so that every static_assert of the layouts runs.
#include "host/call.h"
#include "host/context.h"
#include "host/engine.h"
#include "host/module.h"
#include "host/objects.h"
#include "host/services.h"
#include "host/status.h"
