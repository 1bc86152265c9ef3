// Character classes, upperChar and textToNumber: the generated range tables and the ASCII table
// against ICU, the class of the units that matter in both modes (the host's national-language
// object and the fallback tables), the one-time load of qknlsudb, and number text.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "rest/chars.h"
#include "tests/common/host_fixture.h"

namespace {

std::string hex(uint32_t u) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", u);
  return text;
}

// ---- the routines under test, with the membership bit each row of cases uses ----
enum Member : uint32_t {
  D = 1u << 0,   // isDigitChar
  L = 1u << 1,   // isLowerChar
  U = 1u << 2,   // isUpperChar
  A = 1u << 3,   // isAlphaChar
  N = 1u << 4,   // isAlnumChar
  P = 1u << 5,   // isPrintChar
  G = 1u << 6,   // isGraphChar
  T = 1u << 7,   // isPunctChar
  C = 1u << 8,   // isCntrlChar
  H = 1u << 9,   // isHexDigitChar
  S = 1u << 10,  // isSpaceChar
};
struct Routine {
  const char* name;
  int (*test)(char16_t);
  Member member;
  int which;  // its CharClass, or -1 for isSpaceChar
};
const Routine routines[] = {
    {"isDigitChar", &isDigitChar, D, charClassDigit},
    {"isLowerChar", &isLowerChar, L, charClassLower},
    {"isUpperChar", &isUpperChar, U, charClassUpper},
    {"isAlphaChar", &isAlphaChar, A, charClassAlpha},
    {"isAlnumChar", &isAlnumChar, N, charClassAlnum},
    {"isPrintChar", &isPrintChar, P, charClassPrint},
    {"isGraphChar", &isGraphChar, G, charClassGraph},
    {"isPunctChar", &isPunctChar, T, charClassPunct},
    {"isCntrlChar", &isCntrlChar, C, charClassCntrl},
    {"isHexDigitChar", &isHexDigitChar, H, charClassHexDigit},
    {"isSpaceChar", &isSpaceChar, S, -1},
};

// Independent of the code under test: ICU's category as our class bit.
uint32_t icuClassBit(UChar32 c) {
  struct Pair { int8_t category; uint32_t bit; };
  static const Pair pairs[] = {
      {U_UPPERCASE_LETTER, classLu},     {U_LOWERCASE_LETTER, classLl},
      {U_TITLECASE_LETTER, classLt},     {U_NON_SPACING_MARK, classMn},
      {U_COMBINING_SPACING_MARK, classMc}, {U_ENCLOSING_MARK, classMe},
      {U_DECIMAL_DIGIT_NUMBER, classNd}, {U_LETTER_NUMBER, classNl},
      {U_OTHER_NUMBER, classNo},         {U_SPACE_SEPARATOR, classZs},
      {U_LINE_SEPARATOR, classZl},       {U_PARAGRAPH_SEPARATOR, classZp},
      {U_CONTROL_CHAR, classCc},         {U_FORMAT_CHAR, classCf},
      {U_SURROGATE, classCs},            {U_PRIVATE_USE_CHAR, classCo},
      {U_UNASSIGNED, classCn},           {U_MODIFIER_LETTER, classLm},
      {U_OTHER_LETTER, classLo},         {U_CONNECTOR_PUNCTUATION, classPc},
      {U_DASH_PUNCTUATION, classPd},     {U_START_PUNCTUATION, classPs},
      {U_END_PUNCTUATION, classPe},      {U_INITIAL_PUNCTUATION, classPi},
      {U_FINAL_PUNCTUATION, classPf},    {U_OTHER_PUNCTUATION, classPo},
      {U_MATH_SYMBOL, classSm},          {U_CURRENCY_SYMBOL, classSc},
      {U_MODIFIER_SYMBOL, classSk},      {U_OTHER_SYMBOL, classSo},
  };
  const int8_t category = u_charType(c);
  for (const Pair& p : pairs)
    if (p.category == category) return p.bit;
  return 0;
}

// ---- tables ---------------------------------------------------------------------------------

TEST(CharTables, RangeCountsOfUnicode9) {
  struct Case { CharClass which; uint32_t ranges; uint32_t second; };
  const Case cases[] = {
      {charClassDigit, 54, 0},  {charClassLower, 633, 0}, {charClassUpper, 627, 0},
      {charClassAlpha, 571, 0}, {charClassAlnum, 571, 54}, {charClassPrint, 641, 0},
      // The categories named (Co kept, as in the host mask) give 643; two of them are the
      // private-use planes 15 and 16, out of reach of a UTF-16 unit.
      {charClassGraph, 643, 0}, {charClassPunct, 168, 0}, {charClassCntrl, 20, 0},
      {charClassHexDigit, 58, 0},
  };
  for (const Case& c : cases) {
    const CharClassTest& test = charClassTests[c.which];
    EXPECT_EQ(test.fallback.count, c.ranges) << test.name;
    EXPECT_EQ(test.fallback2.count, c.second) << test.name;
  }
  EXPECT_EQ(blankRanges.size(), 11u);
}

TEST(CharTables, RangesAreSortedDisjointAndMerged) {
  std::vector<std::pair<std::string, RangeTable>> tables;
  for (const CharClassTest& test : charClassTests) {
    tables.push_back({test.name, test.fallback});
    if (test.fallback2.count) tables.push_back({std::string(test.name) + " second", test.fallback2});
  }
  for (const auto& [name, table] : tables) {
    ASSERT_NE(table.ranges, nullptr) << name;
    for (uint32_t i = 0; i < table.count; ++i) {
      const CodePointRange& r = table.ranges[i];
      EXPECT_LE(r.first, r.last) << name << " range " << i;
      EXPECT_LE(r.last, 0x10FFFFu) << name << " range " << i;
      // A gap of at least one code point: adjacent ranges would have been merged.
      if (i > 0) {
        EXPECT_GT(r.first, table.ranges[i - 1].last + 1) << name << " range " << i;
      }
    }
  }
}

TEST(CharTables, AsciiClassWordsAreTheUnicodeCategories) {
  for (uint32_t u = 0; u < 128; ++u) {
    const AsciiClassEntry& entry = asciiClassTable[u];
    EXPECT_EQ(entry.codePoint, u);
    uint32_t expected = icuClassBit(static_cast<UChar32>(u));
    if (u >= 0x09 && u <= 0x0D) expected |= classZp;  // 0x1800: these controls also separate
    if ((u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f')) expected |= classHexLetter;
    EXPECT_EQ(entry.classWord, expected) << hex(u);
  }
  EXPECT_EQ(asciiClassTable[0x09].classWord, 0x1800u);
  EXPECT_EQ(asciiClassTable['B'].classWord, 0x40000001u);
  EXPECT_EQ(asciiClassTable['|'].classWord, 0x04000000u);
}

// ---- class tests in both modes ----------------------------------------------------------------

class CharClasses : public HostFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    host.setNls(GetParam());
  }
};
INSTANTIATE_TEST_SUITE_P(Modes, CharClasses, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "HostNls" : "Fallback"; });

TEST_P(CharClasses, UnitsThatMatter) {
  struct Case { char16_t unit; uint32_t members; };
  const Case cases[] = {
      {u'0', D | N | P | G | H},         {u'9', D | N | P | G | H},
      {u'A', U | A | N | P | G | H},     {u'F', U | A | N | P | G | H},
      {u'G', U | A | N | P | G},         {u'Z', U | A | N | P | G},
      {u'a', L | A | N | P | G | H},     {u'f', L | A | N | P | G | H},
      {u'g', L | A | N | P | G},         {u'z', L | A | N | P | G},
      {u' ', P | S},                     {u'\t', C | S},
      {u'\n', C | S},                    {u'\r', C | S},
      {0x0000, C},                       {0x001F, C},
      {0x007F, C},                       {u'!', P | G | T},
      {u'-', P | G | T},                 {u'_', P | G | T},
      {u'(', P | G | T},                 {u'}', P | G | T},
      {u'@', P | G | T},                 {u'\\', P | G | T},
      {u'$', P | G},                     {u'+', P | G},
      {u'<', P | G},                     {u'|', P | G},
      {u'~', P | G},                     {u'^', P | G},
      {u'`', P | G},
      {0x0085, C | S},                   // next line, a control
      {0x00A0, P | S},                   // no-break space
      {0x00AD, C},                       // soft hyphen, a format character
      {0x00AB, P | G | T},               // initial quote
      {0x00B2, P | G},                   // superscript two: a number, not a digit
      {0x00C9, U | A | N | P | G},       {0x00E9, L | A | N | P | G},
      {0x01C5, A | N | P | G},           // titlecase: neither upper nor lower
      {0x02B0, A | N | P | G},           // modifier letter
      {0x0301, P | G},                   // combining mark
      {0x05D0, A | N | P | G},           // other letter
      {0x0663, D | N | P | G | H},       // Arabic-Indic three
      {0x06F5, D | N | P | G | H},       {0x0966, D | N | P | G | H},
      {0x1680, P | S},                   // Ogham space
      {0x2000, P | S},                   {0x200A, P | S},
      {0x200B, C},                       // zero width space: a format character, no blank
      {0x2014, P | G | T},               // em dash
      {0x2028, C | S},                   // line separator
      {0x2029, C | S},                   // paragraph separator
      {0x202F, P | S},                   {0x205F, P | S},
      {0x20AC, P | G},                   // euro sign
      {0x2160, P | G},                   // roman numeral one: a letter number
      {0x3000, P | S},                   // ideographic space, the last blank
      {0x3001, P | G | T},               // ideographic comma, just above it
      {0x4E00, A | N | P | G},
      {0xD800, 0},                       // surrogate
      {0xE000, G},                       // private use: graphic, not printable
      {0xFEFF, C},                       // byte order mark
      {0xFF10, D | N | P | G | H},       {0xFF19, D | N | P | G | H},
      {0xFF21, U | A | N | P | G | H},   {0xFF26, U | A | N | P | G | H},
      {0xFF27, U | A | N | P | G},       {0xFF41, L | A | N | P | G | H},
      {0xFF46, L | A | N | P | G | H},   {0xFF47, L | A | N | P | G},
      {0x0378, 0},                       {0xFFFF, 0},  // unassigned
  };
  for (const Case& c : cases)
    for (const Routine& r : routines)
      EXPECT_EQ(r.test(c.unit), (c.members & r.member) ? 1 : 0) << r.name << " " << hex(c.unit);
}

TEST_P(CharClasses, BlanksAreExactlyTheTwentyFiveListedUnits) {
  std::vector<uint32_t> blanks;
  for (uint32_t u = 0; u <= 0xFFFF; ++u)
    if (isSpaceChar(static_cast<char16_t>(u))) blanks.push_back(u);
  const std::vector<uint32_t> expected = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  EXPECT_EQ(blanks, expected);
}

// Units of the BMP whose category changed after Unicode 9.0, with their category then.
struct CategoryChange {
  uint32_t first, last;
  uint32_t then;  // class bit in Unicode 9.0
};
const CategoryChange changesSince9[] = {
    {0x10D0, 0x10FA, classLo}, {0x10FD, 0x10FF, classLo},  // Georgian letters, now Ll
    {0x166D, 0x166D, classPo},                             // now So
    {0x1734, 0x1734, classMn},                             // now Mc
    {0x1CF2, 0x1CF3, classMc},                             // now Lo
    {0xA9BD, 0xA9BD, classMc},                             // now Mn
};
const CategoryChange* changeOf(uint32_t u) {
  for (const CategoryChange& c : changesSince9)
    if (u >= c.first && u <= c.last) return &c;
  return nullptr;
}

// Every BMP unit that Unicode 9.0 had assigned: the fallback tables answer as the host does
// (ICU's categories through the masks, the ASCII table below 128), or as the host's mask
// takes the category of 9.0 where it has changed since.
class CharClassSweep : public HostFixture {};

TEST_F(CharClassSweep, FallbackTablesAgreeWithTheHostOnUnicode9Units) {
  const UVersionInfo unicode9 = {9, 0, 0, 0};
  std::vector<std::vector<uint8_t>> withHost(std::size(routines));
  for (bool nls : {true, false}) {
    host.setNls(nls);
    for (size_t r = 0; r < std::size(routines); ++r) {
      std::vector<uint8_t> answers(0x10000);
      for (uint32_t u = 0; u <= 0xFFFF; ++u)
        answers[u] = static_cast<uint8_t>(routines[r].test(static_cast<char16_t>(u)));
      if (nls) {
        withHost[r] = std::move(answers);
        continue;
      }
      int differences = 0;
      for (uint32_t u = 0; u <= 0xFFFF; ++u) {
        UVersionInfo age;
        u_charAge(static_cast<UChar32>(u), age);
        if (std::memcmp(age, unicode9, sizeof age) > 0) continue;  // assigned later
        uint8_t expected = withHost[r][u];
        if (const CategoryChange* change = changeOf(u); change && routines[r].which >= 0)
          expected = (charClassTests[routines[r].which].mask & change->then) != 0;
        if (answers[u] == expected) continue;
        if (++differences <= 10)
          ADD_FAILURE() << routines[r].name << " " << hex(u) << ": fallback "
                        << int(answers[u]) << ", expected " << int(expected);
      }
      EXPECT_EQ(differences, 0) << routines[r].name;
    }
  }
}

// ---- qknlsudb -------------------------------------------------------------------------------

class ClassExtension : public HostFixture {
 protected:
  void*& slot() { return objWord<kernelNls>(host.kernel())->words[nlsClassExtensionWord]; }
};

TEST_F(ClassExtension, LoadedOnceByTheFirstUnitAbove127) {
  const size_t before = host.liveExtensions();
  EXPECT_EQ(isDigitChar(u'5'), 1);
  EXPECT_EQ(isSpaceChar(0x3000), 1);
  EXPECT_EQ(slot(), nullptr) << "ASCII and blanks need no extension";
  EXPECT_EQ(host.liveExtensions(), before);

  EXPECT_EQ(isDigitChar(0x0663), 1);
  void* loaded = slot();
  EXPECT_NE(loaded, nullptr);
  EXPECT_EQ(host.liveExtensions(), before + 1);

  EXPECT_EQ(isUpperChar(0xFF21), 1);
  EXPECT_EQ(isPunctChar(0x3001), 1);
  EXPECT_EQ(isHexDigitChar(0x0664), 1);
  EXPECT_EQ(slot(), loaded);
  EXPECT_EQ(host.liveExtensions(), before + 1);
}

TEST_F(ClassExtension, FailedLoadLeavesTheSlotEmptyAndIsTriedAgain) {
  const size_t before = host.liveExtensions();
  host.failExtension("qknlsudb");
  EXPECT_EQ(isDigitChar(0x0663), 1) << "the host still answers";
  EXPECT_EQ(slot(), nullptr);
  EXPECT_EQ(host.liveExtensions(), before);

  EXPECT_EQ(isAlphaChar(0x05D0), 1);
  EXPECT_NE(slot(), nullptr);
  EXPECT_EQ(host.liveExtensions(), before + 1);
}

TEST_F(ClassExtension, NotLoadedWithoutTheNationalLanguageObject) {
  host.setNls(false);
  const size_t before = host.liveExtensions();
  for (char16_t unit : {char16_t(0x0663), char16_t(0xFF21), char16_t(0x4E00)})
    EXPECT_EQ(isAlnumChar(unit), 1) << hex(unit);
  EXPECT_EQ(host.liveExtensions(), before);
}

// ---- upperChar ------------------------------------------------------------------------------

TEST_P(CharClasses, UpperCharOfOneUnit) {
  struct Case { char16_t unit, upper; };
  const Case cases[] = {
      {u'a', u'A'},      {u'z', u'Z'},      {u'Z', u'Z'},      {u'5', u'5'},
      {u'_', u'_'},      {0x00E9, 0x00C9},  {0x00FF, 0x0178},  {0x03C3, 0x03A3},
      {0x0434, 0x0414},  {0xFF41, 0xFF21},  {0x4E00, 0x4E00},  {0x0000, 0x0000},
  };
  for (const Case& c : cases) EXPECT_EQ(upperChar(c.unit), c.upper) << hex(c.unit);
}

// ---- textToNumber ---------------------------------------------------------------------------

// Room for the value with a guard behind it, so a converter that writes too wide shows.
struct NumberSlot {
  union {
    int32_t i32;
    double f64;
  } value;
  uint64_t guard;
};

class NumberText : public HostFixture {};

TEST_F(NumberText, ThroughTheHostConverter) {
  struct Case {
    std::u16string text;
    uint64_t length;
    uint32_t integer;
    uint32_t status;
    double value;  // the i32 or the double read back
    uint64_t aux;
  };
  const Case cases[] = {
      {u"42", 2, 1, 0, 42, 2},
      {u"-17", 3, 1, 0, -17, 3},
      {u"123", 2, 1, 0, 12, 2},                         // the length is what counts
      {u"8", 1, 7, 0, 8, 1},                            // any non-zero integer flag
      {u"2.5", 3, 1, statusNotANumber, 0, 0},           // entry 49 wants an integer
      {u"2147483648", 10, 1, statusNotANumber, 0, 0},
      {u"12x", 3, 1, statusNotANumber, 0, 0},
      {u"2.5", 3, 0, 0, 2.5, 3},                        // entry 50
      {u"-1e3", 4, 0, 0, -1000, 4},
      {u"7", 1, 0, 0, 7, 1},
  };
  for (const Case& c : cases) {
    NumberSlot slot{};
    slot.guard = 0x5A5A5A5A5A5A5A5Aull;
    uint64_t aux = 99;
    const uint32_t rc = textToNumber(c.text.data(), c.length, c.integer, &aux, &slot.value);
    const std::string what(c.text.begin(), c.text.end());
    EXPECT_EQ(rc, c.status) << what;
    EXPECT_EQ(slot.guard, 0x5A5A5A5A5A5A5A5Aull) << what;
    if (rc != 0) continue;
    EXPECT_EQ(c.integer ? double(slot.value.i32) : slot.value.f64, c.value) << what;
    EXPECT_EQ(aux, c.aux) << what;
  }
}

TEST_F(NumberText, WithoutTheNationalLanguageObject) {
  host.setNls(false);
  for (uint32_t integer : {1u, 0u}) {
    NumberSlot slot{};
    slot.value.f64 = -3.25;
    uint64_t aux = 99;
    EXPECT_EQ(textToNumber(u"42", 2, integer, &aux, &slot.value), 0x803fc32bu);
    EXPECT_EQ(slot.value.f64, -3.25) << "nothing written";
    EXPECT_EQ(aux, 99u);
  }
}

}  // namespace
