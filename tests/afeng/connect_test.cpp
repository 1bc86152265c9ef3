// Connecting a PIAF library: the calls the bridge sees, the display names, failures at every
// step (nothing held afterwards, the next use connects anew), the password, and the prompt.
#include "tests/afeng/engine_fixture.h"
#include "zovhost/host.h"

namespace {

using Args = std::vector<std::string>;

// Drives assign, first use and deassign of one library against a scripted bridge, then compares
// the recorded bridge calls, the codes issued to the host and the handles still live. SetUp starts
// the engine once the base fixture is ready, so a test body can assign at once. Recordings build
// up in two places, the host's and the bridge control's, and each is cleared by its own call, so
// an expected count depends on which of them the test cleared. A bridge failure is scripted with
// failOperation before the step that is to meet it.
class AFConnect : public AFEngineFixture {
 protected:
  void SetUp() override {
    AFEngineFixture::SetUp();
    ASSERT_EQ(start(), statusOk);
  }
};

TEST_F(AFConnect, DisplayNames) {
  struct Case {
    std::string options;
    std::string shown;
  };
  // The default mark shows only when neither server nor database is given; naming either one drops
  // it. Lower-case input comes back in the bridge's spelling: afsrv02 and lab show as AFSRV02 and
  // Lab.
  const Case cases[] = {{"server='afsrv02' database='lab'", "\\\\AFSRV02\\Lab"},
                        {"", "\\\\AFSRV01\\Plant (default)"},
                        {"database='Lab'", "\\\\AFSRV01\\Lab"},
                        {"server='AFSRV02'", "\\\\AFSRV02\\Plant"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(assign("af", c.options), statusOk);
    EXPECT_EQ(shownName, c.shown);
    EXPECT_EQ(deassign("af"), statusOk);
  }
  // The loop clears nothing, so one start call is followed by the same six words for each of the
  // four cases: connect server 0, connect database 4, server name 2, database name 6, disconnect
  // database 5, disconnect server 1.
  EXPECT_EQ(callWords(), (std::vector<int32_t>{afInitCallWord, 0, 4, 2, 6, 5, 1, 0, 4, 2, 6, 5, 1, 0, 4, 2, 6, 5, 1,
                                               0, 4, 2, 6, 5, 1}))
      << "server, database, their names; released database first";
}

// Each step that fails releases what the ones before it got: no handle is left behind.
TEST_F(AFConnect, FailureAtEachStepLeavesNothingHeld) {
  struct Case {
    int32_t word;
    uint32_t code;
    std::vector<int32_t> disconnects;
  };
  // The expected disconnects follow from how far the connect got: a failed server connect has
  // nothing to undo, a failed database connect undoes the server, and a failed name query undoes
  // both, database first.
  const Case cases[] = {{wConnectServer, afServerConnectFailed, {}},
                        {wConnectDatabase, afDatabaseConnectFailed, {wDisconnectServer}},
                        {wServerName, afServerNameFailed, {wDisconnectDatabase, wDisconnectServer}},
                        {wDatabaseName, afDatabaseNameFailed, {wDisconnectDatabase, wDisconnectServer}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    host.clearRecordings();
    control->clearCalls();
    control->failOperation(c.word, u"AF offline", 1);
    EXPECT_EQ(assign("af", "db='Plant'"), statusAssignFailed);
    EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{c.code, 0x8020100Au}));
    EXPECT_EQ(host.issued().back().args, Args{text("AF offline")});
    // Issuing the returned code picks up the argument still pending from the assignment: the
    // libref, blank-padded to eight characters.
    hostCall<hostIssueStatus>(0, statusAssignFailed);  // the argument the failure left
    EXPECT_EQ(host.issued().back().args, Args{text("af      ")});
    std::vector<int32_t> disconnects;
    for (int32_t w : callWords())
      if (w == wDisconnectServer || w == wDisconnectDatabase) disconnects.push_back(w);
    EXPECT_EQ(disconnects, c.disconnects);
    EXPECT_EQ(control->liveServers(), 0);
    EXPECT_EQ(control->liveDatabases(), 0);
    EXPECT_EQ(library("af"), nullptr);
  }
}

// A deferred library whose connect failed half-way connects anew at its next use, with a
// database handle: no server handle is kept to skip the connect with.
TEST_F(AFConnect, FailedDeferredConnectIsRetriedWhole) {
  ASSERT_EQ(assign("af", "defer=yes"), statusOk);
  control->failOperation(wConnectDatabase, u"database offline", 1);
  void* listing = nullptr;
  EXPECT_EQ(openListing("af", &listing), statusAssignFailed);
  LibrefConnection* c = library("af");
  ASSERT_NE(c, nullptr) << "a deferred library stays assigned";
  EXPECT_EQ(c->serverHandle, nullptr);
  EXPECT_EQ(c->databaseHandle, nullptr);
  EXPECT_EQ(control->liveServers(), 0);

  host.clearRecordings();
  ASSERT_EQ(openListing("af", &listing), statusListingOpened);
  // Only the host's recordings were cleared, so these counts hold the failed attempt and the
  // retry: the server is connected again although its first connect had succeeded.
  EXPECT_EQ(calls(wConnectServer).size(), 2u);
  EXPECT_EQ(calls(wConnectDatabase).size(), 2u);
  ASSERT_EQ(host.printed().size(), 1u);
  EXPECT_EQ(host.printed()[0].number, afMsgDeferredConnected);
  EXPECT_EQ(host.printed()[0].args, Args{text("\\\\AFSRV01\\Plant (default)")});
  EXPECT_EQ(deassign("af"), statusOk);
}

TEST_F(AFConnect, PasswordIsDecodedIntoACopyForEveryConnect) {
  const std::string encoded = zov::encodeSecret("pw");
  ASSERT_EQ(assign("af", "defer=yes user='bob' pwd='" + encoded + "'"), statusOk);
  void* listing = nullptr;
  ASSERT_EQ(openListing("af", &listing), statusListingOpened);
  EXPECT_STREQ(library("af")->password, encoded.c_str()) << "the record keeps the text as given";
  // The bridge gets the two units of the decoded pw, while the record still holds the encoded
  // form.
  EXPECT_EQ(calls(wConnectServer)[0].passwordUnits, 2u);
  EXPECT_EQ(wide(calls(wConnectServer)[0].user), u"bob");
  EXPECT_EQ(deassign("af"), statusOk);
}

TEST_F(AFConnect, ReleaseReportsAFailedDisconnectAndStillReleases) {
  ASSERT_EQ(assign("af", ""), statusOk);
  // The database is disconnected first, so its failure comes while the server is still connected;
  // the release must go on to that second step and return success.
  control->failOperation(wDisconnectDatabase, u"link lost", 1);
  EXPECT_EQ(deassign("af"), statusOk);
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{afDatabaseDisconnectFailed, 0x8020100Au}));
  EXPECT_EQ(calls(wDisconnectServer).size(), 1u);
}

TEST_F(AFConnect, NativePromptOffersTheBridgesServers) {
  script().type("AF server:", "AFSRV01 (default)").type("Database:", "Lab").type("Password:", "pw").pressOk();
  // defer=no makes the prompt and the connect happen inside assign, since dbprompt=yes alone
  // defers the library. The typed default replaces the server option, so the record's server ends
  // up NULL.
  ASSERT_EQ(assign("af", "dbprompt=yes defer=no server='AFSRV02'"), statusOk);
  const auto& controls = script().controls();
  auto inputs = script().inputs(0);
  ASSERT_EQ(inputs.size(), 5u) << "server, database, domain, user, password";
  const zov::AttributeRecord* items = controls[inputs[0]].attribute(attrListItems);
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->items, (std::vector<std::string>{"AFSRV01 (default)", "AFSRV02"}));
  EXPECT_EQ(calls(wServerList).size(), 2u) << "count, then names";
  EXPECT_EQ(library("af")->server, nullptr) << "the default server chosen: the bridge picks it";
  EXPECT_EQ(shownName, "\\\\AFSRV01\\Lab");
  EXPECT_EQ(calls(wConnectServer)[0].passwordUnits, 2u);
  EXPECT_EQ(deassign("af"), statusOk);

  // Only the whole default text is the default server.
  script().type("AF server:", "AFSRV01 (default)x").pressOk();
  EXPECT_EQ(assign("af", "dbprompt=yes defer=no"), statusAssignFailed);
  EXPECT_EQ(wide(calls(wConnectServer).back().server), u"AFSRV01 (default)x");
}

TEST_F(AFConnect, WebPromptPortAndRefusals) {
  engine->webMode = 1;
  struct Case {
    std::string host, port;
    bool cancel;
    StatusCode rc;
    std::vector<uint32_t> issued;
  };
  // 12x is not a number, while 70000 and -1 are read as numbers and then fail the range check.
  // Cancelling issues one code, without the prompt-failed code that follows the port errors.
  const Case cases[] = {
      {"af.example", "443", false, statusOk, {}},
      {"af.example", "12x", false, statusAssignFailed, {afStatusPortNotNumber, afStatusPromptFailed}},
      {"af.example", "70000", false, statusAssignFailed, {afStatusPortOutOfRange, afStatusPromptFailed}},
      {"af.example", "-1", false, statusAssignFailed, {afStatusPortOutOfRange, afStatusPromptFailed}},
      {"af.example", "", true, statusAssignFailed, {afStatusPromptCancelled}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    host.clearRecordings();
    control->clearCalls();
    if (c.cancel)
      script().pressCancel();
    else
      script().type("Host:", c.host).type("Port:", c.port).pressOk();
    EXPECT_EQ(assign("af", "dbprompt=yes defer=no"), c.rc);
    EXPECT_EQ(issuedCodes(), c.issued);
    if (c.rc == statusOk) {
      EXPECT_EQ(library("af")->port, 0u) << "443 is stored as not given";
      EXPECT_TRUE(calls(wServerList).empty()) << "no server list in web mode";
      EXPECT_EQ(deassign("af"), statusOk);
    } else {
      EXPECT_TRUE(calls(wConnectServer).empty());
      EXPECT_EQ(library("af"), nullptr);
    }
  }
  // A typed host longer than the option's limit is refused by the dialog; nothing is sent.
  host.clearRecordings();
  script().type("Host:", std::string(300, 'h')).pressOk().answerMessageBox();
  EXPECT_EQ(assign("af", "dbprompt=yes defer=no"), statusAssignFailed);
  EXPECT_EQ(script().messageBoxes().size(), 1u);
  // The bridge's calls were last cleared before the cancelled case, which connected nothing, so an
  // empty list covers this prompt too.
  EXPECT_TRUE(calls(wConnectServer).empty());
}

TEST_F(AFConnect, FailedServerListFailsThePrompt) {
  control->failOperation(wServerList, u"no directory", 1);
  EXPECT_EQ(assign("af", "dbprompt=yes defer=no"), statusAssignFailed);
  // The failed step's own code comes first, then the code that carries the bridge's text, then the
  // prompt's.
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{afServerListFailed, 0x8020100Au, afStatusPromptFailed}));
}

}  // namespace
