// Text between the user's side and the session's: scripts, -e texts, CSV files and answers typed
// at a prompt come in the locale's encoding (LC_CTYPE) and are turned into the session encoding
// once, before anything parses them; tables, the log and prompts go out in the locale's encoding
// again.
//
//   auto text = zov::LocaleText::open(zov::localeCodeset(), zov::Encoding::latin1);
//   std::string session;
//   zov::TextProblem problem;
//   if (!text->toSession(script, &session, &problem)) ... origin + ":" + line, problem.what ...
//   std::cout << text->toLocale(session);
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include "zovhost/codec.h"

struct UConverter;

namespace zov {

// The first place where a text could not be turned into the session encoding.
struct TextProblem {
  size_t line = 0;         // line of the text, from 1
  char32_t character = 0;  // the character the session encoding cannot hold; 0 for bad bytes
  std::string what;        // in the locale's encoding: "the character U+65E5 (日) is not in ..."
};

class LocaleText {
  struct Key {  // lets open() use make_unique while nobody else can construct
    explicit Key() = default;
  };

 public:
  // codeset as nl_langinfo(CODESET) names it. The C locale's ("ANSI_X3.4-1968"), "" and the
  // session's own encoding pass bytes through unchanged. nullptr when ICU does not know it.
  static std::unique_ptr<LocaleText> open(const std::string& codeset, Encoding session);

  LocaleText(Key, Encoding session, UConverter* locale, UConverter* sessionSide);
  ~LocaleText();
  LocaleText(const LocaleText&) = delete;
  LocaleText& operator=(const LocaleText&) = delete;

  bool passesThrough() const { return !locale_; }
  Encoding session() const { return session_; }

  // text (the locale's encoding) into *session. False at the first character the session
  // encoding cannot hold or the first bytes that are not the locale's, *problem saying which
  // and where; *session is then empty. secret: the buffers on the way are wiped.
  bool toSession(std::string_view text, std::string* session, TextProblem* problem,
                 bool secret = false);
  // session text added to *out in the locale's encoding; a character the locale cannot show
  // becomes '?', bytes that are not the session's U+FFFD or '?'.
  void appendLocale(std::string_view session, std::string* out);
  std::string toLocale(std::string_view session);

 private:
  struct Closer {
    void operator()(UConverter* converter) const;
  };
  std::string shownCharacter(const char16_t* units, size_t count);

  Encoding session_;
  std::string codeset_;                          // as open() was given it, for messages
  std::unique_ptr<UConverter, Closer> locale_;   // nullptr: bytes pass through
  std::unique_ptr<UConverter, Closer> session16_;  // the session encoding's side
  std::u16string wide_;                          // reused between calls
};

// The locale's codeset as the environment sets it (LC_ALL, LC_CTYPE, LANG). The process's own
// LC_CTYPE stays "C": the modules' byte handling must not change with the user's terminal.
std::string localeCodeset();

// --encoding's names: latin1, utf-8, shift-jis (any case).
const char* encodingName(Encoding encoding);
std::optional<Encoding> encodingNamed(std::string_view name);
inline constexpr char encodingChoices[] = "latin1, utf-8 or shift-jis";

// A stream buffer that writes session text to sink in the locale's encoding, whole lines at a
// time (so that no character is cut in two), the rest on sync.
class LocaleOutput : public std::streambuf {
 public:
  LocaleOutput(std::unique_ptr<LocaleText> text, std::streambuf* sink);
  ~LocaleOutput() override;

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  void emit(size_t end);  // converts and writes pending_[0, end)

  std::unique_ptr<LocaleText> text_;
  std::streambuf* sink_;
  std::string pending_;    // session bytes since the last line end
  std::string converted_;  // reused for each write
};

}  // namespace zov
