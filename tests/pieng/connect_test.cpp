// Connecting a library: what the bridge receives (CSRF marker, decoded password), the display
// names, deferred connects that fail half-way, and the DBPROMPT dialog in both modes.
#include "zovhost/host.h"
#include "zovhost/windows.h"
#include "tests/pieng/engine_fixture.h"

namespace {

using Args = std::vector<std::string>;

// Each test starts with a running engine and assigns its own libraries. Connects are read back
// with calls(1), the recorded calls of the bridge's connect; word 0 is the server list.
class Connect : public EngineFixture {
 protected:
  // A failed start is fatal here, so gtest skips the test body instead of running it on an engine
  // that never came up.
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_EQ(start(), statusOk);
  }
  // Opening a listing is the first use that makes a deferred library connect. The status is
  // returned unchecked because some tests expect a failure; success is statusListingOpened, not
  // statusOk.
  StatusCode openListing(const std::string& lib, void** listing) {
    LibrefRequest request = libref(lib);
    DirectoryRequest dir{&request, listing, nullptr};
    return slot<YdedopnFn>(EngineSlot::ydedopn)(engine, &dir);
  }
  void closeListing(void* listing) { EXPECT_EQ(slot<YdedclsFn>(EngineSlot::ydedcls)(listing), 0u); }
  zov::WindowScript& script() { return zov::windowScript(host); }
};

// The name is checked twice: as the text shown during assign and as the string kept in the
// library's record. Both must agree.
TEST_F(Connect, DisplayNames) {
  struct Case {
    std::string options;
    std::string shown;
  };
  // Names given in lower case come out in upper case. Without a server option the bridge's default
  // server is shown, and "(default)" goes last, after any collective member: the fourth row has
  // both. The member's role stands in its own brackets inside the member's.
  const Case cases[] = {
      {"server='pisrv02'", "PISRV02"},
      {"", "PISRV01 (default)"},
      {"server='PISRV01' collective_member='pisrv01b'", "PISRV01 (Collective Member: PISRV01B (Secondary))"},
      {"collective_member='PISRV01A'", "PISRV01 (Collective Member: PISRV01A (Primary)) (default)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(assign("pi", c.options), statusOk);
    EXPECT_EQ(shownName, c.shown);
    EXPECT_STREQ(library("pi")->displayName, c.shown.c_str());
    // The same libref is used for each case, so it has to be given up before the next assign.
    EXPECT_EQ(deassign("pi"), statusOk);
  }
}

TEST_F(Connect, CsrfMarkerFollowsTheHostText) {
  struct Case {
    bool web;
    std::string options;
    char16_t marker;
  };
  // The marker needs both web mode and the csrf option. Row two has web mode without the option,
  // row three the option without web mode, and both send 0.
  const Case cases[] = {{true, "host='pi.example' add_http_header=csrf", u'C'},
                        {true, "host='pi.example'", 0},
                        {false, "add_http_header=csrf", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    engine->webMode = c.web;
    // Leaves only this case's connect in the record, so that exactly one call is expected below.
    control->clearCalls();
    ASSERT_EQ(assign("pi", c.options), statusOk);
    auto connects = calls(1);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].csrfMarker, c.marker);
    EXPECT_EQ(wide(connects[0].host), c.web ? u"pi.example" : u"");
    EXPECT_EQ(deassign("pi"), statusOk);
  }
  // The web host is announced once connected.
  EXPECT_EQ(host.printed().front().number, msgWebHost);
  // The loop clears the bridge's calls but not the host's messages, so front() is the oldest one,
  // printed for the first case.
  EXPECT_EQ(host.printed().front().args, Args{text("pi.example")});
}

TEST_F(Connect, PasswordIsDecodedOnceForEveryConnect) {
  // An encoded text whose plain text looks encoded again: decoding twice would shorten it.
  const std::string once = zov::encodeSecret("pw");
  // One decoding of this gives back once, which is what the bridge must receive. A second decoding
  // would give "pw", only 2 units long.
  const std::string twice = zov::encodeSecret(once);
  // With defer=yes the assign makes no connect, so both connects come from the two listings below.
  ASSERT_EQ(assign("pi", "pwd='" + twice + "' defer=yes"), statusOk);
  // Only the first connect fails. The second one starts again from the stored password, which
  // shows whether the first try had changed it.
  control->failOperation(1, u"login refused", 1);
  void* listing = nullptr;
  EXPECT_EQ(openListing("pi", &listing), statusAssignFailed);
  ASSERT_EQ(openListing("pi", &listing), statusListingOpened);
  closeListing(listing);
  auto connects = calls(1);
  // The refused connect is recorded too, so there are two calls to compare.
  ASSERT_EQ(connects.size(), 2u);
  for (const auto& c : connects) EXPECT_EQ(c.passwordUnits, once.size());
  EXPECT_STREQ(library("pi")->password, twice.c_str()) << "the record keeps the value as given";
  EXPECT_EQ(deassign("pi"), statusOk);
}

TEST_F(Connect, UndecodablePasswordFailsBeforeTheBridge) {
  // This value carries the encoding's mark but cannot be decoded, so the assign must end with the
  // decode status instead of taking the text as a plain password.
  EXPECT_EQ(assign("pi", "pwd='{ZOV}4'"), statusAssignFailed);
  EXPECT_EQ(host.issued().front().code, statusDecodeFailed);
  host.clearRecordings();
  // Now the value is sound but the service that decodes it is away. Any failure status will do
  // here; what matters is that no connect follows.
  host.setDecodeService(false);
  EXPECT_EQ(assign("pi", "pwd='" + zov::encodeSecret("pw") + "'"), statusAssignFailed);
  EXPECT_TRUE(isFailure(host.issued().front().code));
  // The bridge's calls were not cleared in between, so this covers both assigns.
  EXPECT_TRUE(calls(1).empty()) << "an encoded password is never sent as it is";
}

TEST_F(Connect, FailedDeferredConnectLeavesTheLibraryUnconnected) {
  // Traces bridge calls only. The first flag, off here, is the one that adds the "Enter" lines.
  host.setTrace(false, true);
  ASSERT_EQ(assign("pi", "defer=yes"), statusOk);
  struct Failure {
    int32_t word;
    uint32_t code;
  };
  // Word 1 is the connect itself. Word 3 is a different bridge call needed for a complete connect,
  // and its failure must undo what was already made. Each failure is set for one call, so it does
  // not reach the next try.
  for (Failure f : {Failure{3, 0x802010CBu}, Failure{1, 0x802010C9u}}) {
    SCOPED_TRACE(f.word);
    host.clearRecordings();
    control->failOperation(f.word, u"server gone", 1);
    void* listing = nullptr;
    EXPECT_EQ(openListing("pi", &listing), statusAssignFailed);
    // The first code tells which bridge operation failed; 0x8020100A follows it whatever the
    // operation.
    EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{f.code, 0x8020100Au}));
    // These fields must be empty again, or the next use would take the library for a connected one
    // and never retry.
    EXPECT_EQ(library("pi")->bridgeConnection, nullptr);
    EXPECT_EQ(library("pi")->displayName, nullptr);
    EXPECT_EQ(control->liveConnections(), 0) << "the half-made connection was closed";
  }
  // The recordings are cleared at the top of each round, so this is the trace of the last one,
  // where the connect itself failed.
  EXPECT_EQ(host.traceLines(), (std::vector<std::string>{"PISYSTEM: PICall ConnectPIServer, rc: FAILED"}));
  host.clearRecordings();
  void* listing = nullptr;
  // The same library connects on the third try: earlier failures do not spoil it, and no new
  // assign is needed.
  ASSERT_EQ(openListing("pi", &listing), statusListingOpened);
  EXPECT_EQ(host.printed().back().number, msgDeferredConnected);
  EXPECT_EQ(host.printed().back().args, Args{text("PISRV01 (default)")});
  closeListing(listing);
  EXPECT_EQ(deassign("pi"), statusOk);
}

TEST_F(Connect, SecondConnectOfAConnectedLibraryDoesNothing) {
  ASSERT_EQ(assign("pi", ""), statusOk);
  LibrefConnection* c = library("pi");
  // Set by hand as a trap: if ConnectPILibref did not stop at the existing connection, it would
  // now open the dialog and leave a window in the script.
  c->dbPrompt = 1;
  EXPECT_EQ(ConnectPILibref(c), statusOk);
  // The one call is the connect made by assign.
  EXPECT_EQ(calls(1).size(), 1u);
  EXPECT_TRUE(script().windows().empty());
  EXPECT_EQ(deassign("pi"), statusOk);
}

// A bridge that writes its names to the last unit of each buffer, without a terminator, and
// leaves the status as it found it.
void unterminatedNames(PIConnectionHandle, char16_t* server, char16_t* member, char16_t* role, BridgeStatus) {
  std::fill(server, server + serverTextUnits, u'A');
  std::fill(member, member + memberTextUnits, u'B');
  std::fill(role, role + roleTextUnits, u'C');
}
// A list whose names fill the whole buffer the engine made for them, with no terminator.
void unterminatedList(char16_t* names, int32_t* count, int32_t* textUnits, BridgeStatus status) {
  // The pointers are checked because the engine asks twice, first for the count and then for the
  // names.
  status[0] = 0;
  if (count) *count = 2;
  // The report of 4 units makes the engine allot 4 + 10 = 14, which the fill below uses to the
  // last unit.
  if (textUnits) *textUnits = 4;
  if (names) std::fill(names, names + 4 + 10, u'X');
}

TEST_F(Connect, BridgeOutputsAreReadWithinTheirBuffers) {
  GetPIServerNameFn name = boundBridgeVector->GetPIServerName;
  GetPIServerListFn list = boundBridgeVector->GetPIServerList;
  boundBridgeVector->GetPIServerName = &unterminatedNames;
  boundBridgeVector->GetPIServerList = &unterminatedList;
  ASSERT_EQ(assign("pi", "server='PISRV01' collective_member='PISRV01A'"), statusOk);
  // Each buffer is filled with its own letter, so reading past the end of one would show up as a
  // wrong letter or a longer run. The expected lengths, 128, 128 and 35, are the most the display
  // name takes from each.
  EXPECT_EQ(shownName, std::string(128, 'A') + " (Collective Member: " + std::string(128, 'B') + " (" +
                           std::string(35, 'C') + "))");
  // The dialog is cancelled since only its list matters. The script keeps the controls, so they
  // can be looked at after the assign has failed.
  script().pressCancel();
  EXPECT_EQ(assign("pj", "dbprompt=yes defer=no"), statusAssignFailed);
  // Put back before the fatal asserts below, which would leave the test with the replaced
  // functions still bound.
  boundBridgeVector->GetPIServerName = name;
  boundBridgeVector->GetPIServerList = list;
  ASSERT_FALSE(script().controls().empty());
  // inputs(0) gives positions in controls(), in the order of the dialog; the first is the server
  // list.
  const zov::AttributeRecord* items = script().controls()[script().inputs(0)[0]].attribute(attrListItems);
  ASSERT_NE(items, nullptr);
  // Of the 14 units written, 13 are read as text, and the bridge's count of 2 does not lead to a
  // second name.
  EXPECT_EQ(items->items, std::vector<std::string>{std::string(13, 'X')}) << "one name, cut at the buffer";
  EXPECT_EQ(deassign("pi"), statusOk);
}

// ---- the prompt dialog ---------------------------------------------------------------------

TEST_F(Connect, NativePromptOffersTheBridgesServers) {
  // The answers are queued by label before the assign, because the dialog opens and closes inside
  // that call.
  script().type("Server:", "PISRV01 (default)").type("User name:", "bob").type("Password:", "pw").pressOk();
  // defer=no makes the prompt run during assign; with dbprompt=yes alone it waits for the first
  // use. The server option is there to be overruled by the choice in the dialog.
  ASSERT_EQ(assign("pi", "dbprompt=yes defer=no server='PISRV02'"), statusOk);
  const auto& controls = script().controls();
  auto inputs = script().inputs(0);
  ASSERT_EQ(inputs.size(), 4u) << "server, domain, user, password";
  EXPECT_EQ(controls[inputs[0]].kind, 3);
  const zov::AttributeRecord* items = controls[inputs[0]].attribute(attrListItems);
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->items, (std::vector<std::string>{"PISRV01 (default)", "PISRV02", "SRV1"}));
  EXPECT_EQ(calls(0).size(), 2u) << "count, then names";
  // The default server chosen: the bridge picks it, and the name says so.
  EXPECT_EQ(library("pi")->server, nullptr);
  EXPECT_EQ(shownName, "PISRV01 (default)");
  // The flag is cleared once the prompt has been answered.
  EXPECT_EQ(library("pi")->dbPrompt, 0u);
  auto connects = calls(1);
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(wide(connects[0].user), u"bob");
  EXPECT_EQ(connects[0].passwordUnits, 2u);
  EXPECT_EQ(deassign("pi"), statusOk);
}

TEST_F(Connect, WebPromptAsksForHostAndPort) {
  engine->webMode = 1;
  struct Case {
    std::string port;
    StatusCode rc;
    std::vector<uint32_t> issued;
    uint32_t stored;
  };
  // 443, the port's default, is stored as 0 just like an empty field, and a trailing blank is
  // accepted. 65536 is one above the highest port, 65535, and "44x" is no number; both have their
  // own status ahead of the general prompt failure.
  const Case cases[] = {{"443", statusOk, {}, 0},
                        {"", statusOk, {}, 0},
                        {"8443 ", statusOk, {}, 8443},
                        {"65536", statusAssignFailed, {statusPortOutOfRange, statusPromptFailedCode}, 0},
                        {"44x", statusAssignFailed, {statusPortNotNumber, statusPromptFailedCode}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("port '" + c.port + "'");
    host.clearRecordings();
    // The host's recordings and the bridge's calls are kept apart, so both are cleared for each
    // case.
    control->clearCalls();
    script().type("Host:", "pi.example").type("Port:", c.port).pressOk();
    EXPECT_EQ(assign("pi", "dbprompt=yes defer=no"), c.rc);
    // The codes are compared for the failing rows only, with 0x201093 left out.
    std::vector<uint32_t> codes;
    for (uint32_t code : issuedCodes())
      if (code != 0x201093u) codes.push_back(code);
    if (c.rc == statusOk) {
      EXPECT_EQ(library("pi")->port, c.stored);
      ASSERT_EQ(calls(1).size(), 1u);
      EXPECT_EQ(wide(calls(1)[0].host), u"pi.example");
      EXPECT_TRUE(calls(0).empty()) << "no server list from a web bridge";
      EXPECT_EQ(deassign("pi"), statusOk);
    } else {
      EXPECT_EQ(codes, c.issued);
      EXPECT_TRUE(calls(1).empty());
    }
  }
}

TEST_F(Connect, WebPromptWithoutHostFails) {
  engine->webMode = 1;
  // OK is pressed with nothing typed. Unlike a bad port, a missing host issues its own status
  // alone, without the general prompt failure after it.
  script().pressOk();
  EXPECT_EQ(assign("pi", "dbprompt=yes defer=no"), statusAssignFailed);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{statusNoHost});
}

// A typed value is bounded as the option is: the dialog refuses it, and nothing reaches the
// bridge's fixed buffers.
TEST_F(Connect, PromptedValuesAreBoundedAsTheOptions) {
  engine->webMode = 1;
  // A host of 300 characters is too long, so OK brings up a message box instead of closing the
  // dialog. No further press is scripted, and the prompt ends as cancelled.
  script().type("Host:", std::string(300, 'h')).pressOk().answerMessageBox();
  EXPECT_EQ(assign("pi", "dbprompt=yes defer=no"), statusAssignFailed);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{statusPromptCancelled});
  ASSERT_EQ(script().messageBoxes().size(), 1u);
  EXPECT_TRUE(calls(1).empty());
}

TEST_F(Connect, CancelledPromptReleasesTheLibrary) {
  script().pressCancel();
  EXPECT_EQ(assign("pi", "dbprompt=yes defer=no"), statusAssignFailed);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{statusPromptCancelled});
  // A failed assign must leave neither the library's record nor its pool; the one pool still alive
  // is the engine's.
  EXPECT_EQ(library("pi"), nullptr);
  EXPECT_EQ(host.livePools(), 1u);
}

TEST_F(Connect, FailedServerListFailsThePrompt) {
  control->failOperation(0, u"no directory", 1);
  EXPECT_EQ(assign("pi", "dbprompt=yes defer=no"), statusAssignFailed);
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{0x802010C8u, 0x8020100Au, statusPromptFailedCode}));
  // The server list is fetched before the dialog is built, so its failure shows no window at all.
  EXPECT_TRUE(script().windows().empty());
}

TEST_F(Connect, DeferredLibraryPromptsAtFirstUseOnly) {
  ASSERT_EQ(assign("pi", "dbprompt=yes"), statusOk);
  EXPECT_TRUE(script().windows().empty());
  // One press is scripted for two listings, so a second prompt would find no answer and also show
  // as a second window.
  script().pressOk();
  void* listing = nullptr;
  ASSERT_EQ(openListing("pi", &listing), statusListingOpened);
  closeListing(listing);
  ASSERT_EQ(openListing("pi", &listing), statusListingOpened);
  closeListing(listing);
  EXPECT_EQ(script().windows().size(), 1u);
  EXPECT_EQ(calls(1).size(), 1u);
  EXPECT_EQ(deassign("pi"), statusOk);
}

}  // namespace
