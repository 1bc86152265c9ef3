// The stand-in host's own behaviour, as the modules rely on it: busy bytes, pools with their
// accounting and fill pattern, message arguments and issued statuses, log classes, the
// environment, number texts, the session transcoders, kernel pools and journals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "tests/common/host_fixture.h"
#include "zovhost/host.h"
#include "zovhost/state.h"

namespace {

using HostTest = HostFixture;

TEST_F(HostTest, ServiceCalledWithoutBusyByteIsRecorded) {
  // The same service is used twice: through hostCall it leaves no violation, through the bare
  // function pointer it leaves one.
  hostCall<hostTrace>("ok %d", 1);
  EXPECT_TRUE(host.violations().empty());
  // Takes the function straight from the context, slot 3 of the first service vector, which goes
  // round hostCall.
  auto fn = reinterpret_cast<hostTrace::Fn>(
      static_cast<void***>(host.context()->words[ctxServiceVectors])[0][3]);
  fn("direct");
  // The direct call is recorded but still carried out, so both lines are in the trace.
  ASSERT_EQ(host.violations().size(), 1u);
  EXPECT_EQ(host.traceLines(), (std::vector<std::string>{"ok 1", "direct"}));
}

TEST_F(HostTest, PoolsFillZeroOnlyWhenAskedAndAccountEveryBlock) {
  HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
  ASSERT_NE(pool, nullptr);
  // The last argument decides the filling: with 6 the block comes zeroed, with 0 it does not.
  auto* raw = static_cast<uint8_t*>(objCall<poolAlloc>(pool, size_t{16}, 0u));
  auto* zeroed = static_cast<uint8_t*>(objCall<poolAlloc>(pool, size_t{16}, 6u));
  for (int i = 0; i < 16; ++i) {
    // The pattern exists only where the host is set to fill fresh blocks; otherwise the raw bytes
    // are unspecified and are not checked.
    if (zov::fillsFreshBlocks) {
      EXPECT_EQ(raw[i], 0xCD);
    }
    EXPECT_EQ(zeroed[i], 0);
  }
  EXPECT_EQ(host.livePools(), 1u);
  EXPECT_EQ(host.liveBlocks(), 2u);

  // Growing from 16 to 64 bytes must also zero the 48 new ones. The grown block takes the place of
  // the old one in the accounting, so only this one is left after raw is released.
  auto* grown = static_cast<uint8_t*>(hostCall<hostPoolRealloc>(pool, zeroed, int64_t{-1}, size_t{64}, 6u));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(grown[i], 0) << i;
  objCall<poolRelease>(pool, raw, size_t(-1), 0u);
  EXPECT_EQ(host.liveBlocks(), 1u);
  objCall<poolRelease>(pool, raw, size_t(-1), 0u);  // twice: refused, recorded
  EXPECT_EQ(host.violations().size(), 1u);

  // The grown block was not released; deleting the pool takes it along, and the block count drops
  // to zero.
  hostCall<hostPoolDelete>(pool);
  EXPECT_EQ(host.livePools(), 0u);
  EXPECT_EQ(host.liveBlocks(), 0u);
}

TEST_F(HostTest, InjectedPoolFailures) {
  // The number says which of the following calls fails: with 2 the first creation succeeds and the
  // second returns null.
  host.failPoolCreate(2);
  HostPool* first = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(hostCall<hostPoolCreate>(0, 1024, 0x8002u), nullptr);
  // With 1 the very next allocation fails; the one after it shows that the pool is still usable.
  host.failPoolAlloc(1);
  EXPECT_EQ(objCall<poolAlloc>(first, size_t{8}, 2u), nullptr);
  EXPECT_NE(objCall<poolAlloc>(first, size_t{8}, 2u), nullptr);
  hostCall<hostPoolDelete>(first);
}

TEST_F(HostTest, IssuedStatusCarriesItsArgumentsOnce) {
  const char name[] = "SINUSOID";
  int32_t count = 42;
  // The 2 is the number of arguments, each given as address and length. The length of the text
  // includes its terminator, 9 bytes for SINUSOID.
  hostCall<hostSetMessageArgs>(2, static_cast<const void*>(name), uint64_t{sizeof name},
                               static_cast<const void*>(&count), uint64_t{4});
  hostCall<hostIssueStatus>(0, 0x80000803u);
  hostCall<hostIssueStatus>(0, 0x00201075u);
  ASSERT_EQ(host.issued().size(), 2u);
  ASSERT_EQ(host.issued()[0].args.size(), 2u);
  EXPECT_STREQ(host.issued()[0].args[0].c_str(), "SINUSOID");
  EXPECT_TRUE(host.issued()[1].args.empty()) << "arguments belong to the next status only";
  // The kind follows from the status: the first is logged as 1 and the second as 3, the same kinds
  // that the prefixes %1z and %3z give a log line.
  EXPECT_EQ(host.logLines()[0].kind, 1);
  EXPECT_EQ(host.logLines()[0].text, "Out of memory.");
  EXPECT_EQ(host.logLines()[1].kind, 3);
}

TEST_F(HostTest, LogClassPrefixes) {
  // The prefix sets the kind, is removed from the text and uses no argument, so the 7 goes to %d.
  // A line without a prefix has kind 0.
  hostCall<hostLog>("%1zbroken %d", 7);
  hostCall<hostLog>("%2zaltered");
  hostCall<hostLog>("%3zAdding a header");
  hostCall<hostLog>("%s", "plain");
  std::vector<std::pair<int, std::string>> got;
  for (const auto& line : host.logLines()) got.emplace_back(line.kind, line.text);
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{
                     {1, "broken 7"}, {2, "altered"}, {3, "Adding a header"}, {0, "plain"}}));
}

TEST_F(HostTest, MessageTextsComeFromTheCatalog) {
  char buffer[8];
  // The capacity includes the terminator, while the returned length does not: a capacity of 4
  // leaves room for the three letters of "Can".
  EXPECT_EQ(hostCall<hostMessageText>(buffer, 8, 578u, 66u), 6);
  EXPECT_STREQ(buffer, "Cancel");
  EXPECT_EQ(hostCall<hostMessageText>(buffer, 4, 578u, 66u), 3) << "cut to the capacity";
  EXPECT_STREQ(buffer, "Can");
  hostCall<hostPrintMessage>(578u, 65u, 0);
  ASSERT_EQ(host.printed().size(), 1u);
  EXPECT_EQ(host.printed()[0].text, "OK");
}

TEST_F(HostTest, EnvironmentOverridesHideAndReplace) {
  // Set in the real process environment, so the test can show that an override wins over it and
  // that unsetEnv hides it while it is still there.
  setenv("ZOV_TEST_VARIABLE", "from-process", 1);
  char buffer[32];
  int32_t length = -1;
  EXPECT_EQ(hostCall<hostGetEnv>("ZOV_TEST_VARIABLE", 17, buffer, 32, &length), 0u);
  EXPECT_EQ(std::string(buffer, length), "from-process");
  host.setEnv("ZOV_TEST_VARIABLE", "YES");
  // Cutting is no error here, and the capacity is all text: 2 bytes hold "YE" with no room kept
  // for a terminator. That is why the length, and not a NUL, bounds the string.
  EXPECT_EQ(hostCall<hostGetEnv>("ZOV_TEST_VARIABLE", 17, buffer, 2, &length), 0u);
  EXPECT_EQ(std::string(buffer, length), "YE") << "cut to the capacity";
  host.unsetEnv("ZOV_TEST_VARIABLE");
  EXPECT_NE(hostCall<hostGetEnv>("ZOV_TEST_VARIABLE", 17, buffer, 32, &length), 0u);
  EXPECT_EQ(length, 0);
  // Takes the variable out of the process again so that later tests do not see it.
  unsetenv("ZOV_TEST_VARIABLE");
}

TEST_F(HostTest, TextToInt) {
  struct Case { std::string text; uint32_t rc; int32_t used, value; };
  // Unlike the number converter of the national-language object, this service reads a leading
  // number and reports how far it came: "12ab" gives 12 with 2 characters used. Leading blanks
  // count as used, so "  7" uses 3. A value outside 32 bits fails with nothing used.
  const std::vector<Case> cases = {
      {"443", 0, 3, 443}, {"-12", 0, 3, -12}, {"12ab", 0, 2, 12}, {"  7", 0, 3, 7},
      {"abc", statusNotANumber, 0, 0}, {"", statusNotANumber, 0, 0},
      {"2147483647", 0, 10, 2147483647}, {"-2147483648", 0, 11, INT32_MIN},
      {"2147483648", statusNotANumber, 0, 0},
  };
  for (const auto& c : cases) {
    int32_t used = -1, value = 0;
    EXPECT_EQ(hostCall<hostTextToInt>(c.text.data(), static_cast<int32_t>(c.text.size()), 0,
                                      &used, &value), c.rc) << c.text;
    EXPECT_EQ(used, c.used) << c.text;
    // The value is compared only after success; for a failed call the table's 0 is just a filler.
    if (c.rc == 0) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// The session transcoders sit where the modules look for them and answer the host's codes.
TEST_F(HostTest, SessionTranscodersInTheEncodingRecord) {
  // Reads the pointer from the record at every call, so the transcoders in place after a change of
  // the session encoding are the ones used. The record is addressed by byte offset, hence the copy
  // with memcpy.
  auto transcoder = [&](size_t offset) {
    HostTranscoder* t;
    std::memcpy(&t, static_cast<uint8_t*>(host.context()->words[ctxSessionEncoding]) + offset,
                sizeof t);
    return t;
  };
  const char16_t text[] = u"A\u20ACB";  // the euro sign has no Latin-1 byte
  char out[8] = {};
  size_t written = 0;
  ConversionState state{{conversionStateTag}};
  // Sizes are in bytes on both sides: the three units are 6 bytes. The status reports a replaced
  // character, but the conversion runs to the end.
  EXPECT_EQ(objCall<transcoderConvert>(transcoder(wideToSessionOffset), text, size_t{6}, out,
                                       size_t{8}, &written, &state),
            statusTranscodeSubstituted);
  // The byte 0x1A stands in for the euro sign. The literal is split because the B would otherwise
  // be read as part of the hex escape.
  EXPECT_EQ(std::string(out, written), "A\x1A" "B");

  host.setSessionEncoding(zov::Encoding::utf8);
  uint32_t id;
  // The record also holds the number of the session encoding, four bytes at offset 44, and it must
  // follow the change.
  std::memcpy(&id, static_cast<uint8_t*>(host.context()->words[ctxSessionEncoding]) + 44, 4);
  EXPECT_EQ(id, encodingUtf8);
  char16_t wide[4] = {};
  EXPECT_EQ(objCall<transcoderConvert>(transcoder(sessionToWideOffset), "\xE2\x82\xAC", size_t{3},
                                       wide, size_t{8}, &written, nullptr), 0u);
  EXPECT_EQ(wide[0], u'\u20AC');
  // Makes the next conversion fail, although its input is plain ASCII.
  host.failTranscoder(1);
  EXPECT_EQ(objCall<transcoderConvert>(transcoder(sessionToWideOffset), "a", size_t{1}, wide,
                                       size_t{8}, &written, nullptr), statusTranscodeFailed);
}

TEST_F(HostTest, KernelPoolsJournalsAndTheMark) {
  const uint8_t attributes[40] = {};
  KernelPool* pool = objCall<kernelCreatePool>(kernel, attributes, nullptr, "ZZOVDEC");
  ASSERT_NE(pool, nullptr);
  auto* zeroed = static_cast<uint8_t*>(objCall<kernelPoolAlloc>(pool, size_t{8}, kernelPoolZeroFill));
  auto* raw = static_cast<uint8_t*>(objCall<kernelPoolAlloc>(pool, size_t{8}, 0u));
  EXPECT_EQ(zeroed[7], 0);
  if (zov::fillsFreshBlocks) {
    EXPECT_EQ(raw[7], 0xCD);
  }
  auto* grown = static_cast<uint8_t*>(objCall<kernelPoolRealloc>(pool, nullptr, size_t{4}, kernelPoolZeroFill));
  ASSERT_NE(grown, nullptr) << "a NULL block is a fresh allocation";
  EXPECT_EQ(host.liveBlocks(), 3u);
  // None of the three blocks was freed one by one; destroying the pool returns them all.
  objCall<kernelPoolDestroy>(pool);
  EXPECT_EQ(host.liveKernelPools(), 0u);
  EXPECT_EQ(host.liveBlocks(), 0u);

  HostJournal* journal = objCall<kernelCreateJournal>(kernel, attributes, 0, "temp journal");
  ASSERT_NE(journal, nullptr);
  EXPECT_EQ(objWord<journalMarkWord>(journal), journalMark);
  EXPECT_EQ(hostCall<hostJournalSetSource>(journal, "zovpinetutil"), journal);
  // The status logged here is the one that journalLastStatus must hand back below.
  journalLog(journal, 4, 0x803fc002u);
  uint32_t reported = 0;
  EXPECT_EQ(objCall<journalLastStatus>(journal, &reported), 0u);
  EXPECT_EQ(reported, 0x803fc002u);
  objCall<journalDestroy>(journal);
  EXPECT_EQ(host.liveJournals(), 0u);
}

// Blocks of megabytes, and blocks that grow, are mapped, grown by remapping or into a mapping
// freed before, and freed mappings are used again: the bytes of a block survive every growth,
// and zero fill gives zeros also where a mapping used before left bytes of its own.
TEST_F(HostTest, LargeBlocksKeepTheirBytesAndZeroFillInMemoryUsedBefore) {
  const uint8_t attributes[40] = {};
  constexpr size_t kib = 1024, mib = 1024 * kib;
  auto filled = [](const uint8_t* p, size_t from, size_t to, uint8_t byte) {
    for (size_t i = from; i < to; ++i)
      if (p[i] != byte) return false;
    return true;
  };
  KernelPool* first = objCall<kernelCreatePool>(kernel, attributes, nullptr, "LARGE1");
  ASSERT_NE(first, nullptr);
  // Filled with a pattern of its own and freed later, so that a growing block can move into memory
  // that still holds foreign bytes.
  auto* spare = static_cast<uint8_t*>(objCall<kernelPoolAlloc>(first, 20 * mib, 0u));
  ASSERT_NE(spare, nullptr);
  std::memset(spare, 0xEE, 20 * mib);
  auto* block = static_cast<uint8_t*>(objCall<kernelPoolAlloc>(first, 16 * kib, 0u));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5A, 16 * kib);
  // From the heap into a mapping, within its room, into the freed 20 MiB, and past that.
  for (size_t size : {200 * kib, 3 * mib, 10 * mib, 64 * mib}) {
    // Freed only now, so that the freed 20 MiB are there for the step to 10 MiB but not for the
    // earlier ones.
    if (size == 10 * mib) objCall<kernelPoolFree>(first, spare);
    block = static_cast<uint8_t*>(objCall<kernelPoolRealloc>(first, block, size, 0u));
    ASSERT_NE(block, nullptr) << size;
    // Only the first 16 KiB were ever written, and without zero fill the rest is unspecified, so
    // the check stops there.
    EXPECT_TRUE(filled(block, 0, 16 * kib, 0x5A)) << size;
  }
  // Leaves nonzero bytes all over both blocks, so that the next pool's zero fill cannot pass by
  // luck on memory that was zero already.
  std::memset(block, 0xAB, 64 * mib);
  auto* second = static_cast<uint8_t*>(objCall<kernelPoolAlloc>(first, 5 * mib, 0u));
  ASSERT_NE(second, nullptr);
  std::memset(second, 0xAB, 5 * mib);
  // The block that grew and the second one; the spare is gone.
  EXPECT_EQ(host.liveBlocks(), 2u);
  objCall<kernelPoolDestroy>(first);  // both mappings kept for the next blocks
  EXPECT_EQ(host.liveBlocks(), 0u);

  KernelPool* pool = objCall<kernelCreatePool>(kernel, attributes, nullptr, "LARGE2");
  ASSERT_NE(pool, nullptr);
  auto* zeroed = static_cast<uint8_t*>(objCall<kernelPoolAlloc>(pool, 4 * mib, kernelPoolZeroFill));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_TRUE(filled(zeroed, 0, 4 * mib, 0));
  auto* raw = static_cast<uint8_t*>(objCall<kernelPoolAlloc>(pool, 3 * mib, 0u));
  ASSERT_NE(raw, nullptr);
  std::memset(raw, 0x11, 3 * mib);
  // Growth inside the mapping after a shrink, into a kept mapping and past every kept one:
  // zero fill from the old size on.
  raw = static_cast<uint8_t*>(objCall<kernelPoolRealloc>(pool, raw, 1 * mib, 0u));
  ASSERT_NE(raw, nullptr);
  // After the shrink to 1 MiB the memory behind it may still hold 0x11 from the 3 MiB block. That
  // part no longer belongs to the block, so growing with zero fill must clear it as well.
  for (size_t size : {4 * mib, 40 * mib, 90 * mib}) {
    raw = static_cast<uint8_t*>(objCall<kernelPoolRealloc>(pool, raw, size, kernelPoolZeroFill));
    ASSERT_NE(raw, nullptr) << size;
    EXPECT_TRUE(filled(raw, 0, 1 * mib, 0x11)) << size;
    EXPECT_TRUE(filled(raw, 1 * mib, size, 0)) << size;
  }
  objCall<kernelPoolFree>(pool, raw);
  objCall<kernelPoolFree>(pool, zeroed);
  EXPECT_EQ(host.liveBlocks(), 0u);
  EXPECT_TRUE(host.violations().empty());
  objCall<kernelPoolDestroy>(pool);
}

TEST_F(HostTest, WideFormatterTakesUtf16Texts) {
  auto format = [&](const char16_t* f, ...) {
    va_list args;
    va_start(args, f);
    // Twice the capacity of 16 passed below, which leaves room for a terminator behind a full
    // text.
    char16_t out[32];
    uint64_t units = 0;
    FormatContext context{nullptr, nullptr};
    objCall<kernelFormat>(kernel, &context, f, uint64_t(std::char_traits<char16_t>::length(f)), out,
                          uint64_t{16}, &units, args);
    va_end(args);
    return std::u16string(out, units);
  };
  EXPECT_EQ(format(u"%s\\%s", u"DOM", u"user"), u"DOM\\user");
  EXPECT_EQ(format(u"{Items[%d]}", 3), u"{Items[3]}");
  EXPECT_EQ(format(u"%.0fs", 2.6), u"3s");
  // %hs takes a narrow text, while a plain %s expects UTF-16.
  EXPECT_EQ(format(u"%hs!", "narrow"), u"narrow!");
  EXPECT_EQ(format(u"%s", u"abcdefghijklmnopqrstuvwxyz"), u"abcdefghijklmnop") << "capacity";
}

TEST_F(HostTest, WideFormatterWritesFloatingValuesAsPrintfDoes) {
  auto format = [&](const char16_t* f, ...) {
    va_list args;
    va_start(args, f);
    // Wide enough for the largest double in fixed notation, which has 309 digits before the point.
    char16_t out[600];
    uint64_t units = 0;
    FormatContext context{nullptr, nullptr};
    objCall<kernelFormat>(kernel, &context, f, uint64_t(std::char_traits<char16_t>::length(f)), out,
                          uint64_t{599}, &units, args);
    va_end(args);
    return std::string(out, out + units);
  };
  const char* formats[] = {"%30.8f", "%20.8e", "%-12.3f|", "%f", "%e", "%.0f", "%.0e", "%5.2f",
                           "%+.3f", "%012.4f", "% .2e", "%#.0f", "%.3E", "%g", "%.10G"};
  // Picked for the hard spots: signed zero, ties such as 0.5 and 2.5 that %.0f turns into 0 and 2,
  // carries as in 49.99999999999, the smallest and largest doubles, infinities and NaN.
  const double values[] = {0.0, -0.0, 0.5, 1.5, 2.5, 0.125, 0.375, -250.5, 1e-5, 1.00000005e-5,
                           123456789.123456789, 49.99999999999, 1e15, 9.99999999999999e14, 2e-6,
                           -1e300, 5e-324, 1.7976931348623157e308, 0.1 + 0.2, INFINITY, -INFINITY,
                           NAN};
  for (const char* f : formats) {
    const std::u16string wide(f, f + std::strlen(f));
    for (double v : values) {
      char expected[600];
      // The C library's own output is the reference, so padding, signs and the spelling of
      // infinity and NaN are compared too, not just the digits.
      std::snprintf(expected, sizeof expected, f, v);
      EXPECT_EQ(format(wide.c_str(), v), expected) << f << " of " << v;
    }
  }
  // Fixed notation over values of every magnitude, and exact ties of the last digit (k + 1/2
  // units of it, which round to the even digit), at the precisions a bridge uses and the
  // bounds of the 64-bit scaled value.
  std::mt19937_64 random(38);
  std::vector<double> more;
  for (int i = 0; i < 4000; ++i) {
    // Shifting by 11 leaves 53 random bits, as many as a double holds, so the fraction in [0, 1)
    // is exact. The exponent below runs from -70 to 69.
    const double fraction = std::ldexp(static_cast<double>(random() >> 11), -53);
    const int exponent = static_cast<int>(random() % 140) - 70;
    more.push_back((i % 2 ? -1 : 1) * fraction * std::pow(2.0, exponent));
    // A multiple of 1/1024 is exact in binary and can be a true tie: 64/1024 = 0.0625 is 62.5
    // thousandths, which %.3f rounds to the even 0.062.
    more.push_back(static_cast<double>(random() % 100000) / 1024.0);
  }
  // Each value is halved up to 12 times, which is exact and moves the last set bit past the point
  // step by step: 12345.5 becomes 6172.75. The two large ones are 2^53 - 1 and 2^64.
  for (double k : {0.5, 1.5, 2.5, 3.5, 12345.5, 9007199254740991.0, 1.8446744073709552e19})
    for (int shift = 0; shift <= 12; ++shift) more.push_back(std::ldexp(k, -shift));
  for (const char* f : {"%30.8f", "%.0f", "%.3f", "%.17f", "%-25.12f|"}) {
    const std::u16string wide(f, f + std::strlen(f));
    for (double v : more) {
      char expected[600];
      std::snprintf(expected, sizeof expected, f, v);
      // An assertion that ends the test at the first difference, since over 8000 values run
      // through five formats.
      ASSERT_EQ(format(wide.c_str(), v), expected) << f << " of " << v;
    }
  }
}

}  // namespace
