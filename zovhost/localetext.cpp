// Locale text and session text over ICU: in, a whole text at a time through UTF-16 with both
// converters stopping at what they cannot take, so that the first such character and its line
// can be named; out, through ICU's pivot with substitutes, since output has nowhere to fail to.
#include "zovhost/localetext.h"

#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace zov {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The C locale's codeset: bytes, whatever they are.
bool isBytesCodeset(std::string_view codeset) {
  return codeset.empty() || sameName(codeset, "ANSI_X3.4-1968") || sameName(codeset, "ASCII") ||
         sameName(codeset, "US-ASCII");
}

// ASCII is the same bytes in every codeset we meet, so most texts need no conversion at all.
bool isAscii(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size(), i = 0;
#if defined(__SSE2__)
  // A print's lines come here by the 64 KiB: sixteen bytes a step.
  for (; i + 16 <= n; i += 16)
    if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) != 0)
      return false;
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  return true;
}

// Bytes that are not the session's read as U+FFFD: ICU's own substitute is U+001A in some
// single-byte-substitute converters.
void replaceBadSessionBytes(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                            UConverterCallbackReason reason, UErrorCode* status) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  *status = U_ZERO_ERROR;
  static const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

// Line of text, from 1, that the byte at offset at lies in.
size_t lineAt(std::string_view text, size_t at) {
  return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + at, '\n'));
}

// True when text is UTF-8 throughout; otherwise *at and *length give its first ill-formed
// sequence. ICU's offsets are 32-bit: a longer text is read a window at a time.
bool wholeUtf8(std::string_view text, size_t* at, size_t* length) {
  constexpr size_t window = size_t{1} << 30;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t base = 0;
  while (base < text.size()) {
    const auto end = static_cast<int32_t>(std::min(text.size() - base, window));
    const bool last = base + static_cast<size_t>(end) == text.size();
    int32_t i = 0;
    while (i < end) {
      const int32_t start = i;
      UChar32 c = 0;
      U8_NEXT(bytes + base, i, end, c);
      if (c >= 0) continue;
      if (!last && i == end) {  // cut by the window: the next one starts with it
        i = start;
        break;
      }
      *at = base + static_cast<size_t>(start);
      *length = static_cast<size_t>(i - start);
      return false;
    }
    base += static_cast<size_t>(i);
  }
  return true;
}

std::string hexByte(unsigned char b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

std::string codePoint(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

UChar* units(std::u16string& text) { return reinterpret_cast<UChar*>(text.data()); }

}  // namespace

void LocaleText::Closer::operator()(UConverter* converter) const { ucnv_close(converter); }

LocaleText::LocaleText(Key, Encoding session, UConverter* locale, UConverter* sessionSide)
    : session_(session), locale_(locale), session16_(sessionSide) {}

LocaleText::~LocaleText() = default;

std::unique_ptr<LocaleText> LocaleText::open(const std::string& codeset, Encoding session) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* sessionSide = ucnv_open(icuName(session), &status);
  if (U_FAILURE(status)) return nullptr;
  UConverter* locale = nullptr;
  if (!isBytesCodeset(codeset)) {
    locale = ucnv_open(codeset.c_str(), &status);
    if (U_FAILURE(status)) {
      ucnv_close(sessionSide);
      return nullptr;
    }
    UErrorCode nameStatus = U_ZERO_ERROR;
    if (std::strcmp(ucnv_getName(locale, &nameStatus), ucnv_getName(sessionSide, &nameStatus)) == 0) {
      ucnv_close(locale);
      locale = nullptr;
    }
  }
  auto text = std::make_unique<LocaleText>(Key{}, session, locale, sessionSide);
  text->codeset_ = codeset;
  ucnv_setFromUCallBack(sessionSide, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setToUCallBack(sessionSide, replaceBadSessionBytes, nullptr, nullptr, nullptr, &status);
  if (locale) {
    ucnv_setToUCallBack(locale, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(locale, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    UErrorCode substStatus = U_ZERO_ERROR;  // a codeset that takes no one-byte substitute keeps its own
    ucnv_setSubstChars(locale, "?", 1, &substStatus);
  }
  if (U_FAILURE(status)) return nullptr;
  return text;
}

std::string LocaleText::shownCharacter(const char16_t* text, size_t count) {
  if (!locale_) return "";  // not reached: passing through, nothing fails
  std::string shown(count * 4 + 8, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucnv_fromUChars(locale_.get(), shown.data(), static_cast<int32_t>(shown.size()),
                                   reinterpret_cast<const UChar*>(text), static_cast<int32_t>(count),
                                   &status);
  shown.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return shown;
}

bool LocaleText::toSession(std::string_view text, std::string* session, TextProblem* problem,
                           bool secret) {
  session->clear();
  *problem = TextProblem{};
  // A NUL ends a text wherever it is taken as a C string: what follows it would be lost and the
  // rest name something else than what was written.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    problem->line = lineAt(text, nul);
    problem->what = "the byte 0x00 (NUL) cannot be part of the text";
    return false;
  }
  if (!locale_ || isAscii(text)) {
    // Passed through, the bytes are the session's as they stand: a UTF-8 session takes UTF-8 only.
    size_t at = 0, length = 0;
    if (!locale_ && session_ == Encoding::utf8 && !isAscii(text) && !wholeUtf8(text, &at, &length)) {
      problem->line = lineAt(text, at);
      std::string bytes;
      for (size_t i = 0; i < length; ++i)
        bytes += (i ? " " : "") + hexByte(static_cast<unsigned char>(text[at + i]));
      problem->what = (length == 1 ? "the byte " + bytes + " does not" : "the bytes " + bytes + " do not") +
                      (isBytesCodeset(codeset_)
                           ? std::string(" read as UTF-8, the session encoding (--encoding)")
                           : " read as " + codeset_ + ", the locale's encoding (LC_ALL, LC_CTYPE, LANG)");
      return false;
    }
    session->assign(text);
    return true;
  }
  struct Wipe {
    std::u16string& text;
    bool on;
    ~Wipe() {
      if (on) std::fill(text.begin(), text.end(), u'\0');
    }
  } wipe{wide_, secret};

  // The locale's bytes to UTF-16: a character never takes more units than it takes bytes.
  UConverter* in = locale_.get();
  ucnv_resetToUnicode(in);
  wide_.assign(text.size() + 16, u'\0');
  const char* from = text.data();
  const char* const end = from + text.size();
  size_t done = 0;
  UErrorCode status = U_ZERO_ERROR;
  for (;;) {
    status = U_ZERO_ERROR;
    UChar* to = units(wide_) + done;
    ucnv_toUnicode(in, &to, units(wide_) + wide_.size(), &from, end, nullptr, true, &status);
    done = static_cast<size_t>(to - units(wide_));
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    wide_.resize(wide_.size() * 2);
  }
  if (U_FAILURE(status)) {
    char bad[32];
    int8_t badLength = sizeof bad;
    UErrorCode badStatus = U_ZERO_ERROR;
    ucnv_getInvalidChars(in, bad, &badLength, &badStatus);
    if (U_FAILURE(badStatus)) badLength = 0;
    size_t at = static_cast<size_t>(from - text.data()) - static_cast<size_t>(badLength);
    problem->line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + at, '\n'));
    std::string bytes;
    for (int8_t i = 0; i < badLength; ++i)
      bytes += (i ? " " : "") + hexByte(static_cast<unsigned char>(bad[i]));
    problem->what = (badLength == 1 ? "the byte " + bytes + " does not" : "the bytes " + bytes + " do not") +
                    " read as " + codeset_ + ", the locale's encoding (LC_ALL, LC_CTYPE, LANG)";
    return false;
  }

  // UTF-16 to the session encoding.
  UConverter* out = session16_.get();
  ucnv_resetFromUnicode(out);
  session->assign(done * static_cast<size_t>(ucnv_getMaxCharSize(out)) + 16, '\0');
  const UChar* from16 = units(wide_);
  const UChar* const end16 = from16 + done;
  size_t written = 0;
  for (;;) {
    status = U_ZERO_ERROR;
    char* to = session->data() + written;
    ucnv_fromUnicode(out, &to, session->data() + session->size(), &from16, end16, nullptr, true, &status);
    written = static_cast<size_t>(to - session->data());
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    session->resize(session->size() * 2);
  }
  if (U_FAILURE(status)) {
    if (secret) std::fill(session->begin(), session->end(), '\0');
    session->clear();
    UChar bad[8];
    int8_t badLength = 8;
    UErrorCode badStatus = U_ZERO_ERROR;
    ucnv_getInvalidUChars(out, bad, &badLength, &badStatus);
    if (U_FAILURE(badStatus) || badLength <= 0) badLength = 0;
    size_t at = static_cast<size_t>(from16 - units(wide_)) - static_cast<size_t>(badLength);
    problem->line = 1 + static_cast<size_t>(std::count(wide_.begin(), wide_.begin() + at, u'\n'));
    UChar32 c = 0;
    if (badLength > 0) U16_GET(bad, 0, 0, badLength, c);
    problem->character = static_cast<char32_t>(c);
    problem->what = "the character " + codePoint(problem->character) + " (" +
                    shownCharacter(reinterpret_cast<const char16_t*>(bad), static_cast<size_t>(badLength)) +
                    ") is not in the session encoding " + encodingName(session_) +
                    "; --encoding utf-8 holds every character";
    return false;
  }
  session->resize(written);
  return true;
}

void LocaleText::appendLocale(std::string_view session, std::string* out) {
  if (!locale_ || isAscii(session)) {
    out->append(session);
    return;
  }
  UChar pivot[1024];
  UChar* pivotSource = pivot;
  UChar* pivotTarget = pivot;
  const char* from = session.data();
  const char* const end = from + session.size();
  size_t done = out->size();
  out->resize(done + session.size() * 2 + 16);
  bool reset = true;
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    char* to = out->data() + done;
    ucnv_convertEx(locale_.get(), session16_.get(), &to, out->data() + out->size(), &from, end, pivot,
                   &pivotSource, &pivotTarget, pivot + sizeof pivot / sizeof pivot[0], reset, true,
                   &status);
    reset = false;
    done = static_cast<size_t>(to - out->data());
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    out->resize(out->size() * 2);
  }
  out->resize(done);
}

std::string LocaleText::toLocale(std::string_view session) {
  std::string shown;
  appendLocale(session, &shown);
  return shown;
}

std::string localeCodeset() {
  std::string codeset;
  if (std::setlocale(LC_CTYPE, "")) {
    codeset = nl_langinfo(CODESET);
  } else {
    // A locale that is set but not installed still says what the terminal speaks: en_US.UTF-8.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(name);
      if (!value || !*value) continue;
      std::string_view locale(value);
      size_t dot = locale.find('.');
      if (dot != std::string_view::npos)
        codeset = std::string(locale.substr(dot + 1, locale.find('@', dot) - dot - 1));
      break;
    }
  }
  std::setlocale(LC_CTYPE, "C");
  return codeset;
}

const char* encodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::latin1: return "latin1";
    case Encoding::utf8: return "utf-8";
    case Encoding::shiftJis: return "shift-jis";
  }
  return "";
}

std::optional<Encoding> encodingNamed(std::string_view name) {
  for (Encoding e : {Encoding::latin1, Encoding::utf8, Encoding::shiftJis})
    if (sameName(name, encodingName(e))) return e;
  return std::nullopt;
}

LocaleOutput::LocaleOutput(std::unique_ptr<LocaleText> text, std::streambuf* sink)
    : text_(std::move(text)), sink_(sink) {}

LocaleOutput::~LocaleOutput() { sync(); }

std::streamsize LocaleOutput::xsputn(const char* text, std::streamsize count) {
  const size_t n = static_cast<size_t>(count);
  if (pending_.empty()) {
    // Whole lines that need no conversion go to the sink as they are, without two copies.
    const size_t newline = std::string_view(text, n).rfind('\n');
    if (newline != std::string_view::npos &&
        (text_->passesThrough() || isAscii(std::string_view(text, newline + 1)))) {
      sink_->sputn(text, static_cast<std::streamsize>(newline + 1));
      pending_.append(text + newline + 1, n - newline - 1);
      return count;
    }
  }
  pending_.append(text, n);
  size_t newline = std::string_view(text, n).rfind('\n');
  if (newline != std::string_view::npos) emit(pending_.size() - n + newline + 1);
  return count;
}

LocaleOutput::int_type LocaleOutput::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  if (c == '\n') emit(pending_.size());
  return c;
}

int LocaleOutput::sync() {
  emit(pending_.size());
  return sink_->pubsync() == 0 ? 0 : -1;
}

void LocaleOutput::emit(size_t end) {
  if (end == 0) return;
  converted_.clear();
  text_->appendLocale(std::string_view(pending_).substr(0, end), &converted_);
  sink_->sputn(converted_.data(), static_cast<std::streamsize>(converted_.size()));
  pending_.erase(0, end);
}

}  // namespace zov
