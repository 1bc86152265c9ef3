// The statement parser's memory on one very long statement: the process's allocations are
// counted here (its own test program, so no other test runs under the counting).
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "zovhost/script.h"

namespace {

std::atomic<size_t> liveBytes{0};  // bytes held by operator new now
std::atomic<size_t> peakBytes{0};  // most bytes held since the last resetPeak

void resetPeak() { peakBytes = liveBytes.load(); }

}  // namespace

void* operator new(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  size_t now = liveBytes += malloc_usable_size(p);
  size_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {}
  return p;
}
// The pair is malloc and free underneath: the compiler cannot see that the two match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  if (!p) return;
  liveBytes -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

// A 1 MB print statement of many options, as a generated script may hold one, is cut into its
// words and its table reference is read with memory of a few times its size: no copy of the
// statement per word.
TEST(LongStatement, ParsesWithMemoryBoundedByItsSize) {
  std::string script = "print pi.SINUSOID(";
  size_t options = 0;
  while (script.size() < (1u << 20))
    script += "option" + std::to_string(options++) + "='a value' ";
  script += ") obs=10;";

  resetPeak();
  const size_t before = liveBytes;
  auto statements = zov::splitStatements(script);
  ASSERT_EQ(statements.size(), 1u);
  zov::TableReference ref;
  ASSERT_EQ(zov::parseTableReference(statements[0].rest[0], &ref), "");
  const size_t used = peakBytes - before;

  EXPECT_EQ(statements[0].words.size(), options + 3);
  EXPECT_EQ(statements[0].words[options], "option" + std::to_string(options - 1) + "='a value'");
  EXPECT_EQ(statements[0].rest[options], ") obs=10");
  EXPECT_EQ(ref.member, "SINUSOID");
  EXPECT_EQ(ref.after, "obs=10");
  EXPECT_EQ(ref.options.substr(0, 18), "option0='a value' ");
  EXPECT_LT(used, 16 * script.size()) << used << " bytes for a statement of " << script.size();
}

}  // namespace
