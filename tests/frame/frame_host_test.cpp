// Module support routines that reach the host: the start routine's walk to the run-time value,
// the case-insensitive compare in single-byte and multibyte sessions, the thread wait and the
// journal forwarder.
#include <gtest/gtest.h>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "tests/common/host_fixture.h"
#include "zovhost/host.h"

namespace {

using FrameWithHost = HostFixture;

TEST_F(FrameWithHost, StartCopiesKernelAndSurvivesMissingRuntimeInfo) {
  EXPECT_EQ(hostContext, host.context());
  EXPECT_EQ(kernel, host.kernel());
  EXPECT_EQ(moduleRuntimeValue(), 0x0904u);

  host.setRuntimeInfo(false);
  moduleSupportInit();
  EXPECT_EQ(moduleRuntimeValue(), 0u);

  // A run-time record whose value word is empty.
  void* record[128] = {};
  host.context()->words[ctxRuntimeInfo] = record;
  moduleSupportInit();
  EXPECT_EQ(moduleRuntimeValue(), 0u);
}

TEST_F(FrameWithHost, EqualIgnoringCaseBySessionRules) {
  struct Case { zov::Encoding encoding; std::string a, b; int expected; };
  const std::vector<Case> cases = {
      {zov::Encoding::latin1, "PiSystem", "PISYSTEM", 1},
      {zov::Encoding::latin1, "yes", "yes ", 0},        // lengths differ: never equal
      {zov::Encoding::latin1, "", "", 1},
      {zov::Encoding::latin1, "\xC4rger", "\xE4RGER", 1},  // Latin-1 letters fold too
      {zov::Encoding::latin1, "abc", "abd", 0},
      {zov::Encoding::utf8, "YES", "yes", 1},
      {zov::Encoding::utf8, "abc", "abcd", 0},
      {zov::Encoding::utf8, "\xC3\x84x", "\xC3\x84X", 1},
      {zov::Encoding::utf8, "\xC3\x84", "\xC3\xA4", 0},  // only ASCII folds in the host's rule
      {zov::Encoding::shiftJis, "Tag", "TAG", 1},
  };
  for (const auto& c : cases) {
    host.setSessionEncoding(c.encoding);
    EXPECT_EQ(equalIgnoringCase(c.a.data(), static_cast<int32_t>(c.a.size()), c.b.data(),
                                static_cast<int32_t>(c.b.size())),
              c.expected)
        << c.a << " / " << c.b;
  }
  EXPECT_TRUE(host.violations().empty());
}

TEST_F(FrameWithHost, ThreadWaitFallsBackToMainThreadThenFails) {
  EXPECT_EQ(threadWait(nullptr, nullptr, nullptr, nullptr, 1, 250), 0u);
  host.setThreads(zov::ThreadMode::mainOnly);
  EXPECT_EQ(threadWait(kernel, nullptr, nullptr, nullptr, 1, 40), 0u);
  ASSERT_EQ(host.threadWaits().size(), 2u);
  EXPECT_EQ(host.threadWaits()[0].milliseconds, 250);
  EXPECT_EQ(host.threadWaits()[1].flag, 1);

  host.setThreads(zov::ThreadMode::none);
  EXPECT_EQ(threadWait(nullptr, nullptr, nullptr, nullptr, 1, 10), statusNoThread);
  EXPECT_EQ(host.threadWaits().size(), 2u);
}

TEST_F(FrameWithHost, JournalLogReachesTheJournal) {
  auto* journal = objWord<kernelDefaultJournal>(kernel);
  journalLog(journal, 4, 0x80201006u);
  ASSERT_EQ(host.journalEntries().size(), 1u);
  EXPECT_EQ(host.journalEntries()[0].severity, 4);
  EXPECT_EQ(host.journalEntries()[0].status, 0x80201006u);
}

}  // namespace
