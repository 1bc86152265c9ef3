// The small extensions: qkhttp (ISO-8601 text to host datetime), qketz (offset of the process
// time zone), qkstring (strings with URL encoding) and qknlsudb (whose presence lets the
// national-language object answer character classes).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <unistd.h>

#include "frame/civil.h"
#include "zovhost/ext/ext.h"

namespace zov::ext {
namespace {

// Seconds from 1960-01-01T00:00:00 to 1970-01-01T00:00:00.
constexpr int64_t unixEpochSeconds = 315619200;

// Days since 1970-01-01 of a proleptic Gregorian date.

unsigned daysInMonth(int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// ---- qkhttp ----

// Reads exactly n digits at text[at].
bool digits(std::u16string_view text, size_t at, size_t n, unsigned& value) {
  if (at + n > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    char16_t c = text[at + i];
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SS", an optional fraction and an optional final "Z"; the time as written.
// The day of the text read last: a read's values share their day nearly always.
struct LastDay {
  bool valid = false;
  char16_t text[10] = {};  // "YYYY-MM-DD" as written
  int64_t days = 0;        // days since 1960-01-01
};
thread_local LastDay lastDay;

// The day at the text's start, its text checked; false when it is none.
bool dayOf(std::u16string_view t, int64_t* days) {
  if (lastDay.valid && std::memcmp(t.data(), lastDay.text, sizeof lastDay.text) == 0) {
    *days = lastDay.days;
    return true;
  }
  unsigned year, month, day;
  if (!digits(t, 0, 4, year) || t[4] != u'-' || !digits(t, 5, 2, month) || t[7] != u'-' ||
      !digits(t, 8, 2, day))
    return false;
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
    return false;
  *days = daysFromCivil(year, month, day) - daysFromCivil(1960, 1, 1);
  lastDay.valid = true;
  std::memcpy(lastDay.text, t.data(), sizeof lastDay.text);
  lastDay.days = *days;
  return true;
}

uint32_t parseDateTimeImpl(QkhttpExtension*, const char16_t* text, uint64_t units,
                           double* seconds) {
  if (!text || !seconds) return restStatusBadRequest;
  std::u16string_view t(text, units);
  if (!t.empty() && (t.back() == u'Z' || t.back() == u'z')) t.remove_suffix(1);
  unsigned hour, minute, second;
  int64_t days = 0;
  if (t.size() < 19 || !dayOf(t, &days) || (t[10] != u'T' && t[10] != u't') ||
      !digits(t, 11, 2, hour) || t[13] != u':' || !digits(t, 14, 2, minute) || t[16] != u':' ||
      !digits(t, 17, 2, second))
    return httpStatusBadDateTime;
  double fraction = 0;
  size_t at = 19;
  if (at < t.size() && t[at] == u'.') {
    double scale = 0.1;
    if (++at == t.size()) return httpStatusBadDateTime;
    for (; at < t.size() && t[at] >= u'0' && t[at] <= u'9'; ++at, scale /= 10)
      fraction += (t[at] - u'0') * scale;
  }
  if (at != t.size()) return httpStatusBadDateTime;  // zone offsets and anything else
  if (hour > 23 || minute > 59 || second > 59) return httpStatusBadDateTime;
  *seconds = static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second) + fraction;
  return 0;
}

// ---- qketz ----

// tzset reads the zone file again on every call, and getenv walks the environment, once per
// value of a read: the zone is settled once and again only when TZ changes (tests change it
// between calls). TZ is taken as unchanged while the environment array, its length and TZ's
// entry (its place, pointer and text) are those seen when it was last looked up: setenv and
// putenv of TZ put a new pointer in its place, unsetenv and new variables change the length.
// The answer counts the zones settled so far, so that what was learnt of one zone is not
// used for the next.
struct ZoneWatch {
  bool settled = false;
  char** environment = nullptr;  // the array seen
  size_t length = 0;             // its variables
  char* last = nullptr;          // its last entry
  ptrdiff_t place = -1;          // TZ's entry, -1 when TZ is not set
  char* entry = nullptr;         // "TZ=..." as seen
  std::string text;              // its text then
  uint64_t generation = 0;

  bool unchanged() const {
    if (!settled || environ != environment || !environment) return false;
    if (environment[length] != nullptr || (length && environment[length - 1] != last)) return false;
    return place < 0 || (environment[place] == entry && text == entry);
  }
  void look() {
    environment = environ;
    length = 0;
    place = -1;
    entry = nullptr;
    text.clear();
    for (; environment && environment[length]; ++length) {
      if (std::strncmp(environment[length], "TZ=", 3) == 0 && place < 0) {
        place = static_cast<ptrdiff_t>(length);
        entry = environment[length];
        text = entry;
      }
    }
    last = length ? environment[length - 1] : nullptr;
  }
};

uint64_t settleZone() {
  static std::mutex lock;
  static ZoneWatch watch;
  std::lock_guard<std::mutex> guard(lock);
  if (watch.unchanged()) return watch.generation;
  const bool wasSettled = watch.settled, hadZone = watch.place >= 0;
  const std::string before = watch.text;
  watch.look();
  if (wasSettled && hadZone == (watch.place >= 0) && before == watch.text) return watch.generation;
  ::tzset();
  watch.settled = true;
  return ++watch.generation;
}

bool offsetAt(int64_t unixSeconds, int64_t* offset) {
  std::time_t instant = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (!::localtime_r(&instant, &local)) return false;
  *offset = local.tm_gmtoff;
  return true;
}

// A read asks for the offset of every value, a second or so apart: an hour whose first and last
// second have one offset has it throughout (no zone changes twice within an hour).
struct HourOffset {
  uint64_t generation = 0;
  int64_t hour = 0;
  int64_t offset = 0;
};

double zoneOffsetImpl(QketzExtension*, double datetime, int32_t utc) {
  if (!std::isfinite(datetime) || std::fabs(datetime) > 4e11) return 0;
  const uint64_t generation = settleZone();
  int64_t whole = static_cast<int64_t>(std::floor(datetime));
  if (utc) {
    static thread_local HourOffset known;
    const int64_t instant = whole - unixEpochSeconds;
    const int64_t hour = instant >= 0 ? instant / 3600 : (instant - 3599) / 3600;
    if (known.generation == generation && known.hour == hour)
      return static_cast<double>(known.offset);
    int64_t offset = 0, first = 0, last = 0;
    if (!offsetAt(instant, &offset)) return 0;
    if (offsetAt(hour * 3600, &first) && offsetAt(hour * 3600 + 3599, &last) && first == last)
      known = HourOffset{generation, hour, first};
    return static_cast<double>(offset);
  }
  // Local wall time: the offset mktime settles on for it.
  int64_t wall = whole - unixEpochSeconds;
  int64_t day = wall >= 0 ? wall / 86400 : (wall - 86399) / 86400;
  int64_t rest = wall - day * 86400;
  const CivilDate date = civilFromDays(day);
  std::tm local{};
  local.tm_year = static_cast<int>(date.year - 1900);
  local.tm_mon = static_cast<int>(date.month - 1);
  local.tm_mday = static_cast<int>(date.day);
  local.tm_hour = static_cast<int>(rest / 3600);
  local.tm_min = static_cast<int>(rest / 60 % 60);
  local.tm_sec = static_cast<int>(rest % 60);
  local.tm_isdst = -1;
  std::time_t instant = std::mktime(&local);
  if (instant == static_cast<std::time_t>(-1)) return 0;
  return static_cast<double>(local.tm_gmtoff);
}

// ---- qkstring ----

struct StringObject : Faced<HostString> {
  Host::State* state = nullptr;
  KernelPool* pool = nullptr;
  char16_t* text = nullptr;  // block of the pool, capacity + 1 units
  uint64_t capacity = 0;     // units, without the NUL
  uint64_t length = 0;       // units

  ~StringObject() override {
    if (text && state->kernelPools.count(pool)) objCallHost<kernelPoolFree>(pool, text);
  }
  void publish() {
    face.words[hostStringText::word] = text;
    setWord<hostStringLength>(face, length);
  }
};

void* stringMethods[hostMethodTableEntries];

bool unreserved(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u'-' || c == u'.' || c == u'_' || c == u'~';
}

uint32_t urlEncodeImpl(HostString* face) {
  Host::State& s = hostState();
  auto* string = find<StringObject>(s, face);
  if (!string) return restStatusBadRequest;
  std::u16string_view text(string->text, string->length);
  std::u16string encoded;
  encoded.reserve(text.size() * 3);
  static const char16_t hex[] = u"0123456789ABCDEF";
  for (size_t i = 0; i < text.size(); ++i) {
    if (unreserved(text[i])) {
      encoded += text[i];
      continue;
    }
    size_t n = text[i] >= 0xD800 && text[i] <= 0xDBFF ? 2 : 1;
    bool valid = true;
    std::string bytes = toUtf8(text.substr(i, n), &valid);
    if (!valid) return restStatusBadText;
    i += n - 1;
    for (unsigned char b : bytes) {
      encoded += u'%';
      encoded += hex[b >> 4];
      encoded += hex[b & 15];
    }
  }
  if (encoded.size() > string->capacity) {
    auto* grown = static_cast<char16_t*>(objCallHost<kernelPoolRealloc>(
        string->pool, string->text, (encoded.size() + 1) * sizeof(char16_t), 0u));
    if (!grown) return statusOutOfMemory;
    string->text = grown;
    string->capacity = encoded.size();
  }
  std::memcpy(string->text, encoded.data(), encoded.size() * sizeof(char16_t));
  string->text[encoded.size()] = 0;
  string->length = encoded.size();
  string->publish();
  return 0;
}

HostString* newStringImpl(QkstringExtension*, KernelPool* pool, const char16_t* text,
                          uint64_t units, uint64_t capacity) {
  Host::State& s = hostState();
  if (!pool || !s.kernelPools.count(pool) || (!text && units)) return nullptr;
  if (capacity < units) capacity = units;
  auto* block = static_cast<char16_t*>(
      objCallHost<kernelPoolAlloc>(pool, (capacity + 1) * sizeof(char16_t), 0u));
  if (!block) return nullptr;
  if (units) std::memcpy(block, text, units * sizeof(char16_t));
  block[units] = 0;
  auto string = std::make_unique<StringObject>();
  string->state = &s;
  string->pool = pool;
  string->text = block;
  string->capacity = capacity;
  string->length = units;
  setMethod<hostStringDestroy>(string->face, &destroyImpl<HostString>);
  string->face.words[qkstringUrlEncode::word] = stringMethods;
  setTableMethod<qkstringUrlEncode>(stringMethods, &urlEncodeImpl);
  string->publish();
  return &adopt(s, std::move(string))->face;
}

template <class Face>
Faced<Face>* makeFaced(Host::State& s) {
  auto object = std::make_unique<Faced<Face>>();
  object->face.words[2] = reinterpret_cast<void*>(&destroyImpl<Face>);
  return adopt(s, std::move(object));
}

}  // namespace

void* makeQkhttp(Host::State& s, HostJournal*) {
  auto* object = makeFaced<QkhttpExtension>(s);
  setMethod<qkhttpParseDateTime>(object->face, &parseDateTimeImpl);
  return &object->face;
}

void* makeQketz(Host::State& s, HostJournal*) {
  auto* object = makeFaced<QketzExtension>(s);
  setMethod<qketzZoneOffset>(object->face, &zoneOffsetImpl);
  return &object->face;
}

void* makeQkstring(Host::State& s, HostJournal*) {
  auto* object = makeFaced<QkstringExtension>(s);
  setMethod<qkstringNewString>(object->face, &newStringImpl);
  return &object->face;
}

void* makeQknlsudb(Host::State& s, HostJournal*) { return &makeFaced<QknlsudbExtension>(s)->face; }

}  // namespace zov::ext
