// The REST library's text routines: copies, number texts, trace copies in their ring, status
// messages, and ISO-8601 times with a fixed time zone (and with date extensions missing).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "frame/hostcall.h"
#include "rest/call.h"
#include "rest/rest.h"
#include "tests/common/host_fixture.h"
#include "tests/common/recorded_texts.h"

namespace {

// Runs the text routines on a bare host, with no REST instance or server. The date extension cache
// is shared by the whole process, so it is emptied on both sides of each test.
class RestTextTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    dateExtensionCacheReset();  // a new host: the old host's objects are gone
  }
  void TearDown() override {
    // Emptied again so that the next user of the cache does not meet objects of this host.
    dateExtensionCacheReset();
    EXPECT_TRUE(host.violations().empty());
  }
};

// ---- copies --------------------------------------------------------------------------------

TEST_F(RestTextTest, CopiesTerminateAndANullSourceIsEmpty) {
  // The buffer is filled with '#' before a copy, so a missing terminator or an untouched unit
  // shows in the result.
  char16_t dst[8];
  std::fill_n(dst, 8, u'#');
  // The length leaves out the terminator: 3 units are copied and the fourth is set to zero, so the
  // buffer needs one unit more than the length.
  EXPECT_EQ(copyTextN(u"abcdef", dst, 3), dst);
  EXPECT_EQ(byteText(dst), "abc");

  std::fill_n(dst, 8, u'#');
  // With a NULL source the terminator at the given length is still written, besides the one at the
  // start.
  copyTextN(nullptr, dst, 5);
  EXPECT_EQ(dst[0], 0) << "a NULL source must give an empty text, not stale units";
  EXPECT_EQ(dst[5], 0);

  std::fill_n(dst, 8, u'#');
  // Here the number is a limit, not a length: ten units are cut to 4, but "ab" ends at its own
  // terminator.
  copyTextBounded(u"abcdefghij", dst, 4);
  EXPECT_EQ(byteText(dst), "abcd");
  copyTextBounded(u"ab", dst, 4);
  EXPECT_EQ(byteText(dst), "ab");
  copyTextBounded(nullptr, dst, 4);
  EXPECT_EQ(byteText(dst), "");
}

TEST_F(RestTextTest, PoolTextDupCopiesAndTerminatesInThePool) {
  const uint8_t zeroed[40] = {};
  KernelPool* pool = objCall<kernelCreatePool>(kernel, zeroed, nullptr, "dup");
  ASSERT_NE(pool, nullptr);
  // Seven units are taken from a longer source, so the copy must add its own terminator.
  char16_t* copy = poolTextDup(pool, u"PISRV01 and more", 7);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(byteText(copy), "PISRV01");
  char16_t* empty = poolTextDup(pool, nullptr, 4);  // a block without zero fill holds what it held
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  // A refused block comes back as null, which the caller has to check.
  host.failPoolAlloc(1);
  EXPECT_EQ(poolTextDup(pool, u"x", 1), nullptr);
  // The copies belong to the pool and are not freed one by one.
  objCall<kernelPoolDestroy>(pool);
}

TEST_F(RestTextTest, SearchesAndCompares) {
  const char16_t* s = u"streams/abc?x=1";
  // The earliest match in the text wins, whichever of the set it is: '?' is at 11 and '=' at 13.
  // An empty range and a NULL text or set give -1, like no match.
  EXPECT_EQ(findFirstOf(s, 15, u"?=", 2), 11);
  EXPECT_EQ(findFirstOf(s, 15, u"#", 1), -1);
  EXPECT_EQ(findFirstOf(s, 0, u"s", 1), -1);
  EXPECT_EQ(findFirstOf(nullptr, 5, u"s", 1), -1);
  EXPECT_EQ(findFirstOf(s, 15, nullptr, 1), -1);
  EXPECT_EQ(findChar(s, 15, u'='), 13);
  EXPECT_EQ(findChar(s, 11, u'='), -1) << "the length bounds the search";
  EXPECT_EQ(findChar(nullptr, 3, u'a'), -1);
  EXPECT_EQ(findChar(s, 0, u's'), -1);
  EXPECT_EQ(equalText(u"abc", 3, u"abc", 3), 1);
  EXPECT_EQ(equalText(u"abc", 3, u"abd", 3), 0);
  // Texts of different lengths are unequal even when one begins with the other.
  EXPECT_EQ(equalText(u"abc", 3, u"abc", 2), 0);
  EXPECT_EQ(equalTextIgnoringCase(u"Kerberos", 8, u"KERBEROS", 8), 1);
  // Case is ignored beyond ASCII too: an accented capital equals its small letter.
  EXPECT_EQ(equalTextIgnoringCase(u"\u00C9t\u00C9", 3, u"\u00E9T\u00E9", 3), 1);
  // The long pair differs in its last unit at most, so a comparison that looked at a first part
  // alone would miss the change made below.
  std::u16string longA(300, u'a'), longB(300, u'A');
  EXPECT_EQ(equalTextIgnoringCase(longA.data(), 300, longB.data(), 300), 1);
  longB[299] = u'b';
  EXPECT_EQ(equalTextIgnoringCase(longA.data(), 300, longB.data(), 300), 0);
  // The last argument chooses what counts as blank. With 0 plain spaces go, so the text of 5 units
  // ends at 4, behind the no-break space. With 2 the no-break space and the ideographic space go
  // too, which leaves the 2 units of "ab".
  EXPECT_EQ(trimTrailing(u"ab \u00A0 ", 5, 0), 4u);  // stops at the no-break space
  EXPECT_EQ(trimTrailing(u"ab  ", 4, 0), 2u);
  EXPECT_EQ(trimTrailing(u"ab \u00A0\u3000", 5, 2), 2u);
}

// ---- numbers -------------------------------------------------------------------------------

TEST_F(RestTextTest, FormatDoubleTextTable) {
  // Magnitudes strictly between 1e-5 and 1e15 are written with up to eight decimals, rounded,
  // without trailing zeros; others except zero take the exponent form. A text longer than the
  // width becomes asterisks, as many as the width but at most eight: 0.125 needs 5 units, so width
  // 4 gives four of them.
  struct Case {
    double value;
    int64_t width;
    const char* text;
  };
  const Case cases[] = {
      {0.0, 1024, "0"},
      {-0.0, 1024, "0"},
      {0.0, 0, "0"},  // whatever the width
      {0.125, 5, "0.125"},
      {0.125, 4, "****"},
      {0.125, 2, "**"},
      {250.5, 1024, "250.5"},
      {-0.5, 1024, "-0.5"},
      {100.0, 1024, "100"},  // zeros of the fraction go, those of the number stay
      {3.0, 1, "3"},
      {1.23456789, 1024, "1.23456789"},
      {0.000012345678, 1024, "0.00001235"},
      {123456789012345.0, 15, "123456789012345"},
      {123456789012345.0, 14, "********"},  // never more than eight
      {2e-6, 1024, "2.00000000e-06"},
      {1e-5, 1024, "1.00000000e-05"},  // the bounds take the exponent form
      {1e15, 1024, "1.00000000e+15"},
      {-1e20, 1024, "-1.00000000e+20"},
      {1e15, 13, "********"},
  };
  for (const Case& c : cases) {
    // Larger than the widest width in the table, 1024, plus its terminator.
    char16_t out[1100];
    std::fill_n(out, 1100, u'#');
    EXPECT_EQ(formatDoubleText(c.value, out, c.width), out);
    EXPECT_EQ(byteText(out), c.text) << c.value << " width " << c.width;
  }
}

// Fixed texts as printf rounds them, ties to even from the exact binary value included, on
// either side of the 64-bit bound of the scaled value (about 1.8e11) and over every magnitude.
TEST_F(RestTextTest, FormatDoubleTextAgreesWithPrintf) {
  // The reference text: eight decimals from printf, then the zeros and a bare point taken off. The
  // point stops the stripping, so 100.00000000 becomes "100." and then "100", never "1".
  auto printfText = [](double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.8f", v);
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  };
  // The first two are exact ties at the ninth decimal and round to the even digit: 0.001953125
  // gives 0.00195312 and 0.005859375 gives 0.00585938. The values near 184467440737 lie around the
  // point where the value times 1e8 reaches 2^64.
  std::vector<double> values = {0.001953125,  0.005859375,   1.000000005,  0.000015,
                                99999999.999999995, 184467440737.09551616, 184467440737.0,
                                184467440738.5, 999999999999999.9,  123456.789012345,
                                1e-5 * 1.0000001, 0.1, 0.7, 2.675, 1.5e14};
  // A fixed seed, so that a failing value comes up again on the next run.
  std::srand(20261218);
  for (int magnitude = -5; magnitude < 15; ++magnitude)
    for (int i = 0; i < 2000; ++i) {
      // Runs from 0 to 1, so 1 + 9 * unit covers one power of ten from end to end.
      const double unit = static_cast<double>(std::rand()) / RAND_MAX;
      values.push_back(std::pow(10.0, magnitude) * (1 + 9 * unit));
      // Ties at the ninth digit: an odd number of 2^-9 steps.
      values.push_back(std::ldexp(static_cast<double>(2 * (std::rand() % 100000) + 1), -9));
    }
  for (double v : values)
    for (double signed_ : {v, -v}) {
      // Outside these bounds the routine writes an exponent, and the printf text above would not
      // be comparable. Some generated values do fall outside, such as those at the top of the
      // highest magnitude.
      if (!(std::fabs(signed_) > 1e-5 && std::fabs(signed_) < 1e15)) continue;
      char16_t out[64];
      formatDoubleText(signed_, out, 63);
      // Printed in hex, as a decimal text would not show which exact binary value failed.
      ASSERT_EQ(byteText(out), printfText(signed_)) << std::hexfloat << signed_;
    }
}

TEST_F(RestTextTest, IntToTextAndFormatText) {
  // The longest int text, -2147483648, has 11 units and needs one more for the terminator.
  char16_t buffer[12];
  // Written as a subtraction because 2147483648 alone does not fit an int.
  EXPECT_EQ(byteText(intToText(-2147483647 - 1, buffer)), "-2147483648");
  EXPECT_EQ(byteText(intToText(3000, buffer)), "3000");
  char16_t small[6];
  std::fill_n(small, 6, u'#');
  // The capacity leaves out the terminator, hence 5 for a buffer of 6. The result is the number of
  // units written, 5, and not the 9 of the uncut "abc-12345".
  EXPECT_EQ(formatText(small, 5, u"%s-%d", u"abc", 12345), 5);
  EXPECT_EQ(byteText(small), "abc-1") << "cut at the capacity and terminated";
}

TEST_F(RestTextTest, SetErrorMessageCapsAtTheStatusBuffer) {
  // The extra units behind the status buffer are guards: the terminator lands at index
  // restStatusUnits, so a buffer needs that many units plus one, and the next unit must still be
  // '#'.
  std::vector<char16_t> status(restStatusUnits + 8, u'#');
  std::u16string huge(6000, u'x');
  setErrorMessage(status.data(), u"%s", huge.c_str());
  EXPECT_EQ(status[restStatusUnits], 0);
  EXPECT_EQ(status[restStatusUnits - 1], u'x');
  EXPECT_EQ(status[restStatusUnits + 1], u'#');
  // A NULL status is allowed and means that no message is wanted.
  setErrorMessage(nullptr, u"nothing happens");
  setErrorMessage(status.data(), u"Unable to Load QK extension '%s'.", u"qkx");
  EXPECT_EQ(byteText(status.data()), "Unable to Load QK extension 'qkx'.");
  clearText(status.data());
  EXPECT_EQ(status[0], 0);
}

TEST_F(RestTextTest, LoadQkExtensionNamesTheMissingOne) {
  char16_t status[restStatusUnits + 1] = {};
  // The failure holds for one load: the same name loads further down without anything being
  // undone.
  host.failExtension("qkerest");
  EXPECT_EQ(loadQkExtension(kernel, nullptr, qkerestName, status), nullptr);
  EXPECT_EQ(byteText(status), "Unable to Load QK extension 'qkerest'.");
  clearText(status);
  void* rest = loadQkExtension(kernel, nullptr, qkerestName, status);
  ASSERT_NE(rest, nullptr);
  // A load that succeeds leaves the status as it was, so an empty status stays empty.
  EXPECT_EQ(status[0], 0);
  // The caller owns the loaded extension and destroys it.
  objCall<qkerestDestroy>(static_cast<QkerestExtension*>(rest));
}

TEST_F(RestTextTest, JournalStatusTextGivesTheStatusText) {
  char16_t out[256];
  uint64_t units = 0;
  // The kernel's own journal, not created here and so not destroyed here.
  HostJournal* journal = objWord<kernelDefaultJournal>(kernel);
  // 255 leaves room for the terminator in a buffer of 256, and units receives the length without
  // it.
  EXPECT_EQ(journalStatusText(journal, restStatusNoMemory, out, 255, &units), 0u);
  // Compared with the host's own message text, so the test does not repeat its wording.
  EXPECT_EQ(byteText(out), host.messageText(2040, 2));
  EXPECT_EQ(units, host.messageText(2040, 2).size());
}

// ---- trace copies --------------------------------------------------------------------------

TEST_F(RestTextTest, TraceTextCutsLongTextsAndMarksWideUnits) {
  // The two marks sit on either side of the limit: 'z' at index 499 is the last unit kept and '!'
  // at 500 the first one dropped. The dots come on top, giving 503 characters.
  std::u16string long600(600, u'a');
  long600[499] = u'z';
  long600[500] = u'!';
  std::string copy = traceText(long600.data(), 600);
  EXPECT_EQ(copy, std::string(499, 'a') + "z...");
  // A text of exactly 500 units is complete and gets no dots.
  std::u16string exact(500, u'b');
  EXPECT_EQ(std::string(traceText(exact.data(), 500)), std::string(500, 'b'));
  // A unit up to 0xFF becomes one byte of that value, and a larger one becomes '?', so the copy
  // has as many bytes as units.
  const char16_t mixed[] = {u'A', 0xFF, 0x100, 0x20AC, u'B', 0};
  EXPECT_EQ(std::string(traceText(mixed, 5)), "A\xFF??B");
  EXPECT_EQ(std::string(traceText(u"cut here", 3)), "cut");
  EXPECT_EQ(std::string(traceText(nullptr, 4)), "");
}

TEST_F(RestTextTest, TraceRingWrapsOnlyWhenACopyWouldPassItsEnd) {
  // The ring is shared by the process and earlier tests leave its index anywhere, so the start has
  // to be found before offsets can be checked.
  std::u16string a500(500, u'a'), b500(500, u'b'), c21(21, u'c');
  // Bring the ring to a known place: three 501-byte copies cannot all fit.
  const char* previous = traceText(a500.data(), 500);
  const char* base = nullptr;
  for (int i = 0; i < 3 && !base; ++i) {
    // A copy at a lower address than the one before it means that the ring has wrapped, and a
    // wrapped copy starts at the very beginning.
    const char* next = traceText(a500.data(), 500);
    if (next < previous) base = next;
    previous = next;
  }
  ASSERT_NE(base, nullptr);                        // index is now 501
  const char* b = traceText(b500.data(), 500);     // 501 + 500 + 1 = 1002
  EXPECT_EQ(b, base + 501);
  const char* c = traceText(c21.data(), 21);       // 1002 + 21 + 1 = 1024: still fits
  EXPECT_EQ(c, base + 1002);
  EXPECT_EQ(std::string(c), std::string(21, 'c'));
  EXPECT_EQ(std::string(b), std::string(500, 'b')) << "a later copy must not touch it";
  // Even an empty text needs a byte for its terminator, and that is enough to send it back to the
  // start.
  const char* d = traceText(u"", 0);               // 1024 + 0 + 1 passes the end
  EXPECT_EQ(d, base);
  // The wrap writes one byte at the start, so the copy at offset 1002 is still whole. A trace copy
  // is good only until the ring comes round to it.
  EXPECT_EQ(std::string(c), std::string(21, 'c'));
}

// ---- ISO-8601 times ------------------------------------------------------------------------

constexpr double t20240301 = 2024913600.0;  // 2024-03-01T12:00:00 in host seconds
// Host seconds count from the start of 1960: 3653 days of 86400 seconds lie before 1970. Earlier
// times are raised to this value.
constexpr double t1970 = 315619200.0;
constexpr double t9999 = 253717919999.0;    // 9999-12-31T23:59:59

// Sets the time zone of the whole process for one scope and puts the old one back at its end, also
// when an assertion leaves the test early. Each change is followed by tzset, so that the C library
// takes it up.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    // Copied, because the text getenv returns need not survive the setenv that follows.
    if (old) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (hadOld_)
      ::setenv("TZ", old_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Tells an unset TZ from an empty one; the first must be unset again and not set to nothing.
  bool hadOld_ = false;
  std::string old_;
};

// A text with Z is UTC and one without is local, and the offset is applied only when the wanted
// kind differs. At 2.5 hours ahead, 9000 seconds are added to go from Z to local and subtracted to
// go from local to UTC. The zone 5 hours behind does the reverse with 18000.
TEST_F(RestTextTest, ParseIsoDateTimeTable) {
  struct Case {
    const char* zone;
    const char16_t* text;
    uint32_t wantUtc;
    double expected;  // NaN: the host missing value
  };
  const double missing = std::nan("");
  // POSIX zone texts carry the opposite sign: -2:30 means ahead of UTC, and the 5 below means
  // behind it.
  const char* plus = "<+0230>-2:30";  // local time 2.5 hours ahead of UTC
  const char* minus = "<-05>5";
  const Case cases[] = {
      {plus, u"2024-03-01T12:00:00.25Z", 1, t20240301 + 0.25},
      {plus, u"2024-03-01T12:00:00.25Z", 0, t20240301 + 0.25 + 9000},
      {plus, u"2024-03-01T12:00:00.25z", 1, t20240301 + 0.25},
      {plus, u"2024-03-01T12:00:00Z", 1, t20240301},
      {plus, u"2024-03-01T12:00:00z", 0, t20240301 + 9000},
      {plus, u"2024-03-01T12:00:00", 0, t20240301},  // local as written
      {plus, u"2024-03-01T12:00:00", 1, t20240301 - 9000},
      {plus, u"2024-03-01T12:00:00.5", 1, t20240301 + 0.5 - 9000},
      {minus, u"2024-03-01T12:00:00.125Z", 0, t20240301 + 0.125 - 18000},
      {minus, u"2024-03-01T12:00:00", 1, t20240301 + 18000},
      {plus, u"1969-12-31T23:59:59Z", 1, t1970},
      {plus, u"1900-01-01T00:00:00Z", 0, t1970},
      {minus, u"1970-01-01T02:00:00", 0, t1970 + 7200},
      {minus, u"1970-01-01T02:00:00Z", 0, t1970},  // local 1969-12-31T21:00 is raised
      {plus, u"9999-12-31T23:59:59Z", 1, t9999},  // the open end converts; "{EndTime}" is
                                                  // jsonGetDateTime's rule
      {plus, u"", 1, missing},
      {plus, nullptr, 0, missing},
      {plus, u"Z", 1, missing},
      {plus, u"yesterday", 1, missing},
      {plus, u"2024-03-01T12:00:00+01:00", 1, missing},
      {plus, u"2024-03-01T12:00:00.Z", 1, missing},
  };
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so each case has its own zone.
    ZoneGuard zone(c.zone);
    double value = parseIsoDateTime(c.text, c.wantUtc);
    std::string label = (c.text ? byteText(c.text) : "NULL") + " wantUtc " +
                        std::to_string(c.wantUtc) + " TZ " + c.zone;
    // NaN in the table is just a marker. The result must have the exact bits of the host's missing
    // value, which a comparison of doubles could not establish.
    if (std::isnan(c.expected))
      EXPECT_EQ(std::bit_cast<uint64_t>(value), hostMissingBits) << label;
    else
      EXPECT_NEAR(value, c.expected, 1e-6) << label;
    if (c.text) {  // the length given reads as the length counted
      const auto units = static_cast<int64_t>(std::u16string_view(c.text).size());
      EXPECT_EQ(std::bit_cast<uint64_t>(parseIsoDateTimeN(c.text, units, c.wantUtc)),
                std::bit_cast<uint64_t>(value))
          << label;
    }
  }
  // 63 units are taken; a longer text is refused rather than cut.
  ZoneGuard zone("UTC0");
  // The date and time with the point take 20 units, the zeros 42 and the Z 1.
  std::u16string longest = u"2024-03-01T12:00:00." + std::u16string(42, u'0') + u"Z";
  ASSERT_EQ(longest.size(), 63u);
  EXPECT_NEAR(parseIsoDateTime(longest.c_str(), 1), t20240301, 1e-6);
  // One more zero right behind the point changes the length to 64 but not the time, so the refusal
  // can come from the length alone.
  longest.insert(20, u"0");
  EXPECT_EQ(std::bit_cast<uint64_t>(parseIsoDateTime(longest.c_str(), 1)), hostMissingBits);
}

TEST_F(RestTextTest, ParseIsoDateTimeKeepsSevenFractionDigits) {
  ZoneGuard zone("UTC0");
  // Near 2e9 neighbouring doubles are about 2.4e-7 apart, so the seventh digit cannot come back
  // exactly and a tolerance is needed.
  EXPECT_NEAR(parseIsoDateTime(u"2024-03-01T12:00:00.1234567Z", 1) - t20240301, 0.1234567, 1e-6);
  EXPECT_NEAR(parseIsoDateTime(u"2024-03-01T12:00:00.9999999Z", 1) - t20240301, 0.9999999, 1e-6);
}

// A server's time: the open end is one time in any of its spellings (with its nines added it
// would be the year 10000); a text that is no time says so.
TEST_F(RestTextTest, ServerTimesAndTheOpenEnd) {
  // The open end needs the Z, in either case, and a fraction of nines or none. One ending in 8 is
  // an ordinary time, a text without Z is local, and a point without digits is no time at all.
  ZoneGuard zone("UTC0");
  struct Case {
    const char16_t* text;
    bool read;     // readServerTime's answer
    bool openEnd;  // isOpenEndTime's
  } cases[] = {
      {u"9999-12-31T23:59:59Z", true, true},
      {u"9999-12-31t23:59:59.9999999z", true, true},
      {u"9999-12-31T23:59:59.9Z", true, true},
      {u"9999-12-31T23:59:59.Z", false, false},
      {u"9999-12-31T23:59:59.9999998Z", true, false},
      {u"9999-12-31T23:59:59", true, false},
      {u"2024-03-01T12:00:00Z", true, false},
      {u"not-a-time", false, false},
      {u"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrowText(c.text));
    const int64_t n = wideLength(c.text);
    EXPECT_EQ(isOpenEndTime(c.text, n), c.openEnd);
    // Starts as 0 so that the bit check below shows a failed read storing the missing value
    // instead of leaving the variable alone.
    double time = 0;
    EXPECT_EQ(readServerTime(c.text, n, 1, &time), c.read);
    EXPECT_EQ(std::bit_cast<uint64_t>(time) == hostMissingBits, !c.read);
    // The nines are dropped, so each spelling gives exactly the time of the whole second.
    if (c.openEnd) {
      EXPECT_EQ(time, parseIsoDateTime(u"9999-12-31T23:59:59Z", 1));
    }
  }
}

// Times read through one minute cache are the times read each alone: across a zone change
// inside a minute (summer time from 01:00:30 UTC), with UTC and local asked in turn, before
// 1970 (raised to it), and among texts of other forms.
TEST_F(RestTextTest, ServerTimesThroughTheMinuteCacheReadAsEachAlone) {
  // A run of consecutive seconds in one zone, read through a single cache.
  struct Spell {
    const char* zone;
    std::u16string day;  // "YYYY-MM-DDT"
    int from, to;        // seconds of the day read, one after another
  };
  // The first run, 01:00:00 to 01:01:15, has the change to summer time in mid-minute; the second
  // crosses the change back at 01:00. The third lies before 1970. In the fourth, 18000 is where
  // local time reaches 1970 at five hours behind. The last passes two minute boundaries.
  const Spell spells[] = {
      {"CET-1CEST,M3.5.0/2:00:30,M10.5.0/3", u"2024-03-31T", 3600, 3675},
      {"CET-1CEST,M3.5.0/2:00:30,M10.5.0/3", u"2024-10-27T", 3590, 3610},
      {"UTC0", u"1969-12-31T", 86340, 86399},
      {"<-05>5", u"1970-01-01T", 17995, 18002},
      {"<+0230>-2:30", u"2024-03-01T", 43140, 43265},
  };
  const auto two = [](int n) {
    return std::u16string{static_cast<char16_t>(u'0' + n / 10), static_cast<char16_t>(u'0' + n % 10)};
  };
  // Texts that resemble the cached minute but differ in form, or have no valid time in them. They
  // must neither be answered from the cache wrongly nor spoil it for the next text.
  const char16_t* others[] = {u"2024-03-31T01:00:60Z", u"2024-03-31T01:00:30z",
                              u"2024-03-31T01:00:30.5Z", u"2024-03-31T01:00:30",
                              u"2024-03-31T01:00:3aZ", u"9999-12-31T23:59:59Z", u""};
  {
    // Checks the premise of the first run: one second of UTC moves local time by 3601, the second
    // itself and the hour of summer time.
    ZoneGuard zone(spells[0].zone);
    EXPECT_EQ(parseIsoDateTime(u"2024-03-31T01:00:30Z", 0) -
                  parseIsoDateTime(u"2024-03-31T01:00:29Z", 0),
              3601)
        << "the zone changes inside the minute";
  }
  for (const Spell& spell : spells) {
    ZoneGuard zone(spell.zone);
    // New for each run, since the zone is another one and what was kept for a minute would no
    // longer hold.
    ServerTimeCache cache{};
    for (int n = spell.from; n <= spell.to; ++n) {
      const std::u16string text =
          spell.day + two(n / 3600) + u":" + two(n / 60 % 60) + u":" + two(n % 60) + u"Z";
      // Local, UTC and local again for the same text, so the cache is asked to switch in both
      // directions.
      for (uint32_t wantUtc : {0u, 1u, 0u}) {
        // One second in seven is replaced by one of the other texts, taken in turn: 3601 reads
        // entry 3, as 3601 / 7 is 514 and 514 % 7 is 3.
        const char16_t* read = n % 7 == 3 ? others[n / 7 % std::size(others)] : text.c_str();
        const int64_t units = wideLength(read);
        double cached = 0, alone = 0;
        const bool ok = readServerTime(read, units, wantUtc, &cached, &cache);
        // The same call without a cache is the reference. The times are compared by bits, so that
        // two missing values count as equal.
        EXPECT_EQ(ok, readServerTime(read, units, wantUtc, &alone));
        EXPECT_EQ(std::bit_cast<uint64_t>(cached), std::bit_cast<uint64_t>(alone))
            << narrowText(read) << " wantUtc " << wantUtc << " TZ " << spell.zone;
      }
    }
  }
}

// Counts the host's live extensions to see what a conversion loads. Two are involved: qkhttp, used
// for each text, and qketz, needed where local time and UTC must be converted into each other.
TEST_F(RestTextTest, DateExtensionsLoadOnceAndOnlyWhatIsMissing) {
  ZoneGuard zone("<+0230>-2:30");
  const size_t before = host.liveExtensions();
  host.failExtension("qketz");  // its first load fails
  EXPECT_NEAR(parseIsoDateTime(u"2024-03-01T12:00:00Z", 1), t20240301, 1e-6)
      << "no offset is needed: qkhttp alone serves";
  EXPECT_EQ(host.liveExtensions(), before + 1);
  EXPECT_NEAR(parseIsoDateTime(u"2024-03-01T12:00:00Z", 0), t20240301 + 9000, 1e-6)
      << "the missing qketz is loaded on the next conversion";
  EXPECT_EQ(host.liveExtensions(), before + 2) << "qkhttp must not be loaded a second time";
  // A local text asked for as UTC needs the offset each time, yet the count stays, so both
  // extensions are being reused.
  for (int i = 0; i < 5; ++i) parseIsoDateTime(u"2024-03-01T12:00:00", 1);
  EXPECT_EQ(host.liveExtensions(), before + 2);
}

// The first text is local and wanted as UTC, so without qketz it has no answer. The second needs
// no offset but cannot be read without qkhttp.
TEST_F(RestTextTest, AMissingZoneExtensionGivesMissingOnlyWhereAnOffsetIsNeeded) {
  ZoneGuard zone("<+0230>-2:30");
  host.failExtension("qketz");
  EXPECT_EQ(std::bit_cast<uint64_t>(parseIsoDateTime(u"2024-03-01T12:00:00", 1)), hostMissingBits);
  // Forgets what the first half loaded. Otherwise qkhttp would still be at hand and the failure
  // set next would never be met.
  dateExtensionCacheReset();
  host.failExtension("qkhttp");
  EXPECT_EQ(std::bit_cast<uint64_t>(parseIsoDateTime(u"2024-03-01T12:00:00Z", 1)),
            hostMissingBits);
}

}  // namespace
