// The stand-in host's service vectors: trace and log, messages, environment, text, memory
// pools, host options, formats and the decoding vector.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "host/services.h"
#include "zovhost/state.h"

namespace zov {

// Measures first, then formats. vsnprintf uses up the va_list it is given, so each pass works on
// its own copy, and the caller still owns args and must call va_end on it. The length n leaves out
// the terminator: a text of 511 characters fits the small buffer, one of 512 takes the second
// pass. A formatting error gives an empty string.
std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  // One byte more than the text, because vsnprintf also writes a terminator; the resize below
  // drops it again.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_copy(copy, args);
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  big.resize(static_cast<size_t>(n));
  return big;
}

// The variable arguments come in pairs, a pointer and then a 64-bit size, and count is the number
// of pairs. The size must really be passed as 64 bits, or later reads go out of step. The bytes
// are copied, so the result does not depend on the caller's storage.
std::vector<std::string> readMessageArgs(int32_t count, va_list args) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < count; ++i) {
    const void* data = va_arg(args, const void*);
    uint64_t size = va_arg(args, uint64_t);
    // A null pointer or a size above 16 MiB becomes an empty argument instead of being dropped, so
    // that the arguments after it keep their positions. Both halves of the pair have been read by
    // now, which keeps the list aligned.
    if (!data || size > (1u << 24)) {
      out.emplace_back();
      continue;
    }
    out.emplace_back(static_cast<const char*>(data), static_cast<size_t>(size));
  }
  return out;
}

// Fills %s (a text argument, up to its terminator), %d / %u (an integer of 4 or 8 bytes) and
// %x / %X into a catalog text; a missing argument leaves the directive as written.
std::string fillMessage(const std::string& text, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    char d = text[i + 1];
    if (d == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Only the percent sign is written here; the next round copies the character after it as plain
    // text. No argument is used up, so an unknown directive does not shift the ones that follow.
    if ((d != 's' && d != 'd' && d != 'u' && d != 'x' && d != 'X') || next >= args.size()) {
      out += c;
      continue;
    }
    const std::string& arg = args[next++];
    ++i;
    if (d == 's') {
      // The argument's bytes need not hold a terminator, so the search for one is bounded by the
      // argument's size.
      out.append(arg.c_str(), strnlen(arg.data(), arg.size()));
      continue;
    }
    // Stays 0 for an argument that is neither 4 nor 8 bytes long; such an argument still counts as
    // used and prints as 0.
    int64_t value = 0;
    if (arg.size() == 4) {
      int32_t v;
      std::memcpy(&v, arg.data(), 4);
      // Widens by the directive's sign: four bytes of 0xFF print as -1 with %d, but as 4294967295
      // with %u and ffffffff with %x. Without the unsigned step, %x would show sixteen digits.
      value = d == 'd' ? v : static_cast<int64_t>(static_cast<uint32_t>(v));
    } else if (arg.size() == 8) {
      std::memcpy(&value, arg.data(), 8);
    }
    char number[32];
    const char* form = d == 'd' ? "%lld" : d == 'u' ? "%llu" : d == 'x' ? "%llx" : "%llX";
    std::snprintf(number, sizeof number, form, static_cast<long long>(value));
    out += number;
  }
  return out;
}

// Splits the code into catalog and message number to look up its text. A code the catalog lacks
// still gets a readable line with its hexadecimal value, so a status never ends up without a text.
std::string statusMessage(const Host::State& state, uint32_t code,
                          const std::vector<std::string>& args) {
  auto it = state.catalog.find({statusCatalog(code), statusNumber(code)});
  if (it != state.catalog.end()) return fillMessage(it->second, args);
  char text[64];
  std::snprintf(text, sizeof text, "Status 0x%08X (catalog %u, message %u).", code,
                statusCatalog(code), statusNumber(code));
  return text;
}

namespace {

// Capacity includes the terminator, and the result is the number of bytes written before it.
// "HELLO" with capacity 4 leaves "HEL" in the buffer and returns 3. A null buffer or a capacity of
// 0 or less writes nothing and returns 0.
int32_t copyOut(const std::string& text, char* buffer, int32_t capacity) {
  if (!buffer || capacity <= 0) return 0;
  int32_t n = std::min<int32_t>(static_cast<int32_t>(text.size()), capacity - 1);
  std::memcpy(buffer, text.data(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

// ---- trace, log, messages ----

// Printed messages that tell the user how things went, shown as notes; the others are the
// details a bridge prints under an error and stay bare.
constexpr std::pair<uint32_t, uint32_t> noteMessages[] = {
    {1026, 54},  {1026, 105}, {1026, 106}, {1026, 118}, {1026, 120},
    {1026, 137}, {1026, 138}, {1026, 139}, {1026, 264}};

// Catalog and number must match as a pair, since the same number may stand for another message in
// another catalog.
bool isNote(uint32_t catalog, uint32_t number) {
  return std::find(std::begin(noteMessages), std::end(noteMessages), std::make_pair(catalog, number)) !=
         std::end(noteMessages);
}

void traceService(const char* format, ...) {
  enterService(hostTrace::vector, "hostTrace");
  va_list args;
  va_start(args, format);
  Host::State& s = hostState();
  s.trace.push_back(vformat(format, args));
  // The finished text goes through "%s", so a percent sign in it is not taken as a directive a
  // second time.
  va_end(args);
  // The command line shows the trace where the log goes, in the order it came.
  if (s.echo) std::fprintf(stderr, "%s\n", s.trace.back().c_str());
}

void logService(const char* format, ...) {
  enterService(hostLog::vector, "hostLog");
  int kind = 0;
  // A format may open with %1z, %2z or %3z, which sets the kind of the log line and takes no
  // argument. Without such a prefix the kind is 0 and the format is used whole. The tests run left
  // to right and stop at the first mismatch, so a short format is not read past its terminator.
  if (format[0] == '%' && format[1] >= '1' && format[1] <= '3' && format[2] == 'z') {
    kind = format[1] - '0';
    format += 3;
  }
  va_list args;
  va_start(args, format);
  hostState().addLog(kind, vformat(format, args));
  va_end(args);
}

// Parks the arguments in the host state for the next issueStatusService call, which takes them. A
// second call before that replaces the first one's arguments.
void setMessageArgsService(int32_t count, ...) {
  enterService(hostSetMessageArgs::vector, "hostSetMessageArgs");
  va_list args;
  va_start(args, count);
  hostState().pendingArgs = readMessageArgs(count, args);
  va_end(args);
}

// Turns a status and the parked arguments into a text, logs it as kind 1 for a failure or kind 3
// otherwise, and keeps a record of it. The status is returned unchanged, so a caller can issue and
// return it in one expression.
uint32_t issueStatusService(int32_t, uint32_t status) {
  enterService(hostIssueStatus::vector, "hostIssueStatus");
  Host::State& s = hostState();
  IssuedStatus issued{status, std::move(s.pendingArgs), std::string()};
  // A moved-from vector has no guaranteed content; clearing it makes sure that the next status
  // does not inherit these arguments.
  s.pendingArgs.clear();
  issued.text = statusMessage(s, status, issued.args);
  // Logged before the record is moved into the list, since the move may empty its text.
  s.addLog(isFailure(status) ? 1 : 3, issued.text);
  s.issued.push_back(std::move(issued));
  return status;
}

// Takes its arguments directly in the call and leaves those parked by setMessageArgsService alone.
// A message missing from the catalog is shown by its two numbers.
void printMessageService(uint32_t catalog, uint32_t number, int32_t count, ...) {
  enterService(hostPrintMessage::vector, "hostPrintMessage");
  Host::State& s = hostState();
  va_list args;
  va_start(args, count);
  PrintedMessage message{catalog, number, readMessageArgs(count, args), std::string()};
  va_end(args);
  auto it = s.catalog.find({catalog, number});
  message.text = it != s.catalog.end()
                     ? fillMessage(it->second, message.args)
                     : "Message " + std::to_string(catalog) + "/" + std::to_string(number) + ".";
  s.addLog(isNote(catalog, number) ? 3 : 0, message.text);
  s.printed.push_back(std::move(message));
}

int32_t messageTextService(char* buffer, int32_t capacity, uint32_t catalog, uint32_t number) {
  enterService(hostMessageText::vector, "hostMessageText");
  auto& cat = hostState().catalog;
  auto it = cat.find({catalog, number});
  // Gives the catalog text with its directives unfilled. An unknown message yields an empty string
  // and 0, provided the buffer has room for the terminator.
  return copyOut(it == cat.end() ? std::string() : it->second, buffer, capacity);
}

int32_t statusTextService(int32_t, char* buffer, uint32_t code, int32_t capacity, int32_t,
                          int32_t) {
  enterService(hostStatusText::vector, "hostStatusText");
  // No arguments are passed on, so directives in the catalog text stay as written, and parked
  // arguments are neither used nor lost.
  return copyOut(statusMessage(hostState(), code, {}), buffer, capacity);
}

int32_t formatStringService(char* buffer, int32_t capacity, const char* format, ...) {
  enterService(hostFormatString::vector, "hostFormatString");
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  // The result counts the bytes that were stored, not the full length as snprintf would report, so
  // a cut text cannot be told from the return value.
  return copyOut(text, buffer, capacity);
}

HostJournal* journalSetSourceService(HostJournal* journal, const char* source) {
  enterService(hostJournalSetSource::vector, "hostJournalSetSource");
  // A null source keeps the earlier one. The journal is handed back whether or not it was changed.
  if (auto* impl = implOf<JournalImpl>(journal); impl && source) impl->source = source;
  return journal;
}

// ---- environment and text ----

uint32_t getEnvService(const char* name, int32_t nameLength, char* buffer, int32_t capacity,
                       int32_t* length) {
  enterService(hostGetEnv::vector, "hostGetEnv");
  if (length) *length = 0;
  if (!name || nameLength <= 0) return 1;
  // The name comes with a length and perhaps no terminator, while getenv needs one; the copy
  // supplies it.
  std::string key(name, static_cast<size_t>(nameLength));
  std::optional<std::string> value;
  Host::State& s = hostState();
  // An override wins over the process environment, which is consulted only when the name has no
  // override.
  if (auto it = s.envOverrides.find(key); it != s.envOverrides.end()) {
    value = it->second;
  } else if (const char* env = std::getenv(key.c_str())) {
    value = env;
  }
  if (!value) return 1;
  // A longer value is cut to the capacity and the call still succeeds. No terminator is written,
  // so the caller has to go by the length, which is the cut one.
  int32_t n = std::min<int32_t>(static_cast<int32_t>(value->size()), std::max(capacity, 0));
  if (buffer) std::memcpy(buffer, value->data(), static_cast<size_t>(n));
  if (length) *length = n;
  return 0;
}

// Decimal text to int32: leading blanks, an optional sign, then digits; stops at the first
// other character and reports how many characters it used.
uint32_t textToIntService(const char* text, int32_t length, int32_t, int32_t* used,
                          int32_t* value) {
  enterService(hostTextToInt::vector, "hostTextToInt");
  if (used) *used = 0;
  if (!text || length <= 0) return statusNotANumber;
  int32_t i = 0;
  while (i < length && text[i] == ' ') ++i;
  bool negative = false;
  // One sign at most is accepted, directly before the digits. " -12abc" gives -12 with 4
  // characters used.
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t magnitude = 0;
  int32_t digits = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // The limit is one above the largest int32 because -2147483648 is valid; the test after the
    // loop refuses that magnitude without a minus sign. Checking at each digit also keeps a long
    // run of digits from overflowing the 64-bit sum.
    if (magnitude > 2147483648LL) return statusNotANumber;
  }
  if (!digits || (!negative && magnitude > 2147483647LL)) return statusNotANumber;
  if (used) *used = i;
  if (value) *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return 0;
}

// Compares exactly n bytes through the session's fold table, without stopping at a terminator, so
// both texts must be at least n bytes long. The sign follows the folded values, and n of 0 counts
// as equal.
int32_t compareNoCaseService(const char* a, const char* b, int32_t n) {
  enterService(hostCompareNoCase::vector, "hostCompareNoCase");
  const uint8_t* fold = hostState().caseFold;
  for (int32_t i = 0; i < n; ++i) {
    uint8_t x = fold[static_cast<uint8_t>(a[i])], y = fold[static_cast<uint8_t>(b[i])];
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// In a multibyte session only ASCII letters fold; other bytes compare exactly.
int32_t equalNoCaseMbcsService(const char* a, int32_t lengthA, const char* b, int32_t lengthB) {
  enterService(hostEqualNoCaseMbcs::vector, "hostEqualNoCaseMbcs");
  // The result is 1 for equal and 0 for different, the reverse of what compareNoCaseService
  // returns for a match.
  if (lengthA != lengthB) return 0;
  for (int32_t i = 0; i < lengthA; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x < 128 && y < 128) {
      if (std::tolower(x) != std::tolower(y)) return 0;
    } else if (x != y) {
      return 0;
    }
  }
  return 1;
}

void upcaseService(char* text, int32_t length) {
  enterService(hostUpcase::vector, "hostUpcase");
  // Accented letters are raised only in Latin-1, where 0xE9 becomes 0xC9. In UTF-8 the same bytes
  // are parts of longer characters, and changing them would corrupt the text. 0xF7 is the division
  // sign, and 0xFF has no capital in Latin-1, so both stay.
  bool latin1 = hostState().encoding == Encoding::latin1;
  for (int32_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'a' && c <= 'z') text[i] = static_cast<char>(c - 32);
    else if (latin1 && c >= 0xE0 && c <= 0xFE && c != 0xF7) text[i] = static_cast<char>(c - 32);
  }
}

// ---- memory pools ----

void* poolAllocate(HostPool* face, size_t size, uint32_t flags) {
  // Reached through the function pointer that poolCreateService puts in the pool's face, not
  // through an installed vector.
  Host::State& s = hostState();
  auto* pool = implOf<PoolImpl>(face);
  if (!pool || !s.pools.count(face)) {
    s.violations.push_back("allocation from an unknown pool");
    return nullptr;
  }
  // This counter is shared with poolReallocService, so a planned failure may fall on either kind
  // of call. Requests to an unknown pool return earlier and do not count.
  if (s.countdown(s.failPoolAllocAt)) return nullptr;
  return pool->store.allocate(size, flags & poolZeroFill);
}

void poolReleaseBlock(HostPool* face, void* block, size_t, uint32_t) {
  auto* pool = implOf<PoolImpl>(face);
  // Releasing a null block does nothing. The size and flags of the call are ignored, because the
  // store finds the block by its address.
  if (block && (!pool || !pool->store.release(block)))
    hostState().violations.push_back("release of a block the pool does not hold");
}

HostPool* poolCreateService(int32_t, int32_t, uint32_t) {
  enterService(hostPoolCreate::vector, "hostPoolCreate");
  Host::State& s = hostState();
  if (s.countdown(s.failPoolCreateAt)) return nullptr;
  auto pool = std::make_unique<PoolImpl>();
  // The face is a table of function pointers that callers index by word, and impl leads from the
  // face back to the PoolImpl behind it. Both must be set before the face is handed out.
  pool->cell.face.words[poolAlloc::word] = reinterpret_cast<void*>(&poolAllocate);
  pool->cell.face.words[poolRelease::word] = reinterpret_cast<void*>(&poolReleaseBlock);
  pool->cell.impl = pool.get();
  // Taken before the move, after which pool is null. The object itself stays where it is, so the
  // address remains valid as the map's key and as the caller's handle.
  HostPool* face = &pool->cell.face;
  s.pools.emplace(face, std::move(pool));
  return face;
}

void poolDeleteService(HostPool* face) {
  enterService(hostPoolDelete::vector, "hostPoolDelete");
  Host::State& s = hostState();
  // Erasing the entry destroys the PoolImpl together with the face inside it, so the caller's
  // pointer is dead afterwards. Deleting a null pool is accepted quietly.
  if (!s.pools.erase(face) && face) s.violations.push_back("delete of an unknown pool");
}

void* poolReallocService(HostPool* face, void* block, int64_t, size_t size, uint32_t flags) {
  enterService(hostPoolRealloc::vector, "hostPoolRealloc");
  Host::State& s = hostState();
  auto* pool = implOf<PoolImpl>(face);
  if (!pool || !s.pools.count(face)) {
    s.violations.push_back("realloc in an unknown pool");
    return nullptr;
  }
  if (s.countdown(s.failPoolAllocAt)) return nullptr;
  bool known = true;
  // The old size in the call is ignored. A block the store does not know is recorded as a
  // violation, and the store's result is returned all the same.
  void* grown = pool->store.reallocate(block, size, flags & poolZeroFill, &known);
  if (!known) s.violations.push_back("realloc of a block the pool does not hold");
  return grown;
}

// ---- host options, libraries, formats ----

uint32_t getOptionService(const char* name, int32_t nameLength, int32_t, int32_t, int32_t,
                          HostOptionValue* value, int32_t* valueLength, int32_t, int32_t) {
  enterService(hostGetOption::vector, "hostGetOption");
  if (!name || nameLength <= 0) return statusUnsupported;
  // Names may arrive ended by a terminator or padded with blanks; both are stripped, so "WORK  "
  // with length 6 looks up "WORK".
  std::string key(name, strnlen(name, static_cast<size_t>(nameLength)));
  while (!key.empty() && key.back() == ' ') key.pop_back();
  auto& options = hostState().hostOptions;
  auto it = options.find(key);
  if (it == options.end()) return statusUnsupported;
  // valueLength carries the room on entry and the number of bytes copied on return. The smaller of
  // it and the value's own capacity applies, and a null valueLength means that nothing is copied.
  // A longer option is cut without an error.
  int32_t capacity = valueLength ? *valueLength : 0;
  if (value && value->capacity < capacity) capacity = static_cast<int32_t>(value->capacity);
  int32_t n = std::min<int32_t>(static_cast<int32_t>(it->second.size()), std::max(capacity, 0));
  if (value && value->buffer) std::memcpy(value->buffer, it->second.data(), static_cast<size_t>(n));
  if (valueLength) *valueLength = n;
  return 0;
}

// The DATETIME format: ddMONyyyy:hh:mm:ss with the decimals asked for; seconds count from
// 1960-01-01.
struct HostFormat {
  char name[9];
};
// Its address serves as the format handle: findFormatService hands it out, and formatValueService
// accepts no other pointer.
HostFormat datetimeFormat = {"DATETIME"};

void* findFormatService(void*, const char* name, int32_t nameLength, char kind) {
  enterService(hostFindFormat::vector, "hostFindFormat");
  // Only the exact upper-case name of 8 characters with kind F matches; a padded or lower-case
  // name finds nothing.
  if (kind == 'F' && nameLength == 8 && std::strncmp(name, "DATETIME", 8) == 0)
    return &datetimeFormat;
  return nullptr;
}

uint32_t formatValueService(void* format, int32_t width, int32_t decimals, double value,
                            char* target, int32_t targetBytes) {
  enterService(hostFormatValue::vector, "hostFormatValue");
  if (format != &datetimeFormat || !target || targetBytes <= 0) return statusUnsupported;
  std::string text;
  if (std::isfinite(value)) {
    constexpr double epochShift = 315619200.0;  // 1960-01-01 to 1970-01-01
    // Rounds down, not toward zero, so that times before 1960 land in the right second: -0.5
    // belongs to 31DEC1959:23:59:59, not to the first second of 1960.
    double whole = std::floor(value);
    time_t seconds = static_cast<time_t>(whole - epochShift);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    static const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    char buffer[64];
    // A value of 0 gives 01JAN1960:00:00:00, which is 18 characters. The time is read as UTC, so
    // the machine's time zone has no influence.
    int n = std::snprintf(buffer, sizeof buffer, "%02d%s%04d:%02d:%02d:%02d", parts.tm_mday,
                          months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                          parts.tm_sec);
    if (decimals > 0) {
      char fraction[32];
      std::snprintf(fraction, sizeof fraction, "%.*f", decimals, value - whole);
      n += std::snprintf(buffer + n, sizeof buffer - static_cast<size_t>(n), "%s", fraction + 1);
    }
    text.assign(buffer, static_cast<size_t>(n));
  } else {
    text = ".";
  }
  // The field is the smaller of the width and the target's room, filled completely and without a
  // terminator. A text that does not fit becomes all asterisks, since a cut date could be mistaken
  // for another one: width 16 shows 16 of them. A shorter text is set to the right, so at width 20
  // an 18-character date follows two blanks.
  int32_t w = std::min(width, targetBytes);
  if (static_cast<int32_t>(text.size()) > w) text = std::string(static_cast<size_t>(w), '*');
  std::memset(target, ' ', static_cast<size_t>(w));
  std::memcpy(target + (w - static_cast<int32_t>(text.size())), text.data(), text.size());
  return 0;
}

// ---- the decoding vector ----

// Our stand-in encoding of secrets: "{ZOV}" followed by the text's bytes in hexadecimal
// (encodeSecret). A text without the prefix is plain and comes back unchanged.
int32_t decodeService(KernelPool* pool, const char* text, int32_t length, char** decoded,
                      int32_t* decodedLength) {
  enterService(hostDecode::vector, "hostDecode");
  if (decoded) *decoded = nullptr;
  if (decodedLength) *decodedLength = 0;
  // A plain text is reported by returning 0 with a null decoded pointer and length 0; the caller
  // then goes on with the text it passed in.
  if (!text || length < 5 || std::strncmp(text, "{ZOV}", 5) != 0) return 0;
  if ((length - 5) % 2) return -1;
  int32_t n = (length - 5) / 2;
  // The result comes from the caller's pool, so it is the caller's to free. The extra zero-filled
  // byte ends the text.
  auto* out = static_cast<char*>(objCallHost<kernelPoolAlloc>(pool, static_cast<size_t>(n) + 1,
                                                              kernelPoolZeroFill));
  if (!out) return static_cast<int32_t>(statusOutOfMemory);
  for (int32_t i = 0; i < n; ++i) {
    char pair[3] = {text[5 + 2 * i], text[6 + 2 * i], 0};
    char* end = nullptr;
    long byte = std::strtol(pair, &end, 16);
    // strtol has to use both characters: "4G" stops after one and "G1" at once. The buffer goes
    // back to the pool before the failure is returned, as the caller has not been given it.
    if (end != pair + 2) {
      objCallHost<kernelPoolFree>(pool, out);
      return -1;
    }
    out[i] = static_cast<char>(byte);
  }
  *decoded = out;
  *decodedLength = n;
  return 0;
}

uint32_t bindExtensionVectorService(uint32_t code, const char* name8, int32_t) {
  enterService(hostBindExtensionVector::vector, "hostBindExtensionVector");
  if (code != decodeVectorCode || !name8 || std::strncmp(name8, decodeVectorName, 8) != 0 ||
      !hostState().decodeServicePresent)
    return statusUnsupported;
  // The decoding vector is put in place only here, when a module asks for it by code and name, and
  // not by installServices.
  hostState().install<hostDecode>(&decodeService);
  return 0;
}

}  // namespace

// The counterpart of decodeService: "A" becomes "{ZOV}41". Going through unsigned char keeps bytes
// from 0x80 up from giving a negative index into the digits.
std::string encodeSecret(const std::string& plain) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "{ZOV}";
  for (unsigned char c : plain) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The flag is looked at when a module binds the decoding vector; clearing it later does not take
// out a vector already bound.
void Host::setDecodeService(bool present) { state_->decodeServicePresent = present; }

// Fills the vectors that are available from the start. A pool's own allocate and release functions
// are not among them, as they sit on the face of each pool.
void installServices(Host::State& s) {
  s.install<hostTrace>(&traceService);
  s.install<hostLog>(&logService);
  s.install<hostSetMessageArgs>(&setMessageArgsService);
  s.install<hostIssueStatus>(&issueStatusService);
  s.install<hostPrintMessage>(&printMessageService);
  s.install<hostMessageText>(&messageTextService);
  s.install<hostStatusText>(&statusTextService);
  s.install<hostFormatString>(&formatStringService);
  s.install<hostJournalSetSource>(&journalSetSourceService);
  s.install<hostGetEnv>(&getEnvService);
  s.install<hostTextToInt>(&textToIntService);
  s.install<hostCompareNoCase>(&compareNoCaseService);
  s.install<hostEqualNoCaseMbcs>(&equalNoCaseMbcsService);
  s.install<hostUpcase>(&upcaseService);
  s.install<hostPoolCreate>(&poolCreateService);
  s.install<hostPoolDelete>(&poolDeleteService);
  s.install<hostPoolRealloc>(&poolReallocService);
  s.install<hostGetOption>(&getOptionService);
  s.install<hostFindFormat>(&findFormatService);
  s.install<hostFormatValue>(&formatValueService);
  s.install<hostBindExtensionVector>(&bindExtensionVectorService);
}

}  // namespace zov
