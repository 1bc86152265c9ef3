// The directory of a PISYSTEM library: points listed as members with their attributes, made-up
// names for points that are no member names, the aliases behind exists, delete and rename,
// the per-row trace, the refusals, and listings that outlive their library.
#include "tests/pieng/engine_fixture.h"

namespace {

using Args = std::vector<std::string>;

// Holds copies, so rows can be kept and compared after the listing has moved on or been closed.
struct Row {
  std::string member;
  std::string type;
  std::string dataType, pointClass, tag;  // values without their padding
};

// A value is its text blank-padded to the attribute's width; its length is the text's.
std::string paddedValue(const MemberAttribute* value, size_t width) {
  // textLength must not exceed width. "Float32" in a field of 32 has length 7, and the other 25
  // characters must all be blanks.
  std::string field(value->text, width);
  EXPECT_EQ(field.substr(value->textLength), std::string(width - value->textLength, ' '));
  return field.substr(0, value->textLength);
}

// Each test has the library "pi" connected to PISRV01. The bridge's calls are told apart by word:
// 4 executes a request, 5 reads a row, 8 frees the request, 14 deletes a point, 15 renames one, 16
// looks one up, and 2 disconnects.
class Directory : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_EQ(start(), statusOk);
    ASSERT_EQ(assign("pi", "server='PISRV01'"), statusOk);
  }

  // Descriptions are optional: with the default null the listing opens without handing them out.
  StatusCode open(void** listing, MemberAttribute** descriptions = nullptr, const std::string& lib = "pi") {
    LibrefRequest request = libref(lib);
    DirectoryRequest dir{&request, listing, descriptions};
    return slot<YdedopnFn>(EngineSlot::ydedopn)(engine, &dir);
  }
  // Fills row only when a row was read; otherwise it is left as it was. The type is 8 characters
  // without a terminator, and the attributes come as a linked list in fixed order: data type,
  // point class, tag.
  StatusCode read(void* listing, Row* row) {
    MemberName name{};
    char type[8];
    MemberAttribute* values = nullptr;
    StatusCode rc = slot<YdedrdFn>(EngineSlot::ydedrd)(listing, &name, type, &values);
    if (rc == statusOk) {
      row->member.assign(name.name, name.length);
      row->type.assign(type, 8);
      row->dataType = paddedValue(values, 32);
      row->pointClass = paddedValue(values->next, 32);
      row->tag = paddedValue(values->next->next, 1024);
      // The tag must be the last attribute; a fourth one would go unread by this helper.
      EXPECT_EQ(values->next->next->next, nullptr);
    }
    return rc;
  }
  // Stops at the first status other than statusOk, be it the end or a failure, so tests that care
  // check the number of rows.
  std::vector<Row> readAll(void* listing) {
    std::vector<Row> rows;
    Row row;
    while (read(listing, &row) == statusOk) rows.push_back(row);
    return rows;
  }
  StatusCode close(void* listing) { return slot<YdedclsFn>(EngineSlot::ydedcls)(listing); }
  // The type is blank-padded to 8 characters, as the listing returns it.
  StatusCode exists(const std::string& name, const char* type = "DATA    ") {
    MemberRequest m = member("pi", name, type);
    return slot<YdexistFn>(EngineSlot::ydexist)(engine, &m);
  }
  StatusCode remove(const std::string& name) {
    MemberRequest m = member("pi", name);
    MemberDeleteRequest request{&m};
    return slot<YdedelFn>(EngineSlot::ydedel)(engine, &request);
  }
  StatusCode rename(const std::string& from, const std::string& to) {
    MemberRequest m = member("pi", from);
    MemberRequest n = member("pi", to);
    MemberRenameRequest request{&m, &n};
    return slot<YdernmFn>(EngineSlot::ydernm)(engine, &request);
  }
};

TEST_F(Directory, PointsAreListedWithTheirAttributes) {
  void* listing = nullptr;
  MemberAttribute* descriptions = nullptr;
  ASSERT_EQ(open(&listing, &descriptions), statusListingOpened);
  ASSERT_NE(descriptions, nullptr);
  std::vector<std::string> labels, names;
  // The descriptions are chained in the same order as the values of each row, which is how a value
  // is matched to its label.
  for (MemberAttribute* d = descriptions; d; d = d->next) {
    names.emplace_back(d->name, d->nameLength);
    labels.emplace_back(d->text, d->textLength);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"DATATYPE", "POINTCLASS", "TAG"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"Data Type", "Point Class", "Tag"}));

  std::vector<Row> rows = readAll(listing);
  std::vector<std::string> members, tags;
  for (const Row& r : rows) {
    members.push_back(r.member);
    tags.push_back(r.tag);
    EXPECT_EQ(r.type, "DATA    ");
  }
  // The number in a made-up name counts only the points that need one: the fifth point gets
  // 00000001, not 00000005. The tag column below still gives the real name.
  EXPECT_EQ(members, (std::vector<std::string>{"SINUSOID", "SINUSOIDU", "CDT158", "CDM158",
                                               "TAG_00000001_USE_TAGLIST_OPTION",
                                               "TAG_00000002_USE_TAGLIST_OPTION"}));
  EXPECT_EQ(tags, (std::vector<std::string>{"SINUSOID", "SINUSOIDU", "CDT158", "CDM158", "BA:TEMP.1",
                                            "BA:LEVEL.1"}));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].dataType, "Float32");
  EXPECT_EQ(rows[0].pointClass, "classic");
  EXPECT_EQ(rows[4].pointClass, "base");
  Row row;
  EXPECT_EQ(read(listing, &row), statusEndOfFile) << "and again after the end";
  EXPECT_EQ(close(listing), 0u);
  // The library must not keep pointing at a listing that has been closed.
  EXPECT_EQ(library("pi")->directory, nullptr);

  auto executes = calls(4);
  ASSERT_EQ(executes.size(), 1u);
  EXPECT_EQ(executes[0].op, uint32_t{LIST_POINTS});
  EXPECT_EQ(executes[0].flags, uint32_t{REQ_SHORT_COLUMNS});
  EXPECT_EQ(executes[0].nameFilter, nullptr);
  EXPECT_EQ(calls(8).size(), 1u) << "the request freed at close";
}

TEST_F(Directory, LongNamesListEveryShortPointAsItIs) {
  // With long names on, the fifth point keeps its own name, where the test above gets a made-up
  // one.
  longMemberNames = 1;
  void* listing = nullptr;
  ASSERT_EQ(open(&listing), statusListingOpened);
  std::vector<std::string> members;
  for (const Row& r : readAll(listing)) members.push_back(r.member);
  EXPECT_EQ(members[4], "BA:TEMP.1");
  EXPECT_EQ(close(listing), 0u);
}

TEST_F(Directory, SecondSlotHandsTheNameOutByPointer) {
  void* listing = nullptr;
  ASSERT_EQ(open(&listing), statusListingOpened);
  char bytes[40];
  // Filled with a visible character so that any byte written after the name can be seen:
  // "SINUSOID" takes bytes 0 to 7, and byte 8 must still be '#'.
  std::memset(bytes, '#', sizeof bytes);
  MemberNameRef name{};
  name.bytes = bytes;
  char type[8];
  // In this slot the caller lends the buffer and the engine sets the length. The null says that no
  // attributes are wanted.
  ASSERT_EQ(slot<Ydedrd2Fn>(EngineSlot::ydedrd2)(listing, &name, type, nullptr), statusOk);
  EXPECT_EQ(std::string(bytes, name.length), "SINUSOID");
  EXPECT_EQ(bytes[name.length], '#') << "no terminator";
  EXPECT_EQ(close(listing), 0u);
}

TEST_F(Directory, FilterAndTimeZoneOfTheLibraryGoToTheRequest) {
  // A second library beside "pi", so the filter and time zone must come from the library being
  // listed and not from the engine.
  ASSERT_EQ(assign("pf", "server='PISRV01' proc_datasets_tagfilter='SIN*' tz=gmt"), statusOk);
  void* listing = nullptr;
  ASSERT_EQ(open(&listing, nullptr, "pf"), statusListingOpened);
  // SIN* leaves SINUSOID and SINUSOIDU.
  EXPECT_EQ(readAll(listing).size(), 2u);
  auto executes = calls(4);
  ASSERT_EQ(executes.size(), 1u);
  EXPECT_EQ(wide(executes[0].nameFilter), u"SIN*");
  EXPECT_EQ(executes[0].flags, uint32_t{REQ_SHORT_COLUMNS | REQ_GMT});
  EXPECT_EQ(close(listing), 0u);
  EXPECT_EQ(deassign("pf"), statusOk);
}

TEST_F(Directory, RowTracesAreSuspendedAfterTheThird) {
  host.setTrace(true, true);
  void* listing = nullptr;
  ASSERT_EQ(open(&listing), statusListingOpened);
  readAll(listing);
  // Skips the two lines of the open, which are checked further down.
  std::vector<std::string> lines(host.traceLines().begin() + 2, host.traceLines().end());
  // Six rows and the end make seven reads, but only three are traced. The entry and the bridge
  // call are counted apart, and each announces its own suspension on its third line.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "PISYSTEM: Enter  ydedrd - Directory read",
                       "PISYSTEM: PICall ReadFromPIRequest, rc: OK",
                       "PISYSTEM: Enter  ydedrd - Directory read",
                       "PISYSTEM: PICall ReadFromPIRequest, rc: OK",
                       "PISYSTEM: Enter  ydedrd - Directory read (suspending further traces for ydedrd - "
                       "Directory read)",
                       "PISYSTEM: PICall ReadFromPIRequest (suspending further traces for ReadFromPIRequest), rc: OK",
                   }));
  EXPECT_EQ(host.traceLines()[0], "PISYSTEM: Enter  ydedopn");
  EXPECT_EQ(host.traceLines()[1], "PISYSTEM: PICall ExecutePIRequest (directory read), rc: OK");
  host.clearRecordings();
  EXPECT_EQ(close(listing), 0u);
  // Only the traces of reading are suspended; closing is still traced in full.
  EXPECT_EQ(host.traceLines(), (std::vector<std::string>{"PISYSTEM: Enter  ydedcls",
                                                         "PISYSTEM: PICall FreePIRequest, rc: OK"}));
}

TEST_F(Directory, RefusalsAndBridgeFailures) {
  void* listing = nullptr;
  host.setProcedure("COPY");
  // Under COPY the listing is turned down before anything is executed on the bridge.
  EXPECT_EQ(open(&listing), statusListingUnderCopy);
  EXPECT_TRUE(calls(4).empty());
  // Here the request does go out, marked as a delete of everything, and the bridge itself turns it
  // down.
  host.setProcedure("DATASETS", procFlagDeleteAll);
  control->failOperation(4, u"deleting every point is not allowed", 1);
  EXPECT_EQ(open(&listing), statusListingRefused);
  ASSERT_EQ(calls(4).size(), 1u);
  EXPECT_EQ(calls(4)[0].flags & REQ_DELETE_ALL, uint32_t{REQ_DELETE_ALL});
  ASSERT_FALSE(host.printed().empty());
  EXPECT_EQ(host.printed().back().number, msgDatasetsDeleteAll);
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{0x802010CCu, 0x8020100Au}));
  EXPECT_EQ(listing, nullptr);
  // The refused listing had a pool of its own, which must be gone.
  EXPECT_EQ(host.livePools(), 2u) << "engine and library only";
  host.setProcedure("");

  LibrefRequest other = libref("other");
  DirectoryRequest dir{&other, &listing, nullptr};
  // A library never assigned has a status of its own and does not fall back to "pi".
  EXPECT_EQ(slot<YdedopnFn>(EngineSlot::ydedopn)(engine, &dir), statusNotEngineLibrary);
}

// A bridge that answers a read with -1 and no text.
int32_t negativeRead(PIRequest*, BridgeStatus status) {
  status[0] = 0;
  return -1;
}

TEST_F(Directory, FailedOrNegativeReadsAreFailures) {
  void* listing = nullptr;
  ASSERT_EQ(open(&listing), statusListingOpened);
  host.clearRecordings();
  control->failOperation(5, u"archive offline", 1);
  Row row;
  EXPECT_EQ(read(listing, &row), statusListingReadFailed);
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{0x802010CEu, 0x8020100Au}));
  // A failed read does not end the listing: the caller may read on and gets a row.
  EXPECT_EQ(read(listing, &row), statusOk) << "the listing goes on";

  host.clearRecordings();
  host.setTrace(false, true);
  ReadFromPIRequestFn original = boundBridgeVector->ReadFromPIRequest;
  // A negative count must be told apart from 0 rows: taken as the end, it would make a broken
  // listing look complete.
  boundBridgeVector->ReadFromPIRequest = &negativeRead;
  EXPECT_EQ(read(listing, &row), statusListingReadFailed) << "no row, and no end either";
  boundBridgeVector->ReadFromPIRequest = original;
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{0x802010CEu, 0x8020100Au}));
  // The two reads before this setTrace count as well, which is why the first line recorded here
  // already carries the note.
  EXPECT_EQ(host.traceLines(), std::vector<std::string>{"PISYSTEM: PICall ReadFromPIRequest (suspending further "
                                                        "traces for ReadFromPIRequest), rc: FAILED"})
      << "the third read of the listing";
  EXPECT_EQ(close(listing), 0u);
}

TEST_F(Directory, FailedFreeIsReportedAndTheListingStillEnds) {
  void* listing = nullptr;
  ASSERT_EQ(open(&listing), statusListingOpened);
  control->failOperation(8, u"request lost", 1);
  // The host cannot do anything more with the listing, so close returns 0. The failed free is only
  // issued as a status, and the listing's pool is released all the same.
  EXPECT_EQ(close(listing), 0u);
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{0x802010CDu, 0x8020100Au}));
  EXPECT_EQ(host.livePools(), 2u);
}

TEST_F(Directory, MembersMapThroughTheOpenListing) {
  void* listing = nullptr;
  ASSERT_EQ(open(&listing), statusListingOpened);
  // Names become known to the listing as its rows are read, so it is read to the end before any
  // lookup.
  readAll(listing);
  EXPECT_EQ(exists("TAG_00000001_USE_TAGLIST_OPTION"), statusOk);
  // The made-up name never reaches the bridge; the point's real tag does.
  EXPECT_EQ(wide(calls(16).back().tagName), u"BA:TEMP.1");
  EXPECT_EQ(exists("SINUSOID"), statusOk);
  // Exact in case and length, and only what the listing returned.
  for (const char* name : {"sinusoid", "TAG_00000001_USE_TAGLIST_OPTIO", "NOSUCH"}) {
    SCOPED_TRACE(name);
    host.clearRecordings();
    EXPECT_EQ(exists(name), statusMemberNotListed);
    // Issuing the returned status brings out its message, whose argument must be the name that was
    // asked for.
    hostCall<hostIssueStatus>(0, statusMemberNotListed);
    EXPECT_EQ(host.issued().back().args, Args{text(name)});
  }
  // The name is listed, but no member of this library is a view, so the answer is "not found" and
  // not "not listed".
  EXPECT_EQ(exists("SINUSOID", "VIEW    "), statusMemberNotFound);

  // Renamed through the alias; the new name is taken as given.
  EXPECT_EQ(rename("TAG_00000002_USE_TAGLIST_OPTION", "TAG_00000001_USE_TAGLIST_OPTION"), statusOk);
  auto renames = calls(15);
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(wide(renames[0].tagName), u"BA:LEVEL.1");
  // Although the new name is also the alias of BA:TEMP.1, it is not translated: only the old name
  // goes through the listing.
  EXPECT_EQ(wide(renames[0].newTagName), u"TAG_00000001_USE_TAGLIST_OPTION");
  // The listing still ties this alias to BA:TEMP.1, so that point is deleted and not the one just
  // renamed to the same text.
  EXPECT_EQ(remove("TAG_00000001_USE_TAGLIST_OPTION"), statusOk);
  EXPECT_EQ(wide(calls(14).back().tagName), u"BA:TEMP.1");
  EXPECT_EQ(remove("CDT158_X"), statusMemberNotListed);
  EXPECT_EQ(close(listing), 0u);

  // Without a listing the member name is the point's.
  EXPECT_EQ(exists("BA:TEMP.1"), statusMemberNotFound) << "deleted above";
  // With no listing open the name goes to the bridge, which ignores case; the exact match applied
  // to the listing only.
  EXPECT_EQ(exists("cdt158"), statusOk);
  control->failOperation(14, u"point is in use", 1);
  // The bridge's refusal becomes the slot's own status. The point stays, so the rename below can
  // still use it.
  EXPECT_EQ(remove("CDT158"), statusDeleteRefused);
  control->failOperation(15, u"name taken", 1);
  EXPECT_EQ(rename("CDT158", "SINUSOID"), statusRenameRefused);
  EXPECT_EQ(issuedStatus(0x802010D2u) != nullptr && issuedStatus(0x802010D3u) != nullptr, true);
}

TEST_F(Directory, MemberRequestsOfUnknownLibraries) {
  MemberRequest m = member("nolib", "SINUSOID");
  MemberDeleteRequest del{&m};
  // One member serves as both old and new name, as the unknown library is refused before the names
  // matter.
  MemberRenameRequest ren{&m, &m};
  // The same unknown library gives different statuses: the lookup says it is not the engine's,
  // while delete and rename say there is no connection.
  EXPECT_EQ(slot<YdexistFn>(EngineSlot::ydexist)(engine, &m), statusNotEngineLibrary);
  EXPECT_EQ(slot<YdedelFn>(EngineSlot::ydedel)(engine, &del), statusNoConnection);
  EXPECT_EQ(slot<YdernmFn>(EngineSlot::ydernm)(engine, &ren), statusNoConnection);
}

TEST_F(Directory, EveryListingKeepsItsOwnAliases) {
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(open(&first), statusListingOpened);
  ASSERT_EQ(open(&second), statusListingOpened);
  Row row;
  // The first four points keep their names, so the fifth read is the first to make up an alias.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(read(first, &row), statusOk);
  EXPECT_EQ(row.member, "TAG_00000001_USE_TAGLIST_OPTION");
  // The second listing has read only SINUSOID and does not know the alias yet.
  ASSERT_EQ(read(second, &row), statusOk);
  EXPECT_EQ(exists("TAG_00000001_USE_TAGLIST_OPTION"), statusOk) << "found in the first listing";
  EXPECT_EQ(close(first), 0u);
  // One open listing is enough to keep lookups on listed names, so the alias is refused instead of
  // being passed to the bridge as a tag.
  EXPECT_EQ(exists("TAG_00000001_USE_TAGLIST_OPTION"), statusMemberNotListed) << "gone with it";
  EXPECT_EQ(exists("SINUSOID"), statusOk);
  EXPECT_EQ(close(second), 0u);
  EXPECT_EQ(calls(8).size(), 2u);
  EXPECT_EQ(control->liveRequests(), 0);
}

// Deassigning under an open listing ends the listing's request before the disconnect; the
// host may still close the listing afterwards, and yheterm ends what nobody closed.
TEST_F(Directory, ListingsOutliveTheirLibrarySafely) {
  void* closed = nullptr;
  void* left = nullptr;
  ASSERT_EQ(open(&closed), statusListingOpened);
  ASSERT_EQ(open(&left), statusListingOpened);
  Row row;
  // Only one row is read, so more would follow if the request were still alive.
  ASSERT_EQ(read(closed, &row), statusOk);
  EXPECT_EQ(deassign("pi"), statusOk);
  EXPECT_EQ(control->liveRequests(), 0);
  EXPECT_EQ(control->liveConnections(), 0);
  // Each variable keeps the place of the last call of its kind. Two frees and then a disconnect
  // number 1, 2 and 3, and 2 < 3 holds; a free after the disconnect would break it.
  int frees = 0, disconnects = 0, order = 0;
  for (int32_t i = 0; i < control->callCount(); ++i) {
    if (control->call(i)->word == 8) frees = ++order;
    if (control->call(i)->word == 2) disconnects = ++order;
  }
  EXPECT_LT(frees, disconnects) << "requests freed before the disconnect";
  // The listing's own memory outlives the library, so reading it is still allowed; without a
  // request it simply reports the end.
  EXPECT_EQ(read(closed, &row), statusEndOfFile);
  EXPECT_EQ(close(closed), 0u);
  EXPECT_EQ(host.livePools(), 2u) << "the engine's and the listing nobody closed";
  // TearDown's yheterm releases the rest.
}

}  // namespace
