// The host's option-text scanner behind the token services: an option text is cut into
// tokens once; the engine reads one option from the current position and says how many
// tokens it used, and the host moves on by that many.
//
// Tokens: a quoted text ('...' or "...", a doubled quote stands for one), a number (digits
// with an optional fraction and exponent), a single character of = ( ) , ; and a sign + or -
// that stands before a digit, or a word (any other run up to a blank or one of those).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/engine.h"
#include "host/services.h"
#include "zovhost/state.h"

namespace zov {

enum : int16_t { tokenWord = 1, tokenSpecial = 2 };

struct OptionText {
  std::string text;              // the whole option text
  std::vector<HostToken> tokens; // their text points into `text`
  size_t position = 0;           // the first token of the option to read next
};

namespace {

bool isDelimiter(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '=' || c == '(' || c == ')' ||
         c == ',' || c == ';' || c == '\'' || c == '"';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of a number starting at i, or 0 when the text there is no whole number token.
size_t numberLength(const std::string& s, size_t i, bool* fraction) {
  size_t j = i;
  while (j < s.size() && isDigit(s[j])) ++j;
  if (j == i) return 0;
  *fraction = false;
  if (j < s.size() && s[j] == '.') {
    *fraction = true;
    ++j;
    while (j < s.size() && isDigit(s[j])) ++j;
  }
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    if (k < s.size() && isDigit(s[k])) {
      *fraction = true;
      j = k;
      while (j < s.size() && isDigit(s[j])) ++j;
    }
  }
  return (j == s.size() || isDelimiter(s[j])) ? j - i : 0;
}

HostToken makeToken(int16_t type, const char* text, size_t length) {
  HostToken token{};
  token.type = type;
  token.length = static_cast<uint16_t>(length);
  token.text = text;
  return token;
}

void scan(OptionText& o) {
  const std::string& s = o.text;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    size_t start = i;
    if (c == '\'' || c == '"') {
      ++i;
      while (i < s.size()) {
        if (s[i] == c && i + 1 < s.size() && s[i + 1] == c) {
          i += 2;
        } else if (s[i] == c) {
          ++i;
          break;
        } else {
          ++i;
        }
      }
      o.tokens.push_back(makeToken(tokenQuoted, s.data() + start, i - start));
      continue;
    }
    if (c == '=' || c == '(' || c == ')' || c == ',' || c == ';' ||
        ((c == '+' || c == '-') && i + 1 < s.size() && isDigit(s[i + 1]))) {
      o.tokens.push_back(makeToken(tokenSpecial, s.data() + i, 1));
      ++i;
      continue;
    }
    bool fraction = false;
    if (size_t n = numberLength(s, i, &fraction)) {
      o.tokens.push_back(makeToken(fraction ? tokenNumber5 : tokenNumber4, s.data() + i, n));
      i += n;
      continue;
    }
    while (i < s.size() && !isDelimiter(s[i])) ++i;
    o.tokens.push_back(makeToken(tokenWord, s.data() + start, i - start));
  }
}

HostToken* tokenFirstService(void* handle) {
  enterService(hostTokenFirst::vector, "hostTokenFirst");
  auto* o = static_cast<OptionText*>(handle);
  return o && o->position < o->tokens.size() ? &o->tokens[o->position] : nullptr;
}

HostToken* tokenNextService(void* handle, HostToken* token, int32_t) {
  enterService(hostTokenNext::vector, "hostTokenNext");
  auto* o = static_cast<OptionText*>(handle);
  if (!o || !token || o->tokens.empty()) return nullptr;
  size_t index = static_cast<size_t>(token - o->tokens.data());
  return index + 1 < o->tokens.size() ? &o->tokens[index + 1] : nullptr;
}

// A quoted token's text without its quotes, doubled quotes as one; the caller's buffer holds
// at least the token's length.
int32_t tokenTextService(HostToken* token, char* buffer, int32_t) {
  enterService(hostTokenText::vector, "hostTokenText");
  if (!token || !buffer) return 0;
  const char* t = token->text;
  size_t n = token->length;
  if (token->type != tokenQuoted || n < 2) {
    std::memcpy(buffer, t, n);
    return static_cast<int32_t>(n);
  }
  char quote = t[0];
  size_t out = 0;
  for (size_t i = 1; i + 1 < n; ++i) {
    buffer[out++] = t[i];
    if (t[i] == quote && i + 2 < n && t[i + 1] == quote) ++i;
  }
  return static_cast<int32_t>(out);
}

uint32_t tokenNumberService(HostToken* token, double* value, int32_t) {
  enterService(hostTokenNumber::vector, "hostTokenNumber");
  if (!token || !value) return statusNotANumber;
  std::string text(token->text, token->length);
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() ? 0 : statusNotANumber;
}

}  // namespace

void* Host::makeOptionText(const std::string& text) {
  auto o = std::make_shared<OptionText>();
  o->text = text;
  scan(*o);
  state_->optionTexts.push_back(o);
  return o.get();
}

void Host::advanceOptionText(void* handle, int32_t tokens) {
  auto* o = static_cast<OptionText*>(handle);
  if (o && tokens > 0) o->position = std::min(o->tokens.size(), o->position + static_cast<size_t>(tokens));
}

bool Host::optionTextAtEnd(void* handle) const {
  auto* o = static_cast<OptionText*>(handle);
  return !o || o->position >= o->tokens.size();
}

void installTokenServices(Host::State& s) {
  s.install<hostTokenFirst>(&tokenFirstService);
  s.install<hostTokenNext>(&tokenNextService);
  s.install<hostTokenText>(&tokenTextService);
  s.install<hostTokenNumber>(&tokenNumberService);
}

}  // namespace zov
