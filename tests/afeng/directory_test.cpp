// The directory of a PIAF library: the eight tables in order, the end and the restart, both
// read entries, the refusal under a delete-all request, the lookup of the library, and the
// member-exists query that finds nothing.
#include "tests/afeng/engine_fixture.h"

namespace {

// Opens a library's listing, reads member names one by one and asks whether single members exist,
// calling the engine's slots as the host would. The handle from the open is the library's own
// record, and it goes to both read entries and to the close. The two read entries advance one
// shared position, so the order of reads within a test decides the name each returns. Opening the
// listing also connects a deferred library.
class AFDirectory : public AFEngineFixture {
 protected:
  void SetUp() override {
    AFEngineFixture::SetUp();
    ASSERT_EQ(start(), statusOk);
  }
  StatusCode read(void* listing, std::string* name, std::string* type) {
    MemberName n{};
    char memberType[8] = {};
    // The type is eight bytes, blank-padded and without a terminator, so the string is built from
    // the full width and keeps its trailing blank.
    StatusCode rc = slot<YdedrdFn>(EngineSlot::ydedrd)(listing, &n, memberType, nullptr);
    *name = std::string(n.name, n.length);
    *type = std::string(memberType, 8);
    return rc;
  }
  StatusCode exists(const std::string& lib, const std::string& name, const char* type = "DATA    ") {
    MemberRequest m = member(lib, name, type);
    return slot<YdexistFn>(EngineSlot::ydexist)(engine, &m);
  }
};

TEST_F(AFDirectory, ListsTheEightTablesThenEndsAndStartsAgain) {
  ASSERT_EQ(assign("af", "defer=yes"), statusOk);
  void* listing = nullptr;
  ASSERT_EQ(openListing("af", &listing), statusListingOpened);
  EXPECT_EQ(listing, library("af")) << "the library's record is the handle";
  EXPECT_EQ(calls(wConnectDatabase).size(), 1u) << "the listing connected the deferred library";
  const std::vector<std::string> tables = {"ELEMENT",        "ELEMENT_ATTRIBUTE", "TSDATA_ATTRIBUTE",
                                           "TSDATA_PIPOINT", "TSDATA_SUMMARY",    "EVENTFRAME",
                                           "EVENTFRAME_ATTRIBUTE", "EVENTFRAME_TSDATA"};
  std::string name, type;
  for (const std::string& expected : tables) {
    ASSERT_EQ(read(listing, &name, &type), statusOk);
    EXPECT_EQ(name, expected);
    EXPECT_EQ(type, "VIRTUAL ");
  }
  EXPECT_EQ(read(listing, &name, &type), statusEndOfFile);
  // Reporting the end also rewinds the listing. This read takes ELEMENT again, which is why the
  // other read entry below returns the second table.
  ASSERT_EQ(read(listing, &name, &type), statusOk);
  EXPECT_EQ(name, "ELEMENT");

  // The second entry writes the bytes where the host points.
  char buffer[40] = {};
  MemberNameRef ref{};
  ref.bytes = buffer;
  char memberType[8] = {};
  ASSERT_EQ(slot<Ydedrd2Fn>(EngineSlot::ydedrd2)(listing, &ref, memberType, nullptr), statusOk);
  EXPECT_EQ(std::string(buffer, ref.length), "ELEMENT_ATTRIBUTE");
  EXPECT_EQ(std::string(memberType, 8), "VIRTUAL ");
  EXPECT_EQ(slot<YdedclsFn>(EngineSlot::ydedcls)(listing), statusOk);
  EXPECT_EQ(deassign("af"), statusOk);
}

TEST_F(AFDirectory, RefusalsAndUnknownLibraries) {
  ASSERT_EQ(assign("af", "defer=yes"), statusOk);
  void* listing = nullptr;
  host.setProcedure("DATASETS", procFlagDeleteAll);
  EXPECT_EQ(openListing("af", &listing), afStatusDirectoryRefused);
  EXPECT_TRUE(calls(wConnectServer).empty());
  // The flag must be reset, or the opens that follow would still run under the delete-all request.
  host.setProcedure("DATASETS", 0);
  EXPECT_EQ(openListing("other", &listing), statusNotEngineLibrary);

  // The host's record of the library finds it when the request's identity word differs.
  LibrefRequest request = libref("af");
  // Only the identity word is changed, so the open has to find the library through the host's
  // record of it.
  request.librefId = 0x9999;
  DirectoryRequest dir{&request, &listing, nullptr};
  EXPECT_EQ(slot<YdedopnFn>(EngineSlot::ydedopn)(engine, &dir), statusListingOpened);
  EXPECT_EQ(deassign("af"), statusOk);
}

TEST_F(AFDirectory, NoMemberExistsOfItsOwn) {
  ASSERT_EQ(assign("af", "defer=yes"), statusOk);
  // A member type other than DATA is answered before the library is connected and without issuing
  // a code.
  EXPECT_EQ(exists("af", "ELEMENT", "VIEW    "), statusMemberNotFound);
  EXPECT_TRUE(host.issued().empty());
  EXPECT_TRUE(calls(wConnectServer).empty()) << "no connect for another member type";
  // Even ELEMENT, which the listing names, is not found here. The lower-case type is taken as
  // DATA: each query gets as far as issuing the unknown-table code.
  for (const char* name : {"ELEMENT", "elements", "PUMP01"}) {
    SCOPED_TRACE(name);
    host.clearRecordings();
    EXPECT_EQ(exists("af", name, "data    "), statusMemberNotFound);
    EXPECT_EQ(issuedCodes(), std::vector<uint32_t>{afStatusUnknownTable});
  }
  EXPECT_EQ(calls(wConnectServer).size(), 1u) << "the deferred library connected once";
  EXPECT_EQ(exists("other", "ELEMENT"), statusNotEngineLibrary);
  EXPECT_EQ(deassign("af"), statusOk);
}

}  // namespace
