// The REST client library shared by both web bridges: UTF-16 text, number and time helpers,
// PI Web API URLs, one HTTPS request with its status handling, and the probes a connection
// runs first. Texts are NUL-terminated UTF-16 unless a length is passed; lengths and
// capacities count UTF-16 units.
//
//   char16_t url[restUrlUnits + 1];
//   restBuildUrl(instance, journal, status, url, host, port, u"/piwebapi/points/%s", webId,
//                u"selectedFields", u"Items.Name", nullptr);
//   JsonNode* document = nullptr;
//   uint32_t rc = SubmitUrlAndParseResponse(instance, qkejson, journal, mode, user, password,
//                                           url, &document, status);
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "host/bridgestatus.h"
#include "host/extensions.h"
#include "host/objects.h"

// Status buffers hold restStatusUnits units and a NUL.
inline constexpr size_t restStatusUnits = bridgeMessageUnits;

// ---- text, number and time routines -------------------------------------------------------

// Units of text before its NUL, at most max. Four a step: a unit is read only while none
// before it ended the text.
inline int64_t boundedUnits(const char16_t* text, int64_t max) {
  int64_t n = 0;
  while (n + 4 <= max && text[n] && text[n + 1] && text[n + 2] && text[n + 3]) n += 4;
  while (n < max && text[n]) ++n;
  return n;
}
// Copies n units of src (none for NULL) and writes dst[n] = 0.
char16_t* copyTextN(const char16_t* src, char16_t* dst, int64_t n);
// Copies min(length of src, max) units and a NUL; dst holds max + 1 units.
char16_t* copyTextBounded(const char16_t* src, char16_t* dst, int64_t max);
// n units of src and a NUL in a new block of the pool; NULL when no memory.
char16_t* poolTextDup(KernelPool* pool, const char16_t* src, int64_t n);
// Decimal text of value: at most 11 characters and a NUL.
char16_t* intToText(int32_t value, char16_t* buffer);
// Shortest decimal text of value, or min(width, 8) '*' when it is longer than width.
char16_t* formatDoubleText(double value, char16_t* out, int64_t width);
// Host datetime of an ISO-8601 text from PI Web API (optional fraction, optional final Z),
// in UTC when wantUtc is 1, else local; the host missing value when there is none. The open
// end with a fraction of nines is the open end itself.
double parseIsoDateTime(const char16_t* text, uint32_t wantUtc);
// The same for a text whose length is known: units, before its NUL.
double parseIsoDateTimeN(const char16_t* text, int64_t length, uint32_t wantUtc);
// PI Web API's open end, "9999-12-31T23:59:59Z", also written with a fraction of nines
// (".9999999Z"), case ignored.
bool isOpenEndTime(const char16_t* text, int64_t length);
// The minute of the last plain UTC time text ("YYYY-MM-DDTHH:MM:SSZ") that readServerTime read:
// the values of a page share their minutes. Once a second time of the minute comes, the host
// reads the minute's two ends; 59 s apart (one zone offset through the minute, no raise to
// 1970), its times are its start and their seconds, with no host call. Zero: empty.
struct ServerTimeCache {
  char16_t minute[17];  // "YYYY-MM-DDTHH:MM:"
  uint32_t wantUtc;
  uint32_t state;       // 0 empty; 1 seen once; 2 start + seconds; 3 read each time
  double start;         // state 2: the time of the minute's ":00Z"
};
// The time a value of the server carries, as parseIsoDateTimeN reads it; false when the text
// (of length units) is no time. cache (NULL: none) keeps the minute for the next text.
bool readServerTime(const char16_t* text, int64_t length, uint32_t wantUtc, double* time,
                    ServerTimeCache* cache = nullptr);
// Forgets the qkhttp and qketz objects of parseIsoDateTime without releasing them: for a new
// host in the same process (tests), whose extension objects are not the old host's.
void dateExtensionCacheReset();
// The kernel's loadExtension; NULL writes "Unable to Load QK extension '<name>'." into status.
void* loadQkExtension(HostKernel* kernel, HostJournal* journal, const char16_t* name,
                      BridgeStatus status);
// An 8-bit copy for a trace argument, valid until the trace ring wraps past it.
const char* traceText(const char16_t* text, int64_t units);
inline constexpr size_t traceRingBytes = 1024;
inline constexpr int64_t traceTextMaxUnits = 500;

// Formats through the host kernel (%s takes UTF-16, %hs 8-bit); out holds capacity + 1 units
// and is always terminated. Answers the units written.
int64_t formatText(char16_t* out, uint64_t capacity, const char16_t* format, ...);
// The kernel's kernelFormat; contextObject NULL formats with the module's kernel.
uint32_t formatTextV(void* contextObject, const char16_t* format, uint64_t formatLength,
                     char16_t* out, uint64_t capacity, uint64_t* units, va_list args);
// At most restStatusUnits units into status, terminated; NULL status does nothing.
void setErrorMessage(BridgeStatus status, const char16_t* format, ...);
// First unit 0; NULL does nothing.
void clearText(char16_t* text);
// The journal's statusText with the remaining arguments. (This function hides the method
// descriptor of the same name: write objCall<struct journalStatusText> for the method.)
uint32_t journalStatusText(HostJournal* journal, uint32_t status, char16_t* out,
                           uint64_t capacity, uint64_t* units, ...);
// Index of the first unit of s that is in set; -1 for none, NULL s or set, or length < 1.
int64_t findFirstOf(const char16_t* s, int64_t length, const char16_t* set, int64_t setLength);
// Index of the first unit equal to unit; -1 for none, NULL s or length 0.
int64_t findChar(const char16_t* s, uint64_t length, char16_t unit);
// 1 when the lengths and all units are equal, else 0.
int equalText(const char16_t* a, int64_t aLength, const char16_t* b, int64_t bLength);
// 1 when the lengths are equal and the texts equal after the simple lowercase tables of
// frame/unicase.h (wideEqualIgnoringCase), else 0.
int equalTextIgnoringCase(const char16_t* a, int64_t aLength, const char16_t* b, int64_t bLength);
// The length without trailing blanks: mode 0 U+0020 only, mode 2 the Unicode space separators,
// any other mode the blanks of isSpaceChar.
uint64_t trimTrailing(const char16_t* s, uint64_t length, int32_t mode);

// ---- URLs -----------------------------------------------------------------------------------

// URL buffers hold restUrlUnits units and a NUL; restUrlUnits is their capacity everywhere.
inline constexpr int64_t restUrlUnits = 2048;
// Buffers of single encoded values hold restEncodedUnits units, the NUL included.
inline constexpr int64_t restEncodedUnits = 2049;
// Room of the formatted path, the NUL included.
inline constexpr int64_t restPathUnits = 2057;

inline constexpr uint32_t restStatusEncodedTooLong = 0x803FC0C9u;  // the result does not fit
inline constexpr uint32_t restStatusNoMemory = 0x803FC002u;
inline constexpr uint32_t restStatusNotPresent = 0x803FC003u;
inline constexpr uint32_t restStatusNotMade = 0x803FC009u;  // bad path, type, parser or writer
// restUrlEncode's host steps: its pool, the qkstring extension, the text, the encoding.
inline constexpr uint32_t restStatusEncodePoolFailed = 0x80201095u;
inline constexpr uint32_t restStatusEncodeLoadFailed = 0x80201096u;
inline constexpr uint32_t restStatusEncodeStringFailed = 0x80201097u;
inline constexpr uint32_t restStatusEncodeFailed = 0x80201098u;

// https://host[:port] + pathFormat (with its one argument) + the name/value pairs (UTF-16,
// name then value, ended by a NULL name; values go in as given) into url, which holds
// restUrlUnits + 1 units. A failure writes "Unable to build QKEREST URL." into status.
uint32_t restBuildUrlV(RestInstance* instance, HostJournal* journal, BridgeStatus status,
                       char16_t* url, const char16_t* host, uint32_t port,
                       const char16_t* pathFormat, const char16_t* pathArgument, va_list pairs);
uint32_t restBuildUrl(RestInstance* instance, HostJournal* journal, BridgeStatus status,
                      char16_t* url, const char16_t* host, uint32_t port,
                      const char16_t* pathFormat, const char16_t* pathArgument, ...);
// Appends "?name=value" or "&name=value", the value percent-encoded; url holds capacity + 1
// units. Answers the URL's new length, or -1 (URL unchanged) when not even the name fits. A
// value that cannot be encoded or does not fit is left out: the URL keeps its former length.
int64_t restAddQueryParam(char16_t* url, int64_t capacity, const char16_t* name,
                          const char16_t* value);
// The percent-encoded text and a NUL into out, which holds capacity units; NULL gives "".
// restStatusEncodedTooLong (out unchanged) when it does not fit, restStatusNoMemory when the
// host could not encode it.
uint32_t restUrlEncode(char16_t* out, int64_t capacity, const char16_t* text);

// ---- REST requests --------------------------------------------------------------------------

struct JsonNode;
struct JsonItemReader;

// How a connection authenticates; found by restProbeAuthMode, passed to every request.
enum class RestAuthMode : uint32_t {
  NONE = restAuthNone,         // no credentials
  BASIC = restAuthBasic,       // user name and password in the request
  KERBEROS = restAuthKerberos, // the REST extension authenticates by its own means
};

// A request's method and authentication; the user and password go in only for BASIC.
void restPrepareRequest(RestRequest* request, uint32_t method, RestAuthMode mode,
                        const char16_t* user, const char16_t* password, const char16_t* url);

inline constexpr uint32_t restStatusRequestFailed = 0x8020108Cu;  // every failed request
inline constexpr uint32_t restStatusBadRequest400 = 0x8020108Eu;  // POST answered 400
inline constexpr uint32_t restStatusUnauthorized = 0x8020108Fu;   // 401
inline constexpr uint32_t restStatusForbidden = 0x80201090u;      // 403
inline constexpr uint32_t restStatusNotFound = 0x80201091u;       // 404
inline constexpr uint32_t restStatusRateLimited = 0x80201092u;    // 429
inline constexpr uint32_t restStatusNoDecoder = 0x80201006u;      // no UTF-8 decoder
inline constexpr uint32_t restStatusNoJournalStatus = 0x80000805u;  // journal held no status
inline constexpr uint32_t restMessageHttpStatus = 141;            // catalog 1026: other statuses

// The most a reply body may hold: far above the largest valid reply (a 150,000-point listing
// with its attributes is about 270 MB), low enough that one server cannot take the host's memory.
inline constexpr uint64_t restReplyLimitBytes = uint64_t{1} << 30;

// The reply body as it arrives (the sink's context). Without a decoder the buffer keeps the
// body's bytes; with one, each piece is widened to UTF-16 as it comes, straight from the
// extension's own buffer, so the bytes are read once and never held: only a character that a
// piece cut in two waits in carry for the rest of it.
struct ResponseBuffer {
  KernelPool* pool;         // holds buffer
  uint64_t capacity;        // bytes of buffer
  char* buffer;             // reply bytes, or UTF-16 with a decoder, followed by a 0 byte (unit)
                            // once data came; NULL before
  uint64_t length;          // body bytes received, without the 0 byte
  uint8_t resetPending;     // the body starts again with the next piece
  uint64_t limit;           // bytes the body may reach; 0: restReplyLimitBytes
  HostTranscoder* decoder;  // UTF-8 to UTF-16 as the body comes; NULL: bytes kept as they come
  uint64_t units;           // UTF-16 units in buffer, with a decoder
  uint32_t conversion;      // the decoder's first failure; nothing after it is widened
  uint8_t carried;          // bytes in carry
  char carry[4];            // the start of a character the last piece cut
};

// A reply buffer that a long read keeps from one request to the next: a page of about the
// size of the last one then takes no fresh memory, whose first touch costs more than its
// widening. Its blocks are the pool's; NULL buffer before the first reply.
struct ReplyRoom {
  KernelPool* pool;  // holds buffer; set by the keeper
  char* buffer;      // the last reply's UTF-16, lent to its parse
  uint64_t capacity; // bytes of buffer
};
// Gives back the room's buffer.
void releaseReplyRoom(ReplyRoom* room);

// A POST body handed out piece by piece (the source's context).
struct BodySource {
  uint8_t passes;        // complete passes over the body
  const void* data;      // the body
  uint64_t total;        // bytes
  uint64_t position;     // bytes handed out in this pass
};

// The REST extension's sink and source (RestSink, RestSource) over the records above. A body
// that would pass its limit is refused with restStatusNoMemory and a host log line naming it.
// The buffer grows geometrically, at most once a piece.
uint32_t restResponseSink(void* responseBuffer, const void* data, uint64_t count);
// With a decoder, after the body's last piece: widens what carry still holds (a character cut
// at the body's end fails as the decoder says). The decoder's first failure, else 0.
uint32_t restFinishWidening(ResponseBuffer* reply);
uint32_t restBodySource(void* bodySource, void* buffer, uint64_t* count);

// One GET: *text and *units receive the reply body as UTF-16 in pool (NULL and 0 for none),
// also for a failed HTTP status. 0, restStatusRequestFailed, or the conversion's status.
uint32_t restApiGet(RestInstance* instance, KernelPool* pool, HostJournal* callerJournal,
                    RestAuthMode mode, const char16_t* user, const char16_t* password,
                    const char16_t* url, char16_t** text, uint64_t* units);
// One POST of bodyBytes bytes of UTF-8; any 2xx status is success.
uint32_t restApiPost(RestInstance* instance, KernelPool* pool, HostJournal* callerJournal,
                     RestAuthMode mode, const char16_t* user, const char16_t* password,
                     const char16_t* url, const void* body, uint64_t bodyBytes, char16_t** text,
                     uint64_t* units);
// restApiGet, then the reply parsed into *document (any earlier document there is released)
// or, for a failure, one message in status that is never empty.
uint32_t SubmitUrlAndParseResponse(RestInstance* instance, QkejsonExtension* qkejson,
                                   HostJournal* callerJournal, RestAuthMode mode,
                                   const char16_t* user, const char16_t* password,
                                   const char16_t* url, JsonNode** document, BridgeStatus status);
// SubmitUrlAndParseResponse whose reply's Items elements go to items one by one as it is
// parsed (jsonParseItems); a reply that fails to parse fails as there, after elements went.
// With a room, the reply is widened into the room's buffer, which it keeps for the next one.
uint32_t SubmitUrlAndParseItems(RestInstance* instance, QkejsonExtension* qkejson,
                                HostJournal* callerJournal, RestAuthMode mode,
                                const char16_t* user, const char16_t* password,
                                const char16_t* url, const JsonItemReader& items,
                                JsonNode** document, BridgeStatus status,
                                ReplyRoom* room = nullptr);
// How SubmitUrlAndParseWith reads a reply's text into *document, with jsonParse's statuses.
using RestReplyParser = uint32_t (*)(void* context, QkejsonExtension* qkejson,
                                     HostJournal* journal, const char16_t* text, uint64_t units,
                                     JsonNode** document);
// SubmitUrlAndParseResponse with the reply's text read by parse.
uint32_t SubmitUrlAndParseWith(RestInstance* instance, QkejsonExtension* qkejson,
                               HostJournal* callerJournal, RestAuthMode mode,
                               const char16_t* user, const char16_t* password,
                               const char16_t* url, RestReplyParser parse, void* parseContext,
                               JsonNode** document, BridgeStatus status);
uint32_t PostUrlAndParseResponse(RestInstance* instance, QkejsonExtension* qkejson,
                                 HostJournal* callerJournal, RestAuthMode mode,
                                 const char16_t* user, const char16_t* password,
                                 const char16_t* url, const void* body, uint64_t bodyBytes,
                                 JsonNode** document, BridgeStatus status);
// PostUrlAndParseResponse whose reply's array at items' members goes to items as it is parsed.
uint32_t PostUrlAndParseItems(RestInstance* instance, QkejsonExtension* qkejson,
                              HostJournal* callerJournal, RestAuthMode mode, const char16_t* user,
                              const char16_t* password, const char16_t* url, const void* body,
                              uint64_t bodyBytes, const JsonItemReader& items,
                              JsonNode** document, BridgeStatus status);
// The web API's Message and Errors texts of an error body, one a line (CR LF between, none
// after); empty when the body has neither. NULL status does nothing.
void restErrorText(QkejsonExtension* qkejson, HostJournal* callerJournal, BridgeStatus status,
                   const char16_t* errorBody);
// The same texts of a parsed object (an error body, a batch response's Content, an item's
// Exception); the units written.
uint64_t restErrorLines(JsonNode* object, BridgeStatus status);
// Logs status (unless -1) into the journal at severity 4, then issues the journal's last status.
void raiseJournalStatus(int32_t status, HostJournal* journal);

// The one Content-Type of JSON requests: whoever adds it (the batch check, a bridge's connect)
// adds this text, and the instance sends it once.
inline constexpr char16_t restJsonContentType[] = u"Content-Type:application/json;  charset=utf-8";
uint32_t restAddJsonContentType(RestInstance* instance);

// ---- authentication probe and batch check ----------------------------------------------------

// The first mode, in the order ZOV_PI_WEB_AUTH gives, that GET /piwebapi answers with 200;
// NONE when none does (or on any failure). Called before any other request of a connection.
RestAuthMode restProbeAuthMode(RestInstance* instance, HostJournal* journal, const char16_t* host,
                               int32_t port, const char16_t* user, const char16_t* password);
// 1 when the server answers a small two-step batch with a 2xx status, else 0. Leaves the
// JSON Content-Type on the instance.
int32_t restBatchCheck(RestInstance* instance, QkejsonExtension* qkejson, HostJournal* journal,
                       const char16_t* host, int32_t port, RestAuthMode mode,
                       const char16_t* user, const char16_t* password);

// ---- batch replies -----------------------------------------------------------------------------

// Whether one response of a batch reply ({Status, Headers, Content}: a sub-request's member
// node, or an item of a RequestTemplate's Content.Items) succeeded. The outer reply answers 207 whatever
// its parts did, so each part says for itself. A status from 200 to 299 succeeds; any other,
// or none, writes the server's Message and Errors of the Content into status (a Content that
// is a text as it is; without either, a line naming `name` and the status) and answers false.
bool restBatchResponseOk(JsonNode* response, const char16_t* name, BridgeStatus status);
