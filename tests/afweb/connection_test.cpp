// The AF connection record filled through the web-bridge core: the copies of the connect
// arguments, the CSRF header only when the host text asks for it, and a failed step that
// leaves no pool, journal or extension behind.
#include <gtest/gtest.h>

#include <string>

#include "afweb/connection.h"
#include "tests/common/host_fixture.h"
#include "tests/common/recorded_texts.h"

namespace {

// Calls OpenAFConnection and ReleaseAFConnection directly, without the module's vector, and checks
// the record through its fields. One test opens and releases a connection per row, the other makes
// one step of the opening fail per row. Both compare the host's live pools, journals and
// extensions with counts taken beforehand, so a leak shows up as a changed number.
class AFConnectionTest : public HostFixture {
 protected:
  // host text with the unit behind its NUL
  AFCONNECTION* open(char16_t marker, const char16_t* domain, uint32_t* rc) {
    // The explicit NUL ends the host name and the marker sits in the unit after it: for 'C' the
    // buffer holds the name, NUL, 'C' and the string's own NUL. Without the inner NUL the marker
    // would become part of the host name.
    hostText = std::u16string(u"piweb.plant.local") + u'\0' + marker;
    return OpenAFConnection(hostText.c_str(), 50000, u"AFSRV", domain, u"afuser", u"pw",
                            status, rc);
  }
  int csrfLines() const {
    int n = 0;
    for (const auto& l : host.logLines())
      n += l.text.find("Adding CSRF HTTP header") != std::string::npos;
    return n;
  }
  std::u16string hostText;
  char16_t status[bridgeMessageUnits + 1] = {};
};

TEST_F(AFConnectionTest, KeepsTheConnectArgumentsAndAsksForCsrfOnlyWhenMarked) {
  // The 'X' row shows that a nonzero unit alone does not ask for the header. An empty and a null
  // domain both give the bare user, with no leading backslash.
  struct Case {
    char16_t marker;
    const char16_t* domain;
    const char* user;
    int csrf;
  } cases[] = {
      {u'C', u"PLANT", "PLANT\\afuser", 1},
      {u'\0', u"", "afuser", 0},
      {u'X', nullptr, "afuser", 0},
  };
  const size_t pools = host.liveKernelPools(), journals = host.liveJournals(),
               extensions = host.liveExtensions();
  for (const Case& c : cases) {
    SCOPED_TRACE(byteText(c.domain) + "/" + std::to_string(c.marker));
    host.clearRecordings();
    // Starts at 1, so the 0 expected below must have been written by the call.
    uint32_t rc = 1;
    AFCONNECTION* connection = open(c.marker, c.domain, &rc);
    ASSERT_NE(connection, nullptr) << byteText(status);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(byteText(connection->host), "piweb.plant.local");
    EXPECT_EQ(connection->port, 50000u);
    EXPECT_EQ(byteText(connection->server), "AFSRV");
    EXPECT_EQ(byteText(connection->user), c.user);
    EXPECT_NE(connection->restRequest, nullptr);
    EXPECT_EQ(csrfLines(), c.csrf);
    ReleaseAFConnection(connection);
    EXPECT_EQ(host.liveKernelPools(), pools);
    EXPECT_EQ(host.liveJournals(), journals);
    EXPECT_EQ(host.liveExtensions(), extensions);
  }
}

TEST_F(AFConnectionTest, AFailedStepReleasesWhatWasMade) {
  struct Case {
    const char* name;
    void (*fail)(zov::Host&);
    std::string status;
  } cases[] = {
      {"pool", [](zov::Host& h) { h.failKernelPoolCreate(1); }, "Unable to create memory pool."},
      {"record", [](zov::Host& h) { h.failPoolAlloc(1); },
       "Unable to allocate memory for AFCONNECTION."},
      {"extension", [](zov::Host& h) { h.failExtension("qkejson"); },
       "Unable to Load QK extension 'qkejson'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t pools = host.liveKernelPools(), journals = host.liveJournals(),
                 extensions = host.liveExtensions();
    c.fail(host);
    uint32_t rc = 0;
    // Empties the text of the row before, so the comparison below cannot pass on an old message.
    status[0] = 0;
    EXPECT_EQ(open(u'C', nullptr, &rc), nullptr);
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(byteText(status), c.status);
    EXPECT_EQ(host.liveKernelPools(), pools);
    EXPECT_EQ(host.liveJournals(), journals);
    EXPECT_EQ(host.liveExtensions(), extensions);
    // Cleared before the next row, which has to get past this step to reach the one it fails.
    host.failKernelPoolCreate(0);
    host.failPoolAlloc(0);
  }
}

}  // namespace
