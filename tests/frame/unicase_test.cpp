// UTF-16 case mapping and case-insensitive compares: the compare and equality rules, the committed
// case tables against ICU's simple mappings with our older data's differences, round trips over
// several alphabets, and which units the host's national-language object sees.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "frame/unicase.h"
#include "tests/common/guarded.h"
#include "tests/common/host_fixture.h"

namespace {

int64_t len(const std::u16string& s) { return static_cast<int64_t>(s.size()); }

std::string hex(const std::u16string& s) {
  std::string out;
  char unit[8];
  for (char16_t c : s) {
    std::snprintf(unit, sizeof unit, "%s%04X", out.empty() ? "" : " ", unsigned(c));
    out += unit;
  }
  return out;
}

TEST(WideCompareIgnoringCase, OrdersByLowercaseThenByFirstRawDifference) {
  struct Case { std::u16string a, b; int expected; };
  const std::vector<Case> cases = {
      {u"abc", u"ABC", 1},     // only case differs: a's first differing unit is larger
      {u"ABC", u"abc", -1},
      {u"abc", u"abd", -2},
      {u"abc", u"abc  ", 0},   // the shorter text counts as blank-padded
      {u"abc  ", u"abc", 0},
      {u"abc", u"abcd", -2},
      {u"abcd", u"abc", 2},
      {u"", u"", 0},
      {u"", u"  ", 0},
      {u"", u" x", -2},
      {u" x", u"", 2},
      {u"aBc", u"AbC", 1},     // the sign comes from the first raw difference, not the last
      {u"Abc", u"aBd", -2},    // a real difference later still beats the case tie-break
      {u"abd", u"ABC", 2},
      {u"ab", u"AB ", 1},      // the tie-break survives a blank tail
      {u"AB", u"abx", -2},
      {u"ab\t", u"ab", 2},     // only blanks pad; a tab is a difference whatever its value
      {u"Z", u"a", 2},         // ordered by lowercase: z after a although 'Z' < 'a'
      {u"_", u"A", -2},        // '_' < 'a' although '_' > 'A'
      {u"\u00C4rger", u"\u00E4RGER", -1},
      {u"\u018E", u"\u0258", -1},  // a case pair in our tables
      {u"\u0189", u"\u0256", -2},  // not a case pair in our tables
      {u"\u03A3", u"\u03C2", 2},   // final sigma has no case partner; capital sigma lowers to 03C3
  };
  for (const auto& c : cases)
    EXPECT_EQ(wideCompareIgnoringCase(c.a.data(), len(c.a), c.b.data(), len(c.b)), c.expected)
        << hex(c.a) << " / " << hex(c.b);
}

TEST(WideCompareIgnoringCase, NegativeLengthCountsAsEmptyAndReadsNothingBefore) {
  // A unit before the text that a negative length would pull into the blank tail.
  const std::u16string data = u"x  ";
  const char16_t* blanks = data.data() + 1;
  EXPECT_EQ(wideCompareIgnoringCase(u"", -1, blanks, 2), 0);
  EXPECT_EQ(wideCompareIgnoringCase(blanks, 2, u"", -5), 0);
  EXPECT_EQ(wideCompareIgnoringCase(u"ab", -1, u"cd", -3), 0);
  EXPECT_EQ(wideCompareIgnoringCase(u"", -1, u"ab", 2), -2);
  EXPECT_EQ(wideCompareIgnoringCase(u"ab", 2, u"", -1), 2);
}

TEST(WideEqualIgnoringCase, LengthsThenLowercaseTable) {
  struct Case { std::u16string a, b; int expected; };
  const std::vector<Case> cases = {
      {u"PiSystem", u"PISYSTEM", 1},
      {u"abc", u"abc ", 0},        // no blank padding here
      {u"", u"", 1},
      {u"\u018E", u"\u0258", 1},
      {u"\u0189", u"\u0256", 0},
      {u"\u0288", u"\u01AE", 1},
      {u"\u1F78", u"\u1FF8", 1},   // through the exception lists
      {u"\u03A3", u"\u03C3", 1},
      {u"\u03A3", u"\u03C2", 0},
      {u"\u212A", u"k", 0},        // the Kelvin sign has no lowercase in our tables
      {u"\u017F", u"s", 0},        // long s uppercases to S but lowercases to itself
      {u"\u10A0", u"\u10D0", 1},
      {u"\u0410\u0431", u"\u0430\u0411", 1},
      {u"\u24B6", u"\u24D0", 1},
      {u"\u2160", u"\u2170", 1},
      {u"\uFF21", u"\uFF41", 1},
      {u"\u2C00", u"\u2C30", 0},   // outside the mapped blocks
  };
  for (const auto& c : cases)
    EXPECT_EQ(wideEqualIgnoringCase(c.a.data(), len(c.a), c.b.data(), len(c.b)), c.expected)
        << hex(c.a) << " / " << hex(c.b);
}

TEST(CaseTables, BlockIndexAndExceptionListsHaveTheirShape) {
  const std::vector<std::pair<int, int>> mappedBlocks = {  // first and last block number
      {0x00, 0x05}, {0x07, 0x0B}, {0x21, 0x21}, {0x3C, 0x3F}, {0x42, 0x42}, {0x49, 0x49},
      {0x1FE, 0x1FE},
  };
  std::vector<int16_t> expected(caseBlockCount, -1);
  int16_t offset = 0;
  for (auto [first, last] : mappedBlocks)
    for (int b = first; b <= last; ++b, offset += 128) expected[b] = offset;
  ASSERT_EQ(offset, caseTableUnits);
  EXPECT_EQ(std::vector<int16_t>(caseBlockIndex, caseBlockIndex + caseBlockCount), expected);

  struct Direction { const int8_t* deltas; const CaseException* exceptions; int pairs; };
  for (const Direction& d : {Direction{upperCaseDeltas, upperCaseExceptions, 20},
                             Direction{lowerCaseDeltas, lowerCaseExceptions, 19}}) {
    int count = 0;
    for (const CaseException* e = d.exceptions; e->from != 0; ++e, ++count) {
      const int16_t block = caseBlockIndex[e->from >> 7];
      ASSERT_GE(block, 0) << std::hex << e->from;
      EXPECT_EQ(d.deltas[block + (e->from & 127)], caseExceptionDelta) << std::hex << e->from;
    }
    EXPECT_EQ(count, d.pairs);
    int marked = 0;
    for (int i = 0; i < caseTableUnits; ++i) marked += d.deltas[i] == caseExceptionDelta;
    EXPECT_EQ(marked, d.pairs) << "every marked unit has its pair";
  }
}

class Unicase : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    host.setNls(false);  // everything through the tables unless a test says otherwise
  }

  std::u16string upper(std::u16string s) {
    wideToUpperInPlace(s.data(), len(s));
    return s;
  }
  std::u16string lower(std::u16string s) {
    wideToLowerInPlace(s.data(), len(s));
    return s;
  }
};

TEST_F(Unicase, TableMappingsOfSingleUnits) {
  struct Case { char16_t unit, upper, lower; };
  const std::vector<Case> cases = {
      {0x017F, 0x0053, 0x017F},  // long s: exception pair
      {0x2C00, 0x2C00, 0x2C00},  // block without mappings, both cases
      {0x2C30, 0x2C30, 0x2C30},
      {0x0258, 0x018E, 0x0258},
      {0x018E, 0x018E, 0x0258},
      {0x0288, 0x01AE, 0x0288},
      {0x01AE, 0x01AE, 0x0288},
      {0x10A0, 0x10A0, 0x10D0},
      {0x10D0, 0x10D0, 0x10D0},
      {0x1F80, 0x1F88, 0x1F80},  // single-unit uppercase, not the two-unit full mapping
      {0x1FB3, 0x1FBC, 0x1FB3},
      {0x1F78, 0x1FF8, 0x1F78},
      {0x1FF8, 0x1FF8, 0x1F78},  // a delta of -128 would be the exception mark
      {0x01C5, 0x01C4, 0x01C6},  // titlecase digraph
      {0x00FF, 0x0178, 0x00FF},
      {0x0131, 0x0131, 0x0131},
      {0x212A, 0x212A, 0x212A},
      {0xFF41, 0xFF21, 0xFF41},
      {0xFFFF, 0xFFFF, 0xFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upper(std::u16string(1, c.unit)), std::u16string(1, c.upper)) << hex(std::u16string(1, c.unit));
    EXPECT_EQ(lower(std::u16string(1, c.unit)), std::u16string(1, c.lower)) << hex(std::u16string(1, c.unit));
  }
}

// Dotted capital I maps to itself in both tables: its lowercase would be plain i, which
// uppercases to plain I, and names with the dotted capital would then equal names with I.
// The host's national-language object, when present, still lowers it.
TEST_F(Unicase, DottedCapitalIKeepsItsFormInTheTables) {
  const std::u16string dotted = u"\u0130";
  EXPECT_EQ(lower(dotted), dotted);
  EXPECT_EQ(upper(dotted), dotted);
  EXPECT_EQ(simpleLowerUnit(0x0130), 0x0130);
  EXPECT_EQ(upper(u"i"), u"I");
  EXPECT_EQ(wideEqualIgnoringCase(dotted.data(), 1, u"i", 1), 0);
  EXPECT_EQ(wideEqualIgnoringCase(dotted.data(), 1, u"I", 1), 0);
  EXPECT_EQ(wideCompareIgnoringCase(dotted.data(), 1, u"i", 1), 2);
  EXPECT_EQ(wideCompareIgnoringCase(u"I", 1, dotted.data(), 1), -2);

  host.setNls(true);
  EXPECT_EQ(lower(dotted), u"i");
  EXPECT_EQ(wideEqualIgnoringCase(dotted.data(), 1, u"i", 1), 0) << "compares never ask the host";
}

// Every unit of the BMP in both directions: ICU's simple mapping inside the mapped blocks, with
// the older data's differences, and the unit itself outside them.
TEST_F(Unicase, TablesAgreeWithIcuSimpleMappingsExceptListedDifferences) {
  enum Dir { up, down };
  struct Difference {
    Dir dir;
    char16_t first, last;
    int32_t to;  // -1: each unit keeps its form; else first maps to `to`, the rest in step
  };
  // Searched in order; the first match wins.
  const std::vector<Difference> differences = {
      {up, 0x0288, 0x0288, 0x01AE},  // ahead of the range 0287-0289 below: keeps its capital
      {up, 0x00B5, 0x00B5, -1}, {up, 0x0131, 0x0131, -1}, {up, 0x0180, 0x0180, -1},
      {up, 0x0195, 0x0195, -1}, {up, 0x019A, 0x019B, -1}, {up, 0x019E, 0x019E, -1},
      {up, 0x01BF, 0x01BF, -1}, {up, 0x01DD, 0x01DD, -1}, {up, 0x01F9, 0x01F9, -1},
      {up, 0x0219, 0x021F, -1}, {up, 0x0223, 0x0233, -1}, {up, 0x023C, 0x023C, -1},
      {up, 0x023F, 0x0242, -1}, {up, 0x0247, 0x0252, -1}, {up, 0x0256, 0x0256, -1},
      {up, 0x025C, 0x025C, -1}, {up, 0x0261, 0x0261, -1}, {up, 0x0264, 0x0266, -1},
      {up, 0x026A, 0x026C, -1}, {up, 0x0271, 0x0271, -1}, {up, 0x0275, 0x0275, -1},
      {up, 0x027D, 0x027D, -1}, {up, 0x0280, 0x0282, -1}, {up, 0x0287, 0x0289, -1},
      {up, 0x028C, 0x028C, -1}, {up, 0x029D, 0x029E, -1}, {up, 0x03C2, 0x03C2, -1},
      {up, 0x03D7, 0x03E1, -1}, {up, 0x03F2, 0x03F5, -1}, {up, 0x03F8, 0x03F8, -1},
      {up, 0x03FB, 0x03FB, -1}, {up, 0x0450, 0x0450, -1}, {up, 0x045D, 0x045D, -1},
      {up, 0x048B, 0x048F, -1}, {up, 0x04C6, 0x04C6, -1}, {up, 0x04CA, 0x04CA, -1},
      {up, 0x04CE, 0x04CF, -1}, {up, 0x04ED, 0x04ED, -1}, {up, 0x04F7, 0x04F7, -1},
      {up, 0x04FB, 0x052F, -1}, {up, 0x10D0, 0x10FA, -1}, {up, 0x10FD, 0x10FF, -1},
      {up, 0x1E9B, 0x1E9B, -1}, {up, 0x1EFB, 0x1EFF, -1}, {up, 0x1FBE, 0x1FBE, -1},
      {up, 0x214E, 0x214E, -1},
      {up, 0x0258, 0x0258, 0x018E},
      {down, 0x0189, 0x0189, -1}, {down, 0x019F, 0x019F, -1}, {down, 0x01A6, 0x01A6, -1},
      {down, 0x01F6, 0x01F8, -1}, {down, 0x0218, 0x0232, -1}, {down, 0x023A, 0x023E, -1},
      {down, 0x0241, 0x024E, -1}, {down, 0x03CF, 0x03CF, -1}, {down, 0x03D8, 0x03D8, -1},
      {down, 0x03F4, 0x03F4, -1}, {down, 0x03F7, 0x03FA, -1}, {down, 0x03FD, 0x0400, -1},
      {down, 0x040D, 0x040D, -1}, {down, 0x048A, 0x048E, -1}, {down, 0x04C0, 0x04C0, -1},
      {down, 0x04C5, 0x04C5, -1}, {down, 0x04C9, 0x04C9, -1}, {down, 0x04CD, 0x04CD, -1},
      {down, 0x04EC, 0x04EC, -1}, {down, 0x04F6, 0x04F6, -1}, {down, 0x04FA, 0x052E, -1},
      {down, 0x10C7, 0x10C7, -1}, {down, 0x10CD, 0x10CD, -1}, {down, 0x1E9E, 0x1E9E, -1},
      {down, 0x1EFA, 0x1EFE, -1}, {down, 0x2126, 0x2126, -1}, {down, 0x212A, 0x212B, -1},
      {down, 0x2132, 0x2132, -1},
      {down, 0x018E, 0x018E, 0x0258},
      {down, 0x10A0, 0x10C5, 0x10D0},
      {down, 0x0130, 0x0130, -1},  // our decision for the dotted capital I
  };
  const std::vector<std::pair<char16_t, char16_t>> mappedUnits = {
      {0x0000, 0x02FF}, {0x0380, 0x05FF}, {0x1080, 0x10FF}, {0x1E00, 0x1FFF},
      {0x2100, 0x217F}, {0x2480, 0x24FF}, {0xFF00, 0xFF7F},
  };
  auto expected = [&](Dir dir, char16_t u) -> char16_t {
    bool mapped = false;
    for (auto [first, last] : mappedUnits) mapped |= u >= first && u <= last;
    if (!mapped) return u;
    for (const Difference& d : differences)
      if (d.dir == dir && u >= d.first && u <= d.last)
        return d.to < 0 ? u : static_cast<char16_t>(d.to + (u - d.first));
    const UChar32 icu = dir == up ? u_toupper(u) : u_tolower(u);
    return icu > 0xFFFF ? u : static_cast<char16_t>(icu);
  };

  std::u16string all(0x10000, u'\0');
  for (size_t u = 0; u < all.size(); ++u) all[u] = static_cast<char16_t>(u);
  for (Dir dir : {up, down}) {
    const std::u16string mapped = dir == up ? upper(all) : lower(all);
    std::vector<std::string> wrong;
    for (size_t u = 0; u < all.size(); ++u) {
      const char16_t want = expected(dir, static_cast<char16_t>(u));
      const char16_t single = dir == up ? simpleUpperUnit(static_cast<char16_t>(u))
                                        : simpleLowerUnit(static_cast<char16_t>(u));
      if (mapped[u] != want || single != want)
        wrong.push_back(hex(std::u16string(1, static_cast<char16_t>(u))) + " -> " +
                        hex(std::u16string(1, mapped[u])) + ", want " +
                        hex(std::u16string(1, want)));
    }
    EXPECT_TRUE(wrong.empty()) << (dir == up ? "upper: " : "lower: ") << wrong.size()
                               << " units, first " << wrong.front();
  }
}

TEST_F(Unicase, LettersRoundTripBetweenCases) {
  struct Alphabet {
    const char* name;
    char16_t lowerFirst, lowerLast, upperFirst;
    std::u16string skip;  // lowercase units without a partner
  };
  const std::vector<Alphabet> alphabets = {
      {"ASCII", u'a', u'z', u'A', u""},
      {"Latin-1", 0x00E0, 0x00FE, 0x00C0, u"\u00F7"},
      {"Latin-1 y diaeresis", 0x00FF, 0x00FF, 0x0178, u""},
      {"Greek", 0x03B1, 0x03C9, 0x0391, u"\u03C2"},
      {"Greek tonos", 0x03AD, 0x03AF, 0x0388, u""},
      {"Greek omicron tonos", 0x03CC, 0x03CC, 0x038C, u""},
      {"Cyrillic", 0x0430, 0x044F, 0x0410, u""},
      {"Cyrillic io to dzhe", 0x0451, 0x045F, 0x0401, u"\u045D"},
      {"Cyrillic omega to ksi", 0x0461, 0x046F, 0x0460, u"\u0462\u0464\u0466\u0468\u046A\u046C\u046E"},
      {"Armenian", 0x0561, 0x0586, 0x0531, u""},
      {"Fullwidth", 0xFF41, 0xFF5A, 0xFF21, u""},
  };
  for (bool nls : {false, true}) {
    host.setNls(nls);
    for (const Alphabet& a : alphabets) {
      std::u16string lowers, uppers;
      for (char16_t u = a.lowerFirst; u <= a.lowerLast; ++u) {
        if (a.skip.find(u) != std::u16string::npos) continue;
        lowers += u;
        uppers += static_cast<char16_t>(a.upperFirst + (u - a.lowerFirst));
      }
      SCOPED_TRACE(std::string(a.name) + (nls ? " with the host's NLS" : " through the tables"));
      EXPECT_EQ(hex(upper(lowers)), hex(uppers));
      EXPECT_EQ(hex(lower(uppers)), hex(lowers));
      EXPECT_EQ(hex(lower(upper(lowers))), hex(lowers));
      EXPECT_EQ(hex(upper(uppers)), hex(uppers));
      EXPECT_EQ(hex(lower(lowers)), hex(lowers));
      EXPECT_EQ(wideEqualIgnoringCase(lowers.data(), len(lowers), uppers.data(), len(uppers)), 1);
      EXPECT_EQ(wideCompareIgnoringCase(lowers.data(), len(lowers), uppers.data(), len(uppers)),
                lowers[0] > uppers[0] ? 1 : -1);
    }
  }
}

std::vector<std::pair<char16_t, int32_t>> upcaseCalls, lowcaseCalls;
char16_t recordingUpcase(HostNls*, char16_t unit, int32_t one) {
  upcaseCalls.push_back({unit, one});
  return static_cast<char16_t>(unit + 1);
}
char16_t recordingLowcase(HostNls*, char16_t unit, int32_t one) {
  lowcaseCalls.push_back({unit, one});
  return static_cast<char16_t>(unit + 2);
}

TEST_F(Unicase, OnlyUnitsAbove127GoToTheHostsNationalLanguageObject) {
  host.setNls(true);
  HostNls* nls = objWord<kernelNls>(host.kernel());
  ASSERT_NE(nls, nullptr);
  nls->words[nlsUpcaseChar::word] =
      reinterpret_cast<void*>(static_cast<nlsUpcaseChar::Fn>(&recordingUpcase));
  nls->words[nlsLowcaseChar::word] =
      reinterpret_cast<void*>(static_cast<nlsLowcaseChar::Fn>(&recordingLowcase));
  upcaseCalls.clear();
  lowcaseCalls.clear();

  const std::u16string text = u"aZ\u007F\u0080\u0131\u00E9";
  EXPECT_EQ(hex(upper(text)), hex(u"AZ\u007F\u0081\u0132\u00EA"));
  EXPECT_EQ(hex(lower(text)), hex(u"az\u007F\u0082\u0133\u00EB"));
  const std::vector<std::pair<char16_t, int32_t>> asked = {{0x80, 1}, {0x131, 1}, {0xE9, 1}};
  EXPECT_EQ(upcaseCalls, asked);
  EXPECT_EQ(lowcaseCalls, asked);

  upcaseCalls.clear();
  lowcaseCalls.clear();
  EXPECT_EQ(wideEqualIgnoringCase(u"\u00C9\u0410", 2, u"\u00E9\u0430", 2), 1);
  EXPECT_EQ(wideCompareIgnoringCase(u"\u00C9\u0410", 2, u"\u00E9\u0430", 2), -1);
  EXPECT_TRUE(upcaseCalls.empty());
  EXPECT_TRUE(lowcaseCalls.empty());

  // The real host object: it has newer mappings than the tables.
  host.setNls(true);
  EXPECT_EQ(upper(u"\u0131"), u"I");
  host.setNls(false);
  EXPECT_EQ(upper(u"\u0131"), u"\u0131");
  EXPECT_TRUE(host.violations().empty());
}

TEST_F(Unicase, RoutinesStayWithinTheirCounts) {
  GuardedBuffer first, second;
  char16_t* text = first.unitsAtEnd<char16_t>(5);
  std::u16string(u"abcde").copy(text, 5);
  wideToUpperInPlace(text, 0);
  wideToLowerInPlace(text, -4);
  EXPECT_EQ(std::u16string(text, 5), u"abcde");
  wideToUpperInPlace(text + 2, 3);  // ends at the guard page
  EXPECT_EQ(std::u16string(text, 5), u"abCDE");

  char16_t* a = first.unitsAtEnd<char16_t>(3);
  char16_t* b = second.unitsAtEnd<char16_t>(5);
  std::u16string(u"abc").copy(a, 3);
  std::u16string(u"ABC  ").copy(b, 5);
  EXPECT_EQ(wideCompareIgnoringCase(a, 3, b, 5), 1);
  EXPECT_EQ(wideCompareIgnoringCase(b, 5, a, 3), -1);
  EXPECT_EQ(wideEqualIgnoringCase(a, 3, b, 3), 1);
}

}  // namespace
