// The option-text scanner as the engines' option parsers read it through the token services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "host/engine.h"
#include "host/services.h"
#include "tests/common/host_fixture.h"

namespace {

using Tokens = HostFixture;

struct Seen {
  int16_t type;
  std::string text;      // as written
  std::string unquoted;  // hostTokenText
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> scan(zov::Host& host, const std::string& text) {
  void* handle = host.makeOptionText(text);
  std::vector<Seen> seen;
  for (HostToken* t = hostCall<hostTokenFirst>(handle); t; t = hostCall<hostTokenNext>(handle, t, 0)) {
    std::string buffer(t->length, '\0');
    int32_t n = hostCall<hostTokenText>(t, buffer.data(), 3);
    seen.push_back({t->type, std::string(t->text, t->length), buffer.substr(0, static_cast<size_t>(n))});
  }
  return seen;
}

TEST_F(Tokens, CutsOptionTexts) {
  using V = std::vector<Seen>;
  EXPECT_EQ(scan(host, "server='PI SRV' port=443"),
            (V{{1, "server", "server"}, {2, "=", "="}, {3, "'PI SRV'", "PI SRV"},
               {1, "port", "port"}, {2, "=", "="}, {4, "443", "443"}}));
  EXPECT_EQ(scan(host, "x=-1.5 y=+2"),
            (V{{1, "x", "x"}, {2, "=", "="}, {2, "-", "-"}, {5, "1.5", "1.5"},
               {1, "y", "y"}, {2, "=", "="}, {2, "+", "+"}, {4, "2", "2"}}));
  EXPECT_EQ(scan(host, "start=*-1h d=\"it's\" e='a''b'"),
            (V{{1, "start", "start"}, {2, "=", "="}, {1, "*-1h", "*-1h"},
               {1, "d", "d"}, {2, "=", "="}, {3, "\"it's\"", "it's"},
               {1, "e", "e"}, {2, "=", "="}, {3, "'a''b'", "a'b"}}));
  EXPECT_EQ(scan(host, "taglist=lib.t(where x>1)"),
            (V{{1, "taglist", "taglist"}, {2, "=", "="}, {1, "lib.t", "lib.t"},
               {2, "(", "("}, {1, "where", "where"}, {1, "x>1", "x>1"}, {2, ")", ")"}}));
  EXPECT_EQ(scan(host, "n=1e3 w=12ab"),
            (V{{1, "n", "n"}, {2, "=", "="}, {5, "1e3", "1e3"},
               {1, "w", "w"}, {2, "=", "="}, {1, "12ab", "12ab"}}));
  EXPECT_TRUE(scan(host, "   ").empty());
  EXPECT_EQ(scan(host, "q='open").size(), 3u) << "an unclosed quote runs to the end";
}

TEST_F(Tokens, NumbersAndTheReadPosition) {
  void* handle = host.makeOptionText("port=443 next");
  HostToken* t = hostCall<hostTokenFirst>(handle);
  t = hostCall<hostTokenNext>(handle, hostCall<hostTokenNext>(handle, t, 0), 0);
  double value = 0;
  EXPECT_EQ(hostCall<hostTokenNumber>(t, &value, int32_t{t->type}), 0u);
  EXPECT_EQ(value, 443.0);
  host.advanceOptionText(handle, 3);
  EXPECT_EQ(std::string(hostCall<hostTokenFirst>(handle)->text, 4), "next");
  host.advanceOptionText(handle, 5);
  EXPECT_TRUE(host.optionTextAtEnd(handle));
  EXPECT_EQ(hostCall<hostTokenFirst>(handle), nullptr);
}

}  // namespace
