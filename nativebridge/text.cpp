// UTF-16 text helpers of the native bridge stand-in.
#include "nativebridge/text.h"

#include <charconv>
#include <vector>

namespace nat {

// Small helpers for viewing, comparing, matching, cutting and converting UTF-16 texts. Comparisons
// and wildcard matching go through foldCase one unit at a time, so they agree on which letters are
// equal, and folding never changes a length.
std::u16string_view view(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

// Folds the letters a point name is likely to hold (Latin-1, basic Greek and Cyrillic); a
// stand-in needs no full Unicode table.
char16_t foldCase(char16_t unit) {
  if (unit >= u'A' && unit <= u'Z') return unit + 0x20;
  if (unit < 0xC0) return unit;
  // 0xD7 lies among the capitals but is the multiplication sign, so it keeps its value.
  if (unit <= 0xDE && unit != 0xD7) return unit + 0x20;
  if (unit >= 0x391 && unit <= 0x3A9 && unit != 0x3A2) return unit + 0x20;
  if (unit >= 0x410 && unit <= 0x42F) return unit + 0x20;
  // This Cyrillic block has its small letters 0x50 higher, not 0x20: 0x401 becomes 0x451.
  if (unit >= 0x400 && unit <= 0x40F) return unit + 0x50;
  return unit;
}

bool equalIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && foldCase(a[i]) != foldCase(b[i])) return false;
  return true;
}

int compareIgnoringCase(std::u16string_view a, std::u16string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = foldCase(a[i]), y = foldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal beginning the shorter text sorts first.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool wildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  // Greedy with one backtrack point: the last '*' seen and where its run ended.
  size_t p = 0, n = 0, star = std::u16string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == u'?' || foldCase(pattern[p]) == foldCase(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      // Lets the last '*' take one more unit and tries again. For "s*n" and "sinan" the first n
      // matches but leaves "an" over, so the star grows until the final n matches.
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // The name is used up, so what is left of the pattern may only have been stars.
  return p == pattern.size();
}

size_t copyInto(char16_t* out, size_t capacity, std::u16string_view text) {
  if (!out || capacity == 0) return 0;
  // The zero check above keeps capacity - 1 from wrapping around; the last unit is reserved for
  // the NUL, which copy does not write.
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  text.copy(out, n);
  out[n] = 0;
  return n;
}

std::u16string trim(std::u16string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
  while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  return std::u16string(text.substr(begin, end - begin));
}

std::u16string widen(std::string_view ascii) {
  std::u16string out;
  out.reserve(ascii.size());
  // unsigned char keeps bytes above 0x7F from being sign-extended into units such as 0xFFE9.
  for (unsigned char c : ascii) out.push_back(c);
  return out;
}

std::string narrow(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  return out;
}

std::u16string decimal(long long value) { return widen(std::to_string(value)); }

std::u16string shortestNumber(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no NUL, so the length comes from the end pointer.
  return widen(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

}  // namespace nat
