// PIAF tables through the stand-in host and a scripted zovafnat: the names an open takes, what
// OPEN_TABLE carries, failures at the bridge leaving no table behind, information requests,
// column descriptions by type, rows, positioning, traces, and a library released with its
// tables still open.
#include <cmath>
#include <optional>

#include "tests/afeng/engine_fixture.h"
#include "support/messages.h"
#include "support/transcode.h"
#include "tests/common/host_open.h"

namespace {

// Closed when it goes out of scope, as the host closes what it opened.
struct AFOpen : HostOpenBase {
  // The record's handle is the engine's open table. It is null after a failed open, so tests check
  // the answer before going through this.
  AFOpenTable* table() const { return static_cast<AFOpenTable*>(record.handle); }
  // Closing here also covers a test that a failed ASSERT leaves early. An explicit close does not
  // clear closer, so the close then runs a second time and has to accept an open that is already
  // closed.
  ~AFOpen() {
    if (closer) closer->close(*this);
  }
  // Empty until an open is attempted. An AFOpen that was never used therefore calls nothing when
  // it is destroyed.
  std::optional<HostTableCalls> closer;
};

// The least that passes the option checks for an ELEMENT table: SEARCHBY is required, and
// SEARCHBY=NAME requires NAME in turn.
constexpr char allNames[] = "searchby=name name='*'";

class AFTables : public AFEngineFixture {
 protected:
  // The order matters. beforeStart runs ahead of start() because long member names and the session
  // encoding have to be in place when the engine starts. The clearing comes last, so that tests do
  // not see the calls of the start and the assign.
  void SetUp() override {
    AFEngineFixture::SetUp();
    control->reset();
    beforeStart();
    ASSERT_EQ(start(), statusOk);
    ASSERT_EQ(assign("af", "database='Plant'", "AFSRV01"), statusOk);
    control->clearCalls();
    host.clearRecordings();
  }
  // A test may have released the library itself, as DeassignBeforeCloseClosesAtTheBridgeFirst
  // does. The lookup keeps that from being reported as a failed deassign.
  void TearDown() override {
    if (library("af")) {
      EXPECT_EQ(deassign("af"), statusOk);
    }
    AFEngineFixture::TearDown();
  }
  // Derived fixtures set host options here, after the host exists and before the engine starts.
  virtual void beforeStart() {}
  StatusCode close(AFOpen& o) { return tables().close(o); }

  // Built anew for each call from the current engine pointer, so that nothing here keeps a pointer
  // from before start().
  HostTableCalls tables() { return {&afEngineVector, engine, &host}; }
  StatusCode open(AFOpen& o, const std::string& name, const std::string& options = allNames,
                  uint32_t mode = openInput, const std::string& lib = "af") {
    // Set before the open is tried, so that a failed open is closed as well when o goes out of
    // scope.
    o.closer = tables();
    return tables().open(o, member(lib, name), options, mode);
  }
  // Answers the open's failure when there is one and the description's status otherwise. A test
  // that needs to tell the two apart calls them separately.
  StatusCode openDescribed(AFOpen& o, const std::string& name = "ELEMENT", const std::string& options = allNames) {
    if (StatusCode rc = open(o, name, options)) return rc;
    return tables().describe(o);
  }
  // ExecuteAFAction calls of one action.
  std::vector<NativeAFCall> actions(uint32_t action) const {
    std::vector<NativeAFCall> found;
    for (const NativeAFCall& c : calls(wExecuteAction))
      if (c.action == action) found.push_back(c);
    return found;
  }
  // The action codes in the order they reached the bridge, for tests about what must follow what,
  // such as CLOSE_TABLE after a failed GET_NVARS.
  std::vector<uint32_t> actionOrder() const {
    std::vector<uint32_t> order;
    for (const NativeAFCall& c : calls(wExecuteAction)) order.push_back(c.action);
    return order;
  }
  std::string firstArg(uint32_t code) const {
    const zov::IssuedStatus* s = issuedStatus(code);
    if (!s || s->args.empty()) return "<none>";
    return s->args[0].substr(0, s->args[0].find('\0'));
  }
  // Opens by each member name case, with or without long member names running.
  void expectMemberNames(bool longNames);
  std::vector<std::string> traceWith(const std::string& part) const {
    std::vector<std::string> lines;
    for (const std::string& l : host.traceLines())
      if (l.find(part) != std::string::npos) lines.push_back(l);
    return lines;
  }
};

// ---- opening ---------------------------------------------------------------------------------

TEST_F(AFTables, NamesPickTheKindOrFailBeforeTheBridge) {
  // A refusal shows at three levels that are checked apart: what the open answers, the statuses
  // issued on the way and the messages printed. START on an ELEMENT table prints
  // afMsgOptionNotAllowed, issues afStatusChecksFailed and answers afStatusOpenFailed.
  struct Case {
    const char* name;
    const char* options;
    uint32_t answer;
    uint32_t kind;          // on success
    const char* label;      // on success
    std::vector<uint32_t> issued;
    std::vector<uint32_t> printed;
  };
  const Case cases[] = {
      {"elements", allNames, statusOk, ELEMENT, "Elements", {}, {}},
      {"ELEMENT_ATTRIBUTES", allNames, statusOk, ELEMENT_ATTRIBUTE, "Element Attributes", {}, {}},
      {"EventFrame", allNames, statusOk, EVENTFRAME, "Event Frames", {}, {}},
      {"TSDATA_PIPOINTS", allNames, afStatusOpenFailed, 0, nullptr, {afStatusUnknownTable}, {}},
      {"ELEMENT", "searchby=name name=Pump* start=x", afStatusOpenFailed, 0, nullptr, {afStatusChecksFailed},
       {afMsgOptionNotAllowed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One bridge and one host serve every case, so the recordings of the case before have to go
    // first.
    control->clearCalls();
    host.clearRecordings();
    AFOpen o;
    ASSERT_EQ(open(o, c.name, c.options), c.answer);
    EXPECT_EQ(o.member.options, nullptr) << "the option list is released on every way out";
    EXPECT_EQ(issuedCodes(), c.issued);
    std::vector<uint32_t> printed;
    for (const auto& p : host.printed()) printed.push_back(p.number);
    EXPECT_EQ(printed, c.printed);
    if (c.answer != statusOk) {
      EXPECT_TRUE(calls(wExecuteAction).empty()) << "nothing reaches the bridge";
      EXPECT_EQ(o.record.handle, nullptr);
      // Closing an open that failed is allowed and needs no handle.
      close(o);
      continue;
    }
    AFOpenTable* t = o.table();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->action.table, c.kind);
    EXPECT_EQ(std::string(o.record.dataSetType, 8), "VIRTUAL ");
    EXPECT_EQ(std::string(o.record.label, o.record.labelLength), c.label);
    // The label goes to two places the host reads, the table's record and the member request it
    // passed in. Both are bounded by a length and not by a terminator.
    EXPECT_EQ(std::string(o.member.label, static_cast<size_t>(o.member.labelLength)), c.label);
    EXPECT_EQ(wide(t->action.description), std::u16string(c.label, c.label + std::strlen(c.label)));
    EXPECT_EQ(o.record.variableCount, t->action.columnCount);
    // The column count is asked for at the open, while GET_VARS waits until the columns are
    // described.
    EXPECT_EQ(actionOrder(), (std::vector<uint32_t>{OPEN_TABLE, GET_NVARS}));
    EXPECT_EQ(close(o), statusOk);
    EXPECT_EQ(control->liveTables(), 0);
  }
}

TEST_F(AFTables, OpenTableCarriesTheOptionsAndTheLibrarysHandles) {
  // A second library on the same server and database whose own options differ, so that flags taken
  // from a library can be told from flags taken from the table's options.
  ASSERT_EQ(assign("af2", "database='Plant' hideoptvars=yes timezone=gmt", "AFSRV01"), statusOk);
  struct Case {
    const char* lib;
    const char* options;
    uint32_t flags;
  };
  const Case cases[] = {
      {"af", allNames, 0},
      {"af2", allNames, AF_DEFAULT_COLUMNS_ONLY | AF_TIMES_GMT},
      {"af", "searchby=name name='*' hideoptvars=yes", AF_DEFAULT_COLUMNS_ONLY},
      {"af", "searchby=name name='*' timezone=utc", AF_TIMES_GMT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lib) + " " + c.options);
    control->clearCalls();
    AFOpen o;
    ASSERT_EQ(open(o, "ELEMENT", c.options, openInput, c.lib), statusOk);
    std::vector<NativeAFCall> sent = actions(OPEN_TABLE);
    ASSERT_EQ(sent.size(), 1u);
    // Either source is enough to set a flag: af2 sets both through its assign, and the last two
    // cases set one each through the table's options.
    EXPECT_EQ(sent[0].flags, c.flags);
    // No case gives CHILD or a summary option, so these three are the values an open sends by
    // default.
    EXPECT_EQ(sent[0].children, AF_CHILDREN_ALL);
    EXPECT_EQ(sent[0].summaryTypes, AF_SUMMARY_ALL);
    EXPECT_EQ(sent[0].calculationBasis, AF_BASIS_TIME_WEIGHTED);
    EXPECT_EQ(sent[0].searchBy, AF_SEARCH_NAME);
    EXPECT_TRUE(sent[0].serverHandleGiven && sent[0].databaseHandleGiven);
    // The handles must be those of the library named in the open. With two libraries assigned, a
    // mix-up would show here.
    EXPECT_EQ(sent[0].serverHandle, library(c.lib)->serverHandle);
    EXPECT_EQ(sent[0].databaseHandle, library(c.lib)->databaseHandle);
    // Compared by bytes, because a floating-point comparison would say nothing about the bits of a
    // missing value and fails for a NaN even against itself.
    EXPECT_EQ(std::memcmp(&sent[0].createdTime, &hostMissingBits, 8), 0) << "sent as missing";
    EXPECT_EQ(std::memcmp(&sent[0].modifiedTime, &hostMissingBits, 8), 0) << "sent as missing";
    EXPECT_EQ(o.table()->action.databaseHandle, library(c.lib)->databaseHandle);
    EXPECT_EQ(std::memcmp(&o.table()->info.created, &hostMissingBits, 8), 0) << "the bridge gave no dates";
    // The bridge offers five columns for this kind, three of which are default ones. The flag
    // therefore shows in the count that GET_NVARS answers.
    EXPECT_EQ(o.record.variableCount, (c.flags & AF_DEFAULT_COLUMNS_ONLY) ? 3u : 5u);
    close(o);
  }
  // DESC reaches the bridge at OPEN_TABLE; the open then holds the kind's label.
  control->clearCalls();
  AFOpen o;
  ASSERT_EQ(open(o, "ELEMENT", "searchby=name name='*' desc='Pumps of area 1'"), statusOk);
  // The recorded call keeps what was sent, whereas the table's own record has been overwritten by
  // the time the open returns. The two lines therefore expect different texts.
  EXPECT_EQ(wide(actions(OPEN_TABLE).at(0).description), u"Pumps of area 1");
  EXPECT_EQ(wide(o.table()->action.description), u"Elements");
  close(o);
  EXPECT_EQ(deassign("af2"), statusOk);
}

// A column count no host table holds is the bridge's failure at GET_NVARS, though it gave no
// text: nothing is sized from it.
TEST_F(AFTables, FailuresAtTheBridgeLeaveNoTableBehind) {
  // The action that is scripted to fail and the one named in the report are separate fields: a
  // count that is too large comes from a call that succeeded at the bridge, and the engine still
  // reports it as a failure of GET_NVARS.
  struct Case {
    const char* label;
    uint32_t failing;     // the action scripted to fail with a text; 0: none
    int64_t columnCount;  // GET_NVARS's answer; -1: the kind's own
    uint32_t failed;      // the action the failure names
    const char* line;     // the bridge's text as the failure shows it
    std::vector<uint32_t> sent;
  };
  // Once OPEN_TABLE has succeeded the bridge holds a table, so any later failure has to send
  // CLOSE_TABLE. When OPEN_TABLE itself fails there is nothing to close, and it is the one action
  // sent.
  const std::vector<uint32_t> opened = {OPEN_TABLE, GET_NVARS, CLOSE_TABLE};
  const Case cases[] = {
      {"OPEN_TABLE", OPEN_TABLE, -1, OPEN_TABLE, "The server went away.", {OPEN_TABLE}},
      {"GET_NVARS", GET_NVARS, -1, GET_NVARS, "The server went away.", opened},
      {"a count of 0xFFFFFFFF", 0, 0xFFFFFFFF, GET_NVARS, "", opened},
      {"one column more than a host table holds", 0, int64_t{hostColumnsMax} + 1, GET_NVARS, "", opened},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    control->clearCalls();
    host.clearRecordings();
    // The last argument is how many calls fail. With 1 the failure is used up by this open and
    // does not reach the next case.
    if (c.failing) control->failAction(c.failing, u"The server went away.", 1);
    control->answerColumnCount(c.columnCount);
    AFOpen o;
    ASSERT_EQ(open(o, "ELEMENT"), afStatusOpenFailed);
    // Put back before the checks, so that an expectation that ends the test early cannot leave the
    // scripted count in force.
    control->answerColumnCount(-1);
    // The order is part of the check: the failing action, the bridge's text, then the general
    // status. The line for the text is issued even when the text is empty.
    EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{afActionFailed, statusBridgeLine, afStatusChecksFailed}));
    EXPECT_EQ(firstArg(afActionFailed), afActionName[c.failed]);
    EXPECT_EQ(firstArg(statusBridgeLine), c.line);
    EXPECT_EQ(actionOrder(), c.sent);
    EXPECT_EQ(control->liveTables(), 0) << "no bridge table is live after a failed open";
    EXPECT_EQ(o.record.handle, nullptr);
    EXPECT_EQ(o.member.options, nullptr);
    close(o);
  }

  // As many columns as a host table holds are taken.
  control->answerColumnCount(hostColumnsMax);
  AFOpen most;
  ASSERT_EQ(open(most, "ELEMENT"), statusOk);
  control->answerColumnCount(-1);
  EXPECT_EQ(most.record.variableCount, hostColumnsMax);
  EXPECT_EQ(close(most), statusOk);
}

// Opens that end before the options are read (no library, its deferred connect failing) give
// the option list's pool back all the same.
TEST_F(AFTables, OpensEndingBeforeTheOptionsLeaveNoOptionList) {
  // With defer=yes the assign succeeds without connecting. The connect happens at the first open,
  // which is how it can fail inside yoeopen.
  ASSERT_EQ(assign("afd", "database='Plant' defer=yes", "AFSRV01"), statusOk);
  struct Case {
    const char* label;
    const char* lib;
    int32_t failingWord;  // the bridge operation scripted to fail; -1: none
    StatusCode answer;
  };
  const Case cases[] = {
      {"an unknown library", "zz", -1, statusNoConnection},
      {"a deferred library whose server connect fails", "afd", wConnectServer, statusAssignFailed},
      {"a deferred library whose database connect fails", "afd", wConnectDatabase, statusAssignFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    control->clearCalls();
    host.clearRecordings();
    // Counted before the open and compared after the close, so that the pools of the engine and of
    // the three libraries do not matter.
    const size_t pools = host.livePools();
    if (c.failingWord >= 0) control->failOperation(c.failingWord, u"The server went away.", 1);
    AFOpen o;
    // An unknown library answers that there is no connection, whereas a failing deferred connect
    // answers as a failed assign would.
    EXPECT_EQ(open(o, "ELEMENT", allNames, openInput, c.lib), c.answer);
    EXPECT_EQ(o.member.options, nullptr);
    EXPECT_EQ(o.record.handle, nullptr);
    EXPECT_TRUE(calls(wExecuteAction).empty());
    if (c.failingWord >= 0) {
      EXPECT_EQ(calls(c.failingWord).size(), 1u) << "the connect ran inside yoeopen";
    }
    close(o);
    EXPECT_EQ(host.livePools(), pools) << "the open's pool and the option list's pool are gone";
  }
  // In the last case the server connect had succeeded before the database connect failed. A count
  // of 1 shows that this server was disconnected again.
  EXPECT_EQ(control->liveServers(), 1) << "af's only";
  EXPECT_EQ(deassign("afd"), statusOk);
}

TEST_F(AFTables, UnknownLibraryAndLongNamesOff) {
  AFOpen unknown;
  EXPECT_EQ(open(unknown, "ELEMENT", allNames, openInput, "zz"), statusNoConnection);
  EXPECT_EQ(unknown.member.options, nullptr);
  EXPECT_TRUE(calls(wExecuteAction).empty());

  // Without long names the 32-byte member name decides, whatever long name the host gives.
  MemberRequest m = member("af", "ELEMENT");
  // A name that matches no table kind. If it were used, the open would fail, so a successful open
  // proves that it was ignored.
  char longName[] = "NOT_A_TABLE_AT_ALL";
  m.flags |= memberHasLongName;
  m.longName = longName;
  m.longNameLength = static_cast<int16_t>(std::strlen(longName));
  AFOpen o;
  // This test passes its own member request and bypasses the fixture's open, so it has to set
  // closer itself.
  o.closer = tables();
  ASSERT_EQ(tables().open(o, m, allNames), statusOk);
  EXPECT_EQ(std::string(o.table()->memberName), "ELEMENT");
}

// A host's own data set label reaches the bridge at OPEN_TABLE in a create open, DESC
// otherwise; whatever the bridge was told, the open then holds the kind's label.
TEST_F(AFTables, TheBridgeSeesTheHostsLabelThenTheKindsLabel) {
  constexpr char withDesc[] = "searchby=name name='*' desc='From DESC'";
  // The two sources of a description compete. The host's label counts with openCreate and wins
  // over DESC there. Without openCreate it is ignored, and DESC is sent if given. With neither,
  // the description is a null pointer and not an empty text.
  struct Case {
    const char* label;
    const char* options;
    const char* hostLabel;
    uint32_t mode;
    const char16_t* sent;  // description at OPEN_TABLE; NULL: none
  };
  const Case cases[] = {
      {"no label", allNames, "", openInput, nullptr},
      {"the host's label", allNames, "Pumps by area", openInput | openCreate, u"Pumps by area"},
      {"the host's label over DESC", withDesc, "Pumps by area", openInput | openCreate, u"Pumps by area"},
      {"a label outside a create open", withDesc, "Pumps by area", openInput, u"From DESC"},
      {"a create open without a label", allNames, "", openInput | openCreate, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    control->clearCalls();
    AFOpen o;
    o.label = c.hostLabel;
    ASSERT_EQ(open(o, "ELEMENT", c.options, c.mode), statusOk);
    const std::vector<NativeAFCall> sent = actions(OPEN_TABLE);
    ASSERT_EQ(sent.size(), 1u);
    // Compares whether each side is null before any text is read, so that a description that is
    // absent is never passed to wide().
    EXPECT_EQ(sent[0].description == nullptr, c.sent == nullptr);
    if (c.sent) {
      EXPECT_EQ(wide(sent[0].description), c.sent);
    }
    // The same result in every case, whatever was sent: the label of the kind replaces the
    // description after the bridge has been told.
    EXPECT_EQ(wide(o.table()->action.description), u"Elements");
    EXPECT_EQ(std::string(o.record.label, o.record.labelLength), "Elements");
    EXPECT_EQ(std::string(o.member.label, static_cast<size_t>(o.member.labelLength)), "Elements");
    EXPECT_EQ(close(o), statusOk);
  }
}

// Every allocation and every conversion of an open failing in turn: the open fails and leaves
// no record, no bridge table and no option list; once OPEN_TABLE went out, CLOSE_TABLE follows.
// The kind's label failing after GET_NVARS answers what failed (no memory, or the conversion's
// own code) and issues nothing.
TEST_F(AFTables, EachFailedAllocationOrConversionLeavesNothingBehind) {
  // The way to inject a failure is a member function pointer, so one loop serves both kinds. The
  // answer expected for a failing label differs: no memory for an allocation, the conversion's own
  // code for a conversion.
  struct Case {
    const char* label;
    void (zov::Host::*failNth)(int);
    StatusCode labelFailed;  // the answer when the kind's label fails
  };
  const Case cases[] = {{"allocation", &zov::Host::failPoolAlloc, statusOutOfMemory},
                        {"conversion", &zov::Host::failTranscoder, statusConversionFailed}};
  const std::vector<uint32_t> opened = {OPEN_TABLE, GET_NVARS, CLOSE_TABLE};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int beforeBridge = 0, afterCounts = 0;
    // Fails the first allocation or conversion, then the second and so on, each on a fresh open.
    // The first open that succeeds has fewer failure points than nth, so all of them have been
    // visited and the loop ends.
    for (int nth = 1;; ++nth) {
      // Without this bound, an open that kept failing for another reason would loop forever.
      ASSERT_LT(nth, 200) << "the open succeeds once every failure point is passed";
      SCOPED_TRACE(nth);
      control->clearCalls();
      host.clearRecordings();
      const size_t pools = host.livePools();
      AFOpen o;
      o.closer = tables();
      // The request and its option text are prepared before the failure is armed, so the count
      // covers what openPrepared does and not the test's own preparation.
      ASSERT_EQ(tables().prepare(o, member("af", "ELEMENT"), "searchby=name name='Pump*' desc='Pumps'"), statusOk);
      (host.*c.failNth)(nth);
      StatusCode answer = tables().openPrepared(o);
      (host.*c.failNth)(0);
      if (answer == statusOk) {
        EXPECT_EQ(close(o), statusOk);
        break;
      }
      EXPECT_EQ(o.record.handle, nullptr);
      EXPECT_EQ(o.member.options, nullptr);
      EXPECT_EQ(control->liveTables(), 0) << "no bridge table is live";
      const std::vector<uint32_t> sent = actionOrder();
      // No action sent means the failure came before the bridge was reached. No CLOSE_TABLE is due
      // then, and the counters split the two phases.
      if (sent.empty()) {
        ++beforeBridge;
        if (answer == afStatusOpenFailed)
          EXPECT_FALSE(host.issued().empty()) << "the failure is reported before the generic answer";
        else
          EXPECT_EQ(answer, statusOutOfMemory);
      } else {
        ++afterCounts;
        EXPECT_EQ(sent, opened);
        // After GET_NVARS the plain cause is returned, not afStatusOpenFailed, and the next line
        // checks that nothing was issued either.
        EXPECT_EQ(answer, c.labelFailed);
        EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{});
      }
      close(o);
      // The count was taken at the top of this pass, so a pool lost at one failure point is
      // reported with its nth and does not add up unseen.
      EXPECT_EQ(host.livePools(), pools) << "the open's pool and the option list's pool are gone";
    }
    // Guards against a loop that tests nothing: if the injection had no effect, the first open
    // would succeed and this count would be 0.
    EXPECT_GT(beforeBridge, 0);
    EXPECT_EQ(afterCounts, 1) << "the kind's label is the one failure point after GET_NVARS";
  }
}

// The member name an open takes: the long one only when the engine runs with long member names
// and the host flags one; else the 32-byte name, whatever long name comes with it.
struct MemberNameCase {
  // Each case holds two expected results, one for each setting of the engine, so that the same
  // inputs run under both fixtures.
  const char* label;
  const char* shortName;
  const char* longName;  // NULL: none
  bool flagged;
  // The name is compared as the open stored it, in the case the host gave: "Element" stays
  // "Element" although it finds the kind ELEMENT.
  struct Taken {
    const char* name;  // NULL: no table of that name
    uint32_t kind;
  } off, on;           // without long member names, and with them
};
const MemberNameCase memberNameCases[] = {
    {"short name only", "ELEMENT", nullptr, false, {"ELEMENT", ELEMENT}, {"ELEMENT", ELEMENT}},
    {"a long name", "ELEMENT", "EVENTFRAME_ATTRIBUTES", true, {"ELEMENT", ELEMENT},
     {"EVENTFRAME_ATTRIBUTES", EVENTFRAME_ATTRIBUTE}},
    {"a long name not flagged", "ELEMENT", "EVENTFRAME_ATTRIBUTES", false, {"ELEMENT", ELEMENT}, {"ELEMENT", ELEMENT}},
    {"a long name of no table", "Element", "NOT_A_TABLE_AT_ALL", true, {"Element", ELEMENT}, {nullptr, 0}},
    {"a flag without a long name", "EVENTFRAMES", nullptr, true, {"EVENTFRAMES", EVENTFRAME},
     {"EVENTFRAMES", EVENTFRAME}},
};

void AFTables::expectMemberNames(bool longNames) {
  // Checks the premise first. If the host option had not reached the engine, the cases would be
  // compared with the wrong column of results.
  ASSERT_EQ(afEngineAttributes->longMemberNames, longNames ? 1u : 0u);
  for (const MemberNameCase& c : memberNameCases) {
    SCOPED_TRACE(c.label);
    host.clearRecordings();
    MemberRequest m = member("af", c.shortName);
    // Declared before o and so destroyed after it: the request points into this string, which has
    // to live until the open is closed.
    std::string longName = c.longName ? c.longName : "";
    // The flag and the pointer are set independently, because two of the cases need one without
    // the other.
    if (c.flagged) m.flags |= memberHasLongName;
    if (c.longName) {
      m.longName = longName.data();
      m.longNameLength = static_cast<int16_t>(longName.size());
    }
    const MemberNameCase::Taken& taken = longNames ? c.on : c.off;
    AFOpen o;
    o.closer = tables();
    StatusCode answer = tables().open(o, m, allNames);
    // A long name that is taken but matches no kind fails the open. There is no second try with
    // the short name, even though "Element" would have matched.
    if (!taken.name) {
      EXPECT_EQ(answer, afStatusOpenFailed);
      EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{afStatusUnknownTable});
      continue;
    }
    ASSERT_EQ(answer, statusOk);
    EXPECT_EQ(std::string(o.table()->memberName), taken.name);
    EXPECT_EQ(o.table()->action.table, taken.kind);
    EXPECT_EQ(o.member.memberNameLength, static_cast<int16_t>(std::strlen(c.shortName))) << "the host's names stay";
    // The pointer itself is compared: the engine picks a name for its own record and leaves the
    // host's request as it was.
    EXPECT_EQ(o.member.longName, c.longName ? longName.data() : nullptr);
  }
}

TEST_F(AFTables, LongNamesOffTakeThe32ByteName) { expectMemberNames(false); }

// The option has to be set before start(), which is why this is a fixture of its own and not a
// line in the test.
class AFTablesLongNames : public AFTables {
  void beforeStart() override { host.setHostOption("VALIDMEMNAME", "EXTENDLONG"); }
};

TEST_F(AFTablesLongNames, LongNamesOnTakeTheFlaggedLongName) { expectMemberNames(true); }

// ---- information requests ------------------------------------------------------------------

TEST_F(AFTables, InformationRequests) {
  AFOpen o;
  ASSERT_EQ(openDescribed(o), statusOk);
  // Calls the engine's slot directly, so that each request's raw buffer is under the test's
  // control.
  auto info = [&](int32_t op, void* buffer) { return slot<YoeinfoFn>(EngineSlot::yoeinfo)(&o.record, op, buffer); };
  // Both answers are 8 bytes padded with blanks and have no terminator, hence the explicit length
  // of 8 in the comparisons.
  char type[8] = {}, engineName[8] = {};
  uint32_t recordId = 0;
  ASSERT_EQ(info(XO_TYPE, type), statusOk);
  EXPECT_EQ(std::string(type, 8), "VIRTUAL ");
  ASSERT_EQ(info(XO_ENGINE, engineName), statusOk);
  EXPECT_EQ(std::string(engineName, 8), "PIAF    ");
  ASSERT_EQ(info(XO_LRID, &recordId), statusOk);
  EXPECT_EQ(recordId, 48u);

  char label[labelRecordBytes] = {};
  // The label buffer starts with a two-byte length and the text follows it. It is filled correctly
  // here, so the refusal below is about the request and not about its content.
  uint16_t length = 3;
  std::memcpy(label, &length, 2);
  std::memcpy(label + 2, "New", 3);
  EXPECT_EQ(info(XO_SLABEL, label), statusUnsupported);
  TableInfo all{};
  std::memcpy(all.dataSetType, "OTHER   ", 8);
  all.labelLength = 3;
  std::memcpy(all.label, "New", 3);
  // XO_SALL succeeds although it applies just a part: the data set type is taken and the label
  // sent along is dropped.
  EXPECT_EQ(info(XO_SALL, &all), statusOk);
  EXPECT_EQ(std::string(o.table()->info.dataSetType, 8), "OTHER   ") << "XO_SALL takes the type";
  EXPECT_EQ(std::string(o.table()->info.label, 8), "Elements") << "and no label";
  EXPECT_TRUE(calls(wExecuteAction).size() == 3u) << "no bridge call beyond the open's and GET_VARS";

  // The count is -1 before any read. After that it stays one behind the rows returned: two reads
  // answer 1, the rewind changes nothing, and a third read answers 2.
  int64_t rows = 0;
  ASSERT_EQ(info(XO_NOBS, &rows), statusOk);
  EXPECT_EQ(rows, -1);
  std::vector<std::string> row;
  ASSERT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusOk);
  ASSERT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusOk);
  info(XO_NOBS, &rows);
  EXPECT_EQ(rows, 1);
  ASSERT_EQ(tables().point(o, XO_BOD), statusOk);
  info(XO_NOBS, &rows);
  EXPECT_EQ(rows, 1) << "a rewind keeps the count";
  ASSERT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusOk);
  info(XO_NOBS, &rows);
  EXPECT_EQ(rows, 2);
}

// ---- columns -------------------------------------------------------------------------------

const NativeAFColumn scriptedColumns[] = {
    {u"Name", AF_COLUMN_CHARACTER, 259, 0}, {u"ID", AF_COLUMN_GUID, 36, 0},   {u"Value", AF_COLUMN_NUMERIC, 8, 0},
    {u"Time", AF_COLUMN_DATETIME, 8, 0},    {u"Odd", 9, 8, 0},                {u"Nothing", AF_COLUMN_NONE, 8, 0},
};
// The bits form a NaN, since the exponent is all ones and the fraction is not zero. The value is
// built from its bits because the exact pattern matters, and it has to be compared by bits, as a
// NaN is unequal even to itself.
double missing() {
  double v;
  uint64_t bits = 0xFFFFD10000000000ull;
  std::memcpy(&v, &bits, 8);
  return v;
}
// Two rows over six columns, whose last two have a type the engine leaves out. Each cell carries a
// number or a text, according to its column. The second row's time is missing, so both a normal
// and a missing date can be read from the same table.
void scriptElements(const ZovafnatControl* control) {
  control->setColumns(ELEMENT, scriptedColumns, 6, 6);
  const NativeAFCell first[] = {{0, u"Pump01"}, {0, u"00000000-0000-0000-0000-000000000001"},
                                {12.5, nullptr}, {2'000'000'000.0, nullptr}, {1, nullptr}, {2, nullptr}};
  const NativeAFCell second[] = {{0, u"Pump02"}, {0, u"00000000-0000-0000-0000-000000000002"},
                                 {13.5, nullptr}, {missing(), nullptr}, {1, nullptr}, {2, nullptr}};
  control->addRow(ELEMENT, first);
  control->addRow(ELEMENT, second);
}

TEST_F(AFTables, ColumnsByType) {
  scriptElements(control);
  struct Case {
    const char* label;
    bool longCharacters;
    uint8_t nameType;
  };
  // The same table is opened once for each case, and the first read of each open gives Pump01: a
  // new open starts at the first row.
  for (const Case& c : {Case{"plain", false, nameTypeCharacter}, Case{"long characters", true, nameTypeLong}}) {
    SCOPED_TRACE(c.label);
    host.clearRecordings();
    AFOpen o;
    ASSERT_EQ(open(o, "ELEMENT", "searchby=name name='*' dbmax_text=10"), statusOk);
    // Whether long characters are wanted is told when the columns are described, not at the open.
    ASSERT_EQ(tables().describe(o, c.longCharacters), statusOk);
    const NameDesc& name = o.column(0);
    EXPECT_EQ(name.type, c.nameType);
    EXPECT_EQ(std::string(name.format, name.formatNameLength), "$");
    // DBMAX_TEXT=10 cuts the width from the bridge's 259 to 10. The GUID keeps its 36 below, so
    // this limit does not shorten it.
    EXPECT_EQ(name.formatWidth, 10);
    // A long character column states its size in longMaxChars and a plain one in length. The limit
    // must land in the field that belongs to the type.
    EXPECT_EQ(c.longCharacters ? name.longMaxChars : name.length, 10u);
    EXPECT_EQ(o.column(1).type, nameTypeCharacter) << "a GUID is never long";
    EXPECT_EQ(o.column(1).length, 36u);
    EXPECT_EQ(o.column(2).type, nameTypeNumeric);
    EXPECT_EQ(o.column(2).format, nullptr);
    EXPECT_EQ(std::string(o.column(3).format, o.column(3).formatNameLength), "DATETIME");
    EXPECT_EQ(o.column(3).formatWidth, 22);
    EXPECT_EQ(o.column(3).formatDecimals, 3);
    EXPECT_EQ(o.column(3).timeClass, timeClassDatetime);
    // Columns of type 9 and of type NONE keep their places in the arrays, so the indexes of the
    // others do not shift. They have no descriptor and are marked unwanted, and their type is set
    // to NONE so that the bridge skips them.
    for (size_t i : {4u, 5u}) {
      EXPECT_EQ(o.record.descriptors[i], nullptr);
      EXPECT_TRUE(o.map[i].flags & varMapUnwanted);
      EXPECT_EQ(o.table()->action.columns[i].type, AF_COLUMN_NONE);
    }
    // Type 9 is unknown and is reported once. NONE is a known type and is left out without a
    // message.
    ASSERT_EQ(host.printed().size(), 1u) << "only the unknown type is reported";
    EXPECT_EQ(host.printed()[0].number, afMsgColumnTypeUnknown);
    EXPECT_EQ(host.printed()[0].args, std::vector<std::string>{text("Odd")});
    uint32_t rowLength = 0;
    // The engine answers the row length by this call, and it must agree with the two places that
    // already hold it. A difference would let the host and the engine place values at different
    // offsets.
    slot<YveprjeFn>(EngineSlot::yveprje)(&o.record, &rowLength);
    EXPECT_EQ(rowLength, o.table()->info.rowLength);
    EXPECT_EQ(o.record.observationLength, rowLength);

    std::vector<std::string> row;
    ASSERT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusOk);
    // Four values for six columns: the two that were left out have no place in the row at all.
    EXPECT_EQ(row, (std::vector<std::string>{"Pump01", "00000000-0000-0000-0000-000000000001", "12.5", "2000000000"}));
    close(o);
  }
}

TEST_F(AFTables, ADeselectedColumnIsNeverFilledAndASecondDescriptionAsksAgain) {
  scriptElements(control);
  AFOpen o;
  ASSERT_EQ(open(o, "ELEMENT"), statusOk);
  // Has to be set before describe, because the choice of columns is applied while the descriptors
  // are being made.
  o.deselect = {"ID"};
  ASSERT_EQ(tables().describe(o), statusOk);
  AFOpenTable* t = o.table();
  EXPECT_EQ(t->action.columns[1].type, AF_COLUMN_NONE) << "the bridge does not fill it";
  EXPECT_EQ(t->action.columns[1].text, nullptr) << "no text buffer";
  std::vector<std::string> row;
  ASSERT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusOk);
  EXPECT_EQ(row, (std::vector<std::string>{"Pump01", "12.5", "2000000000"}));
  ASSERT_EQ(actions(GET_NEXT_ROW).size(), 1u);
  // One bit for each column, the lowest for the first: Name is bit 0, Value bit 2 and Time bit 3,
  // which gives 1101. Bit 1 for ID is clear.
  EXPECT_EQ(actions(GET_NEXT_ROW)[0].filledColumns, 0b1101u) << "Name, Value, Time: neither ID nor types 9 and 0";

  // Kept for comparing addresses after the second description, not for reading through.
  const AFColumnDesc* first = t->action.columns;
  o.deselect.clear();
  ASSERT_EQ(tables().describe(o), statusOk);
  EXPECT_NE(t->action.columns, first) << "a fresh descriptor array";
  EXPECT_EQ(actions(GET_VARS).size(), 2u);
  EXPECT_EQ(t->action.columns[1].type, AF_COLUMN_GUID);
  ASSERT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusOk);
  // The second description does not rewind: the read goes on with row 2. The time of that row is
  // missing and shows as a period.
  EXPECT_EQ(row, (std::vector<std::string>{"Pump02", "00000000-0000-0000-0000-000000000002", "13.5", "."}));
  EXPECT_EQ(actions(GET_NEXT_ROW).at(1).filledColumns, 0b1111u) << "ID selected again";
}

// The length comes from the bridge and sizes the buffers, so it is forced into a range: -5 and 0
// become 1, and 100000 becomes 4000.
TEST_F(AFTables, BridgeLengthsAreClamped) {
  struct Case {
    int32_t length;
    const char* options;
    uint32_t described;
  };
  const Case cases[] = {{-5, allNames, 1}, {0, allNames, 1}, {100000, "searchby=name name='*' dbmax_text=4000", 4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const NativeAFColumn columns[] = {{u"Name", AF_COLUMN_CHARACTER, c.length, 0}, {u"ID", AF_COLUMN_GUID, c.length, 0}};
    control->setColumns(ELEMENT, columns, 2, 2);
    const NativeAFCell cells[] = {{0, u"Pump01"}, {0, u"0001"}};
    control->addRow(ELEMENT, cells);
    AFOpen o;
    ASSERT_EQ(openDescribed(o, "ELEMENT", c.options), statusOk);
    EXPECT_EQ(o.column(0).length, c.described);
    EXPECT_EQ(o.column(1).length, c.described);
    std::vector<std::string> row;
    // The text is longer than a column of length 1 can hold. The read must still succeed, so here
    // only its status is checked.
    ASSERT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusOk);
    close(o);
  }
}

TEST_F(AFTables, UnterminatedNamesAndOverlongTextsStayInsideTheBuffers) {
  scriptElements(control);
  // The bridge now writes names without a terminator and texts longer than their columns, so the
  // engine has to find the ends by its own limits.
  control->writeUnbounded(afUnboundedNames | afUnboundedTexts);
  AFOpen o;
  ASSERT_EQ(openDescribed(o, "ELEMENT", "searchby=name name='*' dbmax_text=10"), statusOk);
  const NameDesc& name = o.column(0);
  // 4 letters of the name and 28 of the filler make 32, the most a column name may take.
  EXPECT_EQ(std::string(name.name, name.nameLength), "Name" + std::string(28, 'N')) << "cut to 32 bytes";
  std::vector<std::vector<std::string>> rows = tables().readRows(o, nullptr, XO_GETSEQ);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], std::string(10, 'T'));
  EXPECT_EQ(rows[0][1], std::string(36, 'T'));
  // The cut is noted at the close and not at the read, so the recordings are cleared just before
  // it.
  host.clearRecordings();
  ASSERT_EQ(close(o), statusOk);
  const zov::IssuedStatus* cut = issuedStatus(noteTextsCut);
  ASSERT_NE(cut, nullptr);
  int64_t count = 0, firstRow = 0;
  int32_t longest = 0;
  // The arguments are raw bytes, two 64-bit counts and a 32-bit length, and memcpy avoids reading
  // them from an address that may not be aligned. The at() call throws if an argument is absent.
  std::memcpy(&count, cut->args.at(0).data(), 8);
  std::memcpy(&firstRow, cut->args.at(1).data(), 8);
  std::memcpy(&longest, cut->args.at(2).data(), 4);
  EXPECT_EQ(count, 4) << "two texts in each of two rows";
  EXPECT_EQ(firstRow, 1);
  EXPECT_EQ(longest, 36 + 9) << "the GUID's buffer less its sealed last unit";
}

// The cut-text note counts from the first row whose text the row could not keep whole; the
// bridge here writes texts longer than the length it gave their column.
TEST_F(AFTables, TheCutTextNoteNamesTheFirstCutRow) {
  // The note carries three facts: how many texts were cut, the first row it happened in, counted
  // from 1, and the longest length seen. In the first case rows 2 and 3 are cut from 15 and 11
  // characters to 10, which gives 2, 2 and 15.
  struct Case {
    const char* label;
    std::vector<const char16_t*> names;  // one row each, in a column of 10 characters
    std::vector<std::string> read;
    int64_t count, firstRow;
    int32_t longest;
  };
  const Case cases[] = {
      {"rows 2 and 3 cut", {u"Pump01", u"Pump02-of-area1", u"Tank03-long"}, {"Pump01", "Pump02-of-", "Tank03-lon"}, 2, 2,
       15},
      {"row 3 cut", {u"Pump01", u"Pump02", u"Tank03-long"}, {"Pump01", "Pump02", "Tank03-lon"}, 1, 3, 11},
      {"one cut text repeated", {u"Pump02-of-area1", u"Pump02-of-area1", u"Pump02"},
       {"Pump02-of-", "Pump02-of-", "Pump02"}, 2, 1, 15},
  };
  const NativeAFColumn columns[] = {{u"Name", AF_COLUMN_CHARACTER, 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case scripts its columns and rows afresh, and the rows read are compared whole, so none
    // from the case before may remain.
    control->setColumns(ELEMENT, columns, 1, 1);
    for (const char16_t* name : c.names) {
      const NativeAFCell cells[] = {{0, name}};
      control->addRow(ELEMENT, cells);
    }
    // The setting stays in force until it is changed, so it is switched back to 0 once this table
    // is closed.
    control->writeUnbounded(afWholeTexts);
    AFOpen o;
    ASSERT_EQ(openDescribed(o), statusOk);
    std::vector<std::string> read;
    for (const std::vector<std::string>& row : tables().readRows(o, nullptr, XO_GETSEQ)) read.push_back(row.at(0));
    EXPECT_EQ(read, c.read);
    host.clearRecordings();
    ASSERT_EQ(close(o), statusOk);
    control->writeUnbounded(0);
    const zov::IssuedStatus* cut = issuedStatus(noteTextsCut);
    ASSERT_NE(cut, nullptr);
    int64_t count = 0, firstRow = 0;
    int32_t longest = 0;
    std::memcpy(&count, cut->args.at(0).data(), 8);
    std::memcpy(&firstRow, cut->args.at(1).data(), 8);
    std::memcpy(&longest, cut->args.at(2).data(), 4);
    // In the last case the same text is cut in two rows running and counts twice. Reusing the
    // converted text of the row before must not skip the count.
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(firstRow, c.firstRow);
    EXPECT_EQ(longest, c.longest);
  }
}

// A row keeps what it made of a text the row before gave its column: a text that repeats,
// then differs past the first units, or shrinks to a prefix, still reads as the bridge wrote it.
TEST_F(AFTables, RepeatedTextsAndTheirNeighboursReadAsWritten) {
  // The order of the names is the test. A repeat may reuse the earlier result. XY after ab has the
  // same first 8 units but is longer, XZ differs from XY in the last unit alone, and ab and Tank
  // are prefixes of what came before. After the empty text the first value must be converted
  // again. Comparing just a part of the text, or leaving out its length, would return a stale
  // value.
  const std::vector<const char16_t*> names = {u"Tank03ab", u"Tank03ab", u"Tank03abXY", u"Tank03abXZ",
                                              u"Tank03ab", u"Tank", u"", u"Tank03ab"};
  const NativeAFColumn columns[] = {{u"Name", AF_COLUMN_CHARACTER, 10, 0}};
  control->setColumns(ELEMENT, columns, 1, 1);
  for (const char16_t* name : names) {
    const NativeAFCell cells[] = {{0, name}};
    control->addRow(ELEMENT, cells);
  }
  AFOpen o;
  ASSERT_EQ(openDescribed(o), statusOk);
  std::vector<std::string> read;
  for (const std::vector<std::string>& row : tables().readRows(o, nullptr, XO_GETSEQ)) read.push_back(row.at(0));
  EXPECT_EQ(read, (std::vector<std::string>{"Tank03ab", "Tank03ab", "Tank03abXY", "Tank03abXZ", "Tank03ab", "Tank",
                                            "", "Tank03ab"}));
  host.clearRecordings();
  close(o);
  // The longest text has 10 characters and the column holds 10, so a full column must not count as
  // a cut.
  EXPECT_EQ(issuedStatus(noteTextsCut), nullptr);
}

// The encoding decides how many bytes a column needs, so it is set before the engine starts.
class AFTablesUtf8 : public AFTables {
  void beforeStart() override { host.setSessionEncoding(zov::Encoding::utf8); }
};

TEST_F(AFTablesUtf8, TenCharactersTakeThirtyBytes) {
  const NativeAFColumn columns[] = {{u"Name", AF_COLUMN_CHARACTER, 10, 0}};
  control->setColumns(ELEMENT, columns, 1, 1);
  const NativeAFCell cells[] = {{0, u"\u00c4\u00d6\u00dc\u20ac\u00e9\u00e8\u00ea\u00df\u00e4\u00f6"}};
  control->addRow(ELEMENT, cells);
  AFOpen o;
  ASSERT_EQ(openDescribed(o, "ELEMENT"), statusOk);
  // The column is sized for the worst case, 3 bytes for each of the 10 characters. The text here
  // needs 21: nine characters of 2 bytes and the euro sign with 3. Sizing by characters would have
  // cut it.
  EXPECT_EQ(o.column(0).length, 30u);
  std::vector<std::string> row;
  ASSERT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusOk);
  EXPECT_EQ(row.at(0), "\xc3\x84\xc3\x96\xc3\x9c\xe2\x82\xac\xc3\xa9\xc3\xa8\xc3\xaa\xc3\x9f\xc3\xa4\xc3\xb6");
  host.clearRecordings();
  close(o);
  EXPECT_EQ(issuedStatus(noteTextsCut), nullptr);
}

// ---- rows ----------------------------------------------------------------------------------

TEST_F(AFTables, RowsThenTheEnd) {
  AFOpen o;
  ASSERT_EQ(openDescribed(o), statusOk);
  StatusCode end = 0;
  std::vector<std::vector<std::string>> rows = tables().readRows(o, &end, XO_GETSEQ);
  // Reaching the end is an answer of its own and not an error: nothing is issued for it, as the
  // last check shows.
  EXPECT_EQ(end, statusEndOfFile);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2][0], "Tank01");
  EXPECT_EQ(rows[2][4], "");
  EXPECT_TRUE(host.issued().empty());
}

TEST_F(AFTables, DatesAreDaysAndTheMissingValueKeepsItsBits) {
  scriptElements(control);
  AFOpen o;
  ASSERT_EQ(openDescribed(o), statusOk);
  // The test plays the host, which may change the time class after the columns were described. The
  // engine has to look at it when it reads the row, since a choice fixed at the description would
  // miss this.
  const_cast<NameDesc&>(o.column(3)).timeClass = timeClassDate;  // the host gave it a date format
  HostGetRequest get{};
  get.open = &o.record;
  get.op = XO_GETSEQ;
  ASSERT_EQ(slot<YoegetFn>(EngineSlot::yoeget)(&get), statusOk);
  double value = 0;
  // Copied out by offset because a value in the row need not be aligned for a double.
  std::memcpy(&value, static_cast<const char*>(get.observation) + o.column(3).rowOffset, 8);
  // The bridge delivers seconds and a date column holds days, so the value is divided by 86400:
  // 2,000,000,000 becomes about 23148.15. The fraction is kept.
  EXPECT_DOUBLE_EQ(value, 2'000'000'000.0 / 86400);
  ASSERT_EQ(slot<YoegetFn>(EngineSlot::yoeget)(&get), statusOk);
  uint64_t bits = 0;
  std::memcpy(&bits, static_cast<const char*>(get.observation) + o.column(3).rowOffset, 8);
  // Compared as bits: arithmetic on a missing value could change its pattern, so it has to pass by
  // the division unchanged.
  EXPECT_EQ(bits, 0xFFFFD10000000000ull);
}

TEST_F(AFTables, ReadFailuresAndReadsWithoutColumns) {
  AFOpen o;
  ASSERT_EQ(open(o, "ELEMENT"), statusOk);
  std::vector<std::string> row;
  // Drops the calls of the open, so that the count of GET_NEXT_ROW below covers this test's reads
  // alone.
  control->clearCalls();
  EXPECT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusUnsupported) << "before yveprjl";
  control->failAction(GET_VARS, u"No columns today.", 1);
  // A failed description leaves the table without columns, in the same state as before it was
  // tried. Reads are refused in both states, and describing again is allowed, as the next block
  // shows.
  EXPECT_EQ(tables().describe(o), afStatusChecksFailed);
  EXPECT_EQ(firstArg(afActionFailed), "GET_VARS");
  EXPECT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusUnsupported) << "after a failed yveprjl";
  EXPECT_EQ(actions(GET_NEXT_ROW).size(), 0u) << "the bridge is not asked to write through nothing";

  ASSERT_EQ(tables().describe(o), statusOk);
  host.clearRecordings();
  control->failAction(GET_NEXT_ROW, u"Read error.", 1);
  EXPECT_EQ(tables().readRow(o, &row, XO_GETSEQ), afStatusReadFailed);
  // A failed read issues the action and the bridge's text but, unlike a failed open, no general
  // status after them. The answer afStatusReadFailed takes that role.
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{afActionFailed, statusBridgeLine}));
  EXPECT_EQ(firstArg(afActionFailed), "GET_NEXT_ROW");

  host.clearRecordings();
  control->failAction(CLOSE_TABLE, u"Close refused.", 1);
  // The close answers OK even when the bridge refuses. The refusal is still issued, and the engine
  // gives up its side of the table.
  EXPECT_EQ(close(o), statusOk);
  EXPECT_EQ(firstArg(afActionFailed), "CLOSE_TABLE");
  EXPECT_EQ(control->liveTables(), 0);
}

// ---- positioning and traces ----------------------------------------------------------------

TEST_F(AFTables, Positioning) {
  AFOpen o;
  ASSERT_EQ(openDescribed(o), statusOk);
  control->clearCalls();
  EXPECT_EQ(tables().point(o, XO_BOD), statusOk);
  // The rewind is skipped at the bridge when the table still stands at its start, which saves a
  // round trip.
  EXPECT_TRUE(actions(RESET_TABLE).empty()) << "nothing read yet: nothing to reset";
  std::vector<std::string> row;
  ASSERT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusOk);
  ASSERT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusOk);
  EXPECT_EQ(row[0], "Pump02");
  // A read with XO_BOD rewinds first.
  ASSERT_EQ(tables().readRow(o, &row, XO_BOD), statusOk);
  EXPECT_EQ(row[0], "Pump01");
  EXPECT_EQ(actions(RESET_TABLE).size(), 1u);

  control->clearCalls();
  EXPECT_EQ(tables().readRow(o, &row, XO_PREV), statusPositionUnsupported);
  EXPECT_TRUE(calls(wExecuteAction).empty()) << "nothing read";
  EXPECT_EQ(tables().point(o, XO_SKIP), statusPositionUnsupported);
  EXPECT_EQ(tables().point(o, 42), statusPositionUnsupported);
  // Row 2 follows row 1, so the refused operations in between have not moved the table.
  ASSERT_EQ(tables().readRow(o, &row, XO_NEXT), statusOk);
  EXPECT_EQ(row[0], "Pump02");

  // A failed rewind is still owed: the next XO_BOD asks the bridge again, and a read in between
  // asks first rather than going on from the middle of the table.
  control->failAction(RESET_TABLE, u"Reset refused.", 2);
  host.clearRecordings();
  control->clearCalls();
  EXPECT_EQ(tables().point(o, XO_BOD), statusRewindFailed);
  EXPECT_EQ(firstArg(afActionFailed), "RESET_TABLE");
  // The second rewind asks the bridge again. Had the first failure been forgotten, this one would
  // find nothing owed and answer OK with the table still in the middle.
  EXPECT_EQ(tables().point(o, XO_BOD), statusRewindFailed);
  EXPECT_EQ(actions(RESET_TABLE).size(), 2u);
  // Two failures were scripted and both are used up, so the reset that this read owes is the third
  // and succeeds. The row is the first one again.
  EXPECT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusOk) << "the third RESET_TABLE succeeds";
  EXPECT_EQ(row[0], "Pump01");
  EXPECT_EQ(actions(RESET_TABLE).size(), 3u);
  EXPECT_EQ(tables().point(o, XO_BOD), statusOk);
  EXPECT_EQ(actions(RESET_TABLE).size(), 4u) << "a row was read since";

  // This failure is armed but not used by the next line, since no reset is sent there. It is still
  // waiting when the rewind after the read asks the bridge, and makes that one fail.
  control->failAction(RESET_TABLE, u"Reset refused.", 1);
  EXPECT_EQ(tables().point(o, XO_BOD), statusOk) << "nothing read since the last rewind: nothing owed";
  ASSERT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusOk);
  EXPECT_EQ(tables().point(o, XO_BOD), statusRewindFailed);
  control->failAction(RESET_TABLE, u"Reset refused.", 1);
  // XO_NEXT would normally go on from the current row. With a rewind still owed it first sends the
  // reset, and when that fails it returns the failure and not a row.
  EXPECT_EQ(tables().readRow(o, &row, XO_NEXT), statusRewindFailed) << "no row from the middle";
  // The reset is still owed after both failures. It succeeds now, so the table starts over with
  // its first row.
  EXPECT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusOk);
  EXPECT_EQ(row[0], "Pump01");
}

// yoepnt's ops one by one on a table with one row read: what each answers and traces, none
// reaching the bridge or moving the table. XO_SKIP is named; XO_GETSEQ positions nothing.
TEST_F(AFTables, PositioningOpsAnswerAndTraceByName) {
  // The exit field is the second of two trace lines. A known operation leaves with an Exit line
  // that gives its name, and an unknown one gets an Enter line with its number.
  struct Case {
    uint32_t op;
    StatusCode answer;
    const char* exit;  // the op's own trace line
  };
  const Case cases[] = {
      {XO_SKIP, statusPositionUnsupported, "PISYSTEM: Exit   yoepnt,  op:  XO_SKIP"},
      {XO_GETSEQ, statusPositionUnsupported, "PISYSTEM: Exit   yoepnt,  op:  XO_GETSEQ"},
      {XO_PREV, statusPositionUnsupported, "PISYSTEM: Exit   yoepnt,  op:  XO_PREV"},
      {XO_RID, statusPositionUnsupported, "PISYSTEM: Exit   yoepnt,  op:  XO_RID"},
      {XO_NEXT, statusOk, "PISYSTEM: Exit   yoepnt,  op:  XO_NEXT"},
      {42, statusPositionUnsupported, "PISYSTEM: Enter  yoepnt, unrecognized opcode: 42"},
  };
  host.setTrace(true, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit);
    // A fresh open for each case, with one row read, so that a move in either direction would
    // change which row comes next.
    AFOpen o;
    ASSERT_EQ(openDescribed(o), statusOk);
    std::vector<std::string> row;
    ASSERT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusOk);
    control->clearCalls();
    host.clearRecordings();
    EXPECT_EQ(tables().point(o, c.op), c.answer);
    // The whole trace is compared, so a line about the bridge would fail the test as surely as a
    // missing one.
    EXPECT_EQ(host.traceLines(), (std::vector<std::string>{"PISYSTEM: Enter  yoepnt", c.exit}));
    EXPECT_TRUE(calls(wExecuteAction).empty());
    ASSERT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusOk);
    // XO_NEXT answers OK and the next row is still the second: the operation is accepted but steps
    // over nothing.
    EXPECT_EQ(row.at(0), "Pump02") << "the table did not move";
  }
}

TEST_F(AFTables, TracesSuspendAtTheThirdCall) {
  host.setTrace(true, true);
  AFOpen o;
  ASSERT_EQ(openDescribed(o), statusOk);
  // The open and the description also send GET_NVARS and GET_VARS, yet OPEN_TABLE is the one
  // action that gets a PICall line.
  EXPECT_EQ(traceWith("PICall"), (std::vector<std::string>{"PISYSTEM: PICall ExecuteAFAction - OPEN_TABLE, rc: OK"}));
  host.clearRecordings();
  // Three rows and the end make four reads. The first two are traced in full, the third announces
  // the suspension, and the fourth leaves no line.
  tables().readRows(o, nullptr, XO_GETSEQ);
  EXPECT_EQ(host.traceLines(), (std::vector<std::string>{
                                   "PISYSTEM: Enter  yoeget",
                                   "PISYSTEM: PICall Get next row data, rc: OK",
                                   "PISYSTEM: Enter  yoeget",
                                   "PISYSTEM: PICall Get next row data, rc: OK",
                                   "PISYSTEM: Enter  yoeget (suspending further traces for yoeget)",
                                   "PISYSTEM: PICall Get next row data (suspending further traces for Get next row "
                                   "data), rc: OK",
                               }));
  host.clearRecordings();
  // The Enter line is absent because the counter is still suspended at that point. The reset
  // restarts it, so the Exit line of the same call does appear.
  tables().point(o, XO_BOD);
  // yoepnt counts on the counter the reads suspended; the rewind starts it again.
  EXPECT_EQ(host.traceLines(), (std::vector<std::string>{"PISYSTEM: PICall RESET_TABLE, rc: OK",
                                                         "PISYSTEM: Exit   yoepnt,  op:  XO_BOD"}));
  host.clearRecordings();
  // With the counter running again, the next call shows its Enter line as usual.
  tables().point(o, 42);
  EXPECT_EQ(host.traceLines(), (std::vector<std::string>{"PISYSTEM: Enter  yoepnt",
                                                         "PISYSTEM: Enter  yoepnt, unrecognized opcode: 42"}));
  host.clearRecordings();
  close(o);
  EXPECT_EQ(host.traceLines(), (std::vector<std::string>{"PISYSTEM: Enter  yoeclos",
                                                         "PISYSTEM: PICall ExecuteAFAction - CLOSE_TABLE, rc: OK"}));

  // A quiet open traces nothing of its own.
  host.clearRecordings();
  AFOpen quiet;
  // Tracing is still switched on in the host. The quiet mode belongs to this open and has to reach
  // each later call on it, the close included.
  ASSERT_EQ(open(quiet, "ELEMENT", allNames, openInput | openQuiet), statusOk);
  ASSERT_EQ(tables().describe(quiet), statusOk);
  tables().readRows(quiet, nullptr, XO_GETSEQ);
  close(quiet);
  EXPECT_TRUE(traceWith("PICall").empty());
}

// ---- a library released first --------------------------------------------------------------

TEST_F(AFTables, DeassignBeforeCloseClosesAtTheBridgeFirst) {
  // The host may release a library while one of its tables is still open, so both orders of
  // release have to work.
  AFOpen o;
  ASSERT_EQ(openDescribed(o), statusOk);
  std::vector<std::string> row;
  ASSERT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusOk);
  control->clearCalls();
  ASSERT_EQ(deassign("af"), statusOk);
  // The table is closed first, then the database and then the server. The close uses handles that
  // the two disconnects end.
  EXPECT_EQ(callWords(), (std::vector<int32_t>{wExecuteAction, wDisconnectDatabase, wDisconnectServer}));
  EXPECT_EQ(actions(CLOSE_TABLE).size(), 1u);
  EXPECT_EQ(control->liveTables(), 0);
  control->clearCalls();
  // The open record outlives the bridge's table. Reads are refused from here on, before anything
  // is sent to the bridge.
  EXPECT_EQ(tables().readRow(o, &row, XO_GETSEQ), statusUnsupported);
  // The host still closes the table later, and this must succeed with the library gone.
  EXPECT_EQ(close(o), statusOk);
  EXPECT_TRUE(calls(wExecuteAction).empty()) << "the close releases only the table's own memory";
}

}  // namespace
