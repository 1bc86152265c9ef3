// Module support library: the start routine and the byte and UTF-16 text primitives.
// Bulk work goes to the C library's vectorised routines (memchr, memmove, strlen), which never
// read outside the buffer; the hand-written loops take eight bytes at a time within bounds.
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"

namespace {

// Gives the module its text helpers and thin wrappers over host objects, and keeps one number read
// from the host at start. Caseless compares split two ways: namesEqual goes through
// equalIgnoringCase, which picks the host's multibyte routine or the fold table, while sameNoCase
// uses the host's byte compare. These rely on hostContext being set, and threadWait falls back on
// kernel when it is given no thread.
uint32_t runtimeValue = 0;  // copied from the host's run-time information at start

// memcpy lets the eight bytes start at any address, which reading through a cast pointer would
// not.
uint64_t load8(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Each byte of the product is c, with no carry: ' ' gives 0x2020202020202020, the same in either
// byte order.
constexpr uint64_t repeatByte(uint8_t c) { return 0x0101010101010101ull * c; }

bool multibyteSession() {
  auto* nls = contextWord<void* const*>(ctxNlsState);
  if (!nls) return false;
  auto* detail = static_cast<const uint8_t*>(nls[nlsStateDetailWord]);
  return detail && detail[nlsMultibyteOffset] != 0;
}

}  // namespace

void moduleSupportInit() {
  // Every hop may be absent in a host that does not publish its run-time information.
  runtimeValue = 0;
  if (!hostContext) return;
  auto* info = static_cast<void* const*>(hostContext->words[ctxRuntimeInfo]);
  if (!info) return;
  auto* value = static_cast<const uint32_t*>(info[runtimeInfoValueWord]);
  if (value) runtimeValue = *value;
}

uint32_t moduleRuntimeValue() { return runtimeValue; }

int equalIgnoringCase(const char* a, int32_t lengthA, const char* b, int32_t lengthB) {
  if (lengthA != lengthB) return 0;
  if (multibyteSession()) return hostCall<hostEqualNoCaseMbcs>(a, lengthA, b, lengthB);
  // Two texts whose equal length is zero or below are alike here, and neither the fold table nor
  // the pointers are read.
  if (lengthA <= 0) return 1;
  const auto* fold = contextWord<const uint8_t*>(ctxCaseFoldTable);
  const auto* x = reinterpret_cast<const uint8_t*>(a);
  const auto* y = reinterpret_cast<const uint8_t*>(b);
  for (int32_t i = 0; i < lengthA; ++i)
    if (x[i] != y[i] && fold[x[i]] != fold[y[i]]) return 0;
  return 1;
}

bool sameNoCase(const char* a, size_t length, std::string_view b) {
  return length == b.size() &&
         (length == 0 || hostCall<hostCompareNoCase>(a, b.data(), static_cast<int32_t>(length)) == 0);
}

// b is tested first because a string_view must not be built from null.
bool sameNoCase(const char* a, size_t length, const char* b) {
  return b && sameNoCase(a, length, std::string_view(b));
}

bool namesEqual(const char* a, const char* b) {
  return a && b &&
         equalIgnoringCase(a, static_cast<int32_t>(std::strlen(a)), b, static_cast<int32_t>(std::strlen(b)));
}

// Writes no NUL and returns the length; the buffer needs up to 11 bytes, for -2147483648. Digits
// come out last first, so -120 is gathered as 0, 2, 1 and then reversed behind the sign.
int decimalText(int32_t value, char* buffer) {
  char digits[10];
  int count = 0;
  // Work in the unsigned domain so that INT32_MIN has a magnitude.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  int length = 0;
  if (value < 0) buffer[length++] = '-';
  while (count) buffer[length++] = digits[--count];
  return length;
}

int findByte(const char* buffer, int32_t length, char c) {
  if (!buffer || length <= 0) return -1;
  const void* hit = std::memchr(buffer, static_cast<unsigned char>(c), static_cast<size_t>(length));
  return hit ? static_cast<int>(static_cast<const char*>(hit) - buffer) : -1;
}

// A source longer than the field is cut and a shorter one filled up: "AB" in width 5 gets three
// blanks. No NUL is added.
void copyBlankPadded(const char* source, int32_t sourceLength, char* field, int32_t width) {
  if (width <= 0) return;
  int32_t copied = 0;
  if (sourceLength > 0) {
    copied = sourceLength < width ? sourceLength : width;
    std::memmove(field, source, static_cast<size_t>(copied));
  }
  std::memset(field + copied, ' ', static_cast<size_t>(width - copied));
}

int64_t trimmedLength(const char* text, int64_t length) {
  if (!text || length <= 0) return 0;
  // "AB" with ten blanks, length 12, drops to 4 in one eight-byte step and then to 2 singly.
  constexpr uint64_t blanks = repeatByte(' ');
  while (length >= 8 && load8(text + length - 8) == blanks) length -= 8;
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

int64_t wideFind(const char16_t* text, int64_t length, const char16_t* needle,
                 int64_t needleLength) {
  // Tested before the text, so an empty needle is found at 0 even in a null text.
  if (needleLength <= 0) return 0;
  if (!text || length <= 0 || needleLength > length) return -1;
  std::u16string_view haystack(text, static_cast<size_t>(length));
  size_t at = haystack.find(std::u16string_view(needle, static_cast<size_t>(needleLength)));
  return at == std::u16string_view::npos ? -1 : static_cast<int64_t>(at);
}

uint32_t threadWait(void* thread, void* word1, void* word2, void* word3, uint8_t flag,
                    int32_t milliseconds) {
  auto* chosen = static_cast<HostThread*>(thread);
  // Null or the kernel itself stands for the thread the kernel reports as current; its main thread
  // is taken when it reports none.
  if (!chosen || thread == kernel) {
    chosen = kernel ? objCall<kernelCurrentThread>(kernel, word1, word2, word3) : nullptr;
    if (!chosen && kernel) chosen = objWord<kernelMainThread>(kernel);
    if (!chosen) return statusNoThread;
  }
  return objCall<threadWaitMethod>(chosen, word1, word2, word3, flag, milliseconds);
}

void journalLog(HostJournal* journal, int32_t severity, uint32_t status, ...) {
  va_list args;
  va_start(args, status);
  objCall<journalLogStatus>(journal, severity, status, args);
  // The list must stay open until the host's method has returned.
  va_end(args);
}

int64_t byteLength(const char* text) { return text ? static_cast<int64_t>(std::strlen(text)) : 0; }

int64_t wideLength(const char16_t* text) {
  return text ? static_cast<int64_t>(std::char_traits<char16_t>::length(text)) : 0;
}

int allBytesEqual(char c, const char* buffer, int32_t n) {
  if (n <= 0) return 1;
  const uint64_t pattern = repeatByte(static_cast<uint8_t>(c));
  int32_t i = 0;
  // With n of 11, one load covers bytes 0 to 7 and the loop below tests 8 to 10.
  for (; i + 8 <= n; i += 8)
    if (load8(buffer + i) != pattern) return 0;
  for (; i < n; ++i)
    if (buffer[i] != c) return 0;
  return 1;
}

int allWideEqual(char16_t c, const char16_t* buffer, int64_t n) {
  if (n <= 0) return 1;
  // Four copies of the unit: a blank gives 0x0020002000200020. wideCompareIgnoringCase relies on
  // this for its blank tails.
  const uint64_t pattern = 0x0001000100010001ull * c;
  int64_t i = 0;
  for (; i + 4 <= n; i += 4)
    if (load8(buffer + i) != pattern) return 0;
  for (; i < n; ++i)
    if (buffer[i] != c) return 0;
  return 1;
}

void wideFill(char16_t* destination, char16_t c, int64_t n) {
  for (int64_t i = 0; i < n; ++i) destination[i] = c;
}
