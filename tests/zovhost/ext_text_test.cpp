// The host's small extensions and text services as the REST library calls them: loading by
// name with failure injection and accounting, URL encoding, ISO-8601 dates, the zone offset,
// the number converter, character classes, the UTF-8 decoder and the UTF-16 formatter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/extensions.h"
#include "tests/common/host_fixture.h"

namespace {

class ExtTest : public HostFixture {
 protected:
  // The name goes in as pointer and length, so it needs no terminator. The cast is unchecked: the
  // caller must name the type that belongs to the extension, or void where no object is expected.
  template <class T>
  T* load(std::u16string_view name) {
    return static_cast<T*>(objCall<kernelLoadExtension>(
        kernel, name.data(), static_cast<int32_t>(name.size()), nullptr));
  }
  // The base of the tests below: whatever a test loads or creates as an extension object it must
  // destroy before it ends, or the count here is not zero.
  void TearDown() override {
    EXPECT_EQ(host.liveExtensions(), 0u);
    EXPECT_TRUE(host.violations().empty());
  }
};

TEST_F(ExtTest, LoadByNameCountsAndDestroys) {
  auto* rest = load<QkerestExtension>(u"qkerest");
  auto* json = load<QkejsonExtension>(u"QKEJSON");  // names ignore case
  auto* http = load<QkhttpExtension>(u"qkhttp");
  auto* tz = load<QketzExtension>(u"qketz");
  auto* str = load<QkstringExtension>(u"qkstring");
  auto* nls = load<QknlsudbExtension>(u"qknlsudb");
  // The cast to one pointer type lets the six different objects share an initializer list.
  for (void* e : {static_cast<void*>(rest), static_cast<void*>(json), static_cast<void*>(http),
                  static_cast<void*>(tz), static_cast<void*>(str), static_cast<void*>(nls)})
    EXPECT_NE(e, nullptr);
  EXPECT_EQ(load<void>(u"qkere"), nullptr) << "the length counts";
  EXPECT_EQ(load<void>(u"qkother"), nullptr);
  // Still six, so the two failed loads above left nothing in the count.
  EXPECT_EQ(host.liveExtensions(), 6u);
  objCall<qkerestDestroy>(rest);
  objCall<qkejsonDestroy>(json);
  objCall<qkhttpDestroy>(http);
  objCall<qketzDestroy>(tz);
  objCall<qkstringDestroy>(str);
  objCall<qknlsudbDestroy>(nls);
  EXPECT_EQ(host.liveExtensions(), 0u);
}

TEST_F(ExtTest, NamedLoadFailsOnceWhenInjected) {
  // Only the named extension is affected; the load right after it takes the failure and gets a
  // null pointer, so there is nothing to destroy for it.
  host.failExtension("qkstring");
  EXPECT_EQ(load<void>(u"qkstring"), nullptr);
  auto* again = load<QkstringExtension>(u"qkstring");
  ASSERT_NE(again, nullptr) << "the injection is used up by one load";
  auto* other = load<QkhttpExtension>(u"qkhttp");
  ASSERT_NE(other, nullptr);
  objCall<qkstringDestroy>(again);
  objCall<qkhttpDestroy>(other);
}

// ---- qkstring ----

struct EncodeCase {
  std::u16string text;
  std::u16string encoded;
};

TEST_F(ExtTest, UrlEncodingOfUtf8Bytes) {
  // The encoder works on UTF-8 bytes: a surrogate pair is joined first and gives four bytes,
  // %F0%9F%98%80. Letters, digits and the four marks - . _ ~ stay as they are, and a space becomes
  // %20, not a plus sign. A percent sign is encoded too, so text that was encoded before is
  // encoded again: %41 becomes %2541.
  const EncodeCase cases[] = {
      {u"&=#+ \u00e9/\\:*", u"%26%3D%23%2B%20%C3%A9%2F%5C%3A%2A"},
      {u"AZaz09-._~", u"AZaz09-._~"},
      {u"\U0001F600\u20ac", u"%F0%9F%98%80%E2%82%AC"},
      {u"%41?", u"%2541%3F"},
      {u"", u""},
  };
  auto* ext = load<QkstringExtension>(qkstringName);
  const uint8_t zeroed[40] = {};
  // Holds the strings made below, and must outlive them because each destroyed string returns its
  // text to it.
  KernelPool* pool = objCall<kernelCreatePool>(kernel, zeroed, nullptr, "restUrlEncode pool");
  for (const EncodeCase& c : cases) {
    // capacity as small as the text: the string must grow, never overrun
    HostString* s = objCall<qkstringNewString>(ext, pool, c.text.data(), uint64_t{c.text.size()},
                                               uint64_t{c.text.size()});
    ASSERT_NE(s, nullptr);
    // The text is encoded in place. The first case starts with room for 10 units and needs 33:
    // five ASCII characters make 15, the accented letter 6 and the last four 12.
    EXPECT_EQ(tableCall<qkstringUrlEncode>(s), 0u);
    // Text and length are read only after the call, since growing the string can move its text.
    std::u16string got(objWord<hostStringText>(s), objWord<hostStringLength>(s));
    EXPECT_EQ(got, c.encoded);
    EXPECT_EQ(objWord<hostStringText>(s)[got.size()], u'\0');
    objCall<hostStringDestroy>(s);
  }
  EXPECT_EQ(host.liveBlocks(), 0u) << "a destroyed string gives its text back to the pool";
  // Half of a surrogate pair has no UTF-8 form, so the call fails; the string still belongs to the
  // test and is destroyed as usual.
  std::u16string lone(1, u'\xD83D');
  HostString* bad = objCall<qkstringNewString>(ext, pool, lone.data(), uint64_t{1}, uint64_t{12});
  EXPECT_EQ(tableCall<qkstringUrlEncode>(bad), restStatusBadText);
  objCall<hostStringDestroy>(bad);
  // The next pool allocation fails, and creating a string reports that with a null pointer.
  host.failPoolAlloc(1);
  EXPECT_EQ(objCall<qkstringNewString>(ext, pool, u"x", uint64_t{1}, uint64_t{4}), nullptr);
  objCall<kernelPoolDestroy>(pool);
  objCall<qkstringDestroy>(ext);
}

// ---- qkhttp ----

TEST_F(ExtTest, IsoDateTimesToHostSeconds) {
  struct Case {
    std::u16string text;
    double seconds;
  };
  // Host seconds count from the start of 1960, and earlier times are negative. 1970 is 3653 days
  // later, three of them leap days, and 3653 * 86400 = 315619200. The fraction .25 has an exact
  // binary form, so the results can be compared with plain equality.
  const Case accepted[] = {
      {u"1960-01-01T00:00:00", 0},
      {u"1970-01-01T00:00:00Z", 315619200},
      {u"2024-03-01T12:34:56Z", 2024915696},
      {u"2024-03-01T12:34:56", 2024915696},  // no zone applied either way
      {u"2024-03-02T00:00:00Z", 2024956800},  // the day after the one read before
      {u"2000-02-29T00:00:00z", 1267401600},
      {u"9999-12-31T23:59:59Z", 253717919999},
      {u"1959-12-31T23:59:59", -1},
      {u"2024-03-01T12:34:56.25Z", 2024915696.25},
  };
  // Each text breaks a single rule, such as 29 February in a common year, an hour of 24, a second
  // of 60, a zone offset in place of Z, or a decimal point without digits.
  const std::u16string rejected[] = {
      u"",          u"2001-02-29T00:00:00", u"2024-13-01T00:00:00", u"2024-01-01T24:00:00",
      u"2024-01-01T00:60:00", u"2024-01-01T00:00:60", u"2024-01-01 00:00:00",
      u"2024-01-01", u"2024-1-01T00:00:00", u"2024-01-01T00:00:00+01:00",
      u"2024-01-01T00:00:00ZZ", u"0000-01-01T00:00:00", u"2024-01-01T00:00:00.",
      // the day of the last text accepted, with a time that is none
      u"2024-03-01T24:00:00", u"2024-03-01 12:34:56", u"2024-03-01T12:34:5",
  };
  // One object reads all the texts, the accepted ones first, so anything it kept from an earlier
  // date and wrongly used again would show in a later case.
  auto* http = load<QkhttpExtension>(qkhttpName);
  for (const Case& c : accepted) {
    // No case expects this value, so a call that returns 0 without writing the result is noticed.
    double seconds = -12345;
    EXPECT_EQ(objCall<qkhttpParseDateTime>(http, c.text.data(), uint64_t{c.text.size()}, &seconds), 0u)
        << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(seconds, c.seconds) << std::string(c.text.begin(), c.text.end());
  }
  for (const std::u16string& text : rejected) {
    double seconds = 0;
    EXPECT_EQ(objCall<qkhttpParseDateTime>(http, text.data(), uint64_t{text.size()}, &seconds),
              httpStatusBadDateTime)
        << std::string(text.begin(), text.end());
  }
  // Only the units given count: a longer buffer is not read.
  double seconds = 0;
  // The 20 units end with the Z; the letters behind it would make the text invalid if they were
  // read.
  EXPECT_EQ(objCall<qkhttpParseDateTime>(http, u"1960-01-01T00:00:01Zjunk", uint64_t{20}, &seconds), 0u);
  EXPECT_EQ(seconds, 1);
  objCall<qkhttpDestroy>(http);
}

// ---- qketz ----

class ZoneTest : public ExtTest {
 protected:
  void SetUp() override {
    ExtTest::SetUp();
    // The value is copied because later setenv calls may invalidate the pointer getenv returned.
    // The comma puts both assignments under the one condition.
    if (const char* tz = std::getenv("TZ")) saved = tz, hadTz = true;
  }
  // The zone belongs to the whole process, so it is put back before the next test, and tzset makes
  // the C library take it over.
  void TearDown() override {
    if (hadTz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    ExtTest::TearDown();
  }
  std::string saved;
  // Tells an unset TZ from an empty one, which the C library does not treat alike.
  bool hadTz = false;
};

TEST_F(ZoneTest, OffsetOfTheProcessZoneAtATime) {
  const double winter = 2019686400;  // 2024-01-01T00:00:00 as host seconds
  const double summer = 2035411200;  // 2024-07-01T00:00:00
  struct Case {
    const char* tz;
    double at;
    double offset;
  };
  // A POSIX zone text counts hours west of Greenwich as positive, the reverse of the offset
  // returned: EST5 gives -5 * 3600 = -18000, and -5:30 gives 5.5 * 3600 = 19800. The rules behind
  // the commas set the start and end of daylight time, which is why New York has two offsets here.
  const Case cases[] = {
      {"UTC0", summer, 0},
      {"EST5EDT,M3.2.0,M11.1.0", winter, -18000},
      {"EST5EDT,M3.2.0,M11.1.0", summer, -14400},
      {"<+0530>-5:30", winter, 19800},
      {"CET-1CEST,M3.5.0,M10.5.0/3", summer, 7200},
  };
  auto* tz = load<QketzExtension>(qketzName);
  for (const Case& c : cases) {
    // No tzset follows, so the service has to take up the new zone by itself, though the extension
    // was loaded before the change.
    setenv("TZ", c.tz, 1);
    // With a last argument of 1 the time is UTC, with 0 it is the zone's own clock. The second
    // call therefore passes the same instant moved by the offset and must get the same answer.
    EXPECT_EQ(objCall<qketzZoneOffset>(tz, c.at, 1), c.offset) << c.tz;
    EXPECT_EQ(objCall<qketzZoneOffset>(tz, c.at + c.offset, 0), c.offset) << c.tz << " local";
  }
  // An instant just after the spring change in New York: 2024-03-10T07:00:00Z.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  // The clocks change at 02:00 EST, which is 07:00 UTC. 2025673199 is the last second of standard
  // time and 2025673200 the first of daylight time.
  EXPECT_EQ(objCall<qketzZoneOffset>(tz, 2025673199.0, 1), -18000);
  EXPECT_EQ(objCall<qketzZoneOffset>(tz, 2025673200.0, 1), -14400);
  objCall<qketzDestroy>(tz);
}

// ---- the national-language object ----

TEST_F(ExtTest, NumberConverterEntries) {
  // The object is a word of the kernel and is only fetched; the test must not destroy it.
  HostNls* nls = objWord<kernelNls>(kernel);
  ASSERT_NE(nls, nullptr);
  HostNumberConverter* converter = objWord<nlsNumberConverter>(nls);
  // Serves both integer tables, so the value is wide enough for 64 bits.
  struct IntCase {
    std::u16string text;
    bool ok;
    int64_t value;
  };
  // The whole text must be a number: "4x" fails and is not read as 4. A value one past the limit
  // fails too and is not wrapped, and a digit outside ASCII is not taken as one.
  const IntCase int32Cases[] = {{u"42", true, 42},        {u"-2147483648", true, INT32_MIN},
                                {u"2147483648", false, 0}, {u"4x", false, 0},
                                {u"", false, 0},           {u"\u0663", false, 0}};
  for (const IntCase& c : int32Cases) {
    int32_t value = -1;
    uint64_t aux = 99;
    uint32_t rc = objCall<numberToInt32>(converter, c.text.data(), uint64_t{c.text.size()}, 0, &value, &aux);
    EXPECT_EQ(rc == 0, c.ok) << std::string(c.text.begin(), c.text.end());
    if (c.ok) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(aux, c.text.size()) << "units used";
    }
  }
  // Both ends of the 64-bit range are accepted. One past the upper end fails here, while the same
  // text is a valid double in the table further down.
  const IntCase int64Cases[] = {{u"9223372036854775807", true, INT64_MAX},
                                {u"-9223372036854775808", true, INT64_MIN},
                                {u"9223372036854775808", false, 0},
                                {u"1.5", false, 0}};
  for (const IntCase& c : int64Cases) {
    int64_t value = -1;
    uint64_t aux = 0;
    uint32_t rc = objCall<numberJsonInteger>(converter, c.text.data(), uint64_t{c.text.size()}, 0, &value, &aux);
    EXPECT_EQ(rc == 0, c.ok) << std::string(c.text.begin(), c.text.end());
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  struct DoubleCase {
    std::u16string text;
    bool ok;
    double value;
  };
  // Results are compared exactly, so the converter has to give the same nearest double as the
  // literal. In "12345678+9" the first eight units are all digits and the stop comes only with the
  // ninth, so a reader that takes eight at a time must still notice it.
  const DoubleCase doubleCases[] = {{u"2.5e3", true, 2500},  {u"-1.25", true, -1.25},
                                    {u"9223372036854775808", true, 9223372036854775808.0},
                                    {u"1.5kg", false, 0},     {u"", false, 0},
                                    // texts longer than eight units, stops past the first eight
                                    {u"84.62019382530298", true, 84.62019382530298},
                                    {u"123456789.25", true, 123456789.25},
                                    {u"12345678+9", false, 0},
                                    {u"1234567890\u0663", false, 0},
                                    {u"        1.25", true, 1.25},
                                    {u"1.2345678901234567890123456789e-5", true,
                                     1.2345678901234567890123456789e-5}};
  for (const DoubleCase& c : doubleCases) {
    double json = -1, plain = -1;
    uint64_t aux = 0;
    // The two entries take different arguments but must accept the same texts and give the same
    // values.
    uint32_t rcJson = objCall<numberJsonDouble>(converter, c.text.data(), uint64_t{c.text.size()}, &json, &aux);
    uint32_t rcPlain = objCall<numberToDouble>(converter, c.text.data(), uint64_t{c.text.size()}, 0, &plain, &aux);
    EXPECT_EQ(rcJson == 0, c.ok) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(rcPlain == 0, c.ok) << std::string(c.text.begin(), c.text.end());
    if (c.ok) {
      EXPECT_EQ(json, c.value);
      EXPECT_EQ(plain, c.value);
    }
  }
}

TEST_F(ExtTest, CharacterClassesAfterTheClassExtension) {
  // The extension is loaded before the queries and kept until they are done, yet the queries
  // themselves go to the kernel's national-language object.
  auto* udb = load<QknlsudbExtension>(qknlsudbName);
  ASSERT_NE(udb, nullptr);
  HostNls* nls = objWord<kernelNls>(kernel);
  struct Case {
    char16_t unit;
    uint32_t mask;
    bool in;
  };
  const Case cases[] = {
      {u'\u0663', 0x40, true},       // Arabic-Indic digit three
      {u'\u00e9', 0x2, true},        {u'\u00e9', 0x1, false},
      {u'\uFF21', 0x1, true},        // fullwidth A
      {u'\u2028', 0x3c00, true},     // line separator: cntrl
      {u'\u200B', 0x3c00, true},     // zero width space is Cf
      {u'\u200B', 0x200, false},     // and no blank
      {u'\u3000', 0x200, true},      {u'\u00BF', 0x3f80000, true},  // inverted question mark
      {u'\u20AC', 0x3f80000, false}, {u'\u20AC', 0x8000000, true},  // euro: Sc
      {char16_t(0xD800), 0x4000, true},     {u'\uE000', 0x8000, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(objCall<nlsCharClass>(nls, c.unit, c.mask) != 0, c.in)
        << std::hex << int(c.unit) << " mask " << c.mask;
  objCall<qknlsudbDestroy>(udb);
}

TEST_F(ExtTest, Utf8DecoderFromTheNationalLanguageObject) {
  HostNls* nls = objWord<kernelNls>(kernel);
  HostTranscoder* decoder = objCall<nlsCreateDecoder>(nls, encodingUtf8, nullptr);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(host.liveExtensions(), 1u) << "a decoder counts while it lives";
  // One character of each UTF-8 length from one to four bytes, ten bytes in all without the
  // terminator.
  const char utf8[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  char16_t wide[16] = {};
  size_t written = 0;
  EXPECT_EQ(objCall<transcoderConvert>(decoder, utf8, sizeof utf8 - 1, wide, sizeof wide, &written, nullptr), 0u);
  // The written count is in bytes: five units, two of them for the last character, make 10 bytes,
  // hence the division.
  EXPECT_EQ(std::u16string(wide, written / 2), u"a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(objCall<transcoderConvert>(decoder, "a\xFF", size_t{2}, wide, sizeof wide, &written, nullptr),
            statusTranscodeSubstituted)
      << "invalid UTF-8 is reported";
  objCall<transcoderDestroy>(decoder);
  // The next creation fails and the one after it works again, which shows that the injection is
  // used up.
  host.failDecoderCreate(1);
  EXPECT_EQ(objCall<nlsCreateDecoder>(nls, encodingUtf8, nullptr), nullptr);
  decoder = objCall<nlsCreateDecoder>(nls, encodingUtf8, nullptr);
  EXPECT_NE(decoder, nullptr);
  objCall<transcoderDestroy>(decoder);
}

// ---- kernelFormat ----

std::u16string format(const char16_t* f, ...) {
  va_list args;
  va_start(args, f);
  // Larger than the capacity of 100 passed below, because the formatter puts its terminator behind
  // the text even when the text fills the capacity. The case of 150 letters ends with the NUL in
  // out[100].
  char16_t out[128];
  uint64_t units = 0;
  FormatContext context{nullptr, nullptr};
  objCall<kernelFormat>(kernel, &context, f, uint64_t(std::char_traits<char16_t>::length(f)), out,
                        uint64_t{100}, &units, args);
  va_end(args);
  EXPECT_EQ(out[units], u'\0');
  return std::u16string(out, units);
}

TEST_F(ExtTest, KernelFormatDirectives) {
  // Used with a precision of 3, which must bound the read: the X would show up if the formatter
  // looked for a terminator.
  const char16_t unterminated[] = {u'a', u'b', u'c', u'X'};  // no NUL
  EXPECT_EQ(format(u"/piwebapi/streams/%s/recorded", u"F1\u00e9"), u"/piwebapi/streams/F1\u00e9/recorded");
  EXPECT_EQ(format(u"\\\\%s\\%s\\", u"SRV", u"tag"), u"\\\\SRV\\tag\\");
  EXPECT_EQ(format(u"{Items[%d]}", -12), u"{Items[-12]}");
  EXPECT_EQ(format(u"%04d-%02d-%02dT%02d:%03d.%03dZ", 2024, 1, 31, 0, 7, 123),
            u"2024-01-31T00:007.123Z");
  // The width includes the sign, and zeros go between sign and digits: -42 in five places is
  // -0042. Left alignment overrides zero padding, and a star takes the width from the arguments,
  // ahead of the value.
  EXPECT_EQ(format(u"[%05d|%-5d|%5d|%-05d|%0*d|%d]", -42, -42, -42, 7, 4, 3, INT32_MIN),
            u"[-0042|-42  |  -42|7    |0003|-2147483648]");
  // A width is a minimum: 12345 under %2d is written in full.
  EXPECT_EQ(format(u"[%u|%03u|%lld|%llu|%2d|%i]", 4294967295u, 5u, -5LL, 18446744073709551615ull, 12345, 0),
            u"[4294967295|005|-5|18446744073709551615|12345|0]");
  EXPECT_EQ(format(u"[%+d|% d|%.3d|%#x]", 5, 5, 5, 255), u"[+5| 5|005|0xff]");
  EXPECT_EQ(format(u"line %lld, column %lld", (long long)INT64_MIN, 7LL),
            u"line -9223372036854775808, column 7");
  EXPECT_EQ(format(u"status=0x%x 0x%X", 0x803fc002u, 0xabu), u"status=0x803fc002 0xAB");
  EXPECT_EQ(format(u"%30.8f", 0.125), u"                    0.12500000");
  EXPECT_EQ(format(u"%30.8f", -250.5), u"                 -250.50000000");
  EXPECT_EQ(format(u"%20.8e", 2e-6), u"      2.00000000e-06");
  EXPECT_EQ(format(u"%20.8e", 1e15), u"      1.00000000e+15");
  // Rounded to a whole number, with the carry running through: 3599.6 becomes 3600.
  EXPECT_EQ(format(u"%.0fs", 3599.6), u"3600s");
  // A negative width from the arguments means left alignment, so -3 gives the x two spaces behind
  // it.
  EXPECT_EQ(format(u"%.*s|%-5s|%5s|%*s|%%", 3, unterminated, u"ab", u"ab", -3, u"x"),
            u"abc|ab   |   ab|x  |%");
  EXPECT_EQ(format(u"%s_GMT", u""), u"_GMT");
  EXPECT_EQ(format(u"%s", std::u16string(150, u'w').c_str()), std::u16string(100, u'w'))
      << "at most capacity units";
  EXPECT_EQ(format(u"50%"), u"50%") << "a lone % at the end";
}

}  // namespace
