// Opening a table: member names -> the table kind with the request the bridge receives (op,
// flags, texts), data-set type, label and column count; create and quiet opens; the alias
// mapping of an open listing; failures with their codes, and a failed open that leaves
// nothing behind (bridge request, TAGLIST table, option list).
#include <cstring>

#include "tests/pieng/engine_fixture.h"
#include "zovhost/hosttables.h"

namespace {

constexpr uint32_t input = openInput;

class Open : public LibraryFixture {
 protected:
  // The base set-up has to run first, since the host and the engine used here come from it. This
  // class adds only the libref pigmt, whose timezone option is gmt, and the two-row WORK.TAGS
  // table that the taglist cases name.
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(assign("pigmt", "timezone=gmt"), 0u);
    zov::defineTable(host, "WORK", "TAGS", {{"TAG", zov::charType, 32}},
                     {{std::string("SINUSOID")}, {std::string("CDT158")}});
  }
  // Closes whatever the test left open in o, so a test may end with its table still open. The
  // table goes before pigmt is deassigned, and both go before the base takes the library down.
  void TearDown() override {
    closeTable(o);
    EXPECT_EQ(deassign("pigmt"), 0u);
    LibraryFixture::TearDown();
  }

  // The one ExecutePIRequest of the open.
  NativeCall executed() const {
    // The count covers every operation 4 recorded since the last clearCalls, so a test that opens
    // twice must clear in between. EXPECT does not stop the test, hence the empty NativeCall when
    // nothing was recorded.
    auto found = calls(4);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? NativeCall{} : found.back();
  }
  // Cut by labelLength, not by a terminator, because the record pads its label with blanks.
  std::string label() const { return std::string(o.record.label, o.record.labelLength); }
  // The type is a fixed field of eight bytes, so a shorter one is compared with its blank, as in
  // "SUMMARY ".
  std::string dataSetType() const { return std::string(o.record.dataSetType, 8); }
};

// One open and what must come of it: the first two lines are the input, op, flags, tagName and
// tagListCount are checked on the bridge request, and the rest on the host's record and the table.
struct KindCase {
  std::string lib, name, options;
  uint32_t mode;
  uint32_t op, flags;
  std::string dataSetType, label;
  uint32_t variableCount;
  std::u16string tagName;  // "" when the request names no single tag
  int32_t tagListCount;    // -1 without a tag list
  std::string spelled;     // the member name the record keeps: the point's spelling, else upper case
};

TEST_F(Open, MemberNameChoosesTheTableKindAndItsRequest) {
  // The pairs matter as much as the single rows. SINUSOID and sinusoid reach the bridge as typed,
  // yet both are kept as SINUSOID. On PIPOINT the option tz=gmt sets no flag, while the libref
  // pigmt sets REQ_GMT. The two taglist rows send no single tag but a list of 2, and take the
  // label of SINUSOID, the first row of WORK.TAGS.
  const KindCase cases[] = {
      {"pi", "SINUSOID", "", input, READ_VALUES, 0, "PI POINT", "12 Hour Sine Wave", 7, u"SINUSOID", -1, "SINUSOID"},
      {"pi", "sinusoid", "", input, READ_VALUES, 0, "PI POINT", "12 Hour Sine Wave", 7, u"sinusoid", -1, "SINUSOID"},
      {"pi", "CDM158", "hideflags=yes", input, READ_VALUES, REQ_SHORT_COLUMNS, "PI POINT", "Batch recipe mode", 4,
       u"CDM158", -1, "CDM158"},
      {"pi", "SINUSOID", "tz=gmt select=snap", input, READ_VALUES, REQ_GMT | REQ_SNAPSHOT, "PI POINT",
       "12 Hour Sine Wave", 7, u"SINUSOID", -1, "SINUSOID"},
      {"pigmt", "SINUSOID", "", input, READ_VALUES, REQ_GMT, "PI POINT", "12 Hour Sine Wave", 7, u"SINUSOID", -1,
       "SINUSOID"},
      {"pi", "SINUSOID", "", input | openQuiet, READ_VALUES, REQ_NO_DATA, "PI POINT", "12 Hour Sine Wave", 7,
       u"SINUSOID", -1, "SINUSOID"},
      {"pi", "SINUSOID", "", openWrite, WRITE_VALUES, 0, "PI POINT", "12 Hour Sine Wave", 7, u"SINUSOID", -1,
       "SINUSOID"},
      {"pi", "pipoint", "", input, LIST_POINTS, 0, "PNT LIST", "", 128, u"", -1, "PIPOINT"},
      {"pi", "PIPOINT", "tz=gmt", input, LIST_POINTS, 0, "PNT LIST", "", 128, u"", -1, "PIPOINT"},
      {"pigmt", "PIPOINT", "", input, LIST_POINTS, REQ_GMT, "PNT LIST", "", 128, u"", -1, "PIPOINT"},
      {"pi", "PICONNECTION", "", input, CONNECTION_INFO, 0, "CONNINFO", "", 9, u"", -1, "PICONNECTION"},
      {"pi", "PICOMP_SUMMARY", "taglist=work.tags", input, READ_SUMMARIES, 0, "SUMMARY ", "12 Hour Sine Wave",
       17, u"", 2, "PICOMP_SUMMARY"},
      {"pi", "picomp", "taglist=work.tags mixed=yes", input, READ_VALUES, REQ_MIXED, "PI POINT",
       "12 Hour Sine Wave", 7, u"", 2, "PICOMP"},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.lib + "." + c.name + "(" + c.options + ")");
    // Without this, executed() would also count the opens of the earlier cases and fail from the
    // second case on.
    control->clearCalls();
    ASSERT_EQ(openTable(o, c.lib, c.name, c.options, c.mode), 0u);
    NativeCall e = executed();  // as the engine sent it, before the bridge respelled the tag
    EXPECT_EQ(e.op, c.op);
    // REQ_VALUE_AS_TEXT is masked out, so this table makes no statement about it; every other flag
    // must match exactly, including flags that should be absent.
    EXPECT_EQ(e.flags & ~uint32_t{REQ_VALUE_AS_TEXT}, c.flags);
    EXPECT_EQ(wide(e.tagName), c.tagName);
    EXPECT_EQ(e.tagListCount, c.tagListCount);
    EXPECT_EQ(dataSetType(), c.dataSetType);
    EXPECT_EQ(label(), c.label);
    EXPECT_EQ(o.record.variableCount, c.variableCount);
    EXPECT_EQ(std::string(o.member.memberType, 8), "DATA    ");
    ASSERT_NE(o.table(), nullptr);
    // Compares addresses, not counts: the record points into the table's own info, so the host
    // sees the count change as rows are read, and the pointer is good only as long as the table
    // lives.
    EXPECT_EQ(o.record.observations, &o.table()->info.observations);
    // The host's member name stays as given; the record follows the point's spelling.
    EXPECT_EQ(std::string(o.table()->info.memberName, c.name.size()), c.name);
    // The kept name is not the typed one: sinusoid becomes SINUSOID and picomp becomes PICOMP.
    EXPECT_EQ(std::string(o.table()->memberName), c.spelled);
    EXPECT_EQ(closeTable(o), 0u);
  }
}

TEST_F(Open, RequestCarriesTheOptionTextsAndNumbers) {
  // The option texts travel unparsed, so '*-4h' arrives as written. The exception is select=good,
  // which is turned into a filter expression.
  ASSERT_EQ(openTable(o, "pi", "SINUSOID", "start='*-4h' end='*' interval='30m' select=good"), 0u);
  NativeCall e = executed();
  EXPECT_EQ(wide(e.startTime), u"*-4h");
  EXPECT_EQ(wide(e.endTime), u"*");
  EXPECT_EQ(wide(e.interval), u"30m");
  EXPECT_EQ(wide(e.filterExpression), u"(Badval('.') = 0)");
  EXPECT_EQ(closeTable(o), 0u);

  control->clearCalls();
  // Keyword options arrive as numbers: EW as calculation basis 1, MRT as time type 2, and
  // median=yes as 1. This open gives no start, so e.startTime shows how an omitted text is sent.
  ASSERT_EQ(openTable(o, "pi", "PICOMP_SUMMARY", "taglist=work.tags count=4 calcbasis=EW timetype=MRT median=yes"), 0u);
  e = executed();
  EXPECT_EQ(e.intervalCount, 4u);
  EXPECT_EQ(e.calculationBasis, 1u);
  EXPECT_EQ(e.timeType, 2u);
  EXPECT_EQ(e.median, 1u);
  EXPECT_EQ(e.startTime, nullptr) << "a text not given stays NULL";
  EXPECT_EQ(closeTable(o), 0u);

  control->clearCalls();
  ASSERT_EQ(openTable(o, "pi", "PIPOINT", "tagfilter='SIN*'"), 0u);
  // The name filter is accepted on the point list; the failure cases below show the same option
  // refused on a single point. The table stays open for TearDown to close.
  EXPECT_EQ(wide(executed().nameFilter), u"SIN*");
}

TEST_F(Open, WriteOpenTakesTheBridgesRowCount) {
  ASSERT_EQ(openTable(o, "pi", "SINUSOID", "", openWrite), 0u);
  // A write open knows its count at once, whereas a read open starts at -1 and counts rows as they
  // are delivered. The 13 are the hourly values from hour 0 to hour 12.
  EXPECT_EQ(o.table()->info.observations, 13) << "the point's recorded values";
  EXPECT_EQ(closeTable(o), 0u);
  // The table must be closed before this check, because the wait is recorded by the close and not
  // by the open.
  ASSERT_EQ(host.threadWaits().size(), 1u) << "a write open pauses at its close";
  EXPECT_EQ(host.threadWaits()[0].milliseconds, 2000);
}

TEST_F(Open, PointWithoutDescriptorCallHasAnEmptyLabel) {
  ASSERT_EQ(openTable(o, "pi", "PICONNECTION"), 0u);
  EXPECT_EQ(calls(10).size(), 0u) << "a connection table stands on no point";
  EXPECT_EQ(o.record.labelLength, 0u);
  // A label of length 0 is still filled with blanks, so a host that reads the field by its width
  // finds no stray bytes.
  EXPECT_EQ(std::string(o.record.label, 4), "    ");
}

TEST_F(Open, CreateOpenSendsNothing) {
  void* listing = nullptr;
  LibrefRequest lib = libref("pi");
  DirectoryRequest dir{&lib, &listing, nullptr};
  // The listing is opened and one member read so that the name mapping is in force. A read open of
  // a name that is not in the listing is refused then, as the next test shows; a create open must
  // get past that, since its point does not exist yet.
  ASSERT_EQ(slot<YdedopnFn>(EngineSlot::ydedopn)(engine, &dir), statusListingOpened);
  MemberName name{};
  char type[8];
  ASSERT_EQ(slot<YdedrdFn>(EngineSlot::ydedrd)(listing, &name, type, nullptr), 0u);
  // Drops what the listing itself asked of the bridge, so that the zero below speaks of the create
  // open alone.
  control->clearCalls();

  ASSERT_EQ(openTable(o, "pi", "NEWPOINT", "desc='new one'", openCreate), 0u) << "not mapped through the listing";
  EXPECT_EQ(calls(4).size(), 0u);
  // All bits set stands for a variable count that is not known yet; the observations of -1 and the
  // NaN creation time below say the same of their fields.
  EXPECT_EQ(o.record.variableCount, 0xFFFFFFFFu);
  EXPECT_EQ(o.record.labelLength, 0u);
  EXPECT_EQ(o.table()->info.observations, -1);
  EXPECT_TRUE(std::isnan(o.table()->info.created));
  EXPECT_EQ(closeTable(o), 0u);
  EXPECT_EQ(slot<YdedclsFn>(EngineSlot::ydedcls)(listing), 0u);
}

TEST_F(Open, OpenListingMapsMemberNamesToItsPoints) {
  void* listing = nullptr;
  LibrefRequest lib = libref("pi");
  DirectoryRequest dir{&lib, &listing, nullptr};
  ASSERT_EQ(slot<YdedopnFn>(EngineSlot::ydedopn)(engine, &dir), statusListingOpened);
  MemberName name{};
  char type[8];
  // Runs the listing to its end before the open, and leaves it open: the mapping belongs to the
  // open listing, so ydedcls comes last in this test.
  while (slot<YdedrdFn>(EngineSlot::ydedrd)(listing, &name, type, nullptr) == 0) {
  }
  control->clearCalls();
  ASSERT_EQ(openTable(o, "pi", "TAG_00000001_USE_TAGLIST_OPTION"), 0u);
  // The member name was made up for a point whose own name, with a colon and a period, is no plain
  // member name. The bridge must be asked for the point, not for the alias.
  EXPECT_EQ(wide(executed().tagName), u"BA:TEMP.1");
  EXPECT_EQ(label(), "Reactor temperature");
  EXPECT_EQ(closeTable(o), 0u);

  // Each name misses in its own way: NOSUCH is in no listing, sinusoid differs in case, and the
  // last lacks the final letter of a listed alias. With no listing open, sinusoid does open, as
  // the first test shows.
  for (const char* member : {"NOSUCH", "sinusoid", "TAG_00000001_USE_TAGLIST_OPTIO"}) {
    SCOPED_TRACE(member);
    // Clears the statuses of the member before, as the check below wants exactly one.
    host.clearRecordings();
    EXPECT_EQ(openTable(o, "pi", member), statusOpenFailed) << "exact in case and length";
    ASSERT_EQ(host.issued().size(), 1u);
    EXPECT_EQ(host.issued()[0].code, statusMemberNotListed);
    EXPECT_EQ(host.issued()[0].args, (std::vector<std::string>{text(member)}));
    // The option list must not stay attached to the member after a refused open.
    EXPECT_EQ(o.member.options, nullptr);
    closeTable(o);
  }
  EXPECT_EQ(slot<YdedclsFn>(EngineSlot::ydedcls)(listing), 0u);
}

TEST_F(Open, QuietOpenTracesNothingButItsFailure) {
  host.setTrace(true, true);
  ASSERT_EQ(openTable(o, "pi", "SINUSOID", "", input | openQuiet), 0u);
  EXPECT_EQ(host.traceLines(), std::vector<std::string>{});
  EXPECT_EQ(closeTable(o), 0u);
  EXPECT_EQ(host.traceLines(), std::vector<std::string>{}) << "the close of a quiet open is quiet too";

  host.clearRecordings();
  EXPECT_EQ(openTable(o, "pi", "NOSUCH", "", input | openQuiet), statusOpenFailed);
  // Even a quiet open traces its exit when it fails, but neither its entry nor the bridge calls
  // before it.
  EXPECT_EQ(host.traceLines(), (std::vector<std::string>{"PISYSTEM: Exit   yoeopen, rc: 0xFFFFFFFF"}));
  closeTable(o);

  host.clearRecordings();
  // The control for the two quiet opens: with the same trace settings a plain open does write its
  // lines, so the empty results above are not due to tracing being off.
  ASSERT_EQ(openTable(o, "pi", "SINUSOID"), 0u);
  EXPECT_EQ(host.traceLines(), (std::vector<std::string>{"PISYSTEM: Enter  yoeopen",
                                                         "PISYSTEM: PICall ExecutePIRequest (general read/write), rc: OK",
                                                         "PISYSTEM: PICall GetTagDescriptor, rc: OK",
                                                         "PISYSTEM: Exit   yoeopen, rc: 0x0"}));
}

struct FailureCase {
  const char* what;
  std::string name, options;
  int32_t failWord;  // bridge word scripted to fail, -1 none
  const char16_t* text;
  StatusCode rc;
  // The codes in the order they are issued, the first naming the failed step.
  std::vector<uint32_t> issued;
};

TEST_F(Open, FailuresIssueTheirCodesAndLeaveNothingBehind) {
  // In these cases every failure of a bridge call issues this code second, right after the one for
  // the call.
  const uint32_t line = 0x8020100Au;
  // A bridge text holding timestamp, DateTime or timeString adds 0x802010D8; the match minds case,
  // so "bad TimeStamp" does not. The descriptor cases fail after the execute has succeeded, when a
  // bridge request is already live, and the joined ones also have the TAGLIST table open, so they
  // test the release of both.
  const std::vector<FailureCase> cases = {
      {"unknown point", "NOSUCH", "", -1, nullptr, statusOpenFailed, {0x802010CCu, line}},
      {"PIPOINTS is a point name", "PIPOINTS", "", -1, nullptr, statusOpenFailed, {0x802010CCu, line}},
      {"time word", "SINUSOID", "", 4, u"bad timestamp given", statusOpenFailed, {0x802010CCu, line, 0x802010D8u}},
      {"DateTime", "SINUSOID", "", 4, u"DateTime parse", statusOpenFailed, {0x802010CCu, line, 0x802010D8u}},
      {"timeString", "SINUSOID", "", 4, u"no timeString", statusOpenFailed, {0x802010CCu, line, 0x802010D8u}},
      {"other case", "SINUSOID", "", 4, u"bad TimeStamp", statusOpenFailed, {0x802010CCu, line}},
      {"descriptor", "SINUSOID", "", 10, u"no descriptor", statusOpenFailed, {0x802010D4u, line, statusNoDescriptor}},
      {"descriptor, joined", "PICOMP", "taglist=work.tags taglist_join=yes", 10, u"no descriptor", statusOpenFailed,
       {0x802010D4u, line, statusNoDescriptor}},
      {"execute, joined", "PICOMP", "taglist=work.tags taglist_join=yes", 4, u"offline", statusOpenFailed,
       {0x802010CCu, line}},
      {"option", "SINUSOID", "tagfilter='x'", -1, nullptr, statusOpenFailed, {0x8020101Fu}},
      {"tag list", "PICOMP", "taglist=work.nosuch", -1, nullptr, statusOpenFailed, {zov::statusTableNotFound}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    host.clearRecordings();
    // The script fails the operation once, so the bridge works again after the open under test.
    if (c.failWord >= 0) control->failOperation(c.failWord, c.text, 1);
    // Taken anew for each case just before the open, so that the check for one more pool measures
    // this open and not what earlier cases did.
    size_t pools = host.livePools();
    EXPECT_EQ(openTable(o, "pi", c.name, c.options), c.rc);
    EXPECT_EQ(issuedCodes(), c.issued);
    EXPECT_EQ(control->liveRequests(), 0) << "the bridge's request state is released";
    EXPECT_EQ(zov::liveHostTables(host), 0u) << "the TAGLIST table is closed";
    EXPECT_EQ(host.livePools(), pools + 1) << "only the open's own pool is left";
    EXPECT_EQ(o.record.handle, nullptr);
    // Takes the script back, so that a failure the open did not use up cannot strike the next
    // case.
    control->failOperation(c.failWord, nullptr, 0);
    closeTable(o);
  }
}

// With long names off the engine takes 32 bytes of a member name: a longer point name, cut,
// would read another point, so the open is refused with a word on how to read such a point.
TEST_F(Open, AMemberNameLongerThanTheSessionTakesIsRefusedNotCut) {
  // The limit of 32 bytes holds only with long names off, so the test stops here if the session is
  // set otherwise.
  ASSERT_EQ(longMemberNames, 0u);
  // 8 letters, 24 blanks and 2 more characters make 34 bytes. Cut at 32, only SINUSOID and
  // trailing blanks would remain, which names a point that exists, so the mistake would read wrong
  // data without an error.
  const std::string name = "SINUSOID" + std::string(24, ' ') + "-B";
  MemberRequest m = member("pi", "SINUSOID");
  m.memberNameLength = 32;
  m.longName = name.data();
  m.longNameLength = static_cast<int16_t>(name.size());
  m.flags |= memberHasLongName;
  EXPECT_EQ(calls().open(o, m), statusOpenFailed);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{statusMemberNameTooLong});
  // The single argument is the limit of 32, not the 34 bytes of the name given.
  EXPECT_EQ(host.issued().at(0).args, std::vector<std::string>{integer(32)});
  EXPECT_EQ(calls(4).size(), 0u) << "nothing asked of the bridge";
  EXPECT_EQ(o.record.handle, nullptr);
  closeTable(o);

  // A name of 32 bytes is whole: it is taken.
  host.clearRecordings();
  // Pointer, length and flag of the long name are cleared together, so that the request goes back
  // to the plain member name, of which 8 bytes count.
  m.longName = nullptr;
  m.longNameLength = 0;
  m.flags = 0;
  m.memberNameLength = 8;
  EXPECT_EQ(calls().open(o, m), statusOk);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{});
}

TEST_F(Open, RefusalUnderMetalibIssuesNothing) {
  host.setProcedure("METALIB");
  // The name is unknown, as in the failure cases, but under this procedure the open answers with
  // another code and leaves the issuing to its caller.
  EXPECT_EQ(openTable(o, "pi", "NOSUCH"), statusOpenRefused);
  EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{});
  // Issues the returned code as the host would, with no argument from the test. The one argument
  // recorded equals the first 120 bytes of the member record, so o.member must still be in place
  // at this point.
  hostCall<hostIssueStatus>(0, statusOpenRefused);
  ASSERT_EQ(host.issued().back().args.size(), 1u);
  EXPECT_EQ(host.issued().back().args[0], std::string(reinterpret_cast<const char*>(&o.member), 120));
  // Set back before TearDown, so that the closing calls do not run under METALIB.
  host.setProcedure("");
}

TEST_F(Open, LibraryNotAssignedHasNoConnection) {
  // The libref was never assigned. This has a code of its own, apart from statusOpenFailed, and is
  // found before the bridge is asked for anything.
  EXPECT_EQ(openTable(o, "other", "SINUSOID"), statusNoConnection);
  EXPECT_EQ(calls(4).size(), 0u);
}

}  // namespace
