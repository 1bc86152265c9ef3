// PI Web API URLs: the base URL and path through qkerest's builder, query parameters appended
// to a finished URL, and percent-encoding of single values through qkstring.
#include <algorithm>
#include <cstring>

#include "frame/module.h"
#include "host/services.h"
#include "rest/call.h"
#include "rest/rest.h"
#include "rest/webstatus.h"

namespace {

constexpr uint32_t messageValueTooLong = 153;  // catalog 1026: needs <length + 1> units

// Host class bits 0 to 2: letters, digits and -._~, which never need escaping.
constexpr uint32_t urlPlainClasses = 7;

// Units of the encoded text, counted high (a non-ASCII unit may take four UTF-8 bytes and a
// surrogate pair shares them): equal to length exactly when nothing needs escaping.
int64_t encodedEstimate(const char16_t* text, int64_t length) {
  const auto* classes = contextWord<const uint32_t*>(ctxCharClassTable);
  int64_t estimate = 0;
  for (int64_t i = 0; i < length; ++i) {
    char16_t c = text[i];
    if (c >= 128)
      estimate += 12;
    else
      estimate += (classes && (classes[c] & urlPlainClasses)) ? 1 : 3;
  }
  return estimate;
}

// What the host's encoding needs; released in reverse order whatever happened.
struct EncodeResources {
  KernelPool* pool = nullptr;
  QkstringExtension* extension = nullptr;
  HostString* string = nullptr;
  ~EncodeResources() {
    if (string) objCall<hostStringDestroy>(string);
    if (extension) objCall<qkstringDestroy>(extension);
    if (pool) objCall<kernelPoolDestroy>(pool);
  }
};

uint32_t issueEncodeFailure(uint32_t status) {
  hostCall<hostIssueStatus>(0, status);
  return restStatusNoMemory;
}

// Copies result into out when it is shorter than room; else says how much room it needs.
uint32_t placeEncoded(const char16_t* result, int64_t resultLength, char16_t* out, int64_t room,
                      int64_t* placed) {
  if (resultLength >= room) {
    const int32_t needed = static_cast<int32_t>(resultLength + 1);
    hostCall<hostPrintMessage>(engineCatalog, messageValueTooLong, 1,
                               static_cast<const void*>(&needed), uint64_t{4});
    return restStatusEncodedTooLong;
  }
  copyTextN(result, out, resultLength);
  *placed = resultLength;
  return 0;
}

// Percent-encodes length units of text into out (room units, NUL included).
uint32_t encodeInto(const char16_t* text, int64_t length, char16_t* out, int64_t room,
                    int64_t* placed) {
  const int64_t estimate = encodedEstimate(text, length);
  if (estimate == length) return placeEncoded(text, length, out, room, placed);

  EncodeResources held;
  const uint8_t zeroed[40] = {};
  held.pool = objCall<kernelCreatePool>(kernel, zeroed, nullptr, "restUrlEncode pool");
  if (!held.pool) return issueEncodeFailure(restStatusEncodePoolFailed);
  held.extension = static_cast<QkstringExtension*>(objCall<kernelLoadExtension>(
      kernel, qkstringName, static_cast<int32_t>(wideLength(qkstringName)), nullptr));
  if (!held.extension) return issueEncodeFailure(restStatusEncodeLoadFailed);
  held.string = objCall<qkstringNewString>(held.extension, held.pool, text,
                                           static_cast<uint64_t>(length),
                                           static_cast<uint64_t>(estimate + 1));
  if (!held.string) return issueEncodeFailure(restStatusEncodeStringFailed);
  if (tableCall<qkstringUrlEncode>(held.string) != 0)
    return issueEncodeFailure(restStatusEncodeFailed);
  return placeEncoded(objWord<hostStringText>(held.string),
                      static_cast<int64_t>(objWord<hostStringLength>(held.string)), out, room,
                      placed);
}

}  // namespace

uint32_t restBuildUrlV(RestInstance* instance, HostJournal* journal, BridgeStatus status,
                       char16_t* url, const char16_t* host, uint32_t port,
                       const char16_t* pathFormat, const char16_t* pathArgument, va_list pairs) {
  char16_t path[restPathUnits];
  formatText(path, restPathUnits - 1, pathFormat, pathArgument);
  uint64_t units = 0;
  // The URL buffer's own capacity, whatever the path buffer holds.
  uint32_t rc = tableCall<qkerestBuildUrl>(instance, u"https", host, port, url,
                                           static_cast<uint64_t>(restUrlUnits), &units, path, 0,
                                           journal, pairs);
  if (rc != 0) {
    setErrorMessage(status, textBuildUrlFailed);
    return rc;
  }
  url[std::min<uint64_t>(units, restUrlUnits)] = 0;
  return 0;
}

uint32_t restBuildUrl(RestInstance* instance, HostJournal* journal, BridgeStatus status,
                      char16_t* url, const char16_t* host, uint32_t port,
                      const char16_t* pathFormat, const char16_t* pathArgument, ...) {
  va_list pairs;
  va_start(pairs, pathArgument);
  uint32_t rc =
      restBuildUrlV(instance, journal, status, url, host, port, pathFormat, pathArgument, pairs);
  va_end(pairs);
  return rc;
}

int64_t restAddQueryParam(char16_t* url, int64_t capacity, const char16_t* name,
                          const char16_t* value) {
  const int64_t urlLength = wideLength(url);
  const int64_t nameLength = wideLength(name);
  if (urlLength + nameLength + 1 >= capacity) return -1;

  const int64_t question = findChar(url, static_cast<uint64_t>(urlLength), u'?');
  const int64_t equals = findChar(url, static_cast<uint64_t>(urlLength), u'=');
  int64_t at = urlLength;
  url[at++] = question >= 0 && equals >= 0 && question < equals ? u'&' : u'?';
  copyTextN(name, url + at, nameLength);
  at += nameLength;
  url[at++] = u'=';
  url[at] = 0;

  const int64_t valueLength = wideLength(value);
  if (valueLength == 0) return at;
  int64_t placed = 0;
  if (encodeInto(value, valueLength, url + at, capacity - at, &placed) != 0) {
    url[urlLength] = 0;  // no parameter rather than one without its value
    return urlLength;
  }
  return at + placed;
}

uint32_t restUrlEncode(char16_t* out, int64_t capacity, const char16_t* text) {
  int64_t placed = 0;
  return encodeInto(text, wideLength(text), out, capacity, &placed);
}
