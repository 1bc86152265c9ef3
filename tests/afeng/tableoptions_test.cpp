// Data-set options of PIAF tables: what ParseTableOptions puts into the action record and the
// open, and the consistency checks by table kind with the exact messages they print.
#include "tests/afeng/engine_fixture.h"

namespace {

using Args = std::vector<std::string>;

// A printed message cut down to the two parts the tests compare. The defaulted comparison is
// member by member, so the number, the count of arguments and their order must all match.
struct Printed {
  uint32_t number;
  Args args;
  bool operator==(const Printed&) const = default;
};
// googletest finds this through the namespace of Printed and uses it when a comparison fails, so
// it has to stay in the same namespace as the struct.
void PrintTo(const Printed& p, std::ostream* out) { *out << p.number << " " << testing::PrintToString(p.args); }

class AFTableOptions : public AFEngineFixture {
 protected:
  // The library carries its own values for options that a table may also give.
  // ValuesReachTheActionRecord relies on them: tz=utc is overridden by the table there, while
  // hideoptvars and dbmax_text come through from here.
  void SetUp() override {
    AFEngineFixture::SetUp();
    ASSERT_EQ(start(), statusOk);
    ASSERT_EQ(assign("af", "defer=yes hideoptvars=yes dbmax_text=99 tz=utc"), statusOk);
  }
  // The open goes first because its record holds a pointer to the library that deassign releases.
  void TearDown() override {
    closeOpen();
    EXPECT_EQ(deassign("af"), statusOk);
    AFEngineFixture::TearDown();
  }
  // The open's pool and record, as yoeopen makes them; the options through yoepars.
  StatusCode parse(AFTableKind kind, const std::string& options) {
    closeOpen();
    // Clearing here limits printed() and issuedCodes() to what this one parse and the checks after
    // it produce.
    host.clearRecordings();
    m = member("af", "ELEMENT");
    pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
    m.pool = pool;
    // Zero fill matters: what neither the options nor the lines below set is read as not given.
    table = static_cast<AFOpenTable*>(objCall<poolAlloc>(pool, sizeof(AFOpenTable), poolZeroFill));
    table->pool = pool;
    table->libref = library("af");
    table->action.table = kind;
    table->memberCopy = m;
    // The list is built into m and not into the record, since yoepars is handed the member
    // request, as the host would do it.
    StatusCode rc = parseOptions(options, [&](void* optionText, uint32_t* used) {
      return slot<YoeparsFn>(EngineSlot::yoepars)(nullptr, nullptr, optionText, used, &m);
    });
    // When yoepars refuses the text, ParseTableOptions is not run, and its status is what the
    // caller gets. The open's pool stays until the next closeOpen.
    if (rc) return rc;
    // The copy in the record was taken before yoepars ran, so it still lacks the list. Without
    // this line the record and the request would disagree about who holds it.
    table->memberCopy.options = m.options;
    return ParseTableOptions(table, &m);
  }
  std::vector<Printed> printed() const {
    std::vector<Printed> out;
    for (const auto& p : host.printed()) out.push_back({p.number, p.args});
    return out;
  }
  // The record is allocated from the pool, so deleting the pool frees both. Clearing the pointers
  // lets parse and TearDown call this whether or not an open exists.
  void closeOpen() {
    if (pool) hostCall<hostPoolDelete>(pool);
    pool = nullptr;
    table = nullptr;
  }

  MemberRequest m{};
  HostPool* pool = nullptr;
  AFOpenTable* table = nullptr;
};

const std::string thisTable = "this virtual table";
// Expected messages name the option in its upper-case main form, whichever spelling the options
// used: guid='' is reported as ID, and boundary=inside as BOUNDARYTYPE.
Printed required(const std::string& name) { return {afMsgOptionRequired, {text(name)}}; }
Printed notAllowed(const std::string& name, const std::string& context) {
  return {afMsgOptionNotAllowed, {text(name), text(context)}};
}
// A note and not a refusal: it appears when a time series table names no data model, and the check
// can still answer 1 with it printed.
const Printed archiveNote{afMsgDefaultDataModel, {text("DATAMODEL"), text("ARCHIVE")}};

TEST_F(AFTableOptions, ChecksByTableKind) {
  // The field ok is what checkTableOptions returns, 1 for consistent options and 0 for refused
  // ones. It is separate from messages because a passing case may still print the archive note.
  struct Case {
    AFTableKind kind;
    std::string options;
    int32_t ok;
    std::vector<Printed> messages;
  };
  // The refusal names the data model with both of its spellings, so model=count and
  // datamodel=archive_count lead to the same text.
  const std::string count = "DATAMODEL=COUNT (or ARCHIVE_COUNT)";
  const Case cases[] = {
      {ELEMENT, "searchby=name name='Pump*'", 1, {}},
      {ELEMENT, "searchby=name name='Pump*' start='*-1d'", 0, {notAllowed("START", thisTable)}},
      {ELEMENT, "", 0, {required("SEARCHBY")}},
      {ELEMENT, "searchby=path", 0, {required("PATH")}},
      {ELEMENT, "searchby=name name=x path='\\a'", 0, {notAllowed("PATH", "SEARCHBY=NAME")}},
      {ELEMENT, "searchby=path path='\\a' child=immediate", 1, {}},
      {ELEMENT, "searchby=name name=x child=immediate", 0, {notAllowed("CHILD", "SEARCHBY=NAME")}},
      {ELEMENT, "searchby=guid", 0, {required("ID")}},
      {ELEMENT, "searchby=name name=x attribute=y", 0,
       {notAllowed("ATTRIBUTE", "this virtual table and SEARCHBY=NAME")}},
      {ELEMENT_ATTRIBUTE, "searchby=name name=x attribute=y", 1, {}},
      {ELEMENT_ATTRIBUTE, "searchby=attribute", 0, {required("ATTRIBUTE")}},
      {ELEMENT, "searchby=name name=x model=plot interval='1h' limit_tsdata=no", 0,
       {notAllowed("LIMIT_TSDATA", thisTable), notAllowed("DATAMODEL", thisTable),
        notAllowed("INTERVAL", thisTable)}},
      {TSDATA_ATTRIBUTE, "searchby=name name=x", 0, {archiveNote, required("START"), required("END")}},
      {TSDATA_ATTRIBUTE, "searchby=name name=x start=a end=b", 1, {archiveNote}},
      {TSDATA_ATTRIBUTE, "searchby=name name=x start=a end=b filter='x>1'", 1, {archiveNote}},
      {TSDATA_ATTRIBUTE, "searchby=name name=x model=count start=a count=5", 1, {}},
      {TSDATA_ATTRIBUTE, "searchby=name name=x datamodel=archive_count start=a count=5 end=b", 0,
       {notAllowed("END", count)}},
      {EVENTFRAME_TSDATA, "searchby=name name=x model=count start=a count=5 end=b", 1, {}},
      {TSDATA_PIPOINT, "searchby=name name=x model=plot start=a end=b count=9 filter='x>1'", 0,
       {notAllowed("FILTER", "DATAMODEL=PLOT (or PLOT_COUNT)")}},
      {TSDATA_PIPOINT, "searchby=name name=x model=sampled start=a end=b boundary=inside", 0,
       {notAllowed("BOUNDARYTYPE", "DATAMODEL=INTERPOLATE (or SAMPLED)"), required("INTERVAL")}},
      {TSDATA_ATTRIBUTE, "searchby=name name=x start=a end=b limit_tsdata=no", 0,
       {notAllowed("LIMIT_TSDATA", thisTable)}},
      {EVENTFRAME_TSDATA, "searchby=name name=x start=a end=b limit_tsdata=no", 1, {archiveNote}},
      {TSDATA_SUMMARY, "searchby=name name=x start=a", 1, {}},
      {TSDATA_SUMMARY, "searchby=name name=x model=archive", 0, {notAllowed("DATAMODEL", thisTable)}},
      // A blank text is not given: required options stay missing, refusals do not fire.
      {ELEMENT, "searchby=name name='   '", 0, {required("NAME")}},
      {ELEMENT, "searchby=path path=' '", 0, {required("PATH")}},
      {ELEMENT, "searchby=guid guid=''", 0, {required("ID")}},
      {ELEMENT, "searchby=category category=' '", 0, {required("CATEGORY")}},
      {ELEMENT, "searchby=template template=' '", 0, {required("TEMPLATE")}},
      {ELEMENT_ATTRIBUTE, "searchby=attribute attribute=' '", 0, {required("ATTRIBUTE")}},
      {ELEMENT, "searchby=name name=x path=' ' guid=' ' attribute=' ' start=' '", 1, {}},
      {TSDATA_ATTRIBUTE, "searchby=name name=x start=' ' end=' '", 0,
       {archiveNote, required("START"), required("END")}},
      {TSDATA_PIPOINT, "searchby=name name=x model=plot start=a end=b count=9 filter=' '", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + ": " + c.options);
    // Contradictory or missing options are no parse error. Each case must get through the parse,
    // so that a 0 below comes from the consistency check alone.
    ASSERT_EQ(parse(c.kind, c.options), statusOk);
    EXPECT_EQ(checkTableOptions(table), c.ok);
    // The comparison is exact in order too. For a TSDATA_ATTRIBUTE without times that is the
    // archive note, then START, then END.
    EXPECT_EQ(printed(), c.messages);
  }
}

TEST_F(AFTableOptions, ValuesReachTheActionRecord) {
  // After C++ unescaping the path ends in two backslashes. One is removed and the other stays,
  // which shows that the trimming does not loop.
  ASSERT_EQ(parse(ELEMENT, "searchby=path path='\\\\AFSRV01\\Plant\\\\' child=leaf desc='Pumps' tz=local"),
            statusOk);
  const AFActionRecord& a = table->action;
  EXPECT_EQ(a.searchBy, AF_SEARCH_PATH);
  EXPECT_EQ(wide(a.path), u"\\\\AFSRV01\\Plant\\") << "one trailing backslash off";
  EXPECT_EQ(a.children, AF_CHILDREN_LEAVES);
  EXPECT_EQ(wide(a.description), u"Pumps");
  EXPECT_EQ(table->gmt, 0u) << "the option over the library's";
  EXPECT_EQ(table->hideOptVars, 1u) << "the library's";
  EXPECT_EQ(table->dbmaxText, 99u);
  EXPECT_EQ(m.options, nullptr) << "the list is released and its word cleared";
  EXPECT_EQ(table->memberCopy.options, nullptr);
  EXPECT_EQ(host.livePools(), 3u) << "engine, library and the open's pool: the list's is gone";

  // Only one backslash goes.
  ASSERT_EQ(parse(ELEMENT, "searchby=path path='a\\'"), statusOk);
  EXPECT_EQ(wide(table->action.path), u"a");
}

TEST_F(AFTableOptions, RefusedValues) {
  // The rc is what parse returns and issued is what was reported on the way. They can differ: a
  // duplicate option is issued under its own code while the parse answers afStatusChecksFailed. An
  // empty args skips the argument check.
  struct Case {
    std::string options;
    StatusCode rc;
    std::vector<uint32_t> issued;
    Args args;
  };
  // The limits are tested from just above. A GUID is 36 characters (32 digits and 4 hyphens), so
  // the braces make 38 and it is refused, while the bare form passes. The name has 260 characters
  // against a limit of 259. The last case shows that NAME and name count as the same option.
  const Case cases[] = {
      {"count=0", statusOptionOutOfRange, {}, {}},
      {"guid='{00000000-0000-0000-0000-000000000001}'", statusOptionTooLong, {}, {text("guid"), integer(36)}},
      {"id='00000000-0000-0000-0000-000000000001'", statusOk, {}, {}},
      {"name='" + std::string(260, 'n') + "'", statusOptionTooLong, {}, {text("name"), integer(259)}},
      {"searchby=idlist", statusOptionBadKeyword, {}, {}},
      {"idlist=x(a b)", afStatusUnknownTableOption, {}, {text("idlist")}},
      {"server='x'", afStatusUnknownTableOption, {}, {text("server")}},
      {"name=a NAME=b", afStatusChecksFailed, {afStatusDuplicateOption}, {text("name")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(parse(ELEMENT, c.options), c.rc);
    EXPECT_EQ(issuedCodes(), c.issued);
    if (!c.args.empty()) {
      // A failure that issued nothing has left its arguments with the host. Issuing the returned
      // code here makes them visible in host.issued(), where the next line reads them.
      if (c.issued.empty()) hostCall<hostIssueStatus>(0, c.rc);  // the arguments the failure left
      EXPECT_EQ(host.issued().back().args, c.args);
    }
    EXPECT_EQ(m.options, nullptr);
    EXPECT_EQ(host.livePools(), 3u) << "the list's pool is gone on failure too";
  }
}

TEST_F(AFTableOptions, TheHostsLabelIsTheDescription) {
  m = member("af", "ELEMENT");
  ASSERT_EQ(parse(ELEMENT, "desc='given'"), statusOk);
  EXPECT_EQ(wide(table->action.description), u"given");
  // With open-mode bit 2 and a label, the label wins.
  closeOpen();
  // This open is built by hand because parse() makes its own member request, which leaves no place
  // to set a label and an open mode.
  pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
  table = static_cast<AFOpenTable*>(objCall<poolAlloc>(pool, sizeof(AFOpenTable), poolZeroFill));
  table->pool = pool;
  table->libref = library("af");
  MemberRequest labelled = member("af", "ELEMENT");
  labelled.openMode = 2;
  std::memcpy(labelled.label, "Plant pumps", 11);
  // The 11 bytes copied bring no terminator with them, so the length is what bounds the label.
  labelled.labelLength = 11;
  ASSERT_EQ(ParseTableOptions(table, &labelled), statusOk);
  EXPECT_EQ(wide(table->action.description), u"Plant pumps");
}

}  // namespace
