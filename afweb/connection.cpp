// The AF web bridge's connection to an asset server: the record filled through the web-bridge
// core of rest/, ConnectAFServer with its one failure path, its release, the server name and
// list, and the URL builder every request of the bridge starts from.
#include "afweb/connection.h"

#include "afweb/messages.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "rest/call.h"

namespace {

// Opens and releases the record behind a server handle, finds the asset server it names and builds
// request URLs for it. ConnectAFServer leads the way: OpenAFConnection makes the journal, pool and
// record and has fillConnection load them, then the server name check, the authentication probe
// and findAssetServer complete the record. A failing step returns its status and leaves the
// cleanup to its caller, which releases the whole record at once. The status text is shared by all
// steps: it is cleared at the start, and the fallback texts are written only while it is still
// empty.
uint32_t fillConnection(AFCONNECTION* c, const char16_t* host, uint32_t port,
                        const char16_t* server, const char16_t* domain, const char16_t* user,
                        const char16_t* password, BridgeStatus status) {
  uint32_t rc = storeWebCredentials(c, host, port, domain, user, password);
  if (rc != 0) return rc;
  // An empty server is copied too, so later steps can test server[0] without a NULL check.
  c->server = heapTextDup(c, server);
  if (!c->server) return restStatusNoMemory;
  if ((rc = loadWebExtensions(c, status)) != 0) return rc;
  if ((rc = createWebInstance(c, status)) != 0) return rc;
  if (host[wideLength(host) + 1] == csrfMarker) return addCsrfHeader(c, status);
  return 0;
}

// A heap copy of at most max units of text.
char16_t* heapCopyCut(AFCONNECTION* c, const char16_t* text, int64_t max) {
  const int64_t n = wideLength(text);
  return poolTextDup(c->heap, text, n < max ? n : max);
}

// Whether the host text is an IP address: IPv4 digits and dots, or IPv6 in brackets.
bool isAddressHost(const char16_t* host) {
  // An opening bracket alone decides for IPv6; the rest is not examined.
  if (host[0] == u'[') return true;
  if (!host[0]) return false;
  for (; *host; ++host)
    if (*host != u'.' && (*host < u'0' || *host > u'9')) return false;
  return true;
}

// Only a host name can stand for the server: an address fails before any request.
uint32_t checkServerNamed(AFCONNECTION* c, BridgeStatus status) {
  // A server given by the caller passes even when the host is an address, since no name has to be
  // derived from it.
  if (c->server[0] || !isAddressHost(c->host)) return 0;
  setErrorMessage(status, textServerFromAddress, c->host);
  return afStatusFailed;
}

// The asset server the connection names: its canonical Name and WebId.
uint32_t findAssetServer(AFCONNECTION* c, BridgeStatus status) {
  if (!c->host[0]) {
    setErrorMessage(status, textHostRequired);
    return afStatusFailed;
  }
  if (!c->server[0]) {
    // The host's first label names the server: piweb.plant.local looks up piweb.
    const int64_t dot = findChar(c->host, static_cast<uint64_t>(wideLength(c->host)), u'.');
    heapFree(c, c->server);
    // Without a dot the whole host becomes the name. c->host itself is left uncut.
    c->server = dot >= 0 ? poolTextDup(c->heap, c->host, dot) : heapTextDup(c, c->host);
    if (!c->server) return restStatusNoMemory;
  }
  char16_t url[restUrlUnits + 1];
  // The path has no placeholder, hence the NULL pathArgument; the last NULL ends the query pairs.
  // For piweb the request is /piwebapi/assetservers?name=piweb.
  uint32_t rc = BuildAFRequestURL(c, status, url, u"/piwebapi/assetservers", nullptr, u"name",
                                  c->server, nullptr);
  if (rc != 0) return rc;
  JsonNode* reply = nullptr;
  if ((rc = connectionGet(c, url, &reply, status)) != 0) {
    jsonFree(reply);
    return rc;
  }
  const char16_t* name = nullptr;
  const char16_t* webId = nullptr;
  // Both texts are required: a reply lacking either counts as server not found.
  if (jsonGetStringRef(reply, u"{Name}", &name) != 0 || !name ||
      jsonGetStringRef(reply, u"{WebId}", &webId) != 0 || !webId) {
    setErrorMessage(status, textServerNotFound, c->server, c->host);
    jsonFree(reply);
    return restStatusNotPresent;
  }
  // Both copies are made before reply is freed, so the connection keeps nothing that depends on
  // it. The name is cut to 400 units, the most GetAFServerName hands out.
  c->serverName = heapCopyCut(c, name, afServerNameUnits);
  c->serverWebId = heapTextDup(c, webId);
  jsonFree(reply);
  if (!c->serverName || !c->serverWebId) return restStatusNoMemory;
  // The name used for the lookup gives way to the canonical one, and only after both copies are
  // known to exist.
  heapFree(c, c->server);
  c->server = heapTextDup(c, c->serverName);
  return c->server ? 0 : restStatusNoMemory;
}

}  // namespace

AFCONNECTION* OpenAFConnection(const char16_t* host, uint32_t port, const char16_t* server,
                               const char16_t* domain, const char16_t* user,
                               const char16_t* password, BridgeStatus status, uint32_t* rc) {
  const uint8_t zeroed[64] = {};
  HostJournal* made = objCall<kernelCreateJournal>(kernel, zeroed, 0, "zovafnet");
  HostJournal* journal = made ? hostCall<hostJournalSetSource>(made, "zovafnet") : nullptr;
  // The journal is optional: if setting the source yields NULL the created one is kept, so that it
  // still gets released, and if none was created the connect goes on without it. Only a missing
  // pool or record ends it here.
  if (!journal) journal = made;
  KernelPool* heap = objCall<kernelCreatePool>(kernel, zeroed, journal, nullptr);
  if (!heap) {
    // The journal would outlive every handle that could release it.
    if (journal) objCall<journalDestroy>(journal);
    setErrorMessage(status, textNoPool);
    *rc = restStatusNoMemory;
    return nullptr;
  }
  // Zero filling matters for a connect that fails halfway: ReleaseAFConnection tests pointers such
  // as elementIndex.pool, which must be NULL until set.
  auto* c = static_cast<AFCONNECTION*>(
      objCall<kernelPoolAlloc>(heap, sizeof(AFCONNECTION), kernelPoolZeroFill));
  if (!c) {
    setErrorMessage(status, textNoConnection);
    // What was made is released as a disconnect releases it, with its trace lines.
    bridgeTrace("DisconnectAFServer: Enter");
    objCall<kernelPoolDestroy>(heap);
    if (journal) objCall<journalDestroy>(journal);
    bridgeTrace("DisconnectAFServer: Exit, status=0x0");
    *rc = restStatusNoMemory;
    return nullptr;
  }
  // These fields come before fillConnection, which allocates from c->heap, and before any release,
  // which needs both the heap and the journal.
  c->kernel = kernel;
  c->journal = journal;
  c->heap = heap;
  *rc = fillConnection(c, host ? host : u"", port, server ? server : u"", domain, user, password,
                       status);
  if (*rc == 0) return c;
  // A text left by the failed step is more exact, so the general one is written only when there is
  // none.
  if (status && !status[0]) setErrorMessage(status, textServerUnspecified);
  ReleaseAFConnectionTraced(c);
  return nullptr;
}

void ReleaseAFConnection(AFCONNECTION* c) {
  if (!c) return;
  releaseWebObjects(c, WebObjectOrder::timeParserFirst);
  if (c->journal) objCall<journalDestroy>(c->journal);
  c->journal = nullptr;
  // The index has a pool of its own, which destroying c->heap would not cover.
  if (c->elementIndex.pool) objCall<kernelPoolDestroy>(c->elementIndex.pool);
  c->elementIndex = AFElementList{};
  // Has to be last: the record itself lives in this pool, so c must not be read afterwards. The
  // texts copied from the pool go with it and need no freeing one by one.
  objCall<kernelPoolDestroy>(c->heap);
}

void ReleaseAFConnectionTraced(AFCONNECTION* c) {
  bridgeTrace("DisconnectAFServer: Enter");
  ReleaseAFConnection(c);
  bridgeTrace("DisconnectAFServer: Exit, status=0x0");
}

void reportAFFailure(uint32_t rc, HostJournal* journal, BridgeStatus status,
                     const char16_t* unspecified) {
  if (status && status[0]) return;
  // Raised even when status is NULL; only the text is skipped then.
  raiseJournalStatus(static_cast<int32_t>(rc), journal);
  if (status) setErrorMessage(status, unspecified);
}

// ---- operations -----------------------------------------------------------------------------

AFServerHandle ConnectAFServer(const char16_t* host, int32_t port, const char16_t* server,
                               const char16_t* domain, const char16_t* user,
                               const char16_t* password, BridgeStatus status) {
  // Later steps take a non-empty status as a message already written, so text left from an earlier
  // call would suppress this call's own.
  clearText(status);
  bridgeTrace("ConnectAFServer: Enter, host=%s, port=%d, server=%s, domain=%s, user=%s",
              tracedText(host), port, tracedText(server), tracedText(domain), tracedText(user));
  uint32_t rc = 0;
  // Only the low 16 bits of the port are used: 65979 becomes 443 and -1 becomes 65535. The trace
  // line above shows the value as passed.
  AFCONNECTION* c = OpenAFConnection(host, static_cast<uint32_t>(port) & 0xFFFFu, server, domain,
                                     user, password, status, &rc);
  // The steps before the first request report no status of their own: their failure is 0.
  if (!c) {
    bridgeTrace("ConnectAFServer: Exit, status=0x%x", 0u);
    return nullptr;
  }
  if ((rc = checkServerNamed(c, status)) == 0) {
    // The mode is stored before findAssetServer sends its request.
    c->authMode = restProbeAuthMode(c->restRequest, c->journal, c->host,
                                    static_cast<int32_t>(c->port), c->user, c->password);
    rc = findAssetServer(c, status);
  }
  if (rc == 0) {
    bridgeTrace("ConnectAFServer: Exit, status=0x%x", 0u);
    // The record itself is the handle; the caller owns it until DisconnectAFServer.
    return c;
  }
  // Must precede the release, because it still uses c->journal.
  reportAFFailure(rc, c->journal, status, textServerUnspecified);
  ReleaseAFConnectionTraced(c);
  bridgeTrace("ConnectAFServer: Exit, status=0x%x", rc);
  return nullptr;
}

void DisconnectAFServer(AFServerHandle handle, BridgeStatus status) {
  clearText(status);
  // A NULL handle only clears status and writes no trace lines.
  if (handle) ReleaseAFConnectionTraced(static_cast<AFCONNECTION*>(handle));
}

void GetAFServerName(AFServerHandle handle, char16_t* name, BridgeStatus status) {
  clearText(status);
  bridgeTrace("GetAFServerName: Enter");
  const auto* c = static_cast<const AFCONNECTION*>(handle);
  const char16_t* serverName = c ? c->serverName : nullptr;
  // The engine's buffer needs 401 units, 400 for the name and one for the NUL.
  if (name) copyTextBounded(serverName, name, afServerNameUnits);
  bridgeTrace("GetAFServerName: Exit, status=0x0, name=%s", tracedText(serverName));
}

void GetAFServerList(char16_t* names, int32_t* count, int32_t* total, BridgeStatus status) {
  clearText(status);
  bridgeTrace("GetAFServerList: Enter");
  // Each output may be NULL on its own; an empty list is a lone terminator with both counts at 0.
  if (names) names[0] = 0;
  if (count) *count = 0;
  if (total) *total = 0;
  bridgeTrace("GetAFServerList: Exit, status=0x0");
}

uint32_t BuildAFRequestURL(AFCONNECTION* c, BridgeStatus status, char16_t* url,
                           const char16_t* pathFormat, const char16_t* pathArgument, ...) {
  va_list pairs;
  va_start(pairs, pathArgument);
  // The result is held in rc so that va_end runs before the return. isWebIdText is the check for
  // pathArgument.
  const uint32_t rc =
      BuildWebRequestURLV(c, isWebIdText, status, url, pathFormat, pathArgument, pairs);
  va_end(pairs);
  return rc;
}
