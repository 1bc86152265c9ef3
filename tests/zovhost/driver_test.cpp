// The engine driver of the stand-in host against the real zovpeng module and the stand-in
// native bridge: the host's order of calls, the records it builds, the codes it issues, and
// nothing left behind once the engine is ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/engine.h"
#include "tests/common/native_bridge.h"
#include "zovhost/driver.h"
#include "zovhost/host.h"

namespace {

// Drives a real engine through the host's driver and checks the codes returned, the codes issued
// and the resources still held. The fixture loads the bridge before any engine starts and keeps
// its own handle, so the control counters stay readable after an engine has ended. A test starts a
// driver, assigns a library and then lists, changes or opens its members. Afterwards it compares
// pools, requests, connections and modules with what should be left.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    control = loadNativeBridge(host, &bridge);
    ASSERT_NE(control, nullptr);
  }
  void TearDown() override {
    // Checked for each test of the fixture, so a breach of the host's rules fails a test whose own
    // expectations hold.
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
    host.unloadModule(bridge);
  }
  bool issued(uint32_t code) const {
    // Searches the whole list, because a cause is followed by the code of the call that failed.
    // Where the order matters, the tests look at the last entry instead.
    return std::any_of(host.issued().begin(), host.issued().end(), [&](const auto& s) { return s.code == code; });
  }

  zov::Host host;
  void* bridge = nullptr;
  const ZovpinatControl* control = nullptr;
};

TEST_F(Driver, AssignListCheckAndEnd) {
  {
    // The inner scope ends the driver before the pools, modules and connections are counted below;
    // in the same scope as the counts, the engine would still hold its own.
    zov::EngineDriver pi(host);
    ASSERT_EQ(pi.start("zovpeng"), 0u);
    std::string shown;
    ASSERT_EQ(pi.assign("x", "PISRV01", "", &shown), 0u);
    EXPECT_EQ(shown, "PISRV01");
    EXPECT_EQ(pi.assigned(), std::vector<std::string>{"x"});

    zov::Listing listing;
    ASSERT_EQ(pi.listDirectory("x", &listing), 0u);
    EXPECT_EQ(listing.labels, (std::vector<std::string>{"Data Type", "Point Class", "Tag"}));
    ASSERT_EQ(listing.members.size(), 6u);
    EXPECT_EQ(listing.members[4].name, "TAG_00000001_USE_TAGLIST_OPTION");
    EXPECT_EQ(listing.members[4].type, "DATA    ");
    EXPECT_EQ(listing.members[4].attributes, (std::vector<std::string>{"Float64", "base", "BA:TEMP.1"}));
    EXPECT_EQ(control->liveRequests(), 0) << "the listing was closed";

    EXPECT_EQ(pi.exists("x", "SINUSOID"), 0u);
    EXPECT_EQ(pi.exists("x", "NOSUCH"), statusMemberNotFound);
    EXPECT_FALSE(issued(statusMemberNotFound)) << "an answer, not a failure";
    // These calls build on one another: the rename has to succeed for CDT159 to be found, and the
    // removal for it to be missing again.
    EXPECT_EQ(pi.rename("x", "CDT158", "CDT159"), 0u);
    EXPECT_EQ(pi.exists("x", "CDT159"), 0u);
    EXPECT_EQ(pi.remove("x", "CDT159"), 0u);
    EXPECT_EQ(pi.exists("x", "CDT159"), statusMemberNotFound);
    // The driver's destructor deassigns and terminates.
  }
  EXPECT_EQ(host.livePools(), 0u);
  EXPECT_EQ(host.liveModules(), 1u) << "only the test's own handle of the bridge";
  EXPECT_EQ(control->liveConnections(), 0);
}

TEST_F(Driver, FailuresAreIssuedAsTheHostIssuesThem) {
  zov::EngineDriver pi(host);
  ASSERT_EQ(pi.start("zovpeng"), 0u);
  std::string shown;
  // The specific cause may stand anywhere in the issued list, but the code that assign returns
  // must be the last one.
  EXPECT_EQ(pi.assign("x", "", "bogus=1", &shown), statusAssignFailed);
  EXPECT_TRUE(issued(0x80201015u));
  EXPECT_EQ(host.issued().back().code, statusAssignFailed);
  EXPECT_TRUE(pi.assigned().empty());
  EXPECT_EQ(host.livePools(), 1u) << "the engine's pool only";

  // A statement whose option the parser refuses still leaves no option list behind.
  std::string clause = "taglist=t(";
  // Each round adds seven characters, so the clause grows to 10 + 7000 + 1 = 7011. The refusal
  // comes back as the parser's own code and not as the general assign failure.
  for (int i = 0; i < 1000; ++i) clause += "'abcd' ";
  clause += ")";
  EXPECT_EQ(pi.assign("x", "", clause, &shown), 0x80201018u);
  EXPECT_EQ(host.livePools(), 1u);

  zov::Listing listing;
  // Neither assign succeeded, so the libref is not known as an engine library although the engine
  // itself is running.
  EXPECT_EQ(pi.listDirectory("x", &listing), statusNotEngineLibrary);
  // Ended by hand so that the pools can be counted while the driver is still in scope; its
  // destructor then meets an engine already terminated.
  EXPECT_EQ(pi.terminate(), 0u);
  EXPECT_EQ(host.livePools(), 0u);
}

TEST_F(Driver, StartWithoutBridge) {
  zov::EngineDriver pi(host);
  // With false the start succeeds and the bridge gets no calls; the lack of it surfaces at the
  // assign.
  ASSERT_EQ(pi.start("zovpeng", false), 0u);
  EXPECT_TRUE(control->callCount() == 0);
  std::string shown;
  EXPECT_EQ(pi.assign("x", "PISRV01", "", &shown), statusAssignFailed);
  EXPECT_TRUE(issued(0x80201011u));
  EXPECT_EQ(pi.terminate(), 0u);
  EXPECT_EQ(host.livePools(), 0u);
}

TEST_F(Driver, FailedStartIsIssuedAndUnloads) {
  // Has to come before the start, since binding the bridge is the step that is meant to fail.
  control->emptyWords(1u << 7);
  zov::EngineDriver pi(host);
  EXPECT_EQ(pi.start("zovpeng"), 0x80201004u);
  EXPECT_FALSE(pi.started());
  ASSERT_FALSE(host.issued().empty());
  EXPECT_EQ(host.issued().back().text, "The bridge module zovpinat could not be bound.");
  // The remaining module is the test's own bridge handle, so the failed start has let go of what
  // it loaded.
  EXPECT_EQ(host.liveModules(), 1u);
  EXPECT_EQ(host.livePools(), 0u);
}

TEST_F(Driver, MemberRequestsCarryLongNames) {
  zov::EngineDriver pi(host);
  ASSERT_EQ(pi.start("zovpeng"), 0u);
  MemberRequest request;
  // Eight characters more than the 32 of the fixed name field, so the short length stops at 32
  // while the long one reports 40.
  std::string name(40, 'L');
  pi.fillMemberRequest("x", name, &request);
  EXPECT_EQ(request.memberNameLength, 32);
  EXPECT_EQ(request.longNameLength, 40);
  // The request points into the caller's string and holds no copy, so the string must outlive the
  // request.
  EXPECT_EQ(request.longName, name.data());
  EXPECT_EQ(request.flags & memberHasLongName, memberHasLongName);
  EXPECT_EQ(std::string(request.librefName, 8), "x       ");
  EXPECT_EQ(request.librefId, host.defineLibrary("x")->identity);
  // The same request is filled again, so the long-name flag left by the first call has to be
  // cleared and the five characters padded with 27 blanks.
  pi.fillMemberRequest("x", "SHORT", &request);
  EXPECT_EQ(request.flags & memberHasLongName, 0);
  EXPECT_EQ(std::string(request.memberName, 32), "SHORT" + std::string(27, ' '));
}

// ---- open tables ---------------------------------------------------------------------------

zov::OpenRequest withOptions(std::string options) {
  zov::OpenRequest how;
  how.options = std::move(options);
  return how;
}

TEST_F(Driver, FailedOpensLeaveOnlyTheLibrarysPools) {
  zov::EngineDriver pi(host);
  ASSERT_EQ(pi.start("zovpeng"), 0u);
  std::string shown;
  ASSERT_EQ(pi.assign("x", "PISRV01", "", &shown), 0u);
  // Taken after the assign because a library holds pools for as long as it is assigned; a failed
  // open has to come back to this number, not to zero.
  const size_t pools = host.livePools();
  std::string refused = "taglist=t(";
  for (int i = 0; i < 1000; ++i) refused += "'abcd' ";
  refused += ")";
  struct Case {
    const char* what;
    std::string libref, member, options;
    uint32_t code;        // what the open answers
    uint32_t cause;       // issued before it, or 0
  };
  const Case cases[] = {
      {"option the parser refuses", "x", "SINUSOID", refused, 0x80201018u, 0},
      {"unknown option", "x", "SINUSOID", "bogus=1 start='*'", 0x8020106Cu, 0x80201017u},
      {"option of another table", "x", "SINUSOID", "tagfilter='S*'", 0x8020106Cu, 0x8020101Fu},
      {"library not assigned", "nolib", "SINUSOID", "", statusNoConnection, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Forgets the codes of the previous case, which could otherwise satisfy the search for this
    // one's cause.
    host.clearRecordings();
    std::unique_ptr<zov::OpenedTable> t;
    uint32_t rc = pi.open(c.libref, c.member, withOptions(c.options), &t);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(host.livePools(), pools) << "the option list and the open's pool are gone";
    EXPECT_EQ(rc, c.code);
    // Fatal, because reading the last entry of an empty list is undefined.
    ASSERT_FALSE(host.issued().empty());
    EXPECT_EQ(host.issued().back().code, c.code);
    if (c.cause) {
      EXPECT_TRUE(issued(c.cause));
    }
  }
  EXPECT_EQ(control->liveRequests(), 0);
}

// A point table read the way the host reads it.
class DriverTable : public Driver {
 protected:
  // Adds a running engine and the assigned library x to the loaded bridge. The pool count is taken
  // last, so it is the level to which closing a table must return.
  void SetUp() override {
    Driver::SetUp();
    ASSERT_EQ(pi.start("zovpeng"), 0u);
    std::string shown;
    ASSERT_EQ(pi.assign("x", "PISRV01", "", &shown), 0u);
    pools = host.livePools();
  }
  uint32_t open(const zov::OpenRequest& how, std::unique_ptr<zov::OpenedTable>* t) {
    return pi.open("x", "SINUSOID", how, t);
  }
  // With false it also lists the columns the table dropped, for comparison with what was offered
  // to the callback.
  std::vector<std::string> names(const zov::OpenedTable& t, bool wantedOnly = true) {
    std::vector<std::string> out;
    for (const auto& c : t.columns())
      if (c.wanted || !wantedOnly) out.push_back(c.name);
    return out;
  }

  // The host belongs to the base class and is therefore constructed before this member and
  // destroyed after it.
  zov::EngineDriver pi{host};
  size_t pools = 0;
};

// Tag, timestamp and value of the first row. The second row's timestamp is 3600 higher, which
// matches the one-hour range the tests ask for.
const zov::TableValue sinusoid11h[] = {std::string("SINUSOID"), 2082884400.0, 62.941};

TEST_F(DriverTable, DescribesReadsPositionsAndCloses) {
  std::unique_ptr<zov::OpenedTable> t;
  uint32_t rc = open(withOptions("start='*-1h' end='*'"), &t);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(t->dataSetType(), "PI POINT");
  EXPECT_EQ(t->label(), "12 Hour Sine Wave");
  ASSERT_EQ(t->describe(), 0u);
  EXPECT_EQ(names(*t), (std::vector<std::string>{"Tag", "Timestamp", "Value", "Status", "Questionable",
                                                 "Annotated", "Substituted"}));
  const zov::TableColumn& tag = t->columns()[0];
  EXPECT_EQ(tag.type, nameTypeCharacter);
  EXPECT_EQ(tag.length, 8u) << "as long as the longest tag";
  EXPECT_EQ(t->columns()[1].timeClass, timeClassDatetime);
  uint32_t rowLength = 0;
  EXPECT_EQ(t->info(XO_LREC, &rowLength), 0u);
  EXPECT_EQ(rowLength, t->rowLength());

  zov::TableRow row;
  // The comparison covers the first three values; the status and the three flag columns are left
  // out.
  ASSERT_EQ(t->read(&row), 0u);
  EXPECT_EQ(std::vector<zov::TableValue>(row.begin(), row.begin() + 3),
            std::vector<zov::TableValue>(std::begin(sinusoid11h), std::end(sinusoid11h)));
  ASSERT_EQ(t->read(&row), 0u);
  EXPECT_EQ(row[1], zov::TableValue(2082888000.0));
  EXPECT_EQ(t->read(&row), statusEndOfFile);
  int64_t observations = 0;
  EXPECT_EQ(t->info(XO_NOBS, &observations), 0u);
  // Two rows have been read by now, so counting from -1 gives -1 + 2 = 1.
  EXPECT_EQ(observations, 1) << "the count starts at -1";

  // Positioning works even after the end of the data was reported, and the next read delivers the
  // first row again.
  EXPECT_EQ(t->point(XO_BOD), 0u);
  ASSERT_EQ(t->read(&row), 0u);
  EXPECT_EQ(row[1], zov::TableValue(2082884400.0)) << "read again from the first row";
  EXPECT_EQ(t->point(XO_PREV), statusPositionUnsupported);
  EXPECT_TRUE(issued(statusPositionUnsupported));
  EXPECT_EQ(t->info(4, &observations), statusUnsupported);

  // Closed by hand so that its code can be checked and the request and pools counted while the
  // table object still exists.
  EXPECT_EQ(t->close(), 0u);
  EXPECT_EQ(control->liveRequests(), 0);
  EXPECT_EQ(host.livePools(), pools);
}

TEST_F(DriverTable, OpenRequestsShapeTheColumns) {
  // Tracing must be on before the opens: without it the missing line of the quiet case would prove
  // nothing.
  host.setTrace(true, true);
  struct Case {
    const char* what;
    zov::OpenRequest how;
    std::vector<std::string> wanted;  // columns the table keeps
    bool traced;                      // "PISYSTEM: Enter  yoeopen" is traced
    bool rows;                        // the request asks for data
  };
  zov::OpenRequest quiet = withOptions("start='*-1h' end='*'");
  quiet.quiet = true;
  zov::OpenRequest longChar = withOptions("start='*-1h' end='*' hideflags=yes");
  // Together with hideflags this leaves four of the seven columns, as Questionable, Annotated and
  // Substituted drop out.
  longChar.longCharColumns = true;
  zov::OpenRequest deselect = withOptions("start='*-1h' end='*' hideflags=yes");
  // Written in a different case from the column names Status and Timestamp, yet both columns are
  // dropped, so the match ignores case.
  deselect.deselect = {"status", "TIMESTAMP"};
  const Case cases[] = {
      {"quiet", quiet,
       {"Tag", "Timestamp", "Value", "Status", "Questionable", "Annotated", "Substituted"}, false, false},
      {"long character columns", longChar, {"Tag", "Timestamp", "Value", "Status"}, true, true},
      {"deselected", deselect, {"Tag", "Value"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the trace as well; the two traced cases would otherwise add up to two lines where
    // one is expected.
    host.clearRecordings();
    std::unique_ptr<zov::OpenedTable> t;
    uint32_t rc = open(c.how, &t);
    ASSERT_EQ(rc, 0u);
    const auto& trace = host.traceLines();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "PISYSTEM: Enter  yoeopen"), c.traced ? 1 : 0);
    ASSERT_EQ(t->describe(), 0u);
    EXPECT_EQ(names(*t), c.wanted);
    EXPECT_EQ(t->offered(), names(*t, false)) << "every column is offered to the callback";
    EXPECT_EQ(t->columns()[0].type, c.how.longCharColumns ? nameTypeLong : nameTypeCharacter);
    zov::TableRow row;
    if (!c.rows) {
      EXPECT_EQ(t->read(&row), statusEndOfFile) << "a quiet open asks for no data";
    } else {
      ASSERT_EQ(t->read(&row), 0u);
      EXPECT_EQ(row[0], zov::TableValue(std::string("SINUSOID")));
      EXPECT_EQ(row[2], zov::TableValue(62.941));
      bool timeWanted = c.how.deselect.empty();
      // A deselected column keeps its place in the row as an empty value, which is why the
      // measured value is still found at index 2.
      EXPECT_EQ(row[1], timeWanted ? zov::TableValue(2082884400.0) : zov::TableValue{});
    }
    EXPECT_EQ(t->close(), 0u);
  }
  EXPECT_EQ(host.livePools(), pools);
}

}  // namespace

// The PIAF engine fills no write or member routines: the host answers those slots itself.
TEST(DriverAF, EmptyEngineSlotsAnswerUnsupported) {
  zov::Host host;
  void* bridge = nullptr;
  // This engine has a bridge of its own, so the test builds its host by hand instead of using the
  // fixture.
  ASSERT_NE(loadNativeAFBridge(host, &bridge), nullptr);
  {
    zov::EngineDriver af(host);
    ASSERT_EQ(af.start("zovaeng"), 0u);
    std::string shown;
    ASSERT_EQ(af.assign("af", "AFSRV01", "database='Plant'", &shown), 0u);
    // Without the C++ escapes the text is two backslashes, the server, one backslash and the
    // database taken from the options.
    EXPECT_EQ(shown, "\\\\AFSRV01\\Plant");
    EXPECT_EQ(af.remove("af", "ELEMENT"), statusUnsupported);
    EXPECT_EQ(af.rename("af", "ELEMENT", "OTHER"), statusUnsupported);
    zov::Listing listing;
    ASSERT_EQ(af.listDirectory("af", &listing), 0u);
    EXPECT_EQ(listing.members.size(), 8u);
    EXPECT_EQ(listing.members[7].type, "VIRTUAL ");
  }
  EXPECT_EQ(host.livePools(), 0u);
  // Read after the driver has gone, so that breaches made while deassigning and terminating count
  // too; the test's bridge handle is released last.
  EXPECT_EQ(host.violations(), std::vector<std::string>{});
  host.unloadModule(bridge);
}
