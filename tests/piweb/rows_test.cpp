// Row delivery of point listings through the bridge's vector: attribute columns matched by name
// (in batch and page-by-page mode), every value kind into every column type, "_GMT" columns, the short columns of a directory, the
// Tag-only shortcut, measured lengths with the rewind after them, and the tag descriptor.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "piweb/bridge.h"
#include "piweb/request.h"
#include "rest/json.h"
#include "tests/piweb/request_fixture.h"

namespace {


const std::string attributePoints =
    R"({"name": "P1", "pointClass": "Totalizer", "zero": 1, "descriptor": "ABCDEFGHIJKLMNOPQRST\u00e9",
        "attributes": {"compdevpercent": 7, "zerobias": 3, "exdesc": "ex", "compressing": true}},
       {"name": "P2", "pointType": "Int32", "descriptor": "short"})";

class RowsTest : public RequestFixture {
 protected:
  std::vector<piwebsim::LoggedRequest> attributeRequests() const {
    std::vector<piwebsim::LoggedRequest> found;
    for (const auto& r : sent())
      if (r.path.find("/attributes") != std::string::npos) found.push_back(r);
    return found;
  }
};

TEST_F(RowsTest, AttributesFillTheColumnOfTheirOwnName) {
  struct Case {
    const char* name;
    std::string faults;  // batchRefused: page by page
    uint32_t flags;
  } cases[] = {
      {"batch", "", 0},
      {"paged", batchRefused, 0},
      {"batch GMT", "", REQ_GMT},
      {"paged GMT", batchRefused, REQ_GMT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simulator(plant(attributePoints, c.faults), simulatorClock);
    ASSERT_TRUE(open({.op = LIST_POINTS, .flags = c.flags, .nameFilter = u"P*"})) << statusText();
    const std::vector<Row> rows = readAll();
    ASSERT_EQ(rows.size(), 2u) << statusText();
    const Row& p1 = rows[0];
    EXPECT_EQ(p1.text("Tag"), "P1");
    EXPECT_EQ(p1.number("compdevpercent"), 7.0);
    EXPECT_EQ(p1.number("compdev"), 0.2) << "compdevpercent never fills compdev";
    EXPECT_EQ(p1.number("zerobias"), 3.0);
    EXPECT_EQ(p1.number("zero"), 1.0) << "zerobias never fills zero";
    EXPECT_EQ(p1.number("compressing"), 1.0);
    EXPECT_EQ(p1.text("exdesc"), "ex");
    EXPECT_EQ(p1.text("pointtype"), "Float32");
    EXPECT_EQ(rows[1].text("pointtype"), "Int32");
    const std::string created = (c.flags & REQ_GMT) ? "creationdate_GMT" : "creationdate";
    EXPECT_EQ(p1.number(created), utcSeconds(2020, 1, 1)) << created;
    EXPECT_EQ(p1.texts.count("creationdate"), (c.flags & REQ_GMT) ? 0u : 1u);
    // Batch mode reads the attributes from the listing's own reply.
    EXPECT_EQ(attributeRequests().size(), c.faults.empty() ? 0u : 2u);
    close();
  }
}

TEST_F(RowsTest, ShortColumnsAndTagOnlyListingsReadNoAttributes) {
  simulator(plant(attributePoints, batchRefused), simulatorClock);
  ASSERT_TRUE(open({.op = LIST_POINTS, .flags = REQ_SHORT_COLUMNS, .nameFilter = u"P*"}))
      << statusText();
  std::vector<Row> rows = readAll();
  ASSERT_EQ(rows.size(), 2u) << statusText();
  EXPECT_EQ(rows[1].text("Tag"), "P2");
  EXPECT_EQ(rows[1].text("Datatype"), "Int32");
  EXPECT_EQ(rows[1].text("PointClass"), "classic");
  close();

  WebTableSpec tagOnly{.op = LIST_POINTS, .nameFilter = u"P*"};
  open(tagOnly);
  for (uint32_t i = 1; i < request.columnCount; ++i)
    tagOnly.unwanted.push_back(narrowText(request.columns[i].name));
  ASSERT_TRUE(open(tagOnly)) << statusText();
  rows = readAll();
  ASSERT_EQ(rows.size(), 2u) << statusText();
  EXPECT_EQ(rows[0].text("Tag"), "P1");
  EXPECT_TRUE(attributeRequests().empty());
}

TEST_F(RowsTest, MeasuredLengthsThenTheRowsFromTheFirst) {
  for (const std::string& faults : {std::string(""), batchRefused}) {
    SCOPED_TRACE(faults.empty() ? "batch" : "paged");
    simulator(plant(attributePoints, faults), simulatorClock);
    ASSERT_TRUE(open({.op = LIST_POINTS, .nameFilter = u"P*"})) << statusText();
    vector->GetMaxColumnLengths(&request, 1, 3, status.data());
    EXPECT_EQ(statusText(), "");
    const Row lengths = currentRow();
    EXPECT_EQ(lengths.number("descriptor"), 23.0) << "20 ASCII letters and one above 127";
    EXPECT_EQ(lengths.number("Tag"), 2.0);
    EXPECT_EQ(lengths.number("ptsecurity") >= 1.0, true);
    EXPECT_EQ(lengths.number("compdev"), 0.0) << "numeric columns have no length";
    EXPECT_EQ(request.rowCount, 2u);
    const std::vector<Row> rows = readAll();
    ASSERT_EQ(rows.size(), 2u) << statusText();
    EXPECT_EQ(rows[0].text("Tag"), "P1");
    EXPECT_EQ(rows[0].text("descriptor"), "ABCDEFGHIJKLMNOPQRST?");
    EXPECT_EQ(request.rowCount, 4u);
    close();
  }
}

TEST_F(RowsTest, TagDescriptorOfTheCurrentPoint) {
  simulator(plant(attributePoints), simulatorClock);
  ASSERT_TRUE(open({.op = READ_VALUES, .tag = u"p2"})) << statusText();
  EXPECT_EQ(narrowText(request.tagName), "P2") << "the point's own spelling";
  std::vector<char16_t> descriptor(descriptorTextUnits + 1, u'#');
  vector->GetTagDescriptor(&request, descriptor.data(), status.data());
  EXPECT_EQ(statusText(), "");
  EXPECT_EQ(narrowText(descriptor.data()), "short");

  // Without an answer from the server the descriptor stays empty and the status says so.
  sim->stop();
  vector->GetTagDescriptor(&request, descriptor.data(), status.data());
  EXPECT_EQ(statusText(), "Unable to get Tag Descriptor.");
  EXPECT_EQ(descriptor[0], 0);
}

// ---- on records the test builds ---------------------------------------------------------------
// Replies the simulator never sends (attribute values of no readable kind, a GETATTRS item that
// failed, summary states too long for one Status), given to the bridge's own routines on a
// connection the module made.

class RowRecordsTest : public RequestFixture {
 protected:
  void SetUp() override {
    RequestFixture::SetUp();
    simulator(plant(R"({"name": "P1"})"), simulatorClock);
    ASSERT_NE(connect(), nullptr) << statusText();
    own = PIRequest{};
    own.connection = connection;
  }
  void TearDown() override {
    FreePIRequest(&own, nullptr);
    RequestFixture::TearDown();
  }
  PIWebConnection* conn() const { return static_cast<PIWebConnection*>(connection); }
  PointListState* list() { return static_cast<PointListState*>(own.pointList); }
  JsonNode* parse(const std::u16string& json) {
    JsonNode* document = nullptr;
    EXPECT_EQ(jsonParse(conn()->qkejson, conn()->journal, json.c_str(), json.size(), &document), 0u);
    return document;
  }
  // A batch listing of these points with this GETATTRS reply.
  void listing(const std::vector<std::u16string>& names, const std::u16string& getattrs) {
    own.op = LIST_POINTS;
    PointListState* list = pointList(&own);
    ASSERT_NE(list, nullptr);
    list->entries = static_cast<PIPointEntry*>(heapAlloc(conn(), sizeof(PIPointEntry) * names.size()));
    for (const std::u16string& n : names) {
      PIPointEntry& e = list->entries[list->stored++];
      e.Name = heapTextDup(conn(), n.c_str());
      e.WebId = heapTextDup(conn(), u"I1DPx");
      e.PointClass = heapTextDup(conn(), u"classic");
      e.PointType = heapTextDup(conn(), u"Float32");
    }
    list->count = list->capacity = list->stored;
    list->batchReply = parse(u"{\"GETATTRS\": " + getattrs + u"}");
    ASSERT_EQ(BuildPIColumnDescriptors(&own, status.data()), 0u);
  }
  int32_t readRow() {
    status.assign(bridgeStatusUnits, 0);
    return ReadFromPIRequest(&own, status.data());
  }
  // Every row of the listing until the first answer 0 past the last point: the answer, the
  // status and each column's text and number bits.
  std::vector<std::string> rowDescriptions(size_t rows) {
    std::vector<std::string> out;
    for (size_t r = 0; r < rows; ++r) {
      std::string line = std::to_string(readRow()) + " [" + statusText() + "]";
      for (uint32_t i = 0; i < own.columnCount; ++i) {
        const PIColumnDesc& c = own.columns[i];
        line += " " + narrowText(c.name) + "=" + narrowText(c.text) + "/" +
                std::to_string(std::bit_cast<uint64_t>(c.number));
      }
      out.push_back(line);
    }
    return out;
  }
  PIRequest own{};
};

TEST_F(RowRecordsTest, AGetattrsItemWithoutAttributesFailsWithItsMessage) {
  listing({u"P1", u"P2", u"P3"}, uR"({"Status": 207, "Content": {"Items": [
      {"Status": 200, "Content": {"Items": [{"Name": "exdesc", "Value": "fine"}]}},
      {"Status": 404, "Content": {"Errors": ["Point P2 has gone."]}},
      {"Status": 200, "Content": {"Items": [{"Name": "exdesc", "Value": [1, 2]}]}}]}})");
  EXPECT_EQ(readRow(), 1);
  EXPECT_EQ(statusText(), "");
  // A GETATTRS item without attributes says why instead of ending the table.
  EXPECT_EQ(readRow(), 0);
  EXPECT_EQ(statusText(), "Point P2 has gone.");
  // A value of no readable kind is an empty cell, not a failed row.
  EXPECT_EQ(readRow(), 1);
  EXPECT_EQ(statusText(), "");
}

// Every value kind into every column type, with values the bridge cannot take among them: the
// row reads whole, the cells that cannot hold their value stay empty.
TEST_F(RowRecordsTest, EveryAttributeOfARowArrivesWhateverTheOthersHold) {
  struct Cell {
    const char* column;
    const char* json;    // the attribute's Value
    double number;       // NaN: the missing value
    const char* text;
  };
  const double missing = std::nan("");
  const Cell cells[] = {
      // number columns
      {"location1", "2", 2, ""},
      {"compressing", "true", 1, ""},
      {"archiving", "false", 0, ""},
      {"location2", "[1, 2]", missing, ""},
      {"location3", R"({"Unit": "m"})", missing, ""},
      {"location4", R"("2024-01-02T03:04:05Z")", missing, ""},
      // datetime columns
      {"creationdate", R"("2024-01-02T03:04:05Z")", utcSeconds(2024, 1, 2, 3, 4, 5), ""},
      {"changedate", "true", missing, ""},
      // text columns
      {"exdesc", R"("ex")", missing, "ex"},
      {"instrumenttag", "true", missing, "true"},
      {"sourcetag", "false", missing, "false"},
      {"engunits", R"("2024-01-02T03:04:05Z")", missing, "2024-01-02T03:04:05Z"},
      {"descriptor", "[]", missing, ""},
      {"pointsource", "{}", missing, ""},
      {"digitalset", R"({"Name": "On", "Value": 1})", missing, "On"},
      {"ptowner", "null", missing, ""},
  };
  std::u16string items;
  for (const Cell& c : cells) {
    if (!items.empty()) items += u", ";
    items += u"{\"Name\": \"" + wideText(c.column) + u"\", \"Value\": " + wideText(c.json) + u"}";
  }
  // An attribute without a value at all, before the last one.
  items += u", {\"Name\": \"userint1\"}, {\"Name\": \"userint2\", \"Value\": 9}";
  listing({u"P1"}, u"{\"Status\": 200, \"Content\": {\"Items\": [{\"Status\": 200, "
                   u"\"Content\": {\"Items\": [" + items + u"]}}]}}");
  ASSERT_EQ(readRow(), 1) << statusText();
  EXPECT_EQ(statusText(), "");
  std::map<std::string, const PIColumnDesc*> columns;
  for (uint32_t i = 0; i < own.columnCount; ++i) columns[narrowText(own.columns[i].name)] = &own.columns[i];
  for (const Cell& c : cells) {
    SCOPED_TRACE(c.column + std::string(" <- ") + c.json);
    const PIColumnDesc& column = *columns.at(c.column);
    if (std::isnan(c.number))
      EXPECT_TRUE(isMissing(column.number)) << column.number;
    else
      EXPECT_EQ(column.number, c.number);
    EXPECT_EQ(narrowText(column.text), c.text);
  }
  EXPECT_TRUE(isMissing(columns.at("userint1")->number));
  EXPECT_EQ(columns.at("userint2")->number, 9.0) << "the attribute after one without a value";
}

// The GETATTRS items read as the reply is parsed give the rows the items' tree gives: every
// value kind, names cut at 32 units or differing in case, an attribute without a Name, an
// item that is no object (it reads as the next), items without attributes with and without
// their own text.
TEST_F(RowRecordsTest, AttributesReadAsParsedGiveTheRowsOfTheTree) {
  const std::u16string longText(40000, u'L');
  const std::u16string getattrs = uR"({"Status": 207, "Content": {"Items": [
      {"Status": 200, "Content": {"Items": [
          {"Name": "ExDesc", "Value": "first"}, {"Name": "location1", "Value": 4.5},
          {"Name": "compressing", "Value": true}, {"Name": "instrumenttag", "Value": false},
          {"Name": "digitalset", "Value": {"Name": "On", "Value": 1}},
          {"Name": "creationdate", "Value": "2024-01-02T03:04:05Z"},
          {"Name": 5, "Value": 6}, {"Value": 7}, {"Name": "location2"},
          {"Name": "location3xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "Value": 8},
          {"Name": "descriptor", "Value": ")" + longText + uR"("},
          {"Name": "exdesc", "Value": "second"}, {"Name": "ptowner", "Value": null}]}},
      "not an object",
      {"Status": 200, "Content": {"Items": [{"Name": "location4", "Value": 3}]}},
      {"Status": 404, "Content": {"Message": "Point P4 has gone."}},
      {"Status": 200, "Content": {"Items": []}}]}})";
  const std::vector<std::u16string> names{u"P1", u"P2", u"P3", u"P4", u"P5"};
  listing(names, getattrs);
  ASSERT_EQ(list()->attributes, nullptr) << "a reply parsed whole has its items as a tree";
  const std::vector<std::string> fromTree = rowDescriptions(names.size() + 1);

  FreePIRequest(&own, nullptr);
  own = PIRequest{};
  own.connection = connection;
  listing(names, getattrs);
  // The same reply, its items read as it is parsed.
  jsonFree(list()->batchReply);
  PointAttributeStore* store = CreatePointAttributes(conn());
  ASSERT_NE(store, nullptr);
  static constexpr const char16_t* members[] = {u"GETATTRS", u"Content", u"Items", nullptr};
  const JsonItemReader items{&TakePointAttributeItem, store, members, 1};
  const std::u16string reply = u"{\"GETATTRS\": " + getattrs + u"}";
  list()->batchReply = nullptr;
  ASSERT_EQ(jsonParseItems(conn()->qkejson, conn()->journal, reply.c_str(), reply.size(), &items,
                           &list()->batchReply),
            0u);
  list()->attributes = store;
  EXPECT_EQ(store->setCount, 5u);
  EXPECT_EQ(rowDescriptions(names.size() + 1), fromTree);
  EXPECT_EQ(list()->attributes, store) << "the rows read the store the reply filled";

  // What those rows are.
  ResetPIRequest(&own, status.data());
  ASSERT_EQ(readRow(), 1);
  const auto column = [&](const char* name) -> const PIColumnDesc& {
    for (uint32_t i = 0; i < own.columnCount; ++i)
      if (narrowText(own.columns[i].name) == name) return own.columns[i];
    ADD_FAILURE() << name;
    return own.columns[0];
  };
  EXPECT_EQ(narrowText(column("exdesc").text), "second");
  EXPECT_EQ(column("location1").number, 4.5);
  EXPECT_EQ(column("compressing").number, 1.0);
  EXPECT_EQ(narrowText(column("instrumenttag").text), "false");
  EXPECT_EQ(narrowText(column("digitalset").text), "On");
  EXPECT_EQ(column("creationdate").number, utcSeconds(2024, 1, 2, 3, 4, 5));
  EXPECT_TRUE(isMissing(column("location3").number)) << "a name is read as far as 32 units";
  EXPECT_EQ(narrowText(column("descriptor").text).size(), columnTextUnits - 1);
  ASSERT_EQ(readRow(), 1);
  EXPECT_EQ(column("location4").number, 3.0) << "the item that is no object reads as the next";
  ASSERT_EQ(readRow(), 1);
  EXPECT_EQ(column("location4").number, 3.0);
  EXPECT_EQ(readRow(), 0);
  EXPECT_EQ(statusText(), "Point P4 has gone.");
  EXPECT_EQ(readRow(), 0);
  EXPECT_EQ(statusText(), "PIPOINT Read: the attributes of PI Point P5 did not come.");
}

TEST_F(RowRecordsTest, AFailedGetattrsRequestGivesItsText) {
  listing({u"P1"}, uR"({"Status": 500, "Content": "The attributes could not be read."})");
  EXPECT_EQ(readRow(), 0);
  EXPECT_EQ(statusText(), "The attributes could not be read.");
}

TEST_F(RowRecordsTest, SummaryStatusIsCutAtItsRoom) {
  own.op = READ_SUMMARIES;
  ASSERT_EQ(BuildPIColumnDescriptors(&own, status.data()), 0u);
  const std::u16string state(200, u'S');
  for (int32_t column = SUMMARY_COUNT; column <= SUMMARY_PERCENT_GOOD; ++column) {
    if (column == SUMMARY_MINIMUM_TIME || column == SUMMARY_MAXIMUM_TIME ||
        column == SUMMARY_MEDIAN || column == SUMMARY_MEDIAN_COUNT)
      continue;
    auto* page = static_cast<PIValueRecord*>(heapAlloc(conn(), sizeof(PIValueRecord)));
    auto* cursor = static_cast<ValueCursor*>(heapAlloc(conn(), sizeof(ValueCursor)));
    cursor->count = cursor->capacity = 1;
    cursor->state = CURSOR_SUMMARY;
    page->good = column == SUMMARY_COUNT;
    page->number = 3;
    page->stateName = state.c_str();
    own.columnValues[column] = page;
    own.columnCursors[column] = cursor;
  }
  ASSERT_EQ(readRow(), 1) << statusText();
  const std::string text = narrowText(own.columns[SUMMARY_STATUS].text);
  EXPECT_EQ(text.size(), stateNameUnits - 1);
  EXPECT_EQ(text.substr(0, 8), "{Total:S");
  EXPECT_EQ(own.columns[SUMMARY_COUNT].number, 3.0);
  // The Count column has moved on: no further row, and no endless repetition.
  EXPECT_EQ(readRow(), 0);
}

}  // namespace
