// The bridge entry and the server connection of zovpinet, through its vector against the
// simulator: server list parsing, server choice and spelling, the CSRF header, Basic with
// DOMAIN\user, the batch check, and every failure step releasing what it made.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "piweb/bridge.h"
#include "tests/piweb/bridge_fixture.h"

namespace {

using ConnectTest = BridgeFixture;

// A dataservers reply of our own, sent in place of the simulator's list.
std::string serverListReply(const std::string& itemsJson) {
  // Returns a bare scenario member without outer braces, because scenarioWith joins it to the auth
  // member with a comma. The argument is the whole JSON array, so "[]" makes the reply body
  // {"Items": []}.
  return R"("faults": [{"method": "GET", "path": "/piwebapi/dataservers", "kind": "error", "status": 200, "json": {"Items": )" +
         itemsJson + "}}]";
}
// Builds one list entry; "A" gets Id "id-A" and WebId "F1DSA". The name is pasted in unescaped, so
// it must not hold quotes or backslashes. Without ServerVersion the entry is incomplete, and the
// bridge stops reading the list there.
std::string serverItem(const std::string& name, bool withVersion = true) {
  std::string item = R"({"Name": ")" + name + R"(", "Id": "id-)" + name + R"(", "WebId": "F1DS)" +
                     name + R"(")";
  if (withVersion) item += R"(, "ServerVersion": "3.4")";
  return item + "}";
}

TEST_F(ConnectTest, EntryFillsEveryOperationWordAndLeavesTheStatus) {
  void* entry = nullptr;
  ASSERT_EQ(host.moduleEntry(module, &entry), 0u);
  std::vector<char16_t> untouched(bridgeStatusUnits, u'x');
  // Keeps the buffer terminated while the rest holds a marker that would show a write.
  untouched.back() = 0;
  PIBridgeVector* again = reinterpret_cast<InitPIBridgeVectorFn>(entry)(untouched.data());
  EXPECT_EQ(again, vector) << "one static vector";
  EXPECT_EQ(untouched[0], u'x') << "the entry never writes the status";
  // Reads the start of the vector as a plain array of pointers, which relies on the operations
  // lying there one after another. A slot left unfilled shows up by its index.
  void* const* words = reinterpret_cast<void* const*>(vector);
  for (int w = 0; w < bridgeOperationWords; ++w) EXPECT_NE(words[w], nullptr) << "word " << w;
}

// The operation answers with its message even for a null connection. The odd starting values 7 and
// 9 show that neither output is written.
TEST_F(ConnectTest, ServerListIsRefused) {
  int32_t count = 7, units = 9;
  status.assign(bridgeStatusUnits, u'x');
  vector->GetPIServerList(nullptr, &count, &units, status.data());
  EXPECT_EQ(statusText(), "Vantrel does not support GetPIServerList using PI Web API.");
  EXPECT_EQ(count, 7);
  EXPECT_EQ(units, 9);
}

// The list the web API gives, the server the engine asks for, and what the connection reports.
TEST_F(ConnectTest, ChoosesTheServerFromTheListAndKeepsTheCallersSpelling) {
  // Longer than the engine's 401-unit server buffer, so the reported name must be cut to 400 units
  // plus the terminator.
  const std::string longName(450, 'L');
  struct Case {
    const char* name;
    std::string members;          // scenario members
    std::u16string server;        // the engine's server text
    std::string status;           // "" = connected
    std::string reported;         // GetPIServerName's server name
    // Counts the entries read before the list ended. For A, B and a C without ServerVersion it is
    // 2; when the second entry lacks Name it is 1, and the complete C behind it is never found.
    int32_t serverCount;
  } cases[] = {
      {"first of two by default", R"("dataServers": [{"name": "PISRV01"}, {"name": "PISRV02"}])",
       u"", "", "PISRV01", 2},
      {"second, spelled by the caller", R"("dataServers": [{"name": "PISRV01"}, {"name": "PISRV02"}])",
       u"pisrv02", "", "pisrv02", 2},
      {"not listed", R"("dataServers": [{"name": "PISRV01"}])", u"PISRV09",
       "PI Server 'PISRV09' not found.", "", 1},
      {"empty list, no server asked", serverListReply("[]"), u"", "", "", 0},
      {"empty list, a server asked", serverListReply("[]"), u"PISRV01",
       "PI Server 'PISRV01' not found.", "", 0},
      {"third item without ServerVersion ends the list",
       serverListReply("[" + serverItem("A") + "," + serverItem("B") + "," +
                       serverItem("C", false) + "]"),
       u"b", "", "b", 2},
      {"item without Name ends the list",
       serverListReply("[" + serverItem("A") + R"(, {"Id": "x", "WebId": "y"}, )" +
                       serverItem("C") + "]"),
       u"C", "PI Server 'C' not found.", "", 1},
      {"a name longer than the engine's buffer is cut", serverListReply("[" + serverItem(longName) + "]"),
       u"", "", longName.substr(0, serverTextUnits - 1), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own simulator process, as the scenario is given at its start. This also
    // closes the previous connection.
    simulator(scenarioWith(c.members));
    PIConnectionHandle handle = connect({.server = c.server});
    EXPECT_EQ(statusText(), c.status);
    // A refused server leaves no handle to query, so the message and the null handle are all there
    // is to check.
    if (!c.status.empty()) {
      EXPECT_EQ(handle, nullptr);
      continue;
    }
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(static_cast<PIWebConnection*>(handle)->serverCount, c.serverCount);
    // The server buffer gets 16 units more than the engine's, so that a write past its end lands
    // on a '#' the test can inspect.
    std::vector<char16_t> server(serverTextUnits + 16, u'#'), member(memberTextUnits, u'#'),
        role(roleTextUnits, u'#');
    // Fills the status with a marker again, because connect has emptied it and an untouched buffer
    // could not be told from a cleared one.
    status.assign(bridgeStatusUnits, u'x');
    status.back() = 0;
    vector->GetPIServerName(handle, server.data(), member.data(), role.data(), status.data());
    EXPECT_EQ(narrowText(server.data()), c.reported);
    EXPECT_EQ(server[serverTextUnits], u'#') << "nothing written past the engine's buffer";
    EXPECT_EQ(member[0], 0);
    EXPECT_EQ(role[0], 0);
    EXPECT_EQ(status[0], u'x') << "GetPIServerName leaves the status alone";
    // Holds even when the bridge picks the server itself: with no server asked, PISRV01 is
    // reported by GetPIServerName while this buffer stays empty.
    EXPECT_EQ(narrowText(serverText.data()), narrowText(c.server.c_str()))
        << "the caller's buffer is only read";
    disconnect();
  }
}

// The list is read item by item until a member is missing, traced only under switch 55.
TEST_F(ConnectTest, ServerListTracesEachItemOnlyWithTheSwitch) {
  simulator(scenarioWith(serverListReply("[" + serverItem("A") + "," + serverItem("B") + "," +
                                         serverItem("C", false) + "]")));
  for (bool trace : {true, false}) {
    SCOPED_TRACE(trace ? "traced" : "quiet");
    host.setTrace(trace, false);
    // Drops the lines of the traced pass, which would otherwise still be there in the quiet one.
    host.clearRecordings();
    // NONE matches no entry, so the list is read to its end and the connect then fails. That gives
    // the ConnectPIServer exit line and leaves no connection open between passes.
    EXPECT_EQ(connect({.server = u"NONE"}), nullptr);
    std::vector<std::string> lines;
    // Keeps only the lines of these two functions, so tracing from other steps of the connect
    // cannot upset the comparison.
    for (const std::string& l : host.traceLines())
      if (l.rfind("ParseDataServerInfo", 0) == 0 || l.rfind("ConnectPIServer", 0) == 0)
        lines.push_back(l);
    // C is announced before its version is looked up, so three hosts appear though only two are
    // kept. The parser still exits with status 0, because a missing member ends the list rather
    // than failing it; the error status comes from the search for NONE.
    const std::vector<std::string> expected = {
        "ParseDataServerInfo: Enter",
        "ParseDataServerInfo: Getting information for host A",
        "ParseDataServerInfo: Getting information for host B",
        "ParseDataServerInfo: Getting information for host C",
        "ParseDataServerInfo: Cannot find PI dataserver serverVersion",
        "ParseDataServerInfo: Exit, status=0x0",
        "ConnectPIServer: Exit, status=0x803fc003",
    };
    EXPECT_EQ(lines, trace ? expected : std::vector<std::string>{});
  }
}

// The simulator demands the header only where it matters for a POST: the server list is a GET and
// succeeds both ways, while the batch check fails without the header. The connect therefore
// succeeds in both passes, and only batchCapable differs.
TEST_F(ConnectTest, CsrfHeaderOnlyWithTheMarker) {
  for (bool csrf : {true, false}) {
    SCOPED_TRACE(csrf ? "marker C" : "marker 0");
    simulator(scenarioWith(R"("csrf": {"required": true})"));
    // The pass with the marker runs first, and its log line would make the second pass fail if it
    // were kept.
    host.clearRecordings();
    ASSERT_NE(connect({.csrf = csrf}), nullptr) << statusText();
    auto list = requestsTo("/piwebapi/dataservers");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].header("X-Requested-With"), csrf ? "message/http" : "");
    // The two blanks before charset are part of the expected text, which is compared exactly.
    EXPECT_EQ(list[0].header("Content-Type"), "application/json;  charset=utf-8");
    EXPECT_EQ(static_cast<PIWebConnection*>(connection)->batchCapable, csrf ? 1u : 0u)
        << "the simulator refuses a POST without the header";
    bool logged = false;
    for (const auto& l : host.logLines())
      logged |= l.text == "Adding CSRF HTTP header: 'X-Requested-With:message/http'.";
    EXPECT_EQ(logged, csrf);
    disconnect();
  }
}

// A domain is joined to the user with a backslash, and an empty one adds nothing, so a user that
// is already qualified goes out as it is. The bare "piuser" fails because the scenario only knows
// PIDOM\piuser.
TEST_F(ConnectTest, DomainAndUserGoOutAsOneBasicUser) {
  struct Case {
    const char* name;
    std::u16string domain, user;
    std::string sentUser;  // Basic user of the server list request; "" when none was accepted
  } cases[] = {
      {"domain and user", u"PIDOM", u"piuser", "PIDOM\\piuser"},
      {"empty domain, user already qualified", u"", u"PIDOM\\piuser", "PIDOM\\piuser"},
      {"empty domain, bare user", u"", u"piuser", ""},
  };
  // One simulator serves all the cases, so its log grows from case to case and the checks below
  // look at the last request only.
  simulator(scenarioWith(""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PIConnectionHandle handle = connect({.domain = c.domain, .user = c.user});
    if (c.sentUser.empty()) {
      EXPECT_EQ(handle, nullptr);
      EXPECT_EQ(statusText(), "Unable to send URL to host or read response from host.");
      continue;
    }
    ASSERT_NE(handle, nullptr) << statusText();
    auto* pc = static_cast<PIWebConnection*>(handle);
    EXPECT_EQ(pc->authMode, RestAuthMode::BASIC);
    EXPECT_EQ(narrowText(pc->user), c.sentUser);
    // The server list must be the last request of a connect, so the batch check has to come before
    // it. A request added behind the list would break this check and the next.
    EXPECT_EQ(requests().back().path, "/piwebapi/dataservers");
    EXPECT_EQ(requests().back().authUser, c.sentUser);
    disconnect();
  }
}

// A refused batch check is not a connect failure: with a 404 on the POST the handle is still
// returned, and only batchCapable drops to 0.
TEST_F(ConnectTest, BatchCapabilityComesFromTheBatchCheck) {
  struct Case {
    const char* name;
    std::string members;
    uint32_t batchCapable;
  } cases[] = {
      {"batch answered", "", 1},
      {"batch refused",
       R"("faults": [{"method": "POST", "path": "/piwebapi/batch", "status": 404, "kind": "empty"}])", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simulator(scenarioWith(c.members));
    ASSERT_NE(connect(), nullptr) << statusText();
    EXPECT_EQ(static_cast<PIWebConnection*>(connection)->batchCapable, c.batchCapable);
    disconnect();
  }
}

// Each step that can fail ends the connect with exactly its own message and nothing left alive.
struct FailureCase {
  const char* name;
  std::string members;        // scenario members
  std::string failExtension;  // "" none
  // Counted from 1, so 1 fails the first creation.
  int failPoolCreate;         // nth kernel pool creation fails; 0 none
  int failAlloc;              // nth pool allocation fails; 0 none
  std::u16string server;
  std::string status;
};

// Found by googletest through the parameter's namespace, so it must stay beside FailureCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter interface to the existing fixture, which already brings the test base class.
// The leak checks in the fixture's TearDown therefore run for each failure case as well.
class ConnectFailureTest : public BridgeFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectFailureTest, ReleasesWhatItMadeAndSaysWhy) {
  const FailureCase& c = GetParam();
  simulator(scenarioWith(c.members));
  // The failures are armed only after the simulator is up and just before the connect, so that
  // they hit the connect's own steps.
  if (!c.failExtension.empty()) host.failExtension(c.failExtension);
  host.failKernelPoolCreate(c.failPoolCreate);
  host.failPoolAlloc(c.failAlloc);
  // Taken right before the connect, so equal counts afterwards mean that the failed attempt
  // released whatever it had made up to that step.
  const size_t pools = host.liveKernelPools(), extensions = host.liveExtensions();
  EXPECT_EQ(connect({.server = c.server}), nullptr);
  EXPECT_EQ(statusText(), c.status);
  EXPECT_EQ(host.liveKernelPools(), pools);
  EXPECT_EQ(host.liveExtensions(), extensions);
  // Disarms both counters, so the clean-up that follows does not run into a simulated failure.
  host.failKernelPoolCreate(0);
  host.failPoolAlloc(0);
}

// NoHeap and NoRecord share one message but stop at different points: in NoRecord the pool exists
// already and must be released. ListRefused passes on the error text of the reply, while
// ListNotJson fails in parsing despite status 200. The names become part of the test names, so
// they hold letters only.
INSTANTIATE_TEST_SUITE_P(
    Steps, ConnectFailureTest,
    ::testing::Values(
        FailureCase{"NoHeap", "", "", 1, 0, u"", "Unspecified error during ConnectPIServer."},
        FailureCase{"NoRecord", "", "", 0, 1, u"", "Unspecified error during ConnectPIServer."},
        FailureCase{"Qkhttp", "", "qkhttp", 0, 0, u"", "Unable to Load QK extension 'qkhttp'."},
        FailureCase{"Qkerest", "", "qkerest", 0, 0, u"", "Unable to Load QK extension 'qkerest'."},
        FailureCase{"Qkejson", "", "qkejson", 0, 0, u"", "Unable to Load QK extension 'qkejson'."},
        FailureCase{"Qketz", "", "qketz", 0, 0, u"", "Unable to Load QK extension 'qketz'."},
        FailureCase{"ListRefused",
                    R"("faults": [{"method": "GET", "path": "/piwebapi/dataservers", "kind": "error", "status": 500, "errors": ["Simulated failure."]}])",
                    "", 0, 0, u"", "Simulated failure."},
        FailureCase{"ListNotJson",
                    R"("faults": [{"method": "GET", "path": "/piwebapi/dataservers", "status": 200, "kind": "text", "text": "<html>"}])",
                    "", 0, 0, u"", "Parsing JSON response failed."},
        FailureCase{"ServerNotFound", R"("dataServers": [{"name": "PISRV01"}])", "", 0, 0, u"NONE",
                    "PI Server 'NONE' not found."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Runs a listing before the disconnect so that the pools and extensions it uses are covered by the
// counts too, not just those of the connect.
TEST_F(ConnectTest, DisconnectReleasesEverythingButTheJournal) {
  simulator(scenarioWith(R"("dataServers": [{"name": "PISRV01", "points": [{"name": "P#", "count": 3}]}])"));
  // The baseline is taken before connecting, so the connection's own objects count as leftovers if
  // they survive the disconnect.
  const size_t pools = host.liveKernelPools(), extensions = host.liveExtensions(),
               journals = host.liveJournals();
  ASSERT_NE(connect(), nullptr) << statusText();
  PIRequest request{};
  request.op = LIST_POINTS;
  request.connection = connection;
  // The scenario defines three points and the mask matches each, hence 3.
  EXPECT_EQ(ListPIPoints(&request, u"*", status.data()), 3);  // a batch: its own pool and writer
  FreePointList(&request);  // a request is released before its connection
  disconnect();
  EXPECT_EQ(host.liveKernelPools(), pools);
  EXPECT_EQ(host.liveExtensions(), extensions);
  EXPECT_EQ(host.liveJournals(), journals + 1) << "the connection's journal stays";
}

// Calls the vector directly, because the fixture's disconnect returns early when there is no
// connection. The marker in the status shows that the bridge itself writes the terminator.
TEST_F(ConnectTest, DisconnectOfNullOnlyEmptiesTheStatus) {
  status.assign(bridgeStatusUnits, u'x');
  vector->DisconnectPIServer(nullptr, status.data());
  EXPECT_EQ(status[0], 0);
}

}  // namespace
