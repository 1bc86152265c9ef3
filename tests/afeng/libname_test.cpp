// LIBNAME statements of the PIAF engine: the path as the server, option names, duplicates and
// values, the options that write the shared bridge vector, the native-mode notes, the option
// syntax's IDLIST clause, and what every failed assignment leaves (nothing).
#include "tests/afeng/engine_fixture.h"

namespace {

using Args = std::vector<std::string>;

// Assigns the libref af with many option texts and checks the returned code, the codes and
// arguments issued, the resulting record and what reached the bridge. Most tests are tables run in
// a loop under the same libref, so each successful row is deassigned before the next; an
// assignment over a live library would inherit its values. The bridge vector is different: it is
// shared by all libraries and outlives a deassign, so its values carry over from row to row.
class AFLibname : public AFEngineFixture {
 protected:
  void SetUp() override {
    AFEngineFixture::SetUp();
    ASSERT_EQ(start(), statusOk);
  }
};

TEST_F(AFLibname, PathIsTheServerWhenNoneIsGiven) {
  const char16_t* servers[] = {u"AFSRV01", u"ABC"};
  control->setServers(servers, 2);
  ASSERT_EQ(assign("af", "", "abc"), statusOk);
  ASSERT_EQ(calls(wConnectServer).size(), 1u);
  // The path goes to the bridge as typed, and only the shown name takes the bridge's spelling: abc
  // is sent, ABC is displayed.
  EXPECT_EQ(wide(calls(wConnectServer)[0].server), u"abc");
  EXPECT_EQ(shownName, "\\\\ABC\\Plant") << "the names the bridge gives";
  EXPECT_EQ(deassign("af"), statusOk);

  EXPECT_EQ(assign("af", "", std::string(129, 's')), statusAssignFailed);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{afStatusPathTooLong});
  // The argument is the limit, not the length found: 128 characters fit, and the 129 given here do
  // not.
  EXPECT_EQ(host.issued().back().args, Args{integer(128)});
  EXPECT_EQ(library("af"), nullptr);
  // SERVER given: the path is not looked at.
  host.clearRecordings();
  // The same path of 129 characters that failed above does no harm here, because a given server
  // keeps it from being used.
  ASSERT_EQ(assign("af", "server='AFSRV01'", std::string(129, 's')), statusOk);
  EXPECT_EQ(deassign("af"), statusOk);
}

TEST_F(AFLibname, NamesAndDuplicates) {
  struct Case {
    std::string options;
    StatusCode rc;
    std::vector<uint32_t> issued;
    Args args;  // of the last issued code
  };
  // A duplicate means the same name twice, compared without regard to case: user and USER clash,
  // while user and username are accepted together and the later value wins. Each duplicate is
  // reported before one closing code ends the checks. The option syntax can read an idlist clause,
  // but LIBNAME does not know that option.
  const Case cases[] = {
      {"user='a' username='b'", statusOk, {}, {}},
      {"user='a' USER='b'", statusAssignFailed, {afStatusDuplicateOption, afStatusChecksFailed}, {}},
      {"db='a' tz=utc db='b' tz=gmt", statusAssignFailed,
       {afStatusDuplicateOption, afStatusDuplicateOption, afStatusChecksFailed}, {}},
      {"collective_member='x'", statusAssignFailed, {afStatusUnknownLibnameOption}, {text("collective_member")}},
      {"dbmax_text=4001", statusAssignFailed, {statusOptionOutOfRange}, {}},
      {"server='" + std::string(129, 's') + "'", statusAssignFailed, {statusOptionTooLong},
       {text("server"), integer(128)}},
      {"idlist=abc(d e)", statusAssignFailed, {afStatusUnknownLibnameOption}, {text("idlist")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    host.clearRecordings();
    EXPECT_EQ(assign("af", c.options), c.rc);
    EXPECT_EQ(issuedCodes(), c.issued);
    // Rows without arguments leave them unchecked; an empty list does not mean that none were
    // issued.
    if (!c.args.empty()) {
      EXPECT_EQ(host.issued().back().args, c.args);
    }
    if (c.rc == statusOk) {
      EXPECT_STREQ(library("af")->user, "b") << "USERNAME and USER are one option";
      EXPECT_EQ(deassign("af"), statusOk);
    }
    EXPECT_EQ(library("af"), nullptr);
    EXPECT_EQ(host.livePools(), 1u) << "the option list's pool and the record's are gone";
  }
}

TEST_F(AFLibname, DuplicateNamesAreReportedEach) {
  EXPECT_EQ(assign("af", "db='a' tz=utc DB='b' TZ=gmt"), statusAssignFailed);
  // Two duplicates and the closing code make three. Both duplicates are named in lower case
  // although the repeated spelling is upper case.
  ASSERT_EQ(host.issued().size(), 3u);
  EXPECT_EQ(host.issued()[0].args, Args{text("db")});
  EXPECT_EQ(host.issued()[1].args, Args{text("tz")});
}

// The option syntax keeps an IDLIST clause whole, and refuses one past its room.
TEST_F(AFLibname, IdlistClause) {
  OptionNode* list = nullptr;
  void* optionText = host.makeOptionText("idlist=x(a 'b c' (d)) next=1");
  uint32_t used = 0;
  ASSERT_EQ(slot<YhelparFn>(EngineSlot::yhelpar)(nullptr, nullptr, optionText, &used, &list), statusOk);
  ASSERT_NE(list, nullptr);
  // The quoted text stays one piece, and the nested parentheses come back with blanks around them.
  EXPECT_STREQ(list->text, "x(a 'b c' ( d ) ) ");
  // Tokens are counted, not characters: idlist, =, x, (, a, 'b c', (, d, ) and ) make ten, so
  // parsing stops before next.
  EXPECT_EQ(used, 10u);
  // The returned list lives in its own pool, which the caller must delete.
  hostCall<hostPoolDelete>(list->pool);

  // The old list is gone with its pool. Without this reset, a refusal that returns no list would
  // leave the stale pointer to be used for a second delete below.
  list = nullptr;
  optionText = host.makeOptionText("idlist=x(" + std::string(5000, 'a') + ")");
  EXPECT_EQ(slot<YhelparFn>(EngineSlot::yhelpar)(nullptr, nullptr, optionText, &used, &list), statusOptionTooLong);
  if (list) hostCall<hostPoolDelete>(list->pool);
}

TEST_F(AFLibname, NativeModeNotesHostAndPortAndDropsTheCsrfHeader) {
  ASSERT_EQ(assign("af", "host=x port=8443 add_http_header=csrf"), statusOk);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{afNoteHostOrPortIgnored}) << "one note for both";
  auto lines = logTexts();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Libname option ADD_HTTP_HEADER was ignored for the PI System on Windows."),
            lines.end());
  ASSERT_EQ(calls(wConnectServer).size(), 1u);
  const NativeAFCall c = calls(wConnectServer)[0];
  EXPECT_EQ(wide(c.host), u"x") << "still passed to the bridge";
  EXPECT_EQ(c.port, 8443);
  EXPECT_EQ(c.csrfMarker, 0);
  EXPECT_EQ(library("af")->csrfHeader, 0u);
  EXPECT_EQ(deassign("af"), statusOk);
}

TEST_F(AFLibname, WebModeMarksTheCsrfHeaderAndNeedsAHost) {
  engine->webMode = 1;
  ASSERT_EQ(assign("af", "host='af.example' add_http_header=csrf"), statusOk);
  EXPECT_EQ(calls(wConnectServer)[0].csrfMarker, u'C');
  ASSERT_EQ(host.printed().size(), 1u);
  EXPECT_EQ(host.printed()[0].number, afMsgWebHost);
  EXPECT_EQ(host.printed()[0].args, Args{text("af.example")});
  EXPECT_EQ(deassign("af"), statusOk);

  host.clearRecordings();
  // Web mode has no default host: with neither the option nor the environment variable set, the
  // assignment fails.
  EXPECT_EQ(assign("af", ""), statusAssignFailed);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{afStatusNoHost});

  // The environment's host is bounded as the option: a longer one is refused, not cut.
  host.clearRecordings();
  host.setEnv("ZOV_PI_WEB_API_HOST", std::string(254, 'h'));
  EXPECT_EQ(assign("af", ""), statusAssignFailed);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{statusOptionTooLong});
  host.setEnv("ZOV_PI_WEB_API_HOST", std::string(253, 'h'));
  ASSERT_EQ(assign("af", ""), statusOk);
  EXPECT_EQ(wide(calls(wConnectServer).back().host), std::u16string(253, u'h'));
  EXPECT_EQ(deassign("af"), statusOk);
}

// MASKFPE and TEST_HTTP_MAXCOUNT write the one bridge vector that every library shares.
TEST_F(AFLibname, SharedVectorOptions) {
  struct Case {
    std::string options;
    bool web;
    StatusCode rc;
    uint32_t maskFpe, maxCount;
    std::string line;
  };
  // The rows depend on their order, since the expected values include what earlier rows stored.
  // After the first row, maskfpe=auto changes only the mask to 0 and keeps 5000, and the empty row
  // keeps both values. A maximum of 0 is stored as 0 but counts as the default, so the next row
  // reports a change from 1000. Failing rows repeat the values already in place.
  const Case cases[] = {
      {"maskfpe=yes test_http_maxcount=5000", false, statusOk, 1, 5000,
       "TEST_HTTP_MAXCOUNT has no effect on Windows when using the OSIsoft native API."},
      {"maskfpe=auto", false, statusOk, 0, 5000, ""},
      {"maskfpe=on", false, statusOk, 1, 5000, ""},
      {"", false, statusOk, 1, 5000, ""},
      {"test_http_maxcount=0", true, statusOk, 1, 0, "HTTP MaxCount has been reset to its default value of 1000."},
      {"test_http_maxcount=5000", true, statusOk, 1, 5000,
       "HTTP MaxCount has been altered from 1000 to 5000. This may degrade performance."},
      {"test_http_maxcount=10001 maskfpe=off", false, statusAssignFailed, 1, 5000, ""},
      // A refused LIBNAME stores nothing, whichever option fails.
      {"test_http_maxcount=7 db='" + std::string(129, 'd') + "'", true, statusAssignFailed, 1, 5000, ""},
      {"test_http_maxcount=2 bogus=1", true, statusAssignFailed, 1, 5000, ""},
      {"test_http_maxcount=2 test_http_maxcount=3", true, statusAssignFailed, 1, 5000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    host.clearRecordings();
    engine->webMode = c.web ? 1 : 0;
    // Web mode needs a host, so one is added; otherwise these rows would fail for that reason
    // instead of the one under test.
    std::string options = c.options + (c.web ? " host=h" : "");
    EXPECT_EQ(assign("af", options), c.rc);
    EXPECT_EQ(boundAFBridgeVector->maskFpe, c.maskFpe);
    EXPECT_EQ(boundAFBridgeVector->httpMaxCount, c.maxCount);
    auto lines = logTexts();
    if (!c.line.empty()) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
    } else {
      for (const std::string& line : lines) EXPECT_EQ(line.find("MaxCount"), std::string::npos) << line;
    }
    if (c.rc == statusOk) {
      EXPECT_EQ(deassign("af"), statusOk);
    }
  }
}

TEST_F(AFLibname, DeferredLibraries) {
  struct Case {
    std::string options;
    bool deferred;
  };
  // dbprompt=yes defers the library by itself, and an explicit defer=no overrides that.
  const Case cases[] = {{"defer=yes", true}, {"dbprompt=yes", true}, {"dbprompt=yes defer=no", false}, {"defer=no", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    control->clearCalls();
    // An OK is queued for every row, so that a row which prompts during assign can finish with
    // nothing typed.
    script().pressOk();
    ASSERT_EQ(assign("af", c.options), statusOk);
    if (c.deferred) {
      EXPECT_EQ(shownName, "(connects at first use)");
      EXPECT_TRUE(calls(wConnectServer).empty());
      EXPECT_EQ(library("af")->serverHandle, nullptr);
    } else {
      EXPECT_EQ(shownName, "\\\\AFSRV01\\Plant (default)");
    }
    EXPECT_EQ(deassign("af"), statusOk);
  }
  EXPECT_EQ(control->liveServers(), 0);
}

TEST_F(AFLibname, HashLibrefIsRefusedAndItsOptionsReleased) {
  EXPECT_EQ(assign("#lib", "db='Plant' pwd='secret'"), statusAssignFailed);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{afStatusHashLibref});
  EXPECT_EQ(host.livePools(), 1u) << "the option list's pool is deleted on this exit too";
  EXPECT_EQ(hostFlags & 0x20u, 0x20u);
}

TEST_F(AFLibname, ReassignmentKeepsEarlierValuesAndReleaseUsesTheHostsRecord) {
  ASSERT_EQ(assign("af", "defer=yes db='Lab' hideoptvars=yes"), statusOk);
  // The second assignment names neither database nor hideoptvars, so both must survive from the
  // first. The time zone it does name is stored as the gmt flag.
  ASSERT_EQ(assign("af", "defer=yes tz=utc"), statusOk);
  LibrefConnection* c = library("af");
  EXPECT_STREQ(c->database, "Lab");
  EXPECT_EQ(c->hideOptVars, 1u);
  EXPECT_EQ(c->gmt, 1u);
  EXPECT_EQ(c->dbmaxText, 256u);
  LibrefRequest request = libref("af");
  request.librefId = 0x9999;  // not the word it was assigned with
  // With a changed identity word the release must find the library through the host's record; the
  // deassign below, with the right word, then finds nothing.
  EXPECT_EQ(slot<YheldasFn>(EngineSlot::yheldas)(engine, &request), statusOk);
  EXPECT_EQ(library("af"), nullptr);
  EXPECT_EQ(deassign("af"), statusAssignFailed) << "nothing left to release";
}

}  // namespace
