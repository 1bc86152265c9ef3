// Byte and UTF-16 primitives of the module support library: their results against the plain
// one-unit definitions, at every alignment, with buffers that end at an inaccessible page.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "frame/module.h"
#include "tests/common/guarded.h"

namespace {

// Checks literal edge cases first, then sweeps lengths and positions in the last test. Each test
// builds its own buffers, so no state passes between them. The text and copy routines are covered
// by literal cases alone; in the last test the scanning, comparing and filling routines run
// against one planted byte or unit, whose position gives the expected answer by simple arithmetic.
TEST(DecimalText, WritesDigitsWithoutTerminator) {
  struct Case { int32_t value; std::string text; };
  const std::vector<Case> cases = {
      {0, "0"}, {7, "7"}, {-45, "-45"}, {1000000, "1000000"},
      {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"},
  };
  for (const auto& c : cases) {
    char buffer[16];
    // The filler lets the check on buffer[n] see a stray terminator. The longest text,
    // "-2147483648", takes 11 of the 16 bytes, so buffer[n] lies inside the buffer in each case.
    std::memset(buffer, 'x', sizeof buffer);
    int n = decimalText(c.value, buffer);
    EXPECT_EQ(std::string(buffer, n), c.text);
    EXPECT_EQ(buffer[n], 'x') << "no terminator is written";
  }
}

TEST(CopyBlankPadded, PadsCutsAndOverlaps) {
  char field[6] = "?????";
  copyBlankPadded("ab", 2, field, 5);
  EXPECT_EQ(std::string(field, 5), "ab   ");
  copyBlankPadded("ab", 2, field, 1);
  EXPECT_EQ(std::string(field, 5), "ab   ");  // width 1: only the first byte is written
  copyBlankPadded("", 0, field, 5);
  EXPECT_EQ(std::string(field, 5), "     ");

  char overlap[] = "abcdefgh";
  // Bytes 6 and 7 of the field are also the last two source bytes, so padding before the copy
  // would lose "gh".
  copyBlankPadded(overlap + 2, 6, overlap, 8);  // source ahead of the field
  EXPECT_EQ(std::string(overlap, 8), "cdefgh  ");
  char back[] = "abcdefgh";
  // A plain front-to-back byte copy would overwrite 'c' and 'd' before reading them and give
  // "ababab  ".
  copyBlankPadded(back, 4, back + 2, 6);  // source behind the field
  EXPECT_EQ(std::string(back, 8), "ababcd  ");
}

TEST(TrimmedLength, CountsOnlyTheBlankByte) {
  EXPECT_EQ(trimmedLength("        ", 8), 0);
  EXPECT_EQ(trimmedLength("a       ", 8), 1);
  EXPECT_EQ(trimmedLength("a\t", 2), 2);
  EXPECT_EQ(trimmedLength(nullptr, 4), 0);
  EXPECT_EQ(trimmedLength("abc", 0), 0);
  // The 'y' sits at index 18 after a run of 17 blanks. The scan from the end has to stop there and
  // return 19, however long the inner run is.
  EXPECT_EQ(trimmedLength("x                 y  ", 21), 19);
}

TEST(WideFind, EdgesOfTheSearch) {
  const std::u16string text = u"abcd";
  struct Case { std::u16string needle; int64_t textLength; int64_t expected; };
  // An empty needle is found at 0, even in empty text. With textLength 3 the 'd' of "cd" is still
  // in memory but outside the search, so the answer is -1.
  const std::vector<Case> cases = {
      {u"cd", 4, 2}, {u"ab", 4, 0}, {u"", 4, 0}, {u"", 0, 0}, {u"a", 0, -1},
      {u"abcde", 4, -1}, {u"cd", 3, -1}, {u"bd", 4, -1}, {u"d", 4, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wideFind(text.data(), c.textLength, c.needle.data(),
                       static_cast<int64_t>(c.needle.size())), c.expected)
        << std::string(c.needle.begin(), c.needle.end());
  const std::u16string tail = u"xyza";
  EXPECT_EQ(wideFind(tail.data(), 4, u"ab", 2), -1) << "only the first unit at the end";
  // A negative needle length counts as empty, and the null needle is then a match at 0.
  EXPECT_EQ(wideFind(text.data(), 4, nullptr, -1), 0);
  EXPECT_EQ(wideFind(u"aA", 2, u"A", 1), 1) << "case-sensitive";
}

TEST(FindByte, IndexOrMinusOne) {
  EXPECT_EQ(findByte("hello", 5, 'l'), 2);
  EXPECT_EQ(findByte("hello", 5, 'z'), -1);
  EXPECT_EQ(findByte("hello", 0, 'h'), -1);
  EXPECT_EQ(findByte(nullptr, 5, 'h'), -1);
  // Where char is signed, '\xff' is -1; widening one side as signed and the other as unsigned
  // would miss it.
  EXPECT_EQ(findByte("he\xffo", 4, '\xff'), 2);
}

TEST(Lengths, EmptyPointersAreZero) {
  EXPECT_EQ(byteLength(nullptr), 0);
  EXPECT_EQ(wideLength(nullptr), 0);
  EXPECT_EQ(byteLength("abc"), 3);
  EXPECT_EQ(wideLength(u"abcd"), 4);
  // With a count of zero or less there is nothing to differ, so the answer is 1 although 'a' is
  // not 'b'.
  EXPECT_EQ(allBytesEqual('a', "b", 0), 1);
  EXPECT_EQ(allBytesEqual('a', "b", -3), 1);
  EXPECT_EQ(allWideEqual(u'a', u"b", 0), 1);
}

// Every primitive, at every alignment and length up to 40, on a buffer that ends at a guard
// page, gives the plain loop's answer.
TEST(BlockPrimitives, MatchPlainLoopsAtEveryAlignmentAndStayInBounds) {
  GuardedBuffer guard;
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t mismatch = 0; mismatch <= n; ++mismatch) {  // n means "none"
      // The end of the buffer is fixed, so its start moves back one byte as n grows; that is how
      // the lengths also walk through the alignments.
      char* bytes = guard.bytesAtEnd(n);
      std::memset(bytes, ' ', n);
      if (mismatch < n) bytes[mismatch] = 'q';
      const int32_t len = static_cast<int32_t>(n);

      EXPECT_EQ(allBytesEqual(' ', bytes, len), mismatch == n ? 1 : 0);
      EXPECT_EQ(findByte(bytes, len, 'q'), mismatch == n ? -1 : static_cast<int>(mismatch));
      // The planted 'q' is the last nonblank byte, so the trimmed length is its index plus one: n
      // = 8 with 'q' at 2 gives 3.
      EXPECT_EQ(trimmedLength(bytes, len), mismatch == n ? 0 : static_cast<int64_t>(mismatch + 1));

      char16_t* units = guard.unitsAtEnd<char16_t>(n);
      wideFill(units, u' ', static_cast<int64_t>(n));
      // Stops the test if the fill is wrong, since the wide checks below rely on blanks around the
      // planted unit.
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(units[i], u' ');
      if (mismatch < n) units[mismatch] = u'q';
      EXPECT_EQ(allWideEqual(u' ', units, static_cast<int64_t>(n)), mismatch == n ? 1 : 0);
      const char16_t needle[] = {u'q'};
      EXPECT_EQ(wideFind(units, static_cast<int64_t>(n), needle, 1),
                mismatch == n ? -1 : static_cast<int64_t>(mismatch));
    }
    // The terminator takes one of the n places, so length 0 has no room for it.
    if (n > 0) {
      char* text = guard.bytesAtEnd(n);
      std::memset(text, 'a', n - 1);
      // The terminator is the last accessible byte; a scan that reads one byte further touches the
      // guard page.
      text[n - 1] = 0;
      EXPECT_EQ(byteLength(text), static_cast<int64_t>(n - 1));
      char16_t* wide = guard.unitsAtEnd<char16_t>(n);
      for (size_t i = 0; i + 1 < n; ++i) wide[i] = u'a';
      wide[n - 1] = 0;
      EXPECT_EQ(wideLength(wide), static_cast<int64_t>(n - 1));
    }
  }
}

}  // namespace
