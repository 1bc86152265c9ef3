// The host extensions that the kernel's loadExtension (kernel word 9) gives by name, and the
// objects they make. Every object is an array of words called with the object first; word 2 of
// every object destroys it. Some words lead to a method table instead: entry E of the table at
// word W, still called with the object (not the table) first.
//
//   auto* rest = static_cast<QkerestExtension*>(
//       objCall<kernelLoadExtension>(kernel, qkerestName, 7, journal));
//   auto* table = static_cast<void**>(rest->words[qkerestNewInstance::word]);
//   RestInstance* instance =
//       reinterpret_cast<qkerestNewInstance::Fn>(table[qkerestNewInstance::entry])(rest, journal);
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "host/call.h"
#include "host/objects.h"

// Entry E of the method table that data word W of the object points to.
#define ZOV_HOST_TABLE_METHOD(name, Obj, W, E, Ret, ...) \
  struct name {                                          \
    using Object = Obj;                                  \
    static constexpr int word = W;                       \
    static constexpr int entry = E;                      \
    using Fn = Ret (*)(Obj* __VA_OPT__(, ) __VA_ARGS__); \
  }

// Names as loadExtension takes them (UTF-16, length without NUL).
inline constexpr char16_t qkerestName[] = u"qkerest";
inline constexpr char16_t qkejsonName[] = u"qkejson";
inline constexpr char16_t qkhttpName[] = u"qkhttp";
inline constexpr char16_t qketzName[] = u"qketz";
inline constexpr char16_t qkstringName[] = u"qkstring";
inline constexpr char16_t qknlsudbName[] = u"qknlsudb";

struct QkerestExtension { void* words[hostObjectWords]; };
struct QkejsonExtension { void* words[hostObjectWords]; };
struct QkhttpExtension { void* words[hostObjectWords]; };
struct QketzExtension { void* words[hostObjectWords]; };
struct QkstringExtension { void* words[hostObjectWords]; };
struct QknlsudbExtension { void* words[hostObjectWords]; };
struct RestInstance { void* words[hostObjectWords]; };
struct HostJsonParser { void* words[hostObjectWords]; };
struct HostJsonWriter { void* words[hostObjectWords]; };
struct HostString { void* words[hostObjectWords]; };
struct RestRequest;
struct JsonParserAttrs;
struct JsonWriterAttrs;

// Method tables reached through a data word. Sizes are our choice, large enough for every entry.
inline constexpr int hostMethodTableEntries = 64;

ZOV_HOST_METHOD(qkerestDestroy, QkerestExtension, 2, void);
ZOV_HOST_METHOD(qkejsonDestroy, QkejsonExtension, 2, void);
ZOV_HOST_METHOD(qkhttpDestroy, QkhttpExtension, 2, void);
ZOV_HOST_METHOD(qketzDestroy, QketzExtension, 2, void);
ZOV_HOST_METHOD(qkstringDestroy, QkstringExtension, 2, void);
ZOV_HOST_METHOD(qknlsudbDestroy, QknlsudbExtension, 2, void);
ZOV_HOST_METHOD(restInstanceDestroy, RestInstance, 2, void);
ZOV_HOST_METHOD(jsonParserDestroy, HostJsonParser, 2, void);
ZOV_HOST_METHOD(jsonWriterDestroy, HostJsonWriter, 2, void);
ZOV_HOST_METHOD(hostStringDestroy, HostString, 2, void);

// ---- qkerest: REST requests over HTTPS -------------------------------------------------------
// Our choice: "the first entry" of the table at word 9 is entry 0.
ZOV_HOST_TABLE_METHOD(qkerestNewInstance, QkerestExtension, 9, 0, RestInstance*,
                      HostJournal* journal);

// Our choice: scheme, host and path are NUL-terminated UTF-16; the name/value pairs (UTF-16,
// ended by a NULL name) come as a va_list so that a caller can forward its own list; values go
// in as given (the caller encodes them) and a pair whose value is NULL or empty is left out.
// port 0 leaves the port out. At most capacity units are written, NUL only when there is room.
ZOV_HOST_TABLE_METHOD(qkerestBuildUrl, RestInstance, 3, 1, uint32_t, const char16_t* scheme,
                      const char16_t* host, uint32_t port, char16_t* out, uint64_t capacity,
                      uint64_t* units, const char16_t* path, int32_t zero, HostJournal* journal,
                      va_list pairs);
// 0 when an HTTP answer came, whatever its status.
ZOV_HOST_TABLE_METHOD(qkerestSubmitRequest, RestInstance, 3, 3, uint32_t, RestRequest* request);
// The status of the last request that got an HTTP answer; restStatusNoAnswer (and 0) when the
// last submit got none.
ZOV_HOST_TABLE_METHOD(qkerestLastHttpStatus, RestInstance, 3, 4, uint32_t, uint32_t* status);
// Our choice: a NUL-terminated UTF-16 text "name:value"; a header of the same name (ignoring
// case) replaces the one the instance had.
ZOV_HOST_TABLE_METHOD(qkerestAddHeader, RestInstance, 3, 9, uint32_t, const char16_t* header);

inline constexpr uint32_t restMethodGet = 1;
inline constexpr uint32_t restMethodPost = 3;
inline constexpr uint32_t restAuthNone = 0;
inline constexpr uint32_t restAuthBasic = 1;     // user and password of the request
inline constexpr uint32_t restAuthKerberos = 4;  // Negotiate with the process's own credentials

// Called for each piece of the reply body; (NULL, 0) means the body starts again.
using RestSink = uint32_t (*)(void* context, const void* data, uint64_t count);
// *count is the room on entry and the bytes delivered on exit; answers 0, or restEndOfBody
// when the body is complete (the same call may deliver the last piece).
using RestSource = uint32_t (*)(void* context, void* buffer, uint64_t* count);
inline constexpr uint32_t restEndOfBody = 0x80BFCA00u;

struct RestRequest {
  uint32_t method;                // restMethodGet or restMethodPost
  uint32_t reserved4;
  uint32_t authMode;              // restAuth*
  uint8_t reserved12[36];
  const char16_t* user;           // UTF-16, Basic only
  uint64_t userLength;            // units
  const char16_t* password;       // UTF-16, Basic only
  uint64_t passwordLength;        // units
  uint8_t reserved80[32];
  const char16_t* url;            // NUL-terminated UTF-16
  uint8_t reserved120;
  uint8_t hasBody;                // 1 for POST
  uint8_t reserved122[6];
  uint64_t bodyBytes;             // bytes the source delivers in all
  uint8_t reserved136[36];
  uint32_t textEncoding;          // 25 or 0; our choice: texts are UTF-16 either way
  RestSink sink;                  // NULL: the body is dropped
  void* sinkContext;
  RestSource source;              // POST only
  void* sourceContext;
  uint8_t reserved208[8];
  const char16_t* failureText;    // UTF-16; our choice: heads the journal entry of a failure
  KernelPool* pool;               // our choice: not used by the extension
  HostJournal* journal;           // receives the status of a failure
};
static_assert(sizeof(RestRequest) == 240);
static_assert(offsetof(RestRequest, method) == 0);
static_assert(offsetof(RestRequest, authMode) == 8);
static_assert(offsetof(RestRequest, user) == 48);
static_assert(offsetof(RestRequest, userLength) == 56);
static_assert(offsetof(RestRequest, password) == 64);
static_assert(offsetof(RestRequest, passwordLength) == 72);
static_assert(offsetof(RestRequest, url) == 112);
static_assert(offsetof(RestRequest, hasBody) == 121);
static_assert(offsetof(RestRequest, bodyBytes) == 128);
static_assert(offsetof(RestRequest, textEncoding) == 172);
static_assert(offsetof(RestRequest, sink) == 176);
static_assert(offsetof(RestRequest, sinkContext) == 184);
static_assert(offsetof(RestRequest, source) == 192);
static_assert(offsetof(RestRequest, sourceContext) == 200);
static_assert(offsetof(RestRequest, failureText) == 216);
static_assert(offsetof(RestRequest, pool) == 224);
static_assert(offsetof(RestRequest, journal) == 232);

// ---- qkejson: callback parser and writer -----------------------------------------------------
ZOV_HOST_METHOD(qkejsonNewParser, QkejsonExtension, 9, HostJsonParser*,
                const JsonParserAttrs* attributes, HostJournal* journal, int32_t zero);
ZOV_HOST_METHOD(qkejsonNewWriter, QkejsonExtension, 10, HostJsonWriter*,
                const JsonWriterAttrs* attributes, HostJournal* journal, int32_t zero);

// Our choice: text may come in several calls; the document is read when last is non-zero. The
// text of calls before the last must stay where it is until the last call (a single piece is
// read in place, not copied). Answers jsonMoreText before the last call, then 0 for a document, jsonNoDocument for a text
// of blanks only, or the failure (a callback's non-zero answer, or jsonStatusSyntax).
ZOV_HOST_METHOD(qkejsonParse, HostJsonParser, 3, uint32_t, const char16_t* text, uint64_t bytes,
                int32_t last);
// Our choice: 1-based line and column (in UTF-16 units) of the last failure; 0 when none.
ZOV_HOST_METHOD(qkejsonColumn, HostJsonParser, 4, int64_t);
ZOV_HOST_METHOD(qkejsonLine, HostJsonParser, 5, int64_t);
inline constexpr uint32_t jsonNoDocument = 0x85FFC80Du;
inline constexpr uint32_t jsonMoreText = 0x803FC064u;

// The parser calls the first eight words of the caller's context record (JsonParseContext,
// 112 bytes, the rest is the caller's) by position, the context first.
inline constexpr uint32_t jsonTextIsName = 1;  // string flags: a member name, else a value
inline constexpr uint32_t jsonIsInteger = 1;   // number flags; our choice: 0 for a number with
                                               // fraction or exponent, or outside 64 bits
struct JsonParseCallbacks {
  uint32_t (*beginArray)(void* context);
  uint32_t (*endArray)(void* context);
  uint32_t (*beginObject)(void* context);
  uint32_t (*endObject)(void* context);
  uint32_t (*null)(void* context);
  uint32_t (*boolean)(void* context, uint8_t value);
  // The number's text as written, not NUL-terminated; bytes = 2 x units.
  uint32_t (*number)(void* context, const char16_t* text, uint64_t bytes, uint32_t flags);
  // Escapes decoded, not NUL-terminated, valid during the call only.
  uint32_t (*string)(void* context, const char16_t* text, uint64_t bytes, uint32_t flags);
};
static_assert(sizeof(JsonParseCallbacks) == 64);
static_assert(offsetof(JsonParseCallbacks, number) == 48);
static_assert(offsetof(JsonParseCallbacks, string) == 56);
inline constexpr size_t jsonParseContextSize = 112;

struct JsonParserAttrs {
  uint32_t zero0;
  uint32_t inputEncoding;       // encodingUtf16 (25)
  uint32_t options;             // 1280, passed unchanged
  uint32_t zero12;
  KernelPool* pool;
  HostJournal* journal;
  void* context;                // begins with JsonParseCallbacks
  void* zero40[2];
};
static_assert(sizeof(JsonParserAttrs) == 56);
static_assert(offsetof(JsonParserAttrs, pool) == 16);
static_assert(offsetof(JsonParserAttrs, context) == 32);
inline constexpr uint32_t jsonParserOptions = 1280;

// The writer, its level stack and its output are blocks of the attributes' pool and go with it.
struct JsonWriterAttrs {
  uint32_t inputEncoding;       // encodingUtf16 (25): names and values
  uint32_t outputEncoding;      // encodingUtf8 (20)
  uint8_t zero8[8];
  KernelPool* pool;
  HostJournal* journal;
  uint8_t zero32[24];
};
static_assert(sizeof(JsonWriterAttrs) == 56);
static_assert(offsetof(JsonWriterAttrs, pool) == 16);
static_assert(offsetof(JsonWriterAttrs, journal) == 24);

inline constexpr uint32_t jsonObject = 1;
inline constexpr uint32_t jsonArray = 2;
ZOV_HOST_METHOD(qkejsonBeginContainer, HostJsonWriter, 3, uint32_t, uint32_t kind);
// Closes the innermost container; a name still waiting for its value gets null.
ZOV_HOST_METHOD(qkejsonEndContainer, HostJsonWriter, 4, uint32_t, uint32_t zero);
// Inside an object the texts alternate name and value; bytes = 2 x units.
ZOV_HOST_METHOD(qkejsonWriteText, HostJsonWriter, 8, uint32_t, const char16_t* text,
                uint64_t bytes, uint32_t zero);
// Our choice: a NUL-terminated UTF-8 text in the pool; answers jsonStatusWriterOrder (with
// the text so far) while a container is open.
ZOV_HOST_METHOD(qkejsonTakeOutput, HostJsonWriter, 9, uint32_t, const char** text,
                uint64_t* bytes);

// ---- qkhttp, qketz: times ----------------------------------------------------------------
// Seconds since 1960-01-01T00:00:00 of "YYYY-MM-DDTHH:MM:SS" with an optional final "Z",
// as written: our choice: no zone is applied either way, and a numeric offset is refused.
ZOV_HOST_METHOD(qkhttpParseDateTime, QkhttpExtension, 27, uint32_t, const char16_t* text,
                uint64_t units, double* seconds);
// Our choice: seconds as a double; utc 1 takes the datetime as UTC, 0 as local wall time.
ZOV_HOST_METHOD(qketzZoneOffset, QketzExtension, 33, double, double datetime, int32_t utc);

// ---- qkstring: strings with URL encoding ------------------------------------------------
// The text lives in a block of the given pool with room for capacity units; it grows there
// when an operation needs more.
ZOV_HOST_METHOD(qkstringNewString, QkstringExtension, 12, HostString*, KernelPool* pool,
                const char16_t* text, uint64_t units, uint64_t capacity);
// Our choice: UTF-8 bytes as %XX (upper-case hex) for every unit but A-Z a-z 0-9 - . _ ~;
// a lone surrogate is refused with restStatusBadText.
ZOV_HOST_TABLE_METHOD(qkstringUrlEncode, HostString, 7, 44, uint32_t);
ZOV_HOST_WORD(hostStringText, HostString, 9, const char16_t*);  // NUL-terminated
ZOV_HOST_WORD(hostStringLength, HostString, 10, uint64_t);      // units

// ---- qknlsudb ---------------------------------------------------------------------------
// Holds nothing the modules call: its presence in HostNls word 149 lets nlsCharClass answer.

// ---- statuses the extensions answer (our choice: catalog 2046) ------------------------------
inline constexpr uint32_t extensionCatalog = 2046;
inline constexpr uint32_t restStatusBadRequest = 0x803FF001u;     // a field or argument is not valid
inline constexpr uint32_t restStatusTooLong = 0x803FF002u;        // the result does not fit
inline constexpr uint32_t restStatusNotHttps = 0x803FF003u;       // only https is served
inline constexpr uint32_t restStatusConnect = 0x803FF004u;        // no connection to the server
inline constexpr uint32_t restStatusTls = 0x803FF005u;            // certificate or name refused
inline constexpr uint32_t restStatusLost = 0x803FF006u;           // closed before a whole answer
inline constexpr uint32_t restStatusTimeout = 0x803FF007u;
inline constexpr uint32_t restStatusTransport = 0x803FF008u;      // any other transport failure
inline constexpr uint32_t restStatusHttpError = 0x803FF009u;      // journal: an error status came
inline constexpr uint32_t restStatusRedirect = 0x803FF00Au;       // journal: a redirect not followed
inline constexpr uint32_t jsonStatusSyntax = 0x803FF00Bu;         // not a JSON text
inline constexpr uint32_t restStatusBadText = 0x803FF00Cu;        // not valid UTF-16
inline constexpr uint32_t jsonStatusWriterOrder = 0x803FF00Du;    // writer call out of order
inline constexpr uint32_t httpStatusBadDateTime = 0x803FF00Eu;    // not an ISO-8601 date-time
inline constexpr uint32_t restStatusNoAnswer = 0x803FF00Fu;       // no HTTP answer known
inline constexpr uint32_t restStatusBadHeader = 0x803FF010u;      // not "name:value"
