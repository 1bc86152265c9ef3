// What a full page of recorded values keeps under each bridge's paging: PI gives up the
// trailing values of the last time (the next page starts there), AF keeps its page whole.
// The summary names a request sends, and a summary reply read into one page per type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "rest/streams.h"
#include "rest/web.h"
#include "tests/common/host_fixture.h"
#include "tests/common/recorded_texts.h"

namespace {

// Sets the times and nothing else, so the cases below differ in their times, their number of
// values and the paging alone.
std::vector<WebValueRecord> pageOf(const std::vector<double>& times) {
  std::vector<WebValueRecord> page(times.size());
  for (size_t i = 0; i < times.size(); ++i) page[i].datetime = times[i];
  return page;
}

// The expected count is the number of leading values that stay. With a page size of 4, times 1, 2,
// 2, 2 keep 1: the page is full, so the run of 2s goes and the next page can start at time 2
// without splitting it. Times 5, 5, 5, 5 keep 0, as the run is the whole page. Times 1, 2, 2 keep
// 3, because a page below its size is not cut even though it ends in a run.
TEST(StreamPagingTest, AFullPageDropsItsTrailingRunOfOneTimeUnderPIPaging) {
  // The page size stands here twice, as text and as number. The last member turns the dropping on:
  // the AF case has the same size with false and keeps all 4.
  constexpr StreamPaging small{u"4", 4, true};
  // A full page whose last time is missing has no time to start the next page at, and is expected
  // whole.
  const double missing = hostMissingValue();
  struct Case {
    const char* name;
    StreamPaging paging;
    std::vector<double> times;
    int32_t kept;
  } cases[] = {
      {"short page", small, {1, 2, 2}, 3},
      {"full, distinct times", small, {1, 2, 3, 4}, 3},
      {"full, trailing run", small, {1, 2, 2, 2}, 1},
      {"full, one time", small, {5, 5, 5, 5}, 0},
      {"full, last time missing", small, {1, 2, 3, missing}, 4},
      {"AF keeps full pages", {u"4", 4, false}, {1, 2, 2, 2}, 4},
      {"empty", small, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<WebValueRecord> page = pageOf(c.times);
    // The empty case passes a count of 0 with a data pointer that may be null.
    EXPECT_EQ(keptOfFullPage(page.data(), static_cast<int32_t>(page.size()), c.paging), c.kept);
  }
}

// A mask without a name of its own falls back to Total, as 3 and 4096 do, while 0 has the name
// None.
TEST(SummaryNamesTest, MasksAndBasesNameTheirKeys) {
  struct Case {
    uint32_t summaryTypes;
    const char* text;
  } types[] = {
      {0, "None"},          {SUMMARY_TYPE_TOTAL, "Total"},
      {SUMMARY_TYPE_COUNT, "Count"}, {SUMMARY_TYPE_PERCENT_GOOD, "PercentGood"},
      {8320, "AllForNonNumeric"},    {8447, "All"},
      {3, "Total"},         {4096, "Total"},
  };
  for (const Case& c : types) {
    SCOPED_TRACE(c.summaryTypes);
    EXPECT_EQ(narrowText(summaryTypeText(c.summaryTypes)), c.text);
  }
  // The position in this list is the basis number. Position 7 lies past the last name and expects
  // the text of basis 0 again.
  const char* bases[] = {"TimeWeighted",
                         "EventWeighted",
                         "TimeWeightedContinuous",
                         "TimeWeightedDiscrete",
                         "EventWeightedExcludeMostRecentEvent",
                         "EventWeightedExcludeEarliestEvent",
                         "EventWeightedIncludeBothEnds",
                         "TimeWeighted"};
  for (uint32_t basis = 0; basis < 8; ++basis)
    EXPECT_EQ(narrowText(calculationBasisText(basis)), bases[basis]) << basis;
  // The largest unsigned value falls back too, so no basis number can index past the names.
  EXPECT_EQ(narrowText(calculationBasisText(0xFFFFFFFFu)), "TimeWeighted");
  // Type names are matched without regard to case. The result is a position in the arrays by type,
  // and -1 means no such type.
  EXPECT_EQ(summaryTypeIndex(u"pERCENTgOOD"), 8);
  EXPECT_EQ(summaryTypeIndex(u"Median"), -1);
}

// Feeds replies to the readers as parsed JSON trees, without a server: the connection is filled by
// hand with just a kernel, a journal, qkejson and a heap. Pages and cursors are arrays indexed by
// summary type, and the tests look at them directly after a reading.
class SummaryReplyTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // Timestamps are converted through date extensions kept in a cache that outlives a test, so
    // the cache must forget those of an earlier host before this one is used.
    dateExtensionCacheReset();
    const uint8_t attributes[64] = {};
    journal = objCall<kernelCreateJournal>(kernel, attributes, 0, "summary test");
    qkejson = static_cast<QkejsonExtension*>(
        objCall<kernelLoadExtension>(kernel, qkejsonName, 7, journal));
    ASSERT_NE(qkejson, nullptr);
    const uint8_t zeroed[40] = {};
    connection.kernel = kernel;
    connection.journal = journal;
    connection.qkejson = qkejson;
    connection.heap = objCall<kernelCreatePool>(kernel, zeroed, journal, nullptr);
    // The reader gets the address of each page slot, so a page it allocates or moves shows up in
    // page[i]. The cursors stay null here; read() sets those of the types it wants.
    for (int32_t i = 0; i < summaryTypeCount; ++i) pages.pages[i] = &page[i];
  }
  // Order matters: the document and the pages go first, then the heap and the extension behind
  // them, and last the journal that both were created with. The violations are looked at after
  // that, so that one raised by these releases is reported as well.
  void TearDown() override {
    host.failPoolAlloc(0);
    reset();
    objCall<kernelPoolDestroy>(connection.heap);
    objCall<qkejsonDestroy>(qkejson);
    objCall<journalDestroy>(journal);
    for (const std::string& v : host.violations()) ADD_FAILURE() << v;
    dateExtensionCacheReset();
  }

  // No document, pages, cursors or status.
  void reset() {
    if (document) jsonFree(document);
    document = nullptr;
    // A cursor is overwritten here, not released, so a test that counts blocks has to call
    // releaseValueTexts itself. The null in pages.cursors marks the type as not asked for.
    for (int32_t i = 0; i < summaryTypeCount; ++i) {
      heapFree(&connection, page[i]);
      page[i] = nullptr;
      cursors[i] = ValueCursor{};
      pages.cursors[i] = nullptr;
    }
    status[0] = 0;
  }
  // The reply read into fresh pages, with a cursor for each type named; with noMemory the
  // heap refuses its first block.
  uint32_t read(const std::string& json, std::initializer_list<int32_t> wanted,
                bool noMemory = false) {
    // Starting from nothing lets a test call this in a loop without one case's values or status
    // showing in the next.
    reset();
    // Widens byte by byte, which is right for ASCII replies only.
    const std::u16string text(json.begin(), json.end());
    EXPECT_EQ(jsonParse(qkejson, journal, text.data(), text.size(), &document), 0u) << json;
    for (int32_t type : wanted) pages.cursors[type] = &cursors[type];
    // Armed after the parse, so that the refused block is one the reading asks for and not one of
    // the document's.
    if (noMemory) host.failPoolAlloc(1);
    // The two texts are the caller's messages for running out of memory and for an unknown type.
    // The other failures in the tests below put a text of their own in status.
    return ParseSummaryValues(&connection, document, 1, pages, {u"no memory", u"bad reply"},
                              status);
  }
  // There is no range check: assert the cursor's count before asking for a value, since an unread
  // type has a null page.
  const WebValueRecord& value(int32_t type, int32_t at) {
    return static_cast<const WebValueRecord*>(page[type])[at];
  }

  HostJournal* journal = nullptr;
  QkejsonExtension* qkejson = nullptr;
  WebConnection connection{};
  // Owned by the fixture from the parse on and freed by reset().
  JsonNode* document = nullptr;
  void* page[summaryTypeCount] = {};
  ValueCursor cursors[summaryTypeCount] = {};
  SummaryPages pages{};
  char16_t status[bridgeMessageUnits] = {};
};

// A page's texts are given up when the next page starts, and their blocks hold the new
// page's: the texts read back as kept, an earlier page's blocks are not taken twice, a text
// longer than a block gets one of its own, and releasing the cursor leaves no block behind.
TEST_F(SummaryReplyTest, ANewPageKeepsItsTextsInTheBlocksOfTheOldOne) {
  // Used without read(): the text functions need just a cursor and the connection's heap.
  ValueCursor& cursor = cursors[0];
  const size_t before = host.liveBlocks();
  // Keeps one page of texts and compares them only after the last one is stored, so a text
  // overwritten by a later one of the same page is noticed.
  auto keepPage = [&](int32_t texts, size_t longUnits, int32_t seed) {
    std::vector<std::u16string> given;
    std::vector<const char16_t*> kept;
    restartValueTexts(&connection, &cursor);
    for (int32_t i = 0; i < texts; ++i) {
      // The seed makes the texts of two pages differ, so stale text from the page before cannot
      // pass: text 5 is 100005 on page 1 and 200005 on page 2. The number has six digits for each
      // seed used, so equal pages need equal room.
      std::string text = "2024-01-01T00:00:" + std::to_string(seed * 100000 + i) + "Z";
      // One text in the middle is made long, so ordinary texts are kept both before and after it.
      if (i == texts / 2 && longUnits) text.assign(longUnits, 'L');
      given.emplace_back(text.begin(), text.end());
      kept.push_back(keepValueText(&connection, &cursor, given.back().c_str()));
      // This leaves the lambda, not the test, so the lines after a failed keepPage still run.
      ASSERT_NE(kept.back(), nullptr);
    }
    for (int32_t i = 0; i < texts; ++i)
      ASSERT_EQ(std::u16string(kept[i]), given[i]) << "page " << seed << " text " << i;
  };
  keepPage(3000, 0, 1);  // several blocks
  const size_t onePage = host.liveBlocks();
  // At least three blocks, or the reuse checked next would not cover moving from block to block.
  EXPECT_GT(onePage, before + 2);
  keepPage(3000, 0, 2);
  EXPECT_EQ(host.liveBlocks(), onePage) << "a page of the same texts takes no more blocks";
  keepPage(6000, 20000, 3);  // more than the old blocks hold, and one text longer than a block
  keepPage(6000, 20000, 4);
  keepPage(100, 0, 5);
  // The last page was small, yet the blocks of the larger pages and the one for the long text must
  // be given back as well.
  releaseValueTexts(&connection, &cursor);
  EXPECT_EQ(host.liveBlocks(), before);
  // Past its first few blocks a page of many values goes on in large ones.
  keepPage(40000, 0, 6);
  const size_t large = host.liveBlocks();
  EXPECT_LE(large, before + 17) << "40,000 texts in sixteen small blocks and a large one";
  // The second large page must find its way through the small blocks and into the large one again.
  keepPage(40000, 0, 7);
  EXPECT_EQ(host.liveBlocks(), large);
  releaseValueTexts(&connection, &cursor);
  EXPECT_EQ(host.liveBlocks(), before);
}

// Positions in page and cursors, and the type numbers the appended callback reports.
constexpr int32_t total = 0, minimum = 2, count = 7;

// The value goes in as raw JSON, so a caller can pass a number or an object. Substituted is true
// so that reading it can be told from a zeroed member.
std::string item(const std::string& type, const std::string& value, const char* time) {
  return R"({"Type": ")" + type + R"(", "Value": {"Timestamp": ")" + time +
         R"(", "Value": )" + value +
         R"(, "Good": true, "Questionable": false, "Substituted": true}})";
}

// The reply mixes the types and spells one of them "total". Count gets 2 values and Total 3, while
// Minimum, a known type nobody asked for, gets neither a value nor a page and does not fail the
// reading.
TEST_F(SummaryReplyTest, ItemsJoinThePageOfTheirTypeAndUnaskedTypesAreSkipped) {
  std::vector<std::pair<int32_t, int32_t>> seen;
  // The lambda captures nothing and reaches the list through context. The number passed along is
  // the type's count with the new value included, so the first call for a type says 1.
  pages.appended = [](void* context, int32_t type, const WebValueRecord&, int32_t n) {
    static_cast<std::vector<std::pair<int32_t, int32_t>>*>(context)->push_back({type, n});
  };
  pages.context = &seen;
  const std::string reply =
      "{\"Items\": [" + item("Count", "3", "2026-01-01T00:00:00Z") + "," +
      item("total", "12.5", "2026-01-01T00:00:00Z") + "," +
      item("Minimum", "1", "2026-01-01T00:00:00Z") + "," +
      item("Count", "4", "2026-01-01T01:00:00Z") + "," +
      item("Total", R"({"Name": "Shutdown", "Value": 254})", "2026-01-01T01:00:00Z") + "," +
      item("Total", R"({"Errors": ["No data"]})", "2026-01-01T02:00:00Z") + "]}";
  EXPECT_EQ(read(reply, {total, count}), 0u);
  EXPECT_EQ(narrowText(status), "");
  ASSERT_EQ(cursors[count].count, 2);
  ASSERT_EQ(cursors[total].count, 3);
  EXPECT_EQ(cursors[minimum].count, 0);
  EXPECT_EQ(page[minimum], nullptr);
  EXPECT_EQ(value(count, 1).number, 4);
  EXPECT_EQ(value(count, 1).substituted, 1u);
  EXPECT_EQ(value(count, 1).datetime - value(count, 0).datetime, 3600);
  EXPECT_EQ(value(total, 0).number, 12.5);
  // A value that is an object has no number: its Name becomes the state name. An object with
  // Errors gives the first error's text in the same place.
  EXPECT_TRUE(isMissingNumber(value(total, 1).number));
  EXPECT_EQ(narrowText(value(total, 1).stateName), "Shutdown");
  EXPECT_EQ(narrowText(value(total, 2).stateName), "No data");
  // Calls come in the order of the reply, not type by type, and the skipped Minimum leaves no
  // entry.
  const std::vector<std::pair<int32_t, int32_t>> order = {
      {count, 1}, {total, 1}, {count, 2}, {total, 2}, {total, 3}};
  EXPECT_EQ(seen, order);
}

TEST_F(SummaryReplyTest, HowAReplyEndsTheReading) {
  struct Case {
    const char* name;
    std::string reply;
    uint32_t rc;
    const char* status;
    int32_t totals;  // values read before the end
  } cases[] = {
      {"one item without Items", item("Total", "7", "2026-01-01T00:00:00Z"), 0, "", 1},
      {"an unknown type fails",
       "{\"Items\": [" + item("Total", "7", "2026-01-01T00:00:00Z") + "," +
           item("Median", "1", "2026-01-01T00:00:00Z") + "]}",
       restStatusNotPresent, "bad reply", 1},
      // An item that is no summary fails the reading: ending there would pass the summaries
      // before it off as all of them.
      {"an item without Type fails it",
       "{\"Items\": [" + item("Total", "7", "2026-01-01T00:00:00Z") +
           R"(, {"Value": {}}, )" + item("Total", "8", "2026-01-01T00:00:00Z") + "]}",
       restStatusNotPresent, "The JSON path or index is not present.", 1},
      {"a value without Good fails it",
       R"({"Items": [{"Type": "Total", "Value": {"Timestamp": "2026-01-01T00:00:00Z", "Value": 1}}]})",
       restStatusNotPresent, "The JSON path or index is not present.", 0},
      {"items without members fail it", R"({"Items": [1, "x", null]})", restStatusNotPresent,
       "The JSON path or index is not present.", 0},
      {"a time that is no time fails it, named",
       "{\"Items\": [" + item("Total", "7", "not-a-time") + "]}", restStatusBadValue,
       "The server sent the time 'not-a-time', which is no time.", 0},
      {"Items that are no list fail it", R"({"Items": "x"})", restStatusBadListPage,
       "The server sent Items that are not a list.", 0},
      {"an empty list has none", R"({"Items": [], "Links": {}})", 0, "", 0},
      {"an empty root has none", "{}", 0, "", 0},
  };
  // The values before the failing item stay counted: with 7, an item without Type, and 8, the
  // total is 1. A caller must therefore go by the return code and not by the count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.reply, {total}), c.rc);
    EXPECT_EQ(narrowText(status), c.status);
    EXPECT_EQ(cursors[total].count, c.totals);
  }
}

TEST_F(SummaryReplyTest, APageThatCannotGrowFailsWithTheNoMemoryText) {
  // The failure leaves no trace of a value: the count stays 0 and the page pointer null.
  EXPECT_EQ(read("{\"Items\": [" + item("Total", "7", "2026-01-01T00:00:00Z") + "]}", {total},
                 true),
            restStatusNoMemory);
  EXPECT_EQ(narrowText(status), "no memory");
  EXPECT_EQ(cursors[total].count, 0);
  EXPECT_EQ(page[total], nullptr);
}

// A page of value objects read from its tree: every item a value, an empty list none, and
// anything else fails the page rather than ending it short.
TEST_F(SummaryReplyTest, ValuePagesReadWholeOrFail) {
  // The complete value object; the failing cases leave out a member or spoil the time.
  const std::string good =
      R"({"Timestamp": "2026-01-01T00:00:00Z", "Value": 1, "Good": true, "Questionable": false,)"
      R"( "Substituted": false})";
  // Has the same members with the time left open, for the cases about times.
  auto at = [](const std::string& stamp) {
    return R"({"Timestamp": ")" + stamp +
           R"(", "Value": 2, "Good": true, "Questionable": false, "Substituted": false})";
  };
  struct Case {
    const char* name;
    std::string reply;
    uint32_t rc;
    int32_t count;
  } cases[] = {
      {"two values", "{\"Items\": [" + good + "," + good + "]}", 0, 2},
      {"one value without Items", good, 0, 1},
      {"an empty list", R"({"Items": [], "Links": {}})", 0, 0},
      {"an empty root", "{}", 0, 0},
      {"Items that are no list", R"({"Items": {"Timestamp": "x"}})", restStatusBadListPage, 0},
      {"items without members", R"({"Items": [1, "x", null]})", restStatusNotPresent, 0},
      {"a value without Good after a good one",
       "{\"Items\": [" + good + R"(, {"Timestamp": "2026-01-01T00:00:00Z", "Value": 1}]})",
       restStatusNotPresent, 1},
      {"a time that is no time", "{\"Items\": [" + at("not-a-time") + "]}", restStatusBadValue, 0},
      {"a time too long to be one, whose cut would read",
       "{\"Items\": [" + at("2026-01-01T00:00:00." + std::string(50, '0') + "1Z") + "]}",
       restStatusBadValue, 0},
      {"the open end with seven nines", "{\"Items\": [" + at("9999-12-31T23:59:59.9999999Z") + "]}",
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const std::u16string text(c.reply.begin(), c.reply.end());
    ASSERT_EQ(jsonParse(qkejson, journal, text.data(), text.size(), &document), 0u);
    // The reader takes a typed pointer by address and may change it, so the slot is copied out
    // here and stored back after the call, where reset() finds it to free.
    auto* values = static_cast<WebValueRecord*>(page[0]);
    int32_t n = 0;
    EXPECT_EQ(ParseDataValues(&connection, document, 1, &values, &n, &cursors[0], u"%s", u"%s"),
              c.rc);
    page[0] = values;
    // As with summaries, a failure keeps the count of what was read before it: one good value and
    // then a bad one give 1.
    EXPECT_EQ(n, c.count);
    // Must come before the next reset(), which would overwrite the cursor while it still holds
    // text blocks.
    releaseValueTexts(&connection, &cursors[0]);
  }
  // The open end is its time, not one in the year 10000.
  auto* values = static_cast<WebValueRecord*>(page[0]);
  // Reads the page left by the last case, so the open end has to stay last in the table. The times
  // are compared exactly: the seven nines must add nothing to 23:59:59.
  EXPECT_EQ(values[0].datetime, parseIsoDateTime(u"9999-12-31T23:59:59Z", 1));
}

}  // namespace
