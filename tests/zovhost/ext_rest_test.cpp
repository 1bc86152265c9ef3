// qkerest without a server: the URL builder, header checks and the requests the extension
// refuses before it opens any connection. The transport itself is tested in tests/e2e.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/extensions.h"
#include "tests/common/host_fixture.h"

namespace {

// Every test starts with the extension loaded and one instance made from it, which makes two live
// extension objects. TearDown destroys the instance first and then expects a count of zero, so a
// test that makes another instance has to destroy it itself.
class RestTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    rest = static_cast<QkerestExtension*>(
        objCall<kernelLoadExtension>(kernel, qkerestName, 7, nullptr));
    ASSERT_NE(rest, nullptr);
    instance = tableCall<qkerestNewInstance>(rest, static_cast<HostJournal*>(nullptr));
    ASSERT_NE(instance, nullptr);
  }
  void TearDown() override {
    objCall<restInstanceDestroy>(instance);
    objCall<qkerestDestroy>(rest);
    EXPECT_EQ(host.liveExtensions(), 0u);
    EXPECT_TRUE(host.violations().empty());
  }

  // The variadic form a caller forwards as a va_list.
  uint32_t build(std::u16string* url, const char16_t* scheme, const char16_t* hostName,
                 uint32_t port, const char16_t* path, uint64_t capacity, ...) {
    // The trailing arguments are key and value pointers, ended by a null pointer where a key would
    // stand.
    va_list pairs;
    va_start(pairs, capacity);
    char16_t out[256];
    // The filler shows where the builder wrote: a URL shorter than capacity must put a NUL over
    // the filler behind it, and one of exactly capacity units must leave that filler alone.
    for (char16_t& c : out) c = u'#';
    // A start value above the capacities used here, 200 and 16, so a successful call that leaves
    // it unset fails the first check below.
    uint64_t units = 12345;
    uint32_t rc = tableCall<qkerestBuildUrl>(instance, scheme, hostName, port, out, capacity,
                                             &units, path, 0, static_cast<HostJournal*>(nullptr),
                                             pairs);
    va_end(pairs);
    if (rc == 0) {
      EXPECT_LE(units, capacity);
      EXPECT_EQ(out[units], units < capacity ? u'\0' : u'#') << "nothing past capacity";
      *url = std::u16string(out, units);
    }
    return rc;
  }

  QkerestExtension* rest = nullptr;
  RestInstance* instance = nullptr;
};

TEST_F(RestTest, BuildUrl) {
  std::u16string url;
  // Typed as a pointer because the list is read as pointers; a bare 0 would travel as an int.
  const char16_t* end = nullptr;
  EXPECT_EQ(build(&url, u"https", u"pi.example", 8443, u"/piwebapi/dataservers", 200, end), 0u);
  EXPECT_EQ(url, u"https://pi.example:8443/piwebapi/dataservers");
  // The scheme is matched without regard to case and written in lower case.
  EXPECT_EQ(build(&url, u"HTTPS", u"pi.example", 0, u"/piwebapi", 200, end), 0u);
  EXPECT_EQ(url, u"https://pi.example/piwebapi") << "port 0 is left out";
  // Here end is also the value of the key "none". A null value only drops its own pair, so
  // startIndex behind it still arrives; the last end, in key position, closes the list. Port 443
  // is written out although it is the default for https.
  EXPECT_EQ(build(&url, u"https", u"pi.example", 443, u"/piwebapi/dataservers/F1DS/points", 200,
                  u"nameFilter", u"SIN%2A", u"empty", u"", u"none", end, u"startIndex", u"1000", end),
            0u);
  EXPECT_EQ(url,
            u"https://pi.example:443/piwebapi/dataservers/F1DS/points?nameFilter=SIN%2A&startIndex=1000")
      << "values as given; a key without value is left out";
  // The path already holds a question mark, so the first pair is joined with an ampersand.
  EXPECT_EQ(build(&url, u"https", u"pi.example", 0, u"/a?x=1", 200, u"y", u"2", end), 0u);
  EXPECT_EQ(url, u"https://pi.example/a?x=1&y=2");
  // A host with colons is put in brackets to keep it apart from the port, and a path without a
  // leading slash gets one.
  EXPECT_EQ(build(&url, u"https", u"::1", 5000, u"piwebapi", 200, end), 0u);
  EXPECT_EQ(url, u"https://[::1]:5000/piwebapi");
  EXPECT_EQ(build(&url, u"https", u"h", 0, u"/abcdef", 16, end), 0u);
  EXPECT_EQ(url, u"https://h/abcdef") << "exactly capacity units, no NUL";
  EXPECT_EQ(build(&url, u"https", u"h", 0, u"/abcdefg", 16, end), restStatusTooLong);

  EXPECT_EQ(build(&url, u"http", u"h", 0, u"/", 200, end), restStatusNotHttps);
  // An empty host is refused, and so is one with a character that would end or split the host
  // part: "h/x" would move x into the path.
  for (const char16_t* bad : {u"", u"user:pw@h", u"h/x", u"h h", u"h?x"})
    EXPECT_EQ(build(&url, u"https", bad, 0, u"/", 200, end), restStatusBadRequest)
        << std::u16string(bad).size();
}

TEST_F(RestTest, HeadersMustBeNameColonValue) {
  // The value may be empty, the name may not.
  for (const char16_t* good : {u"Content-Type:application/json;  charset=utf-8",
                               u"X-Requested-With:message/http", u"X-Empty:"})
    EXPECT_EQ(tableCall<qkerestAddHeader>(instance, good), 0u);
  // A line break would start another header line in the request; a lone line feed is enough to be
  // refused.
  for (const char16_t* bad : {u"NoColon", u":value", u"Bad Name:v", u"X:a\r\nInjected: 1",
                              u"X:a\nb"})
    EXPECT_EQ(tableCall<qkerestAddHeader>(instance, bad), restStatusBadHeader);
}

TEST_F(RestTest, RequestsRefusedBeforeAnyConnection) {
  const uint8_t zeroed[40] = {};
  HostJournal* journal = objCall<kernelCreateJournal>(kernel, zeroed, 0, "temp journal");
  auto request = [&](const char16_t* url, uint32_t method, uint32_t auth) {
    RestRequest r{};
    r.method = method;
    r.authMode = auth;
    r.url = url;
    r.user = u"DOMAIN\\user";
    r.userLength = 11;
    r.password = u"s3cret-pw";
    r.passwordLength = 9;
    r.textEncoding = encodingUtf16;
    r.failureText = u"ZOVPINET(restAPIGet): GET request failed";
    r.journal = journal;
    return tableCall<qkerestSubmitRequest>(instance, &r);
  };
  EXPECT_EQ(request(u"http://127.0.0.1:1/piwebapi", restMethodGet, restAuthBasic), restStatusNotHttps)
      << "credentials never go over plain HTTP";
  EXPECT_EQ(request(u"https://user:pw@127.0.0.1:1/piwebapi", restMethodGet, restAuthNone),
            restStatusBadRequest)
      << "no credentials inside a URL";
  EXPECT_EQ(request(u"https://127.0.0.1:1/piwebapi", 2, restAuthNone), restStatusBadRequest);
  EXPECT_EQ(request(u"https://127.0.0.1:1/piwebapi", restMethodGet, 2), restStatusBadRequest);
  // Preset to a nonzero value to show that the call writes 0 even when it returns
  // restStatusNoAnswer.
  uint32_t status = 77;
  EXPECT_EQ(tableCall<qkerestLastHttpStatus>(instance, &status), restStatusNoAnswer);
  EXPECT_EQ(status, 0u);

  // The four refused requests share this journal. The first was refused with restStatusNotHttps,
  // so restStatusBadRequest here shows that a later failure replaces an earlier one.
  uint32_t reported = 0;
  objCall<journalLastStatus>(journal, &reported);
  EXPECT_EQ(reported, restStatusBadRequest) << "the failure is left in the request's journal";
  ASSERT_FALSE(host.logLines().empty());
  EXPECT_NE(host.logLines()[0].text.find("ZOVPINET(restAPIGet): GET request failed"), std::string::npos);
  for (const auto& line : host.logLines()) EXPECT_EQ(line.text.find("s3cret"), std::string::npos);
  objCall<journalDestroy>(journal);
}

TEST_F(RestTest, InstancesCountAsExtensionObjects) {
  EXPECT_EQ(host.liveExtensions(), 2u);
  RestInstance* second = tableCall<qkerestNewInstance>(rest, static_cast<HostJournal*>(nullptr));
  EXPECT_EQ(host.liveExtensions(), 3u);
  objCall<restInstanceDestroy>(second);
  EXPECT_EQ(host.liveExtensions(), 2u);
}

}  // namespace
