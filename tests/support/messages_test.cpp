// An engine status followed by a bridge's text, line by line; and the bridge's log callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "host/services.h"
#include "support/messages.h"
#include "tests/common/host_fixture.h"

namespace {

using Messages = HostFixture;

std::vector<std::string> linesAfter(const zov::Host& host, StatusCode code) {
  std::vector<std::string> lines;
  const auto& issued = host.issued();
  EXPECT_FALSE(issued.empty());
  if (issued.empty()) return lines;
  EXPECT_EQ(issued[0].code, code) << "the code comes before its lines";
  for (size_t i = 1; i < issued.size(); ++i) {
    EXPECT_EQ(issued[i].code, statusBridgeLine);
    EXPECT_EQ(issued[i].args.size(), 1u);
    if (issued[i].args.size() == 1) {
      const std::string& arg = issued[i].args[0];
      EXPECT_FALSE(arg.empty());
      EXPECT_EQ(arg.back(), '\0') << "the size counts the terminator";
      lines.emplace_back(arg.c_str());
    }
  }
  return lines;
}

TEST_F(Messages, TextIsSplitIntoLines) {
  struct Case {
    std::u16string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {u"", {""}},
      {u"one line", {"one line"}},
      {u"a\r\nb\n\nc", {"a", "b", "c"}},
      {u"a\n\n\nb", {"a", "", "b"}},
      {u"a\n\rb\r\rc", {"a", "b", "c"}},
      {u"ends with a break\n", {"ends with a break", ""}},
      {u"\u20ACuro", {"?uro"}},
  };
  for (const auto& c : cases) {
    host.clearRecordings();
    issueMessageWithText(0x80201009u, c.text.c_str());
    EXPECT_EQ(linesAfter(host, 0x80201009u), c.lines);
  }
}

TEST_F(Messages, ArgumentsSetBeforeBelongToTheCode) {
  setMessageArgs({textArg("zovpinet")});
  issueMessageWithText(0x80201004u, u"first\nsecond");
  ASSERT_EQ(host.issued().size(), 3u);
  ASSERT_EQ(host.issued()[0].args.size(), 1u);
  EXPECT_STREQ(host.issued()[0].args[0].c_str(), "zovpinet");
}

TEST_F(Messages, UnconvertibleTextIsReplacedByTheHostsText) {
  host.failTranscoder(1);
  issueMessageWithText(0x80201009u, u"lost");
  EXPECT_EQ(linesAfter(host, 0x80201009u),
            std::vector<std::string>{host.messageText(1026, 7)});
  EXPECT_EQ(host.journalEntries().size(), 1u);
}

TEST_F(Messages, LongTextIsCutAtItsBuffer) {
  std::u16string text(5000, u'x');
  issueMessageWithText(0x80201009u, text.c_str());
  auto lines = linesAfter(host, 0x80201009u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 4096u);
}

TEST_F(Messages, BridgeMessageLogsTheFormattedLine) {
  EXPECT_EQ(bridgeMessage(u"point %s has %d values", u"SINUSOID", 12), 28);
  ASSERT_EQ(host.logLines().size(), 1u);
  EXPECT_EQ(host.logLines()[0].text, "point SINUSOID has 12 values");

  std::u16string longFormat(300, u'y');
  EXPECT_EQ(bridgeMessage(longFormat.c_str()), 259) << "cut at the line's capacity";
}

// A formatter that reports the length it wanted, and a transcoder that notes what it is handed.
uint32_t overreportingFormatter(HostJournal*, const char16_t*, uint64_t, char16_t* out, uint64_t capacity,
                                uint64_t* outLength, va_list) {
  for (uint64_t i = 0; i < capacity; ++i) out[i] = u'z';
  *outLength = capacity + 1000;
  return 0;
}
transcoderConvert::Fn sessionConvert = nullptr;
size_t largestSource = 0;  // bytes
uint32_t notingConvert(HostTranscoder* t, const void* source, size_t bytes, void* target, size_t capacity,
                       size_t* written, ConversionState* state) {
  largestSource = std::max(largestSource, bytes);
  return sessionConvert(t, source, bytes, target, capacity, written, state);
}

TEST_F(Messages, BridgeMessageConvertsNoMoreThanItsBufferHolds) {
  HostJournal* journal = objWord<kernelDefaultJournal>(kernel);
  HostTranscoder* transcoder = nullptr;
  std::memcpy(&transcoder, contextWord<const uint8_t*>(ctxSessionEncoding) + wideToSessionOffset, sizeof transcoder);
  ASSERT_NE(transcoder, nullptr);
  void* formatter = journal->words[journalFormatMessage::word];
  sessionConvert = reinterpret_cast<transcoderConvert::Fn>(transcoder->words[transcoderConvert::word]);
  largestSource = 0;
  journal->words[journalFormatMessage::word] = reinterpret_cast<void*>(&overreportingFormatter);
  transcoder->words[transcoderConvert::word] = reinterpret_cast<void*>(&notingConvert);
  int32_t logged = bridgeMessage(u"%d", 1);
  journal->words[journalFormatMessage::word] = formatter;
  transcoder->words[transcoderConvert::word] = reinterpret_cast<void*>(sessionConvert);
  EXPECT_EQ(logged, 259);
  EXPECT_LE(largestSource, 259u * 2) << "units past the buffer are never handed over";
  ASSERT_EQ(host.logLines().size(), 1u);
  EXPECT_EQ(host.logLines()[0].text, std::string(259, 'z'));
}

TEST_F(Messages, BridgeMessageReportsAFailedConversion) {
  host.failTranscoder(1);
  EXPECT_EQ(bridgeMessage(u"value %d", 5), -1);
  ASSERT_EQ(host.logLines().size(), 2u);  // the journal's line, then ours
  EXPECT_EQ(host.logLines()[1].text,
            "Unable to format message using format \"value %d\", rc=80201006");
}

}  // namespace
