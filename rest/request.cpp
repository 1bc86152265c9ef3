// One PI Web API exchange: the HTTPS request through qkerest, its HTTP status mapped to our
// codes and host messages, the UTF-8 reply as UTF-16, and either the parsed document or the
// web API's own error text in the caller's status buffer.
#include <algorithm>
#include <cstring>

#include "frame/module.h"
#include "host/services.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "rest/webstatus.h"

namespace {

constexpr uint64_t sinkMinimumGrowth = 65536;
constexpr int32_t okTraceBytes = 256;
constexpr int32_t severityError = 4;

const char16_t sendFailedText[] = u"Unable to send URL to host or read response from host.";

// What differs between the GET and the POST form.
struct Verb {
  uint32_t method;
  const char* name;              // in trace lines
  const char* submitName;        // SubmitUrlAndParseResponse or PostUrlAndParseResponse
  const char16_t* failureText;   // heads the journal entry of a failure
  bool anySuccess;               // every 2xx is success, not 200 alone
};
const Verb getVerb{restMethodGet, "restApiGet", "SubmitUrlAndParseResponse",
                   u"ZOVPINET(restAPIGet): GET request failed", false};
const Verb postVerb{restMethodPost, "restApiPost", "PostUrlAndParseResponse",
                    u"ZOVPINET(restAPIPost): POST request failed", true};

// How a refused HTTP status is reported; statuses not listed print message 141.
struct StatusRule {
  uint32_t http;
  bool postOnly;
  const char* trace;  // after "<verb>: "
  uint32_t issued;    // 0: nothing, not even the journal's status
};
const StatusRule statusRules[] = {
    {400, true, "Bad Request", restStatusBadRequest400},
    {401, false, "Authorization failure", restStatusUnauthorized},
    {403, false, "'Forbidden' returned", restStatusForbidden},
    {404, false, "Not Found exception", restStatusNotFound},
    {409, false, "Bad Gateway - possibly a bad tag reference", 0},
    // Ours: a PI point behind an AF attribute that is gone; the AF bridge makes it a Bad row.
    {410, false, "Gone - possibly a bad tag reference", 0},
    {429, false, "Rate Limit Reached", restStatusRateLimited},
    {502, false, "Bad Gateway - possibly a bad tag reference", 0},
};

const StatusRule* ruleFor(uint32_t http, const Verb& verb) {
  for (const StatusRule& rule : statusRules)
    if (rule.http == http && (!rule.postOnly || verb.method == restMethodPost)) return &rule;
  return nullptr;
}

// The request then fails as one the extension could not finish; this line says why.
void reportReplyTooLarge(uint64_t limit) {
  hostCall<hostLog>("%1zThe reply to a PI Web API request passed the limit of %llu bytes and "
                    "was not read.",
                    static_cast<unsigned long long>(limit));
}

bool tracing() { return traceOn(traceRoutinesByte); }
bool tracingBodies() { return traceOn(traceBridgeCallsByte); }

// The status a journal holds: its lastStatus answer, else the status it reports. A journal
// without the host's mark is not one we can ask.
uint32_t journalLastStatusOf(HostJournal* journal) {
  if (objWord<journalMarkWord>(journal) != journalMark) return restStatusNoJournalStatus;
  uint32_t reported = 0;
  uint32_t answer = objCall<journalLastStatus>(journal, &reported);
  return answer ? answer : reported;
}

void issueJournalStatus(HostJournal* journal) {
  uint32_t status = journalLastStatusOf(journal);
  if (status) hostCall<hostIssueStatus>(0, status);  // a journal without entries has nothing
}

void reportRefusedStatus(const Verb& verb, uint32_t http, HostJournal* tempJournal) {
  const StatusRule* rule = ruleFor(http, verb);
  if (rule && rule->issued == 0) {
    if (tracing()) hostCall<hostTrace>("%s: %s", verb.name, rule->trace);
    return;
  }
  if (tempJournal) issueJournalStatus(tempJournal);
  if (rule) {
    if (tracing()) hostCall<hostTrace>("%s: %s", verb.name, rule->trace);
    hostCall<hostIssueStatus>(0, rule->issued);
    return;
  }
  if (tracing())
    hostCall<hostTrace>("%s: Unknown HTTP error. HTTP status=%d", verb.name,
                        static_cast<int32_t>(http));
  const int32_t status = static_cast<int32_t>(http);
  hostCall<hostPrintMessage>(engineCatalog, restMessageHttpStatus, 1,
                             static_cast<const void*>(&status), uint64_t{4});
}

// The reply bytes that the sink kept for the trace to show, as UTF-16 in the pool: decoded a
// piece at a time from the sink's buffer into a block of their own (UTF-16 takes at most two
// bytes a byte). 0 with *text the pool's (the sink's buffer freed, reply.buffer NULL), or the
// failure of the conversion.
constexpr uint64_t decodePieceBytes = uint64_t{1} << 20;

HostTranscoder* makeDecoder(HostJournal* callerJournal) {
  HostNls* nls = objWord<kernelNls>(kernel);
  return nls ? objCall<nlsCreateDecoder>(nls, encodingUtf8, callerJournal) : nullptr;
}

uint32_t decodeReply(KernelPool* pool, HostJournal* callerJournal, ResponseBuffer& reply,
                     char16_t** text, uint64_t* units) {
  const size_t length = static_cast<size_t>(reply.length);
  HostTranscoder* decoder = makeDecoder(callerJournal);
  if (!decoder) return restStatusNoDecoder;
  auto* block = static_cast<char*>(objCall<kernelPoolAlloc>(pool, 2 * length + 2, 0u));
  if (!block) {
    objCall<transcoderDestroy>(decoder);
    return restStatusNoMemory;
  }
  const char* bytes = reply.buffer;
  const size_t pieceBytes = static_cast<size_t>(std::min<uint64_t>(length, decodePieceBytes));
  ConversionState state{};
  state.words[0] = conversionStateTag;
  size_t read = 0, written = 0;
  uint32_t rc = 0;
  while (rc == 0 && read < length) {
    size_t n = std::min(pieceBytes, length - read);
    // A piece ends before the lead byte of a sequence, not inside it (a longer run of
    // continuation bytes is no sequence).
    const auto continues = [&](size_t at) {
      return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
    };
    if (read + n < length) {
      size_t cut = n;
      for (int back = 0; back < 3 && cut > 1 && continues(read + cut); ++back) --cut;
      if (!continues(read + cut)) n = cut;
    }
    size_t out = 0;
    rc = objCall<transcoderConvert>(decoder, bytes + read, n, block + written, 2 * n, &out,
                                    &state);
    read += n;
    written += out;
  }
  objCall<transcoderDestroy>(decoder);
  if (rc != 0) {
    objCall<kernelPoolFree>(pool, block);
    return rc;
  }
  auto* wide = reinterpret_cast<char16_t*>(block);
  wide[written / 2] = 0;
  objCall<kernelPoolFree>(pool, reply.buffer);
  reply.buffer = nullptr;
  *text = wide;
  *units = written / 2;
  return 0;
}

// room: where a widened reply goes and stays after the request (the text then the room's);
// NULL: the reply in pool.
uint32_t runRequest(const Verb& verb, RestInstance* instance, KernelPool* pool,
                    HostJournal* callerJournal, RestAuthMode mode, const char16_t* user,
                    const char16_t* password, const char16_t* url, const void* body,
                    uint64_t bodyBytes, char16_t** text, uint64_t* units,
                    ReplyRoom* room = nullptr) {
  *text = nullptr;
  *units = 0;
  if (tracing())
    hostCall<hostTrace>("%s: Enter, URL=%s", verb.name, traceText(url, wideLength(url)));

  const uint8_t zeroed[40] = {};
  HostJournal* tempJournal = objCall<kernelCreateJournal>(kernel, zeroed, 0, "temp journal");
  if (tempJournal) {
    HostJournal* bound = hostCall<hostJournalSetSource>(tempJournal, "zovpinetutil");
    if (!bound) objCall<journalDestroy>(tempJournal);  // the request goes on without one
    tempJournal = bound;
  }

  ResponseBuffer reply{};
  reply.pool = pool;
  // The body is widened as it comes, unless the trace is to show its bytes. A decoder that
  // cannot be made fails the request once a body has come.
  const bool widening = !tracingBodies();
  if (widening) reply.decoder = makeDecoder(callerJournal);
  // The bytes are kept only when the trace shows them; a room takes widened text alone.
  if (!reply.decoder) room = nullptr;
  if (room) {
    reply.pool = room->pool;
    reply.buffer = room->buffer;
    reply.capacity = room->buffer ? room->capacity : 0;
    room->buffer = nullptr;
  }
  BodySource source{};
  source.data = body;
  source.total = bodyBytes;
  RestRequest request{};
  restPrepareRequest(&request, verb.method, mode, user, password, url);
  request.textEncoding = encodingUtf16;
  request.sink = &restResponseSink;
  request.sinkContext = &reply;
  if (verb.method == restMethodPost) {
    request.hasBody = 1;
    request.bodyBytes = bodyBytes;
    request.source = &restBodySource;
    request.sourceContext = &source;
  }
  request.failureText = verb.failureText;
  request.pool = pool;
  request.journal = tempJournal;

  uint32_t http = 200;
  uint32_t rc = tableCall<qkerestSubmitRequest>(instance, &request);
  if (rc == 0) rc = tableCall<qkerestLastHttpStatus>(instance, &http);
  uint32_t result = 0;
  uint32_t conversion = 0;
  if (rc != 0) {
    if (tracing())
      hostCall<hostTrace>("%s: QKERESTSubmitRequest failed. Status=0x%x", verb.name, rc);
    if (callerJournal) journalLog(callerJournal, severityError, rc);
    result = restStatusRequestFailed;
  } else {
    const bool ok = verb.anySuccess ? http >= 200 && http <= 299 : http == 200;
    const int32_t length = static_cast<int32_t>(std::min<uint64_t>(reply.length, INT32_MAX));
    const char* bytes = reply.buffer ? reply.buffer : "";
    if (ok) {
      if (tracingBodies())
        hostCall<hostTrace>("%s: OK: response is %.*s%s", verb.name,
                            std::min(length, okTraceBytes), bytes,
                            length > okTraceBytes ? "..." : "");
    } else {
      if (tracingBodies()) hostCall<hostTrace>("%s: response is %.*s", verb.name, length, bytes);
      reportRefusedStatus(verb, http, tempJournal);
      result = restStatusRequestFailed;
    }
    if (reply.decoder) {
      conversion = restFinishWidening(&reply);
      if (conversion == 0 && reply.length > 0) {
        *text = reinterpret_cast<char16_t*>(reply.buffer);
        *units = reply.units;
        if (!room) reply.buffer = nullptr;
      }
    } else if (reply.length > 0) {
      conversion = widening ? restStatusNoDecoder
                            : decodeReply(pool, callerJournal, reply, text, units);
    }
  }
  if (reply.decoder) objCall<transcoderDestroy>(reply.decoder);
  if (room) {
    room->buffer = reply.buffer;
    room->capacity = reply.capacity;
  } else if (reply.buffer) {
    objCall<kernelPoolFree>(reply.pool, reply.buffer);
  }
  if (tempJournal) objCall<journalDestroy>(tempJournal);
  const uint32_t status = rc != 0 ? restStatusRequestFailed : conversion;
  if (tracing()) hostCall<hostTrace>("%s: Exit, status=0x%x", verb.name, status);
  return conversion ? conversion : result;
}

// A refused request must never leave an empty status: callers take empty as success.
void writeFailureText(RestInstance* instance, QkejsonExtension* qkejson,
                      HostJournal* callerJournal, const char16_t* text, uint64_t units,
                      BridgeStatus status) {
  if (!status) return;
  if (text && units > 0) {
    restErrorText(qkejson, callerJournal, status, text);
    if (status[0] == 0) {
      uint32_t http = 0;
      if (tableCall<qkerestLastHttpStatus>(instance, &http) == 0)
        setErrorMessage(status, u"The PI Web API request failed with HTTP status %d.",
                        static_cast<int32_t>(http));
      else
        setErrorMessage(status, sendFailedText);
    }
    return;
  }
  setErrorMessage(status, sendFailedText);
}

uint32_t submitAndParse(const Verb& verb, RestInstance* instance, QkejsonExtension* qkejson,
                        HostJournal* callerJournal, RestAuthMode mode, const char16_t* user,
                        const char16_t* password, const char16_t* url, const void* body,
                        uint64_t bodyBytes, const JsonItemReader* items, JsonNode** document,
                        BridgeStatus status, RestReplyParser parse = nullptr,
                        void* parseContext = nullptr, ReplyRoom* room = nullptr) {
  if (tracing())
    hostCall<hostTrace>("%s: Enter, URL=%s", verb.submitName, traceText(url, wideLength(url)));
  const uint8_t zeroed[40] = {};
  KernelPool* pool = objCall<kernelCreatePool>(kernel, zeroed, nullptr, nullptr);
  if (!pool) {
    setErrorMessage(status, u"Unable to send URL to host: no memory for the request.");
    return restStatusNoMemory;
  }
  char16_t* text = nullptr;
  uint64_t units = 0;
  uint32_t rc = runRequest(verb, instance, pool, callerJournal, mode, user, password, url, body,
                           bodyBytes, &text, &units, room);
  if (rc != 0) {
    writeFailureText(instance, qkejson, callerJournal, text, units, status);
  } else {
    if (*document) jsonFree(*document);
    *document = nullptr;
    rc = parse ? parse(parseContext, qkejson, callerJournal, text ? text : u"", units, document)
               : jsonParseItems(qkejson, callerJournal, text ? text : u"", units, items, document);
    // A GET accepted without any JSON would read as "no items": a short read taken as whole.
    // (A POST may succeed without content: 204.)
    if (rc == 0 && !*document && verb.method == restMethodGet) rc = jsonStatusBadPath;
    if (rc != 0) setErrorMessage(status, textParseFailed);
  }
  objCall<kernelPoolDestroy>(pool);
  if (tracing()) hostCall<hostTrace>("%s: Exit, status=0x%x", verb.submitName, rc);
  return rc;
}

// Appends n units of piece to status at *length, as far as the buffer goes.
void appendText(BridgeStatus status, uint64_t* length, const char16_t* piece, uint64_t n) {
  n = std::min<uint64_t>(n, restStatusUnits - *length);
  std::memcpy(status + *length, piece, n * sizeof(char16_t));
  *length += n;
  status[*length] = 0;
}

// A string appends its text and a line end, a null the line end alone; false for anything else.
bool appendLine(BridgeStatus status, uint64_t* length, JsonNode* document, const char16_t* path) {
  JsonNode* node = nullptr;
  if (!document || jsonFindNode(document, path, &node) != 0 || !node) return false;
  if (node->type == JSON_STRING)
    appendText(status, length, node->value.text, static_cast<uint64_t>(wideLength(node->value.text)));
  else if (node->type != JSON_NULL)
    return false;
  appendText(status, length, u"\r\n", 2);
  return true;
}

// ---- the sink's buffer ----------------------------------------------------------------------

// Room for bytes more after the first used bytes of the buffer: it grows by at least what it
// holds, up to ceiling. False when the pool has no more.
bool makeRoom(ResponseBuffer* reply, uint64_t used, uint64_t bytes, uint64_t ceiling) {
  if (used + bytes <= reply->capacity) return true;
  const uint64_t growth = std::max(bytes, std::max(reply->capacity, sinkMinimumGrowth));
  const uint64_t capacity = std::min(reply->capacity + growth, ceiling);
  auto* grown = static_cast<char*>(objCall<kernelPoolRealloc>(
      reply->pool, reply->buffer, static_cast<size_t>(capacity), 0u));
  if (!grown) return false;
  reply->buffer = grown;
  reply->capacity = capacity;
  return true;
}

// The 0 after the text: a byte after bytes, a unit after UTF-16.
void terminate(ResponseBuffer* reply) {
  if (!reply->decoder) {
    reply->buffer[reply->length] = 0;
    return;
  }
  reply->buffer[2 * reply->units] = 0;
  reply->buffer[2 * reply->units + 1] = 0;
}

// Bytes of the UTF-8 sequence this byte leads; 1 for a byte that leads none, which the decoder
// then refuses.
size_t sequenceBytes(unsigned char lead) {
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 1;
}

bool continues(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// n bytes of whole characters widened behind the text; the buffer has room for them. Each call
// starts and ends on a character, so it needs no state from the one before.
uint32_t widenInto(ResponseBuffer* reply, const char* from, size_t n) {
  if (n == 0) return 0;
  ConversionState state{};
  state.words[0] = conversionStateTag;
  size_t out = 0;
  uint32_t rc = objCall<transcoderConvert>(reply->decoder, from, n,
                                           reply->buffer + 2 * reply->units, 2 * n, &out, &state);
  reply->units += out / 2;
  return rc;
}

// One piece of the body widened behind the text: first the character the last piece cut, then
// the piece's whole characters; one it cuts at its end waits in carry. A failure is kept in
// reply->conversion.
void widenPiece(ResponseBuffer* reply, const char* p, size_t n) {
  if (reply->carried) {
    const size_t need = sequenceBytes(static_cast<unsigned char>(reply->carry[0]));
    while (reply->carried < need && n > 0 && continues(static_cast<unsigned char>(*p))) {
      reply->carry[reply->carried++] = *p++;
      --n;
    }
    if (reply->carried < need && n == 0) return;  // cut again: still waiting
    // Whole, or cut short by a byte that does not continue it: the decoder says which.
    reply->conversion = widenInto(reply, reply->carry, reply->carried);
    reply->carried = 0;
    if (reply->conversion) return;
  }
  size_t whole = n;
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto byte = static_cast<unsigned char>(p[n - back]);
    if (continues(byte)) continue;
    if (sequenceBytes(byte) > back) whole = n - back;
    break;
  }
  reply->conversion = widenInto(reply, p, whole);
  if (reply->conversion) return;
  std::memcpy(reply->carry, p + whole, n - whole);
  reply->carried = static_cast<uint8_t>(n - whole);
}

}  // namespace

uint32_t restResponseSink(void* context, const void* data, uint64_t count) {
  auto* reply = static_cast<ResponseBuffer*>(context);
  if (reply->resetPending) {
    reply->length = 0;
    reply->units = 0;
    reply->carried = 0;
    reply->conversion = 0;
    if (reply->buffer) terminate(reply);
    reply->resetPending = 0;
  }
  if (!data && count == 0) {
    reply->resetPending = 1;
    return 0;
  }
  if (!data || count == 0) return 0;
  const uint64_t limit = reply->limit ? reply->limit : restReplyLimitBytes;
  if (count > limit - std::min(reply->length, limit)) {
    reportReplyTooLarge(limit);
    return restStatusNoMemory;
  }
  if (reply->decoder) {
    // The wide text of a body at the limit is the most the buffer holds; after a failure of the
    // decoder the body is only counted.
    if (!reply->conversion &&
        !makeRoom(reply, 2 * reply->units, 2 * (reply->carried + count) + 2, 2 * limit + 2))
      return restStatusNoMemory;
    reply->length += count;
    if (reply->conversion) return 0;
    widenPiece(reply, static_cast<const char*>(data), static_cast<size_t>(count));
    terminate(reply);
    return 0;
  }
  // The doubling stops at the limit: the last growth takes no more than a full body.
  if (!makeRoom(reply, reply->length, count + 1, limit + 1)) return restStatusNoMemory;
  std::memcpy(reply->buffer + reply->length, data, static_cast<size_t>(count));
  reply->length += count;
  reply->buffer[reply->length] = 0;
  return 0;
}

uint32_t restFinishWidening(ResponseBuffer* reply) {
  if (!reply->decoder) return 0;
  if (reply->carried && !reply->conversion) {
    // The piece that brought them made room for them too.
    reply->conversion = widenInto(reply, reply->carry, reply->carried);
    terminate(reply);
  }
  reply->carried = 0;
  return reply->conversion;
}

uint32_t restBodySource(void* context, void* buffer, uint64_t* count) {
  auto* source = static_cast<BodySource*>(context);
  const uint64_t n = std::min(source->total - source->position, *count);
  uint64_t delivered = 0;
  if (n > 0 && source->data) {
    std::memcpy(buffer, static_cast<const char*>(source->data) + source->position,
                static_cast<size_t>(n));
    source->position += n;
    delivered = n;
  }
  *count = delivered;  // an empty body delivers nothing, not "the room"
  if (source->position >= source->total) {
    ++source->passes;
    source->position = 0;
    return restEndOfBody;
  }
  return 0;
}

void restPrepareRequest(RestRequest* request, uint32_t method, RestAuthMode mode,
                        const char16_t* user, const char16_t* password, const char16_t* url) {
  request->method = method;
  request->authMode = static_cast<uint32_t>(mode);
  if (mode == RestAuthMode::BASIC) {
    request->user = user;
    request->userLength = static_cast<uint64_t>(wideLength(user));
    request->password = password;
    request->passwordLength = static_cast<uint64_t>(wideLength(password));
  }
  request->url = url;
}

uint32_t restApiGet(RestInstance* instance, KernelPool* pool, HostJournal* callerJournal,
                    RestAuthMode mode, const char16_t* user, const char16_t* password,
                    const char16_t* url, char16_t** text, uint64_t* units) {
  return runRequest(getVerb, instance, pool, callerJournal, mode, user, password, url, nullptr, 0,
                    text, units);
}

uint32_t restApiPost(RestInstance* instance, KernelPool* pool, HostJournal* callerJournal,
                     RestAuthMode mode, const char16_t* user, const char16_t* password,
                     const char16_t* url, const void* body, uint64_t bodyBytes, char16_t** text,
                     uint64_t* units) {
  return runRequest(postVerb, instance, pool, callerJournal, mode, user, password, url, body,
                    bodyBytes, text, units);
}

uint32_t SubmitUrlAndParseResponse(RestInstance* instance, QkejsonExtension* qkejson,
                                   HostJournal* callerJournal, RestAuthMode mode,
                                   const char16_t* user, const char16_t* password,
                                   const char16_t* url, JsonNode** document, BridgeStatus status) {
  return submitAndParse(getVerb, instance, qkejson, callerJournal, mode, user, password, url,
                        nullptr, 0, nullptr, document, status);
}

uint32_t SubmitUrlAndParseItems(RestInstance* instance, QkejsonExtension* qkejson,
                                HostJournal* callerJournal, RestAuthMode mode,
                                const char16_t* user, const char16_t* password,
                                const char16_t* url, const JsonItemReader& items,
                                JsonNode** document, BridgeStatus status, ReplyRoom* room) {
  return submitAndParse(getVerb, instance, qkejson, callerJournal, mode, user, password, url,
                        nullptr, 0, &items, document, status, nullptr, nullptr, room);
}

void releaseReplyRoom(ReplyRoom* room) {
  if (room->buffer) objCall<kernelPoolFree>(room->pool, room->buffer);
  room->buffer = nullptr;
  room->capacity = 0;
}

uint32_t SubmitUrlAndParseWith(RestInstance* instance, QkejsonExtension* qkejson,
                               HostJournal* callerJournal, RestAuthMode mode,
                               const char16_t* user, const char16_t* password,
                               const char16_t* url, RestReplyParser parse, void* parseContext,
                               JsonNode** document, BridgeStatus status) {
  return submitAndParse(getVerb, instance, qkejson, callerJournal, mode, user, password, url,
                        nullptr, 0, nullptr, document, status, parse, parseContext);
}

uint32_t PostUrlAndParseResponse(RestInstance* instance, QkejsonExtension* qkejson,
                                 HostJournal* callerJournal, RestAuthMode mode,
                                 const char16_t* user, const char16_t* password,
                                 const char16_t* url, const void* body, uint64_t bodyBytes,
                                 JsonNode** document, BridgeStatus status) {
  return submitAndParse(postVerb, instance, qkejson, callerJournal, mode, user, password, url,
                        body, bodyBytes, nullptr, document, status);
}

uint32_t PostUrlAndParseItems(RestInstance* instance, QkejsonExtension* qkejson,
                              HostJournal* callerJournal, RestAuthMode mode, const char16_t* user,
                              const char16_t* password, const char16_t* url, const void* body,
                              uint64_t bodyBytes, const JsonItemReader& items,
                              JsonNode** document, BridgeStatus status) {
  return submitAndParse(postVerb, instance, qkejson, callerJournal, mode, user, password, url,
                        body, bodyBytes, &items, document, status);
}

void restErrorText(QkejsonExtension* qkejson, HostJournal* callerJournal, BridgeStatus status,
                   const char16_t* errorBody) {
  if (!status) return;
  status[0] = 0;
  JsonNode* document = nullptr;
  uint32_t rc = jsonParse(qkejson, callerJournal, errorBody ? errorBody : u"",
                          static_cast<uint64_t>(wideLength(errorBody)), &document);
  if (rc != 0) {
    HostJournal* journal = callerJournal ? callerJournal : objWord<kernelDefaultJournal>(kernel);
    uint64_t units = 0;
    journalStatusText(journal, rc, status, restStatusUnits, &units);
    status[std::min<uint64_t>(units, restStatusUnits)] = 0;
    return;
  }
  restErrorLines(document, status);
  jsonFree(document);
}

uint64_t restErrorLines(JsonNode* object, BridgeStatus status) {
  if (!status) return 0;
  status[0] = 0;
  if (!object || object->type != JSON_OBJECT) return 0;
  // From the first member the paths start at a name: the object may be a root, an element or
  // a member (a batch response's Content), and only the first two are entered by "{".
  JsonNode* first = object->value.child;
  // The texts are copied as data: a '%' or a CR LF inside them stays as the server wrote it.
  uint64_t length = 0;
  appendLine(status, &length, first, u"Message}");
  for (int32_t n = 0;; ++n) {
    char16_t path[31];
    formatText(path, 30, u"Errors[%d]", n);
    if (!appendLine(status, &length, first, path)) break;
  }
  if (length >= 2 && status[length - 2] == u'\r' && status[length - 1] == u'\n') {
    length -= 2;
    status[length] = 0;
  }
  return length;
}

void raiseJournalStatus(int32_t status, HostJournal* journal) {
  if (!journal) return;
  if (status != -1) journalLog(journal, severityError, static_cast<uint32_t>(status));
  issueJournalStatus(journal);
}

uint32_t restAddJsonContentType(RestInstance* instance) {
  return tableCall<qkerestAddHeader>(instance, restJsonContentType);
}
