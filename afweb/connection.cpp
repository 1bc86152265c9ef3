// The AF web bridge's connection record filled through the web-bridge core of rest/: journal,
// heap, credentials, extensions, REST instance and CSRF header, and its release.
#include "afweb/connection.h"

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"

namespace {

uint32_t fillConnection(AFCONNECTION* c, const char16_t* host, uint32_t port,
                        const char16_t* server, const char16_t* domain, const char16_t* user,
                        const char16_t* password, BridgeStatus status) {
  uint32_t rc = storeWebCredentials(c, host, port, domain, user, password);
  if (rc != 0) return rc;
  c->server = heapTextDup(c, server);
  if (!c->server) return restStatusNoMemory;
  if ((rc = loadWebExtensions(c, status)) != 0) return rc;
  if ((rc = createWebInstance(c, status)) != 0) return rc;
  if (host[wideLength(host) + 1] == csrfMarker) return addCsrfHeader(c, status);
  return 0;
}

}  // namespace

AFCONNECTION* OpenAFConnection(const char16_t* host, uint32_t port, const char16_t* server,
                               const char16_t* domain, const char16_t* user,
                               const char16_t* password, BridgeStatus status, uint32_t* rc) {
  const uint8_t zeroed[64] = {};
  HostJournal* made = objCall<kernelCreateJournal>(kernel, zeroed, 0, "zovafnet");
  HostJournal* journal = made ? hostCall<hostJournalSetSource>(made, "zovafnet") : nullptr;
  if (!journal) journal = made;
  KernelPool* heap = objCall<kernelCreatePool>(kernel, zeroed, journal, nullptr);
  if (!heap) {
    // The journal would outlive every handle that could release it.
    if (journal) objCall<journalDestroy>(journal);
    setErrorMessage(status, textNoPool);
    *rc = restStatusNoMemory;
    return nullptr;
  }
  auto* c = static_cast<AFCONNECTION*>(
      objCall<kernelPoolAlloc>(heap, sizeof(AFCONNECTION), kernelPoolZeroFill));
  if (!c) {
    setErrorMessage(status, textNoConnection);
    objCall<kernelPoolDestroy>(heap);
    if (journal) objCall<journalDestroy>(journal);
    *rc = restStatusNoMemory;
    return nullptr;
  }
  c->kernel = kernel;
  c->journal = journal;
  c->heap = heap;
  *rc = fillConnection(c, host ? host : u"", port, server ? server : u"", domain, user, password,
                       status);
  if (*rc == 0) return c;
  ReleaseAFConnection(c);
  return nullptr;
}

void ReleaseAFConnection(AFCONNECTION* c) {
  if (!c) return;
  releaseWebObjects(c);
  if (c->journal) objCall<journalDestroy>(c->journal);
  c->journal = nullptr;
  if (c->elementIndex.pool) objCall<kernelPoolDestroy>(c->elementIndex.pool);
  c->elementIndex = AFElementList{};
  objCall<kernelPoolDestroy>(c->heap);
}
