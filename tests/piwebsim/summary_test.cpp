// Summaries over hand-built values, each expected result worked out here from the values
// themselves: time-weighted from the stream's segments, event-weighted from the events.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "piwebsim/filterexpr.h"
#include "piwebsim/summary.h"

namespace {

using namespace piwebsim;
using std::chrono::minutes;

PiTime at(const char* iso) { return *parsePiTime(iso, PiTime{}); }
const PiTime kNow = at("2024-03-01T12:00:00Z");

PointValue good(const char* iso, ValueData v) { return PointValue{.time = at(iso), .value = v}; }
PointValue badValue(const char* iso) {
  return PointValue{.time = at(iso), .value = *systemState("I/O Timeout"), .good = false};
}

// FLOW (not Step): 10 at 10:00, 30 at 10:10, bad at 10:20, 20 at 10:30, 40 at 10:40.
Point flow() {
  DataServer server;
  server.name = "PISRV01";
  server.id = "5a0e8c4b-1f0e-4c3a-9a61-2b7d0b0c9e11";
  Point p = makePoint("FLOW", PointType::Float64, server, 1);
  p.engineeringUnits = "m3/h";
  p.step = false;
  p.source.values = {good("2024-03-01T10:00:00Z", 10.0), good("2024-03-01T10:10:00Z", 30.0),
                     badValue("2024-03-01T10:20:00Z"), good("2024-03-01T10:30:00Z", 20.0),
                     good("2024-03-01T10:40:00Z", 40.0)};
  return p;
}

// A stretch of the stream's shape: `seconds` long, from `a` to `b` (equal when held).
struct Segment {
  double seconds, a, b;
  bool good;
};

// The time-weighted results of segments, from their closed forms.
struct TimeWeighted {
  explicit TimeWeighted(const std::vector<Segment>& segments, int count) : count(count) {
    double integral = 0, squares = 0;
    for (const auto& s : segments) {
      all += s.seconds;
      if (!s.good) continue;
      good += s.seconds;
      integral += s.seconds * (s.a + s.b) / 2;
      squares += s.seconds * (s.a * s.a + s.a * s.b + s.b * s.b) / 3;
    }
    average = integral / good;
    population = std::sqrt(squares / good - average * average);
  }
  double all = 0, good = 0, average = 0, population = 0;
  int count;
  double total() const { return average * all / 86400; }
  double stdDev() const { return population * std::sqrt(count / (count - 1.0)); }
  double percentGood() const { return good / all * 100; }
};

struct EventWeighted {
  EventWeighted(std::vector<double> values, int events) : values(values), events(events) {
    for (double x : values) sum += x;
    mean = sum / values.size();
    for (double x : values) squares += (x - mean) * (x - mean);
  }
  std::vector<double> values;
  int events;  // good and bad
  double sum = 0, mean = 0, squares = 0;
  double stdDev() const { return std::sqrt(squares / (values.size() - 1)); }
  double population() const { return std::sqrt(squares / values.size()); }
};

using Items = std::vector<SummaryItem>;

Items summarizeFlow(SummaryQuery q, const Point& point = flow()) {
  std::string error;
  auto items = summarize(Stream(point, kNow), q, &error);
  EXPECT_TRUE(items) << error;
  return items ? *items : Items{};
}

// The items of one interval by type name.
std::map<std::string, SummaryItem> byType(const Items& items) {
  std::map<std::string, SummaryItem> out;
  for (const auto& item : items) out[std::string(summaryTypeName(item.type))] = item;
  return out;
}

double value(const SummaryItem& item) {
  EXPECT_TRUE(item.value.good) << summaryTypeName(item.type);
  auto x = numericValue(item.value.value);
  return x ? *x : NAN;
}

SummaryQuery window(const char* start, const char* end, uint32_t types, CalculationBasis basis) {
  return SummaryQuery{.start = at(start), .end = at(end), .types = types, .basis = basis};
}

TEST(Summary, EveryTypeTimeWeighted) {
  // 10 -> 30 linear, 30 held (the next event is bad), bad, 20 -> 40 linear, 40 held.
  TimeWeighted expected({{600, 10, 30, true}, {600, 30, 30, true}, {600, 0, 0, false},
                         {600, 20, 40, true}, {1200, 40, 40, true}},
                        4);
  auto items = summarizeFlow(
      window("2024-03-01T10:00:00Z", "2024-03-01T11:00:00Z", kSummaryAll,
             CalculationBasis::TimeWeighted));
  ASSERT_EQ(items.size(), 10u);
  auto s = byType(items);
  EXPECT_DOUBLE_EQ(value(s["Average"]), expected.average);
  EXPECT_DOUBLE_EQ(value(s["Average"]), 32);
  EXPECT_DOUBLE_EQ(value(s["Total"]), expected.total());
  EXPECT_DOUBLE_EQ(value(s["TotalWithUOM"]), expected.total());
  EXPECT_DOUBLE_EQ(value(s["Minimum"]), 10);
  EXPECT_EQ(s["Minimum"].value.time, at("2024-03-01T10:00:00Z"));
  EXPECT_DOUBLE_EQ(value(s["Maximum"]), 40);
  EXPECT_EQ(s["Maximum"].value.time, at("2024-03-01T10:40:00Z"));
  EXPECT_DOUBLE_EQ(value(s["Range"]), 30);
  EXPECT_NEAR(value(s["PopulationStdDev"]), expected.population, 1e-9);
  EXPECT_NEAR(value(s["StdDev"]), expected.stdDev(), 1e-9);
  EXPECT_EQ(std::get<int64_t>(s["Count"].value.value), 4);
  EXPECT_DOUBLE_EQ(value(s["PercentGood"]), expected.percentGood());
  EXPECT_EQ(s["Total"].value.time, at("2024-03-01T10:00:00Z")) << "the window's start";
  EXPECT_EQ(s["Average"].value.unitsAbbreviation, "m3/h");
  for (const auto& item : items) EXPECT_TRUE(item.error.empty());
}

TEST(Summary, EveryTypeEventWeighted) {
  EventWeighted expected({10, 30, 20, 40}, 5);
  auto s = byType(summarizeFlow(window("2024-03-01T10:00:00Z", "2024-03-01T11:00:00Z",
                                       kSummaryAll, CalculationBasis::EventWeighted)));
  EXPECT_DOUBLE_EQ(value(s["Total"]), expected.sum);
  EXPECT_DOUBLE_EQ(value(s["Average"]), expected.mean);
  EXPECT_DOUBLE_EQ(value(s["Minimum"]), 10);
  EXPECT_DOUBLE_EQ(value(s["Maximum"]), 40);
  EXPECT_EQ(s["Maximum"].value.time, at("2024-03-01T10:40:00Z"));
  EXPECT_DOUBLE_EQ(value(s["Range"]), 30);
  EXPECT_NEAR(value(s["StdDev"]), expected.stdDev(), 1e-9);
  EXPECT_NEAR(value(s["PopulationStdDev"]), expected.population(), 1e-9);
  EXPECT_EQ(std::get<int64_t>(s["Count"].value.value), 4);
  EXPECT_DOUBLE_EQ(value(s["PercentGood"]), 4.0 / 5 * 100);
}

TEST(Summary, StepShapesFollowTheBasisAndThePointsStep) {
  // Held everywhere: 10, 30, bad, 20, 40 for 600, 600, 600, 600, 1200 seconds.
  TimeWeighted held({{600, 10, 10, true}, {600, 30, 30, true}, {600, 0, 0, false},
                     {600, 20, 20, true}, {1200, 40, 40, true}},
                    4);
  auto average = [](CalculationBasis basis, bool step) {
    Point p = flow();
    p.step = step;
    return value(summarizeFlow(window("2024-03-01T10:00:00Z", "2024-03-01T11:00:00Z",
                                      kSummaryAverage, basis),
                               p)
                     .at(0));
  };
  EXPECT_DOUBLE_EQ(average(CalculationBasis::TimeWeightedDiscrete, false), held.average);
  EXPECT_DOUBLE_EQ(average(CalculationBasis::TimeWeighted, true), held.average);
  EXPECT_DOUBLE_EQ(average(CalculationBasis::TimeWeightedContinuous, true), 32);
  EXPECT_DOUBLE_EQ(average(CalculationBasis::TimeWeighted, false), 32);
}

struct BoundaryCase {
  CalculationBasis basis;
  int durationMinutes;                  // 0: one interval
  std::vector<int64_t> counts;          // per interval
};

class EventBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

// Window 10:10 to 10:40, events 30 (10:10), bad (10:20), 20 (10:30), 40 (10:40).
TEST_P(EventBoundaries, TakeTheEventsOnTheEndsAsTheBasisSays) {
  SummaryQuery q = window("2024-03-01T10:10:00Z", "2024-03-01T10:40:00Z", kSummaryCount,
                          GetParam().basis);
  if (GetParam().durationMinutes) q.duration = minutes(GetParam().durationMinutes);
  std::vector<int64_t> counts;
  for (const auto& item : summarizeFlow(q)) counts.push_back(std::get<int64_t>(item.value.value));
  EXPECT_EQ(counts, GetParam().counts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventBoundaries,
    ::testing::Values(
        BoundaryCase{CalculationBasis::EventWeighted, 0, {3}},
        BoundaryCase{CalculationBasis::EventWeightedExcludeMostRecentEvent, 0, {2}},
        BoundaryCase{CalculationBasis::EventWeightedExcludeEarliestEvent, 0, {2}},
        BoundaryCase{CalculationBasis::EventWeightedIncludeBothEnds, 0, {3}},
        BoundaryCase{CalculationBasis::EventWeighted, 10, {1, 0, 2}},
        BoundaryCase{CalculationBasis::EventWeightedExcludeMostRecentEvent, 10, {1, 0, 1}},
        BoundaryCase{CalculationBasis::EventWeightedExcludeEarliestEvent, 10, {0, 1, 1}},
        BoundaryCase{CalculationBasis::EventWeightedIncludeBothEnds, 10, {1, 1, 2}},
        BoundaryCase{CalculationBasis::TimeWeighted, 10, {1, 0, 2}}));

TEST(Summary, EventWeightedAverageUsesOnlyTheEventsOfTheBasis) {
  auto mean = [](CalculationBasis basis) {
    return value(summarizeFlow(window("2024-03-01T10:10:00Z", "2024-03-01T10:40:00Z",
                                      kSummaryAverage, basis))
                     .at(0));
  };
  EXPECT_DOUBLE_EQ(mean(CalculationBasis::EventWeighted), EventWeighted({30, 20, 40}, 4).mean);
  EXPECT_DOUBLE_EQ(mean(CalculationBasis::EventWeightedExcludeMostRecentEvent),
                   EventWeighted({30, 20}, 3).mean);
  EXPECT_DOUBLE_EQ(mean(CalculationBasis::EventWeightedExcludeEarliestEvent),
                   EventWeighted({20, 40}, 3).mean);
}

TEST(Summary, DurationSplitsTheWindowAndTimeTypePlacesTheStamps) {
  TimeWeighted first({{600, 10, 30, true}, {600, 30, 30, true}, {600, 0, 0, false}}, 2);
  TimeWeighted second({{600, 20, 40, true}, {1200, 40, 40, true}}, 2);
  SummaryQuery q = window("2024-03-01T10:00:00Z", "2024-03-01T11:00:00Z",
                          kSummaryAverage | kSummaryPercentGood | kSummaryMinimum,
                          CalculationBasis::TimeWeighted);
  q.duration = minutes(30);
  auto items = summarizeFlow(q);
  ASSERT_EQ(items.size(), 6u);  // per interval: Average, Minimum, PercentGood
  EXPECT_DOUBLE_EQ(value(items[0]), first.average);
  EXPECT_DOUBLE_EQ(value(items[2]), first.percentGood());
  EXPECT_DOUBLE_EQ(value(items[3]), second.average);
  EXPECT_DOUBLE_EQ(value(items[4]), 20);
  EXPECT_EQ(items[4].value.time, at("2024-03-01T10:30:00Z"));
  EXPECT_EQ(items[0].value.time, at("2024-03-01T10:00:00Z"));
  EXPECT_EQ(items[3].value.time, at("2024-03-01T10:30:00Z"));

  q.timeType = TimeType::MostRecentTime;
  items = summarizeFlow(q);
  EXPECT_EQ(items[0].value.time, at("2024-03-01T10:30:00Z"));
  EXPECT_EQ(items[3].value.time, at("2024-03-01T11:00:00Z"));
  EXPECT_EQ(items[4].value.time, at("2024-03-01T11:00:00Z")) << "Minimum too, when asked";

  // End before start: the intervals come latest first, stamped with their start in that order.
  q = window("2024-03-01T11:00:00Z", "2024-03-01T10:00:00Z", kSummaryAverage,
             CalculationBasis::TimeWeighted);
  q.duration = -minutes(30);
  items = summarizeFlow(q);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_DOUBLE_EQ(value(items[0]), second.average);
  EXPECT_EQ(items[0].value.time, at("2024-03-01T11:00:00Z"));
  EXPECT_DOUBLE_EQ(value(items[1]), first.average);
  EXPECT_EQ(items[1].value.time, at("2024-03-01T10:30:00Z"));

  // A window that is no multiple of the duration ends with a shorter interval.
  q = window("2024-03-01T10:00:00Z", "2024-03-01T10:50:00Z", kSummaryCount,
             CalculationBasis::EventWeighted);
  q.duration = minutes(20);
  EXPECT_EQ(summarizeFlow(q).size(), 3u);
}

TEST(Summary, FilterLeavesOutEventsOrSampledTime) {
  auto filter = FilterExpr::parse("'.' < 35", kNow);
  // Recorded values: 40 at 10:40 and the bad event fail, and the time after them goes too.
  TimeWeighted recorded({{600, 10, 30, true}, {600, 30, 30, true}, {600, 20, 40, true}}, 3);
  SummaryQuery q = window("2024-03-01T10:00:00Z", "2024-03-01T11:00:00Z",
                          kSummaryAverage | kSummaryCount | kSummaryPercentGood,
                          CalculationBasis::TimeWeighted);
  q.filter = &*filter;
  auto s = byType(summarizeFlow(q));
  EXPECT_DOUBLE_EQ(value(s["Average"]), recorded.average);
  EXPECT_EQ(std::get<int64_t>(s["Count"].value.value), 3);
  EXPECT_DOUBLE_EQ(value(s["PercentGood"]), 100) << "left-out time is not bad time";

  q.basis = CalculationBasis::EventWeighted;
  s = byType(summarizeFlow(q));
  EXPECT_DOUBLE_EQ(value(s["Average"]), EventWeighted({10, 30, 20}, 3).mean);

  // Readings every 20 minutes: 10:00 passes, 10:20 (bad) and 10:40 (40) fail.
  q.basis = CalculationBasis::TimeWeighted;
  q.sampleType = SampleType::Interval;
  q.sampleInterval = minutes(20);
  s = byType(summarizeFlow(q));
  EXPECT_DOUBLE_EQ(value(s["Average"]),
                   TimeWeighted({{600, 10, 30, true}, {600, 30, 30, true}}, 2).average);
  EXPECT_EQ(std::get<int64_t>(s["Count"].value.value), 2);
}

TEST(Summary, NonNumericPointsHaveOnlyCountAndPercentGood) {
  DataServer server;
  server.name = "PISRV01";
  server.id = "5a0e8c4b-1f0e-4c3a-9a61-2b7d0b0c9e11";
  Point pump = makePoint("PUMP", PointType::Digital, server, 2);
  DigitalState running{"Running", 1, false}, stopped{"Stopped", 0, false};
  pump.source.values = {good("2024-03-01T10:00:00Z", running), badValue("2024-03-01T10:20:00Z"),
                        good("2024-03-01T10:30:00Z", stopped)};
  auto items = summarizeFlow(window("2024-03-01T10:00:00Z", "2024-03-01T11:00:00Z", kSummaryAll,
                                    CalculationBasis::TimeWeighted),
                             pump);
  ASSERT_EQ(items.size(), 10u);
  for (const auto& item : items) {
    bool supported = item.type == kSummaryCount || item.type == kSummaryPercentGood;
    EXPECT_EQ(item.error.empty(), supported) << summaryTypeName(item.type);
    EXPECT_EQ(item.value.good, supported) << summaryTypeName(item.type);
  }
  auto s = byType(items);
  EXPECT_EQ(std::get<int64_t>(s["Count"].value.value), 2);
  EXPECT_DOUBLE_EQ(value(s["PercentGood"]), 3000.0 / 3600 * 100);

  auto only = summarizeFlow(window("2024-03-01T10:00:00Z", "2024-03-01T11:00:00Z",
                                   kSummaryAllForNonNumeric, CalculationBasis::EventWeighted),
                            pump);
  ASSERT_EQ(only.size(), 2u);
  EXPECT_EQ(only[0].type, kSummaryCount);
  EXPECT_DOUBLE_EQ(value(only[1]), 2.0 / 3 * 100);
}

TEST(Summary, WithoutGoodDataNumericTypesAreBad) {
  auto s = byType(summarizeFlow(window("2024-03-01T09:00:00Z", "2024-03-01T09:30:00Z",
                                       kSummaryAll, CalculationBasis::TimeWeighted)));
  EXPECT_EQ(std::get<DigitalState>(s["Average"].value.value).name, "No Data");
  EXPECT_FALSE(s["Total"].value.good);
  EXPECT_EQ(std::get<int64_t>(s["Count"].value.value), 0);
  EXPECT_DOUBLE_EQ(value(s["PercentGood"]), 0);

  // One good event: no sample deviation.
  auto one = byType(summarizeFlow(window("2024-03-01T09:00:00Z", "2024-03-01T10:05:00Z",
                                         kSummaryStdDev | kSummaryPopulationStdDev,
                                         CalculationBasis::EventWeighted)));
  EXPECT_EQ(std::get<DigitalState>(one["StdDev"].value.value).name, "Calc Failed");
  EXPECT_DOUBLE_EQ(value(one["PopulationStdDev"]), 0);
}

TEST(Summary, RefusesWindowsThatCannotBeSplit) {
  struct Case {
    SummaryQuery query;
    const char* words;
  };
  SummaryQuery zero = window("2024-03-01T10:00:00Z", "2024-03-01T11:00:00Z", kSummaryTotal,
                             CalculationBasis::TimeWeighted);
  zero.duration = PiTicks(0);
  SummaryQuery many = zero;
  many.duration = std::chrono::seconds(1);
  many.maxIntervals = 100;
  SummaryQuery sampled = zero;
  sampled.duration.reset();
  auto filter = FilterExpr::parse("'.' > 0", kNow);
  sampled.filter = &*filter;
  sampled.sampleType = SampleType::Interval;
  for (const Case& c : {Case{zero, "zero"}, Case{many, "3600"}, Case{sampled, "sample interval"}}) {
    std::string error;
    EXPECT_FALSE(summarize(Stream(flow(), kNow), c.query, &error));
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
  }
}

TEST(SummaryNames, ReadIgnoringCase) {
  EXPECT_EQ(summaryTypeFromName("all"), kSummaryAll);
  EXPECT_EQ(summaryTypeFromName("ALLFORNONNUMERIC"), kSummaryCount | kSummaryPercentGood);
  EXPECT_EQ(summaryTypeFromName("PopulationStdDev"), kSummaryPopulationStdDev);
  EXPECT_FALSE(summaryTypeFromName("Median"));
  EXPECT_EQ(calculationBasisFromName("eventweightedincludebothends"),
            CalculationBasis::EventWeightedIncludeBothEnds);
  EXPECT_FALSE(calculationBasisFromName("Weighted"));
  EXPECT_EQ(timeTypeFromName("mostrecenttime"), TimeType::MostRecentTime);
  EXPECT_EQ(sampleTypeFromName("interval"), SampleType::Interval);
}

}  // namespace
