// Request execution through the bridge's vector: TAGLIST tables (the data-type check, MIXED,
// the snapshot batch that gives the k-th point the k-th value, a URL cut into several batches,
// rewinds), per-entry windows, failures that must reach the caller, quiet opens, bad ops and
// the release of a request.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "piweb/bridge.h"
#include "tests/piweb/request_fixture.h"

namespace {


// A point of this type whose values are given as JSON text, one a minute from 2024-01-01.
std::string point(const std::string& name, const std::string& type,
                  const std::vector<std::string>& values) {
  // The index becomes the last digit of the minute, so the values {"1.5", "2"} get the times 00:00
  // and 00:01. With only one digit's room after the zero, this holds for up to ten values. Values
  // are pasted in unquoted, so a string has to bring its own quotes, as "txt" does below.
  std::string listed;
  for (size_t i = 0; i < values.size(); ++i)
    listed += std::string(i ? "," : "") + R"({"time": "2024-01-01T00:0)" + std::to_string(i) +
              R"(:00Z", "value": )" + values[i] + "}";
  return R"({"name": ")" + name + R"(", "pointType": ")" + type + R"(", "values": [)" + listed +
         "]}";
}

// Each value is the place of its letter in the alphabet, so a row that carries another point's
// value shows at once: B=1 can only be a mix-up.
const std::string threePoints = point("A", "Float64", {"1"}) + "," +
                                point("B", "Float64", {"2"}) + "," +
                                point("C", "Float64", {"3"});

class ExecuteTest : public RequestFixture {
 protected:
  std::vector<piwebsim::LoggedRequest> batches() const { return sentTo("/piwebapi/batch"); }
  // A row with text gives the text, a row without it gives the number cut to a whole one. A
  // Float32 value of 1.5 therefore reads "F32=1", which is what the tables below expect.
  std::vector<std::string> tagsAndValues(const std::vector<Row>& rows) const {
    std::vector<std::string> out;
    for (const Row& r : rows)
      out.push_back(r.text("Tag") + "=" + (r.text("Value").empty()
                                                ? std::to_string(static_cast<int>(r.number("Value")))
                                                : r.text("Value")));
    return out;
  }
};

// ---- TAGLIST lookup ---------------------------------------------------------------------------

TEST_F(ExecuteTest, TagListPointsMustShareAValueClassUnlessMixed) {
  simulator(plant(point("F32", "Float32", {"1.5"}) + "," + point("I16", "Int16", {"2"}) + "," +
                      point("F64", "Float64", {"2.5"}) + "," + point("S", "String", {R"("txt")"}),
                  batchRefused),
            simulatorClock);
  struct Case {
    std::vector<std::u16string> tags;
    uint32_t flags;
    std::string message;              // "" when the open succeeds
    bool asText;                      // REQ_VALUE_AS_TEXT set by the bridge
    std::vector<std::string> values;  // tag=value of every row
  } cases[] = {
      {{u"F32", u"I16"}, 0, "", false, {"F32=1", "I16=2"}},
      {{u"F64", u"S"}, 0,
       "The data type of PI Point S (STRING) differs from previous PI Points (NUMERIC).", false,
       {}},
      {{u"F64", u"S"}, REQ_MIXED, "", true, {"F64=2.5", "S=txt"}},
  };
  // One simulator serves all three cases; each successful open is closed again before the next
  // case fills the same request.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // This local hides the fixture's member of the same name, which the last test of the file
    // sets.
    const bool opened = open({.op = READ_VALUES, .flags = c.flags, .tagList = c.tags});
    EXPECT_EQ(statusText(), c.message);
    // After a refused open there are no columns and no rows to look at, so the case ends once the
    // release is checked.
    if (!opened) {
      EXPECT_EQ(request.connection, nullptr) << "a failed open leaves the request released";
      continue;
    }
    EXPECT_EQ((request.flags & REQ_VALUE_AS_TEXT) != 0, c.asText);
    // Numbers and strings can stand in one column only as text, so the column type has to change
    // along with the flag.
    if (c.asText) {
      EXPECT_EQ(request.columns[2].type, PI_COLUMN_STRING);
    }
    EXPECT_EQ(tagsAndValues(readAll()), c.values);
    close();
  }
}

TEST_F(ExecuteTest, AMissingTagListPointFailsTheOpen) {
  simulator(plant(threePoints, batchRefused), simulatorClock);
  // NOPE stands between two points that exist, so neither a good first entry nor a good last one
  // may hide the failure.
  EXPECT_FALSE(open({.op = READ_VALUES, .tagList = {u"A", u"NOPE", u"C"}}));
  EXPECT_EQ(statusText(), "PI Point not found '\\\\PISRV01\\NOPE'.");
}

TEST_F(ExecuteTest, ABrokenTagListSearchSaysWhyNotThatThePointIsMissing) {
  // The fault answers only the search for C, with status 200 and no body: a success by its status,
  // but with nothing to parse. Taking that for an empty result would wrongly report C as missing.
  simulator(plant(threePoints, batchRefused + R"(, {"path": "/piwebapi/dataservers/{webId}/points",
                      "query": {"nameFilter": "C"}, "status": 200, "kind": "empty"})"),
            simulatorClock);
  EXPECT_FALSE(open({.op = READ_VALUES, .tagList = {u"A", u"C"}}));
  EXPECT_EQ(statusText(), "Parsing JSON response failed.");
}

TEST_F(ExecuteTest, RepeatedTagOnABatchServerIsFoundOnce) {
  simulator(plant(threePoints), simulatorClock);
  // The second entry differs from the first in case only, so the three entries name one point.
  ASSERT_TRUE(open({.op = READ_VALUES, .tagList = {u"A", u"a", u"A"}})) << statusText();
  // The list holds the point once while the request still yields a row per entry: one stored
  // point, three rows.
  EXPECT_EQ(static_cast<PointListState*>(request.pointList)->count, 1);
  EXPECT_EQ(tagsAndValues(readAll()), (std::vector<std::string>{"A=1", "A=1", "A=1"}));
  ASSERT_EQ(batches().size(), 1u);
  // With a single distinct name left, the batch searches by name filter.
  EXPECT_NE(batches()[0].body.find("nameFilter=A"), std::string::npos) << batches()[0].body;
}

// A data server the web API cannot reach fails each batch part with 502 inside a 207 reply:
// every search says so instead of listing nothing or calling the point missing.
TEST_F(ExecuteTest, ABatchPartThatFailedFailsTheSearchWithTheServersText) {
  simulator(plant(threePoints, "", R"("isConnected": false)"), simulatorClock);
  // The three tables cover a plain listing, a search for several tags and the same search with
  // snapshot values, since the failed part has to be noticed in each.
  const WebTableSpec tables[] = {
      {.op = LIST_POINTS},
      {.op = READ_VALUES, .tagList = {u"A", u"B"}},
      {.op = READ_VALUES, .flags = REQ_SNAPSHOT, .tagList = {u"A", u"B"}},
  };
  for (const WebTableSpec& table : tables) {
    // The trace number joins op and flags, which tells the two READ_VALUES tables apart.
    SCOPED_TRACE(table.op * 10 + table.flags);
    EXPECT_FALSE(open(table));
    EXPECT_EQ(statusText(), "Cannot connect to the PI Data Archive 'PISRV01'.");
    // Shows that the failure came by way of a batch and not from a refusal before one was sent.
    EXPECT_FALSE(batches().empty());
    close();
  }
}

// ---- the snapshot batch -------------------------------------------------------------------------

TEST_F(ExecuteTest, SnapshotBatchGivesTheKthPointTheKthValue) {
  simulator(plant(threePoints), simulatorClock);
  // The second list changes the order and names one point twice: four entries on three points,
  // expected as C=3, A=1, A=1, B=2. Handing values out by the order of the points on the server,
  // or by list entry without regard to the repeat, would fail here.
  const std::vector<std::vector<std::u16string>> lists = {
      {u"A", u"B", u"C"},
      {u"C", u"A", u"a", u"B"},
  };
  for (const auto& tags : lists) {
    SCOPED_TRACE(tags.size());
    ASSERT_TRUE(open({.op = READ_VALUES, .flags = REQ_SNAPSHOT, .tagList = tags})) << statusText();
    std::vector<std::string> expected;
    for (const auto& t : tags) {
      // The tag is upper-cased because rows carry the server's spelling: the entry "a" comes back
      // as "A". The value follows from the letter, so C gives 3.
      const char name = static_cast<char>(std::toupper(t[0]));
      expected.push_back(std::string(1, name) + "=" + std::to_string(name - 'A' + 1));
    }
    EXPECT_EQ(tagsAndValues(readAll()), expected);
    ASSERT_EQ(batches().size(), 1u) << "points and values in one batch";
    EXPECT_NE(batches()[0].body.find(R"("SNAPSHOT")"), std::string::npos);
    // Only the paths of the requests sent are searched. The value reads nested in the batch are
    // part of its body and do not count.
    for (const auto& r : sent()) EXPECT_EQ(r.path.find("/value"), std::string::npos) << r.path;
    close();
  }
}

// One point the server fails inside the batch, in its snapshot run or in its points/multiple
// item: the rows before it stand, its read fails with the server's text, and no point reads
// another's value.
TEST_F(ExecuteTest, ASnapshotTheServerFailedFailsThatPointsReadOnly) {
  // The same refusal for B is placed at two depths, once at the value read and once at the point
  // lookup, and both have to look alike to the caller.
  const struct {
    const char* label;
    std::string fault;
  } cases[] = {
      {"snapshot run", R"({"path": "/piwebapi/streams/{webId}/value", "point": "B", "inBatch": true,
                           "kind": "error", "status": 403, "errors": ["No read access to B."]})"},
      {"points/multiple item", R"({"path": "/piwebapi/points/multiple", "point": "B",
                                   "inBatch": true, "kind": "error", "status": 403,
                                   "errors": ["No read access to B."]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    simulator(plant(threePoints, c.fault), simulatorClock);
    // The open succeeds although the batch already carries B's failure; the failure is held back
    // until B's turn to be read.
    ASSERT_TRUE(open({.op = READ_VALUES, .flags = REQ_SNAPSHOT, .tagList = {u"A", u"B", u"C"}}))
        << statusText();
    // Reading ends at B, so C gives no row even though its own value arrived intact.
    EXPECT_EQ(tagsAndValues(readAll()), std::vector<std::string>{"A=1"});
    EXPECT_EQ(statusText(), "No read access to B.");
    close();
    // The fault is still in force, but this list leaves B out. Both rows and an empty status show
    // that nothing of the earlier failure stays behind in the connection or the request.
    ASSERT_TRUE(open({.op = READ_VALUES, .flags = REQ_SNAPSHOT, .tagList = {u"C", u"A"}}))
        << statusText();
    EXPECT_EQ(tagsAndValues(readAll()), (std::vector<std::string>{"C=3", "A=1"}));
    EXPECT_EQ(statusText(), "");
    close();
  }
}

TEST_F(ExecuteTest, RewindInTheMiddleOfASnapshotBatchStartsAtTheFirstPoint) {
  simulator(plant(threePoints), simulatorClock);
  ASSERT_TRUE(open({.op = READ_VALUES, .flags = REQ_SNAPSHOT, .tagList = {u"A", u"B", u"C"}}))
      << statusText();
  // This test calls the vector directly, so it has to supply an emptied status buffer of full size
  // itself.
  status.assign(bridgeStatusUnits, 0);
  ASSERT_EQ(vector->ReadFromPIRequest(&request, status.data()), 1);
  // The second read moves on to B, so the rewind starts from the middle of the batch and not from
  // its first row.
  ASSERT_EQ(vector->ReadFromPIRequest(&request, status.data()), 1);
  EXPECT_EQ(tagsAndValues({currentRow()}), std::vector<std::string>{"B=2"});
  rewind();
  EXPECT_EQ(statusText(), "");
  // All three rows have to come again, A included, though A and B were already handed out.
  EXPECT_EQ(tagsAndValues(readAll()), (std::vector<std::string>{"A=1", "B=2", "C=3"}));
}

TEST_F(ExecuteTest, ATagListBeyondTheUrlLimitGoesInSeveralBatches) {
  // Paths of about 130 encoded units: some 320 fit below 40,960 units.
  const std::string stem(100, 'L');
  // The ### in the name is a counter of three digits, so the server holds the stem followed by 001
  // to 400.
  simulator(plant(R"({"name": ")" + stem + R"(###", "count": 400, "values": [
                      {"time": "2024-01-01T00:00:00Z", "value": 4}]})"),
            simulatorClock);
  std::vector<std::u16string> tags;
  for (int i = 1; i <= 400; ++i) {
    char digits[8];
    // The zero padding has to match the server's names: the seventh point ends in 007, not in 7.
    std::snprintf(digits, sizeof digits, "%03d", i);
    tags.push_back(wideText(stem + digits));
  }
  ASSERT_TRUE(open({.op = READ_VALUES, .flags = REQ_SNAPSHOT, .tagList = tags})) << statusText();
  const std::vector<Row> rows = readAll();
  // This has to stop the test when it fails, because the loop below uses the row number as an
  // index into tags.
  ASSERT_EQ(rows.size(), 400u) << statusText();
  for (size_t i = 0; i < rows.size(); ++i) {
    // Comparing each row with the tag of the same index shows that the order holds across the cut
    // between the batches, where the second one starts again at its own first item.
    ASSERT_EQ(rows[i].text("Tag"), narrowText(tags[i].c_str()));
    ASSERT_EQ(rows[i].number("Value"), 4.0);
  }
  const auto posts = batches();
  // About 320 paths go into the first batch and the remaining 80 or so into the second.
  ASSERT_EQ(posts.size(), 2u);
  // The bound lies above the URL limit of 40,960 because the body carries other text around the
  // URL.
  for (const auto& p : posts) EXPECT_LT(p.body.size(), 45000u);
  // Both batches add to the same list, so the count is the sum and not the size of the last batch.
  EXPECT_EQ(static_cast<PointListState*>(request.pointList)->count, 400);
}

// ---- per-entry windows, failures and quiet opens ---------------------------------------------

TEST_F(ExecuteTest, EachTagListEntryHasItsOwnSummaryWindow) {
  simulator(plant(R"({"name": "A", "values": {"kind": "ramp", "origin": "2024-01-01T00:00:00Z",
                      "step": "10m"}}, {"name": "B", "values": {"kind": "ramp",
                      "origin": "2024-01-01T00:00:00Z", "step": "10m"}})",
                  batchRefused),
            simulatorClock);
  // The windows pair with the tags by position. A has two hours cut into two intervals of 3600
  // seconds, B has four hours cut into two of 7200. If the first window were used for both, B's
  // spans would come out as one hour.
  ASSERT_TRUE(open({.op = READ_SUMMARIES,
                    .tagList = {u"A", u"B"},
                    .tagTimes = {{u"2024-01-01T00:00:00Z", u"2024-01-01T02:00:00Z"},
                                 {u"2024-01-01T00:00:00Z", u"2024-01-01T04:00:00Z"}},
                    .intervalCount = 2}))
      << statusText();
  const std::vector<Row> rows = readAll();
  // Two entries with two intervals each make four rows, A's before B's.
  ASSERT_EQ(rows.size(), 4u) << statusText();
  const double hour = 3600;
  const std::vector<double> spans = {hour, hour, 2 * hour, 2 * hour};
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].number("EndTime") - rows[i].number("StartTime"), spans[i]) << i;
  std::vector<std::string> durations;
  for (const auto& r : sent())
    if (r.path.size() > 8 && r.path.substr(r.path.size() - 8) == "/summary")
      durations.push_back(r.queryValue("summaryDuration"));
  EXPECT_EQ(durations, (std::vector<std::string>{"3600s", "7200s"}));
}

TEST_F(ExecuteTest, AFailedMiddlePointReachesTheCallerAsAMessage) {
  // The fault lets the first matching request pass and strikes the next one only. A is read, B is
  // refused, and a read of C would succeed if it were ever made.
  simulator(plant(threePoints,
                  batchRefused + R"(, {"path": "/piwebapi/streams/{webId}/recorded",
                      "query": {"maxCount": "3000"}, "after": 1, "times": 1, "kind": "error",
                      "status": 500, "errors": ["B refused."]})"),
            simulatorClock);
  // The failure belongs to B's data, which is not fetched yet, so the open itself succeeds.
  ASSERT_TRUE(open({.op = READ_VALUES, .tagList = {u"A", u"B", u"C"}})) << statusText();
  EXPECT_EQ(tagsAndValues(readAll()), std::vector<std::string>{"A=1"});
  EXPECT_EQ(statusText(), "B refused.");
}

TEST_F(ExecuteTest, QuietTagListSummaryOpenHasNoRowsAndFetchesNothing) {
  simulator(plant(threePoints, batchRefused), simulatorClock);
  ASSERT_TRUE(open({.op = READ_SUMMARIES, .flags = REQ_NO_DATA, .tagList = {u"A", u"B"}}))
      << statusText();
  // The columns are built even though no rows will follow, so the caller can still learn the
  // layout.
  EXPECT_EQ(request.columnCount, 17u);
  EXPECT_TRUE(readAll(10).empty());
  EXPECT_EQ(statusText(), "");
  // The lookup of the points may send requests, but no summary may be among them.
  for (const auto& r : sent()) EXPECT_EQ(r.path.find("/summary"), std::string::npos) << r.path;
}

// ---- bad requests and the release ------------------------------------------------------------

TEST_F(ExecuteTest, OpsOutsideTheTableAreBadRequestsAndReleaseTheRequest) {
  simulator(plant(threePoints), simulatorClock);
  // The three values are tried on one connection, so each open also shows that the refusal before
  // it left the connection usable.
  for (uint32_t op : {1u, 10u, 0u}) {
    SCOPED_TRACE(op);
    EXPECT_FALSE(open({.op = op, .tag = u"A"}));
    EXPECT_EQ(statusText(), "Bad request sent to ExecutePIRequest: " + std::to_string(op) + ".");
    EXPECT_EQ(request.connection, nullptr);
    // The connection is reached through the fixture because the request no longer points to it. A
    // pointer left here would refer to a request that has been released.
    EXPECT_EQ(static_cast<PIWebConnection*>(connection)->currentRequest, nullptr);
  }
}

TEST_F(ExecuteTest, FreeingTwiceIsHarmlessAndANullStatusKeepsTheCallersMessage) {
  simulator(plant(threePoints), simulatorClock);
  ASSERT_TRUE(open({.op = READ_VALUES, .tag = u"A"})) << statusText();
  // Only the first unit is ever set or checked: a zero there makes the whole text empty.
  std::vector<char16_t> message(bridgeStatusUnits, 0);
  message[0] = u'X';
  vector->FreePIRequest(&request, nullptr);
  // The second call meets a request that the first one has already zeroed, so it has nothing to
  // release and only empties the status.
  vector->FreePIRequest(&request, message.data());
  EXPECT_EQ(message[0], 0) << "a given status is emptied";
  message[0] = u'X';
  vector->FreePIRequest(&request, nullptr);
  EXPECT_EQ(message[0], u'X');
  const PIRequest zero{};
  // The comparison covers every byte, so a pointer or flag left over anywhere in the request would
  // fail it.
  EXPECT_EQ(std::memcmp(&request, &zero, sizeof zero), 0);
  // The request was released by hand above, so the fixture's flag is set back to match.
  opened = false;
}

}  // namespace
