// The web-bridge core: the connection record both web bridges begin theirs with, its heap
// helpers, the connect steps they share, the WebId-checked URL builder, GET and POST with the
// connection's credentials, the batch body writer and the array growth of their lists.
//
//   struct PIWebConnection : WebConnection { ... };      // the bridge's own fields behind
//   char16_t url[restUrlUnits + 1];
//   BuildWebRequestURL(c, status, url, u"/piwebapi/points/%s", webId, u"selectedFields", f, nullptr);
//   JsonNode* document = nullptr;
//   uint32_t rc = connectionGetTraced(c, url, &document, "SnapShot", status);
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "host/bridgestatus.h"
#include "host/extensions.h"
#include "host/objects.h"
#include "host/services.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "rest/webstatus.h"

// ---- connection -----------------------------------------------------------------------------

// What every web connection holds: allocated zero-filled from its own heap, which goes whole
// when the connection is released.
struct WebConnection {
  HostKernel* kernel;          // the module's kernel global
  HostJournal* journal;        // the connection's messages; whose bridge made it releases it
  KernelPool* heap;            // the record behind this one, its texts and every request block
  RestAuthMode authMode;       // found by the probe at connect; sent with every request
  char16_t* host;              // host text, without the CSRF marker
  uint32_t port;               // 0 = not given
  char16_t* user;              // "DOMAIN\user" when a domain was given, else the user
  char16_t* password;          // wiped before the heap goes
  QkhttpExtension* qkhttp;     // loaded but not called
  QkerestExtension* qkerest;   // the REST extension
  RestInstance* restRequest;   // carries the JSON and, when asked, the CSRF header
  QkejsonExtension* qkejson;   // parser and writer
  QketzExtension* qketz;       // time zones
};

// Trace of a web bridge: one line through hostTrace while trace byte 55 is on. UTF-16
// arguments go in through traceText.
template <class... Args>
inline void bridgeTrace(const char* format, Args... args) {
  if (traceOn(traceRoutinesByte)) hostCall<hostTrace>(format, args...);
}

// Zero-filled block of the connection's heap; NULL when no memory.
void* heapAlloc(WebConnection* connection, size_t bytes);
void heapFree(WebConnection* connection, void* block);
// A copy of the text (NULL gives "") in the heap; NULL when no memory.
char16_t* heapTextDup(WebConnection* connection, const char16_t* text);

// The header a host text asks for with the marker behind its NUL (the marker belongs to each
// bridge's contract with its engine).
inline constexpr char16_t csrfHeader[] = u"X-Requested-With:message/http";

// lead, first, a backslash, second and tail in one heap block sized from its parts: the
// "DOMAIN\user" of a connect and the "\\server\database" paths are never cut, so a long part
// cannot make them name something else. NULL texts count as empty; NULL when no memory.
char16_t* heapPathText(WebConnection* connection, const char16_t* lead, const char16_t* first,
                       const char16_t* second, const char16_t* tail);

// The connection's host, port, user (heapPathText of a non-empty domain and the user) and
// password as heap copies; restStatusNoMemory when one cannot be made.
uint32_t storeWebCredentials(WebConnection* connection, const char16_t* host, uint32_t port,
                             const char16_t* domain, const char16_t* user,
                             const char16_t* password);
// qkhttp, qkerest, qkejson, qketz, in this order; the first that does not load ends the step
// with restStatusNotMade (the loader wrote the message).
uint32_t loadWebExtensions(WebConnection* connection, BridgeStatus status);
// The connection's REST instance; restStatusNotMade with its message when none is made.
uint32_t createWebInstance(WebConnection* connection, BridgeStatus status);
// The CSRF header on the REST instance and its log line; restStatusNotMade with its message
// when the instance refuses it.
uint32_t addCsrfHeader(WebConnection* connection, BridgeStatus status);
// The order in which a bridge's disconnect destroys the connection's objects.
enum class WebObjectOrder {
  restFirst,        // restRequest, qkerest, qkejson, qkhttp, qketz
  timeParserFirst,  // qkhttp, restRequest, qkerest, qkejson, qketz
};
// Every object of the connection but its journal and heap, each through its own destroy
// method, in the order given; the password is wiped.
void releaseWebObjects(WebConnection* connection, WebObjectOrder order = WebObjectOrder::restFirst);
// releaseWebObjects, then the heap with the record.
void releaseWebConnection(WebConnection* connection);

// ---- URLs -----------------------------------------------------------------------------------

// What a path argument must be to stand in a URL path as it is; 1 when it may.
using PathArgumentCheck = int (*)(const char16_t* argument);

// 1 when the text is a non-empty WebId as the server hands them out (letters, digits, '-', '_'),
// which can stand in a URL path as it is.
int isWebIdText(const char16_t* text);

// "https://host[:port]" + pathFormat with its one argument + the query keys: name/value pairs
// ended by a NULL name. Every value is raw text: it is percent-encoded here, exactly once, so
// callers never encode a value themselves. A NULL or empty value leaves its key out. A value
// whose encoding does not fit the URL fails with a message rather than being left out. The one
// argument of a path format with "%s" must pass `check` (a NULL argument never does), so that a
// reply cannot reshape the path. A path format without "%s" is used as it is (pass NULL). url
// holds restUrlUnits + 1 units.
uint32_t BuildWebRequestURLV(WebConnection* connection, PathArgumentCheck check,
                             BridgeStatus status, char16_t* url, const char16_t* pathFormat,
                             const char16_t* pathArgument, va_list pairs);
// BuildWebRequestURLV with isWebIdText as the check.
uint32_t BuildWebRequestURL(WebConnection* connection, BridgeStatus status, char16_t* url,
                            const char16_t* pathFormat, const char16_t* pathArgument, ...);
// The URL of a link the server sent (a Next page, a list an object's Links name): its path and
// query on the connection's own https host and port, so that a link naming another host or
// http:// never receives the connection's credentials. A link that is no absolute http(s) URL
// whose path lies under /piwebapi/ (or holds a blank, a control unit, a fragment or a dot
// segment) fails with restStatusForeignLink and the message naming it. url holds
// restUrlUnits + 1 units.
uint32_t BuildWebLinkURL(WebConnection* connection, const char16_t* link, char16_t* url,
                         BridgeStatus status);

// One more query key on a built URL (url holds capacity + 1 units), encoded once; a value that
// does not fit fails with the message of the URL builder and leaves the URL as it was.
uint32_t appendWebQueryKey(char16_t* url, int64_t capacity, const char16_t* name,
                           const char16_t* value, BridgeStatus status);

// ---- requests -------------------------------------------------------------------------------

// GET and POST with the connection's instance, parser, journal and credentials.
uint32_t connectionGet(WebConnection* connection, const char16_t* url, JsonNode** document,
                       BridgeStatus status);
// connectionGet whose failure is traced as "<routine>: Parsing response failed" and leaves
// *document NULL.
uint32_t connectionGetTraced(WebConnection* connection, const char16_t* url,
                             JsonNode** document, const char* routine, BridgeStatus status);
// connectionGetTraced with the reply's Items elements read by items as they are parsed.
uint32_t connectionGetItemsTraced(WebConnection* connection, const char16_t* url,
                                  const JsonItemReader& items, JsonNode** document,
                                  const char* routine, BridgeStatus status);
// A POST that answers without a document fails: every batch answers with one.
uint32_t connectionPost(WebConnection* connection, const char16_t* url, const void* body,
                        uint64_t bodyBytes, JsonNode** document, BridgeStatus status);
// connectionPost with the reply's array at items' members read by items as it is parsed.
uint32_t connectionPostItems(WebConnection* connection, const char16_t* url, const void* body,
                             uint64_t bodyBytes, const JsonItemReader& items,
                             JsonNode** document, BridgeStatus status);

// ---- batch bodies ---------------------------------------------------------------------------

// A batch body written in pool: begun with its root object, sub-requests written between,
// ended with the output taken (restStatusNotMade when there is none).
//
//   beginBatchBody(qkejson, journal, pool, &w); writeBatchGet(w, u"GETPIPTS", url, nullptr);
//   writeTemplateRequest(w, u"GETATTRS", ...);
//   endBatchBody(w, &body);  connectionPost(c, batchUrl, body->output, body->outputLength, ...)
uint32_t beginBatchBody(QkejsonExtension* qkejson, HostJournal* journal, KernelPool* pool,
                        JsonWriterHandle** writer);
// A sub-request that GETs resource; with a Cache-Control header when cacheControl is not NULL.
void writeBatchGet(JsonWriterHandle* writer, const char16_t* id, const char16_t* resource,
                   const char16_t* cacheControl);
// A sub-request that GETs the resource template once per token that parameter selects in the
// reply of parentId.
void writeTemplateRequest(JsonWriterHandle* writer, const char16_t* id, const char16_t* resource,
                          const char16_t* parameter, const char16_t* parentId);
uint32_t endBatchBody(JsonWriterHandle* writer, JsonWriterHandle** out);

// ---- lists ----------------------------------------------------------------------------------

// Units of a text block of 8 MiB, what a large list or page takes for its texts past its first
// blocks: memory first touched costs a fault for every page of it, far fewer in one large block
// (which the host maps in huge pages) than in many small ones, laid out page by page.
inline constexpr int64_t largeTextBlockUnits = int64_t{4} << 20;

// *array reallocated in pool to newCapacity entries of entryBytes (the added room zero-filled,
// unless the caller writes each entry whole before it reads it); restStatusNoMemory leaves the
// array and *capacity as they were.
uint32_t growArray(KernelPool* pool, void** array, size_t entryBytes, int32_t* capacity,
                   int32_t newCapacity, bool zeroFill = true);
template <class Entry>
inline uint32_t growArray(KernelPool* pool, Entry** array, int32_t* capacity,
                          int32_t newCapacity, bool zeroFill = true) {
  void* block = *array;
  const uint32_t rc = growArray(pool, &block, sizeof(Entry), capacity, newCapacity, zeroFill);
  *array = static_cast<Entry*>(block);
  return rc;
}
