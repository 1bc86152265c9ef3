// The paged list reader against the simulator: items in order across pages by startIndex and
// by the server's Links.Next, the page size it adds, its item limit, a one-object reply, and a
// failed first page that leaves nothing behind.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "rest/pagedlist.h"
#include "rest/web.h"
#include "tests/rest/rest_fixture.h"

namespace {

// A loopback port free a moment ago, so that a scenario can name the simulator's own URLs.
int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays zero from the braces, so bind lets the kernel choose a free port and
  // getsockname then tells which one it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Zero is the failure value: it stays when the socket, the bind or the name lookup fails.
  // Callers must check for it, because start() takes a port of 0 to mean that none was fixed.
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  // The number has to be free again before the simulator is told to listen on it, so the socket is
  // closed here and only the number is handed back.
  if (fd >= 0) ::close(fd);
  return port;
}

// Holds one connection, one list slot and one status buffer that the helpers and the tests share.
// start() fills the connection, serverWebId() and the tests open lists into the same slot, and a
// test that calls start() again must first release the list, destroy the heap and clear the
// connection.
class PagedListTest : public RestSimFixture {
 protected:
  // The list is released while the connection and its heap still exist, then the heap goes, then
  // the base class takes down the rest. A test that has already cleaned up leaves a null list and
  // a null heap, and both steps then have nothing to do.
  void TearDown() override {
    ReleaseWebJsonEnumerator(&connection, &list);
    if (connection.heap) objCall<kernelPoolDestroy>(connection.heap);
    RestSimFixture::TearDown();
  }

  // The simulator (on port when given) and a connection to it without credentials.
  void start(const std::string& scenario, int fixedPort = 0) {
    // Both branches must leave hostText and port set, since the connection below is filled from
    // them. The fixed port needs an extra argument for the simulator, so that branch builds the
    // process itself.
    if (fixedPort == 0) {
      simulator(scenario);
    } else {
      // The new process is built before the assignment ends the old one. Two calls with the same
      // fixed port therefore need sim.reset() between them, or the old simulator would still hold
      // the port.
      sim = std::make_unique<SimulatorProcess>(SimulatorProcess::Options{
          .scenario = scenario,
          .extraArguments = {"--listen", "127.0.0.1:" + std::to_string(fixedPort)}});
      // The client must know the simulator's certificate authority before the first https request,
      // or the TLS handshake would be refused.
      host.setEnv("SSL_CERT_FILE", sim->caFile());
      hostText = u"127.0.0.1";
      port = static_cast<uint32_t>(sim->port());
    }
    const uint8_t zeroed[40] = {};
    connection.kernel = kernel;
    connection.journal = journal;
    // This overwrites the heap pointer without looking at it, which is why the looping tests
    // destroy the heap of one case before they start the next.
    connection.heap = objCall<kernelCreatePool>(kernel, zeroed, journal, nullptr);
    // The connection keeps a pointer into hostText's own characters, so hostText must not be
    // changed while the connection is in use.
    connection.host = hostText.data();
    connection.port = port;
    connection.qkerest = rest;
    connection.restRequest = instance;
    connection.qkejson = qkejson;
    connection.authMode = RestAuthMode::NONE;
  }

  // Every item's Name, read to the end; the last status in *rc.
  std::vector<std::string> names(uint32_t* rc) {
    std::vector<std::string> out;
    JsonNode* item = nullptr;
    // Any status other than 0 ends the loop, the ordinary end restStatusNoMoreItems as well as a
    // failure. The items read before a failure are still returned, so callers compare both the
    // names and *rc.
    while ((*rc = NextEnumeratorItem(list, &item, status)) == 0) {
      const char16_t* name = nullptr;
      jsonGetStringRef(item, u"{Name}", &name);
      // The name is a reference into the item, so it is copied here, before the next call may move
      // on to another page.
      out.push_back(narrowText(name));
    }
    return out;
  }
  // Asks for the list of data servers and takes the WebId of the first one. It opens that list in
  // the shared slot and leaves it open, so the list a test opens next reuses this enumerator. Its
  // request path does not end in /points and so stays out of pointQueries().
  std::string serverWebId() {
    char16_t url[restUrlUnits + 1];
    EXPECT_EQ(BuildWebRequestURL(&connection, status, url, u"/piwebapi/dataservers", nullptr,
                                 nullptr), 0u);
    EXPECT_EQ(OpenWebJsonEnumerator(&connection, url, startIndexPaging(1000), &list, status), 0u);
    JsonNode* item = nullptr;
    EXPECT_EQ(NextEnumeratorItem(list, &item, status), 0u);
    // One unit more than the 255 allowed to the copy, which leaves room for the terminator.
    char16_t webId[256] = {};
    jsonGetStringCopy(item, u"{WebId}", webId, 255);
    return narrowText(webId);
  }
  // The queries of the point list requests, in order.
  std::vector<std::string> pointQueries() const {
    // The path must be strictly longer than the tail, which keeps the subtraction in the
    // comparison from wrapping below zero. The query is what follows the question mark; for a
    // target without one, find gives npos, npos + 1 is 0, and the whole target is returned.
    std::vector<std::string> out;
    const std::string tail = "/points";
    for (const auto& r : sim->requestLog())
      if (r.path.size() > tail.size() && r.path.compare(r.path.size() - tail.size(), tail.size(), tail) == 0)
        out.push_back(r.target.substr(r.target.find('?') + 1));
    return out;
  }

  // Starts zeroed, so that TearDown finds a null heap when a test never got as far as start().
  WebConnection connection{};
  // Null while no list is open. A second open with a list still in the slot reuses that
  // enumerator.
  WebJsonEnumerator* list = nullptr;
  char16_t status[restStatusUnits + 1] = {};
};

// A scenario with one anonymous data server holding the given number of points. The name pattern
// numbers them from P0001, and faults is the text of a JSON array that goes in as it stands.
const std::string plantOf(int points, const std::string& faults = "[]") {
  return R"({"auth": {"methods": ["Anonymous"]}, "dataServers": [{"name": "PISRV01", "points": [)"
         R"({"name": "P####", "count": )" + std::to_string(points) + R"(}]}], "faults": )" +
         faults + "}";
}

// With pages of 1000, 2500 points come as 1000, 1000 and 500, and the short third page ends the
// list after startIndex 0, 1000 and 2000. For 2000 points the second page is still full, so a
// third request is needed to learn that nothing follows. For 10 points the first page is already
// short.
TEST_F(PagedListTest, StartIndexPagesEndAtTheFirstShortPage) {
  struct Case {
    int points;
    std::vector<std::string> queries;
  } cases[] = {
      {2500, {"nameFilter=P%2A&startIndex=0", "nameFilter=P%2A&startIndex=1000",
              "nameFilter=P%2A&startIndex=2000"}},
      {2000, {"nameFilter=P%2A&startIndex=0", "nameFilter=P%2A&startIndex=1000",
              "nameFilter=P%2A&startIndex=2000"}},  // an empty third page ends it
      {10, {"nameFilter=P%2A&startIndex=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    // Each case gets its own simulator and with it a new request log, so the queries can be
    // compared as a whole further down.
    start(plantOf(c.points));
    const std::u16string webId = wideText(serverWebId());
    char16_t url[restUrlUnits + 1];
    // Query names and values follow in pairs up to the null. The value is given unescaped; the
    // star reaches the server as %2A, as the expected queries show.
    ASSERT_EQ(BuildWebRequestURL(&connection, status, url, u"/piwebapi/dataservers/%s/points",
                                 webId.c_str(), u"nameFilter", u"P*", nullptr), 0u);
    ASSERT_EQ(OpenWebJsonEnumerator(&connection, url, startIndexPaging(1000), &list, status), 0u)
        << narrowText(status);
    uint32_t rc = 0;
    const std::vector<std::string> read = names(&rc);
    EXPECT_EQ(rc, restStatusNoMoreItems);
    EXPECT_EQ(narrowText(status), "");
    // This must stop the test on a mismatch, because back() on an empty vector is undefined.
    ASSERT_EQ(read.size(), static_cast<size_t>(c.points));
    char last[16];
    std::snprintf(last, sizeof last, "P%04d", c.points);  // the series pads its numbers
    EXPECT_EQ(read.back(), last);
    EXPECT_EQ(list->itemsRead, c.points);
    EXPECT_EQ(pointQueries(), c.queries);
    ReleaseWebJsonEnumerator(&connection, &list);
    // The list was released first, as in TearDown. Clearing the connection afterwards keeps
    // TearDown from destroying this heap a second time.
    objCall<kernelPoolDestroy>(connection.heap);
    connection = WebConnection{};
  }
}

// Pages that name their successor, as the server's list replies do; the page size goes in as
// maxCount unless the URL has its own, and the item limit stops the reading early.
TEST_F(PagedListTest, NextLinksAreFollowedUntilAPageNamesNone) {
  // The Next link inside the scenario must carry the simulator's port, so the port has to be known
  // before the simulator starts.
  const int fixedPort = freeLoopbackPort();
  ASSERT_NE(fixedPort, 0);
  const std::string next = "https://127.0.0.1:" + std::to_string(fixedPort) +
                           "/piwebapi/dataservers/NEXT/points?page=2";
  // Two answers for the same path: the one asked for with page=2 gives C and no successor, the
  // other gives A and B and names page 2. The narrower rule stands first, since the second has no
  // query condition and would fit a request for page 2 as well.
  const std::string faults =
      R"([{"method": "GET", "path": "/piwebapi/dataservers/{webId}/points", "query": {"page": "2"},)"
      R"( "kind": "error", "status": 200, "json": {"Items": [{"Name": "C"}], "Links": {}}},)"
      R"( {"method": "GET", "path": "/piwebapi/dataservers/{webId}/points", "kind": "error",)"
      R"( "status": 200, "json": {"Items": [{"Name": "A"}, {"Name": "B"}], "Links": {"Next": ")" +
      next + R"("}}}])";
  start(plantOf(1, faults), fixedPort);
  const std::u16string webId = wideText(serverWebId());
  struct Case {
    const char* name;
    const char16_t* maxCount;  // the URL's own; NULL none
    // 0 means no limit.
    int32_t limit;
    std::vector<std::string> names;
    std::vector<std::string> queries;
  } cases[] = {
      {"page size added", nullptr, 0, {"A", "B", "C"}, {"maxCount=2", "page=2"}},
      {"own maxCount kept", u"7", 0, {"A", "B", "C"}, {"maxCount=7", "page=2"}},
      {"item limit", nullptr, 2, {"A", "B"}, {"maxCount=2"}},
  };
  // One simulator serves all the cases and its log keeps growing. This is the number of point
  // queries already checked, so that each case compares just the ones it added.
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char16_t url[restUrlUnits + 1];
    // A null maxCount leaves the parameter out of the URL. The paging then adds its own size,
    // giving maxCount=2, while a 7 given here stays 7. The second request is page=2 alone, because
    // the server's link is followed without adding a size to it.
    ASSERT_EQ(BuildWebRequestURL(&connection, status, url, u"/piwebapi/dataservers/%s/points",
                                 webId.c_str(), u"maxCount", c.maxCount, nullptr), 0u);
    ASSERT_EQ(OpenWebJsonEnumerator(&connection, url, linkPaging(2), &list, status), 0u)
        << narrowText(status);
    // The limit is set after the first page has been read by the open and before any item is
    // taken. With a limit of 2 the items A and B use it up, so page 2 is not requested although
    // the first page names it.
    list->itemLimit = c.limit;
    uint32_t rc = 0;
    EXPECT_EQ(names(&rc), c.names);
    EXPECT_EQ(rc, restStatusNoMoreItems);
    const std::vector<std::string> all = pointQueries();
    EXPECT_EQ(std::vector<std::string>(all.begin() + seen, all.end()), c.queries);
    seen = all.size();
  }
}

// The reply for a single server is an object without Items. The reader hands out that object
// itself as the one item of the list and then ends as it does for any whole list.
TEST_F(PagedListTest, AnObjectReplyIsItsOneItem) {
  start(plantOf(1));
  const std::u16string webId = wideText(serverWebId());
  char16_t url[restUrlUnits + 1];
  ASSERT_EQ(BuildWebRequestURL(&connection, status, url, u"/piwebapi/dataservers/%s",
                               webId.c_str(), nullptr), 0u);
  ASSERT_EQ(OpenWebJsonEnumerator(&connection, url, linkPaging(1000), &list, status), 0u);
  uint32_t rc = 0;
  EXPECT_EQ(names(&rc), std::vector<std::string>{"PISRV01"});
  EXPECT_EQ(rc, restStatusNoMoreItems);
}

TEST_F(PagedListTest, AFailedFirstPageLeavesNoEnumerator) {
  start(plantOf(1, R"([{"method": "GET", "path": "/piwebapi/dataservers", "status": 500,)"
                   R"( "kind": "error", "message": "archive offline"}])"));
  // Counted after start() has made the heap, so the equal count at the end means that the failed
  // open gave back everything it had taken.
  const size_t blocks = host.liveBlocks();
  char16_t url[restUrlUnits + 1];
  ASSERT_EQ(BuildWebRequestURL(&connection, status, url, u"/piwebapi/dataservers", nullptr,
                               nullptr), 0u);
  EXPECT_NE(OpenWebJsonEnumerator(&connection, url, linkPaging(1000), &list, status), 0u);
  // The slot has to stay null, since TearDown releases whatever it finds there.
  EXPECT_EQ(list, nullptr);
  // The server's own message must reach the caller, not just the fact that the request failed.
  EXPECT_NE(narrowText(status).find("archive offline"), std::string::npos) << narrowText(status);
  EXPECT_EQ(host.liveBlocks(), blocks);
}

// Every link a reply names is requested on the connection's own https host and port, whatever
// origin the link gives; what is no URL under /piwebapi/ is refused with the link in the text.
TEST_F(PagedListTest, LinksLeadOnlyToTheConnectionsOwnPiWebApi) {
  start(plantOf(1));
  const std::string own = "https://127.0.0.1:" + std::to_string(sim->port());
  // An accepted link keeps its path and query as written, with their case and escapes, and loses
  // its scheme, host and port to the connection's. Segments that are dots, plain or as %2e, are
  // refused, and so are dots between encoded slashes. In a%2eb the dot is part of a longer name,
  // and in ?x=.. it belongs to the query, so both pass.
  struct Case {
    const char* link;
    std::string url;  // empty: refused
  } cases[] = {
      {"https://127.0.0.1:1/piwebapi/elements/X?startIndex=5", own + "/piwebapi/elements/X?startIndex=5"},
      {"http://other.example/piwebapi/elements/X", own + "/piwebapi/elements/X"},
      {"HTTPS://other.example:8443/PIWEBAPI/a%20b?x=%25s", own + "/PIWEBAPI/a%20b?x=%25s"},
      {"/piwebapi/elements/X", ""},
      {"https://other.example", ""},
      {"https:///piwebapi/elements", ""},
      {"https://other.example/admin/x", ""},
      {"https://other.example/piwebapi/../admin", ""},
      {"https://other.example/piwebapi/./x", ""},
      {"https://other.example/piwebapi/%2e%2e/admin", ""},
      {"https://other.example/piwebapi/%2E./admin", ""},
      {"https://other.example/piwebapi/x/%2e", ""},
      {"https://other.example/piwebapi/x%2f..%2fadmin", ""},
      {"https://other.example/piwebapi/a%2eb?x=..", own + "/piwebapi/a%2eb?x=.."},
      {"https://other.example/piwebapi/x y", ""},
      {"https://other.example/piwebapi/x#frag", ""},
      {"ftp://other.example/piwebapi/x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const std::u16string link = wideText(c.link);
    char16_t url[restUrlUnits + 1] = {};
    // Emptied for each case, so that a text found afterwards comes from this link.
    status[0] = 0;
    const uint32_t rc = BuildWebLinkURL(&connection, link.c_str(), url, status);
    if (c.url.empty()) {
      EXPECT_EQ(rc, restStatusForeignLink);
      EXPECT_EQ(narrowText(status), "The server sent the link '" + std::string(c.link) +
                                        "', which does not lead to its PI Web API.");
    } else {
      EXPECT_EQ(rc, 0u) << narrowText(status);
      EXPECT_EQ(narrowText(url), c.url);
    }
  }
}

// A Next link naming another origin is read from the simulator; one that leads back to a page
// already read ends the list with its message instead of reading it again and again.
TEST_F(PagedListTest, NextLinksAreFollowedOnTheOwnHostAndNeverTwice) {
  // The quotation marks are part of the text, so it can be joined into the scenario as a finished
  // JSON value.
  const std::string points = R"("/piwebapi/dataservers/{webId}/points")";
  struct Case {
    const char* name;
    std::string next;  // the Next link of the first page; empty: the selfNext fault
    std::vector<std::string> names;
    // Compared as a prefix. The message about a page already read goes on with the simulator's own
    // URL, whose port is different on each run, so the expected text stops at the opening quote.
    std::string text;  // status text once the list ends
  } cases[] = {
      {"foreign origin", "http://attacker.example:81/piwebapi/dataservers/NEXT/points?page=2",
       {"A", "B", "C"}, ""},
      {"not the web API", "https://127.0.0.1:1/elsewhere?page=2", {"A", "B"},
       "The server sent the link 'https://127.0.0.1:1/elsewhere?page=2', which does not lead to "
       "its PI Web API."},
      {"page already read", "", {"P0001"}, "The server sent a Next link to a page already read: '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty next picks the simulator's selfNext fault, where the page names itself. Otherwise
    // the first page names the given link, and page=2 is ready with C in case the link is
    // followed.
    const std::string faults =
        c.next.empty()
            ? R"([{"method": "GET", "path": )" + points + R"(, "kind": "selfNext"}])"
            : R"([{"method": "GET", "path": )" + points + R"(, "query": {"page": "2"},)"
              R"( "kind": "error", "status": 200, "json": {"Items": [{"Name": "C"}], "Links": {}}},)"
              R"( {"method": "GET", "path": )" + points + R"(, "kind": "error", "status": 200,)"
              R"( "json": {"Items": [{"Name": "A"}, {"Name": "B"}], "Links": {"Next": ")" +
                  c.next + R"("}}}])";
    // No fixed port is needed here: the links name ports 81 and 1, and the reader is expected to
    // put the connection's own port in their place.
    start(plantOf(1, faults));
    const std::u16string webId = wideText(serverWebId());
    char16_t url[restUrlUnits + 1];
    ASSERT_EQ(BuildWebRequestURL(&connection, status, url, u"/piwebapi/dataservers/%s/points",
                                 webId.c_str(), nullptr), 0u);
    ASSERT_EQ(OpenWebJsonEnumerator(&connection, url, linkPaging(2), &list, status), 0u)
        << narrowText(status);
    uint32_t rc = 0;
    EXPECT_EQ(names(&rc), c.names);
    EXPECT_EQ(narrowText(status).substr(0, c.text.size()), c.text);
    // A refused link and a repeated page both end the list with restStatusNotMade, after the items
    // of the first page have been handed out.
    EXPECT_EQ(rc, c.text.empty() ? restStatusNoMoreItems : restStatusNotMade);
    // Shows that the link outside the web API was not even tried: its path is absent from all the
    // requests logged.
    for (const auto& r : sim->requestLog()) EXPECT_EQ(r.target.find("elsewhere"), std::string::npos);
    ReleaseWebJsonEnumerator(&connection, &list);
    objCall<kernelPoolDestroy>(connection.heap);
    connection = WebConnection{};
    status[0] = 0;
  }
}

// Pages of an odd shape: each fails the list with its message, or the list reads on past it;
// none ends it short as if it were whole.
TEST_F(PagedListTest, OddPagesFailOrReadOn) {
  const int fixedPort = freeLoopbackPort();
  ASSERT_NE(fixedPort, 0);
  const std::string own = "https://127.0.0.1:" + std::to_string(fixedPort);
  const std::string second = own + "/piwebapi/dataservers/NEXT/points?page=2";
  const std::string points = R"("/piwebapi/dataservers/{webId}/points")";
  // Builds the members of a fault that answers with status 200 and exactly this JSON, which allows
  // pages the simulator's own data would not produce.
  auto page = [](const std::string& json) {
    return R"("kind": "error", "status": 200, "json": )" + json;
  };
  struct Case {
    const char* name;
    std::string first;   // the first page
    // In the cases with a bad Next this page holds B. A reader that went on regardless would hand
    // out B and fail the comparison of names.
    std::string second;  // what page=2 answers
    std::vector<std::string> names;
    uint32_t rc;
    std::string text;
  } cases[] = {
      {"a Next longer than a link may be",
       R"({"Items": [{"Name": "A"}], "Links": {"Next": ")" + second + "&pad=" +
           std::string(2048, 'x') + R"("}})",
       R"({"Items": [{"Name": "B"}]})", {"A"}, restStatusBadListPage,
       "The server sent a Next link longer than 2048 units, the longest link a list may follow."},
      {"a Next that is a number", R"({"Items": [{"Name": "A"}], "Links": {"Next": 7}})",
       R"({"Items": [{"Name": "B"}]})", {"A"}, restStatusBadListPage,
       "The server sent a Next link that is not a text."},
      {"a Next that is an object", R"({"Items": [{"Name": "A"}], "Links": {"Next": {"x": 1}}})",
       R"({"Items": [{"Name": "B"}]})", {"A"}, restStatusBadListPage,
       "The server sent a Next link that is not a text."},
      {"an empty page with a Next", R"({"Items": [], "Links": {"Next": ")" + second + R"("}})",
       R"({"Items": [{"Name": "B"}], "Links": {}})", {"B"}, restStatusNoMoreItems, ""},
      {"Items that are a text", R"({"Items": "A", "Links": {}})", "{}", {},
       restStatusBadListPage, "The server sent Items that are not a list."},
      {"Items of a later page that are an object",
       R"({"Items": [{"Name": "A"}], "Links": {"Next": ")" + second + R"("}})",
       R"({"Items": {"Name": "B"}})", {"A"}, restStatusBadListPage,
       "The server sent Items that are not a list."},
      {"a later page that is no list",
       R"({"Items": [{"Name": "A"}], "Links": {"Next": ")" + second + R"("}})",
       R"({"Name": "B"})", {"A"}, restStatusBadListPage,
       "The server sent Items that are not a list."},
      {"an empty root is an empty list", "{}", "{}", {}, restStatusNoMoreItems, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The page=2 rule comes first again, because the rule for the first page has no query
    // condition.
    const std::string faults = R"([{"method": "GET", "path": )" + points +
                               R"(, "query": {"page": "2"}, )" + page(c.second) +
                               R"(}, {"method": "GET", "path": )" + points + ", " +
                               page(c.first) + "}]";
    start(plantOf(1, faults), fixedPort);
    const std::u16string webId = wideText(serverWebId());
    char16_t url[restUrlUnits + 1];
    ASSERT_EQ(BuildWebRequestURL(&connection, status, url, u"/piwebapi/dataservers/%s/points",
                                 webId.c_str(), nullptr), 0u);
    // The open succeeds even where the first page is already odd. The error belongs to the
    // reading: it comes from NextEnumeratorItem once the sound items have been handed out.
    ASSERT_EQ(OpenWebJsonEnumerator(&connection, url, linkPaging(2), &list, status), 0u)
        << narrowText(status);
    uint32_t rc = 0;
    EXPECT_EQ(names(&rc), c.names);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(narrowText(status), c.text);
    ReleaseWebJsonEnumerator(&connection, &list);
    objCall<kernelPoolDestroy>(connection.heap);
    connection = WebConnection{};
    // The text is compared in full, and the cases that end well expect it empty, so the message of
    // the case before must not be left in the buffer.
    status[0] = 0;
    // All cases use the same port, because their links name it. The simulator has to stop here so
    // that the next one can listen on it.
    sim.reset();
  }
}

// A server that names a new page after every page, for ever: the list ends at the pages its
// count allows, with the message, after every page up to there was read once.
TEST_F(PagedListTest, AnEndlessChainEndsAtItsBound) {
  start(R"({"auth": {"methods": ["Anonymous"]}, "assetServers": [{"name": "AFSRV01",
      "databases": [{"name": "Plant", "elements": [{"name": "E1"}, {"name": "E2"}, {"name": "E3"}]}]}],
      "faults": [{"path": "/piwebapi/assetdatabases/{webId}/elements", "kind": "endlessNext"}]})");
  char16_t url[restUrlUnits + 1];
  // The literal doubles each backslash; the path sent is the AF form with two leading backslashes,
  // and BuildWebRequestURL escapes it for the query.
  ASSERT_EQ(BuildWebRequestURL(&connection, status, url, u"/piwebapi/assetdatabases", nullptr,
                               u"path", u"\\\\AFSRV01\\Plant", nullptr), 0u);
  JsonNode* database = nullptr;
  ASSERT_EQ(connectionGet(&connection, url, &database, status), 0u) << narrowText(status);
  const char16_t* webId = nullptr;
  ASSERT_EQ(jsonGetStringRef(database, u"{WebId}", &webId), 0u);
  ASSERT_EQ(BuildWebRequestURL(&connection, status, url, u"/piwebapi/assetdatabases/%s/elements",
                               webId, nullptr), 0u);
  // The WebId is a reference into this document, so the document may be freed only after the URL
  // has been built from it.
  jsonFree(database);
  ASSERT_EQ(OpenWebJsonEnumerator(&connection, url, linkPaging(2), &list, status), 0u);
  boundWebPages(list, 3);  // 2 pages hold the 3 elements; twice that and 8 more may come
  uint32_t rc = 0;
  // The elements are delivered once although the chain runs on; the error comes after them. A
  // caller that stops at the third name without looking at the status would miss it.
  EXPECT_EQ(names(&rc), (std::vector<std::string>{"E1", "E2", "E3"}));
  EXPECT_EQ(rc, restStatusBadListPage);
  EXPECT_EQ(narrowText(status), "The server named more than 12 pages for one list, more than "
                                "it can hold; the list was not read.");
  // Each comparison adds 0 or 1. The count includes the first page, which was read by the open
  // before the bound was set, so the bound covers the whole list: 2 * 2 + 8 = 12.
  size_t pages = 0;
  for (const auto& r : sim->requestLog()) pages += r.path.find("/elements") != std::string::npos;
  EXPECT_EQ(pages, 12u);
}

// A reused enumerator whose new first page fails is released and its slot emptied, so that
// the caller's release afterwards finds nothing to free twice.
TEST_F(PagedListTest, AFailedReopenEmptiesTheSlot) {
  // The fault is on the path of a single server, so the list of servers still opens and the
  // request made for its first item fails.
  start(plantOf(1, R"([{"method": "GET", "path": "/piwebapi/dataservers/{webId}", "status": 500,)"
                   R"( "kind": "error", "message": "gone"}])"));
  const size_t blocks = host.liveBlocks();
  char16_t url[restUrlUnits + 1];
  ASSERT_EQ(BuildWebRequestURL(&connection, status, url, u"/piwebapi/dataservers", nullptr,
                               nullptr), 0u);
  ASSERT_EQ(OpenWebJsonEnumerator(&connection, url, linkPaging(10), &list, status), 0u);
  JsonNode* item = nullptr;
  ASSERT_EQ(NextEnumeratorItem(list, &item, status), 0u);
  char16_t webId[256] = {};
  // Copied into a local buffer, since the item belongs to the list that the second open is about
  // to replace.
  jsonGetStringCopy(item, u"{WebId}", webId, 255);
  ASSERT_EQ(BuildWebRequestURL(&connection, status, url, u"/piwebapi/dataservers/%s", webId,
                               nullptr), 0u);
  // The slot holds a live enumerator here, unlike in the test of a failed first page, so the
  // failing call has an old list to release as well.
  EXPECT_EQ(OpenWebJsonEnumerator(&connection, url, linkPaging(10), &list, status),
            restStatusRequestFailed);
  EXPECT_EQ(list, nullptr);
  // Releasing through an empty slot must do nothing. The block count below would differ if the
  // failed open had kept a part of the old enumerator.
  ReleaseWebJsonEnumerator(&connection, &list);
  EXPECT_EQ(host.liveBlocks(), blocks);
}

}  // namespace
