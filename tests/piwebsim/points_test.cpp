// The point model: types, attributes, the store's lookups and name filters, and the stream
// queries over listed values (a small fixture whose answers are known by hand) and generated
// ones (deterministic, and answerable far into a stream too long to hold).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "piwebsim/filterexpr.h"
#include "piwebsim/points.h"

namespace {

using namespace piwebsim;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

PiTime at(const char* iso) { return *parsePiTime(iso, PiTime{}); }
const PiTime kNow = at("2024-03-01T12:00:00Z");

DataServer server() {
  DataServer s;
  s.name = "PISRV01";
  s.id = "5a0e8c4b-1f0e-4c3a-9a61-2b7d0b0c9e11";
  return s;
}

PointValue good(const char* iso, ValueData v) { return PointValue{.time = at(iso), .value = v}; }
PointValue badValue(const char* iso, const char* state) {
  return PointValue{.time = at(iso), .value = *systemState(state), .good = false};
}

double number(const PointValue& v) { return *numericValue(v.value); }
bool isState(const PointValue& v, const char* name) {
  auto s = std::get_if<DigitalState>(&v.value);
  return s && s->name == name && s->isSystem && !v.good;
}
std::vector<std::string> times(const std::vector<PointValue>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) out.push_back(formatPiTime(v.time).substr(11, 8));
  return out;
}

// TANK: 10 at 10:00, 20 at 10:10, a bad value at 10:20, 40 (questionable) at 10:30 and
// 50 (annotated) at 10:40.
class ListedStream : public ::testing::Test {
 protected:
  ListedStream() {
    tank = makePoint("TANK", PointType::Float64, server(), 1);
    tank.engineeringUnits = "m";
    tank.step = false;
    tank.source.values = {good("2024-03-01T10:00:00Z", 10.0), good("2024-03-01T10:10:00Z", 20.0),
                          badValue("2024-03-01T10:20:00Z", "I/O Timeout"),
                          good("2024-03-01T10:30:00Z", 40.0), good("2024-03-01T10:40:00Z", 50.0)};
    tank.source.values[3].questionable = true;
    tank.source.values[4].annotated = true;
  }

  RecordedResult recorded(const char* start, const char* end, BoundaryType boundary =
                                                                   BoundaryType::Inside,
                          size_t maxCount = 1000, const FilterExpr* filter = nullptr,
                          bool includeFiltered = false) {
    RecordedQuery q{.start = at(start), .end = at(end), .maxCount = maxCount,
                    .boundary = boundary, .filter = filter,
                    .includeFilteredValues = includeFiltered};
    return Stream(tank, kNow).recorded(q);
  }

  Point tank;
};

struct RecordedCase {
  const char* start;
  const char* end;
  BoundaryType boundary;
  std::vector<std::string> times;
};

class RecordedWindow : public ListedStream, public ::testing::WithParamInterface<RecordedCase> {};

TEST_P(RecordedWindow, ReturnsTheEventsOfTheWindow) {
  const RecordedCase& c = GetParam();
  EXPECT_EQ(times(recorded(c.start, c.end, c.boundary).values), c.times);
}

constexpr auto kInside = BoundaryType::Inside;
constexpr auto kOutside = BoundaryType::Outside;
constexpr auto kInterpolated = BoundaryType::Interpolated;

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordedWindow,
    ::testing::Values(
        // Both bounds inclusive.
        RecordedCase{"2024-03-01T10:10:00Z", "2024-03-01T10:30:00Z", kInside,
                     {"10:10:00", "10:20:00", "10:30:00"}},
        RecordedCase{"2024-03-01T10:05:00Z", "2024-03-01T10:25:00Z", kInside,
                     {"10:10:00", "10:20:00"}},
        RecordedCase{"2024-03-01T10:10:00Z", "2024-03-01T10:10:00Z", kInside, {"10:10:00"}},
        // End before start: time-descending.
        RecordedCase{"2024-03-01T10:30:00Z", "2024-03-01T10:10:00Z", kInside,
                     {"10:30:00", "10:20:00", "10:10:00"}},
        RecordedCase{"2024-03-01T09:00:00Z", "2024-03-01T09:30:00Z", kInside, {}},
        // Outside adds the neighbours beyond the bounds, unless an event lies on a bound.
        RecordedCase{"2024-03-01T10:05:00Z", "2024-03-01T10:25:00Z", kOutside,
                     {"10:00:00", "10:10:00", "10:20:00", "10:30:00"}},
        RecordedCase{"2024-03-01T10:10:00Z", "2024-03-01T10:30:00Z", kOutside,
                     {"10:10:00", "10:20:00", "10:30:00"}},
        RecordedCase{"2024-03-01T10:25:00Z", "2024-03-01T10:05:00Z", kOutside,
                     {"10:30:00", "10:20:00", "10:10:00", "10:00:00"}},
        RecordedCase{"2024-03-01T09:00:00Z", "2024-03-01T09:30:00Z", kOutside, {"10:00:00"}},
        RecordedCase{"2024-03-01T10:45:00Z", "2024-03-01T11:00:00Z", kOutside, {"10:40:00"}},
        RecordedCase{"2024-03-01T10:12:00Z", "2024-03-01T10:18:00Z", kOutside,
                     {"10:10:00", "10:20:00"}},
        // Interpolated puts values at the bounds, but not before the stream began.
        RecordedCase{"2024-03-01T10:05:00Z", "2024-03-01T10:15:00Z", kInterpolated,
                     {"10:05:00", "10:10:00", "10:15:00"}},
        RecordedCase{"2024-03-01T10:15:00Z", "2024-03-01T10:05:00Z", kInterpolated,
                     {"10:15:00", "10:10:00", "10:05:00"}},
        RecordedCase{"2024-03-01T09:00:00Z", "2024-03-01T10:05:00Z", kInterpolated,
                     {"10:00:00", "10:05:00"}},
        RecordedCase{"2024-03-01T10:10:00Z", "2024-03-01T10:20:00Z", kInterpolated,
                     {"10:10:00", "10:20:00"}}));

TEST_F(ListedStream, InterpolatedBoundsCarryTheStreamValue) {
  auto r = recorded("2024-03-01T10:05:00Z", "2024-03-01T10:15:00Z", kInterpolated).values;
  ASSERT_EQ(r.size(), 3u);
  EXPECT_DOUBLE_EQ(number(r[0]), 15);
  EXPECT_DOUBLE_EQ(number(r[2]), 20) << "held: the next event is bad";
}

TEST_F(ListedStream, MaxCountStopsInTheWindowsDirection) {
  auto forward = recorded("2024-03-01T10:00:00Z", "2024-03-01T11:00:00Z", kInside, 2);
  EXPECT_EQ(times(forward.values), (std::vector<std::string>{"10:00:00", "10:10:00"}));
  EXPECT_TRUE(forward.truncated);
  auto backward = recorded("2024-03-01T11:00:00Z", "2024-03-01T10:00:00Z", kInside, 2);
  EXPECT_EQ(times(backward.values), (std::vector<std::string>{"10:40:00", "10:30:00"}));
  EXPECT_FALSE(recorded("2024-03-01T10:00:00Z", "2024-03-01T11:00:00Z", kInside, 5).truncated);
}

TEST_F(ListedStream, FilterDropsOrMarksFailingValues) {
  auto filter = FilterExpr::parse("'.' >= 20", kNow);
  auto dropped = recorded("2024-03-01T10:00:00Z", "2024-03-01T11:00:00Z", kInside, 0, &*filter);
  EXPECT_EQ(times(dropped.values), (std::vector<std::string>{"10:10:00", "10:30:00", "10:40:00"}));

  auto marked =
      recorded("2024-03-01T10:00:00Z", "2024-03-01T11:00:00Z", kInside, 0, &*filter, true);
  ASSERT_EQ(times(marked.values), (std::vector<std::string>{"10:00:00", "10:10:00", "10:20:00",
                                                            "10:30:00", "10:40:00"}));
  EXPECT_TRUE(isState(marked.values[0], "Filtered"));
  EXPECT_TRUE(isState(marked.values[2], "Filtered"));

  // A run of failures is marked once, at its first value.
  auto high = FilterExpr::parse("'.' > 45", kNow);
  auto run = recorded("2024-03-01T10:00:00Z", "2024-03-01T11:00:00Z", kInside, 0, &*high, true);
  EXPECT_EQ(times(run.values), (std::vector<std::string>{"10:00:00", "10:40:00"}));
  EXPECT_TRUE(isState(run.values[0], "Filtered"));
}

TEST_F(ListedStream, InterpolatesBetweenHoldsOverBadAndStartsWithNoData) {
  Stream s(tank, kNow);
  PointValue exact = s.interpolated(at("2024-03-01T10:30:00Z"));
  EXPECT_DOUBLE_EQ(number(exact), 40);
  EXPECT_TRUE(exact.questionable) << "an event is returned as it is";
  EXPECT_DOUBLE_EQ(number(s.interpolated(at("2024-03-01T10:02:30Z"))), 12.5);
  EXPECT_DOUBLE_EQ(number(s.interpolated(at("2024-03-01T10:35:00Z"))), 45);
  EXPECT_DOUBLE_EQ(number(s.interpolated(at("2024-03-01T10:15:00Z"))), 20);
  EXPECT_TRUE(isState(s.interpolated(at("2024-03-01T10:25:00Z")), "I/O Timeout"));
  EXPECT_DOUBLE_EQ(number(s.interpolated(at("2024-03-01T11:30:00Z"))), 50);
  PointValue before = s.interpolated(at("2024-03-01T09:00:00Z"));
  EXPECT_TRUE(isState(before, "No Data"));
  EXPECT_EQ(before.time, at("2024-03-01T09:00:00Z"));

  PointValue between = s.valueAt(at("2024-03-01T10:05:00Z"));
  EXPECT_EQ(between.time, at("2024-03-01T10:05:00Z")) << "the resolved time comes back";
  EXPECT_EQ(between.unitsAbbreviation, "m");

  tank.step = true;
  EXPECT_DOUBLE_EQ(number(Stream(tank, kNow).interpolated(at("2024-03-01T10:05:00Z"))), 10);
}

TEST_F(ListedStream, InterpolatesIntegersToIntegersAndHoldsText) {
  Point counter = makePoint("COUNTER", PointType::Int32, server(), 2);
  counter.step = false;
  counter.source.values = {good("2024-03-01T10:00:00Z", int64_t{1}),
                           good("2024-03-01T10:10:00Z", int64_t{4})};
  ValueData v = Stream(counter, kNow).interpolated(at("2024-03-01T10:05:00Z")).value;
  ASSERT_TRUE(std::holds_alternative<int64_t>(v));
  EXPECT_EQ(std::get<int64_t>(v), 3);  // 2.5 rounded away from zero

  Point label = makePoint("LABEL", PointType::String, server(), 3);
  label.source.values = {good("2024-03-01T10:00:00Z", std::string("start")),
                         good("2024-03-01T10:10:00Z", std::string("stop"))};
  EXPECT_EQ(std::get<std::string>(
                Stream(label, kNow).interpolated(at("2024-03-01T10:09:00Z")).value),
            "start");
}

TEST_F(ListedStream, SnapshotIsTheLatestEventAtOrBeforeTheClock) {
  EXPECT_EQ(Stream(tank, kNow).snapshot().time, at("2024-03-01T10:40:00Z"));
  Stream earlier(tank, at("2024-03-01T10:35:00Z"));
  EXPECT_EQ(earlier.snapshot().time, at("2024-03-01T10:30:00Z"));
  EXPECT_EQ(earlier.size(), 4u) << "a point that is not Future ends at the clock";
  EXPECT_TRUE(earlier.recorded({.start = at("2024-03-01T10:35:00Z"),
                                .end = at("2024-03-01T11:00:00Z")})
                  .values.empty());
  tank.future = true;
  Stream future(tank, at("2024-03-01T10:35:00Z"));
  EXPECT_EQ(future.size(), 5u);
  EXPECT_EQ(future.snapshot().time, at("2024-03-01T10:30:00Z"));
  EXPECT_TRUE(isState(Stream(tank, at("2024-03-01T09:00:00Z")).snapshot(), "No Data"));
}

struct RetrievalCase {
  const char* time;
  RetrievalMode mode;
  const char* expected;  // hh:mm:ss, nullptr: none
};

class RecordedAt : public ListedStream, public ::testing::WithParamInterface<RetrievalCase> {};

TEST_P(RecordedAt, PicksTheEventTheModeSays) {
  auto v = Stream(tank, kNow).recordedAt(at(GetParam().time), GetParam().mode);
  if (!GetParam().expected) {
    EXPECT_FALSE(v);
    return;
  }
  ASSERT_TRUE(v);
  EXPECT_EQ(formatPiTime(v->time).substr(11, 8), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordedAt,
    ::testing::Values(RetrievalCase{"2024-03-01T10:10:00Z", RetrievalMode::Auto, "10:10:00"},
                      RetrievalCase{"2024-03-01T10:15:00Z", RetrievalMode::Auto, "10:10:00"},
                      RetrievalCase{"2024-03-01T10:10:00Z", RetrievalMode::Before, "10:00:00"},
                      RetrievalCase{"2024-03-01T10:10:00Z", RetrievalMode::AtOrAfter, "10:10:00"},
                      RetrievalCase{"2024-03-01T10:10:00Z", RetrievalMode::After, "10:20:00"},
                      RetrievalCase{"2024-03-01T10:15:00Z", RetrievalMode::Exact, nullptr},
                      RetrievalCase{"2024-03-01T09:00:00Z", RetrievalMode::AtOrBefore, nullptr},
                      RetrievalCase{"2024-03-01T11:00:00Z", RetrievalMode::After, nullptr}));

TEST_F(ListedStream, InterpolatedRangeWalksEitherWay) {
  Stream s(tank, kNow);
  auto forward = s.interpolatedRange(at("2024-03-01T10:00:00Z"), at("2024-03-01T10:15:00Z"),
                                     minutes(5));
  ASSERT_TRUE(forward);
  EXPECT_EQ(times(*forward),
            (std::vector<std::string>{"10:00:00", "10:05:00", "10:10:00", "10:15:00"}));
  EXPECT_DOUBLE_EQ(number((*forward)[1]), 15);

  for (auto interval : {-minutes(5), minutes(5)}) {
    auto backward =
        s.interpolatedRange(at("2024-03-01T10:15:00Z"), at("2024-03-01T10:00:00Z"), interval);
    ASSERT_TRUE(backward);
    EXPECT_EQ(times(*backward),
              (std::vector<std::string>{"10:15:00", "10:10:00", "10:05:00", "10:00:00"}));
  }

  auto filter = FilterExpr::parse("'.' > 12", kNow);
  auto filtered = s.interpolatedRange(at("2024-03-01T10:00:00Z"), at("2024-03-01T10:15:00Z"),
                                      minutes(5), &*filter);
  EXPECT_EQ(times(*filtered), (std::vector<std::string>{"10:05:00", "10:10:00", "10:15:00"}));

  std::string error;
  EXPECT_FALSE(s.interpolatedRange(at("2024-03-01T10:00:00Z"), at("2024-03-01T11:00:00Z"),
                                   PiTicks(0), nullptr, false, {}, 150000, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(s.interpolatedRange(at("2024-03-01T10:00:00Z"), at("2024-03-01T11:00:00Z"),
                                   seconds(1), nullptr, false, {}, 100, &error));
  EXPECT_NE(error.find("3601"), std::string::npos) << error;
}

TEST(PlotValues, KeepsFirstLastExtremesAndTheBadEventOfEachInterval) {
  Point p = makePoint("TREND", PointType::Float64, server(), 4);
  p.step = false;
  // One interval: 1 (first), 9 (highest), 0 (lowest), bad, 5, 3 (last).
  p.source.values = {good("2024-03-01T10:01:00Z", 1.0), good("2024-03-01T10:02:00Z", 9.0),
                     good("2024-03-01T10:03:00Z", 0.0),
                     badValue("2024-03-01T10:04:00Z", "Shutdown"),
                     good("2024-03-01T10:05:00Z", 5.0), good("2024-03-01T10:06:00Z", 3.0)};
  Stream s(p, kNow);
  auto one = s.plot(at("2024-03-01T10:00:00Z"), at("2024-03-01T10:10:00Z"), 1);
  // No value at 10:00: the stream had not begun; the held value closes the window at 10:10.
  EXPECT_EQ(times(one), (std::vector<std::string>{"10:01:00", "10:02:00", "10:03:00", "10:04:00",
                                                  "10:06:00", "10:10:00"}));
  auto reversed = s.plot(at("2024-03-01T10:10:00Z"), at("2024-03-01T10:00:00Z"), 1);
  EXPECT_EQ(times(reversed).front(), "10:10:00");
  EXPECT_EQ(times(reversed).back(), "10:01:00");
  // Two intervals of five minutes: every event is first, last or an extreme of its interval.
  auto two = s.plot(at("2024-03-01T10:00:00Z"), at("2024-03-01T10:10:00Z"), 2);
  EXPECT_EQ(two.size(), 7u);
  EXPECT_EQ(s.plot(at("2024-03-01T10:02:30Z"), at("2024-03-01T10:03:30Z"), 1).front().time,
            at("2024-03-01T10:02:30Z"))
      << "interpolated at a start inside the stream";
  // More intervals than events: each event once, and no time spent on the empty intervals.
  EXPECT_EQ(times(s.plot(at("2024-03-01T10:00:00Z"), at("2024-03-01T10:10:00Z"), 2000000000)),
            (std::vector<std::string>{"10:01:00", "10:02:00", "10:03:00", "10:04:00", "10:05:00",
                                      "10:06:00", "10:10:00"}));
}

// ---- generated streams -------------------------------------------------------------------

Point generatedPoint(PointType type, Generator g, int32_t id = 10) {
  Point p = makePoint("GEN" + std::to_string(id), type, server(), id);
  p.digitalStates = {{"Stopped", 0, false}, {"Running", 1, false}, {"Tripped", 2, false}};
  p.source.generator = std::move(g);
  return p;
}

const PiTime kOrigin = at("2024-01-01T00:00:00Z");

TEST(GeneratedStream, ValuesFollowTheirKindAndRepeatAcrossCalls) {
  Point sine = generatedPoint(PointType::Float64, {.kind = GeneratorKind::Sinusoid,
                                                   .origin = kOrigin, .step = minutes(1),
                                                   .period = 3600, .amplitude = 50, .offset = 100});
  Stream s(sine, kNow);
  EXPECT_DOUBLE_EQ(number(s.event(15)), 150);  // a quarter period
  EXPECT_NEAR(number(s.event(45)), 50, 1e-9);
  EXPECT_EQ(s.event(15).time, kOrigin + minutes(15));

  Point ramp = generatedPoint(PointType::Int32, {.kind = GeneratorKind::Ramp, .origin = kOrigin,
                                                 .step = minutes(1), .period = 600, .offset = 5,
                                                 .slope = 2});
  Stream r(ramp, kNow);
  EXPECT_EQ(std::get<int64_t>(r.event(3).value), 11);
  EXPECT_EQ(std::get<int64_t>(r.event(10).value), 5) << "starts over every period";

  Point digital = generatedPoint(PointType::Digital,
                                 {.kind = GeneratorKind::DigitalCycle, .origin = kOrigin});
  EXPECT_EQ(std::get<DigitalState>(Stream(digital, kNow).event(4).value).name, "Running");

  Point text = generatedPoint(PointType::String, {.kind = GeneratorKind::TextCycle,
                                                  .origin = kOrigin, .texts = {"A", "B", "C"}});
  EXPECT_EQ(std::get<std::string>(Stream(text, kNow).event(7).value), "B");

  Point walk = generatedPoint(PointType::Float64, {.kind = GeneratorKind::RandomWalk,
                                                   .origin = kOrigin, .amplitude = 10,
                                                   .offset = 50, .seed = 7});
  Point otherSeed = walk;
  otherSeed.source.generator->seed = 8;
  Stream w(walk, kNow), w2(walk, kNow), o(otherSeed, kNow);
  int differs = 0;
  double previous = number(w.event(0));
  bool moves = false;
  for (uint64_t i = 0; i < 5000; i += 7) {
    PointValue v = w.event(i);
    EXPECT_EQ(v, w2.event(i));
    EXPECT_GE(number(v), 40);
    EXPECT_LE(number(v), 60);
    differs += number(v) != number(o.event(i)) ? 1 : 0;
    moves = moves || number(v) != previous;
  }
  EXPECT_GT(differs, 700) << "the seed changes the walk";
  EXPECT_TRUE(moves);
}

TEST(GeneratedStream, FlagsFallOnEveryNthEvent) {
  Point p = generatedPoint(PointType::Float32,
                           {.kind = GeneratorKind::Ramp, .origin = kOrigin,
                            .bad = {.every = 5, .phase = 2},
                            .badStates = {"Bad Input", "Shutdown"},
                            .questionable = {.every = 3}, .annotated = {.every = 4, .phase = 1}});
  Stream s(p, kNow);
  EXPECT_TRUE(isState(s.event(2), "Bad Input"));
  EXPECT_TRUE(isState(s.event(7), "Shutdown"));
  EXPECT_TRUE(isState(s.event(12), "Bad Input"));
  EXPECT_TRUE(s.event(3).good);
  EXPECT_TRUE(s.event(6).questionable);
  EXPECT_FALSE(s.event(7).questionable);
  EXPECT_TRUE(s.event(5).annotated);
  EXPECT_FALSE(s.event(5).substituted);
}

TEST(GeneratedStream, AnswersFarIntoAStreamTooLongToHold) {
  // One event a second since 2000: about 760 million events up to the clock.
  Point p = generatedPoint(PointType::Float64, {.kind = GeneratorKind::Ramp,
                                                .origin = at("2000-01-01T00:00:00Z"),
                                                .step = seconds(1), .period = 0});
  Stream s(p, kNow);
  uint64_t expected = static_cast<uint64_t>((kNow - at("2000-01-01T00:00:00Z")) / seconds(1)) + 1;
  EXPECT_EQ(s.size(), expected);
  EXPECT_EQ(s.lowerBound(at("2024-03-01T11:00:00.5Z")), expected - 3600);
  EXPECT_EQ(s.lowerBound(at("2024-03-01T11:00:00Z"), true), expected - 3600);

  auto page = s.recorded({.start = at("2024-03-01T11:00:00Z"), .end = kNow, .maxCount = 3000});
  ASSERT_EQ(page.values.size(), 3000u);
  EXPECT_TRUE(page.truncated);
  EXPECT_DOUBLE_EQ(number(page.values[0]), static_cast<double>(expected - 3601));
  EXPECT_EQ(page.values.back().time, at("2024-03-01T11:49:59Z"));
  EXPECT_EQ(s.snapshot().time, kNow);
  EXPECT_DOUBLE_EQ(number(s.interpolated(at("2024-03-01T11:59:59.5Z"))),
                   static_cast<double>(expected - 1) - 0.5);
  EXPECT_EQ(s.recorded({.start = kNow + hours(1), .end = kNow + hours(2)}).values.size(), 0u);

  p.source.generator->count = 10;
  EXPECT_EQ(Stream(p, kNow).size(), 10u) << "a count ends the stream";
}

// ---- points and the store ----------------------------------------------------------------

TEST(PointTypes, NamesRoundTripIgnoringCase) {
  for (auto type : {PointType::Float16, PointType::Float32, PointType::Float64, PointType::Int16,
                    PointType::Int32, PointType::Digital, PointType::String, PointType::Timestamp,
                    PointType::Blob}) {
    std::string name(pointTypeName(type));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(pointTypeFromName(name), type) << name;
  }
  EXPECT_FALSE(pointTypeFromName("Float"));
  EXPECT_TRUE(isNumeric(PointType::Int16));
  EXPECT_FALSE(isNumeric(PointType::Digital));
  EXPECT_FALSE(isNumeric(PointType::Timestamp));
}

TEST(PointAttributes, ClassicInTheColumnTableOrderFollowingTheFields) {
  const auto names = pointAttributeNames("classic");
  EXPECT_EQ(names.front(), "tag");
  EXPECT_EQ(names[1], "archiving");
  EXPECT_EQ(names.back(), "ptclassrev");

  Point p = makePoint("Pump1.State", PointType::Digital, server(), 42);
  p.descriptor = "Pump state";
  p.digitalSetName = "PumpStates";
  p.step = true;
  refreshAttributes(p);
  ASSERT_EQ(p.attributes.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(p.attributes[i].first, names[i]);
  EXPECT_EQ(std::get<std::string>(*p.attribute("TAG")), "Pump1.State");
  EXPECT_EQ(std::get<std::string>(*p.attribute("descriptor")), "Pump state");
  EXPECT_EQ(std::get<std::string>(*p.attribute("pointtype")), "Digital");
  EXPECT_EQ(std::get<std::string>(*p.attribute("digitalset")), "PumpStates");
  EXPECT_EQ(std::get<bool>(*p.attribute("step")), true);
  EXPECT_EQ(std::get<int64_t>(*p.attribute("pointid")), 42);
  EXPECT_EQ(formatPiTime(std::get<PiTime>(*p.attribute("creationdate"))), "2020-01-01T00:00:00Z");
  EXPECT_EQ(p.attribute("nosuch"), nullptr);

  setAttribute(p, "exdesc", std::string("interface text"));
  refreshAttributes(p);
  EXPECT_EQ(std::get<std::string>(*p.attribute("exdesc")), "interface text")
      << "an attribute set by hand survives a refresh";
  EXPECT_EQ(p.path, "\\\\PISRV01\\Pump1.State");
}

// What a point of each class lists: a class's own attributes come and go with it, values set by
// hand on attributes both classes have stay.
TEST(PointAttributes, APointListsWhatItsClassHas) {
  struct Case {
    const char* pointClass;
    std::vector<const char*> has, lacks;
  } cases[] = {
      {"base", {"tag", "exdesc", "creationdate", "step", "future", "ptclassid"},
       {"location1", "userint1", "instrumenttag", "zerobias", "CalcMode"}},
      {"classic", {"exdesc", "location1", "location5", "userreal2", "squareroot", "instrumenttag"},
       {"zerobias", "CalcMode", "ChartType", "action1"}},
      {"TOTALIZER", {"exdesc", "zerobias", "CalcMode", "Period"}, {"location1", "userint1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointClass);
    Point p = makePoint("P", PointType::Float32, server(), 7);
    ASSERT_TRUE(setAttribute(p, "exdesc", std::string("kept")));
    ASSERT_TRUE(setAttribute(p, "location1", int64_t{3}));
    p.pointClass = c.pointClass;
    refreshAttributes(p);
    EXPECT_EQ(p.attributes.size(), pointAttributeNames(c.pointClass).size());
    for (const char* name : c.has) EXPECT_NE(p.attribute(name), nullptr) << name;
    for (const char* name : c.lacks) EXPECT_EQ(p.attribute(name), nullptr) << name;
    EXPECT_EQ(std::get<std::string>(*p.attribute("exdesc")), "kept");
    EXPECT_EQ(std::get<std::string>(*p.attribute("ptclassname")), *pointClassName(c.pointClass));
    EXPECT_FALSE(setAttribute(p, "ChartType", int64_t{1})) << "no class here has it";
  }
  EXPECT_TRUE(pointAttributeNames("SQC_Alarm").empty());
}

TEST(PointAttributes, ValuesMustFitTheAttributesType) {
  struct Case {
    const char* name;
    AttributeValue value;
    bool taken;
    AttributeValue held;  // when taken
  } cases[] = {
      {"location1", 4.0, true, int64_t{4}},
      {"location1", 4.5, false, {}},
      {"location1", std::string("4"), false, {}},
      {"span", int64_t{20}, true, 20.0},
      {"span", true, false, {}},
      {"compressing", false, true, false},
      {"compressing", 0.0, false, {}},
      {"exdesc", 1.0, false, {}},
      {"changedate", std::string("2024-01-01T00:00:00Z"), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Point p = makePoint("P", PointType::Float32, server(), 7);
    const AttributeValue before = *p.attribute(c.name);
    EXPECT_EQ(setAttribute(p, c.name, c.value), c.taken);
    EXPECT_EQ(*p.attribute(c.name), c.taken ? c.held : before);
  }
}

TEST(PointWebIds, AreShapedAsThePeersAndDistinct) {
  std::string a = pointWebId(server().id, 1, "\\\\PISRV01\\A"),
              b = pointWebId(server().id, 2, "\\\\PISRV01\\B");
  EXPECT_EQ(a.substr(0, 4), "F1DP");
  EXPECT_EQ(a.size(), 4u + 22 + 6 + 12) << "the payload PISRV01\\A is 9 bytes";
  EXPECT_EQ(a.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(0, 26), b.substr(0, 26)) << "the server part is shared";
  EXPECT_NE(a, pointWebId("00000000-0000-0000-0000-000000000001", 1, "\\\\PISRV01\\A"));
}

TEST(PointStoreLookups, FindByNameIgnoringCaseAndByWebIdAndListInNameOrder) {
  PointStore store;
  for (auto [name, id] : std::initializer_list<std::pair<const char*, int32_t>>{
           {"sinusoid", 1}, {"CDT158", 2}, {"Ba:Temp.1", 3}, {"ba:level.1", 4}, {"SINUSOID", 5}})
    store.add(makePoint(name, PointType::Float32, server(), id));
  store.finish();

  ASSERT_EQ(store.size(), 4u) << "a second point of one name replaces the first";
  std::vector<std::string> names;
  for (const auto& p : store.points()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ba:level.1", "Ba:Temp.1", "CDT158", "SINUSOID"}));
  ASSERT_TRUE(store.findByName("Sinusoid"));
  EXPECT_EQ(store.findByName("Sinusoid")->id, 5);
  EXPECT_EQ(store.findByName("BA:TEMP.1")->id, 3);
  EXPECT_EQ(store.findByName("BA:TEMP"), nullptr);
  const Point* cdt = store.findByName("cdt158");
  EXPECT_EQ(store.findByWebId(cdt->webId), cdt);
  EXPECT_EQ(store.findByWebId(pointWebId(server().id, 1, "\\\\PISRV01\\sinusoid")), nullptr)
      << "replaced";
  EXPECT_EQ(store.findById(2), cdt);
  EXPECT_EQ(store.findById(1), nullptr) << "replaced";
  EXPECT_EQ(store.findByWebId(""), nullptr);

  EXPECT_EQ(store.match("ba*"), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(store.match(""), (std::vector<size_t>{0, 1, 2, 3}));
  EXPECT_EQ(store.match("*").size(), 4u);

  PointStore listed;
  Point unordered = makePoint("UNORDERED", PointType::Float64, server(), 9);
  unordered.source.values = {good("2024-03-01T10:20:00Z", 3.0), good("2024-03-01T10:00:00Z", 1.0),
                             good("2024-03-01T10:10:00Z", 2.0)};
  listed.add(std::move(unordered));
  listed.finish();
  auto r = Stream(*listed.findByName("unordered"), kNow)
               .recorded({.start = at("2024-03-01T10:05:00Z"), .end = kNow});
  EXPECT_EQ(times(r.values), (std::vector<std::string>{"10:10:00", "10:20:00"}))
      << "listed values are put in time order";

  auto resolve = store.resolver(kNow);
  EXPECT_FALSE(resolve("nosuch", kNow));
  EXPECT_TRUE(resolve("cdt158", kNow)) << "a point without values answers No Data";
}

struct NameFilterCase {
  const char* pattern;
  const char* name;
  bool fits;
};

class NameFilter : public ::testing::TestWithParam<NameFilterCase> {};

TEST_P(NameFilter, MatchesStarAndQuestionMarkIgnoringCase) {
  EXPECT_EQ(matchNameFilter(GetParam().pattern, GetParam().name), GetParam().fits)
      << GetParam().pattern << " / " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameFilter,
    ::testing::Values(NameFilterCase{"sinusoid", "SINUSOID", true},
                      NameFilterCase{"sinus", "SINUSOID", false},
                      NameFilterCase{"sin*", "SINUSOID", true},
                      NameFilterCase{"*oid", "SINUSOID", true},
                      NameFilterCase{"*s*s*", "SINUSOID", true},
                      NameFilterCase{"*s*s*s*", "SINUSOID", false},
                      NameFilterCase{"s?nusoid", "SINUSOID", true},
                      NameFilterCase{"s?usoid", "SINUSOID", false},
                      NameFilterCase{"cdt???", "CDT158", true},
                      NameFilterCase{"cdt???", "CDT1580", false},
                      NameFilterCase{"**", "", true}, NameFilterCase{"?", "", false},
                      NameFilterCase{"a*b*c", "aXbYbZc", true},
                      NameFilterCase{"a*b*c", "aXbYbZ", false}));

}  // namespace
