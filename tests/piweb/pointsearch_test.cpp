// Point search of the PI web bridge on a connection the module made: the paged name search,
// the batch search by name filter or by TAGLIST paths, the one-name lookup, the value class,
// query values encoded once, WebIds checked before they go into a path, and point attributes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "piweb/bridge.h"
#include "tests/piweb/bridge_fixture.h"

namespace {

// Searches for points on a PIRequest filled in by hand and checks the point list, the status text
// and the requests that reached the simulator. With the batch path answering 404 the connection
// counts as not batch capable and a name is searched in pages of 1000; otherwise one POST can
// carry the whole search. The list hangs on the request and grows from search to search, so
// indexes into it run on. Loops that start a new simulator per case free the list and disconnect
// first. Two tests on plain strings need no server.
const std::string batchRefused =
    R"({"method": "POST", "path": "/piwebapi/batch", "status": 404, "kind": "empty"})";

// One data server PISRV01 with these points (JSON array entries) and faults.
std::string plant(const std::string& points, const std::string& faults = "") {
  // Both arguments are pasted in as JSON text, so the caller writes the commas between entries.
  // Without faults the member is left out altogether.
  return scenarioWith(R"("dataServers": [{"name": "PISRV01", "points": [)" + points + "]}]" +
                      (faults.empty() ? "" : R"(, "faults": [)" + faults + "]"));
}

class PointSearchTest : public BridgeFixture {
 protected:
  void TearDown() override {
    // The list is freed while its connection still stands, which is why the base class comes
    // second. A request already released through the vector has no connection and is skipped.
    if (request.connection) FreePointList(&request);
    BridgeFixture::TearDown();
  }
  // Connects and prepares a request of op on the connection; false when the connect failed.
  bool ready(uint32_t op) {
    if (!connect()) return false;
    // Emptying the request drops its pointer to the list, so a case that calls this again has to
    // free the old list before.
    request = PIRequest{};
    request.op = op;
    request.connection = connection;
    return true;
  }
  PIWebConnection* conn() const { return static_cast<PIWebConnection*>(connection); }
  PointListState* list() { return static_cast<PointListState*>(request.pointList); }
  // Goes by the number of entries stored, and gives no names when the request has no list yet.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (int32_t i = 0; list() && i < list()->stored; ++i) out.push_back(narrowText(list()->entries[i].Name));
    return out;
  }
  // Requests logged after the connect's own (probe, batch check, server list).
  std::vector<piwebsim::LoggedRequest> searchRequests() {
    // The log is taken once into a local because both iterators have to come from the same vector.
    auto all = requests();
    return std::vector<piwebsim::LoggedRequest>(all.begin() + static_cast<long>(connectRequests),
                                                all.end());
  }
  // Hides the fixture's connect to note how long the log is once connecting is done. That length
  // is where searchRequests starts, so tests can count their own requests from zero.
  PIConnectionHandle connect() {
    BridgeFixture::connect();
    connectRequests = requests().size();
    return connection;
  }
  PIRequest request{};
  size_t connectRequests = 0;
};

// The engine's road of a listing through the vector: Execute finds the points and builds the
// attribute columns, the rows follow, Free releases the request.
TEST_F(PointSearchTest, ListingThroughTheVectorPagesByNameFilter) {
  simulator(plant(R"({"name": "P####", "count": 2000}, {"name": "Q1"})", batchRefused));
  ASSERT_TRUE(ready(LIST_POINTS));
  // The filter is in lower case and the points in upper case, so the match has to ignore case; Q1
  // is there to be left out.
  request.nameFilter = u"p*";
  request.flags = REQ_GMT;
  vector->ExecutePIRequest(&request, status.data());
  ASSERT_EQ(statusText(), "");
  ASSERT_EQ(request.columnCount, 128u);
  int gmtColumns = 0;
  for (uint32_t i = 0; i < request.columnCount; ++i) {
    const std::string name = narrowText(request.columns[i].name);
    gmtColumns += name == "changedate_GMT" || name == "creationdate_GMT";
    // With every column but the first unwanted, a row needs no attribute of its point. On a
    // connection without batches, attributes are otherwise asked for point by point.
    if (i > 0) request.columns[i].type = PI_COLUMN_UNWANTED;  // the engine asks for Tag only
  }
  EXPECT_EQ(gmtColumns, 2);
  int rows = 0;
  std::string last;
  while (vector->ReadFromPIRequest(&request, status.data()) == 1) {
    ++rows;
    last = narrowText(request.columns[0].text);
  }
  EXPECT_EQ(statusText(), "");
  EXPECT_EQ(rows, 2000);
  EXPECT_EQ(last, "P2000");
  std::vector<std::string> starts;
  // The log is read after all rows, so a request made while reading would show up as an extra
  // start index.
  for (const auto& r : searchRequests()) {
    EXPECT_EQ(r.queryValue("nameFilter"), "p*");
    starts.push_back(r.queryValue("startIndex"));
  }
  EXPECT_EQ(starts, (std::vector<std::string>{"0", "1000", "2000"})) << "no request per row";
  vector->FreePIRequest(&request, status.data());
  // The release has to take the point list with it, not only the columns.
  EXPECT_EQ(request.pointList, nullptr);
}

TEST_F(PointSearchTest, PagedListingReadsEveryPageAndStopsAfterAShortOne) {
  struct Case {
    int points;
    std::vector<std::string> startIndexes;
  } cases[] = {
      {2000, {"0", "1000", "2000"}},  // exactly two full pages: a third, empty one ends it
      {1500, {"0", "1000"}},
      {0, {"0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    // For the empty case the server still holds a point, named Other, so it is the filter Q* that
    // finds nothing and not an empty server.
    simulator(plant(c.points ? R"({"name": "P####", "count": )" + std::to_string(c.points) + "}"
                             : R"({"name": "Other"})",
                    batchRefused));
    ASSERT_TRUE(ready(LIST_POINTS)) << statusText();
    ASSERT_EQ(conn()->batchCapable, 0u);
    EXPECT_EQ(ListPIPoints(&request, c.points ? u"P*" : u"Q*", status.data()), c.points);
    EXPECT_EQ(statusText(), "");
    // The count is compared with the returned number because this is the first search on a fresh
    // request; after a second search the two would differ.
    EXPECT_EQ(list()->count, c.points);
    EXPECT_EQ(list()->batchReply, nullptr);
    // Taking the last name of an empty list would be undefined, so the case without points skips
    // it.
    if (c.points) {
      EXPECT_EQ(names().back(), "P" + std::to_string(c.points));
    }
    std::vector<std::string> starts;
    for (const auto& r : searchRequests()) {
      EXPECT_EQ(r.path, "/piwebapi/dataservers/" + narrowText(conn()->server->WebId) + "/points");
      EXPECT_EQ(r.queryValue("nameFilter"), c.points ? "P*" : "Q*");
      starts.push_back(r.queryValue("startIndex"));
    }
    EXPECT_EQ(starts, c.startIndexes);
    // The next round starts another simulator and empties the request, so the list and then the
    // connection are given up here.
    FreePointList(&request);
    disconnect();
  }
}

TEST_F(PointSearchTest, ASecondSearchCountsOnlyThePointsItAdded) {
  // 999 points already in the list must not make a page of 1 look full.
  simulator(plant(R"({"name": "A###", "count": 999}, {"name": "Solo"})", batchRefused));
  ASSERT_TRUE(ready(READ_VALUES));
  int32_t at = -1;
  // 999 points are one short of a full page, so the search ends after a single request.
  EXPECT_EQ(PointSearch(&request, u"A*", &at, status.data()), 999);
  // The result is the number added, here 1, while the list now holds 1000. Measured by the list,
  // the page would seem full and a needless second request would follow.
  EXPECT_EQ(PointSearch(&request, u"Solo", &at, status.data()), 1);
  // The index counts from zero over the whole list, so the one new point stands after the 999
  // older ones.
  EXPECT_EQ(at, 999);
  EXPECT_EQ(searchRequests().size(), 2u) << "one page each";
}

// Point objects are read until one lacks a member; the incomplete one does not join.
TEST_F(PointSearchTest, PointObjectsEndAtTheFirstIncompleteOne) {
  // B has no PointType and C is complete. C must not join either, since reading stops at B instead
  // of skipping it.
  simulator(plant("", batchRefused + R"(, {"method": "GET", "path": "/piwebapi/dataservers/{webId}/points", "kind": "error", "status": 200, "json": {"Items": [{"Name": "A", "WebId": "W1", "PointClass": "classic", "PointType": "Float32"}, {"Name": "B", "WebId": "W2", "PointClass": "classic"}, {"Name": "C", "WebId": "W3", "PointClass": "classic", "PointType": "Int16"}]}})"));
  ASSERT_TRUE(ready(READ_VALUES));
  // Switched on after connecting, so the lines come from the search alone.
  host.setTrace(true, false);
  int32_t at = -1;
  EXPECT_EQ(PointSearch(&request, u"*", &at, status.data()), 1);
  EXPECT_EQ(names(), std::vector<std::string>{"A"});
  std::vector<std::string> lines;
  for (const std::string& l : host.traceLines())
    if (l.rfind("ParsePIPtInfo", 0) == 0) lines.push_back(l);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ParsePIPtInfo: Enter", "ParsePIPtInfo: Getting information for PI Point A",
                       "ParsePIPtInfo: Getting information for PI Point B",
                       "ParsePIPtInfo: Cannot find PI Point PointType",
                       "ParsePIPtInfo: Exit, status=0x0"}));
}

TEST_F(PointSearchTest, BatchListingAsksForPointsAndAttributesInOnePost) {
  simulator(plant(R"({"name": "P##", "count": 40})"));
  ASSERT_TRUE(ready(LIST_POINTS));
  ASSERT_EQ(conn()->batchCapable, 1u);
  // A null filter stands for all points: it goes out as "*", which the body below shows as %2A.
  EXPECT_EQ(ListPIPoints(&request, nullptr, status.data()), 40);
  EXPECT_EQ(statusText(), "");
  ASSERT_NE(list()->batchReply, nullptr) << "kept for the attribute rows";
  JsonNode* attrs = nullptr;
  // Item 39 is the last of the 40 when counted from zero, so attributes arrived for the whole
  // list.
  EXPECT_EQ(jsonFindNode(list()->batchReply, u"{GETATTRS{Content{Items[39]}}}", &attrs), 0u);
  auto posts = searchRequests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].path, "/piwebapi/batch");
  const std::string& body = posts[0].body;
  EXPECT_NE(body.find(R"("Headers":{"Cache-Control":"no-cache"})"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("RequestTemplate":{"Resource":"{0}?selectedFields=Items.Name;Items.Value"})"),
            std::string::npos);
  // The attribute addresses are taken from the reply to GETPIPTS. It is therefore named as the
  // parent, and has to be answered before GETATTRS can run.
  EXPECT_NE(body.find(R"("Parameters":["$.GETPIPTS..Items[*]..Attributes"],"ParentIds":["GETPIPTS"])"),
            std::string::npos);
  EXPECT_NE(body.find("/points?nameFilter=%2A&maxCount=150000&selectFields=Items.Name%3BItems.WebId"),
            std::string::npos)
      << "the filter \"*\" and the fields, each encoded once";
}

// A listing's point objects are read as its batch reply is parsed: the points and trace lines
// are those of the same reply read whole, up to the first incomplete object, an item that is
// no object reading as the next one.
TEST_F(PointSearchTest, BatchPointObjectsReadAsTheyComeListAsTheWholeReply) {
  const std::string a = R"({"Name": "A", "WebId": "W1", "PointClass": "classic", "PointType": "Float32"})";
  const std::string c = R"({"Name": "C", "WebId": "W3", "PointClass": "classic", "PointType": "Int16"})";
  // In the second case "x" and 7 each read as the next object, C, and C itself follows, which
  // makes three C after A. In the last case "x" has no object after it and adds nothing. A null
  // name still counts as present and gives an empty name, while the number 5 counts as a missing
  // one and ends the list.
  const struct Case {
    std::string items;
    std::vector<std::string> names;
  } cases[] = {
      {a + R"(, {"Name": "B", "WebId": "W2", "PointClass": "classic"}, )" + c, {"A"}},
      {a + R"(, "x", 7, )" + c, {"A", "C", "C", "C"}},
      {a + R"(, {"Name": null, "WebId": "W2", "PointClass": "classic", "PointType": "Int32"})",
       {"A", ""}},
      {a + R"(, {"Name": 5, "WebId": "W2", "PointClass": "classic", "PointType": "Int32"}, )" + c,
       {"A"}},
      {a + ", " + c + R"(, "x")", {"A", "C"}},
  };
  // The trace keeps growing over both readings and all cases, so a start index marks off the lines
  // of one reading.
  const auto traced = [&](size_t from) {
    std::vector<std::string> lines;
    const auto all = host.traceLines();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].rfind("ParsePIPtInfo", 0) == 0) lines.push_back(all[i]);
    return lines;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.items);
    const std::string reply = R"({"GETPIPTS": {"Status": 200, "Content": {"Items": [)" + k.items +
                              R"(]}}, "GETATTRS": {"Status": 200, "Content": {"Items": []}}})";
    // The fault skips the first batch, which is the check made while connecting, and answers the
    // listing that follows. Without the skip the connect would receive this reply.
    simulator(plant("", R"({"method": "POST", "path": "/piwebapi/batch", "after": 1, "kind": "error", "status": 207, "json": )" +
                            reply + "}"));
    ASSERT_TRUE(ready(LIST_POINTS));
    ASSERT_EQ(conn()->batchCapable, 1u);
    host.setTrace(true, false);
    size_t from = host.traceLines().size();
    ListPIPoints(&request, u"*", status.data());
    EXPECT_EQ(names(), k.names);
    ASSERT_NE(list()->attributes, nullptr);
    EXPECT_NE(list()->attributes->objectSource, nullptr) << "read as the reply came";
    // Taken before the second reading, which adds lines of its own to the same trace.
    const std::vector<std::string> streamedLines = traced(from);

    // The same reply parsed whole.
    const std::u16string text(reply.begin(), reply.end());
    // Widening the reply character by character is enough because it is plain ASCII, with one unit
    // for each character.
    JsonNode* tree = nullptr;
    ASSERT_EQ(jsonParse(conn()->qkejson, conn()->journal, text.c_str(), text.size(), &tree), 0u);
    // This list stands apart from the request, so the second reading cannot mix its points with
    // those already found.
    PointListState whole{};
    from = host.traceLines().size();
    EXPECT_EQ(ParsePIPtInfo(conn(), tree, &whole.entries, &whole.stored, &whole.capacity,
                            u"{GETPIPTS{Content%s}}", u"%s"),
              0u);
    std::vector<std::string> wholeNames;
    for (int32_t i = 0; i < whole.stored; ++i) wholeNames.push_back(narrowText(whole.entries[i].Name));
    EXPECT_EQ(wholeNames, k.names);
    EXPECT_EQ(traced(from), streamedLines);
    // FreePointList works on the request and does not reach this list, so it is cleared here by
    // itself.
    ClearPointList(conn(), &whole);
    jsonFree(tree);
    // Tracing ends before the next case connects; the start index would keep older lines out, but
    // not those of a connect under way.
    host.setTrace(false, false);
    FreePointList(&request);
    disconnect();
  }
}

TEST_F(PointSearchTest, ABatchFullToItsMaxCountFallsBackToTheWholePagedListing) {
  // The listing batch answers maxCount points: more may exist, so the server is listed page by
  // page instead (here its three real points) and the rows read attributes point by point.
  std::string items;
  // The number of items equals the maxCount=150000 that the listing asks for, which is what makes
  // the reply look cut off.
  for (int i = 0; i < 150000; ++i)
    items += std::string(i ? "," : "") + R"({"Name":"X)" + std::to_string(i) +
             R"(","WebId":"W","PointClass":"classic","PointType":"Float32"})";
  // The invented reply meets only the second batch, while the paged search reaches the three
  // points the server really holds.
  simulator(plant(R"({"name": "P##", "count": 3})",
                  R"({"method": "POST", "path": "/piwebapi/batch", "after": 1, "kind": "error", "status": 207, "json": {"GETPIPTS": {"Status": 200, "Content": {"Items": [)" +
                      items + R"(]}}, "GETATTRS": {"Status": 200, "Content": {"Items": []}}}})"));
  ASSERT_TRUE(ready(LIST_POINTS));
  ASSERT_EQ(conn()->batchCapable, 1u);
  // Three and not 150003: the points of the full batch are dropped before the pages are read.
  EXPECT_EQ(ListPIPoints(&request, u"*", status.data()), 3);
  EXPECT_EQ(statusText(), "");
  EXPECT_EQ(names(), (std::vector<std::string>{"P01", "P02", "P03"}));
  // The attributes in the dropped reply belong to other points, so the reply must not stay on the
  // list.
  EXPECT_EQ(list()->batchReply, nullptr);
  auto sent = searchRequests();
  // The batch and one page: three points do not fill a page of 1000, so no second page is asked
  // for.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].queryValue("startIndex"), "0");
}

TEST_F(PointSearchTest, TagListPathsGoOutInBatchesUnderTheUrlLimit) {
  const std::string longName(90, 'N');
  simulator(plant(R"({"name": ")" + longName + R"(###", "count": 500})"));
  ASSERT_TRUE(ready(READ_VALUES));
  std::vector<std::u16string> tags;
  for (int i = 1; i <= 500; ++i) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", i);
    tags.push_back(wideText(longName + digits));
  }
  // One entry more than there are tags; the last stays zeroed and its null tag marks the end of
  // the list.
  std::vector<TagListEntry> tagList(tags.size() + 1, TagListEntry{});
  // The entries point into the strings of tags, which therefore must neither grow nor move while
  // the request is in use.
  for (size_t i = 0; i < tags.size(); ++i) tagList[i].tag = tags[i].data();
  request.tagList = tagList.data();
  int32_t at = -1;
  // Only the first tag is asked for, but the search takes in every path of the tag list at once,
  // hence 500 and not 1.
  EXPECT_EQ(PointSearch(&request, tags[0].c_str(), &at, status.data()), 500);
  EXPECT_EQ(statusText(), "");
  // The index is that of the tag asked for, not of the last point added.
  EXPECT_EQ(at, 0);
  auto posts = searchRequests();
  ASSERT_EQ(posts.size(), 2u) << "a URL past 40,960 units goes on in a second batch";
  EXPECT_NE(posts[0].body.find("/piwebapi/points/multiple?selectedFields="), std::string::npos);
  std::vector<std::string> got = names();
  // Stops the test before the first and last names are taken from a list that might be empty.
  ASSERT_EQ(got.size(), 500u);
  EXPECT_EQ(got.front(), narrowText(tags.front().c_str()));
  EXPECT_EQ(got.back(), narrowText(tags.back().c_str()));
  // Every later tag is found in the list, with no request.
  EXPECT_EQ(PointSearch(&request, tags[321].c_str(), &at, status.data()), 1);
  // The points stand in the order of the tag list, also past the cut between the two batches, so
  // the index is the tag's own.
  EXPECT_EQ(at, 321);
  EXPECT_EQ(searchRequests().size(), 2u);
}

TEST_F(PointSearchTest, ARepeatedTagListNameIsOneNameFilterBatch) {
  simulator(plant(R"({"name": "Tank1.Level"})"));
  ASSERT_TRUE(ready(READ_VALUES));
  // Four entries for three tags: the zeroed fourth ends the list.
  TagListEntry tagList[4] = {};
  // The three spellings are named strings because the entries need writable text that outlives the
  // searches.
  std::u16string a = u"tank1.level", b = u"TANK1.LEVEL", c = u"Tank1.Level";
  tagList[0].tag = a.data();
  tagList[1].tag = b.data();
  tagList[2].tag = c.data();
  request.tagList = tagList;
  int32_t at = -1;
  EXPECT_EQ(PointSearch(&request, a.c_str(), &at, status.data()), 1);
  // The later spellings are answered from the list, ignoring case, and each still reports one
  // point found.
  for (const std::u16string* t : {&b, &c}) EXPECT_EQ(PointSearch(&request, t->c_str(), &at, status.data()), 1);
  EXPECT_EQ(at, 0) << "one list entry for all three";
  auto posts = searchRequests();
  ASSERT_EQ(posts.size(), 1u);
  // The filter carries the spelling of the first entry. A search by path would have gone to
  // points/multiple.
  EXPECT_NE(posts[0].body.find("/points?nameFilter=tank1.level&maxCount=150000"), std::string::npos)
      << posts[0].body;
}

// Texts with characters that would change the request reach the server exactly as given.
TEST_F(PointSearchTest, NameFilterIsEncodedExactlyOnce) {
  // Sent unencoded, "+" would read as a space, "&" would begin a new parameter and "#" would cut
  // the URL short; "100%" would end in half an escape. Encoded twice, the space would arrive as
  // the text %20.
  const char* const names[] = {"Tank 1+A&B#C", "100%", "a=b?c"};
  std::string points;
  for (const char* n : names) points += std::string(points.empty() ? "" : ", ") + R"({"name": ")" + n + R"("})";
  simulator(plant(points, batchRefused));
  ASSERT_TRUE(ready(READ_VALUES));
  for (const char* n : names) {
    SCOPED_TRACE(n);
    // The names share one request and one log, so each is measured from the length the log had
    // before it.
    const size_t before = requests().size();
    int32_t at = -1;
    std::u16string name = wideText(n);
    EXPECT_EQ(PointSearch(&request, name.c_str(), &at, status.data()), 1) << statusText();
    auto all = requests();
    ASSERT_EQ(all.size(), before + 1);
    // The whole list of decoded pairs is compared, so a name that split into an extra parameter
    // fails as well as one that arrived changed.
    EXPECT_EQ(all.back().query,
              (piwebsim::Pairs{{"nameFilter", n}, {"startIndex", "0"}}));
  }
}

TEST_F(PointSearchTest, ANameTooLongForItsUrlFailsWithoutARequest) {
  simulator(plant(R"({"name": "Tank1.Level"})", batchRefused));
  ASSERT_TRUE(ready(READ_VALUES));
  // Each "#" becomes the three characters %23, so a name of 700 units grows threefold and no
  // longer fits.
  std::u16string name(700, u'#');  // 2,100 units encoded
  int32_t at = -1;
  EXPECT_EQ(PointSearch(&request, name.c_str(), &at, status.data()), 0);
  EXPECT_EQ(statusText(), "The value of 'nameFilter' is too long for a PI Web API URL.");
  EXPECT_TRUE(searchRequests().empty()) << "no unfiltered search in its place";
}

TEST_F(PointSearchTest, AServerWebIdThatIsNoWebIdNeverReachesAPath) {
  // The four texts would climb out of the path, hide a slash behind an escape, begin a query, or
  // break the URL with a space.
  const char* const webIds[] = {"F1DS/../../points", "F1DS%2F..", "F1DS?x=1", "F1DS x"};
  for (const char* webId : webIds) {
    SCOPED_TRACE(webId);
    // The fault replaces the server list that connecting reads, so the bad WebId enters in a reply
    // that is otherwise a normal success.
    simulator(scenarioWith(R"("faults": [{"method": "GET", "path": "/piwebapi/dataservers", "kind": "error", "status": 200, "json": {"Items": [{"Name": "PISRV01", "Id": "i", "WebId": ")" +
                           std::string(webId) + R"(", "ServerVersion": "3"}]}}, )" + batchRefused + "]"));
    // Connecting succeeds with such a WebId; it is refused only when a search has to put it into a
    // path.
    ASSERT_TRUE(ready(READ_VALUES)) << statusText();
    int32_t at = -1;
    EXPECT_EQ(PointSearch(&request, u"Tank1.Level", &at, status.data()), 0);
    // The message quotes the WebId as it came, so the reader can see what the server sent.
    EXPECT_EQ(statusText(), "The server sent the WebId '" + std::string(webId) +
                                "', which cannot stand in a URL.");
    EXPECT_TRUE(searchRequests().empty());
    FreePointList(&request);
    disconnect();
  }
}

TEST_F(PointSearchTest, AFailedPageLeavesTheWebApiTextAndWhatWasRead) {
  // The fault names the start index 1000, so the first page is served and only the second one
  // fails.
  simulator(plant(R"({"name": "P####", "count": 1500})",
                  batchRefused + R"(, {"method": "GET", "path": "/piwebapi/dataservers/{webId}/points", "query": {"startIndex": "1000"}, "kind": "error", "status": 503, "errors": ["Archive busy."]})"));
  ASSERT_TRUE(ready(LIST_POINTS));
  // The points of the first page stay in the list and are counted, so the number alone does not
  // show the failure; the caller has to look at the status too.
  EXPECT_EQ(ListPIPoints(&request, u"*", status.data()), 1000);
  EXPECT_EQ(statusText(), "Archive busy.") << "the listing fails; it does not end short in silence";
}

TEST(PointTypeToColumnType, ComparesIgnoringCaseWithEqualLength) {
  struct Case {
    const char16_t* type;
    int32_t valueClass;
    const char* word;
  } cases[] = {
      {u"Float64", 1, "NUMERIC"}, {u"float32", 1, "NUMERIC"}, {u"FLOAT16", 1, "NUMERIC"},
      {u"Int32", 1, "NUMERIC"},   {u"int16", 1, "NUMERIC"},   {u"Timestamp", 2, "TIMESTAMP"},
      {u"String", 3, "STRING"},   {u"digital", 3, "STRING"},  {u"Blob", 3, "STRING"},
      {u"Float", 0, "*UNKNOWN*"}, {u"Float32 ", 0, "*UNKNOWN*"}, {u"", 0, "*UNKNOWN*"},
      {nullptr, 0, "*UNKNOWN*"},
  };
  // "Float" and "Float32 " with its trailing blank show that neither a beginning nor a longer text
  // is enough for a match. A null type is class 0 like an unknown one.
  for (const Case& c : cases) {
    SCOPED_TRACE(narrowText(c.type));
    EXPECT_EQ(PointTypeToColumnType(c.type), c.valueClass);
    // The word is taken from the class and not from the type, so Digital and Blob both read as
    // STRING.
    EXPECT_EQ(narrowText(ValueClassWord(PointTypeToColumnType(c.type))), c.word);
  }
}

TEST(AdoptPointSpelling, NeverWritesPastTheTagsOwnText) {
  struct Case {
    std::u16string tag, name, result;
  } cases[] = {
      {u"sinusoid", u"SINUSOID", u"SINUSOID"},
      {u"SIN*", u"SINUSOID", u"SIN*"},  // a wildcard's match does not fit: the tag stays
      {u"SINUSOIDX", u"SINUSOID", u"SINUSOID"},
  };
  for (const Case& c : cases) {
    std::vector<char16_t> buffer(c.tag.begin(), c.tag.end());
    // The terminator ends the tag's own text, and the mark behind it shows a write that runs too
    // far.
    buffer.push_back(0);
    buffer.push_back(u'#');
    // SINUSOID has eight units: it fits the nine of SINUSOIDX and shortens it, but not the four of
    // SIN*, which is left alone.
    AdoptPointSpelling(buffer.data(), c.name.c_str());
    EXPECT_EQ(std::u16string(buffer.data()), c.result);
    EXPECT_EQ(buffer.back(), u'#');
  }
}

TEST_F(PointSearchTest, AttributeOfTheCurrentPoint) {
  simulator(plant(R"({"name": "Tank1.Level", "pointType": "Float32", "attributes": {"pointsource": "Vantrel", "location1": 2}})",
                  batchRefused));
  ASSERT_TRUE(ready(READ_VALUES));
  int32_t at = -1;
  // Stops the test on failure, because the index is used for the current point right after.
  ASSERT_EQ(PointSearch(&request, u"Tank1.Level", &at, status.data()), 1);
  // The attribute is read for the point set here. No further search runs in this test, so the
  // address into the growing list stays good.
  request.currentPoint = &list()->entries[at];
  struct Case {
    const char16_t* attribute;
    uint32_t ok;
    std::string value, status;
  } cases[] = {
      {u"pointsource", 1, "Vantrel", ""},
      {u"location1", 1, "", ""},  // a number leaves the text empty
      {u"nosuchattribute", 0, "", "The point attribute 'nosuchattribute' does not exist on 'Tank1.Level'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrowText(c.attribute));
    // The buffer starts full of marks, so an empty result for location1 proves that a terminator
    // was written and not that the buffer happened to be zero.
    std::vector<char16_t> out(attributeValueUnits + 1, u'#');
    const uint32_t rc = ParsePtAttribute(&request, c.attribute, out.data(), status.data());
    // The function returns 0 for success, the reverse of the table's ok, so the two are compared
    // as truths.
    EXPECT_EQ(rc == 0, c.ok == 1);
    EXPECT_EQ(narrowText(out.data()), c.value);
    EXPECT_EQ(statusText(), c.status);
    // The failed case is checked too: the missing attribute is noticed by asking the server and
    // not beforehand.
    EXPECT_EQ(searchRequests().back().path,
              "/piwebapi/points/" + narrowText(list()->entries[at].WebId) + "/attributes/" +
                  narrowText(c.attribute));
    // Empties the status between cases, so the text checked next comes from the next call.
    status.assign(bridgeStatusUnits, 0);
  }
}

}  // namespace
