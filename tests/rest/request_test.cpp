// One REST request: the reply sink and body source, the HTTP status table for GET and POST
// against the simulator (codes issued, message 141, the status buffer's exact text), the web
// API's error bodies, trace lines, local failures, the reply's ceiling, the temp journal, and
// raiseJournalStatus.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/services.h"
#include "rest/json.h"
#include "tests/rest/rest_fixture.h"

namespace {

// The text expected when there is no reply body to take a message from, or when its decoding
// failed.
const std::u16string sendFailed = u"Unable to send URL to host or read response from host.";

// ---- the sink and the source, without a server --------------------------------------------

class RestBodyTest : public HostFixture {
 protected:
  // Leaves reply with nothing but its pool. A null decoder makes the sink keep plain bytes, and a
  // limit of zero stands for the real ceiling.
  void SetUp() override {
    HostFixture::SetUp();
    const uint8_t zeroed[40] = {};
    pool = objCall<kernelCreatePool>(kernel, zeroed, nullptr, "reply");
    reply.pool = pool;
  }
  void TearDown() override {
    objCall<kernelPoolDestroy>(pool);
    EXPECT_TRUE(host.violations().empty());
  }
  // A reply that never received data has no buffer, and a string must not be built from a null
  // pointer.
  std::string body() const { return reply.buffer ? std::string(reply.buffer, reply.length) : ""; }

  KernelPool* pool = nullptr;
  ResponseBuffer reply{};
};

// The meaning of a call depends on both arguments: no data with length 0 is a restart, while no
// data with a length, or data with length 0, changes nothing. The restart is only remembered; the
// old body can be read until the next piece arrives and replaces it, so abc is still there until
// de comes.
TEST_F(RestBodyTest, SinkAppendsRestartsAndGrows) {
  EXPECT_EQ(restResponseSink(&reply, nullptr, 0), 0u);  // a restart before any data
  EXPECT_EQ(body(), "");
  EXPECT_EQ(restResponseSink(&reply, "abc", 3), 0u);
  EXPECT_EQ(body(), "abc");
  // The sink puts a zero after the bytes, and length does not count it.
  EXPECT_EQ(reply.buffer[3], 0);
  EXPECT_EQ(restResponseSink(&reply, nullptr, 5), 0u);  // no data: nothing
  EXPECT_EQ(restResponseSink(&reply, "zz", 0), 0u);
  EXPECT_EQ(body(), "abc");
  EXPECT_EQ(restResponseSink(&reply, nullptr, 0), 0u);
  EXPECT_EQ(body(), "abc") << "the restart counts with the next piece";
  EXPECT_EQ(restResponseSink(&reply, "de", 2), 0u);
  EXPECT_EQ(body(), "de");

  // Ten pieces of 7000 bytes after the two already there make 70,002, which is more than the first
  // buffer of 65,536 holds, so the text must survive a move.
  std::string big;
  for (int i = 0; i < 70000; ++i) big += static_cast<char>('a' + i % 26);
  for (size_t at = 0; at < big.size(); at += 7000)
    ASSERT_EQ(restResponseSink(&reply, big.data() + at, std::min<size_t>(7000, big.size() - at)), 0u);
  EXPECT_EQ(body(), "de" + big);
  EXPECT_EQ(reply.buffer[reply.length], 0);
  EXPECT_GE(reply.capacity, reply.length + 1);

  host.failPoolAlloc(1);
  // A piece as long as the whole capacity cannot fit behind what is already stored, so the sink is
  // forced to allocate and meets the failure set up above.
  std::string more(reply.capacity, 'x');
  EXPECT_EQ(restResponseSink(&reply, more.data(), more.size()), restStatusNoMemory);
  EXPECT_EQ(body(), "de" + big) << "a failed growth keeps what came";
}

// Pieces of any size go into the buffer whole and in order; the buffer grows at most once a
// piece and geometrically, so a body of megabytes moves only a few times whatever its pieces.
TEST_F(RestBodyTest, SinkGrowsGeometricallyAndAtMostOnceAPiece) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;  // repeated until the body is whole
  };
  const std::vector<Case> cases = {
      {"single bytes", {1}},
      {"odd sizes", {3, 4093, 7, 65537, 1}},
      {"curl's chunks", {16384}},
      {"one piece", {3 * 1048576 + 5}},
  };
  std::string bytes(3 * 1048576 + 5, 0);
  // The values run from '!' to 'z' and repeat after 90 bytes, since 31 and 90 share no factor.
  // None of the piece sizes is a multiple of 90 apart from chance at the end, so a piece that was
  // lost or swapped would show in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('!' + i * 31 % 90);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseBuffer body{};
    body.pool = pool;
    size_t growths = 0;
    for (size_t at = 0, k = 0; at < bytes.size(); ++k) {
      // The last piece is cut to what is left, so each case delivers exactly the same body.
      const size_t n = std::min(c.sizes[k % c.sizes.size()], bytes.size() - at);
      // A changed capacity is how the test recognises a growth. Comparing it around a single call
      // also shows that one piece leads to one new size at least twice the old.
      const uint64_t before = body.capacity;
      ASSERT_EQ(restResponseSink(&body, bytes.data() + at, n), 0u);
      at += n;
      if (body.capacity != before) {
        ++growths;
        // Doubling stops at the reply limit plus the terminator, so the smaller of the two is the
        // least a growth may reach.
        EXPECT_GE(body.capacity, std::min<uint64_t>(2 * before, restReplyLimitBytes + 1))
            << "grew by less than it held, at " << at;
      }
      ASSERT_GE(body.capacity, body.length + 1);
    }
    EXPECT_EQ(std::string(body.buffer, body.length), bytes);
    EXPECT_EQ(body.buffer[body.length], 0);
    // The capacities are 65,536, 131,072 and so on up to 4,194,304. That is the first allocation
    // and six doublings, seven changes in all, and 4 MiB is enough for the 3,145,733 bytes of the
    // body.
    EXPECT_LE(growths, 7u) << "65,536 bytes doubled to 4 MiB";
    // The cases share the fixture's pool, so each gives its buffer back instead of holding
    // megabytes until the teardown.
    objCall<kernelPoolFree>(pool, body.buffer);
  }
}

// With a decoder each piece is widened as it comes: pieces of any size, cutting characters of
// two to four bytes anywhere (one of them over four pieces), give the text whole; a restart
// begins it again; bytes that are no UTF-8 fail, a character cut at the body's end too.
TEST_F(RestBodyTest, SinkWidensPiecesOfAnySize) {
  std::string bytes;
  std::u16string wide;
  const std::pair<const char*, const char16_t*> characters[] = {
      {"a", u"a"}, {"\xC3\xA9", u"\u00e9"}, {"\xE2\x82\xAC", u"\u20ac"}, {"\xF0\x9F\x98\x80", u"\U0001F600"}};
  for (size_t i = 0; bytes.size() < 200000; ++i) {
    // The index formula mixes characters of one, two, three and four bytes without a short fixed
    // cycle, so piece ends fall at many different places inside them. The last of the four takes
    // two UTF-16 units, which makes the unit count differ from the character count.
    const auto& [utf8, utf16] = characters[(i * 7 + i / 3) % 4];
    bytes += utf8;
    wide += utf16;
  }
  HostNls* nls = objWord<kernelNls>(kernel);
  struct Case {
    const char* name;
    std::vector<size_t> sizes;  // repeated until the body is whole
  };
  const std::vector<Case> cases = {
      {"single bytes", {1}}, {"odd sizes", {3, 4093, 2, 65537, 1, 5}}, {"curl's chunks", {16384}},
      {"one piece", {bytes.size()}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseBuffer body{};
    body.pool = pool;
    // Setting a decoder is what switches the sink from storing bytes to widening them. The caller
    // owns it and destroys it once the body is finished.
    body.decoder = objCall<nlsCreateDecoder>(nls, encodingUtf8, nullptr);
    ASSERT_NE(body.decoder, nullptr);
    // These are the first two of the euro sign's three bytes. The restart must also clear what the
    // decoder holds of them, or the first byte of the real body would be taken as a broken
    // continuation.
    ASSERT_EQ(restResponseSink(&body, "\xE2\x82", 2), 0u);  // a cut character, then a restart
    ASSERT_EQ(restResponseSink(&body, nullptr, 0), 0u);
    for (size_t at = 0, k = 0; at < bytes.size(); ++k) {
      const size_t n = std::min(c.sizes[k % c.sizes.size()], bytes.size() - at);
      ASSERT_EQ(restResponseSink(&body, bytes.data() + at, n), 0u);
      at += n;
    }
    // Must follow the last piece: only here can it be known that no more bytes come, and so
    // whether a character was left incomplete.
    EXPECT_EQ(restFinishWidening(&body), 0u);
    // length goes on counting the UTF-8 bytes received, while units counts the UTF-16 units now in
    // the buffer. The two must not be mixed when the buffer is read.
    EXPECT_EQ(body.length, bytes.size());
    ASSERT_EQ(body.units, wide.size());
    EXPECT_TRUE(std::u16string(reinterpret_cast<const char16_t*>(body.buffer), body.units) == wide);
    EXPECT_EQ(reinterpret_cast<const char16_t*>(body.buffer)[body.units], u'\0');
    objCall<transcoderDestroy>(body.decoder);
    objCall<kernelPoolFree>(pool, body.buffer);
  }

  // The first has a byte that occurs nowhere in UTF-8. The second ends a piece after E2, and the
  // next brings 82 and then a z where the third byte is due. The third stops after three of four
  // bytes.
  const std::vector<std::pair<const char*, std::vector<std::string>>> failures = {
      {"a byte that is no UTF-8", {"ab", "c\xFF", "d"}},
      {"a character cut short by the next piece", {"ab\xE2", "\x82z"}},
      {"a character cut at the end", {"ab", "\xF0\x9F\x98"}},
  };
  for (const auto& [name, pieces] : failures) {
    SCOPED_TRACE(name);
    ResponseBuffer body{};
    body.pool = pool;
    body.decoder = objCall<nlsCreateDecoder>(nls, encodingUtf8, nullptr);
    // The sink returns 0 even for the bad piece. The decoding error is kept and reported by
    // restFinishWidening, so a caller that skips that call would not learn of it.
    for (const std::string& piece : pieces)
      EXPECT_EQ(restResponseSink(&body, piece.data(), piece.size()), 0u) << "the transfer goes on";
    EXPECT_NE(restFinishWidening(&body), 0u);
    objCall<transcoderDestroy>(body.decoder);
    objCall<kernelPoolFree>(pool, body.buffer);
  }
}

// How many error lines of the host's log name this limit.
size_t limitLines(const zov::Host& host, uint64_t limit) {
  // The limit is part of the searched text, so a refusal at one limit is not counted as a refusal
  // at another.
  const std::string named = "limit of " + std::to_string(limit) + " bytes";
  return static_cast<size_t>(std::count_if(host.logLines().begin(), host.logLines().end(),
                                           [&](const zov::LogLine& l) {
                                             return l.kind == 1 &&
                                                    l.text.find(named) != std::string::npos;
                                           }));
}

// A lowered limit shows the ceiling at work: a body reaches it exactly but never passes it, a
// restart begins a new body, and the buffer's doubling stops at it.
TEST_F(RestBodyTest, SinkRefusesABodyPastItsLimit) {
  constexpr uint64_t limit = 100;
  struct Case {
    const char* name;
    // The pieces 60 and 40 fill the limit of 100 exactly and are accepted. One more byte is
    // refused and the 100 stay. A single piece of 101 is refused whole, so nothing is kept of it.
    // After 90 bytes and a restart the count begins again, and 100 fit.
    std::vector<size_t> pieces;  // sizes in order; 0 restarts the body
    size_t kept;                 // body bytes at the end
    bool refused;                // the last piece was refused
  };
  const std::vector<Case> cases = {
      {"up to the limit", {60, 40}, 100, false},
      {"one byte past it", {60, 40, 1}, 100, true},
      {"one piece past it", {101}, 0, true},
      {"a restart begins a new body", {90, 0, 100}, 100, false},
  };
  const std::string bytes(limit + 1, 'r');
  for (const Case& c : cases) {
    host.clearRecordings();
    ResponseBuffer body{};
    body.pool = pool;
    body.limit = limit;
    uint32_t rc = 0;
    // A size of 0 is passed with a null pointer, which is the sink's sign for a restart. The
    // status of the last piece is the one that remains.
    for (size_t n : c.pieces) rc = restResponseSink(&body, n ? bytes.data() : nullptr, n);
    EXPECT_EQ(rc, c.refused ? restStatusNoMemory : 0u) << c.name;
    EXPECT_EQ(body.length, c.kept) << c.name;
    // One byte above the limit is for the terminator, so the buffer may reach 101 here and no
    // more.
    EXPECT_LE(body.capacity, limit + 1) << c.name << ": the buffer grew past the limit";
    EXPECT_EQ(limitLines(host, limit), c.refused ? 1u : 0u) << c.name;
    // When the first piece is refused, no buffer has been allocated and there is nothing to free.
    if (body.buffer) objCall<kernelPoolFree>(pool, body.buffer);
  }

  // No limit given is the real ceiling. The piece is only address space: a refusal reads none
  // of it.
  const size_t past = static_cast<size_t>(restReplyLimitBytes) + 1;
  // Mapped without reserving memory, so a size of this order costs nothing as long as its pages
  // are not touched. The sink has to compare the length with the limit before it copies.
  void* space = mmap(nullptr, past, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(space, MAP_FAILED);
  host.clearRecordings();
  EXPECT_EQ(restResponseSink(&reply, space, past), restStatusNoMemory);
  EXPECT_EQ(reply.length, 0u);
  EXPECT_EQ(limitLines(host, restReplyLimitBytes), 1u);
  munmap(space, past);
}

// The count goes in as the room in the piece and comes out as the bytes written. With room for 3,
// hello gives hel and status 0; with room for 8 the remaining lo comes together with
// restEndOfBody. At that moment the position returns to 0 and the pass is counted, so the same
// source can serve a request that has to be sent again.
TEST_F(RestBodyTest, SourceHandsOutPiecesAndStartsAgainOnEachPass) {
  const char text[] = "hello";
  BodySource source{};
  source.data = text;
  source.total = 5;
  char piece[8];
  for (int pass = 1; pass <= 2; ++pass) {
    uint64_t count = 3;
    EXPECT_EQ(restBodySource(&source, piece, &count), 0u);
    EXPECT_EQ(std::string(piece, count), "hel");
    count = 8;
    EXPECT_EQ(restBodySource(&source, piece, &count), restEndOfBody);
    EXPECT_EQ(std::string(piece, count), "lo");
    EXPECT_EQ(source.passes, pass);
    EXPECT_EQ(source.position, 0u);
  }
  // Without data the first call is already the end, and count must be set to 0. Left at 8, it
  // would tell the caller to send eight bytes that were never written.
  BodySource empty{};
  uint64_t count = sizeof piece;
  EXPECT_EQ(restBodySource(&empty, piece, &count), restEndOfBody);
  EXPECT_EQ(count, 0u) << "an empty body must deliver nothing, not the room";
}

// A status other than -1 is written to the journal and issued; -1 issues the journal's last status
// again without writing anything.
TEST_F(RestBodyTest, RaiseJournalStatusIssuesTheJournalsLastStatus) {
  const uint8_t zeroed[40] = {};
  HostJournal* journal = objCall<kernelCreateJournal>(kernel, zeroed, 0, "af");
  raiseJournalStatus(-1, journal);  // nothing logged yet: nothing to issue
  EXPECT_TRUE(host.issued().empty());
  raiseJournalStatus(static_cast<int32_t>(restStatusNotFound), journal);
  raiseJournalStatus(-1, journal);  // nothing logged: the same last status again
  HostJournal foreign{};            // no host mark in word 1
  // A journal that does not carry the host's mark has no last status to read, so
  // restStatusNoJournalStatus is issued in its place.
  raiseJournalStatus(-1, &foreign);
  // Without a journal nothing is issued: the list of codes below has no entry for this call.
  raiseJournalStatus(5, nullptr);
  std::vector<uint32_t> codes;
  for (const auto& i : host.issued()) codes.push_back(i.code);
  EXPECT_EQ(codes, std::vector<uint32_t>({restStatusNotFound, restStatusNotFound, restStatusNoJournalStatus}));
  // Three calls issued a code, yet there is one entry, written by the call that brought a status
  // of its own.
  ASSERT_EQ(host.journalEntries().size(), 1u);
  EXPECT_EQ(host.journalEntries()[0].severity, 4);
  objCall<journalDestroy>(journal);
}

// ---- the status table against the simulator ---------------------------------------------

const int tableStatuses[] = {200, 204, 207, 400, 401, 403, 404, 409, 410, 429, 500, 502};

// For every status a fault on GET /piwebapi and on POST /piwebapi/batch, chosen by ?case=sNNN;
// ?case=none drops the connection.
std::string statusFaults() {
  std::string faults = "[";
  for (const char* path : {"/piwebapi", "/piwebapi/batch"}) {
    for (int s : tableStatuses) {
      std::string n = std::to_string(s);
      // One fault for each path and status. For 404 the body carries the message M404 and the
      // single error E404, so a text can be traced to its status; 204 gets no body.
      faults += R"({"path": ")" + std::string(path) + R"(", "query": {"case": "s)" + n +
                R"("}, "status": )" + n +
                (s == 204 ? R"(, "kind": "empty"},)"
                          : R"(, "kind": "error", "message": "M)" + n + R"(", "errors": ["E)" +
                                n + R"("]},)");
    }
    faults += R"({"path": ")" + std::string(path) + R"(", "query": {"case": "none"}, "kind": "drop"},)";
  }
  // Each entry ends in a comma, and the last comma is turned into the closing bracket.
  faults.back() = ']';
  return faults;
}

class RestRequestTest : public RestSimFixture {};

// Tells the two methods apart as well as the statuses. GET accepts 200 alone, so 204 and 207 fail
// there and print message 141, while POST accepts both. For 400 GET prints message 141, but POST
// issues a code of its own. Statuses such as 409, 410 and 502 fail with the server's text and
// neither code nor message.
TEST_F(RestRequestTest, StatusTableForGetAndPost) {
  simulator(restScenario(R"(["Anonymous"])", statusFaults()));
  const uint32_t J = restStatusHttpError;  // what qkerest's journal holds for 4xx and 5xx
  const uint32_t F = restStatusRequestFailed;
  struct Row {
    int http;  // 0: no answer
    bool post;
    uint32_t rc;
    // In order: the code from the journal comes first, then the one that belongs to the status,
    // where there is one.
    std::vector<uint32_t> issued;
    std::vector<int32_t> printed141;
    std::u16string text;
    bool document;
  };
  // The text the faults above lead to: for 404 it is M404, a line end and E404.
  auto M = [](int s) { return u"M" + wideText(std::to_string(s)) + u"\r\nE" + wideText(std::to_string(s)); };
  const std::vector<Row> rows = {
      {200, false, 0, {}, {}, u"", true},
      {204, false, F, {}, {204}, sendFailed, false},
      {207, false, F, {}, {207}, M(207), false},
      {400, false, F, {J}, {400}, M(400), false},
      {401, false, F, {J, restStatusUnauthorized}, {}, M(401), false},
      {403, false, F, {J, restStatusForbidden}, {}, M(403), false},
      {404, false, F, {J, restStatusNotFound}, {}, M(404), false},
      {409, false, F, {}, {}, M(409), false},
      {410, false, F, {}, {}, M(410), false},
      {429, false, F, {J, restStatusRateLimited}, {}, M(429), false},
      {500, false, F, {J}, {500}, M(500), false},
      {502, false, F, {}, {}, M(502), false},
      {0, false, F, {}, {}, sendFailed, false},
      {200, true, 0, {}, {}, u"", true},
      {204, true, 0, {}, {}, u"", false},  // success without a body: no document
      {207, true, 0, {}, {}, u"", true},
      {400, true, F, {J, restStatusBadRequest400}, {}, M(400), false},
      {401, true, F, {J, restStatusUnauthorized}, {}, M(401), false},
      {403, true, F, {J, restStatusForbidden}, {}, M(403), false},
      {404, true, F, {J, restStatusNotFound}, {}, M(404), false},
      {409, true, F, {}, {}, M(409), false},
      {410, true, F, {}, {}, M(410), false},
      {429, true, F, {J, restStatusRateLimited}, {}, M(429), false},
      {500, true, F, {J}, {500}, M(500), false},
      {502, true, F, {}, {}, M(502), false},
      {0, true, F, {}, {}, sendFailed, false},
  };
  const std::string body = R"({"probe": 1})";
  for (const Row& row : rows) {
    const std::string label = std::string(row.post ? "POST " : "GET ") + std::to_string(row.http);
    host.clearRecordings();
    std::string query = row.http ? "?case=s" + std::to_string(row.http) : "?case=none";
    std::u16string target = url((row.post ? "/piwebapi/batch" : "/piwebapi") + query);
    // Starts with an x, so that a call that succeeds can be shown not to have written to the
    // buffer at all.
    char16_t status[restStatusUnits + 1] = {u'x', 0};
    JsonNode* document = nullptr;
    uint32_t rc = row.post
                      ? PostUrlAndParseResponse(instance, qkejson, journal, RestAuthMode::NONE,
                                                nullptr, nullptr, target.c_str(), body.data(),
                                                body.size(), &document, status)
                      : SubmitUrlAndParseResponse(instance, qkejson, journal, RestAuthMode::NONE,
                                                  nullptr, nullptr, target.c_str(), &document,
                                                  status);
    EXPECT_EQ(rc, row.rc) << label;
    EXPECT_EQ(issuedCodes(), row.issued) << label;
    EXPECT_EQ(printedNumbers(141), row.printed141) << label;
    if (row.rc == 0) {
      EXPECT_EQ(status[0], u'x') << label << ": success leaves the status buffer alone";
    } else {
      EXPECT_EQ(std::u16string(status), row.text) << label;
    }
    EXPECT_EQ(document != nullptr, row.document) << label;
    // The simulator sends the same kind of body for accepted statuses, so the parsed document can
    // be checked through its Message, for example M200.
    if (document) {
      char16_t message[16] = {};
      EXPECT_EQ(jsonGetStringCopy(document, u"{Message}", message, 15), 0u) << label;
      EXPECT_EQ(std::u16string(message), u"M" + wideText(std::to_string(row.http))) << label;
      jsonFree(document);
    }
    // With no HTTP status there is no code to issue. The loss is recorded in the journal of the
    // network side instead, and the caller just gets the general text.
    if (row.http == 0) {
      ASSERT_FALSE(host.journalEntries().empty()) << label;
      EXPECT_EQ(host.journalEntries().back().journal, "zovpinet") << label;
      EXPECT_EQ(host.journalEntries().back().severity, 4) << label;
      EXPECT_EQ(host.journalEntries().back().status, restStatusLost) << label;
    }
    if (row.post && row.http) {
      EXPECT_EQ(sim->requestLog().back().body, body) << label;
    }
  }
}

// The status text is the message followed by the errors, one to a line. A JSON object that yields
// no text leads to the fallback with the HTTP status, an empty body to the general send text. A
// null among the errors still takes a line, so next and x end up with an empty line between them.
// A text that is too long is cut to restStatusUnits.
TEST_F(RestRequestTest, ErrorBodiesBecomeTheStatusText) {
  struct Case {
    const char* name;
    std::string fault;  // members after path, query and status
    std::u16string text;
  };
  const std::u16string fallback = u"The PI Web API request failed with HTTP status 500.";
  const std::vector<Case> cases = {
      {"message and errors", R"("message": "A", "errors": ["B", "C"])", u"A\r\nB\r\nC"},
      {"empty object", R"("json": {})", fallback},
      {"null message only", R"("message": null)", fallback},
      {"no errors", R"("errors": [])", fallback},
      {"errors not an array", R"("json": {"Message": "only", "Errors": "x"})", u"only"},
      {"empty body", R"("kind": "empty")", sendFailed},
      {"data, not a format", R"("message": "50% done %s %n\r\nnext", "errors": [null, "x"])",
       u"50% done %s %n\r\nnext\r\n\r\nx"},
      {"non-ASCII", R"("message": "Z\u00e4hler \u20ac")", u"Z\u00e4hler \u20ac"},
      {"too long", R"("message": ")" + std::string(5000, 'm') + "\"",
       std::u16string(restStatusUnits, u'm')},
  };
  std::string faults = "[";
  // Each case is reached through its index, as ?case=b0, ?case=b1 and so on. The kind is filled in
  // as error unless the case brings its own, since a second kind member would make the fault
  // ambiguous.
  for (size_t i = 0; i < cases.size(); ++i)
    faults += R"({"path": "/piwebapi", "query": {"case": "b)" + std::to_string(i) +
              R"("}, "status": 500, )" +
              (cases[i].fault.find("\"kind\"") == std::string::npos ? R"("kind": "error", )" : "") +
              cases[i].fault + "},";
  faults += R"({"path": "/piwebapi", "query": {"case": "html"}, "status": 500, "kind": "text",
              "text": "<html><body>Down</body></html>"}])";
  simulator(restScenario(R"(["Anonymous"])", faults));

  for (size_t i = 0; i < cases.size(); ++i) {
    std::u16string target = url("/piwebapi?case=b" + std::to_string(i));
    // Two units longer than the text may be: one for the terminator and one beyond it, whose mark
    // shows that even the 5000 letters are not written past the end.
    std::vector<char16_t> status(restStatusUnits + 2, u'#');
    JsonNode* document = nullptr;
    EXPECT_EQ(SubmitUrlAndParseResponse(instance, qkejson, journal, RestAuthMode::NONE, nullptr,
                                        nullptr, target.c_str(), &document, status.data()),
              restStatusRequestFailed)
        << cases[i].name;
    EXPECT_EQ(std::u16string(status.data()), cases[i].text) << cases[i].name;
    EXPECT_EQ(status[restStatusUnits + 1], u'#') << cases[i].name;
    EXPECT_EQ(document, nullptr);
  }

  // A body that is no JSON: the journal's text for the parser's status, nothing else.
  char16_t expected[restStatusUnits + 1] = {};
  uint64_t units = 0;
  // The expected text is fetched from the journal instead of being written here, so the test does
  // not depend on the wording of the parser's message.
  journalStatusText(journal, jsonStatusSyntax, expected, restStatusUnits, &units);
  // An empty text would let the comparison below pass without showing anything.
  ASSERT_GT(units, 0u);
  char16_t status[restStatusUnits + 1] = {};
  JsonNode* document = nullptr;
  std::u16string target = url("/piwebapi?case=html");
  EXPECT_EQ(SubmitUrlAndParseResponse(instance, qkejson, journal, RestAuthMode::NONE, nullptr,
                                      nullptr, target.c_str(), &document, status),
            restStatusRequestFailed);
  EXPECT_EQ(std::u16string(status), std::u16string(expected));
}

TEST_F(RestRequestTest, RestErrorTextOnItsOwn) {
  char16_t status[restStatusUnits + 1] = {u'x', 0};
  restErrorText(qkejson, journal, status, u"{\"Message\": \"A\", \"Errors\": [\"B\", \"C\"]}");
  EXPECT_EQ(std::u16string(status), u"A\r\nB\r\nC");
  // restErrorText itself leaves an empty text here. The fallback with the HTTP status, seen in the
  // test above, is added after it by the request.
  restErrorText(qkejson, journal, status, u"{\"Other\": 1}");
  EXPECT_EQ(std::u16string(status), u"") << "neither member: an empty text";
  // The function ends each part with a line end and then takes one off. The message's own line end
  // is therefore kept, and just the added one disappears.
  restErrorText(qkejson, journal, status, u"{\"Message\": \"line\\r\\n\"}");
  EXPECT_EQ(std::u16string(status), u"line\r\n") << "only the last line end goes";
  // A caller may pass no status buffer; the call must then do nothing with the text.
  restErrorText(qkejson, journal, nullptr, u"{}");
}

TEST_F(RestRequestTest, TraceLinesCutSuccessfulBodiesAndKeepFailedOnesWhole) {
  // Longer than the 256 bytes that a successful body is cut to, so a failed body cut in the same
  // way would lose part of it.
  const std::string longMessage(400, 'q');
  simulator(restScenario(R"(["Anonymous"])", R"([{"path": "/piwebapi", "query": {"case": "fail"},
      "status": 401, "kind": "error", "message": ")" + longMessage + R"("}])"));
  host.setTrace(true, true);
  const std::u16string home = url("/piwebapi");
  const std::string home8 = narrowText(home.c_str());
  char16_t status[restStatusUnits + 1] = {};
  JsonNode* document = nullptr;
  ASSERT_EQ(SubmitUrlAndParseResponse(instance, qkejson, journal, RestAuthMode::NONE, nullptr,
                                      nullptr, home.c_str(), &document, status),
            0u);
  ASSERT_NE(document, nullptr);
  jsonFree(document);
  document = nullptr;
  std::vector<std::string> lines = host.traceLines();
  // The first four lines are read by index, so a shorter trace must end the test here.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "SubmitUrlAndParseResponse: Enter, URL=" + home8);
  EXPECT_EQ(lines[1], "restApiGet: Enter, URL=" + home8);
  const std::string ok = "restApiGet: OK: response is ";
  ASSERT_EQ(lines[2].rfind(ok, 0), 0u) << lines[2];
  // The line is the prefix, 256 bytes of the body and three dots.
  EXPECT_EQ(lines[2].size(), ok.size() + 256 + 3) << "the home reply is longer than 256 bytes";
  EXPECT_EQ(lines[2].substr(lines[2].size() - 3), "...");
  EXPECT_EQ(lines[3], "restApiGet: Exit, status=0x0");
  EXPECT_EQ(lines.back(), "SubmitUrlAndParseResponse: Exit, status=0x0");

  // Removes the trace of the successful request, so the lines looked up below can only come from
  // the failing one.
  host.clearRecordings();
  const std::u16string failing = url("/piwebapi?case=fail");
  EXPECT_EQ(SubmitUrlAndParseResponse(instance, qkejson, journal, RestAuthMode::NONE, nullptr,
                                      nullptr, failing.c_str(), &document, status),
            restStatusRequestFailed);
  lines = host.traceLines();
  auto has = [&](const std::string& wanted) {
    for (const auto& l : lines)
      if (l == wanted) return true;
    return false;
  };
  bool whole = false;
  // The line must begin with the opening brace, hold the whole message and end with the closing
  // brace, which together rule out a cut at either end.
  for (const auto& l : lines)
    whole |= l.rfind("restApiGet: response is {", 0) == 0 && l.find(longMessage) != std::string::npos &&
             l.back() == '}';
  EXPECT_TRUE(whole) << "a failed body is traced whole";
  EXPECT_TRUE(has("restApiGet: Authorization failure"));
  EXPECT_TRUE(has("restApiGet: Exit, status=0x0")) << "the conversion's status, not the HTTP result";
  // The hexadecimal value is restStatusRequestFailed as the trace prints it. The outer function
  // reports the failure here, whereas the inner one has exited with 0.
  EXPECT_TRUE(has("SubmitUrlAndParseResponse: Exit, status=0x8020108c"));
}

TEST_F(RestRequestTest, BasicCredentialsGoWithTheRequestOnly) {
  simulator(restScenario(R"(["Basic"])"));
  host.setTrace(true, true);
  const std::u16string home = url("/piwebapi");
  char16_t status[restStatusUnits + 1] = {};
  JsonNode* document = nullptr;
  EXPECT_EQ(SubmitUrlAndParseResponse(instance, qkejson, journal, RestAuthMode::BASIC,
                                      user.c_str(), password.c_str(), home.c_str(), &document,
                                      status),
            0u);
  jsonFree(document);
  document = nullptr;
  // The same user and password are passed again, this time with mode NONE. The server refuses the
  // request, and its log must show no Authorization scheme for it.
  EXPECT_EQ(SubmitUrlAndParseResponse(instance, qkejson, journal, RestAuthMode::NONE,
                                      user.c_str(), password.c_str(), home.c_str(), &document,
                                      status),
            restStatusRequestFailed)
      << "credentials are sent for BASIC alone";
  auto log = sim->requestLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].authScheme, "Basic");
  EXPECT_EQ(log[0].authUser, simUser);
  EXPECT_EQ(log[1].authScheme, "");
}

TEST_F(RestRequestTest, LocalFailuresWriteTheirText) {
  simulator(restScenario(R"(["Anonymous"])", R"([{"path": "/piwebapi", "query": {"case": "text"},
      "status": 200, "kind": "text", "text": "plain words"}])"));
  const std::u16string home = url("/piwebapi");
  struct Case {
    const char* name;
    // Makes one call into the host fail for the request that follows, or does nothing where the
    // reply itself is the cause.
    void (*arrange)(zov::Host&);
    std::string query;
    uint32_t rc;
    std::u16string text;
    // Tells on which side of the sending the failure lies: without a pool nothing leaves, while a
    // missing decoder, a failed conversion and a reply that is no JSON come to light after the
    // request was made.
    size_t requests;  // sent to the simulator
  };
  const Case cases[] = {
      {"request pool", [](zov::Host& h) { h.failKernelPoolCreate(1); }, "", restStatusNoMemory,
       u"Unable to send URL to host: no memory for the request.", 0},
      {"decoder", [](zov::Host& h) { h.failDecoderCreate(1); }, "", restStatusNoDecoder,
       sendFailed, 1},
      {"conversion", [](zov::Host& h) { h.failTranscoder(1); }, "", statusTranscodeFailed,
       sendFailed, 1},
      {"not JSON", [](zov::Host&) {}, "?case=text", jsonStatusSyntax,
       u"Parsing JSON response failed.", 1},
  };
  for (const Case& c : cases) {
    // The simulator is shared by the cases, so the requests are counted as a difference.
    const size_t before = requestsLogged();
    c.arrange(host);
    std::u16string target = url("/piwebapi" + c.query);
    char16_t status[restStatusUnits + 1] = {};
    JsonNode* document = nullptr;
    EXPECT_EQ(SubmitUrlAndParseResponse(instance, qkejson, journal, RestAuthMode::NONE, nullptr,
                                        nullptr, target.c_str(), &document, status),
              c.rc)
        << c.name;
    EXPECT_EQ(std::u16string(status), c.text) << c.name;
    EXPECT_EQ(document, nullptr) << c.name;
    EXPECT_EQ(requestsLogged() - before, c.requests) << c.name;
    // Each failure leaves the function early, and the request's pool must be gone on that way out
    // too.
    EXPECT_EQ(host.liveKernelPools(), poolsBefore) << c.name;
  }
}

// The extension stops a transfer that the sink refuses, and the instance's next request is
// answered whole: the connection broken off mid-body is not read on.
TEST_F(RestRequestTest, AReplyPastTheLimitStopsTheTransfer) {
  // A chunked reply does not announce its length, so the client cannot refuse these 4 MiB in
  // advance. The limit is met while the data is arriving.
  simulator(restScenario(R"(["Anonymous"])", R"([{"path": "/piwebapi", "query": {"case": "big"},
      "kind": "chunked", "bytes": 4194304}])"));
  constexpr uint64_t limit = 65536;
  const uint8_t zeroed[40] = {};
  KernelPool* pool = objCall<kernelCreatePool>(kernel, zeroed, nullptr, nullptr);
  ResponseBuffer reply{};
  reply.pool = pool;
  reply.limit = limit;
  const std::u16string big = url("/piwebapi?case=big");
  RestRequest request{};
  // The request is put together by hand, because the reply buffer needs a lowered limit, and the
  // functions that submit a URL make a buffer of their own.
  restPrepareRequest(&request, restMethodGet, RestAuthMode::NONE, nullptr, nullptr, big.c_str());
  request.textEncoding = encodingUtf16;
  request.sink = &restResponseSink;
  request.sinkContext = &reply;
  request.pool = pool;
  // The status the sink returned comes back as the result of the request, so the caller can tell a
  // body that is too large from a lost connection.
  EXPECT_EQ(tableCall<qkerestSubmitRequest>(instance, &request), restStatusNoMemory);
  // Something was taken before the refusal, which shows that the transfer was stopped on the way
  // and not before it began.
  EXPECT_GT(reply.length, 0u);
  EXPECT_LE(reply.length, limit);
  EXPECT_EQ(limitLines(host, limit), 1u);
  objCall<kernelPoolDestroy>(pool);

  const std::u16string home = url("/piwebapi");
  char16_t status[restStatusUnits + 1] = {};
  JsonNode* document = nullptr;
  EXPECT_EQ(SubmitUrlAndParseResponse(instance, qkejson, journal, RestAuthMode::NONE, nullptr,
                                      nullptr, home.c_str(), &document, status),
            0u)
      << narrowText(status);
  EXPECT_NE(document, nullptr);
  jsonFree(document);
  // The stopped transfer was not tried again: one request for the large reply and one for the home
  // page.
  EXPECT_EQ(requestsLogged(), 2u);
}

// Takes the place of the host's service in the second round of the test below. It returns null,
// the answer for a journal that was not bound to its source.
HostJournal* sourceRefused(HostJournal*, const char*) { return nullptr; }

// The request's temp journal is gone after it whether or not the host binds it to its source;
// a request without one still fails as it should.
TEST_F(RestRequestTest, TheTempJournalGoesWhateverItsSourceAnswers) {
  // The host looks its services up in this table when they are called, so changing the slot
  // changes what the request meets. The table belongs to the host, and the entry has to be put
  // back.
  void** vector = static_cast<void***>(
      host.context()->words[ctxServiceVectors])[hostJournalSetSource::vector];
  void* const binds = vector[hostJournalSetSource::slot];
  const uint8_t zeroed[40] = {};
  for (void* setSource : {binds, reinterpret_cast<void*>(&sourceRefused)}) {
    vector[hostJournalSetSource::slot] = setSource;
    const char* label = setSource == binds ? "bound" : "not bound";
    const size_t journals = host.liveJournals();
    KernelPool* pool = objCall<kernelCreatePool>(kernel, zeroed, nullptr, nullptr);
    char16_t* text = nullptr;
    uint64_t units = 0;
    // No simulator runs in this test and the request fails in both rounds. The point is that the
    // number of live journals is the same before and after, with the source bound and without.
    EXPECT_EQ(restApiGet(instance, pool, journal, RestAuthMode::NONE, nullptr, nullptr,
                         u"http://127.0.0.1/piwebapi", &text, &units),
              restStatusRequestFailed)
        << label;
    EXPECT_EQ(host.liveJournals(), journals) << label;
    objCall<kernelPoolDestroy>(pool);
  }
  // The checks in the loop are EXPECTs, which do not leave the function, so this line is reached
  // even when one fails and the host gets its own service back before the teardown.
  vector[hostJournalSetSource::slot] = binds;
}

TEST_F(RestRequestTest, AnEarlierDocumentIsReleasedAndAnEmptyPostBodySendsNothing) {
  simulator(restScenario(R"(["Anonymous"])", R"([{"path": "/piwebapi/batch", "status": 200,
      "kind": "error", "message": "posted"}])"));
  const std::u16string home = url("/piwebapi");
  char16_t status[restStatusUnits + 1] = {};
  JsonNode* document = nullptr;
  ASSERT_EQ(SubmitUrlAndParseResponse(instance, qkejson, journal, RestAuthMode::NONE, nullptr,
                                      nullptr, home.c_str(), &document, status),
            0u);
  ASSERT_NE(document, nullptr);
  JsonNode* first = document;
  // document still points to the first result. The call releases it before storing the new one, so
  // a variable passed here must hold null or a document the caller is ready to lose.
  ASSERT_EQ(SubmitUrlAndParseResponse(instance, qkejson, journal, RestAuthMode::NONE, nullptr,
                                      nullptr, home.c_str(), &document, status),
            0u);
  EXPECT_NE(document, nullptr);
  // Exactly one pool more than at the start, the one of the second document. Two would mean that
  // the first is still alive.
  EXPECT_EQ(host.liveKernelPools(), poolsBefore + 1) << "the first document was not released";
  (void)first;

  const std::u16string batch = url("/piwebapi/batch");
  // A null body of length 0 is valid: the POST is still sent, just with nothing in it, and its
  // reply is parsed as usual. It also releases the document left from the GET.
  EXPECT_EQ(PostUrlAndParseResponse(instance, qkejson, journal, RestAuthMode::NONE, nullptr,
                                    nullptr, batch.c_str(), nullptr, 0, &document, status),
            0u);
  EXPECT_EQ(status[0], 0);
  auto log = sim->requestLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].method, "POST");
  EXPECT_EQ(log[2].body, "");
  char16_t message[16] = {};
  EXPECT_EQ(jsonGetStringCopy(document, u"{Message}", message, 15), 0u);
  EXPECT_EQ(std::u16string(message), u"posted");
  jsonFree(document);
}

// A GET accepted by its status but carrying no JSON (empty or blanks) is no document: read as
// one, every list in it would be empty and a short read would pass as whole.
TEST_F(RestRequestTest, AcceptedGetWithoutJsonIsAParseFailure) {
  simulator(restScenario(R"(["Anonymous"])", R"([
      {"path": "/piwebapi", "query": {"case": "empty"}, "status": 200, "kind": "empty"},
      {"path": "/piwebapi", "query": {"case": "blank"}, "status": 200, "kind": "text",
       "text": "  \r\n "}])"));
  // Both give jsonStatusBadPath, unlike other text that is no JSON, which gives jsonStatusSyntax.
  // A POST differs here: in the status table an empty 204 is a success without a document.
  for (const char* which : {"empty", "blank"}) {
    const std::u16string target = url(std::string("/piwebapi?case=") + which);
    char16_t status[restStatusUnits + 1] = {};
    JsonNode* document = nullptr;
    EXPECT_EQ(SubmitUrlAndParseResponse(instance, qkejson, journal, RestAuthMode::NONE, nullptr,
                                        nullptr, target.c_str(), &document, status),
              jsonStatusBadPath)
        << which;
    EXPECT_EQ(std::u16string(status), u"Parsing JSON response failed.") << which;
    EXPECT_EQ(document, nullptr);
  }
  EXPECT_EQ(host.liveKernelPools(), poolsBefore) << "no request or document pool left";
}

// A reply is decoded a piece at a time from the sink's buffer: characters of one to four bytes
// put the ends of the pieces, of the chunks curl hands over and of the compressed blocks inside
// sequences, and the text comes out whole, plain or compressed, from a few bytes to megabytes.
// An empty reply is no text at all.
TEST_F(RestRequestTest, ARepliesTextIsWholeWhateverItsSizeAndCoding) {
  const std::pair<const char*, std::u16string> characters[] = {
      {"a", u"a"}, {"\xC3\xA9", u"\u00e9"}, {"\xE2\x82\xAC", u"\u20ac"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"}};
  for (const bool compressed : {false, true}) {
    // The sizes cover no body at all, one that fits the first buffer, and two that make the buffer
    // grow several times. The odd remainders keep the end of the body away from round block sizes.
    for (const size_t bytes : {size_t{0}, size_t{100}, size_t{3} * 1048576 + 7, size_t{5} * 1048576 + 3}) {
      SCOPED_TRACE(std::to_string(bytes) + (compressed ? " compressed" : " plain"));
      std::string body;
      std::u16string expected;
      // Whole characters are added until the size is reached, so the body may be up to three bytes
      // longer than asked but never ends inside a character.
      for (size_t i = 0; body.size() < bytes; ++i) {
        const auto& [utf8, utf16] = characters[(i * 7 + i / 5) % 4];
        body += utf8;
        expected += utf16;
      }
      std::string escaped;
      for (const char c : body) escaped += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
      std::string scenario = restScenario(
          R"(["Anonymous"])", bytes == 0 ? R"([{"path": "/piwebapi", "status": 200, "kind": "empty"}])"
                                         : R"([{"path": "/piwebapi", "status": 200, "kind": "text", "text": ")" +
                                               escaped + R"("}])");
      // The last character of the scenario is its closing brace, so inserting just before it adds
      // one more member to the outer object.
      if (compressed) scenario.insert(scenario.size() - 1, R"(, "compression": {"enabled": true})");
      simulator(scenario);
      const uint8_t zeroed[40] = {};
      KernelPool* pool = objCall<kernelCreatePool>(kernel, zeroed, nullptr, nullptr);
      const std::u16string target = url("/piwebapi");
      char16_t* text = nullptr;
      uint64_t units = 0;
      EXPECT_EQ(restApiGet(instance, pool, journal, RestAuthMode::NONE, nullptr, nullptr,
                           target.c_str(), &text, &units),
                0u);
      // units counts UTF-16 units and not bytes or characters: the four-byte character counts
      // twice, the others once.
      EXPECT_EQ(units, expected.size());
      if (bytes == 0) {
        // With no bytes there is no buffer either. A caller has to look at units or at the pointer
        // before reading the text.
        EXPECT_EQ(text, nullptr);
      } else {
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(std::u16string(text, units) == expected) << "the decoded text differs";
        EXPECT_EQ(text[units], 0);
      }
      if (compressed && bytes > 0) {
        // Makes sure the compressed round really tested decompression, and not a reply that the
        // server chose to send plain.
        EXPECT_EQ(sim->requestLog().back().encoding, "gzip") << "the reply went compressed";
      }
      // The text lies in this pool, so the pool may go only after the comparisons.
      objCall<kernelPoolDestroy>(pool);
    }
  }
}

// A room kept from one request to the next: every reply is read whole from it, whether it is
// larger or smaller than the one before; one that fits takes the same buffer; a refused
// reply's text becomes the status; the room holds the last buffer until it is released.
TEST_F(RestRequestTest, AKeptRoomReadsEveryReplyWholeAndTakesItsBufferAgain) {
  // Builds a list whose items carry their index and a run of x, so the first and the last value
  // show whether the reply was read to its end.
  auto items = [](size_t count, size_t units) {
    std::string text = R"({"Items": [)";
    for (size_t i = 0; i < count; ++i)
      text += (i ? "," : "") + std::string(R"({"V": ")") + std::to_string(i) +
              std::string(units, 'x') + "\"}";
    return text + "]}";
  };
  // The list becomes a JSON string inside the scenario, so its quotation marks have to be escaped.
  // It contains no backslashes that would need the same.
  auto quoted = [](const std::string& text) {
    std::string escaped;
    for (const char ch : text) escaped += ch == '"' ? std::string("\\\"") : std::string(1, ch);
    return escaped;
  };
  struct Case {
    const char* name;
    size_t count;  // items; 0: refused
    size_t units;
  };
  // The order matters: the first reply makes the buffer, a much smaller one must take it again, a
  // larger one must replace it, a refused one must leave it in place, and the last is smaller than
  // the largest and must fit once more.
  const Case cases[] = {{"big", 3000, 1000}, {"small", 2, 3}, {"bigger", 5000, 1000},
                        {"refused", 0, 0}, {"again", 4000, 1000}};
  std::string faults = "[";
  for (const Case& c : cases) {
    if (faults.size() > 1) faults += ",";
    faults += R"({"path": "/piwebapi", "query": {"case": ")" + std::string(c.name) + "\"}, ";
    faults += c.count ? R"("status": 200, "kind": "text", "text": ")" +
                            quoted(items(c.count, c.units)) + "\"}"
                      : std::string(R"("status": 404, "kind": "error", "message": "no such page"})");
  }
  simulator(restScenario(R"(["Anonymous"])", faults + "]"));
  const uint8_t zeroed[40] = {};
  KernelPool* heap = objCall<kernelCreatePool>(kernel, zeroed, nullptr, "room");
  // Starts without a buffer; the first reply allocates one from heap. The room and the heap both
  // outlive the requests made with them.
  ReplyRoom room{heap, nullptr, 0};
  std::vector<std::u16string> seen;
  // Called for each element of Items. The value is a reference into the element, so it is copied
  // into the vector, and a missing V is reported as a failure by returning 1.
  JsonItemReader reader{[](void* context, JsonNode* element) -> uint32_t {
                          const char16_t* v = nullptr;
                          if (jsonGetStringRef(element, u"{V}", &v) != 0 || !v) return 1;
                          static_cast<std::vector<std::u16string>*>(context)->emplace_back(v);
                          return 0;
                        },
                        &seen};
  const char* lastBuffer = nullptr;
  uint64_t lastCapacity = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    const std::u16string target = url(std::string("/piwebapi?case=") + c.name);
    char16_t status[restStatusUnits + 1] = {};
    JsonNode* document = nullptr;
    const uint32_t rc = SubmitUrlAndParseItems(instance, qkejson, journal, RestAuthMode::NONE,
                                               nullptr, nullptr, target.c_str(), reader,
                                               &document, status, &room);
    jsonFree(document);
    if (c.count == 0) {
      EXPECT_EQ(rc, restStatusRequestFailed);
      EXPECT_EQ(std::u16string(status), u"no such page");
    } else {
      ASSERT_EQ(rc, 0u);
      ASSERT_EQ(seen.size(), c.count);
      EXPECT_EQ(seen.front(), wideText("0" + std::string(c.units, 'x')));
      EXPECT_EQ(seen.back(), wideText(std::to_string(c.count - 1) + std::string(c.units, 'x')));
    }
    // This holds for the refused reply as well: its error text was read through the same room, and
    // the buffer stays for the next request.
    ASSERT_NE(room.buffer, nullptr) << "the room keeps the reply's buffer";
    // The bytes needed for the text as UTF-16 with its terminator. The small list has 40
    // characters, so it needs 2 * 41 = 82 bytes and fits easily into what the big one left. A
    // refused reply is set to 0, so the check below expects the same buffer after it.
    const uint64_t wide = c.count ? 2 * (items(c.count, c.units).size() + 1) : 0;
    if (lastBuffer && wide <= lastCapacity) {
      EXPECT_EQ(room.buffer, lastBuffer) << "a reply that fits takes the room's buffer";
    }
    EXPECT_GE(room.capacity, wide);
    lastBuffer = room.buffer;
    lastCapacity = room.capacity;
  }
  // Frees the buffer and clears the pointer but leaves the heap alone, which is why one pool more
  // than at the start is still counted until the heap is destroyed.
  releaseReplyRoom(&room);
  EXPECT_EQ(room.buffer, nullptr);
  EXPECT_EQ(host.liveKernelPools(), poolsBefore + 1) << "no request pool left";
  objCall<kernelPoolDestroy>(heap);
}

}  // namespace
