// The stand-in host's window system (not built yet: the window services stay empty).
#include "zovhost/state.h"

namespace zov {
void installWindowServices(Host::State&) {}
void releaseWindows(Host::State&) {}
}  // namespace zov
