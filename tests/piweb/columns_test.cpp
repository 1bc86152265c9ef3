// Column descriptors of the PI web bridge: the table each op reads, "_GMT" names of datetime
// columns, the Value column typed by the points' class, and the sorted attribute columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "piweb/bridge.h"
#include "tests/piweb/bridge_fixture.h"

namespace {

// The descriptors in request live on the connection's heap, so a test needs an open connection
// before it builds any, and they must be freed while that connection is still open.
class ColumnsTest : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    // The simulator has to run first, because connect takes the port from it. A null handle here
    // ends the set-up with the bridge's own message.
    simulator(scenarioWith(""));
    ASSERT_NE(connect(), nullptr) << statusText();
  }
  void TearDown() override {
    // Runs before the base TearDown, which disconnects and then compares pool counts. Columns stay
    // null for an op without descriptors, hence the guard.
    if (request.columns) heapFree(static_cast<PIWebConnection*>(connection), request.columns);
    BridgeFixture::TearDown();
  }
  // Builds the descriptors of a request of op, flags and value class.
  void build(uint32_t op, uint32_t flags, uint32_t valueClass = 0) {
    // Frees the previous build's array before the reset below drops the only pointer to it. With
    // columns null again, the bridge allocates afresh instead of reusing an array sized for
    // another op.
    if (request.columns) heapFree(static_cast<PIWebConnection*>(connection), request.columns);
    request = PIRequest{};
    request.op = op;
    request.flags = flags;
    request.valueClass = valueClass;
    request.connection = connection;
    ASSERT_EQ(BuildPIColumnDescriptors(&request, status.data()), 0u);
    EXPECT_EQ(statusText(), "");
  }
  // With columnCount 0 the loop never touches the columns pointer, so an op without descriptors
  // gives an empty list.
  std::vector<std::string> columnNames() const {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < request.columnCount; ++i) out.push_back(narrowText(request.columns[i].name));
    return out;
  }
  std::vector<int32_t> columnTypes() const {
    std::vector<int32_t> out;
    for (uint32_t i = 0; i < request.columnCount; ++i) out.push_back(request.columns[i].type);
    return out;
  }
  PIRequest request{};
};

// Types are 1 for numbers, 2 for timestamps, 3 for text. Value follows valueClass only when
// reading: class 1 gives type 1 and class 3 gives type 3, while create with class 1 and write with
// class 2 both give 0. The short flag drops the three quality columns from a read but not from a
// write.
TEST_F(ColumnsTest, EachOpReadsItsTable) {
  using Names = std::vector<std::string>;
  using Types = std::vector<int32_t>;
  struct Case {
    const char* name;
    uint32_t op, flags, valueClass;
    Names names;
    Types types;
  } cases[] = {
      {"listing, short", LIST_POINTS, REQ_SHORT_COLUMNS, 0, {"Tag", "Datatype", "PointClass"}, {3, 3, 3}},
      {"values, short, numeric points", READ_VALUES, REQ_SHORT_COLUMNS, 1,
       {"Tag", "Timestamp", "Value", "Status"}, {3, 2, 1, 3}},
      {"values in GMT, text points", READ_VALUES, REQ_GMT, 3,
       {"Tag", "Timestamp_GMT", "Value", "Status", "Questionable", "Annotated", "Substituted"},
       {3, 2, 3, 3, 1, 1, 1}},
      {"create keeps the class column", CREATE_TAG, 0, 1,
       {"Tag", "Timestamp", "Value", "Status", "Questionable", "Annotated", "Substituted"},
       {3, 2, 0, 3, 1, 1, 1}},
      {"write", WRITE_VALUES, REQ_SHORT_COLUMNS, 2,
       {"Tag", "Timestamp", "Value", "Status", "Questionable", "Annotated", "Substituted"},
       {3, 2, 0, 3, 1, 1, 1}},
      {"summaries in GMT", READ_SUMMARIES, REQ_GMT, 1,
       {"Tag", "StartTime_GMT", "EndTime_GMT", "Count", "Total", "Minimum", "MinimumTime_GMT",
        "Maximum", "MaximumTime_GMT", "Range", "Average", "Median", "MedianCount", "StdDev",
        "PopulationStdDev", "PercentGood", "Status"},
       {3, 2, 2, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 3}},
      {"point operations have none", TAG_EXISTS, 0, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.op, c.flags, c.valueClass);
    EXPECT_EQ(columnNames(), c.names);
    EXPECT_EQ(columnTypes(), c.types);
  }
}

TEST_F(ColumnsTest, AttributeListingHasTagThenTheOthersSortedByName) {
  for (uint32_t flags : {0u, static_cast<uint32_t>(REQ_GMT)}) {
    SCOPED_TRACE(flags ? "GMT" : "local");
    build(LIST_POINTS, flags);
    // Fatal on a mismatch, since the checks below index up to this count.
    ASSERT_EQ(request.columnCount, 128u);
    std::vector<std::string> names = columnNames();
    EXPECT_EQ(names[0], "Tag");
    // Starts by comparing columns 1 and 2, because Tag at 0 stands outside the sort order.
    // Requiring a result below zero also rules out duplicate names.
    for (size_t i = 2; i < names.size(); ++i)
      EXPECT_LT(CompareColumnNames(&request.columns[i - 1], &request.columns[i]), 0)
          << names[i - 1] << " before " << names[i];
    // Gives the position of a name, or 128 when it is absent, which is why the position is checked
    // against 128 before it indexes columns.
    auto at = [&](const std::string& n) {
      return std::find(names.begin(), names.end(), n) - names.begin();
    };
    EXPECT_LT(at("compdev"), at("compdevpercent"));
    EXPECT_LT(at("zero"), at("zerobias"));
    const char* datetimes[] = {"changedate", "creationdate"};
    for (const char* d : datetimes) {
      const std::string expected = flags ? std::string(d) + "_GMT" : d;
      ASSERT_LT(at(expected), 128) << expected;
      EXPECT_EQ(request.columns[at(expected)].type, PI_COLUMN_TIMESTAMP);
    }
    int timestamps = 0, strings = 0;
    // Counts both types in one pass: 2 timestamps and 79 strings leave 47 of the 128 columns with
    // other types.
    for (int32_t t : columnTypes()) timestamps += t == 2, strings += t == 3;
    EXPECT_EQ(timestamps, 2) << "changedate and creationdate only";
    EXPECT_EQ(strings, 79);
  }
}

// Calls the bridge directly the second time, since build would free the array. The same pointer
// must come back, with the text and number dirtied here reset.
TEST_F(ColumnsTest, ARebuildClearsTheDescriptorsItKeeps) {
  build(READ_VALUES, 0, 1);
  PIColumnDesc* kept = request.columns;
  request.columns[0].text[0] = u'x';
  request.columns[2].number = 5;
  ASSERT_EQ(BuildPIColumnDescriptors(&request, status.data()), 0u);
  EXPECT_EQ(request.columns, kept);
  EXPECT_EQ(request.columns[0].text[0], 0);
  EXPECT_EQ(request.columns[2].number, 0);
}

// Case is ignored until names are otherwise equal: "Zero" follows "archiving" although 'Z' has the
// lower code, yet "tag" still sorts after "TAG". A trailing blank makes no difference.
TEST(CompareColumnNames, EmptyFirstThenIgnoringCaseWithBlankPadding) {
  struct Case {
    const char16_t *a, *b;
    int sign;
  } cases[] = {
      {u"", u"", 0},           {u"", u"Tag", -1},        {u"Tag", u"", 1},
      {u"tag", u"TAG", 1},    {u"Tag ", u"Tag", 0},     {u"compdev", u"compdevpercent", -1},
      {u"Zero", u"archiving", 1}, {u"step", u"Stratification", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrowText(c.a) + " / " + narrowText(c.b));
    static PIColumnDesc x, y;
    std::u16string a(c.a), b(c.b);
    // The descriptors are static and keep the previous case's name. Without the fill, "archiving"
    // copied over "compdevpercent" would read "archivingrcent".
    std::fill(std::begin(x.name), std::end(x.name), 0);
    std::fill(std::begin(y.name), std::end(y.name), 0);
    std::copy(a.begin(), a.end(), x.name);
    std::copy(b.begin(), b.end(), y.name);
    const int r = CompareColumnNames(&x, &y);
    // Reduces the result to -1, 0 or 1, as only its sign matters to a sort.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

}  // namespace
