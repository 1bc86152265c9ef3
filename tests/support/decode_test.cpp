// Decoding of an encoded password through the host's decoding service.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/decode.h"
#include "tests/common/host_fixture.h"

namespace {

using Decode = HostFixture;

// A writable copy for decodeValue, which decodes in place. The terminator is stored but not
// counted by length(), as the call expects the text's length alone.
struct Buffer {
  explicit Buffer(const std::string& text) : bytes(text.begin(), text.end()) { bytes.push_back(0); }
  std::vector<char> bytes;
  int32_t length() const { return static_cast<int32_t>(bytes.size()) - 1; }
};

TEST_F(Decode, PlainAndEncodedValues) {
  struct Case {
    std::string given;
    StatusCode rc;
    std::string after;
  };
  // Text without the {ZOV} prefix passes through unchanged with status 0. A prefixed text with a
  // digit missing or with a non-hex character such as G is refused and left as given.
  const std::vector<Case> cases = {
      {"plain secret", 0, "plain secret"},
      {zov::encodeSecret("s3cr3t!"), 0, "s3cr3t!"},
      {"{ZOV}414", statusDecodeRefused, "{ZOV}414"},  // odd number of digits
      {"{ZOV}4G", statusDecodeRefused, "{ZOV}4G"},
  };
  for (const auto& c : cases) {
    Buffer buffer(c.given);
    int32_t length = buffer.length();
    EXPECT_EQ(decodeValue(buffer.bytes.data(), &length), c.rc) << c.given;
    EXPECT_EQ(std::string(buffer.bytes.data(), static_cast<size_t>(length)), c.after);
    if (c.rc == 0 && c.after != c.given) {
      // Starts just after the decoded text and runs through the old terminator; for "s3cr3t!" that
      // is from index 7 to the buffer's end.
      for (size_t i = c.after.size(); i < buffer.bytes.size(); ++i)
        EXPECT_EQ(buffer.bytes[i], 0) << "the rest of the encoded text is cleared";
    }
  }
  EXPECT_EQ(host.liveKernelPools(), 0u);
  EXPECT_EQ(host.liveBlocks(), 0u);
}

TEST_F(Decode, NoPoolOrNoServiceIsAFailureAndLeavesTheText) {
  const std::string encoded = zov::encodeSecret("pw");
  Buffer noPool(encoded);
  int32_t length = noPool.length();
  host.failKernelPoolCreate(1);
  EXPECT_EQ(decodeValue(noPool.bytes.data(), &length), statusOutOfMemory);
  EXPECT_EQ(std::string(noPool.bytes.data()), encoded);

  // A fresh buffer, so that this half does not depend on what the first failure left behind.
  Buffer noService(encoded);
  length = noService.length();
  host.setDecodeService(false);
  // Only a non-zero status is required here, while the pool failure above has a fixed code.
  EXPECT_NE(decodeValue(noService.bytes.data(), &length), 0u);
  EXPECT_EQ(std::string(noService.bytes.data()), encoded);
  EXPECT_EQ(host.liveKernelPools(), 0u);
}

// The copy takes at most its own size and gives the plain text; the given text stays as it was.
TEST_F(Decode, DecodedSecretCopiesWithinItsSize) {
  // Handed to decode() by the caller and returned unchanged when the text exceeds the room, so
  // each caller can report its own code.
  constexpr StatusCode tooLong = 0x80201018u;
  struct Case {
    std::string given;
    StatusCode rc;
    std::string plain;
  };
  const std::vector<Case> cases = {
      {"", 0, ""},
      {std::string(24, 'p'), 0, std::string(24, 'p')},  // exactly the room
      {std::string(25, 'p'), tooLong, ""},
      {zov::encodeSecret("p\xC3\xA4ss"), 0, "p\xC3\xA4ss"},  // 5 + 12 digits
      {"{ZOV}4G", statusDecodeRefused, ""},
  };
  for (const auto& c : cases) {
    const std::string given = c.given;
    // A new object for each row, so an empty text() after a failure cannot be checked against an
    // earlier row's secret.
    DecodedSecret<24> secret;
    EXPECT_EQ(secret.decode(given.c_str(), tooLong), c.rc) << c.given;
    EXPECT_EQ(std::string(secret.text()), c.plain) << c.given;
    EXPECT_EQ(given, c.given) << "the given text is not touched";
  }
  EXPECT_EQ(host.liveKernelPools(), 0u);
}

TEST(WipeSecret, ClearsEveryByte) {
  char secret[] = "hunter2";
  // sizeof counts the terminator, so eight bytes are wiped and checked.
  wipeSecret(secret, sizeof secret);
  for (char c : secret) EXPECT_EQ(c, 0);
}

}  // namespace
