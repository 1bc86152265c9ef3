// Value objects of stream replies read into the parts of a row: texts of every kind of value,
// good and bad, the number only of good values, the flags, the time in GMT or local, the
// stand-in of a failed request, and texts cut on a whole character; and members of reply
// objects into columns, alike by path text and by compiled path, and their category names.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "afweb/elements.h"
#include "afweb/rowsteps.h"
#include "afweb/values.h"
#include "frame/hostcall.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "tests/common/host_fixture.h"
#include "tests/common/recorded_texts.h"

namespace {

std::u16string widen(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }
class ValueObjectTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    dateExtensionCacheReset();
    const uint8_t attributes[64] = {};
    journal = objCall<kernelCreateJournal>(kernel, attributes, 0, "values test");
    qkejson = static_cast<QkejsonExtension*>(
        objCall<kernelLoadExtension>(kernel, qkejsonName, 7, journal));
    ASSERT_NE(qkejson, nullptr);
  }
  void TearDown() override {
    for (JsonNode* d : documents) jsonFree(d);
    objCall<qkejsonDestroy>(qkejson);
    objCall<journalDestroy>(journal);
    for (const std::string& v : host.violations()) ADD_FAILURE() << v;
    dateExtensionCacheReset();
  }
  JsonNode* parsed(const std::u16string& text) {
    JsonNode* document = nullptr;
    EXPECT_EQ(jsonParse(qkejson, journal, text.data(), text.size(), &document), 0u);
    if (document) documents.push_back(document);
    return document;
  }
  uint32_t read(JsonNode* value, uint32_t gmt = 1) {
    return readValueObject(value, gmt, &time, parts, status);
  }

  QkejsonExtension* qkejson = nullptr;
  HostJournal* journal = nullptr;
  std::vector<JsonNode*> documents;
  char16_t text[afValueTextUnits + 1] = {};
  char16_t statusText[afStatusTextUnits + 1] = {};
  double number = 0, time = 0;
  int32_t questionable = -1, substituted = -1, annotated = -1;
  AFValueParts parts{text, &number, statusText, &questionable, &substituted, &annotated};
  char16_t status[bridgeMessageUnits + 1] = {};
};

TEST_F(ValueObjectTest, EveryKindOfValueGivesItsTextAndGoodValuesTheirNumber) {
  struct Case {
    const char* value;      // the Value member's JSON and the flags after it
    const char* text;
    double number;          // NaN: the host missing value
    const char* statusText;
    int32_t questionable, substituted, annotated = 0;
  } cases[] = {
      {R"("Value": 12.5, "Good": true)", "12.5", 12.5, "Good", 0, 0},
      {R"("Value": 7, "Good": true, "Questionable": true)", "7", 7, "Good", 1, 0},
      {R"("Value": "CP-200", "Good": true, "Substituted": true)", "CP-200", NAN, "Good", 0, 1},
      {R"("Value": 7, "Good": true, "Annotated": true)", "7", 7, "Good", 0, 0, 1},
      {R"("Value": 7, "Good": true, "Annotated": false, "Questionable": true)", "7", 7, "Good", 1, 0, 0},
      {R"("Value": {"Name": "Active", "Value": 1}, "Good": true)", "Active", 1, "Good", 0, 0},
      {R"("Value": true, "Good": true)", "True", NAN, "Good", 0, 0},
      {R"("Value": false, "Good": true)", "False", NAN, "Good", 0, 0},
      {R"("Value": null, "Good": true)", "", NAN, "Good", 0, 0},
      {R"("Value": {"Value": 3}, "Good": true)", "", 3, "Good", 0, 0},
      {R"("Value": {"Name": "I/O Timeout", "Value": 246}, "Good": false)", "I/O Timeout", NAN,
       "Bad", 0, 0},
      {R"("Value": "Calc failed", "Good": false)", "Calc failed", NAN, "Bad", 0, 0},
      {R"("Value": 12.5, "Good": false)", "", NAN, "Bad", 0, 0},
      {R"("Value": true, "Good": false)", "", NAN, "Bad", 0, 0},
  };
  // An older error in the status must never become a value's text.
  copyTextBounded(u"an older error", status, bridgeMessageUnits);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    JsonNode* value = parsed(widen(std::string(R"({"Timestamp": "2024-03-01T10:00:00Z", )") +
                                   c.value + "}"));
    ASSERT_EQ(read(value), 0u);
    EXPECT_EQ(narrowText(text), c.text);
    if (std::isnan(c.number)) EXPECT_TRUE(isHostMissing(number)) << number;
    else EXPECT_EQ(number, c.number);
    EXPECT_EQ(narrowText(statusText), c.statusText);
    EXPECT_EQ(questionable, c.questionable);
    EXPECT_EQ(substituted, c.substituted);
    EXPECT_EQ(annotated, c.annotated);
    EXPECT_EQ(time, parseIsoDateTime(u"2024-03-01T10:00:00Z", 1));
  }
}

TEST_F(ValueObjectTest, TimesFollowTheGmtFlagAndATimeThatIsNoneFails) {
  JsonNode* value = parsed(u"{\"Timestamp\": \"2024-03-01T10:00:00.5Z\", \"Value\": 1, \"Good\": true}");
  ASSERT_EQ(read(value, 1), 0u);
  EXPECT_EQ(time, parseIsoDateTime(u"2024-03-01T10:00:00.5Z", 1));
  ASSERT_EQ(read(value, 0), 0u);
  EXPECT_EQ(time, parseIsoDateTime(u"2024-03-01T10:00:00.5Z", 0));
  // The stand-in row of a refused stream: "BAD" is no time, and no failure.
  JsonNode* bad = parsed(u"{\"Timestamp\": \"BAD\", \"Value\": \"PI Point not found.\", \"Good\": false}");
  ASSERT_EQ(read(bad), 0u);
  EXPECT_TRUE(isHostMissing(time));
  EXPECT_EQ(narrowText(text), "PI Point not found.");
  EXPECT_EQ(narrowText(statusText), "Bad");
  // A server's text that is no time is not a row without one.
  JsonNode* noTime = parsed(u"{\"Timestamp\": \"not-a-time\", \"Value\": 1, \"Good\": true}");
  EXPECT_EQ(read(noTime), restStatusBadValue);
  EXPECT_EQ(narrowText(status), "The server sent the time 'not-a-time', which is no time.");
}

TEST_F(ValueObjectTest, AMissingValueTakesTheStatusTextAndABadGoodFlagFails) {
  copyTextBounded(u"Server answered 500.", status, bridgeMessageUnits);
  ASSERT_EQ(read(nullptr), 0u);
  EXPECT_EQ(narrowText(text), "Server answered 500.");
  EXPECT_TRUE(isHostMissing(time));
  EXPECT_TRUE(isHostMissing(number));
  EXPECT_EQ(narrowText(statusText), "");

  for (const char16_t* json : {u"{\"Timestamp\": \"2024-03-01T10:00:00Z\", \"Value\": 1}",
                               u"{\"Timestamp\": \"2024-03-01T10:00:00Z\", \"Good\": \"yes\"}"}) {
    EXPECT_NE(read(parsed(json)), 0u) << narrowText(json);
  }
}

TEST_F(ValueObjectTest, AValueWithoutAReadableGoodFlagOrTimeAnswersTheLookupsStatus) {
  struct Case {
    const char16_t* json;
    uint32_t status;
  } cases[] = {
      {u"{\"Timestamp\": \"2024-03-01T10:00:00Z\", \"Value\": 1}", jsonStatusNotPresent},
      {u"{\"Timestamp\": \"2024-03-01T10:00:00Z\", \"Good\": \"yes\"}", jsonStatusBadPath},
      {u"{\"Timestamp\": \"2024-03-01T10:00:00Z\", \"Good\": {\"Good\": true}}",
       jsonStatusBadPath},
      {u"{\"Value\": 1, \"Good\": true}", jsonStatusNotPresent},
      {u"{\"Timestamp\": 20240301, \"Good\": true}", jsonStatusBadPath},
      {u"[{\"Timestamp\": \"2024-03-01T10:00:00Z\", \"Good\": true}]", jsonStatusNotPresent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrowText(c.json));
    EXPECT_EQ(read(parsed(c.json)), c.status);
  }
  // The value after a failed one is read whole: nothing of the lookups is left over.
  ASSERT_EQ(read(parsed(u"{\"Good\": true, \"Value\": 2.5, \"Timestamp\": \"2024-03-01T10:00:00Z\"}")),
            0u);
  EXPECT_EQ(narrowText(text), "2.5");
  EXPECT_EQ(time, parseIsoDateTime(u"2024-03-01T10:00:00Z", 1));
}

TEST_F(ValueObjectTest, MembersFillColumnsAlikeByPathTextAndByCompiledPath) {
  constexpr double missing = NAN;
  struct Case {
    const char16_t* json;    // the object
    const char16_t* path;
    uint32_t type;           // AFColumnType; text columns hold 6 characters
    const char* text;        // what a text column receives
    double number;           // a numeric column; NaN: the host missing value
    const char16_t* time;    // a datetime column: the time of this text; NULL: missing
  } cases[] = {
      {u"{\"Id\": \"a-b\", \"Name\": \"Pump\"}", u"{Name}", AF_COLUMN_CHARACTER, "Pump", 0, nullptr},
      // One unit past the column tells the engine that the text was cut.
      {u"{\"Name\": \"LongerThanSix\"}", u"{Name}", AF_COLUMN_CHARACTER, "LongerT", 0, nullptr},
      {u"{\"Name\": 12.5}", u"{Name}", AF_COLUMN_CHARACTER, "12.5", 0, nullptr},
      {u"{\"Name\": null}", u"{Name}", AF_COLUMN_CHARACTER, "", 0, nullptr},
      {u"{\"Name\": true}", u"{Name}", AF_COLUMN_CHARACTER, "", 0, nullptr},
      {u"{\"Other\": 1}", u"{Name}", AF_COLUMN_CHARACTER, "", 0, nullptr},
      {u"{\"Links\": {\"Self\": \"x\"}}", u"{Links{Self}}", AF_COLUMN_GUID, "x", 0, nullptr},
      {u"{\"Step\": 3}", u"{Step}", AF_COLUMN_NUMERIC, nullptr, 3, nullptr},
      {u"{\"Step\": \"3\"}", u"{Step}", AF_COLUMN_NUMERIC, nullptr, missing, nullptr},
      {u"{\"Other\": 3}", u"{Step}", AF_COLUMN_NUMERIC, nullptr, missing, nullptr},
      {u"{\"StartTime\": \"2024-03-01T10:00:00Z\"}", u"{StartTime}", AF_COLUMN_DATETIME, nullptr,
       0, u"2024-03-01T10:00:00Z"},
      // Only "{EndTime}" reads the open end as no time.
      {u"{\"EndTime\": \"9999-12-31T23:59:59Z\"}", u"{EndTime}", AF_COLUMN_DATETIME, nullptr, 0,
       nullptr},
      {u"{\"StartTime\": \"9999-12-31T23:59:59Z\"}", u"{StartTime}", AF_COLUMN_DATETIME, nullptr,
       0, u"9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrowText(c.json) + " " + narrowText(c.path));
    JsonNode* object = parsed(c.json);
    JsonCompiledPath compiled;
    jsonCompilePath(c.path, &compiled);
    char16_t texts[2][16] = {};
    AFColumnDesc columns[2] = {};
    for (int i = 0; i < 2; ++i) {
      columns[i].type = c.type;
      columns[i].length = 6;
      columns[i].flags = AF_COLUMN_UTC;
      columns[i].text = texts[i];
    }
    StoreColumnValue(object, c.path, &columns[0]);
    StoreColumnValue(object, compiled, &columns[1]);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i == 0 ? "by text" : "compiled");
      if (c.text) {
        EXPECT_EQ(narrowText(texts[i]), c.text);
        continue;
      }
      const double expected =
          c.type == AF_COLUMN_NUMERIC ? c.number
                                      : (c.time ? parseIsoDateTime(c.time, 1) : missing);
      if (std::isnan(expected)) EXPECT_TRUE(isHostMissing(columns[i].value)) << columns[i].value;
      else EXPECT_EQ(columns[i].value, expected);
    }
  }
}

TEST_F(ValueObjectTest, CategoryNamesJoinInOrderUpToTheFirstThatIsNoTextAndOnlyWhole) {
  const std::string filler(afCategoriesUnits - 4, 'c');
  struct Case {
    std::string names;  // the JSON array
    std::string joined;
  } cases[] = {
      {R"(["Process", "Equipment", "Safety"])", "Process;Equipment;Safety;"},
      {R"([])", ""},
      {R"(["A", 7, "B"])", "A;"},
      {R"(["A", null, "B"])", "A;;B;"},
      // 508 units and "x;" fill the text; the next name would not end whole.
      {"[\"" + filler + "\", \"xy\", \"z\"]", filler + ";xy;"},
      {"[\"" + filler + "\", \"xyz\", \"z\"]", filler + ";"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.substr(0, 40));
    char16_t joined[afCategoriesUnits + 1];
    joinCategoryNames(parsed(widen("{\"Name\": \"E\", \"CategoryNames\": " + c.names + "}")),
                      joined);
    EXPECT_EQ(narrowText(joined), c.joined);
  }
}

TEST_F(ValueObjectTest, OutputsNotAskedForAreNotWrittenAndLongTextsEndOnAWholeCharacter) {
  parts = AFValueParts{text, nullptr, nullptr, nullptr, nullptr, nullptr};
  // 3,999 units, then a pair that the cut would split.
  std::u16string longText(afValueTextUnits - 1, u'x');
  longText += u"\U0001F600tail";
  JsonNode* value = parsed(u"{\"Timestamp\": \"2024-03-01T10:00:00Z\", \"Value\": \"" + longText +
                           u"\", \"Good\": true}");
  ASSERT_EQ(read(value), 0u);
  EXPECT_EQ(std::u16string(text), std::u16string(afValueTextUnits - 1, u'x'));

  std::u16string exact(afValueTextUnits - 2, u'y');
  exact += u"\U0001F600";
  ASSERT_EQ(read(parsed(u"{\"Timestamp\": \"2024-03-01T10:00:00Z\", \"Value\": \"" + exact +
                        u"\", \"Good\": true}")), 0u);
  EXPECT_EQ(std::u16string(text), exact);
}

}  // namespace
