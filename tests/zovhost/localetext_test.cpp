// Locale text to session text and back: the bytes each way, the first character a session
// cannot hold, bytes that are not UTF-8 in a UTF-8 session and a NUL byte, each with its line,
// and output cut in the middle of a character.
#include "zovhost/localetext.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using zov::Encoding;
using zov::LocaleText;
using namespace std::string_literals;

TEST(LocaleText, IntoTheSessionEncoding) {
  struct Case {
    const char* codeset;
    Encoding session;
    std::string in, out;
  };
  const Case cases[] = {
      {"UTF-8", Encoding::latin1, "p\xC3\xA4ssword", "p\xE4ssword"},
      {"UTF-8", Encoding::latin1, "plain ASCII;\n", "plain ASCII;\n"},
      {"UTF-8", Encoding::shiftJis, "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"},
      {"UTF-8", Encoding::utf8, "Temp\xC3\xA9rature", "Temp\xC3\xA9rature"},
      {"ISO-8859-1", Encoding::utf8, "Temp\xE9rature", "Temp\xC3\xA9rature"},
      {"ISO-8859-1", Encoding::latin1, "Temp\xE9rature", "Temp\xE9rature"},
      // The C locale: bytes, whatever they are, as they are.
      {"ANSI_X3.4-1968", Encoding::latin1, "p\xC3\xA4ss", "p\xC3\xA4ss"},
      {"ANSI_X3.4-1968", Encoding::utf8, "p\xC3\xA4ss", "p\xC3\xA4ss"},
      {"ANSI_X3.4-1968", Encoding::latin1, "p\xE4ss", "p\xE4ss"},
      {"", Encoding::shiftJis, "\x93\xFA", "\x93\xFA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + " " + zov::encodingName(c.session) + " " + c.in);
    auto text = LocaleText::open(c.codeset, c.session);
    ASSERT_TRUE(text);
    std::string session;
    zov::TextProblem problem;
    EXPECT_TRUE(text->toSession(c.in, &session, &problem)) << problem.what;
    EXPECT_EQ(session, c.out);
  }
  EXPECT_TRUE(LocaleText::open("UTF-8", Encoding::utf8)->passesThrough());
  EXPECT_TRUE(LocaleText::open("ANSI_X3.4-1968", Encoding::latin1)->passesThrough());
  EXPECT_FALSE(LocaleText::open("UTF-8", Encoding::latin1)->passesThrough());
  EXPECT_FALSE(LocaleText::open("no-such-codeset", Encoding::latin1));
}

TEST(LocaleText, TheFirstCharacterTheSessionCannotHoldIsNamedWithItsLine) {
  struct Case {
    const char* codeset;
    Encoding session;
    std::string in;
    size_t line;
    char32_t character;
    std::string what;
  };
  const Case cases[] = {
      {"UTF-8", Encoding::latin1, "libname;\n\xC3\xA4\n'\xE6\x97\xA5' '\xE6\x9C\xAC'", 3, 0x65E5,
       "the character U+65E5 (\xE6\x97\xA5) is not in the session encoding latin1; --encoding utf-8 holds "
       "every character"},
      {"UTF-8", Encoding::shiftJis, "x\xF0\x9F\x98\x80", 1, 0x1F600,
       "the character U+1F600 (\xF0\x9F\x98\x80) is not in the session encoding shift-jis"},
      {"UTF-8", Encoding::latin1, "ok\nLatin-1 \xE4 here", 2, 0,
       "the byte 0xE4 does not read as UTF-8, the locale's encoding"},
      {"UTF-8", Encoding::latin1, "cut at the end \xE6\x97", 1, 0,
       "the bytes 0xE6 0x97 do not read as UTF-8"},
      // Passed through to a UTF-8 session, the bytes must be UTF-8 as they stand.
      {"UTF-8", Encoding::utf8, "ok\n\xC3\xA4\nLatin-1 \xE4 here", 3, 0,
       "the byte 0xE4 does not read as UTF-8, the locale's encoding"},
      {"ANSI_X3.4-1968", Encoding::utf8, "ok\np\xE4ss", 2, 0,
       "the byte 0xE4 does not read as UTF-8, the session encoding (--encoding)"},
      {"", Encoding::utf8, "surrogate \xED\xA0\x80", 1, 0, "the byte 0xED does not read as UTF-8"},
      {"ANSI_X3.4-1968", Encoding::utf8, "cut \xE6\x97", 1, 0, "the bytes 0xE6 0x97 do not read"},
      // A NUL, converted or passed through, in a session of any encoding.
      {"UTF-8", Encoding::latin1, "one\ntwo \xC3\xA4\0 three"s, 2, 0,
       "the byte 0x00 (NUL) cannot be part of the text"},
      {"ANSI_X3.4-1968", Encoding::latin1, "a\n\nb\0"s, 3, 0, "the byte 0x00 (NUL)"},
      {"UTF-8", Encoding::utf8, "\0"s, 1, 0, "the byte 0x00 (NUL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto text = LocaleText::open(c.codeset, c.session);
    std::string session = "left over";
    zov::TextProblem problem;
    EXPECT_FALSE(text->toSession(c.in, &session, &problem));
    EXPECT_EQ(session, "");
    EXPECT_EQ(problem.line, c.line);
    EXPECT_EQ(problem.character, c.character);
    EXPECT_NE(problem.what.find(c.what), std::string::npos) << problem.what;
  }
}

TEST(LocaleText, BackToTheLocale) {
  struct Case {
    const char* codeset;
    Encoding session;
    std::string in, out;
  };
  const Case cases[] = {
      {"UTF-8", Encoding::latin1, "Temp\xE9rature,1.5\n", "Temp\xC3\xA9rature,1.5\n"},
      {"UTF-8", Encoding::shiftJis, "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"ISO-8859-1", Encoding::utf8, "\xC3\xA9 \xE6\x97\xA5", "\xE9 ?"},  // the locale cannot show it
      {"UTF-8", Encoding::utf8, "\xE4", "\xE4"},                          // the same: not looked at
      {"UTF-8", Encoding::shiftJis, "\x93", "\xEF\xBF\xBD"},              // half a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(LocaleText::open(c.codeset, c.session)->toLocale(c.in), c.out);
  }
  // Longer than one pass through ICU's pivot.
  std::string latin(5000, '\xE9'), utf8;
  for (int i = 0; i < 5000; ++i) utf8 += "\xC3\xA9";
  EXPECT_EQ(LocaleText::open("UTF-8", Encoding::latin1)->toLocale(latin), utf8);
}

// Writes cut a character in two; the line is converted whole, the rest at a flush.
TEST(LocaleText, OutputConvertsWholeLines) {
  std::ostringstream sink;
  {
    zov::LocaleOutput buffer(LocaleText::open("ISO-8859-1", Encoding::utf8), sink.rdbuf());
    std::ostream out(&buffer);
    out << "Temp\xC3";
    EXPECT_EQ(sink.str(), "") << "half a character waits";
    out << "\xA9rature,1\n" << "\xC3\xA9";
    EXPECT_EQ(sink.str(), "Temp\xE9rature,1\n");
    out.flush();
    EXPECT_EQ(sink.str(), "Temp\xE9rature,1\n\xE9");
    out.put('\n');
  }
  EXPECT_EQ(sink.str(), "Temp\xE9rature,1\n\xE9\n");

  // Whole ASCII lines go out in one write, what follows them waits; other lines are converted.
  std::ostringstream lines;
  {
    zov::LocaleOutput buffer(LocaleText::open("ISO-8859-1", Encoding::utf8), lines.rdbuf());
    std::ostream out(&buffer);
    out << "a,1\nb,2\npart";
    EXPECT_EQ(lines.str(), "a,1\nb,2\n");
    out << "ial\xC3\xA9\n";
    EXPECT_EQ(lines.str(), "a,1\nb,2\npartial\xE9\n");
    out << "c,\xC3\xA9\nd\n";
    EXPECT_EQ(lines.str(), "a,1\nb,2\npartial\xE9\nc,\xE9\nd\n");
    lines.str("");
    out << "0123456789abcdef0123\xC3\xA9\n";  // beyond the first sixteen bytes
    EXPECT_EQ(lines.str(), "0123456789abcdef0123\xE9\n");
  }
}

TEST(LocaleText, EncodingNames) {
  EXPECT_EQ(zov::encodingNamed("latin1"), Encoding::latin1);
  EXPECT_EQ(zov::encodingNamed("UTF-8"), Encoding::utf8);
  EXPECT_EQ(zov::encodingNamed("Shift-JIS"), Encoding::shiftJis);
  for (const char* bad : {"", "utf8", "latin-1", "sjis", "ebcdic"}) EXPECT_FALSE(zov::encodingNamed(bad)) << bad;
}

}  // namespace
