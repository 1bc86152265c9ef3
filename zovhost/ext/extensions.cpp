// The host extensions, loaded by name through the kernel (none is built yet).
#include "zovhost/state.h"

namespace zov {
void* loadHostExtension(Host::State&, const char16_t*, int32_t, HostJournal*) { return nullptr; }
void releaseExtensions(Host::State&) {}
}  // namespace zov
