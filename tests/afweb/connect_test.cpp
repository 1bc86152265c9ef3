// ConnectAFServer through zovafnet's vector against the simulator: the authentication probe and
// the Basic user, the CSRF header and its note, the asset server look-up in its cases (empty
// host, a server from the host name, other case, unknown, a reply without WebId, a name that
// holds query syntax), the server name and list, and every failing step releasing all.
#include <string>

#include "tests/afweb/af_fixture.h"

namespace {

class AFServerTest : public AFBridgeFixture {};

TEST_F(AFServerTest, ProbesAnonymousFirstThenSendsBasicAsTheDomainUser) {
  simulator(afScenario());
  ASSERT_NE(connect(), nullptr) << statusText();
  const auto probes = requestsTo("/piwebapi");
  ASSERT_GE(probes.size(), 2u);
  EXPECT_EQ(probes[0].authScheme, "");
  EXPECT_EQ(probes[0].status, 401);
  EXPECT_EQ(probes.back().authScheme, "Basic");
  EXPECT_EQ(probes.back().authUser, "PIDOM\\piuser");
  EXPECT_EQ(probes.back().status, 200);
  const auto lookups = requestsTo("/piwebapi/assetservers");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].authUser, "PIDOM\\piuser");
  EXPECT_EQ(lookups[0].queryValue("name"), "AFSRV01");
  EXPECT_EQ(requests().back().path, "/piwebapi/assetservers");
}

// A domain and user as long as the engine's buffers allow reach the server whole.
TEST_F(AFServerTest, ALongDomainAndUserAreNotCut) {
  const std::string domain(137, 'D'), user(137, 'u');
  simulator(R"({"auth": {"methods": ["Basic"], "users": [{"name": ")" + domain + "\\\\" + user +
            R"(", "password": "pw"}]}, "assetServers": [{"name": "AFSRV01"}]})");
  ConnectArgs a;
  a.domain = wideText(domain);
  a.user = wideText(user);
  a.password = u"pw";
  ASSERT_NE(connect(a), nullptr) << statusText();
  EXPECT_EQ(requests().back().authUser, domain + "\\" + user);
}

TEST_F(AFServerTest, AsksForTheCsrfHeaderOnlyWhenTheHostTextIsMarked) {
  simulator(afScenario());
  for (bool csrf : {true, false}) {
    SCOPED_TRACE(csrf);
    host.clearRecordings();
    const size_t before = requests().size();
    ConnectArgs a;
    a.csrf = csrf;
    ASSERT_NE(connect(a), nullptr) << statusText();
    const auto all = requests();
    for (size_t i = before; i < all.size(); ++i)
      EXPECT_EQ(all[i].header("X-Requested-With"), csrf ? "message/http" : "") << all[i].target;
    int notes = 0;
    for (const auto& l : host.logLines())
      notes += l.text == "Adding CSRF HTTP header: 'X-Requested-With:message/http'." ? 1 : 0;
    EXPECT_EQ(notes, csrf ? 1 : 0);
  }
}

TEST_F(AFServerTest, LooksTheAssetServerUp) {
  struct Case {
    const char* name;
    std::u16string host, server;
    std::string faults;       // JSON array text; "" none
    std::string sentName;     // the name query's decoded value; "" no look-up sent
    std::string status;       // "" connected
    std::string canonical;    // GetAFServerName after a connect
  } cases[] = {
      {"empty host", u"", u"AFSRV01", "", "",
       "The OSIsoft WebAPI requires a HOST, either by LIBNAME option or environment variable "
       "ZOV_PI_WEB_API_HOST.", ""},
      {"server from the host", u"localhost", u"", "", "localhost", "*localhost", ""},
      // No server name can be taken from an address: nothing is sent.
      {"IPv4 host", u"127.0.0.1", u"", "", "",
       "The host '127.0.0.1' is an IP address, which names no AF server: give the server with "
       "SERVER= or in the LIBNAME path.", ""},
      {"IPv6 host", u"[::1]", u"", "", "",
       "The host '[::1]' is an IP address, which names no AF server: give the server with "
       "SERVER= or in the LIBNAME path.", ""},
      {"other case", u"127.0.0.1", u"afsrv01", "", "afsrv01", "", "AFSRV01"},
      {"unknown", u"127.0.0.1", u"nosuch", "", "nosuch", "*nosuch", ""},
      {"no WebId", u"127.0.0.1", u"nosuch",
       R"([{"path": "/piwebapi/assetservers", "kind": "error", "status": 200,)"
       R"( "json": {"Name": "nosuch", "Links": {}}}])",
       "nosuch", "AF Server 'nosuch' not found on host '127.0.0.1'.", ""},
      {"query syntax in the name", u"127.0.0.1", u"A&maxCount=1#x y", "", "A&maxCount=1#x y",
       "*A&maxCount=1#x y", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simulator(afScenario(plantElements, c.faults.empty() ? "" : R"("faults": )" + c.faults));
    host.clearRecordings();
    ConnectArgs a;
    a.host = c.host;
    a.server = c.server;
    AFCONNECTION* made = connect(a);
    const auto lookups = requestsTo("/piwebapi/assetservers");
    if (c.sentName.empty()) {
      EXPECT_TRUE(requests().empty());
    } else {
      ASSERT_EQ(lookups.size(), 1u);
      ASSERT_EQ(lookups[0].query.size(), 1u) << lookups[0].target;
      EXPECT_EQ(lookups[0].queryValue("name"), c.sentName);
    }
    if (c.status.empty()) {
      ASSERT_NE(made, nullptr) << statusText();
      std::vector<char16_t> name(serverTextUnits, u'#');
      vector->GetAFServerName(made, name.data(), status.data());
      EXPECT_EQ(narrowText(name.data()), c.canonical);
      EXPECT_EQ(statusText(), "");
    } else if (c.status[0] == '*') {
      // The server's own 404 text, which names what it did not find.
      EXPECT_EQ(made, nullptr);
      EXPECT_NE(statusText().find(c.status.substr(1)), std::string::npos) << statusText();
      EXPECT_EQ(lookups.at(0).status, 404);
    } else {
      // The bridge's text stands alone: no status of its own steps is issued or logged.
      EXPECT_EQ(made, nullptr);
      EXPECT_EQ(statusText(), c.status);
      EXPECT_TRUE(host.issued().empty());
      for (const auto& l : host.logLines()) EXPECT_NE(l.kind, 1) << l.text;
    }
  }
}

// The steps before the first request trace the status 0 on their way out; what was made is
// released between the two lines of a disconnect, once there is a pool.
TEST_F(AFServerTest, EveryFailingStepReleasesWhatItMade) {
  simulator(afScenario());
  const std::string enter = "ConnectAFServer: Enter, host=127.0.0.1, port=" +
                            std::to_string(sim->port()) +
                            ", server=AFSRV01, domain=PIDOM, user=piuser";
  const std::vector<std::string> released = {enter, "DisconnectAFServer: Enter",
                                             "DisconnectAFServer: Exit, status=0x0",
                                             "ConnectAFServer: Exit, status=0x0"};
  struct Case {
    const char* name;
    void (*fail)(zov::Host&);
    std::string status;
    std::vector<std::string> trace;
  } cases[] = {
      {"pool", [](zov::Host& h) { h.failKernelPoolCreate(1); }, "Unable to create memory pool.",
       {enter, "ConnectAFServer: Exit, status=0x0"}},
      {"record", [](zov::Host& h) { h.failPoolAlloc(1); },
       "Unable to allocate memory for AFCONNECTION.", released},
      {"extension", [](zov::Host& h) { h.failExtension("qketz"); },
       "Unable to Load QK extension 'qketz'.", released},
      {"copies", [](zov::Host& h) { h.failPoolAlloc(2); },
       "Unspecified error during ConnectAFServer.", released},
  };
  host.setTrace(true, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.clearRecordings();
    c.fail(host);
    EXPECT_EQ(connect(), nullptr);
    host.failKernelPoolCreate(0);
    host.failPoolAlloc(0);
    host.failExtension("");
    EXPECT_EQ(statusText(), c.status);
    EXPECT_EQ(host.liveKernelPools(), poolsBefore);
    EXPECT_EQ(host.liveJournals(), journalsBefore);
    EXPECT_EQ(host.liveExtensions(), extensionsBefore);
    std::vector<std::string> bridgeLines;
    for (const auto& l : host.traceLines())
      if (l.find("AFServer") != std::string::npos) bridgeLines.push_back(l);
    EXPECT_EQ(bridgeLines, c.trace);
    EXPECT_TRUE(host.issued().empty()) << "no request ran: the journal holds no status";
  }
}

TEST_F(AFServerTest, TracesTheConnectWithoutThePasswordAndListsNoServers) {
  simulator(afScenario());
  host.setTrace(true, false);
  ASSERT_NE(connect(), nullptr) << statusText();
  std::vector<char16_t> names(8, u'#');
  int32_t count = 7, total = 7;
  vector->GetAFServerList(names.data(), &count, &total, status.data());
  EXPECT_EQ(names[0], 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(total, 0);
  vector->GetAFServerList(nullptr, nullptr, nullptr, status.data());
  disconnect();
  const std::string port = std::to_string(sim->port());
  std::vector<std::string> expected = {
      "ConnectAFServer: Enter, host=127.0.0.1, port=" + port +
          ", server=AFSRV01, domain=PIDOM, user=piuser",
      "ConnectAFServer: Exit, status=0x0",
      "GetAFServerList: Enter",
      "GetAFServerList: Exit, status=0x0",
      "GetAFServerList: Enter",
      "GetAFServerList: Exit, status=0x0",
      "DisconnectAFServer: Enter",
      "DisconnectAFServer: Exit, status=0x0",
  };
  std::vector<std::string> bridgeLines;
  for (const auto& l : host.traceLines())
    if (l.find("AFServer") != std::string::npos) bridgeLines.push_back(l);
  EXPECT_EQ(bridgeLines, expected);
}

}  // namespace
