// The stream routes on the default plant's listed values, a few over HTTPS and the rest through
// the route table (the value logic itself is tested in points_test.cpp and summary_test.cpp):
// the keys and defaults each route reads, the JSON shape of values, and the 400/404 answers.
#include <rapidjson/document.h>

#include "sim_test.h"

namespace {

// The plant at 2024-03-01T12:00:00Z: a server for the cases over HTTPS, the route table for
// the rest (and the web ids).
struct Plant {
  RouteClient routes;
  std::unique_ptr<InProcessSimulator> sim;
};

Plant& plant() {
  static Plant p;
  return p;
}

httplib::Result get(const std::string& point, const std::string& route) {
  Plant& p = plant();
  if (!p.sim) p.sim = std::make_unique<InProcessSimulator>("", "", RouteClient::kNow);
  return p.sim->client()->Get("/piwebapi/streams/" + p.routes.webIdOf(point) + "/" + route);
}

struct Expected {
  const char* time;   // time of day on 2024-03-01 unless it holds a 'T'
  const char* value;  // JSON of Value
  bool good = true;
};

std::string timestamp(const char* time) {
  std::string t = time;
  return t.find('T') == std::string::npos ? "2024-03-01T" + t + "Z" : t;
}

struct ValuesCase {
  const char* label;
  const char* point;
  const char* route;  // route and query
  std::vector<Expected> values;
};

class StreamValues : public ::testing::TestWithParam<ValuesCase> {};

// The same routes in-process, for the many cases that need no wire.
piwebsim::Reply dispatch(const char* point, const std::string& route) {
  const RouteClient& routes = plant().routes;
  return routes.get("/piwebapi/streams/" + (point ? routes.webIdOf(point) : "I1DPnone") + "/" +
                    route);
}

TEST_P(StreamValues, AnswerTheValuesInOrder) {
  const ValuesCase& c = GetParam();
  auto reply = dispatch(c.point, c.route);
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto doc = parse(reply.body);
  ASSERT_EQ(doc["Items"].Size(), c.values.size()) << reply.body;
  for (size_t i = 0; i < c.values.size(); ++i) {
    const auto& item = doc["Items"][rapidjson::SizeType(i)];
    EXPECT_EQ(str(item["Timestamp"]), timestamp(c.values[i].time)) << i;
    EXPECT_EQ(item["Value"], parse(c.values[i].value)) << i << ": " << reply.body;
    EXPECT_EQ(item["Good"].GetBool(), c.values[i].good) << i;
  }
}

constexpr char kBadInput[] = R"({"Name": "Bad Input", "Value": 308, "IsSystem": true})";

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamValues,
    ::testing::Values(
        ValuesCase{"RecordedBoundsInclusive", "Lab1.Sample",
                   "recorded?startTime=2024-03-01T02:00:00Z&endTime=2024-03-01T06:00:00Z",
                   {{"02:00:00", "98.25"}, {"04:00:00", kBadInput, false}, {"06:00:00", "96"}}},
        ValuesCase{"RecordedDescending", "Lab1.Sample",
                   "recorded?startTime=2024-03-01T06:00:00Z&endTime=2024-03-01T02:00:00Z",
                   {{"06:00:00", "96"}, {"04:00:00", kBadInput, false}, {"02:00:00", "98.25"}}},
        ValuesCase{"RecordedMaxCount", "Lab1.Sample", "recorded?startTime=t&maxCount=2",
                   {{"00:00:00", "97.5"}, {"02:00:00", "98.25"}}},
        ValuesCase{"RecordedDefaultWindowIsTheLastDay", "Lab1.Samples", "recorded",
                   {{"00:00:00", "1"}, {"04:00:00", "2"}, {"08:00:00", "3"}}},
        ValuesCase{"RecordedFilter", "Lab1.Sample",
                   "recorded?startTime=t&filterExpression=%27.%27%20%3E%2097",
                   {{"00:00:00", "97.5"}, {"02:00:00", "98.25"}, {"08:00:00", "99"},
                    {"10:00:00", "98"}}},
        ValuesCase{"RecordedText", "Operator.Note", "recorded?startTime=*-4h&endTime=*",
                   {{"08:30:00", R"("Pump 1 inspected")"},
                    {"10:00:00", R"({"Name": "Comm Fail", "Value": 313, "IsSystem": true})", false},
                    {"11:15:00", R"("Line 1 restarted")"}}},
        ValuesCase{"RecordedTimestampPoint", "Batch1.StartTime",
                   "recorded?startTime=2024-03-01T00:00:00Z&endTime=2024-03-01T01:00:00Z",
                   {{"00:00:00", R"("2024-02-29T22:00:00Z")"}}},
        ValuesCase{"Interpolated", "Lab1.Sample",
                   "interpolated?startTime=2024-03-01T06:00:00Z&endTime=2024-03-01T08:00:00Z"
                   "&interval=1h",
                   {{"06:00:00", "96"}, {"07:00:00", "97.5"}, {"08:00:00", "99"}}},
        ValuesCase{"InterpolatedBackwards", "Lab1.Sample",
                   "interpolated?startTime=2024-03-01T08:00:00Z&endTime=2024-03-01T06:00:00Z"
                   "&interval=-1h",
                   {{"08:00:00", "99"}, {"07:00:00", "97.5"}, {"06:00:00", "96"}}},
        ValuesCase{"InterpolatedRelativeTimes", "Lab1.Samples",
                   "interpolated?startTime=t%2B4h&endTime=*-4h&interval=2h",
                   {{"04:00:00", "2"}, {"06:00:00", "2"}, {"08:00:00", "3"}}}),
    [](const auto& info) { return info.param.label; });

struct ValueCase {
  const char* label;
  const char* point;
  const char* route;
  Expected value;
};

class StreamValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(StreamValue, AnswersOneTimedValue) {
  const ValueCase& c = GetParam();
  auto reply = get(c.point, c.route);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  auto doc = parse(reply->body);
  EXPECT_EQ(str(doc["Timestamp"]), timestamp(c.value.time));
  EXPECT_EQ(doc["Value"], parse(c.value.value)) << reply->body;
  EXPECT_EQ(doc["Good"].GetBool(), c.value.good);
  for (const char* flag : {"Questionable", "Substituted", "Annotated"})
    EXPECT_TRUE(doc[flag].IsBool()) << flag;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamValue,
    ::testing::Values(
        ValueCase{"SnapshotIsTheLatestValue", "Lab1.Sample", "value", {"10:00:00", "98"}},
        ValueCase{"AtATimeBetweenValues", "Lab1.Sample", "value?time=2024-03-01T07:00:00Z",
                  {"07:00:00", "97.5"}},
        ValueCase{"RelativeTimeComesBackResolved", "Lab1.Samples", "value?time=*-3h",
                  {"09:00:00", "3"}},
        ValueCase{"DigitalState", "Valve1.Mode", "value?time=2024-01-01T01:00:00Z",
                  {"2024-01-01T01:00:00Z", R"({"Name": "Auto", "Value": 1, "IsSystem": false})"}}),
    [](const auto& info) { return info.param.label; });

TEST(Streams, SummaryOfANonNumericPointAnswersOnlyCountAndPercentGood) {
  auto reply = get("Pump1.State", "summary?startTime=*-1h&summaryType=All");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  auto doc = parse(reply->body);
  std::set<std::string> good, failed;
  for (auto& item : doc["Items"].GetArray()) {
    (item.HasMember("WebException") ? failed : good).insert(str(item["Type"]));
  }
  EXPECT_EQ(good, (std::set<std::string>{"Count", "PercentGood"}));
  EXPECT_TRUE(failed.count("Total") && failed.count("Average")) << reply->body;

  auto nonNumeric = get("Pump1.State", "summary?startTime=*-1h&summaryType=AllForNonNumeric");
  ASSERT_TRUE(nonNumeric);
  std::vector<std::string> types;
  auto nonNumericDoc = parse(nonNumeric->body);
  for (auto& item : nonNumericDoc["Items"].GetArray()) types.push_back(str(item["Type"]));
  EXPECT_EQ(types, (std::vector<std::string>{"Count", "PercentGood"}));
}

TEST(Streams, SummaryTypesRepeatAndIntervalsSplit) {
  auto reply = get("Lab1.Samples",
                   "summary?startTime=t&endTime=t%2B12h&summaryType=Count&summaryType=Maximum"
                   "&summaryDuration=6h");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  std::vector<std::string> got;
  auto doc = parse(reply->body);
  for (auto& item : doc["Items"].GetArray()) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    item["Value"]["Value"].Accept(w);
    got.push_back(str(item["Type"]) + " " + str(item["Value"]["Timestamp"]) + " " +
                  out.GetString());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"Maximum 2024-03-01T04:00:00Z 2",
                                           "Count 2024-03-01T00:00:00Z 2",
                                           "Maximum 2024-03-01T08:00:00Z 3",
                                           "Count 2024-03-01T06:00:00Z 1"}));
}

struct RefusedCase {
  const char* label;
  const char* point;  // nullptr: an unknown web id
  const char* route;
  int status;
};

class StreamErrors : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(StreamErrors, AnswerErrors) {
  const RefusedCase& c = GetParam();
  auto reply = dispatch(c.point, c.route);
  EXPECT_EQ(reply.status, c.status) << reply.body;
  auto doc = parse(reply.body);
  ASSERT_TRUE(doc.HasMember("Errors") && doc["Errors"].IsArray()) << reply.body;
  EXPECT_GT(doc["Errors"].Size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamErrors,
    ::testing::Values(
        RefusedCase{"UnknownPointValue", nullptr, "value", 404},
        RefusedCase{"UnknownPointRecorded", nullptr, "recorded", 404},
        RefusedCase{"UnknownPointSummary", nullptr, "summary", 404},
        RefusedCase{"BadStartTime", "SINUSOID", "recorded?startTime=soon", 400},
        RefusedCase{"BadValueTime", "SINUSOID", "value?time=2024-13-01T00:00:00Z", 400},
        RefusedCase{"MaxCountZero", "SINUSOID", "recorded?maxCount=0", 400},
        RefusedCase{"BadBoundaryType", "SINUSOID", "recorded?boundaryType=Edge", 400},
        RefusedCase{"BadIncludeFilteredValues", "SINUSOID", "recorded?includeFilteredValues=yes",
                    400},
        RefusedCase{"BadFilter", "SINUSOID", "recorded?filterExpression=%27.%27%20%3E", 400},
        RefusedCase{"ZeroInterval", "SINUSOID", "interpolated?interval=0s", 400},
        RefusedCase{"BadInterval", "SINUSOID", "interpolated?interval=often", 400},
        RefusedCase{"ZeroPlotIntervals", "SINUSOID", "plot?intervals=0", 400},
        RefusedCase{"UnknownSummaryType", "SINUSOID", "summary?summaryType=Mean", 400},
        RefusedCase{"UnknownCalculationBasis", "SINUSOID", "summary?calculationBasis=Fast", 400},
        RefusedCase{"UnknownTimeType", "SINUSOID", "summary?timeType=Middle", 400}),
    [](const auto& info) { return info.param.label; });

}  // namespace
