// What a connection asks PI Web API first: which authentication it accepts (the API's root,
// once per mode, in an order ZOV_PI_WEB_AUTH may change) and whether it runs batch requests.
// Neither reports a failure beyond its answer.
#include <algorithm>

#include "frame/module.h"
#include "host/services.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "rest/web.h"

namespace {

constexpr uint32_t messageOrderChosen = 54;   // catalog 1026: (length, value)
constexpr uint32_t messageUnknownOrder = 55;  // catalog 1026: (length, value)
// The longest value read from the environment. Its buffer has one byte more, so a value of all 32
// bytes still gets its terminating 0.
constexpr int32_t authValueBytes = 32;

// Each order holds all three modes, so choosing one changes which is tried first and leaves none
// out.
struct ProbeOrder {
  const char* name;  // ZOV_PI_WEB_AUTH value, upper case
  RestAuthMode modes[3];
};
constexpr ProbeOrder defaultOrder{"", {RestAuthMode::NONE, RestAuthMode::BASIC,
                                       RestAuthMode::KERBEROS}};
// BASIC keeps the default order: anonymous access is still tried first.
const ProbeOrder probeOrders[] = {
    {"NONE", {RestAuthMode::NONE, RestAuthMode::BASIC, RestAuthMode::KERBEROS}},
    {"BASIC", {RestAuthMode::NONE, RestAuthMode::BASIC, RestAuthMode::KERBEROS}},
    {"KERBEROS", {RestAuthMode::KERBEROS, RestAuthMode::NONE, RestAuthMode::BASIC}},
};

// A pool and a journal of one probe, gone with it.
struct ProbeResources {
  KernelPool* pool = nullptr;
  HostJournal* nullJournal = nullptr;
  // Either pointer may still be NULL after a make that failed halfway.
  ~ProbeResources() {
    if (nullJournal) objCall<journalDestroy>(nullJournal);
    if (pool) objCall<kernelPoolDestroy>(pool);
  }
  // Both creations are tried even if the first fails. On false the caller simply returns, and the
  // destructor releases whatever was made.
  bool make(HostJournal* journal) {
    const uint8_t zeroed[40] = {};
    pool = objCall<kernelCreatePool>(kernel, zeroed, journal, nullptr);
    nullJournal = objCall<kernelCreateJournal>(kernel, zeroed, 0, "null journal");
    return pool && nullJournal;
  }
};

// The text goes out with its terminator (length + 1 bytes), so value[length] must already be 0.
void printValueMessage(uint32_t number, const char* value, int32_t length) {
  hostCall<hostPrintMessage>(engineCatalog, number, 2, static_cast<const void*>(&length),
                             uint64_t{4}, static_cast<const void*>(value),
                             static_cast<uint64_t>(length) + 1);
}

// The request record both probes send, credentials only for BASIC.
RestRequest probeRequest(uint32_t method, RestAuthMode mode, const char16_t* user,
                         const char16_t* password, const char16_t* url, KernelPool* pool,
                         HostJournal* nullJournal) {
  // Fields not set here stay zero, so the probes have no response sink: they judge by the HTTP
  // status alone. The record borrows its pointers, which must stay valid until it is submitted.
  RestRequest request{};
  restPrepareRequest(&request, method, mode, user, password, url);
  request.pool = pool;
  request.journal = nullJournal;
  return request;
}

// 0 and the HTTP status when an answer came; else the failing call's answer.
uint32_t sendProbe(RestInstance* instance, RestRequest* request, uint32_t* http) {
  *http = 0;
  uint32_t rc = tableCall<qkerestSubmitRequest>(instance, request);
  return rc ? rc : tableCall<qkerestLastHttpStatus>(instance, http);
}

}  // namespace

// NONE is both a real answer and the fallback for an empty host, a failed setup or a refused
// probe, so a caller cannot tell these apart.
RestAuthMode restProbeAuthMode(RestInstance* instance, HostJournal* journal, const char16_t* host,
                               int32_t port, const char16_t* user, const char16_t* password) {
  if (wideLength(host) == 0) return RestAuthMode::NONE;
  ProbeResources held;
  char16_t url[restUrlUnits + 1];
  if (!held.make(journal) ||
      restBuildUrl(instance, journal, nullptr, url, host, static_cast<uint32_t>(port),
                   u"/piwebapi", nullptr, nullptr) != 0)
    return RestAuthMode::NONE;

  const ProbeOrder* order = &defaultOrder;
  bool chosen = false;
  char value[authValueBytes + 1] = {};
  int32_t length = 0;
  if (hostCall<hostGetEnv>("ZOV_PI_WEB_AUTH", 15, value, authValueBytes, &length) == 0) {
    // Never trust the reported length past our own buffer.
    length = static_cast<int32_t>(trimmedLength(value, std::clamp(length, 0, authValueBytes)));
    // At most index 32, the spare last byte. It ends the text at the trimmed length, as
    // printValueMessage needs.
    value[length] = 0;
    if (length > 0) {
      hostCall<hostUpcase>(value, length);
      for (const ProbeOrder& candidate : probeOrders) {
        if (equalIgnoringCase(value, length, candidate.name,
                              static_cast<int32_t>(byteLength(candidate.name)))) {
          order = &candidate;
          chosen = true;
        }
      }
      // The default order stays in force; the message is the only effect of an unknown value.
      if (!chosen) printValueMessage(messageUnknownOrder, value, length);
    }
  }

  // Only a 401 moves on to the next mode. With KERBEROS set, a 401 followed by a 200 gives NONE
  // from the second try, while a 403 on the first ends the probe at once.
  for (RestAuthMode mode : order->modes) {
    RestRequest request = probeRequest(restMethodGet, mode, user, password, url, held.pool,
                                       held.nullJournal);
    uint32_t http = 0;
    if (sendProbe(instance, &request, &http) != 0) return RestAuthMode::NONE;
    if (http == 401) continue;
    if (http != 200) return RestAuthMode::NONE;
    // Reports the configured value, which need not be the mode that was accepted.
    if (chosen) printValueMessage(messageOrderChosen, value, length);
    return mode;
  }
  return RestAuthMode::NONE;
}

// Answers 1 only if the server takes a batch whose second request is a template over the first
// one's results. Every failure on the way counts as 0, no batch support.
int32_t restBatchCheck(RestInstance* instance, QkejsonExtension* qkejson, HostJournal* journal,
                       const char16_t* host, int32_t port, RestAuthMode mode,
                       const char16_t* user, const char16_t* password) {
  if (wideLength(host) == 0) return 0;
  ProbeResources held;
  if (!held.make(journal)) return 0;
  char16_t batchUrl[restUrlUnits + 1];
  char16_t serversUrl[restUrlUnits + 1];
  if (restBuildUrl(instance, journal, nullptr, batchUrl, host, static_cast<uint32_t>(port),
                   u"/piwebapi/batch", nullptr, nullptr) != 0 ||
      restBuildUrl(instance, journal, nullptr, serversUrl, host, static_cast<uint32_t>(port),
                   u"/piwebapi/dataservers", nullptr, nullptr) != 0)
    return 0;

  JsonWriterHandle* writer = nullptr;
  if (beginBatchBody(qkejson, journal, held.pool, &writer) != 0) return 0;
  // The name GETSERVERS ties the two requests together: the template's path and its dependency
  // both refer to it.
  writeBatchGet(writer, u"GETSERVERS", serversUrl, nullptr);
  writeTemplateRequest(writer, u"TEMPLATE", u"{0}", u"$.GETSERVERS.Content.Items[*].Links.Self",
                       u"GETSERVERS");
  if (endBatchBody(writer, &writer) != 0) return 0;

  // Filled only after endBatchBody, which may change writer. The request keeps this local's
  // address, so it must live until sendProbe returns.
  BodySource source{};
  source.data = writer->output;
  source.total = writer->outputLength;
  RestRequest request = probeRequest(restMethodPost, mode, user, password, batchUrl, held.pool,
                                     held.nullJournal);
  request.hasBody = 1;
  request.bodyBytes = writer->outputLength;
  request.textEncoding = encodingUtf16;
  // restBodySource goes back to the start once the body is delivered, so the same source can be
  // read again if the body is sent twice.
  request.source = &restBodySource;
  request.sourceContext = &source;

  // The header is added to the instance, not to the request record, so it has to come before the
  // submission.
  if (restAddJsonContentType(instance) != 0) return 0;
  uint32_t http = 0;
  if (sendProbe(instance, &request, &http) != 0) return 0;
  // Judges the batch call's own status, not those of the requests inside it: 207 gives 1, 404
  // gives 0.
  return http >= 200 && http <= 299 ? 1 : 0;
}
