// The table routines of the PIAF engine. Opening, describing and reading its tables is not in
// this build yet: every routine that would need an open table answers "unsupported", the
// trace-only ones trace and succeed.
#include "afeng/engine.h"
#include "support/trace.h"

namespace af {

uint32_t yoeopen(void*, HostOpenRecord*, MemberRequest* member, void*) {
  traceEnter("yoeopen");
  (void)member;
  return statusUnsupported;
}

uint32_t yoeclos(HostOpenRecord*, uint32_t) { return statusUnsupported; }
uint32_t yoeropn(HostOpenRecord*, uint32_t) { return statusUnsupported; }
uint32_t yveprjl(HostOpenRecord*, SelectionCallbackFn, void*) { return statusUnsupported; }
uint32_t yveprje(HostOpenRecord*, uint32_t*) { return statusUnsupported; }
uint32_t yoeget(HostGetRequest*) { return statusUnsupported; }
uint32_t yoeinfo(HostOpenRecord*, int32_t, void*) { return statusUnsupported; }
uint32_t yoepnt(HostPointRequest*) { return statusUnsupported; }

uint32_t yveprjd(void*) {
  traceEnter("yveprjd");
  return statusOk;
}

uint32_t yvenamf(void*) {
  traceEnter("yvenamf");
  return statusOk;
}

uint32_t yoenote(HostGetRequest*) {
  traceEnter("yoenote");
  return statusOk;
}

uint32_t yoeinfs(void*, uint64_t* out) {
  traceEnter("yoeinfs");
  if (out) *out = 0;
  return statusOk;
}

uint32_t yoeinfr(void*) {
  traceEnter("yoeinfr");
  return statusOk;
}

}  // namespace af
