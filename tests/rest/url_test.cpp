// URLs: the base URL through qkerest's builder at the buffer's capacity, query parameters and
// their separators, and percent-encoding with its capacity bounds and host failures. Plain
// letters and digits must never cost a pool or a qkstring load.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "rest/call.h"
#include "rest/rest.h"
#include "tests/common/host_fixture.h"
#include "tests/common/recorded_texts.h"

namespace {

// Widens one byte to one unit, which is correct for ASCII only; text with other characters has to
// be written as a u"" literal.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Buffers are filled with this unit before a call, so a guard place that no longer holds it shows
// a write past the permitted end. No URL or value in these tests contains it.
constexpr char16_t guardUnit = u'#';

class RestUrlTest : public HostFixture {
 protected:
  // The extension comes first because the instance is made from it. The pool count is taken with
  // both alive and compared after both are gone, so it holds only if destroying them leaves the
  // number of kernel pools unchanged.
  void SetUp() override {
    HostFixture::SetUp();
    rest = static_cast<QkerestExtension*>(
        objCall<kernelLoadExtension>(kernel, qkerestName, 7, nullptr));
    ASSERT_NE(rest, nullptr);
    instance = tableCall<qkerestNewInstance>(rest, static_cast<HostJournal*>(nullptr));
    ASSERT_NE(instance, nullptr);
    poolsBefore = host.liveKernelPools();
  }
  // Runs even when an ASSERT in SetUp stopped early, hence the null checks. The instance goes
  // before the extension that made it, and the host's counts are read only after both.
  void TearDown() override {
    if (instance) objCall<restInstanceDestroy>(instance);
    if (rest) objCall<qkerestDestroy>(rest);
    EXPECT_EQ(host.liveExtensions(), 0u);
    EXPECT_EQ(host.liveKernelPools(), poolsBefore);
    EXPECT_TRUE(host.violations().empty());
  }

  // Keeps the order of issue and drops the arguments, so a test can compare the whole sequence at
  // once; an empty list means that no status was issued.
  std::vector<uint32_t> issuedCodes() const {
    std::vector<uint32_t> codes;
    for (const auto& i : host.issued()) codes.push_back(i.code);
    return codes;
  }
  // Arguments of the printed messages 1026/153, as integers.
  std::vector<int32_t> tooLongMessages() const {
    std::vector<int32_t> needed;
    for (const auto& m : host.printed()) {
      if (m.catalog != 1026 || m.number != 153) continue;
      // Stays -1 when the first argument is absent or is not four bytes long, so a malformed
      // message still appears in the list and fails the comparison.
      int32_t v = -1;
      if (!m.args.empty() && m.args[0].size() == 4) std::memcpy(&v, m.args[0].data(), 4);
      needed.push_back(v);
    }
    return needed;
  }

  QkerestExtension* rest = nullptr;
  RestInstance* instance = nullptr;
  size_t poolsBefore = 0;
};

// ---- base URLs ----------------------------------------------------------------------------

TEST_F(RestUrlTest, BuildsHostPortPathAndPairs) {
  char16_t url[restUrlUnits + 1];
  char16_t status[restStatusUnits + 1] = {};
  // The text after the pattern replaces %s, then name and value pairs follow up to the closing
  // null. A pair with an empty value is dropped together with its name, as "filter" is here, and
  // the asterisk of "*-1d" stays unescaped, unlike in restAddQueryParam.
  ASSERT_EQ(restBuildUrl(instance, nullptr, status, url, u"127.0.0.1", 8443,
                         u"/piwebapi/streams/%s/recorded", u"F1AbC", u"startTime", u"*-1d",
                         u"filter", u"", u"maxCount", u"3000", nullptr),
            0u);
  EXPECT_EQ(byteText(url),
            "https://127.0.0.1:8443/piwebapi/streams/F1AbC/recorded?startTime=*-1d&maxCount=3000");
  EXPECT_EQ(status[0], 0);

  // Port 0 leaves out the ":port" part. The first null stands where the pattern's text would be,
  // the second ends the empty list of pairs, and the status buffer may be null as well.
  ASSERT_EQ(restBuildUrl(instance, nullptr, nullptr, url, u"pi.example", 0, u"/piwebapi",
                         nullptr, nullptr),
            0u);
  EXPECT_EQ(byteText(url), "https://pi.example/piwebapi") << "a pattern without placeholder";
}

TEST_F(RestUrlTest, BuildUrlFillsExactlyTheBufferAndReportsWhatDoesNotFit) {
  const std::string head = "https://h:1";
  for (int64_t total : {restUrlUnits - 1, restUrlUnits, restUrlUnits + 1}) {
    // The head has 11 units and the slash is one more, so total - 12 letters bring the finished
    // URL to exactly total units.
    std::u16string path = u"/" + std::u16string(total - head.size() - 1, u'p');
    // Index restUrlUnits is the last place the terminator may take; the one unit after it is the
    // guard.
    std::vector<char16_t> url(restUrlUnits + 2, guardUnit);
    char16_t status[restStatusUnits + 1] = {};
    uint32_t rc = restBuildUrl(instance, nullptr, status, url.data(), u"h", 1, path.c_str(),
                               nullptr, nullptr);
    EXPECT_EQ(url[restUrlUnits + 1], guardUnit) << "written past the URL buffer at " << total;
    if (total <= restUrlUnits) {
      EXPECT_EQ(rc, 0u) << total;
      EXPECT_EQ(url[total], 0) << total;
      EXPECT_EQ(byteText(url.data()).size(), static_cast<size_t>(total));
      EXPECT_EQ(status[0], 0);
    } else {
      // One unit too many is refused as a whole: the call returns the code and puts a readable
      // text into the status buffer.
      EXPECT_EQ(rc, restStatusTooLong);
      EXPECT_EQ(byteText(status), "Unable to build QKEREST URL.");
    }
  }
  // The path's own buffer cuts an over-long pattern; the builder then refuses the URL.
  std::u16string hugePath = u"/" + std::u16string(5000, u'q');
  char16_t url[restUrlUnits + 1];
  // A null status buffer is accepted on failure too; the return code is then the only report.
  EXPECT_EQ(restBuildUrl(instance, nullptr, nullptr, url, u"h", 1, hugePath.c_str(), nullptr,
                         nullptr),
            restStatusTooLong);
}

// ---- query parameters -----------------------------------------------------------------------

TEST_F(RestUrlTest, AddQueryParamSeparatorsAndValues) {
  struct Case {
    const char* url;
    const char16_t* name;
    const char16_t* value;
    const char* result;
  };
  // In these rows "&" is chosen only when a "?" stands before the first "="; otherwise the
  // separator is "?". A null and an empty value both give "a=". Escapes are the UTF-8 bytes in
  // upper-case hex, so U+20AC becomes %E2%82%AC.
  const Case cases[] = {
      {"https://h/p", u"a", u"1", "https://h/p?a=1"},
      {"https://h/p?x=1", u"a", u"1", "https://h/p?x=1&a=1"},
      {"https://h/p?x", u"a", u"1", "https://h/p?x?a=1"},   // "?" without "=" yet
      {"https://h/p=q?x=1", u"a", u"1", "https://h/p=q?x=1?a=1"},  // "?" after the first "="
      {"https://h/p", u"a", nullptr, "https://h/p?a="},
      {"https://h/p", u"a", u"", "https://h/p?a="},
      {"https://h/p", u"nameFilter", u"SIN*U?D", "https://h/p?nameFilter=SIN%2AU%3FD"},
      {"https://h/p", u"q", u"a b/c&d", "https://h/p?q=a%20b%2Fc%26d"},
      {"https://h/p", u"q", u"\u00E9\u20AC", "https://h/p?q=%C3%A9%E2%82%AC"},
      {"https://h/p", u"q", u"Az09-._~", "https://h/p?q=Az09-._~"},
  };
  for (const Case& c : cases) {
    char16_t url[restUrlUnits + 1];
    copyTextN(wide(c.url).c_str(), url, static_cast<int64_t>(std::string(c.url).size()));
    // The result is the new length of the whole URL in units, not the number of units added.
    int64_t length = restAddQueryParam(url, restUrlUnits, c.name, c.value);
    EXPECT_EQ(byteText(url), c.result) << c.url;
    EXPECT_EQ(length, static_cast<int64_t>(std::string(c.result).size())) << c.url;
  }
  // Holds for the escaped rows too: a successful encoding issues no status.
  EXPECT_TRUE(issuedCodes().empty());
}

TEST_F(RestUrlTest, AddQueryParamCapacityBounds) {
  const std::u16string base = u"https://h/p";  // 11 units; "?a=" brings it to 14
  auto attempt = [&](int64_t capacity, const char16_t* value, std::u16string* after) {
    // Capacity does not count the terminator, which may stand at index capacity; the unit at
    // capacity + 1 is the guard.
    std::vector<char16_t> url(capacity + 2, guardUnit);
    copyTextN(base.c_str(), url.data(), static_cast<int64_t>(base.size()));
    int64_t length = restAddQueryParam(url.data(), capacity, u"a", value);
    EXPECT_EQ(url[capacity + 1], guardUnit) << "written past capacity + 1 at " << capacity;
    *after = url.data();
    return length;
  };
  std::u16string after;
  // The name part needs 11 + 3 = 14 units, so 13 gives -1 and an untouched URL. This differs from
  // a value that does not fit, where the old length comes back.
  EXPECT_EQ(attempt(13, u"v", &after), -1) << "the name does not fit";
  EXPECT_EQ(after, base);
  EXPECT_EQ(attempt(14, nullptr, &after), 14);
  EXPECT_EQ(after, base + u"?a=");

  // A value fits when it is shorter than capacity - 14.
  EXPECT_EQ(attempt(20, u"12345", &after), 19);
  EXPECT_EQ(after, base + u"?a=12345");
  EXPECT_EQ(attempt(20, u"123456", &after), 11) << "left out: the URL keeps its length";
  EXPECT_EQ(after, base);
  // Seven is the room the value needed, six units and a terminator, where 20 - 14 left six. The
  // attempt that failed on the name printed no such message.
  EXPECT_EQ(tooLongMessages(), std::vector<int32_t>({7}));
  // Measured after encoding: "a b" takes five units.
  EXPECT_EQ(attempt(20, u"a b", &after), 19);
  EXPECT_EQ(after, base + u"?a=a%20b");
  EXPECT_EQ(attempt(19, u"a b", &after), 11);
  // Recordings are not cleared between attempts, so the earlier 7 is still first; the 6 is "a%20b"
  // with its terminator against a room of 19 - 14 = 5.
  EXPECT_EQ(tooLongMessages(), std::vector<int32_t>({7, 6}));
}

// ---- percent-encoding ---------------------------------------------------------------------

TEST_F(RestUrlTest, UrlEncodeCapacityBounds) {
  struct Case {
    const char16_t* text;
    int64_t capacity;
    uint32_t status;
    const char* result;  // NULL: out unchanged
  };
  // Here the capacity includes the terminator, unlike in restAddQueryParam. U+00E9 becomes six
  // units, %C3%A9, so it fits in 7 and is refused at 6. Null text is encoded as an empty string.
  const Case cases[] = {
      {nullptr, 5, 0, ""},
      {u"", 2, 0, ""},
      {u"abcd", 5, 0, "abcd"},  // capacity - 1 units fit
      {u"abcde", 5, restStatusEncodedTooLong, nullptr},
      {u"a b", 6, 0, "a%20b"},
      {u"a b", 5, restStatusEncodedTooLong, nullptr},
      {u"\u00E9", 7, 0, "%C3%A9"},
      {u"\u00E9", 6, restStatusEncodedTooLong, nullptr},
  };
  for (const Case& c : cases) {
    // The guard sits at index capacity, the first unit outside the buffer. The "X" put in front
    // lets a refused call prove that it wrote nothing.
    std::vector<char16_t> out(c.capacity + 1, guardUnit);
    out[0] = u'X';
    out[1] = 0;
    EXPECT_EQ(restUrlEncode(out.data(), c.capacity, c.text), c.status)
        << (c.text ? byteText(c.text) : "NULL") << " capacity " << c.capacity;
    EXPECT_EQ(byteText(out.data()), c.result ? c.result : "X");
    EXPECT_EQ(out[c.capacity], guardUnit);
  }
  // One message for each refused row, in row order, giving the encoded length plus the terminator:
  // 5 + 1, 5 + 1 and 6 + 1.
  EXPECT_EQ(tooLongMessages(), std::vector<int32_t>({6, 6, 7}));
  EXPECT_TRUE(issuedCodes().empty());
}

TEST_F(RestUrlTest, PlainTextNeverLoadsTheStringExtension) {
  char16_t out[restEncodedUnits];
  // Armed before the plain texts, so that an unneeded load would fail and show up as an issued
  // status.
  host.failExtension("qkstring");  // the next load of qkstring fails
  const size_t poolsAtStart = host.liveKernelPools();
  EXPECT_EQ(restUrlEncode(out, restEncodedUnits, u"ABCxyz0189-._~"), 0u);
  EXPECT_EQ(byteText(out), "ABCxyz0189-._~");
  char16_t url[restUrlUnits + 1];
  copyTextN(u"https://h/p", url, 11);
  // 11 units of base and 14 of "?maxCount=3000".
  EXPECT_EQ(restAddQueryParam(url, restUrlUnits, u"maxCount", u"3000"), 25);
  EXPECT_TRUE(issuedCodes().empty()) << "qkstring was loaded for a plain text";
  EXPECT_EQ(host.liveKernelPools(), poolsAtStart);
  // The failure was waiting all along: the first text that needs escaping meets it.
  EXPECT_EQ(restUrlEncode(out, restEncodedUnits, u"a b"), restStatusNoMemory);
  // The return code says only that encoding failed for lack of a resource; the issued status names
  // the step.
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>({restStatusEncodeLoadFailed}));
}

TEST_F(RestUrlTest, UrlEncodeHostFailuresIssueTheirStatusAndReleaseAll) {
  struct Case {
    const char* name;
    void (*arrange)(zov::Host&);
    const char16_t* text;
    uint32_t issued;
  };
  // Each row breaks one step further along: the pool, the extension load, the string, then the
  // encoding itself. The last needs no arranged failure, because a lone surrogate has no UTF-8
  // form.
  const Case cases[] = {
      {"pool", [](zov::Host& h) { h.failKernelPoolCreate(1); }, u"a b", restStatusEncodePoolFailed},
      {"extension", [](zov::Host& h) { h.failExtension("qkstring"); }, u"a b", restStatusEncodeLoadFailed},
      {"string", [](zov::Host& h) { h.failPoolAlloc(1); }, u"a b", restStatusEncodeStringFailed},
      {"encoding", [](zov::Host&) {}, u"lone \xD800 surrogate", restStatusEncodeFailed},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so that the issued list holds this row's code alone.
    host.clearRecordings();
    c.arrange(host);
    char16_t out[16] = {u'X', 0};
    EXPECT_EQ(restUrlEncode(out, 16, c.text), restStatusNoMemory) << c.name;
    EXPECT_EQ(issuedCodes(), std::vector<uint32_t>({c.issued})) << c.name;
    EXPECT_EQ(byteText(out), "X") << c.name;
    EXPECT_EQ(host.liveKernelPools(), poolsBefore) << c.name;
    EXPECT_EQ(host.liveExtensions(), 2u) << c.name << ": qkerest and its instance only";

    // The same failure inside restAddQueryParam leaves the parameter out.
    host.clearRecordings();
    // Armed a second time, because the direct call above has already met the first failure.
    c.arrange(host);
    char16_t url[restUrlUnits + 1];
    copyTextN(u"https://h/p", url, 11);
    // The old length comes back rather than -1, and the URL no longer holds the "?q=" part, so the
    // caller sees the failure only through the issued status.
    EXPECT_EQ(restAddQueryParam(url, restUrlUnits, u"q", c.text), 11) << c.name;
    EXPECT_EQ(byteText(url), "https://h/p");
    EXPECT_EQ(issuedCodes(), std::vector<uint32_t>({c.issued})) << c.name;
  }
}

}  // namespace
