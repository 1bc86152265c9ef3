// The connection of the PI web bridge: ConnectPIServer and its release, the server name, the
// refused server list, the request URLs of the connection and its GET and POST.
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "frame/unicase.h"
#include "host/services.h"
#include "piweb/bridge.h"
#include "piweb/request.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"

namespace {

constexpr char16_t csrfHeader[] = u"X-Requested-With:message/http";
constexpr int64_t domainUserUnits = 264;  // "%s\%s" of domain and user, without the NUL
constexpr int32_t serverGrowth = 10;      // entries the server list grows by

// Every object of the connection but its journal, each through its own destroy method; the
// password is wiped before the heap goes.
void releaseConnection(PIWebConnection* c) {
  if (c->restRequest) objCall<restInstanceDestroy>(c->restRequest);
  if (c->qkerest) objCall<qkerestDestroy>(c->qkerest);
  if (c->qkejson) objCall<qkejsonDestroy>(c->qkejson);
  if (c->qkhttp) objCall<qkhttpDestroy>(c->qkhttp);
  if (c->qketz) objCall<qketzDestroy>(c->qketz);
  if (c->password) std::memset(c->password, 0, sizeof(char16_t) * wideLength(c->password));
  objCall<kernelPoolDestroy>(c->heap);
}

// The data server list of the reply into the connection; a missing member ends it, no failure.
uint32_t ParseDataServerInfo(PIWebConnection* c, JsonNode* document) {
  bridgeTrace("ParseDataServerInfo: Enter");
  uint32_t rc = 0;
  for (int32_t i = 0;; ++i) {
    if (i >= c->serverCapacity) {
      const size_t bytes = sizeof(DataServerEntry) * (c->serverCapacity + serverGrowth);
      auto* grown = static_cast<DataServerEntry*>(
          objCall<kernelPoolRealloc>(c->heap, c->servers, bytes, kernelPoolZeroFill));
      if (!grown) {
        bridgeTrace("ParseDataServerInfo: cannot allocate %d bytes for datasever information",
                    static_cast<int>(sizeof(DataServerEntry) * serverGrowth));
        rc = restStatusNoMemory;
        break;
      }
      c->servers = grown;
      c->serverCapacity += serverGrowth;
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
    copyTextN(server, e.Name, length);
    return &e;
  }
  return nullptr;
}

uint32_t connectSteps(PIWebConnection* c, const char16_t* host, bool csrf, uint32_t port,
                      const char16_t* server, const char16_t* domain, const char16_t* user,
                      const char16_t* password, BridgeStatus status) {
  c->host = poolTextDup(c->heap, host, wideLength(host));
  c->port = port;
  if (domain && domain[0]) {
    char16_t domainUser[domainUserUnits + 1];
    formatText(domainUser, domainUserUnits, u"%s\\%s", domain, user ? user : u"");
    c->user = poolTextDup(c->heap, domainUser, wideLength(domainUser));
  } else {
    c->user = poolTextDup(c->heap, user, wideLength(user));
  }
  c->password = poolTextDup(c->heap, password, wideLength(password));
  if (!c->host || !c->user || !c->password) return restStatusNoMemory;

  c->qkhttp = static_cast<QkhttpExtension*>(loadQkExtension(kernel, c->journal, qkhttpName, status));
  if (!c->qkhttp) return restStatusNotMade;
  c->qkerest = static_cast<QkerestExtension*>(loadQkExtension(kernel, c->journal, qkerestName, status));
  if (!c->qkerest) return restStatusNotMade;
  c->qkejson = static_cast<QkejsonExtension*>(loadQkExtension(kernel, c->journal, qkejsonName, status));
  if (!c->qkejson) return restStatusNotMade;
  c->qketz = static_cast<QketzExtension*>(loadQkExtension(kernel, c->journal, qketzName, status));
  if (!c->qketz) return restStatusNotMade;

  c->restRequest = tableCall<qkerestNewInstance>(c->qkerest, c->journal);
  if (!c->restRequest) {
    setErrorMessage(status, u"Unable to Create QKEREST instance.");
    return restStatusNotMade;
  }
  restAddJsonContentType(c->restRequest);
  if (csrf) {
    if (tableCall<qkerestAddHeader>(c->restRequest, csrfHeader) != 0) {
      setErrorMessage(status, u"Unable to add requested CSRF HTTP header.");
      return restStatusNotMade;
    }
    hostCall<hostLog>("%3zAdding CSRF HTTP header: 'X-Requested-With:message/http'.");
  }

  HostNls* nls = objWord<kernelNls>(kernel);
  const auto* session = contextWord<const uint8_t*>(ctxSessionEncoding);
  uint32_t encodingId = 0;
  if (session) std::memcpy(&encodingId, session + sessionEncodingIdOffset, sizeof encodingId);
  EncodingInfo info{};
  uint32_t rc = nls ? objCall<nlsEncodingInfo>(nls, encodingId, &info) : restStatusNotMade;
  if (rc != 0) return rc;

  c->authMode = restProbeAuthMode(c->restRequest, c->journal, c->host,
                                  static_cast<int32_t>(c->port), c->user, c->password);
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
  jsonFree(document);
  if (rc != 0) return rc;

  c->server = chooseServer(c, server);
  if (!c->server) {
    setErrorMessage(status, u"PI Server '%s' not found.", server);
    return restStatusNotPresent;
  }
  return 0;
}

}  // namespace

// ---- helpers of the bridge --------------------------------------------------------------------

void* heapAlloc(PIWebConnection* connection, size_t bytes) {
  return objCall<kernelPoolAlloc>(connection->heap, bytes, kernelPoolZeroFill);
}
void heapFree(PIWebConnection* connection, void* block) {
  if (block) objCall<kernelPoolFree>(connection->heap, block);
}
char16_t* heapTextDup(PIWebConnection* connection, const char16_t* text) {
  return poolTextDup(connection->heap, text, wideLength(text));
}

int isWebIdText(const char16_t* text) {
  if (!text || !text[0]) return 0;
  for (; *text; ++text) {
    const char16_t u = *text;
    const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') ||
                    (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
    if (!ok) return 0;
  }
  return 1;
}

uint32_t BuildPIRequestURLV(PIWebConnection* connection, BridgeStatus status, char16_t* url,
                            const char16_t* pathFormat, const char16_t* pathArgument,
                            va_list pairs) {
  const bool takesWebId = wideFind(pathFormat, wideLength(pathFormat), u"%s", 2) >= 0;
  if (takesWebId && !isWebIdText(pathArgument)) {
    setErrorMessage(status, u"The server sent the WebId '%s', which cannot stand in a URL.",
                    pathArgument ? pathArgument : u"");
    return urlBadWebId;
  }
  uint32_t rc = restBuildUrl(connection->restRequest, connection->journal, status, url,
                             connection->host, connection->port, pathFormat, pathArgument,
                             nullptr);
  if (rc != 0) return rc;
  // Query keys through restAddQueryParam, which encodes each value once; one that does not
  // fit fails the URL rather than leaving a filter or a name out.
  for (;;) {
    const char16_t* name = va_arg(pairs, const char16_t*);
    if (!name) break;
    const char16_t* value = va_arg(pairs, const char16_t*);
    if (!value || !value[0]) continue;
    const int64_t before = wideLength(url);
    const int64_t after = restAddQueryParam(url, restUrlUnits, name, value);
    if (after <= before + wideLength(name) + 2) {
      url[before] = 0;
      setErrorMessage(status, u"The value of '%s' is too long for a PI Web API URL.", name);
      return urlValueTooLong;
    }
  }
  return 0;
}

uint32_t BuildPIRequestURL(PIWebConnection* connection, BridgeStatus status, char16_t* url,
                           const char16_t* pathFormat, const char16_t* pathArgument, ...) {
  va_list pairs;
  va_start(pairs, pathArgument);
  uint32_t rc = BuildPIRequestURLV(connection, status, url, pathFormat, pathArgument, pairs);
  va_end(pairs);
  return rc;
}

uint32_t connectionGet(PIWebConnection* c, const char16_t* url, JsonNode** document,
                       BridgeStatus status) {
  return SubmitUrlAndParseResponse(c->restRequest, c->qkejson, c->journal, c->authMode, c->user,
                                   c->password, url, document, status);
}

uint32_t connectionGetTraced(PIWebConnection* c, const char16_t* url, JsonNode** document,
                             const char* routine, BridgeStatus status) {
  *document = nullptr;
  const uint32_t rc = connectionGet(c, url, document, status);
  if (rc != 0) {
    bridgeTrace("%s: Parsing response failed, status=0x%x", routine, rc);
    jsonFree(*document);
    *document = nullptr;
  }
  return rc;
}

uint32_t connectionPost(PIWebConnection* c, const char16_t* url, const void* body,
                        uint64_t bodyBytes, JsonNode** document, BridgeStatus status) {
  uint32_t rc = PostUrlAndParseResponse(c->restRequest, c->qkejson, c->journal, c->authMode,
                                        c->user, c->password, url, body, bodyBytes, document,
                                        status);
  // Every batch answers with a document; without one each sub-request would look empty.
  if (rc == 0 && !*document) {
    setErrorMessage(status, u"Parsing JSON response failed.");
    rc = jsonStatusBadPath;
  }
  return rc;
}

// ---- operations ---------------------------------------------------------------------------------

void GetPIServerList(char16_t*, int32_t*, int32_t*, BridgeStatus status) {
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
  uint32_t rc = restStatusNoMemory;
  if (heap) {
    c = static_cast<PIWebConnection*>(
        objCall<kernelPoolAlloc>(heap, sizeof(PIWebConnection), kernelPoolZeroFill));
    if (!c) objCall<kernelPoolDestroy>(heap);
  }
  if (c) {
    c->kernel = kernel;
    c->journal = journal;
    c->heap = heap;
    const bool csrf = host && host[wideLength(host) + 1] == csrfMarker;
    rc = connectSteps(c, host ? host : u"", csrf, port, server ? server : u"", domain, user, password,
                      status);
    if (rc == 0) return c;
    releaseConnection(c);
  }
  if (status && !status[0]) setErrorMessage(status, u"Unspecified error during ConnectPIServer.");
  bridgeTrace("ConnectPIServer: Exit, status=0x%x", rc);
  return nullptr;
}

void DisconnectPIServer(PIConnectionHandle handle, BridgeStatus status) {
  clearText(status);
  if (handle) releaseConnection(static_cast<PIWebConnection*>(handle));
}

void GetPIServerName(PIConnectionHandle handle, char16_t* server, char16_t* collectiveMember,
                     char16_t* role, BridgeStatus) {
  clearText(collectiveMember);
  clearText(role);
  const auto* c = static_cast<const PIWebConnection*>(handle);
  const char16_t* name = c && c->server ? c->server->Name : nullptr;
  if (server) copyTextBounded(name, server, static_cast<int64_t>(serverTextUnits) - 1);
}
