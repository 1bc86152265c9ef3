// The REST library's small UTF-16 routines: copies, number texts, messages into a status
// buffer, 8-bit copies for trace lines, extension loading, and ISO-8601 times from PI Web API.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "frame/fixeddigits.h"
#include "frame/module.h"
#include "frame/unicase.h"
#include "rest/call.h"
#include "rest/chars.h"
#include "rest/rest.h"
#include "rest/streams.h"

namespace {

// Trace copies live here until the ring wraps past them; long enough for the line using them.
char traceRing[traceRingBytes];
int32_t traceRingIndex = 0;

// Loaded on first use and kept for the module's life.
QkhttpExtension* cachedQkhttp = nullptr;
QketzExtension* cachedQketz = nullptr;

// Host datetime of 1970-01-01T00:00:00: PI Web API has nothing earlier.
constexpr double epoch1970 = 315619200.0;
// Longest time text taken; no valid ISO-8601 date-time comes near it.
constexpr int64_t isoTextUnits = 63;

}  // namespace

char16_t* copyTextN(const char16_t* src, char16_t* dst, int64_t n) {
  if (n < 0) n = 0;
  if (src)
    std::memmove(dst, src, static_cast<size_t>(n) * sizeof(char16_t));
  else
    std::fill_n(dst, n, u'\0');  // a NULL source is an empty text, not n stale units
  dst[n] = 0;
  return dst;
}

char16_t* copyTextBounded(const char16_t* src, char16_t* dst, int64_t max) {
  return copyTextN(src, dst, src ? boundedUnits(src, max) : 0);
}

char16_t* poolTextDup(KernelPool* pool, const char16_t* src, int64_t n) {
  if (n < 0) n = 0;
  auto* block = static_cast<char16_t*>(
      objCall<kernelPoolAlloc>(pool, static_cast<size_t>(2 * n + 2), 0u));
  return block ? copyTextN(src, block, n) : nullptr;
}

char16_t* intToText(int32_t value, char16_t* buffer) {
  formatText(buffer, 11, u"%d", value);
  return buffer;
}

namespace {

// "%.8f" of a finite value less the zeros that end its fraction (and a point left bare), as
// printf rounds it. Answers the units written, 0 when the value * 10^8 does not fit 64 bits
// (the host formats those). Every value a page reads comes this way: the host's formatter
// costs several times more.
int64_t fixedEightTrimmed(double value, char16_t* out) {
  constexpr uint64_t tenToEight = 100000000;
  uint64_t q = 0;
  if (!scaledDecimal(value, 8, &q)) return 0;
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  uint32_t fraction = static_cast<uint32_t>(q % tenToEight);
  char16_t digits[20];
  int k = reversedDigits(q / tenToEight, digits);
  int64_t n = 0;
  if (bits >> 63) out[n++] = u'-';
  while (k > 0) out[n++] = digits[--k];
  if (fraction == 0) return n;
  out[n++] = u'.';
  char16_t* const point = out + n;
  for (int i = 6; i >= 0; i -= 2, fraction /= 100) {
    const unsigned pair = fraction % 100;
    point[i] = static_cast<char16_t>(decimalPairs[2 * pair]);
    point[i + 1] = static_cast<char16_t>(decimalPairs[2 * pair + 1]);
  }
  int places = 8;
  while (point[places - 1] == u'0') --places;
  return n + places;
}

}  // namespace

char16_t* formatDoubleText(double value, char16_t* out, int64_t width) {
  if (value == 0) return copyTextN(u"0", out, 1);
  char16_t text[63];
  double magnitude = std::fabs(value);
  int64_t length;
  if (magnitude > 1e-5 && magnitude < 1e15) {
    length = fixedEightTrimmed(value, text);
    if (length == 0) {
      length = formatText(text, 62, u"%30.8f", value);
      while (length > 0 && text[length - 1] == u'0') --length;
      if (length > 0 && text[length - 1] == u'.') --length;
    }
  } else {
    length = formatText(text, 62, u"%20.8e", value);
  }
  int64_t start = 0;
  while (start < length && text[start] == u' ' && !(start + 1 < length && text[start + 1] == u'.'))
    ++start;
  length -= start;
  if (length > width) {
    int64_t stars = std::clamp<int64_t>(width, 0, 8);
    std::fill_n(out, stars, u'*');
    out[stars] = 0;
    return out;
  }
  return copyTextN(text + start, out, length);
}

void* loadQkExtension(HostKernel* hostKernel, HostJournal* journal, const char16_t* name,
                      BridgeStatus status) {
  void* extension = objCall<kernelLoadExtension>(hostKernel, name,
                                                 static_cast<int32_t>(wideLength(name)), journal);
  if (!extension) setErrorMessage(status, u"Unable to Load QK extension '%s'.", name);
  return extension;
}

const char* traceText(const char16_t* text, int64_t units) {
  if (!text || units < 0) units = 0;
  const char* suffix = "";
  if (units > traceTextMaxUnits) {
    units = traceTextMaxUnits;
    suffix = "...";
  }
  const int64_t suffixLength = static_cast<int64_t>(std::strlen(suffix));
  if (traceRingIndex + units + suffixLength + 1 > static_cast<int64_t>(traceRingBytes))
    traceRingIndex = 0;
  char* copy = traceRing + traceRingIndex;
  for (int64_t i = 0; i < units; ++i)
    copy[i] = text[i] > 255 ? '?' : static_cast<char>(text[i]);
  std::memcpy(copy + units, suffix, static_cast<size_t>(suffixLength) + 1);
  traceRingIndex += static_cast<int32_t>(units + suffixLength + 1);
  return copy;
}

int64_t formatText(char16_t* out, uint64_t capacity, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  uint64_t units = 0;
  formatTextV(nullptr, format, static_cast<uint64_t>(wideLength(format)), out, capacity, &units,
              args);
  va_end(args);
  units = std::min(units, capacity);
  out[units] = 0;
  return static_cast<int64_t>(units);
}

uint32_t formatTextV(void* contextObject, const char16_t* format, uint64_t formatLength,
                     char16_t* out, uint64_t capacity, uint64_t* units, va_list args) {
  const FormatContext context{contextObject, nullptr};
  HostKernel* formatter = contextObject ? static_cast<HostKernel*>(contextObject) : kernel;
  return objCall<kernelFormat>(formatter, &context, format, formatLength, out, capacity, units,
                               args);
}

void setErrorMessage(BridgeStatus status, const char16_t* format, ...) {
  if (!status) return;
  va_list args;
  va_start(args, format);
  uint64_t units = 0;
  formatTextV(nullptr, format, static_cast<uint64_t>(wideLength(format)), status,
              restStatusUnits, &units, args);
  va_end(args);
  status[std::min<uint64_t>(units, restStatusUnits)] = 0;
}

void clearText(char16_t* text) {
  if (text) text[0] = 0;
}

uint32_t journalStatusText(HostJournal* journal, uint32_t status, char16_t* out,
                           uint64_t capacity, uint64_t* units, ...) {
  va_list args;
  va_start(args, units);
  uint32_t rc = objCall<struct journalStatusText>(journal, status, out, capacity, units, args);
  va_end(args);
  return rc;
}

int64_t findFirstOf(const char16_t* s, int64_t length, const char16_t* set, int64_t setLength) {
  if (!s || !set || length < 1) return -1;
  for (int64_t i = 0; i < length; ++i)
    for (int64_t k = 0; k < setLength; ++k)
      if (s[i] == set[k]) return i;
  return -1;
}

int64_t findChar(const char16_t* s, uint64_t length, char16_t unit) {
  if (!s) return -1;
  for (uint64_t i = 0; i < length; ++i)
    if (s[i] == unit) return static_cast<int64_t>(i);
  return -1;
}

int equalText(const char16_t* a, int64_t aLength, const char16_t* b, int64_t bLength) {
  if (aLength != bLength) return 0;
  for (int64_t i = 0; i < aLength; ++i)
    if (a[i] != b[i]) return 0;
  return 1;
}

// One case-insensitive equality for every module: the simple case tables of frame/.
int equalTextIgnoringCase(const char16_t* a, int64_t aLength, const char16_t* b,
                          int64_t bLength) {
  return wideEqualIgnoringCase(a, aLength, b, bLength);
}

uint64_t trimTrailing(const char16_t* s, uint64_t length, int32_t mode) {
  auto blank = [mode](char16_t c) -> bool {
    if (mode == 0) return c == u' ';
    if (mode == 2)
      return c == 0x0020 || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
             c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    return isSpaceChar(c) != 0;
  };
  while (length > 0 && blank(s[length - 1])) --length;
  return length;
}

// ---- ISO-8601 times ---------------------------------------------------------------------------

void dateExtensionCacheReset() {
  cachedQkhttp = nullptr;
  cachedQketz = nullptr;
}

double parseIsoDateTime(const char16_t* text, uint32_t wantUtc) {
  return parseIsoDateTimeN(text, wideLength(text), wantUtc);
}

namespace {

// The host's date and zone extensions, loaded once. Only what is missing is loaded: reloading
// both would leak the one already held.
void loadTimeExtensions() {
  HostJournal* journal = objWord<kernelDefaultJournal>(kernel);
  if (!cachedQkhttp)
    cachedQkhttp = static_cast<QkhttpExtension*>(
        objCall<kernelLoadExtension>(kernel, qkhttpName, 6, journal));
  if (!cachedQketz)
    cachedQketz = static_cast<QketzExtension*>(
        objCall<kernelLoadExtension>(kernel, qketzName, 5, journal));
}

// The text the date parser is given: without its fraction of a second (into *fraction) and
// with an upper-case zone letter; *end its units. A text that is so already goes as it is,
// without a copy into work.
const char16_t* parserText(const char16_t* text, int64_t length, bool utc,
                           char16_t work[isoTextUnits + 1], int64_t* end, double* fraction) {
  int64_t last = utc ? length - 1 : length;
  int64_t digitsStart = last;
  while (digitsStart > 0 && text[digitsStart - 1] >= u'0' && text[digitsStart - 1] <= u'9')
    --digitsStart;
  const bool hasFraction = digitsStart > 0 && digitsStart < last && text[digitsStart - 1] == u'.';
  if (!hasFraction && !(utc && text[length - 1] != u'Z')) {
    *end = length;
    return text;
  }
  if (hasFraction) {
    for (int64_t i = last - 1; i >= digitsStart; --i)
      *fraction = ((text[i] - u'0') + *fraction) / 10;
    last = digitsStart - 1;
  }
  copyTextN(text, work, last);
  if (utc) work[last++] = u'Z';
  work[last] = 0;
  *end = last;
  return work;
}

}  // namespace

double parseIsoDateTimeN(const char16_t* text, int64_t length, uint32_t wantUtc) {
  if (!cachedQkhttp || !cachedQketz) loadTimeExtensions();

  if (length <= 0 || length > isoTextUnits) return hostMissingValue();
  // The open end is one time however many nines its fraction has: with them added it would
  // read as a time past the year 9999.
  static constexpr char16_t openEnd[] = u"9999-12-31T23:59:59Z";
  if (text[0] == u'9' && length > 20 && isOpenEndTime(text, length)) {
    text = openEnd;
    length = 20;
  }
  const bool utc = upperChar(text[length - 1]) == u'Z';
  double fraction = 0;
  int64_t end = 0;
  char16_t work[isoTextUnits + 1];
  const char16_t* parsed = parserText(text, length, utc, work, &end, &fraction);

  double seconds = 0;
  if (!cachedQkhttp ||
      objCall<qkhttpParseDateTime>(cachedQkhttp, parsed, static_cast<uint64_t>(end), &seconds) != 0)
    return hostMissingValue();
  seconds += fraction;
  if (utc != (wantUtc != 0)) {
    if (!cachedQketz) return hostMissingValue();
    double offset = objCall<qketzZoneOffset>(cachedQketz, seconds, 1);
    seconds += utc ? offset : -offset;
  }
  // A missing value has left above; only real times are raised to 1970.
  return std::max(seconds, epoch1970);
}

bool isOpenEndTime(const char16_t* text, int64_t length) {
  static constexpr char16_t openEnd[] = u"9999-12-31T23:59:59";
  constexpr int64_t n = sizeof openEnd / sizeof openEnd[0] - 1;
  if (length < n + 1 || !equalTextIgnoringCase(text, n, openEnd, n) ||
      upperChar(text[length - 1]) != u'Z')
    return false;
  int64_t at = n;
  if (at < length - 1) {
    if (text[at++] != u'.' || at == length - 1) return false;
    while (at < length - 1 && text[at] == u'9') ++at;
  }
  return at == length - 1;
}

namespace {

// The seconds, 0 to 59, of a text "YYYY-MM-DDTHH:MM:SSZ"; -1 for any other form.
int plainSeconds(const char16_t* text, int64_t length) {
  if (!text || length != 20 || text[16] != u':' || text[19] != u'Z') return -1;
  const char16_t tens = text[17], ones = text[18];
  if (tens < u'0' || tens > u'5' || ones < u'0' || ones > u'9') return -1;
  return (tens - u'0') * 10 + (ones - u'0');
}

// The cache's minute read at its start and its end: its times are the start and their
// seconds only when the host puts the two 59 s apart.
void settleMinute(ServerTimeCache* cache) {
  constexpr size_t minuteUnits = sizeof cache->minute / sizeof cache->minute[0];
  char16_t end[21];
  std::memcpy(end, cache->minute, sizeof cache->minute);
  end[minuteUnits] = u'0';
  end[minuteUnits + 1] = u'0';
  end[minuteUnits + 2] = u'Z';
  end[minuteUnits + 3] = 0;
  const double start = parseIsoDateTimeN(end, 20, cache->wantUtc);
  end[minuteUnits] = u'5';
  end[minuteUnits + 1] = u'9';
  const double last = parseIsoDateTimeN(end, 20, cache->wantUtc);
  cache->start = start;
  cache->state = !isMissingNumber(start) && !isMissingNumber(last) && last - start == 59 ? 2 : 3;
}

}  // namespace

bool readServerTime(const char16_t* text, int64_t length, uint32_t wantUtc, double* time,
                    ServerTimeCache* cache) {
  const int seconds = cache ? plainSeconds(text, length) : -1;
  if (seconds >= 0) {
    if (cache->state != 0 && cache->wantUtc == wantUtc &&
        std::memcmp(cache->minute, text, sizeof cache->minute) == 0) {
      if (cache->state == 1) settleMinute(cache);
      if (cache->state == 2) {
        *time = cache->start + seconds;
        return true;
      }
    } else {
      std::memcpy(cache->minute, text, sizeof cache->minute);
      cache->wantUtc = wantUtc;
      cache->state = 1;
    }
  }
  *time = parseIsoDateTimeN(text, length, wantUtc);
  return !isMissingNumber(*time);
}
