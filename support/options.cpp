// Option value checks: one parsed option value into the form an engine keeps, or a failure code
// whose message arguments are already set. Nothing here issues a message.
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "support/options.h"

namespace {

// A double carries 17 significant decimal digits; printing more shows the binary expansion
// (123.45 would read 123.4500000000000028).
constexpr int significantDigits = 17;
constexpr int fixedDecimals = 16;

int integerDigits(const char* text) {
  while (*text == ' ' || *text == '-' || *text == '+') ++text;
  while (*text == '0') ++text;  // leading zeros carry no precision
  int digits = 0;
  while (*text >= '0' && *text <= '9') ++digits, ++text;
  return digits;
}

void formatFixed(double value, int decimals, char* buffer) {
  // Built by hand rather than with "%.*f", so the host's formatter needs no '*'.
  char format[16] = "%20.";
  int at = 4;
  at += decimalText(decimals, format + at);
  format[at++] = 'f';
  format[at] = 0;
  hostCall<hostFormatString>(buffer, formatDoubleCapacity, format, value);
}

const char* skipBlanks(const char* text) {
  while (*text == ' ') ++text;
  return text;
}

// The text of allowed values, "A, B, C". It ends at the last keyword that fits, so a long
// list is cut cleanly rather than overrunning.
class AllowedValues {
 public:
  void add(const char* keyword) {
    size_t n = std::strlen(keyword);
    if (n == 0 || cut_) return;
    size_t separator = length_ ? 2 : 0;
    if (length_ + separator + n > static_cast<size_t>(keywordListMax)) {
      cut_ = true;
      return;
    }
    if (separator) {
      text_[length_++] = ',';
      text_[length_++] = ' ';
    }
    std::memcpy(text_ + length_, keyword, n);
    length_ += n;
    text_[length_] = 0;
  }
  MessageArg arg() const { return textArg(text_, length_); }

 private:
  char text_[keywordListMax + 1] = {};
  size_t length_ = 0;
  bool cut_ = false;
};


StatusCode keywordFailure(const char* optionName, const char* value, int32_t* out,
                          const AllowedValues& allowed) {
  *out = -1;
  if (!value) {
    setMessageArgs({textArg(optionName), allowed.arg()});
    return statusOptionNoKeyword;
  }
  setMessageArgs({textArg(value), textArg(optionName), allowed.arg()});
  return statusOptionBadKeyword;
}

}  // namespace

const char* formatDouble(double value, char* buffer) {
  double magnitude = std::fabs(value);
  if (magnitude <= 1e-15 || magnitude >= 1e15) {  // false for a NaN, which takes the fixed form
    hostCall<hostFormatString>(buffer, formatDoubleCapacity, "%24.16e", value);
    return skipBlanks(buffer);
  }
  formatFixed(value, fixedDecimals, buffer);
  int whole = integerDigits(buffer);
  if (whole + fixedDecimals > significantDigits)
    formatFixed(value, significantDigits - whole, buffer);
  size_t length = strnlen(buffer, formatDoubleCapacity - 1);
  if (std::memchr(buffer, '.', length)) {
    while (length && buffer[length - 1] == '0') --length;
    if (length && buffer[length - 1] == '.') --length;
    buffer[length] = 0;
  }
  return skipBlanks(buffer);
}

StatusCode getOptString(HostPool* pool, const char* optionName, const char* value, char** out,
                        int32_t maxLength) {
  int64_t length = trimmedLength(value, byteLength(value));
  if (length == 0) {
    *out = nullptr;
    return statusOk;
  }
  if (length > maxLength) {
    setMessageArgs({textArg(optionName), intArg(maxLength)});
    return statusOptionTooLong;
  }
  auto* copy = static_cast<char*>(
      objCall<poolAlloc>(pool, static_cast<size_t>(length) + 1, poolZeroFill));
  *out = copy;
  if (!copy) return statusOutOfMemory;
  std::memcpy(copy, value, static_cast<size_t>(length));
  return statusOk;
}

StatusCode getOptInt(const char* optionName, double value, int32_t* out, int32_t low,
                     int32_t high) {
  if (!std::isfinite(value)) {
    setMessageArgs({textArg(optionName)});
    return statusOptionNotANumber;
  }
  if (value >= low && value <= high) {
    *out = static_cast<int32_t>(value);  // in range, so the conversion truncates toward zero
    return statusOk;
  }
  setMessageArgs({textArg(optionName), intArg(low), intArg(high)});
  return statusOptionOutOfRange;
}

StatusCode getOptDouble(const char* optionName, double value, double* out) {
  if (!std::isfinite(value)) {
    setMessageArgs({textArg(optionName)});
    return statusOptionNotANumber;
  }
  *out = value;
  return statusOk;
}

StatusCode getOptKeyword(const char* optionName, const char* value, int32_t* out, ...) {
  size_t valueLength = value ? std::strlen(value) : 0;
  AllowedValues allowed;
  va_list pairs;
  va_start(pairs, out);
  while (const char* keyword = va_arg(pairs, const char*)) {
    int32_t code = va_arg(pairs, int);
    if (value && sameNoCase(value, valueLength, keyword)) {
      va_end(pairs);
      *out = code;
      return statusOk;
    }
    allowed.add(keyword);
  }
  va_end(pairs);
  return keywordFailure(optionName, value, out, allowed);
}

StatusCode getOptKeywordIn(const char* optionName, const char* value, int32_t* out,
                           const OptKeyword* keywords, size_t count) {
  size_t valueLength = value ? std::strlen(value) : 0;
  AllowedValues allowed;
  for (size_t i = 0; i < count && keywords[i].keyword; ++i) {
    if (value && sameNoCase(value, valueLength, keywords[i].keyword)) {
      *out = keywords[i].code;
      return statusOk;
    }
    allowed.add(keywords[i].keyword);
  }
  return keywordFailure(optionName, value, out, allowed);
}
