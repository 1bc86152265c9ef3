// The web-bridge core: heap helpers and connect steps of a WebConnection, its release, the
// WebId-checked URL builder, GET and POST with the connection's credentials, the batch body
// writer and the growth of the bridges' arrays.
#include "rest/web.h"

#include <algorithm>
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "frame/unicase.h"

namespace {

// The length test comes first, so the comparison never reads past a text shorter than its prefix.
bool startsWithNoCase(const char16_t* text, int64_t length, const char16_t* prefix) {
  const int64_t n = wideLength(prefix);
  return length >= n && wideEqualIgnoringCase(text, n, prefix, n);
}

// The path and query of an absolute http(s) link, or NULL when it has none.
const char16_t* linkPathAndQuery(const char16_t* link) {
  const int64_t length = wideLength(link);
  int64_t at = 0;
  if (startsWithNoCase(link, length, u"https://")) at = 8;
  else if (startsWithNoCase(link, length, u"http://")) at = 7;
  else return nullptr;
  const int64_t authority = at;
  while (at < length && link[at] != u'/' && link[at] != u'?' && link[at] != u'#') ++at;
  if (at == authority) return nullptr;
  return link[at] == u'/' ? link + at : nullptr;
}

// Answers -1 for a unit that is no hex digit; percentDecoded relies on that to tell an escape from
// a plain '%'.
int hexValue(char16_t u) {
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

// The n units of text with each "%hh" as the unit it stands for, into out; their count.
int64_t percentDecoded(const char16_t* text, int64_t n, char16_t* out) {
  int64_t units = 0;
  for (int64_t i = 0; i < n; ++i) {
    // The escape needs two more units within n, so a '%' in either of the last two places is
    // copied as it is, and so is one followed by anything but two hex digits. "%2e%2E" gives the
    // two units "..", while "%zz" stays three units. The result is never longer than n and gets no
    // closing NUL.
    const int high = text[i] == u'%' && i + 2 < n ? hexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low >= 0) {
      out[units++] = static_cast<char16_t>(high * 16 + low);
      i += 2;
    } else {
      out[units++] = text[i];
    }
  }
  return units;
}

// A path and query that stands in a request line as it is, with its path under /piwebapi/.
bool isPiWebApiTarget(const char16_t* target) {
  const int64_t length = wideLength(target);
  if (!startsWithNoCase(target, length, u"/piwebapi/")) return false;
  int64_t pathEnd = length;
  // The character test covers the whole target, query included; only the first '?' ends the path,
  // as later ones belong to the query.
  for (int64_t i = 0; i < length; ++i) {
    const char16_t u = target[i];
    if (u <= 0x20 || u >= 0x7F || u == u'#' || u == u'\\') return false;
    if (u == u'?' && pathEnd == length) pathEnd = i;
  }
  // Dot segments would climb out of /piwebapi/ once the server resolves them, and it resolves
  // them after decoding: "%2e%2e" is "..", "%2f" and "%5c" separate segments too.
  char16_t path[restUrlUnits + 1];
  // Only the path is decoded and searched for dot segments; dots in the query are left alone.
  const int64_t units = percentDecoded(target, std::min<int64_t>(pathEnd, restUrlUnits), path);
  auto separates = [](char16_t u) { return u == u'/' || u == u'\\'; };
  for (int64_t i = 0; i < units; ++i) {
    if (!separates(path[i])) continue;
    int64_t dots = 0;
    while (i + 1 + dots < units && path[i + 1 + dots] == u'.') ++dots;
    const int64_t end = i + 1 + dots;
    // A segment is refused only when it is exactly one or two dots: in "/piwebapi/a/../b" the two
    // dots after the second separator are followed by another one, and a path ending in "/.."
    // meets end == units. "/..." with three dots and "/.x" with a letter after the dot both pass.
    if ((dots == 1 || dots == 2) && (end == units || separates(path[end]))) return false;
  }
  return true;
}

}  // namespace

// ---- connection -----------------------------------------------------------------------------

void* heapAlloc(WebConnection* connection, size_t bytes) {
  // Blocks come zero-filled from the connection's pool, so whatever is not freed singly goes with
  // the pool in releaseWebConnection.
  return objCall<kernelPoolAlloc>(connection->heap, bytes, kernelPoolZeroFill);
}
void heapFree(WebConnection* connection, void* block) {
  if (block) objCall<kernelPoolFree>(connection->heap, block);
}
char16_t* heapTextDup(WebConnection* connection, const char16_t* text) {
  return poolTextDup(connection->heap, text, wideLength(text));
}

// Joins lead, first, a backslash, second and tail into one heap block: a first pass adds up the
// lengths, a second copies. With empty lead and tail, "CORP" and "anna" give 4 + 1 + 4 = 9 units
// in a block of 10. The NUL that copyTextN writes after each part is overwritten by the next, and
// the last one closes the text. Answers NULL when the heap has no room.
char16_t* heapPathText(WebConnection* c, const char16_t* lead, const char16_t* first,
                       const char16_t* second, const char16_t* tail) {
  const char16_t* parts[] = {lead, first, u"\\", second, tail};
  int64_t units = 0;
  for (const char16_t* part : parts) units += wideLength(part);
  auto* text = static_cast<char16_t*>(heapAlloc(c, sizeof(char16_t) * (units + 1)));
  if (!text) return nullptr;
  int64_t at = 0;
  for (const char16_t* part : parts) {
    const int64_t n = wideLength(part);
    copyTextN(part, text + at, n);
    at += n;
  }
  return text;
}

uint32_t storeWebCredentials(WebConnection* c, const char16_t* host, uint32_t port,
                             const char16_t* domain, const char16_t* user,
                             const char16_t* password) {
  c->host = poolTextDup(c->heap, host, wideLength(host));
  c->port = port;
  if (domain && domain[0]) {
    c->user = heapPathText(c, u"", domain, user, u"");
  } else {
    c->user = poolTextDup(c->heap, user, wideLength(user));
  }
  c->password = poolTextDup(c->heap, password, wideLength(password));
  return c->host && c->user && c->password ? 0 : restStatusNoMemory;
}

// Stops at the first extension that does not load, with the message already set by
// loadQkExtension. Those loaded before it stay in the connection, where releaseWebObjects finds
// them; it tests each pointer, so the fields must be NULL before this runs.
uint32_t loadWebExtensions(WebConnection* c, BridgeStatus status) {
  c->qkhttp = static_cast<QkhttpExtension*>(loadQkExtension(c->kernel, c->journal, qkhttpName, status));
  if (!c->qkhttp) return restStatusNotMade;
  c->qkerest = static_cast<QkerestExtension*>(loadQkExtension(c->kernel, c->journal, qkerestName, status));
  if (!c->qkerest) return restStatusNotMade;
  c->qkejson = static_cast<QkejsonExtension*>(loadQkExtension(c->kernel, c->journal, qkejsonName, status));
  if (!c->qkejson) return restStatusNotMade;
  c->qketz = static_cast<QketzExtension*>(loadQkExtension(c->kernel, c->journal, qketzName, status));
  if (!c->qketz) return restStatusNotMade;
  return 0;
}

// Needs qkerest from loadWebExtensions; the instance made here is the one that the URL builders
// and every request of the connection use.
uint32_t createWebInstance(WebConnection* c, BridgeStatus status) {
  c->restRequest = tableCall<qkerestNewInstance>(c->qkerest, c->journal);
  if (c->restRequest) return 0;
  setErrorMessage(status, textNoInstance);
  return restStatusNotMade;
}

// Runs after createWebInstance, since the header is put on the instance itself and not handed over
// with each request.
uint32_t addCsrfHeader(WebConnection* c, BridgeStatus status) {
  if (tableCall<qkerestAddHeader>(c->restRequest, csrfHeader) != 0) {
    setErrorMessage(status, textCsrfRefused);
    return restStatusNotMade;
  }
  hostCall<hostLog>("%3zAdding CSRF HTTP header: 'X-Requested-With:message/http'.");
  return 0;
}

// Whichever order is asked for, the REST instance goes before the qkerest extension that made it;
// order only decides whether qkhttp is destroyed first or after qkejson. The pointers are not
// cleared, so this may run only once for a connection.
void releaseWebObjects(WebConnection* c, WebObjectOrder order) {
  if (order == WebObjectOrder::timeParserFirst && c->qkhttp) objCall<qkhttpDestroy>(c->qkhttp);
  if (c->restRequest) objCall<restInstanceDestroy>(c->restRequest);
  if (c->qkerest) objCall<qkerestDestroy>(c->qkerest);
  if (c->qkejson) objCall<qkejsonDestroy>(c->qkejson);
  if (order == WebObjectOrder::restFirst && c->qkhttp) objCall<qkhttpDestroy>(c->qkhttp);
  if (c->qketz) objCall<qketzDestroy>(c->qketz);
  // The password lies in the connection's heap, so it must be overwritten while that pool still
  // exists.
  if (c->password) std::memset(c->password, 0, sizeof(char16_t) * wideLength(c->password));
}

// The pool goes last: the stored password is still read and written by releaseWebObjects.
void releaseWebConnection(WebConnection* c) {
  releaseWebObjects(c);
  objCall<kernelPoolDestroy>(c->heap);
}

// ---- URLs -----------------------------------------------------------------------------------

int isWebIdText(const char16_t* text) {
  // An empty or NULL text is no WebId. Since '/', '?', '%' and '.' are refused, an accepted one
  // stays a single path segment and needs no encoding.
  if (!text || !text[0]) return 0;
  for (; *text; ++text) {
    const char16_t u = *text;
    const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') ||
                    (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
    if (!ok) return 0;
  }
  return 1;
}

uint32_t BuildWebLinkURL(WebConnection* c, const char16_t* link, char16_t* url,
                         BridgeStatus status) {
  const char16_t* target = link ? linkPathAndQuery(link) : nullptr;
  if (!target || !isPiWebApiTarget(target)) {
    setErrorMessage(status, textForeignLink, link ? link : u"");
    return restStatusForeignLink;
  }
  // The target goes in as the one argument of "%s": a '%' in it is never a format.
  return restBuildUrl(c->restRequest, c->journal, status, url, c->host, c->port, u"%s", target,
                      nullptr);
}

uint32_t appendWebQueryKey(char16_t* url, int64_t capacity, const char16_t* name,
                           const char16_t* value, BridgeStatus status) {
  const int64_t before = wideLength(url);
  const int64_t after = restAddQueryParam(url, capacity, name, value);
  // A full success adds the separator, the name, '=' and at least one unit of value. With 100
  // units before and a name of 10, that is more than 112. A parameter that does not fit answers
  // -1, a value that cannot be encoded answers 100 and an empty value 112, so all three fail here.
  if (after > before + wideLength(name) + 2) return 0;
  // Cuts the URL back to what it was, since an empty value leaves "name=" behind.
  url[before] = 0;
  setErrorMessage(status, textValueTooLong, name);
  return restStatusValueTooLong;
}

// The path goes through restBuildUrl without pairs, then the pairs are appended one by one. The
// list alternates names and values and must end with a NULL name. On failure url may already hold
// the path and some keys, so it is usable only when 0 is returned.
uint32_t BuildWebRequestURLV(WebConnection* c, PathArgumentCheck check, BridgeStatus status,
                             char16_t* url, const char16_t* pathFormat,
                             const char16_t* pathArgument, va_list pairs) {
  // A format without "%s" takes no argument, so pathArgument may then be NULL and is not checked.
  const bool takesArgument = wideFind(pathFormat, wideLength(pathFormat), u"%s", 2) >= 0;
  if (takesArgument && !(pathArgument && check(pathArgument))) {
    setErrorMessage(status, textBadWebId, pathArgument ? pathArgument : u"");
    return restStatusBadWebId;
  }
  uint32_t rc = restBuildUrl(c->restRequest, c->journal, status, url, c->host, c->port,
                             pathFormat, pathArgument, nullptr);
  if (rc != 0) return rc;
  // Query keys through restAddQueryParam, which encodes each value once; one that does not
  // fit fails the URL rather than leaving a filter or a name out.
  for (;;) {
    const char16_t* name = va_arg(pairs, const char16_t*);
    if (!name) break;
    const char16_t* value = va_arg(pairs, const char16_t*);
    // An optional key is left out by passing a NULL or empty value. The value has been taken from
    // the list by now, so the next va_arg reads a name again.
    if (!value || !value[0]) continue;
    if ((rc = appendWebQueryKey(url, restUrlUnits, name, value, status)) != 0) return rc;
  }
  return 0;
}

// The path argument must be a WebId here; a caller with another kind of argument passes its own
// check to BuildWebRequestURLV.
uint32_t BuildWebRequestURL(WebConnection* c, BridgeStatus status, char16_t* url,
                            const char16_t* pathFormat, const char16_t* pathArgument, ...) {
  va_list pairs;
  va_start(pairs, pathArgument);
  const uint32_t rc =
      BuildWebRequestURLV(c, isWebIdText, status, url, pathFormat, pathArgument, pairs);
  va_end(pairs);
  return rc;
}

// ---- requests -------------------------------------------------------------------------------

uint32_t connectionGet(WebConnection* c, const char16_t* url, JsonNode** document,
                       BridgeStatus status) {
  return SubmitUrlAndParseResponse(c->restRequest, c->qkejson, c->journal, c->authMode, c->user,
                                   c->password, url, document, status);
}

uint32_t connectionGetTraced(WebConnection* c, const char16_t* url, JsonNode** document,
                             const char* routine, BridgeStatus status) {
  *document = nullptr;
  // On failure a partly built document is freed here and *document is NULL again, so the caller
  // has a document to free only after a 0.
  const uint32_t rc = connectionGet(c, url, document, status);
  if (rc != 0) {
    bridgeTrace("%s: Parsing response failed, status=0x%x", routine, rc);
    jsonFree(*document);
    *document = nullptr;
  }
  return rc;
}

uint32_t connectionGetItemsTraced(WebConnection* c, const char16_t* url,
                                  const JsonItemReader& items, JsonNode** document,
                                  const char* routine, BridgeStatus status) {
  *document = nullptr;
  // Same ownership as connectionGetTraced, but the response goes through the caller's item reader.
  const uint32_t rc = SubmitUrlAndParseItems(c->restRequest, c->qkejson, c->journal, c->authMode,
                                             c->user, c->password, url, items, document, status);
  if (rc != 0) {
    bridgeTrace("%s: Parsing response failed, status=0x%x", routine, rc);
    jsonFree(*document);
    *document = nullptr;
  }
  return rc;
}

namespace {

// Every batch answers with a document; without one each sub-request would look empty.
uint32_t batchAnswered(uint32_t rc, JsonNode* document, BridgeStatus status) {
  // An error from the request passes through with its own message; only a success without a
  // document is turned into a failure.
  if (rc == 0 && !document) {
    setErrorMessage(status, textParseFailed);
    rc = jsonStatusBadPath;
  }
  return rc;
}

}  // namespace

uint32_t connectionPost(WebConnection* c, const char16_t* url, const void* body,
                        uint64_t bodyBytes, JsonNode** document, BridgeStatus status) {
  const uint32_t rc = PostUrlAndParseResponse(c->restRequest, c->qkejson, c->journal,
                                              c->authMode, c->user, c->password, url, body,
                                              bodyBytes, document, status);
  // Unlike the traced GETs, a failure here frees nothing: *document stays as the request left it.
  return batchAnswered(rc, *document, status);
}

uint32_t connectionPostItems(WebConnection* c, const char16_t* url, const void* body,
                             uint64_t bodyBytes, const JsonItemReader& items,
                             JsonNode** document, BridgeStatus status) {
  const uint32_t rc = PostUrlAndParseItems(c->restRequest, c->qkejson, c->journal, c->authMode,
                                           c->user, c->password, url, body, bodyBytes, items,
                                           document, status);
  return batchAnswered(rc, *document, status);
}

// ---- batch bodies ---------------------------------------------------------------------------

uint32_t beginBatchBody(QkejsonExtension* qkejson, HostJournal* journal, KernelPool* pool,
                        JsonWriterHandle** writer) {
  // The handle comes from the caller's pool and lives as long as that pool. When jsonWriterCreate
  // fails it is not freed singly, and *writer is left unset.
  auto* w = static_cast<JsonWriterHandle*>(
      objCall<kernelPoolAlloc>(pool, sizeof(JsonWriterHandle), kernelPoolZeroFill));
  if (!w) return restStatusNoMemory;
  w->pool = pool;
  if (uint32_t rc = jsonWriterCreate(qkejson, journal, w)) return rc;
  // Opens the nameless root object; each sub-request becomes a member of it named by its id, and
  // endBatchBody closes it.
  jsonWriterBeginObject(w, nullptr);
  *writer = w;
  return 0;
}

void writeBatchGet(JsonWriterHandle* w, const char16_t* id, const char16_t* resource,
                   const char16_t* cacheControl) {
  jsonWriterBeginObject(w, id);
  jsonWriterNameValue(w, u"Method", u"GET");
  jsonWriterNameValue(w, u"Resource", resource);
  // Without a cacheControl text the sub-request has no Headers object at all.
  if (cacheControl) {
    jsonWriterBeginObject(w, u"Headers");
    jsonWriterNameValue(w, u"Cache-Control", cacheControl);
    jsonWriterEnd(w);
  }
  jsonWriterEnd(w);
}

// Writes a sub-request whose resource is a template filled from the result of another: parentId
// names the request it waits for, and parameter selects the values from that answer. Each
// jsonWriterEnd closes the innermost open object or array, so the last one closes the sub-request
// itself.
void writeTemplateRequest(JsonWriterHandle* w, const char16_t* id, const char16_t* resource,
                          const char16_t* parameter, const char16_t* parentId) {
  jsonWriterBeginObject(w, id);
  jsonWriterNameValue(w, u"Method", u"GET");
  jsonWriterBeginObject(w, u"RequestTemplate");
  jsonWriterNameValue(w, u"Resource", resource);
  jsonWriterEnd(w);
  jsonWriterBeginArray(w, u"Parameters");
  jsonWriterString(w, parameter);
  jsonWriterEnd(w);
  jsonWriterBeginArray(w, u"ParentIds");
  jsonWriterString(w, parentId);
  jsonWriterEnd(w);
  jsonWriterEnd(w);
}

uint32_t endBatchBody(JsonWriterHandle* w, JsonWriterHandle** out) {
  // Closes the root object from beginBatchBody, so every sub-request must have been ended before.
  // The output is asked for only once the JSON is complete.
  jsonWriterEnd(w);
  jsonWriterOutput(w);
  if (!w->output) return restStatusNotMade;
  *out = w;
  return 0;
}

// ---- lists ----------------------------------------------------------------------------------

uint32_t growArray(KernelPool* pool, void** array, size_t entryBytes, int32_t* capacity,
                   int32_t newCapacity, bool zeroFill) {
  // On failure *array and *capacity keep their old values, so the list stays usable at its old
  // size. newCapacity counts entries, not bytes: 64 entries of 16 bytes ask for 1024. It must not
  // be negative, as the cast would make it a huge size.
  void* grown = objCall<kernelPoolRealloc>(pool, *array,
                                           entryBytes * static_cast<size_t>(newCapacity),
                                           zeroFill ? kernelPoolZeroFill : 0u);
  if (!grown) return restStatusNoMemory;
  *array = grown;
  *capacity = newCapacity;
  return 0;
}
