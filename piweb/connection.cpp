// The connection of the PI web bridge: ConnectPIServer and its release, the data server list,
// the server name, the refused server list, the WebId-checked request URLs and the messages
// every request file writes (point paths, a point not found, a refusal).
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "frame/unicase.h"
#include "host/services.h"
#include "piweb/bridge.h"
#include "piweb/messages.h"
#include "piweb/request.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"

namespace {

// Opens and closes connections to the web service and supplies the URLs and message texts that
// other request code builds on. ConnectPIServer creates a journal and a pool, allocates the
// connection from that pool and hands it to connectSteps, which sets up the web instance, probes
// authentication and batch support, fetches the data server list and picks one entry. That entry,
// c->server, points into c->servers and later supplies the name in point paths and messages. A
// failure at any step releases the connection and returns null with a message in the status.
constexpr int32_t serverGrowth = 10;      // entries the server list grows by

// The data server list of the reply into the connection; a missing member ends it, no failure.
uint32_t ParseDataServerInfo(PIWebConnection* c, JsonNode* document) {
  bridgeTrace("ParseDataServerInfo: Enter");
  uint32_t rc = 0;
  for (int32_t i = 0;; ++i) {
    // Room is made before the entry is touched, and before its reference is taken, since growing
    // may move the array. Capacity goes 0, 10, 20; a reply with exactly ten servers still grows to
    // 20, because the eleventh lookup is what finds the end.
    if (i >= c->serverCapacity) {
      if (growArray(c->heap, &c->servers, &c->serverCapacity,
                    c->serverCapacity + serverGrowth) != 0) {
        bridgeTrace("ParseDataServerInfo: cannot allocate %d bytes for datasever information",
                    static_cast<int>(sizeof(DataServerEntry) * serverGrowth));
        rc = restStatusNoMemory;
        break;
      }
    }
    DataServerEntry& e = c->servers[i];
    e.connection = c;
    char16_t path[64];
    formatText(path, 63, u"{Items[%d]}", i);
    JsonNode* item = nullptr;
    if (jsonFindNode(document, path, &item) != 0) {
      bridgeTrace("ParseDataServerInfo: Cannot find dataserver element, assuming no more nodes exist");
      break;
    }
    if (jsonGetStringAlloc(c->heap, item, u"{Name}", &e.Name) != 0) {
      bridgeTrace("ParseDataServerInfo: Cannot find dataserver name, assuming no more nodes exist");
      break;
    }
    bridgeTrace("ParseDataServerInfo: Getting information for host %s",
                traceText(e.Name, wideLength(e.Name)));
    if (jsonGetStringAlloc(c->heap, item, u"{Id}", &e.Id) != 0) {
      bridgeTrace("ParseDataServerInfo: Cannot find PI dataserver id");
      break;
    }
    if (jsonGetStringAlloc(c->heap, item, u"{WebId}", &e.WebId) != 0) {
      bridgeTrace("ParseDataServerInfo: Cannot find PI dataserver webId");
      break;
    }
    if (jsonGetStringAlloc(c->heap, item, u"{ServerVersion}", &e.ServerVersion) != 0) {
      bridgeTrace("ParseDataServerInfo: Cannot find PI dataserver serverVersion");
      break;
    }
    // Counted only after all four texts were read. If Items[2] lacks its WebId, the count stays 2
    // and later items are not looked at.
    c->serverCount = i + 1;
  }
  bridgeTrace("ParseDataServerInfo: Exit, status=0x%x", rc);
  return rc;
}

// The entry the caller's server text names, spelled as the caller spelled it; NULL for none.
DataServerEntry* chooseServer(PIWebConnection* c, const char16_t* server) {
  const int64_t length = wideLength(server);
  if (length == 0) return c->servers;
  for (int32_t i = 0; i < c->serverCount; ++i) {
    DataServerEntry& e = c->servers[i];
    if (!e.Name) continue;
    if (!wideEqualIgnoringCase(e.Name, wideLength(e.Name), server, length)) continue;
    // After the match only letter case can differ, so the name is overwritten in place. Asking for
    // PISRV when the reply says pisrv makes later paths and messages show PISRV.
    copyTextN(server, e.Name, length);
    return &e;
  }
  return nullptr;
}

// Nothing made here is undone on failure except the JSON document; the caller releases the whole
// connection on a nonzero result. The order matters, as the steps from the content type onward
// work on c->restRequest.
uint32_t connectSteps(PIWebConnection* c, const char16_t* host, bool csrf, uint32_t port,
                      const char16_t* server, const char16_t* domain, const char16_t* user,
                      const char16_t* password, BridgeStatus status) {
  uint32_t rc = storeWebCredentials(c, host, port, domain, user, password);
  if (rc == 0) rc = loadWebExtensions(c, status);
  if (rc == 0) rc = createWebInstance(c, status);
  if (rc != 0) return rc;
  restAddJsonContentType(c->restRequest);
  if (csrf && (rc = addCsrfHeader(c, status)) != 0) return rc;

  HostNls* nls = objWord<kernelNls>(kernel);
  const auto* session = contextWord<const uint8_t*>(ctxSessionEncoding);
  uint32_t encodingId = 0;
  // Copied bytewise because the id sits at a byte offset in the session block. Without a session
  // the id stays 0.
  if (session) std::memcpy(&encodingId, session + sessionEncodingIdOffset, sizeof encodingId);
  EncodingInfo info{};
  // Only the result code counts: a missing NLS service or a failed lookup ends the connection
  // attempt.
  rc = nls ? objCall<nlsEncodingInfo>(nls, encodingId, &info) : restStatusNotMade;
  if (rc != 0) return rc;

  // Must come before the batch check, which takes the detected mode as an argument.
  c->authMode = restProbeAuthMode(c->restRequest, c->journal, c->host,
                                  static_cast<int32_t>(c->port), c->user, c->password);
  // LookupTagListPoints reads this to decide whether a TAGLIST snapshot goes out as one batch or
  // point by point.
  c->batchCapable = static_cast<uint32_t>(
      restBatchCheck(c->restRequest, c->qkejson, c->journal, c->host,
                     static_cast<int32_t>(c->port), c->authMode, c->user, c->password));

  char16_t url[restUrlUnits + 1];
  rc = BuildPIRequestURL(c, status, url, u"/piwebapi/dataservers", nullptr, nullptr);
  if (rc != 0) {
    bridgeTrace("ConnectPIServer: Building URL response failed, status=0x%x", rc);
    return rc;
  }
  JsonNode* document = nullptr;
  rc = connectionGetTraced(c, url, &document, "ConnectPIServer", status);
  if (rc != 0) return rc;
  rc = ParseDataServerInfo(c, document);
  // Freed before rc is tested, so both outcomes release it. The server entries keep their own
  // texts from the connection's heap.
  jsonFree(document);
  if (rc != 0) return rc;

  // Chosen only after parsing has finished, because a growing array could leave an earlier pointer
  // dangling.
  c->server = chooseServer(c, server);
  if (!c->server) {
    setErrorMessage(status, textServerNotFound, server);
    return restStatusNotPresent;
  }
  return 0;
}

}  // namespace

// ---- URLs -------------------------------------------------------------------------------------

uint32_t BuildPIRequestURLV(PIWebConnection* connection, BridgeStatus status, char16_t* url,
                            const char16_t* pathFormat, const char16_t* pathArgument,
                            va_list pairs) {
  // The caller starts and ends pairs, and must not read further arguments from it after this call.
  return BuildWebRequestURLV(connection, isWebIdText, status, url, pathFormat, pathArgument,
                             pairs);
}

// url needs room for restUrlUnits + 1 units, as the callers here declare it. A call without pairs
// still passes a closing nullptr after pathArgument.
uint32_t BuildPIRequestURL(PIWebConnection* connection, BridgeStatus status, char16_t* url,
                           const char16_t* pathFormat, const char16_t* pathArgument, ...) {
  va_list pairs;
  va_start(pairs, pathArgument);
  uint32_t rc = BuildPIRequestURLV(connection, status, url, pathFormat, pathArgument, pairs);
  va_end(pairs);
  return rc;
}

// ---- the messages of the request files --------------------------------------------------

const char16_t* serverNameOf(PIWebConnection* c) {
  // Gives empty text rather than null, so the result can go straight into a %s. The pointer
  // belongs to the server entry and lasts no longer than the connection.
  return c && c->server && c->server->Name ? c->server->Name : u"";
}

// Server PISRV and tag Flow1 give \\PISRV\Flow1. The array bound in the parameter is not enforced
// by the language, so callers must supply pointPathUnits + 1 units themselves.
void formatPointPath(PIWebConnection* c, const char16_t* tag, char16_t out[pointPathUnits + 1]) {
  formatText(out, pointPathUnits, u"\\\\%s\\%s", serverNameOf(c), tag ? tag : u"");
}

void writePointNotFound(PIWebConnection* c, const char16_t* tag, BridgeStatus status) {
  setErrorMessage(status, textPointNotFound, serverNameOf(c), tag ? tag : u"");
}

void writeRefusal(BridgeStatus status, const char16_t* what) {
  setErrorMessage(status, textRefusal, what);
}

// ---- operations ---------------------------------------------------------------------------------

void GetPIServerList(char16_t*, int32_t*, int32_t*, BridgeStatus status) {
  // The list and count arguments are left unwritten; the status is the only output.
  clearText(status);
  writeRefusal(status, u"GetPIServerList");
}

PIConnectionHandle ConnectPIServer(const char16_t* host, uint32_t port, char16_t* server,
                                   char16_t*, const char16_t* domain, const char16_t* user,
                                   const char16_t* password, BridgeStatus status) {
  clearText(status);
  const uint8_t zeroed[64] = {};
  HostJournal* journal = objCall<kernelCreateJournal>(kernel, zeroed, 0, "zovpinet");
  KernelPool* heap = objCall<kernelCreatePool>(kernel, zeroed, journal, nullptr);
  PIWebConnection* c = nullptr;
  // Preset so that a pool or connection that could not be allocated is traced as a memory
  // shortage.
  uint32_t rc = restStatusNoMemory;
  if (heap) {
    // The zero fill is relied on: the server list starts with null, capacity 0 and count 0, which
    // ParseDataServerInfo grows from.
    c = static_cast<PIWebConnection*>(
        objCall<kernelPoolAlloc>(heap, sizeof(PIWebConnection), kernelPoolZeroFill));
    // Until the connection exists there is nothing for releaseWebConnection to work on, so the
    // pool is destroyed directly.
    if (!c) objCall<kernelPoolDestroy>(heap);
  }
  if (c) {
    c->kernel = kernel;
    c->journal = journal;
    c->heap = heap;
    // The CSRF request is carried in the unit behind the host's terminator: for "web" that is
    // index 4. Any non-null host must therefore have a readable unit there.
    const bool csrf = host && host[wideLength(host) + 1] == csrfMarker;
    rc = connectSteps(c, host ? host : u"", csrf, port, server ? server : u"", domain, user, password,
                      status);
    if (rc == 0) return c;
    releaseWebConnection(c);
  }
  // Some steps fail with a code only; this gives the caller a text without replacing a more
  // specific one.
  if (status && !status[0]) setErrorMessage(status, textConnectUnspecified);
  bridgeTrace("ConnectPIServer: Exit, status=0x%x", rc);
  return nullptr;
}

void DisconnectPIServer(PIConnectionHandle handle, BridgeStatus status) {
  clearText(status);
  if (handle) releaseWebConnection(static_cast<PIWebConnection*>(handle));
}

void GetPIServerName(PIConnectionHandle handle, char16_t* server, char16_t* collectiveMember,
                     char16_t* role, BridgeStatus) {
  // These two outputs come back empty whatever the connection; only the server name is filled in.
  clearText(collectiveMember);
  clearText(role);
  const auto* c = static_cast<const PIWebConnection*>(handle);
  const char16_t* name = c && c->server ? c->server->Name : nullptr;
  // The limit leaves a unit for the terminator, so the caller's buffer must hold serverTextUnits
  // units.
  if (server) copyTextBounded(name, server, static_cast<int64_t>(serverTextUnits) - 1);
}
