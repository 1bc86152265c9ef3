// LIBNAME statements: the option syntax of yhelpar and yoepars, the options read into the
// library's record in both modes with every failure's code and arguments, the test options,
// and the release of libraries.
#include <cmath>

#include "support/options.h"
#include "support/optparse.h"
#include "tests/pieng/engine_fixture.h"

namespace {

using Args = std::vector<std::string>;

// NaN compares unequal even to itself, so the missing value can only be recognised this way and
// not with ==.
bool isMissing(double d) { return std::isnan(d); }

// ---- option syntax -------------------------------------------------------------------------

class OptionSyntax : public HostFixture {
 protected:
  // Parses the first option of the text; the list stays for inspection.
  StatusCode parse(const std::string& optionText, uint32_t* used) {
    // Each call reads one option and adds its node to the member list; used receives the number of
    // tokens taken, not characters.
    return yhelpar<piEngineSpec>(nullptr, nullptr, host.makeOptionText(optionText), used, &list);
  }
  void TearDown() override {
    // Releases whatever the test left in list, so a test that gets its nodes elsewhere must store
    // them here or the pool count below fails.
    releaseOptionList(list, secretOptionNames);
    EXPECT_EQ(host.livePools(), 0u);
  }
  OptionNode* list = nullptr;
};

TEST_F(OptionSyntax, OneOptionByItsTokens) {
  struct Case {
    std::string optionText;
    uint32_t used;
    const char* name;
    const char* text;  // NULL: no text
    double number;     // NaN: the missing value
  };
  const double none = std::nan("");
  // The token counts show where an option ends. "port=-5" is port, =, - and 5, so 4. "defer yes"
  // uses 1, because without an equals sign the next word is a new option. "taglist=lib.tags(where
  // x > 1)" is 9: name, =, table, opening parenthesis, four clause words and the closing one. With
  // any other name the parenthesis is left unread, so filter=lib.t(where x) uses 3.
  const std::vector<Case> cases = {
      {"server='PI SRV' defer=yes", 3, "server", "PI SRV", none},
      {"pwd='it''s'", 3, "pwd", "it's", none},
      {"port=-5", 4, "port", nullptr, -5},
      {"port=+8443", 4, "port", nullptr, 8443},
      {"dbmax_text=1.5e1", 3, "dbmax_text", nullptr, 15},
      {"defer", 1, "defer", nullptr, none},
      {"defer yes", 1, "defer", nullptr, none},
      {"defer=", 2, "defer", nullptr, none},
      {"tz=utc", 3, "tz", "utc", none},
      // Only TAGLIST continues with a clause, whose tokens keep their quotes.
      {"taglist=lib.tags(where x > 1) start='*'", 9, "taglist", "lib.tags(where x > 1 ) ", none},
      {"TagList='lib.tags'(where name = 'A''s' and (x > 1)) end='*'", 15, "TagList",
       "lib.tags(where name = 'A''s' and ( x > 1 ) ) ", none},
      {"taglist=t(", 4, "taglist", "t(", none},
      {"filter=lib.t(where x)", 3, "filter", "lib.t", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.optionText);
    // The list is released and the pointer cleared before each parse; otherwise the new node would
    // be added to the previous case's list and the check on next would fail.
    releaseOptionList(list, secretOptionNames);
    list = nullptr;
    uint32_t used = 0;
    ASSERT_EQ(parse(c.optionText, &used), statusOk);
    EXPECT_EQ(used, c.used);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    EXPECT_STREQ(list->name, c.name);
    if (c.text)
      EXPECT_STREQ(list->text, c.text);
    else
      EXPECT_EQ(list->text, nullptr);
    if (std::isnan(c.number))
      EXPECT_TRUE(isMissing(list->number));
    else
      EXPECT_EQ(list->number, c.number);
  }
}

TEST_F(OptionSyntax, NodesOfOneStatementShareOnePool) {
  void* optionText = host.makeOptionText("a=1 b='x' c");
  // Steps through the statement as a host would: parse one option, then move on by the tokens it
  // used, here 3, 3 and 1. Passing the same list pointer each time is what chains the nodes.
  for (int i = 0; i < 3; ++i) {
    uint32_t used = 0;
    ASSERT_EQ(yhelpar<piEngineSpec>(nullptr, nullptr, optionText, &used, &list), statusOk);
    host.advanceOptionText(optionText, static_cast<int32_t>(used));
  }
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  ASSERT_NE(list->next->next, nullptr);
  EXPECT_STREQ(list->next->next->name, "c");
  EXPECT_EQ(list->pool, list->next->pool);
  EXPECT_EQ(list->pool, list->next->next->pool);
  EXPECT_EQ(host.livePools(), 1u);
}

TEST_F(OptionSyntax, QuotedValuesLongerThanTheTokenAreaAreKeptWhole) {
  // Read back as a std::string and compared in full, so a cut at any length shows.
  std::string value(20000, 'q');
  uint32_t used = 0;
  ASSERT_EQ(parse("filter='" + value + "'", &used), statusOk);
  EXPECT_EQ(std::string(list->text), value);
}

TEST_F(OptionSyntax, ClauseBeyondItsAreaIsRefused) {
  std::string clause = "taglist=t(where x in (";
  // Each round adds 6 characters, so the clause passes 7200 and is well over the 4095 reported as
  // the limit.
  for (int i = 0; i < 1200; ++i) clause += "'abc' ";
  clause += "))";
  uint32_t used = 0;
  EXPECT_EQ(parse(clause, &used), 0x80201018u);
  // The parser returns the code without issuing it but leaves its arguments with the host; issuing
  // the code here brings them out for the check.
  hostCall<hostIssueStatus>(0, 0x80201018u);
  EXPECT_EQ(host.issued().back().args, (Args{text("taglist"), integer(4095)}));
}

// A value the host measured past a NUL would read as the text before it and name another
// object; quoted, a secret or inside a TAGLIST clause, it is refused with the option's name.
TEST_F(OptionSyntax, AValueHoldingANulIsRefused) {
  using namespace std::string_literals;
  // The s suffix matters: it builds the string from the literal's full length, while a plain
  // character pointer would end at the NUL and the case would test nothing.
  const std::pair<std::string, const char*> cases[] = {
      {"tagfilter='SINUSOID\0zzz'"s, "tagfilter"},
      {"server='PISRV01\0PISRV02'"s, "server"},
      {"pwd='se\0cret'"s, "pwd"},
      {"taglist=lib.tags(where tag = 'A\0B')"s, "taglist"},
  };
  for (const auto& [optionText, name] : cases) {
    SCOPED_TRACE(name);
    releaseOptionList(list, secretOptionNames);
    list = nullptr;
    host.clearRecordings();
    uint32_t used = 0;
    EXPECT_EQ(parse(optionText, &used), statusOptionHoldsNul);
    hostCall<hostIssueStatus>(0, statusOptionHoldsNul);
    EXPECT_EQ(host.issued().back().args, Args{text(name)});
  }
}

TEST_F(OptionSyntax, NothingToParse) {
  // Starts at 7 to show that a null option text sets the count to zero and does not leave it as it
  // was.
  uint32_t used = 7;
  EXPECT_EQ(yhelpar<piEngineSpec>(nullptr, nullptr, nullptr, &used, &list), statusOk);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(parse("", &used), statusOk);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(host.livePools(), 0u);
}

TEST_F(OptionSyntax, NoPoolForTheList) {
  // Two separate failures follow: first the pool cannot be created, then a pool is created but the
  // allocation from it fails. Both return statusOutOfMemory, and the first also issues
  // statusNoPool.
  host.failPoolCreate(1);
  uint32_t used = 0;
  EXPECT_EQ(parse("a=1", &used), statusOutOfMemory);
  EXPECT_EQ(host.issued().back().code, statusNoPool);
  host.failPoolAlloc(1);
  EXPECT_EQ(parse("a=1", &used), statusOutOfMemory);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(host.livePools(), 0u) << "a pool no node holds is not left behind";
}

TEST_F(OptionSyntax, DataSetOptionsGoToTheMemberRequest) {
  host.setTrace(true, false);
  MemberRequest member{};
  uint32_t used = 0;
  ASSERT_EQ(yoepars<piEngineSpec>(nullptr, nullptr, host.makeOptionText("start='*-1h'"), &used, &member), statusOk);
  EXPECT_EQ(used, 3u);
  ASSERT_NE(member.options, nullptr);
  EXPECT_STREQ(member.options->text, "*-1h");
  EXPECT_EQ(host.traceLines(), (std::vector<std::string>{"PISYSTEM: Enter  yoepars", "PISYSTEM: Enter  yhelpar"}));
  // The nodes now belong to the member request, so they are passed to the fixture, whose TearDown
  // releases them and then expects no live pool.
  list = member.options;
}

// ---- LIBNAME options into the record --------------------------------------------------------

class LibnameOptions : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_EQ(start(), statusOk);
  }
  // Writes the engine's mode word directly. It has to be set before assign, because the mode
  // decides which options are checked, kept or ignored.
  void mode(bool web) { engine->webMode = web ? 1 : 0; }
};

TEST_F(LibnameOptions, FailuresIssueTheirCodeWithItsArguments) {
  struct Case {
    bool web;
    std::string options;
    std::string path;
    StatusCode code;  // issued
    Args args;
  };
  const std::string long129(129, 's');
  // Lengths and numbers sit just past their limits: 129 characters against 128, 254 against 253,
  // 1025 against 1024, port 65536 against 65535. The option name in the arguments keeps the
  // spelling of the statement, so DBMAX_TEXT and dbmax_text come back as typed.
  const std::vector<Case> cases = {
      {false, "FOO=1", "", statusUnknownLibnameOption, {text("FOO")}},
      {false, "server='" + long129 + "'", "", 0x80201018u, {text("server"), integer(128)}},
      {false, "user='" + long129 + "'", "", 0x80201018u, {text("user"), integer(128)}},
      {false, "DBMAX_TEXT=0", "", 0x8020101Bu, {text("DBMAX_TEXT"), integer(1), integer(976)}},
      {false, "dbmax_text='32'", "", 0x8020101Au, {text("dbmax_text")}},
      {true, "host='h' port=-5", "", 0x8020101Bu, {text("port"), integer(1), integer(65535)}},
      {true, "host='h' port=65536", "", 0x8020101Bu, {text("port"), integer(1), integer(65535)}},
      {false, "defer", "", 0x8020101Cu, {text("defer"), text("YES, NO")}},
      {false, "showflags=1", "", 0x8020101Cu, {text("showflags"), text("YES, NO")}},
      {false, "defer=maybe", "", 0x8020101Du, {text("maybe"), text("defer"), text("YES, NO")}},
      {false, "tz=mars", "", 0x8020101Du, {text("mars"), text("tz"), text("LOCAL, GMT, UTC")}},
      {false, "maskfpe=sometimes", "", 0x8020101Du,
       {text("sometimes"), text("maskfpe"), text("AUTO, YES, ON, NO, OFF")}},
      {true, "host='h' add_http_header=xsrf", "", 0x8020101Du,
       {text("xsrf"), text("add_http_header"), text("CSRF")}},
      {true, "host='h' collective_member='PISRV01A'", "", statusMemberOptionInWebMode, {}},
      {true, "host='" + std::string(254, 'h') + "'", "", 0x80201018u, {text("host"), integer(253)}},
      {false, "proc_datasets_tagfilter='" + std::string(1025, '*') + "'", "", 0x80201018u,
       {text("proc_datasets_tagfilter"), integer(1024)}},
      {false, "", long129, statusPathTooLong, {integer(128)}},
      {true, "", "", statusNoHost, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.web ? "web: " : "native: ") + c.options.substr(0, 40));
    mode(c.web);
    host.clearRecordings();
    // Whatever the cause, assign itself returns statusAssignFailed; the specific code is found
    // only among the issued ones.
    EXPECT_EQ(assign("pi", c.options, c.path), statusAssignFailed);
    const zov::IssuedStatus* issued = issuedStatus(c.code);
    ASSERT_NE(issued, nullptr);
    EXPECT_EQ(issued->args, c.args);
    EXPECT_EQ(library("pi"), nullptr) << "a failed assignment leaves no record";
    // The one pool left is the engine's own, so a count of 1 means that both the record and the
    // options are gone.
    EXPECT_EQ(host.livePools(), 1u) << "nor an option list";
  }
}

TEST_F(LibnameOptions, FailedConnectNamesTheLibref) {
  host.setTrace(true, false);
  EXPECT_EQ(assign("pi", "server='NOSUCH'"), statusAssignFailed);
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{0x802010C9u, 0x8020100Au}));
  // The second code issued carries the bridge's own text as its argument.
  EXPECT_EQ(host.issued()[1].args, Args{text("PI Server 'NOSUCH' not found.")});
  // Issuing the returned status shows the argument stored with it: the libref padded with blanks
  // to eight characters.
  hostCall<hostIssueStatus>(0, statusAssignFailed);
  EXPECT_EQ(host.issued().back().args, Args{text("pi      ")});
  // The trace gives the order. Options are parsed before yhelasg starts, and on failure yhelasg
  // runs yheldas to undo the assignment before it leaves with its return code.
  EXPECT_EQ(host.traceLines(), (std::vector<std::string>{"PISYSTEM: Enter  yhelpar", "PISYSTEM: Enter  yhelasg",
                                                         "PISYSTEM: Enter  yheldas",
                                                         "PISYSTEM: Exit   yhelasg, rc: 0x80403806"}));
}

TEST_F(LibnameOptions, HashLibrefIsRefused) {
  EXPECT_EQ(assign("#tmp", "server='PISRV01'"), statusAssignFailed);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{statusHashLibref});
  // Word 1 is the connect call; with none recorded, the refusal came before the bridge was asked
  // to connect, although a server was given.
  EXPECT_TRUE(calls(1).empty());
  EXPECT_EQ(host.livePools(), 1u) << "the option list went even before it was read";
}

TEST_F(LibnameOptions, NoPoolForTheRecordStillReleasesTheOptions) {
  host.failPoolCreate(2);  // the option list's pool is made, the record's is refused
  // Running out of memory is returned as it is and not turned into statusAssignFailed. The pool
  // count below shows that the option list, password included, was still released.
  EXPECT_EQ(assign("pi", "server='PISRV01' pwd='x'"), statusOutOfMemory);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{statusNoPool});
  EXPECT_EQ(library("pi"), nullptr);
  EXPECT_EQ(host.livePools(), 1u);
}

TEST_F(LibnameOptions, ValuesKeptByTheRecord) {
  struct Case {
    bool web;
    std::string options;
    std::string path;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each one
    // looks only at the record it is given.
    void (*check)(const LibrefConnection&);
  };
  // Several cases depend on precedence. hideflags and showflags set the same field with opposite
  // sense and the later one wins: "hideflags=no showflags=no" ends with 1, the reverse order with
  // 0. A server option beats the path, so a path of 129 characters is not refused beside
  // server='PISRV01'. Trailing blanks are dropped, which turns 'PISRV02  ' into PISRV02. Native
  // mode accepts port, host and add_http_header but leaves their fields at zero or null.
  const std::vector<Case> cases = {
      {false, "port=8443 host='h'", "", [](const LibrefConnection& c) {
         EXPECT_EQ(c.port, 0u);
         EXPECT_EQ(c.host, nullptr);
       }},
      {false, "hideflags=no showflags=no", "", [](const LibrefConnection& c) { EXPECT_EQ(c.hideFlags, 1u); }},
      {false, "showflags=no hideflags=no", "", [](const LibrefConnection& c) { EXPECT_EQ(c.hideFlags, 0u); }},
      {false, "", "", [](const LibrefConnection& c) {
         EXPECT_EQ(c.dbmaxText, 32u);
         EXPECT_EQ(c.gmt, 0u);
         EXPECT_EQ(c.server, nullptr);
       }},
      {false, "dbmax_text=976 tz=UTC", "", [](const LibrefConnection& c) {
         EXPECT_EQ(c.dbmaxText, 976u);
         EXPECT_EQ(c.gmt, 1u);
       }},
      {false, "datasrc='PISRV02  ' uid=bob pwd=secret domain=corp", "", [](const LibrefConnection& c) {
         EXPECT_STREQ(c.server, "PISRV02");
         EXPECT_STREQ(c.user, "bob");
         EXPECT_STREQ(c.password, "secret");
         EXPECT_STREQ(c.domain, "corp");
       }},
      {false, "", "PISRV02", [](const LibrefConnection& c) { EXPECT_STREQ(c.server, "PISRV02"); }},
      {false, "", std::string(128, 'p'), [](const LibrefConnection& c) {
         EXPECT_EQ(std::string(c.server), std::string(128, 'p')) << "the longest path taken";
       }},
      {false, "server='PISRV01'", std::string(129, 'p'), [](const LibrefConnection& c) {
         EXPECT_STREQ(c.server, "PISRV01");
       }},
      {false, "add_http_header=csrf", "", [](const LibrefConnection& c) { EXPECT_EQ(c.csrfHeader, 0u); }},
      {true, "host='pi.example' port=8443 add_http_header=csrf", "", [](const LibrefConnection& c) {
         EXPECT_STREQ(c.host, "pi.example");
         EXPECT_EQ(c.port, 8443u);
         EXPECT_EQ(c.csrfHeader, 1u);
       }},
      {false, "proc_datasets_tagfilter='SIN*'", "", [](const LibrefConnection& c) {
         EXPECT_STREQ(c.datasetsTagFilter, "SIN*");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.web ? "web: " : "native: ") + c.options);
    mode(c.web);
    // defer=yes is added so that the library connects only at first use; the cases then test the
    // record alone, and their server and host names need not exist.
    ASSERT_EQ(assign("pi", c.options + " defer=yes", c.path), statusOk);
    EXPECT_EQ(shownName, "(connects at first use)");
    EXPECT_EQ(hostFlags & 0x20, 0x20u);
    ASSERT_NE(library("pi"), nullptr);
    c.check(*library("pi"));
    // Releasing after each case matters, because assigning a libref again reuses its record and
    // values from the case before could remain in it.
    EXPECT_EQ(deassign("pi"), statusOk);
    EXPECT_EQ(host.livePools(), 1u);
  }
}

TEST_F(LibnameOptions, NativeModeNotesAndLogsWhatItIgnores) {
  ASSERT_EQ(assign("pi", "port=8443 host='h' add_http_header=csrf defer=yes"), statusOk);
  // Port and host are each reported by an issued note, while the header option leaves no code here
  // and appears only in the log, which is searched next.
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{notePortIgnored, noteHostIgnored}));
  bool logged = false;
  for (const auto& line : host.logLines())
    logged |= line.kind == 2 && line.text == "Libname option ADD_HTTP_HEADER was ignored for the PI System on Windows.";
  EXPECT_TRUE(logged);
}

TEST_F(LibnameOptions, WebModeTakesTheHostFromTheEnvironment) {
  mode(true);
  host.setEnv("ZOV_PI_WEB_API_HOST", "env.example");
  ASSERT_EQ(assign("pi", "defer=yes"), statusOk);
  EXPECT_STREQ(library("pi")->host, "env.example");
  // A host option wins over the environment variable, which is still set at this point.
  ASSERT_EQ(assign("pj", "host='given' defer=yes"), statusOk);
  EXPECT_STREQ(library("pj")->host, "given");
  // The environment value is held to the same 253 character limit as the option, and the error
  // names it HOST in capitals.
  host.setEnv("ZOV_PI_WEB_API_HOST", std::string(254, 'e'));
  EXPECT_EQ(assign("pk", "defer=yes"), statusAssignFailed);
  EXPECT_EQ(issuedStatus(0x80201018u)->args, (Args{text("HOST"), integer(253)}));
  EXPECT_EQ(deassign("pi"), statusOk);
  EXPECT_EQ(deassign("pj"), statusOk);
}

TEST_F(LibnameOptions, DeferFollowsDbpromptUnlessGiven) {
  ASSERT_EQ(assign("pi", "dbprompt=yes"), statusOk);
  // dbprompt=yes alone turns defer on.
  EXPECT_EQ(library("pi")->defer, 1u);
  EXPECT_EQ(library("pi")->dbPrompt, 1u);
  EXPECT_TRUE(calls(1).empty()) << "no connect, no prompt at assignment";
  // The opposite mix: dbprompt=no does not cancel a defer=yes given in the same statement.
  ASSERT_EQ(assign("pj", "dbprompt=no defer=yes"), statusOk);
  EXPECT_EQ(library("pj")->defer, 1u);
  EXPECT_EQ(deassign("pi"), statusOk);
  EXPECT_EQ(deassign("pj"), statusOk);
}

TEST_F(LibnameOptions, MaskFpeIsOneWordForEveryLibrary) {
  struct Step {
    const char* libref;
    const char* options;
    uint32_t maskFpe;
  };
  // The word lives in the bridge vector and not in the library, so an assignment without the
  // option finds what the last one left: c still sees the 0 from b, and e the 1 from d. Here auto
  // gives 0. The order of the steps is therefore part of the test.
  const Step steps[] = {{"a", "maskfpe=yes", 1}, {"b", "maskfpe=off", 0}, {"c", "", 0},
                        {"d", "maskfpe=ON", 1},  {"e", "", 1},            {"f", "maskfpe=auto", 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.libref);
    ASSERT_EQ(assign(s.libref, std::string(s.options) + " defer=yes"), statusOk);
    EXPECT_EQ(boundBridgeVector->maskFpe, s.maskFpe);
  }
  // The libraries stay assigned together until here, so the steps above also show one library's
  // option changing the word for the others.
  for (const Step& s : steps) EXPECT_EQ(deassign(s.libref), statusOk);
}

TEST_F(LibnameOptions, ReassignmentReusesTheRecordAndItsConnection) {
  ASSERT_EQ(assign("pi", "server='PISRV02'"), statusOk);
  LibrefConnection* first = library("pi");
  // Names no server, yet the library stays on PISRV02: the record and its connection are kept and
  // only the option value is updated.
  ASSERT_EQ(assign("pi", "dbmax_text=100"), statusOk);
  EXPECT_EQ(library("pi"), first);
  EXPECT_EQ(first->dbmaxText, 100u);
  EXPECT_EQ(calls(1).size(), 1u) << "connected once";
  EXPECT_EQ(shownName, "PISRV02");
  // A failed reassignment releases the library, connection included.
  EXPECT_EQ(assign("pi", "bogus=1"), statusAssignFailed);
  EXPECT_EQ(library("pi"), nullptr);
  EXPECT_EQ(control->liveConnections(), 0);
}

// A library released while its tables are open ends their bridge requests before its
// connection; their close then touches neither the library nor the bridge.
TEST_F(LibnameOptions, ReleaseEndsTheRequestsOfOpenTablesBeforeTheConnection) {
  // The join case needs a column besides the tag, which is why this table has SITE as well.
  zov::defineTable(host, "WORK", "TAGS", {{"TAG", zov::charType, 32}, {"SITE", zov::charType, 8}},
                   {{std::string("SINUSOID"), std::string("north")}});
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> tables;  // member, options
    bool failedReassignment;                                 // else yheldas
  };
  const Case cases[] = {
      {"yheldas under a value table", {{"SINUSOID", ""}}, false},
      {"yheldas under a join and a point list",
       {{"PICOMP", "taglist=work.tags taglist_join=yes"}, {"PIPOINT", ""}}, false},
      {"a failed reassignment under a value table", {{"SINUSOID", ""}}, true},
  };
  // The words under which the bridge records a disconnect and the release of a request.
  constexpr int32_t disconnectWord = 2, freeWord = 8;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(assign("pi", ""), statusOk);
    // One open per table, all held at the same time and closed only after the library has been
    // released.
    std::vector<HostOpen> opens(k.tables.size());
    for (size_t i = 0; i < opens.size(); ++i) {
      ASSERT_EQ(openTable(opens[i], "pi", k.tables[i].first, k.tables[i].second), statusOk);
      ASSERT_EQ(describe(opens[i]), statusOk);
      // Reading a row first makes sure that each table has a bridge request running when the
      // library goes.
      ASSERT_EQ(readRow(opens[i], nullptr), statusOk);
    }
    control->clearCalls();
    if (k.failedReassignment) {
      EXPECT_EQ(assign("pi", "bogus=1"), statusAssignFailed);
    } else {
      EXPECT_EQ(deassign("pi"), statusOk);
    }
    std::vector<int32_t> words;
    for (int32_t i = 0; i < control->callCount(); ++i) words.push_back(control->call(i)->word);
    // One free for each open table and then a single disconnect, so two tables give 8, 8, 2.
    // Comparing the whole list also rules out any other bridge call during the release.
    std::vector<int32_t> expected(opens.size(), freeWord);
    expected.push_back(disconnectWord);
    EXPECT_EQ(words, expected) << "every request ends before its connection";
    EXPECT_EQ(control->liveRequests(), 0);
    EXPECT_EQ(control->liveConnections(), 0);
    EXPECT_EQ(zov::liveHostTables(host), opens.size() > 1 ? 1u : 0u) << "the join's table is the open's";

    control->clearCalls();
    // Both recordings are cleared so that the checks after the loop see only what the late reads
    // and closes did.
    host.clearRecordings();
    for (HostOpen& open : opens) {
      EXPECT_EQ(readRow(open, nullptr), statusUnsupported) << "a closed request delivers no row";
      EXPECT_EQ(closeTable(open), statusOk);
    }
    EXPECT_EQ(control->callCount(), 0) << "the closes call no bridge routine";
    EXPECT_EQ(zov::liveHostTables(host), 0u);
    EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{}) << "nothing to report at close";
    EXPECT_EQ(host.livePools(), 1u) << "only the engine's pool";
  }
}

TEST_F(LibnameOptions, TestOptionsReportConversionsAndAssignNothing) {
  // A server is given too, but the test options take over: each value is converted and printed,
  // and the call returns a status of its own without connecting or leaving a record.
  EXPECT_EQ(assign("pi", "testdate='*' testtime='2026-01-01T00:00:00Z' server='PISRV01'"),
            statusTestOptionsDone);
  ASSERT_EQ(host.printed().size(), 3u);
  EXPECT_EQ(host.printed()[0].number, msgTestTime);
  // The expected text for '*' is a constant, so this check needs a bridge whose current time is
  // fixed.
  EXPECT_EQ(host.printed()[0].args, (Args{text("*"), text("01JAN2026:12:00:00.000")}));
  EXPECT_EQ(host.printed()[1].args, (Args{text("2026-01-01T00:00:00Z"), text("01JAN2026:00:00:00.000")}));
  EXPECT_EQ(host.printed()[2].number, msgTestsDone);
  // One call of word 12 for each of the two conversions.
  EXPECT_EQ(calls(12).size(), 2u);
  EXPECT_TRUE(calls(1).empty());
  EXPECT_EQ(library("pi"), nullptr);
  EXPECT_EQ(host.livePools(), 1u);

  host.clearRecordings();
  // A failed conversion is issued as an error and nothing is printed, not even the closing
  // message, yet the returned status is the same as after success.
  EXPECT_EQ(assign("pi", "testtime='not a time'"), statusTestOptionsDone);
  EXPECT_EQ(host.issued().front().code, 0x802010D7u);
  EXPECT_TRUE(host.printed().empty());

  mode(true);
  host.clearRecordings();
  // Web mode refuses the option with a status of its own, whose argument keeps the spelling
  // TestDate from the statement.
  EXPECT_EQ(assign("pi", "host='h' TestDate='*'"), statusTestOptionInWebMode);
  hostCall<hostIssueStatus>(0, statusTestOptionInWebMode);
  EXPECT_EQ(host.issued().back().args, Args{text("TestDate")});
  EXPECT_EQ(host.livePools(), 1u);
}

TEST_F(LibnameOptions, ReleaseFindsTheLibraryByTheHostsRecord) {
  ASSERT_EQ(assign("pi", "defer=yes"), statusOk);
  LibrefRequest request = libref("pi");
  request.librefId = 0x9999;  // not the word it was assigned with
  // Calls the slot directly, so that the altered request is the one the engine receives.
  EXPECT_EQ(slot<YheldasFn>(EngineSlot::yheldas)(engine, &request), statusOk);
  EXPECT_EQ(library("pi"), nullptr);
  // A second release is an error, so callers cannot treat yheldas as repeatable.
  EXPECT_EQ(deassign("pi"), statusAssignFailed) << "nothing left to release";
}

TEST_F(LibnameOptions, ReleaseDisconnectsAndReportsAFailedDisconnect) {
  ASSERT_EQ(assign("pi", ""), statusOk);
  EXPECT_EQ(shownName, "PISRV01 (default)");
  control->failOperation(2, u"link lost", 1);
  // A failed disconnect does not stop the release: the call still succeeds, the errors are only
  // issued, the disconnect is tried once and the library's pool is freed.
  EXPECT_EQ(deassign("pi"), statusOk);
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{0x802010CAu, 0x8020100Au}));
  EXPECT_EQ(calls(2).size(), 1u);
  EXPECT_EQ(host.livePools(), 1u);
}

}  // namespace
