// printf over UTF-16 formats for the kernel's formatter and journals: %s takes a UTF-16 text,
// %hs an 8-bit one, %c one UTF-16 unit; flags, width, precision ('*' too) and the integer
// and floating directives behave as in printf.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/fixeddigits.h"
#include "zovhost/state.h"

namespace zov {

namespace {

// The text being formatted, written straight into the caller's buffer as far as its capacity
// goes (one unit more for the NUL); what passes the capacity is dropped.
struct WideOutput {
  char16_t* out;      // NULL: count only
  uint64_t capacity;  // units, without the NUL
  uint64_t n = 0;     // units written

  void append(const char16_t* text, size_t units) {
    const size_t k = static_cast<size_t>(std::min<uint64_t>(units, capacity - n));
    if (out) std::memcpy(out + n, text, k * sizeof(char16_t));
    n += k;
  }
  void append(const std::u16string& text) { append(text.data(), text.size()); }
  void append(const char* from, const char* end) {  // ASCII
    const size_t k = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(end - from), capacity - n));
    if (out)
      for (size_t j = 0; j < k; ++j) out[n + j] = static_cast<char16_t>(static_cast<unsigned char>(from[j]));
    n += k;
  }
  void append(size_t count, char16_t c) {
    const size_t k = static_cast<size_t>(std::min<uint64_t>(count, capacity - n));
    if (out) std::fill_n(out + n, k, c);
    n += k;
  }
  void push_back(char16_t c) { append(1, c); }
};

// Fixed notation with `precision` fraction digits of a finite value, rounded as printf rounds,
// when its scaled value fits 64 bits (and precision is at most 17); NULL otherwise. The general
// conversion costs several times more.
char* fixedQuickly(char* at, double value, int precision) {
  uint64_t q = 0;
  if (!scaledDecimal(value, precision, &q)) return nullptr;
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  // The digits from the last, then zeros up to at least one before the point.
  char digits[24];
  int k = reversedDigits(q, digits);
  while (k <= precision) digits[k++] = '0';
  if (bits >> 63) *at++ = '-';
  for (int i = k - 1; i >= precision; --i) *at++ = digits[i];
  if (precision == 0) return at;
  *at++ = '.';
  for (int i = precision - 1; i >= 0; --i) *at++ = digits[i];
  return at;
}

// "%W.Pf" and "%W.Pe" (flags none or '-') of a finite value onto result as snprintf writes
// them, without its cost: to_chars at a precision is defined as printf in the C locale.
// Bridges format a number this way for every value they read. false: snprintf is to do it.
bool plainFloating(char16_t conversion, bool leftJustify, int width, int precision, double value,
                   WideOutput* result) {
  if ((conversion != u'f' && conversion != u'e') || !std::isfinite(value)) return false;
  char buffer[512];
  const int digits = precision < 0 ? 6 : precision;
  char* end = conversion == u'f' ? fixedQuickly(buffer, value, digits) : nullptr;
  if (!end) {
    const auto format =
        conversion == u'f' ? std::chars_format::fixed : std::chars_format::scientific;
    const auto [last, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format, digits);
    if (error != std::errc{}) return false;
    end = last;
  }
  const size_t n = static_cast<size_t>(end - buffer);
  const size_t pad = width > static_cast<int>(n) ? static_cast<size_t>(width) - n : 0;
  result->append(leftJustify ? 0 : pad, u' ');
  result->append(buffer, end);
  result->append(leftJustify ? pad : 0, u' ');
  return true;
}

// "%d", "%05d", "%-4u" and the like (flags none, '0' or '-', no precision) onto result as
// snprintf writes them, without its cost: bridges format item paths and times this way.
void plainInteger(bool isUnsigned, bool zeroPad, bool leftJustify, int width, long long value,
                  WideOutput* result) {
  char buffer[24];
  const char* const end = isUnsigned ? std::to_chars(buffer, buffer + sizeof buffer,
                                              static_cast<unsigned long long>(value)).ptr
                              : std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  const size_t n = static_cast<size_t>(end - buffer);
  const size_t pad = width > static_cast<int>(n) ? static_cast<size_t>(width) - n : 0;
  const char* digits = buffer;
  if (leftJustify) {
    result->append(digits, end);
    result->append(pad, u' ');
    return;
  }
  if (zeroPad) {  // the zeros go after the sign
    if (*digits == '-') result->push_back(static_cast<char16_t>(*digits++));
    result->append(pad, u'0');
  } else {
    result->append(pad, u' ');
  }
  result->append(digits, end);
}

// The directive at k (just after its '%') when it is "[-][W][.P]f" with a width and a precision
// of at most three digits each (-1: not given); end 0 when it is not that form.
struct QuickFloating {
  bool left = false;
  int width = -1;
  int precision = -1;
  uint64_t end = 0;  // past the 'f'
};

QuickFloating quickFloating(const char16_t* format, uint64_t length, uint64_t k) {
  QuickFloating q;
  auto at = [&](uint64_t j) -> char16_t { return j < length ? format[j] : u'\0'; };
  auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  // Up to three digits into *n; false when a fourth follows.
  auto number = [&](int* n) {
    *n = 0;
    for (int read = 0; read < 3 && isDigit(at(k)); ++read) *n = *n * 10 + (at(k++) - u'0');
    return !isDigit(at(k));
  };
  if (at(k) == u'-') q.left = true, ++k;
  if (at(k) == u'0') return q;  // a flag, not a width
  if (isDigit(at(k)) && !number(&q.width)) return q;
  if (at(k) == u'.' && (++k, !number(&q.precision))) return q;
  if (at(k) == u'f') q.end = k + 1;
  return q;
}

}  // namespace

uint32_t formatWide(const char16_t* format, uint64_t formatLength, char16_t* out,
                    uint64_t capacity, uint64_t* units, va_list args) {
  WideOutput result{out, capacity};
  uint64_t i = 0;
  auto at = [&](uint64_t k) -> char16_t { return k < formatLength ? format[k] : u'\0'; };
  while (i < formatLength) {
    char16_t c = format[i];
    if (c != u'%') {
      uint64_t plain = i + 1;
      while (plain < formatLength && format[plain] != u'%') ++plain;
      result.append(format + i, static_cast<size_t>(plain - i));
      i = plain;
      continue;
    }
    if (at(i + 1) == u'%') {
      result.push_back(u'%');
      i += 2;
      continue;
    }
    // A bridge writes "%30.8f" for every value it reads: that form is read here without the
    // general collection below. A value plainFloating does not take goes on to snprintf.
    if (const QuickFloating q = quickFloating(format, formatLength, i + 1); q.end != 0) {
      const double value = va_arg(args, double);
      if (!plainFloating(u'f', q.left, q.width, q.precision, value, &result)) {
        std::string directive = q.left ? "%-" : "%";
        if (q.width >= 0) directive += std::to_string(q.width);
        if (q.precision >= 0) directive += "." + std::to_string(q.precision);
        directive += 'f';
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, directive.c_str(), value);
        result.append(buffer, buffer + std::strlen(buffer));
      }
      i = q.end;
      continue;
    }
    // Copy the directive, flags to conversion, as narrow text for snprintf.
    std::string spec = "%";
    uint64_t k = i + 1;
    while (at(k) == u'-' || at(k) == u'+' || at(k) == u' ' || at(k) == u'#' || at(k) == u'0')
      spec += static_cast<char>(at(k++));
    int width = -1, precision = -1;
    if (at(k) == u'*') {
      width = va_arg(args, int);
      if (width < 0) {  // as printf: a negative width left-justifies
        spec += '-';
        width = -width;
      }
      ++k;
    } else if (at(k) >= u'1' && at(k) <= u'9') {
      width = 0;
      while (at(k) >= u'0' && at(k) <= u'9') width = width * 10 + (at(k++) - u'0');
    }
    if (at(k) == u'.') {
      ++k;
      if (at(k) == u'*') {
        precision = va_arg(args, int);
        ++k;
      } else {
        std::string digits;
        while (at(k) >= u'0' && at(k) <= u'9') digits += static_cast<char>(at(k++));
        precision = digits.empty() ? 0 : std::stoi(digits);
      }
    }
    std::string length;
    while (at(k) == u'h' || at(k) == u'l' || at(k) == u'z' || at(k) == u'j' || at(k) == u'I' ||
           at(k) == u'6' || at(k) == u'4')
      length += static_cast<char>(at(k++));
    char16_t conversion = at(k++);
    const bool onlyLeftJustify = spec.find_first_not_of("%-") == std::string::npos;
    if (width >= 0) spec += std::to_string(width);
    std::u16string piece;
    switch (conversion) {
      case u's': {
        if (length == "h") {
          const char* text = va_arg(args, const char*);
          if (!text) text = "(null)";
          // With a precision the text need not be terminated: read no further than it.
          size_t n = 0;
          while ((precision < 0 || n < static_cast<size_t>(precision)) && text[n]) ++n;
          for (size_t j = 0; j < n; ++j) piece += static_cast<char16_t>(static_cast<unsigned char>(text[j]));
        } else {
          const char16_t* text = va_arg(args, const char16_t*);
          if (!text) text = u"(null)";
          size_t n = 0;
          while ((precision < 0 || n < static_cast<size_t>(precision)) && text[n]) ++n;
          if (width < 0) {  // the usual case: no padding, so no piece
            result.append(text, n);
            break;
          }
          piece.assign(text, n);
        }
        // Width pads with blanks, on the left unless '-' was given.
        if (width > static_cast<int>(piece.size())) {
          std::u16string pad(static_cast<size_t>(width) - piece.size(), u' ');
          piece = spec.find('-') != std::string::npos ? piece + pad : pad + piece;
        }
        break;
      }
      case u'c':
        piece = static_cast<char16_t>(va_arg(args, int));
        break;
      case u'd': case u'i': case u'u': case u'x': case u'X': case u'o': {
        const bool wide = length == "ll" || length == "l" || length == "z" || length == "j" ||
                          length == "I64";
        if ((conversion == u'd' || conversion == u'i' || conversion == u'u') && precision < 0 &&
            (length.empty() || wide) && spec.find_first_not_of("%-0") == std::string::npos) {
          const bool isUnsigned = conversion == u'u';
          long long v;
          if (wide)
            v = va_arg(args, long long);
          else if (isUnsigned)
            v = static_cast<long long>(static_cast<unsigned>(va_arg(args, int)));
          else
            v = va_arg(args, int);
          plainInteger(isUnsigned, spec.find('0') != std::string::npos,
                       spec.find('-') != std::string::npos, width, v, &result);
          break;
        }
        if (precision >= 0) spec += "." + std::to_string(precision);
        char buffer[64];
        bool isSigned = conversion == u'd' || conversion == u'i';
        if (length == "ll" || length == "l" || length == "z" || length == "j" || length == "I64") {
          spec += "ll";
          spec += static_cast<char>(conversion);
          long long v = va_arg(args, long long);
          std::snprintf(buffer, sizeof buffer, spec.c_str(), v);
        } else {
          spec += static_cast<char>(conversion);
          int v = va_arg(args, int);
          if (isSigned) std::snprintf(buffer, sizeof buffer, spec.c_str(), v);
          else std::snprintf(buffer, sizeof buffer, spec.c_str(), static_cast<unsigned>(v));
        }
        for (const char* p = buffer; *p; ++p) piece += static_cast<char16_t>(*p);
        break;
      }
      case u'f': case u'e': case u'E': case u'g': case u'G': {
        const double value = va_arg(args, double);
        if (onlyLeftJustify &&
            plainFloating(conversion, spec.size() > 1 && spec[1] == '-', width, precision, value,
                          &result))
          break;
        if (precision >= 0) spec += "." + std::to_string(precision);
        spec += static_cast<char>(conversion);
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
        for (const char* p = buffer; *p; ++p) piece += static_cast<char16_t>(*p);
        break;
      }
      case u'p': {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%p", va_arg(args, void*));
        for (const char* p = buffer; *p; ++p) piece += static_cast<char16_t>(*p);
        break;
      }
      default:  // not a directive we know: keep it as written
        piece.assign(format + i, std::min(k, formatLength) - i);
        break;
    }
    result.append(piece);
    i = k;
  }
  if (out) out[result.n] = 0;
  if (units) *units = result.n;
  return 0;
}

}  // namespace zov
