// Conversions between the session encoding and UTF-16: cuts at capacity with the terminator in
// place and the byte after it untouched, substitutions as '?', failures logged once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/hostcall.h"
#include "host/services.h"
#include "support/transcode.h"
#include "tests/common/host_fixture.h"

namespace {

using Transcode = HostFixture;

// Fills a target with a marker, runs one conversion and compares the return code, the text and the
// unit just past the terminator or field. The fixture's host holds the session encoding, the
// journal and the armed failures, so a test sets these before the call they are to affect. Bounded
// conversions are tested first, then blank-padded fields, then copies whose storage belongs to a
// host pool.
TEST_F(Transcode, WideToNativeCutsSubstitutesAndKeepsRealCharacters) {
  struct Case {
    std::u16string text;
    uint64_t capacity;
    StatusCode rc;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {u"SINUSOID", 32, 0, "SINUSOID"},
      {u"SINUSOID", 4, statusTranscodeFull, "SINU"},
      {u"", 4, 0, ""},
      {u"A\u20ACB", 8, 0, "A?B"},                // no Latin-1 byte for the euro sign
      {u"\u00FD\u20AC\u00FD", 8, 0, "\xFD?\xFD"},  // a real y-acute stays what it is
      {u"\u001A", 8, 0, "\x1A"},                   // so does a real SUB control
      {u"\u20AC\u20AC\u20AC", 2, statusTranscodeFull, "??"},
  };
  for (const auto& c : cases) {
    char target[40];
    std::memset(target, '#', sizeof target);
    EXPECT_EQ(wideToNative(c.text.data(), c.text.size(), target, c.capacity), c.rc);
    EXPECT_EQ(std::string(target), c.expected);
    // Capacity leaves out the terminator: at capacity 4 "SINU" fills bytes 0 to 3, the zero goes
    // to byte 4, and byte 5 must still hold the marker.
    EXPECT_EQ(target[c.expected.size() + 1], '#') << "nothing written past the terminator";
  }
  EXPECT_TRUE(host.journalEntries().empty());
}

TEST_F(Transcode, MultibyteSessionsCutAtWholeCharacters) {
  host.setSessionEncoding(zov::Encoding::utf8);
  char target[8];
  std::memset(target, '#', sizeof target);
  // 'a' and e-acute take 1 + 2 = 3 bytes, so the cut comes one byte below the capacity of 4 and
  // the terminator lands at index 3.
  EXPECT_EQ(wideToNative(u"a\u00E9\u20AC", 3, target, 4), statusTranscodeFull);
  EXPECT_STREQ(target, "a\xC3\xA9");  // the euro sign's three bytes do not fit
  EXPECT_EQ(target[4], '#');
}

TEST_F(Transcode, FailuresAreLoggedOnceAndReported) {
  host.failTranscoder(1);
  char target[8];
  EXPECT_EQ(wideToNative(u"abc", 3, target, 4), statusConversionFailed);
  ASSERT_EQ(host.journalEntries().size(), 1u);
  EXPECT_EQ(host.journalEntries()[0].severity, 4);
  EXPECT_EQ(host.journalEntries()[0].status, statusTranscodeFailed);

  // The journal is not cleared in between, so the second failure brings its count to two.
  host.failTranscoder(1);
  char16_t wide[8];
  EXPECT_EQ(nativeToWide("abc", 3, wide, 4), statusConversionFailed);
  EXPECT_EQ(host.journalEntries().size(), 2u);
}

TEST_F(Transcode, WideToNativeFieldPadsWithBlanks) {
  struct Case {
    std::u16string text;
    StatusCode rc;
    std::string field;
    uint32_t length;
  };
  const std::vector<Case> cases = {
      {u"", 0, "      ", 0},
      {u"Tag", 0, "Tag   ", 3},
      {u"Timestamp", statusTranscodeFull, "Timest", 6},
      {u"\u20ACx", 0, "?x    ", 2},
  };
  for (const auto& c : cases) {
    char field[7];
    std::memset(field, '#', sizeof field);
    // Starts at 99 so that the 0 expected for empty text shows the length was really stored.
    uint32_t length = 99;
    EXPECT_EQ(wideToNativeField(c.text.c_str(), field, 6, &length), c.rc);
    EXPECT_EQ(std::string(field, 6), c.field);
    EXPECT_EQ(length, c.length);
    // A field has no terminator: six characters may fill it, and the seventh byte stays as it was.
    EXPECT_EQ(field[6], '#');
  }
}

TEST_F(Transcode, NativeToWide) {
  char16_t wide[8];
  std::memset(wide, 0x55, sizeof wide);
  // A null source counts as empty text even with a length of 3; the 0x55 fill proves that the
  // terminator was written.
  EXPECT_EQ(nativeToWide(nullptr, 3, wide, 4), 0u);
  EXPECT_EQ(wide[0], 0);
  EXPECT_EQ(nativeToWide("\xC4rger", 5, wide, 8), 0u);
  EXPECT_EQ(std::u16string(wide), u"\u00C4rger");
  std::memset(wide, 0x55, sizeof wide);
  EXPECT_EQ(nativeToWide("abcdef", 6, wide, 4), statusTranscodeFull);
  EXPECT_EQ(std::u16string(wide), u"abcd");
  EXPECT_EQ(wide[5], 0x5555) << "nothing past the terminator";

  host.setSessionEncoding(zov::Encoding::utf8);
  EXPECT_EQ(nativeToWide("a\xFF", 2, wide, 4), statusConversionFailed)
      << "a substitution towards UTF-16 is a failure";
}

TEST_F(Transcode, PoolCopies) {
  HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
  char16_t* empty = nativeToWideDup(pool, "", 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  // Null in gives null out, whereas empty text above gives an allocated, terminated string.
  EXPECT_EQ(nativeToWideDup(pool, nullptr, 3), nullptr);
  EXPECT_EQ(std::u16string(nativeToWideDup(pool, "\xE9t\xE9", 3)), u"\u00E9t\u00E9");

  EXPECT_STREQ(poolStrDup(pool, "abcdef", 3), "abc");
  EXPECT_EQ(poolStrDup(pool, nullptr, 3), nullptr);
  EXPECT_EQ(std::u16string(poolWideDup(pool, u"abcdef", 2)), u"ab");
  EXPECT_EQ(poolWideDup(pool, u"ab", -1), nullptr);

  host.failPoolAlloc(1);
  EXPECT_EQ(poolStrDup(pool, "abc", 3), nullptr);
  hostCall<hostPoolDelete>(pool);
  // The copies are not freed one by one; deleting the pool has to release them all.
  EXPECT_EQ(host.liveBlocks(), 0u);
}

}  // namespace
