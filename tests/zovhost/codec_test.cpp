// Session text codecs: exact bytes both ways in each encoding, substitution of what cannot be
// converted, whole characters only when the target fills (at every capacity, with canaries
// around the target and the source ending at an inaccessible page), and the case-fold tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/common/guarded.h"
#include "zovhost/codec.h"

namespace {

using zov::Direction;
using zov::Encoding;
using zov::SessionCodec;

// Runs session codecs over tables of byte strings and compares status, byte count and bytes. Both
// sides of a conversion are held as raw bytes, so one table and one checking loop serve both
// directions. The simple tests go through a helper with ample room, while the capacity test builds
// its text from single characters and derives from them where a full target may stop. Codecs are
// also reused from call to call to show that no state carries over. The name returned here labels
// the failure traces.
const char* nameOf(Encoding encoding) {
  switch (encoding) {
    case Encoding::latin1: return "latin1";
    case Encoding::utf8: return "utf8";
    case Encoding::shiftJis: return "shiftJis";
  }
  return "?";
}

// Takes the UTF-16 units in the machine's own byte order, two bytes a unit, without a terminator.
// A character outside the basic plane is a surrogate pair and so gives four bytes.
std::string wideBytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

struct Outcome {
  uint32_t status;
  std::string bytes;  // what was written
};

// One conversion into a target with ample room.
Outcome convert(Encoding encoding, Direction direction, const std::string& source) {
  auto codec = SessionCodec::open(encoding, direction);
  EXPECT_NE(codec, nullptr) << nameOf(encoding);
  // The expectation above does not stop the function, and a fatal assertion cannot be used where a
  // value is returned, so a null codec leaves here with a status that the callers' comparisons
  // reject.
  if (!codec) return {~0u, {}};
  // Counted in units, so the room in bytes is eight times the source length plus 16. The constant
  // part keeps the target non-empty for an empty source.
  std::vector<char16_t> target(source.size() * 4 + 8);  // char16_t: aligned for the wide side
  // The largest value, so that a call which leaves the count unset fails the bound check below.
  size_t written = ~size_t{0};
  uint32_t status =
      codec->convert(source.data(), source.size(), target.data(), target.size() * 2, &written);
  EXPECT_LE(written, target.size() * 2);
  return {status, std::string(reinterpret_cast<const char*>(target.data()), written)};
}

TEST(SessionCodec, ConvertsKnownTextExactlyBothWays) {
  struct Case {
    Encoding encoding;
    std::u16string wide;
    std::string session;
  };
  const std::vector<Case> cases = {
      {Encoding::latin1, u"Gr\u00FC\u00DF \u00C0\u00FF\u00D7", "Gr\xFC\xDF \xC0\xFF\xD7"},
      {Encoding::latin1, u"", ""},
      // ASCII runs of every length around the 8- and 16-unit steps, then a character beyond
      {Encoding::latin1, u"BENCH.SI\u00E9", "BENCH.SI\xE9"},
      {Encoding::latin1, u"BENCH.S\u00E9NE", "BENCH.S\xE9NE"},
      {Encoding::utf8, u"BENCH.SINE.12345\u00E9abcdefgh\u00E9", "BENCH.SINE.12345\xC3\xA9" "abcdefgh\xC3\xA9"},
      {Encoding::utf8, u"BENCH.SINE.1234\u00E9abcdefghi", "BENCH.SINE.1234\xC3\xA9" "abcdefghi"},
      {Encoding::utf8, u"a\u00E9\u20AC\U0001F600\U0010FFFF",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {Encoding::shiftJis, u"\u65E5\u672C abc\uFF76\u30BD\\~",  // 0x5C and 0x7E stay ASCII
       "\x93\xFA\x96\x7B abc\xB6\x83\x5C\\~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(nameOf(c.encoding));
    Outcome out = convert(c.encoding, Direction::wideToSession, wideBytes(c.wide));
    EXPECT_EQ(out.status, statusOk);
    EXPECT_EQ(out.bytes, c.session);
    // Starts from the table's session text and not from the bytes just produced, so an error in
    // one direction cannot hide an error in the other.
    out = convert(c.encoding, Direction::sessionToWide, c.session);
    EXPECT_EQ(out.status, statusOk);
    EXPECT_EQ(out.bytes, wideBytes(c.wide));
  }
}

TEST(SessionCodec, Latin1MapsEveryByteToTheSameCodePoint) {
  std::string all;
  std::u16string wide;
  // Byte 0 is among the 256 values, so the comparison relies on explicit lengths and would break
  // with zero-terminated text.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b), wide += static_cast<char16_t>(b);
  Outcome out = convert(Encoding::latin1, Direction::sessionToWide, all);
  EXPECT_EQ(out.status, statusOk);
  EXPECT_EQ(out.bytes, wideBytes(wide));
  out = convert(Encoding::latin1, Direction::wideToSession, wideBytes(wide));
  EXPECT_EQ(out.status, statusOk);
  EXPECT_EQ(out.bytes, all);
}

// All rows expect the same status, so a row belongs here only if at least one of its characters is
// replaced. Bad input is replaced piece by piece: the truncated sequence E2 82 gives one U+FFFD,
// but ED A0 80 gives three, since none of its bytes can be part of a valid sequence with the
// others.
TEST(SessionCodec, SubstitutesWhatCannotBeConverted) {
  struct Case {
    const char* what;
    Encoding encoding;
    Direction direction;
    std::string source, expected;
  };
  const std::string fffd = wideBytes(u"\uFFFD");
  const std::string sub = "\x1A";
  const auto wide = [](std::u16string text) { return wideBytes(text); };
  const Direction toSession = Direction::wideToSession, toWide = Direction::sessionToWide;
  const std::vector<Case> cases = {
      // Towards the session: one substitute per character, a surrogate pair included.
      {"euro", Encoding::latin1, toSession, wide(u"a\u20ACb"), "a" + sub + "b"},
      {"pair", Encoding::latin1, toSession, wide(u"a\U0001F600b"), "a" + sub + "b"},
      {"lone lead", Encoding::latin1, toSession, wide({u'a', 0xD800, u'b'}), "a" + sub + "b"},
      {"lone trail", Encoding::latin1, toSession, wide({u'a', 0xDC00, u'b'}), "a" + sub + "b"},
      {"lead at end", Encoding::latin1, toSession, wide({u'a', 0xD800}), "a" + sub},
      {"hangul, pair, latin", Encoding::shiftJis, toSession, wide(u"a\uD55C\U0001F600\u00E9b"),
       "a" + sub + sub + sub + "b"},
      {"lone surrogate", Encoding::shiftJis, toSession, wide({0xDC00}), sub},
      {"lone surrogate", Encoding::utf8, toSession, wide({u'a', 0xD800, u'b'}),
       "a\xEF\xBF\xBD" "b"},
      // Towards UTF-16: U+FFFD, never U+001A, also for bad single bytes.
      {"stray trail", Encoding::utf8, toWide, "a\x80" "b", wide(u"a\uFFFDb")},
      {"cut at end", Encoding::utf8, toWide, "a\xE2\x82", wide(u"a\uFFFD")},
      {"cut before ascii", Encoding::utf8, toWide, "\xE2\x82z", wide(u"\uFFFDz")},
      {"overlong", Encoding::utf8, toWide, "\xC0\xAF", fffd + fffd},
      {"encoded surrogate", Encoding::utf8, toWide, "\xED\xA0\x80", fffd + fffd + fffd},
      {"lead at end", Encoding::shiftJis, toWide, "a\x82", wide(u"a\uFFFD")},
      {"bad trail", Encoding::shiftJis, toWide, "\x82\x20z", wide(u"\uFFFD z")},
      {"undefined single", Encoding::shiftJis, toWide, "\x80z\xFF", wide(u"\uFFFDz\uFFFD")},
      {"unassigned pair", Encoding::shiftJis, toWide, "\x85\x40", fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.encoding)) + ": " + c.what);
    Outcome out = convert(c.encoding, c.direction, c.source);
    EXPECT_EQ(out.status, statusTranscodeSubstituted);
    EXPECT_EQ(out.bytes, c.expected);
  }
}

// One character of a text: its source and what it converts to.
struct Piece {
  // Both members are raw bytes. The target is the smallest amount that may be written for this
  // source, and for a bad source it is the complete substitute, such as the three bytes EF BF BD.
  std::string source, target;
};

// The pieces are joined to make the source and the expected output, and the running length of the
// output after each piece is a place where a full target may end.
struct FullCase {
  const char* what;
  Encoding encoding;
  Direction direction;
  std::vector<Piece> pieces;
  uint32_t whenAllFits;  // status with room for everything
};

// The same characters read both ways.
std::vector<Piece> pieces(Direction direction,
                          const std::vector<std::pair<std::u16string, std::string>>& text) {
  std::vector<Piece> result;
  for (const auto& [wide, session] : text) {
    // The pair is stored as wide text and session text; the direction decides which of them is
    // read and which is expected.
    if (direction == Direction::wideToSession)
      result.push_back({wideBytes(wide), session});
    else
      result.push_back({session, wideBytes(wide)});
  }
  return result;
}

std::vector<FullCase> fullCases() {
  // Session lengths run from one to four bytes: 1, 2, 3, 4, 1, 3, 4, 2, which puts the allowed
  // stops at 0, 1, 3, 6, 10, 11, 14, 18 and 20. In UTF-16 the two characters beyond U+FFFF take
  // four bytes and the others two.
  const std::vector<std::pair<std::u16string, std::string>> utf8 = {
      {u"a", "a"}, {u"\u00E9", "\xC3\xA9"}, {u"\u20AC", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"}, {u"z", "z"}, {u"\u4E2D", "\xE4\xB8\xAD"},
      {u"\U00010348", "\xF0\x90\x8D\x88"}, {u"\u00FF", "\xC3\xBF"}};
  // Trail bytes 8C, 9E, E3, 8E lie in the lead range; 5C is ASCII.
  const std::vector<std::pair<std::u16string, std::string>> shiftJis = {
      {u"a", "a"}, {u"\u6771", "\x93\x8C"}, {u"\u4EAC", "\x8B\x9E"}, {u"\u6642", "\x8E\x9E"},
      {u"\u4EE3", "\x91\xE3"}, {u"\uFF76", "\xB6"}, {u"\u8A66", "\x8E\x8E"},
      {u"\u30BD", "\x83\x5C"}, {u"z", "z"}};
  const std::vector<std::pair<std::u16string, std::string>> latin1 = {
      {u"a", "a"}, {u"\u00E9", "\xE9"}, {u"\u00FF", "\xFF"}, {u"z", "z"}};
  // Long ASCII runs around the other characters: the runs are copied in blocks of 16.
  auto withRuns = [](std::pair<std::u16string, std::string> other) {
    std::vector<std::pair<std::u16string, std::string>> out;
    // The lengths leave different remainders after blocks of 16: 37 is two blocks and 5, 20 is one
    // and 4, 17 is one and 1. Since all capacities are tried later, the target also runs out at
    // each place within a block.
    for (int run : {37, 20, 17}) {
      for (int i = 0; i < run; ++i) {
        // Stays within the printable range 0x21 to 0x7E. The step 7 has no common factor with 94,
        // so the characters of one run are all different and a block copied to the wrong place
        // shows up. The run of 37 starts at 33 + 37 = 70, 'F', and goes on with 'M'.
        const char c = static_cast<char>('!' + (i * 7 + run) % 94);
        out.push_back({std::u16string(1, static_cast<char16_t>(c)), std::string(1, c)});
      }
      // No other character follows the last run, so the text ends in plain ASCII and the end of
      // the source falls inside a run.
      if (run != 17) out.push_back(other);
    }
    return out;
  };
  const auto utf8Runs = withRuns({u"\u20AC", "\xE2\x82\xAC"});
  const auto latin1Runs = withRuns({u"\u00E9", "\xE9"});
  const std::string fffd = wideBytes(u"\uFFFD");
  return {
      {"ASCII runs", Encoding::utf8, Direction::wideToSession,
       pieces(Direction::wideToSession, utf8Runs), statusOk},
      {"ASCII runs", Encoding::utf8, Direction::sessionToWide,
       pieces(Direction::sessionToWide, utf8Runs), statusOk},
      {"ASCII runs", Encoding::latin1, Direction::wideToSession,
       pieces(Direction::wideToSession, latin1Runs), statusOk},
      {"ASCII runs", Encoding::latin1, Direction::sessionToWide,
       pieces(Direction::sessionToWide, latin1Runs), statusOk},
      {"clean", Encoding::utf8, Direction::wideToSession, pieces(Direction::wideToSession, utf8),
       statusOk},
      {"clean", Encoding::utf8, Direction::sessionToWide, pieces(Direction::sessionToWide, utf8),
       statusOk},
      {"clean", Encoding::shiftJis, Direction::wideToSession,
       pieces(Direction::wideToSession, shiftJis), statusOk},
      {"clean", Encoding::shiftJis, Direction::sessionToWide,
       pieces(Direction::sessionToWide, shiftJis), statusOk},
      {"clean", Encoding::latin1, Direction::wideToSession,
       pieces(Direction::wideToSession, latin1), statusOk},
      {"clean", Encoding::latin1, Direction::sessionToWide,
       pieces(Direction::sessionToWide, latin1), statusOk},
      {"substituted",
       Encoding::utf8,
       Direction::wideToSession,
       {{wideBytes(u"a"), "a"},
        {wideBytes({0xD800}), "\xEF\xBF\xBD"},
        {wideBytes(u"\U0001F600"), "\xF0\x9F\x98\x80"},
        {wideBytes({0xDC00}), "\xEF\xBF\xBD"}},
       statusTranscodeSubstituted},
      {"substituted",
       Encoding::utf8,
       Direction::sessionToWide,
       {{"a", wideBytes(u"a")},
        {"\xE2\x82", fffd},
        {"\xF0\x9F\x98\x80", wideBytes(u"\U0001F600")},
        {"\x80", fffd},
        {"\xC3\xA9", wideBytes(u"\u00E9")}},
       statusTranscodeSubstituted},
      {"substituted",
       Encoding::shiftJis,
       Direction::wideToSession,
       {{wideBytes(u"\u6771"), "\x93\x8C"},
        {wideBytes(u"\U0001F600"), "\x1A"},
        {wideBytes(u"\u4EAC"), "\x8B\x9E"},
        {wideBytes(u"\uD55C"), "\x1A"}},
       statusTranscodeSubstituted},
      {"substituted",
       Encoding::latin1,
       Direction::wideToSession,
       {{wideBytes(u"\u00E9"), "\xE9"}, {wideBytes(u"\U0001F600"), "\x1A"}, {wideBytes(u"b"), "b"}},
       statusTranscodeSubstituted},
  };
}

TEST(SessionCodec, FullTargetHoldsOnlyWholeCharacters) {
  // Must stay even: the target starts this many bytes into a char16_t buffer and has to be aligned
  // for wide output.
  constexpr size_t guard = 16;
  constexpr uint8_t canary = 0xA5;
  GuardedBuffer sourcePage;
  for (const auto& c : fullCases()) {
    SCOPED_TRACE(std::string(nameOf(c.encoding)) + " " + c.what +
                 (c.direction == Direction::wideToSession ? " to session" : " to wide"));
    std::string source, expected;
    std::vector<size_t> boundaries = {0};  // target lengths that end on a whole character
    // Joins the pieces and notes the output length after each one. The list starts at 0 and grows,
    // which the search for the expected length below depends on.
    for (const auto& p : c.pieces) {
      source += p.source;
      expected += p.target;
      boundaries.push_back(expected.size());
      // The limit on bytes per character concerns the session side, which is the target in one
      // direction and the source in the other. Substitutes and malformed pieces are held to it as
      // well.
      const std::string& session = c.direction == Direction::wideToSession ? p.target : p.source;
      EXPECT_LE(session.size(), size_t(zov::maxCharBytes(c.encoding)));
    }
    // The source is laid against the end of its page, so reading even one byte beyond it faults
    // instead of passing unnoticed.
    char* sourceBytes = sourcePage.bytesAtEnd(source.size());
    std::memcpy(sourceBytes, source.data(), source.size());
    // One codec serves all capacities of a case, so a remainder kept from one full target would
    // spoil the next round.
    auto codec = SessionCodec::open(c.encoding, c.direction);
    ASSERT_NE(codec, nullptr);

    // Goes byte by byte even for wide output, so odd capacities occur: with 3 bytes only one
    // UTF-16 unit fits and the third byte must not be counted. Capacity 0 is included too.
    for (size_t capacity = 0; capacity <= expected.size(); ++capacity) {
      SCOPED_TRACE("capacity " + std::to_string(capacity));
      // Rounds up to whole units. A capacity of 5 needs 37 bytes and gets 19 units, which is 38
      // bytes; the spare byte is checked as part of the rear guard.
      std::vector<char16_t> buffer((guard * 2 + capacity + 1) / 2);  // char16_t for alignment
      auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
      std::memset(bytes, canary, buffer.size() * 2);
      size_t written = ~size_t{0};
      uint32_t status =
          codec->convert(sourceBytes, source.size(), bytes + guard, capacity, &written);

      size_t whole = 0;
      // The boundaries ascend, so the last one that fits is the largest. With stops at 0, 1, 3 and
      // 6, a capacity of 5 gives 3.
      for (size_t b : boundaries)
        if (b <= capacity) whole = b;
      // A full target outranks a substitution: while anything is left over, the status is full
      // even if a substitute has already been written.
      EXPECT_EQ(status, capacity == expected.size() ? c.whenAllFits : statusTranscodeFull);
      // Fatal, because the next check reads this many bytes from the buffer and a wrong count
      // could take it past the end.
      ASSERT_EQ(written, whole);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + guard), written),
                expected.substr(0, whole));
      for (size_t i = 0; i < buffer.size() * 2; ++i) {
        // The whole target area is skipped, not just the bytes reported as written: the codec may
        // leave scraps between the count and the capacity, but nothing outside.
        if (i >= guard && i < guard + capacity) continue;
        ASSERT_EQ(bytes[i], canary) << "byte " << i;
      }
    }
  }
}

TEST(SessionCodec, EveryCallStartsFresh) {
  // A full target leaves ICU holding the rest of a split character, and a substitution sets a
  // flag: neither may reach the next call.
  struct Case {
    Encoding encoding;
    Direction direction;
    std::string first;
    uint32_t firstStatus;
    std::string second, expected;
  };
  const std::vector<Case> cases = {
      {Encoding::utf8, Direction::wideToSession, wideBytes(u"\u20AC\u20AC"), statusTranscodeFull,
       wideBytes(u"ab"), "ab"},
      {Encoding::shiftJis, Direction::wideToSession, wideBytes(u"\u6771\u4EAC"),
       statusTranscodeFull, wideBytes(u"ab"), "ab"},
      {Encoding::utf8, Direction::sessionToWide, "\xF0\x9F\x98\x80", statusTranscodeFull, "ab",
       wideBytes(u"ab")},
      {Encoding::latin1, Direction::wideToSession, wideBytes(u"\u20AC"), statusTranscodeSubstituted,
       wideBytes(u"ab"), "ab"},
      {Encoding::utf8, Direction::sessionToWide, "\x80", statusTranscodeSubstituted, "ab",
       wideBytes(u"ab")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(nameOf(c.encoding));
    auto codec = SessionCodec::open(c.encoding, c.direction);
    ASSERT_NE(codec, nullptr);
    // Two bytes are enough to force each first status: a euro sign needs three in UTF-8, one
    // Shift-JIS pair fits but the second does not, and an emoji needs four in UTF-16. The two
    // substitution rows fit, with one byte for 0x1A and two for U+FFFD.
    char16_t small[1];
    size_t written = 0;
    EXPECT_EQ(codec->convert(c.first.data(), c.first.size(), small, sizeof small, &written),
              c.firstStatus);
    char16_t large[16];
    // The same codec object, with ample room and clean text, must answer plain success; a leftover
    // byte would appear in front of the expected text.
    EXPECT_EQ(codec->convert(c.second.data(), c.second.size(), large, sizeof large, &written),
              statusOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(large), written), c.expected);
  }
}

TEST(SessionCodec, EdgeLengths) {
  auto toSession = SessionCodec::open(Encoding::utf8, Direction::wideToSession);
  ASSERT_NE(toSession, nullptr);
  size_t written = 99;
  // Null pointers are accepted when both lengths are zero, and the count must be brought from 99
  // down to 0.
  EXPECT_EQ(toSession->convert(nullptr, 0, nullptr, 0, &written), statusOk);
  EXPECT_EQ(written, 0u);
  char16_t text[] = u"ab";
  char out[8];
  // Lengths are in bytes on both sides, so 3 is one whole unit and a half. That is an outright
  // failure and not a substitution.
  EXPECT_EQ(toSession->convert(text, 3, out, sizeof out, &written), statusTranscodeFailed)
      << "half a UTF-16 unit";
  // Two whole characters but no room at all: the answer is full with nothing written, and the null
  // target must not be touched.
  EXPECT_EQ(toSession->convert(text, 4, nullptr, 0, &written), statusTranscodeFull);
  EXPECT_EQ(written, 0u);
}

TEST(CaseFoldTable, FoldsOnlySingleByteLetters) {
  struct Case {
    Encoding encoding;
    // Number of bytes whose entry differs from the byte itself, which pins the entries not listed
    // as spots. Latin-1 has the 26 ASCII capitals plus 0xC0 to 0xDE without 0xD7, that is 31 - 1 =
    // 30, making 56.
    int changed;
    // Pairs of byte and folded byte. In the multibyte encodings the bytes from 0x80 up must map to
    // themselves: they can be parts of longer characters, and folding 0xC3 to 0xE3 would damage
    // UTF-8 text.
    std::vector<std::pair<uint8_t, uint8_t>> spots;
  };
  const std::vector<Case> cases = {
      {Encoding::latin1, 56,
       {{'A', 'a'}, {'Z', 'z'}, {'@', '@'}, {'[', '['}, {'a', 'a'}, {0xC0, 0xE0}, {0xD6, 0xF6},
        {0xD7, 0xD7}, {0xD8, 0xF8}, {0xDE, 0xFE}, {0xDF, 0xDF}, {0xBF, 0xBF}, {0xE0, 0xE0}}},
      {Encoding::utf8, 26, {{'A', 'a'}, {'Z', 'z'}, {0xC3, 0xC3}, {0xC0, 0xC0}, {0xDE, 0xDE}}},
      // 0xC1 is a half-width katakana, 0x82 a lead byte.
      {Encoding::shiftJis, 26, {{'M', 'm'}, {0xC1, 0xC1}, {0x82, 0x82}, {0xD0, 0xD0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(nameOf(c.encoding));
    uint8_t table[256];
    zov::caseFoldTable(c.encoding, table);
    int changed = 0;
    for (int b = 0; b < 256; ++b) changed += table[b] != b;
    EXPECT_EQ(changed, c.changed);
    for (const auto& [byte, folded] : c.spots)
      EXPECT_EQ(table[byte], folded) << "byte " << int(byte);
  }
}

}  // namespace
