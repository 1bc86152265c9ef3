// Times read in the server's zone or the request's timeZone: zone-less, Z and offset times, the
// t and y windows, and intervals and summary durations stepping across the daylight-saving
// changes of America/Chicago in 2024 (10 March and 3 November, 02:00 local); then the stream
// routes of a Chicago server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "piwebsim/filterexpr.h"
#include "piwebsim/pitime.h"
#include "piwebsim/summary.h"
#include "sim_test.h"

namespace {

using piwebsim::formatPiTime;
using piwebsim::parsePiSpan;
using piwebsim::parsePiTime;
using piwebsim::PiTime;
using piwebsim::Zone;

PiTime utc(const char* iso) { return *parsePiTime(iso, PiTime{}); }

Zone zone(const char* name) {
  auto found = Zone::named(name);
  if (!found) throw std::runtime_error(std::string("no zone ") + name);
  return *found;
}

TEST(ZoneNames, KnowsUtcAndIanaNamesOnly) {
  for (const char* name : {"UTC", "utc", "America/Chicago", "Europe/Berlin", "Asia/Kolkata"})
    EXPECT_TRUE(Zone::named(name)) << name;
  for (const char* name : {"", "Mars/Olympus_Mons", "Etc/Unknown", "America/Chicag", "+05:00x"})
    EXPECT_FALSE(Zone::named(name)) << name;
  EXPECT_TRUE(Zone::named("utc")->isUtc());
  EXPECT_EQ(Zone::named("America/Chicago")->name(), "America/Chicago");
}

TEST(ZoneScenario, NamesTheServersZone) {
  std::string error;
  auto chicago = piwebsim::loadScenario("builtin:chicago", &error);
  ASSERT_TRUE(chicago) << error;
  EXPECT_EQ(chicago->serverTimeZone.name(), "America/Chicago");
  auto plant = piwebsim::loadScenario("builtin:default", &error);
  ASSERT_TRUE(plant) << error;
  EXPECT_TRUE(plant->serverTimeZone.isUtc());
  // The same points, and the shift changes read on the server's wall clock.
  const piwebsim::PointStore& points = *chicago->dataServers.at(0).points;
  EXPECT_EQ(points.size(), plant->dataServers.at(0).points->size() + 1);
  const piwebsim::Point* shift = points.findByName("Plant.Shift");
  ASSERT_TRUE(shift);
  std::vector<std::string> times;
  for (const auto& v : shift->source.values) times.push_back(formatPiTime(v.time));
  EXPECT_EQ(times, (std::vector<std::string>{"2024-03-09T12:00:00Z", "2024-03-10T00:00:00Z",
                                             "2024-03-10T11:00:00Z", "2024-03-10T23:00:00Z",
                                             "2024-03-11T11:00:00Z"}));

  EXPECT_FALSE(piwebsim::parseScenario(R"({"serverTimeZone": "Central"})", &error));
  EXPECT_EQ(error, "scenario: serverTimeZone: unknown time zone 'Central' (UTC or a name such "
                   "as America/Chicago)");
  EXPECT_FALSE(piwebsim::parseScenario(R"({"serverTimeZone": 6})", &error));
}

struct ZoneTimeCase {
  const char* zone;
  const char* clock;
  const char* text;
  const char* expected;
};

class ZoneTime : public ::testing::TestWithParam<ZoneTimeCase> {};

TEST_P(ZoneTime, ReadsZoneLessTimesInTheZone) {
  const ZoneTimeCase& c = GetParam();
  std::string error;
  auto time = parsePiTime(c.text, utc(c.clock), &error, zone(c.zone));
  ASSERT_TRUE(time) << error;
  EXPECT_EQ(formatPiTime(*time), c.expected) << c.zone << " " << c.text;
}

constexpr const char* kWinter = "2024-03-01T12:00:00Z";  // 06:00 CST
// 22:00 CDT on 10 March: still "today" there, already 11 March in UTC.
constexpr const char* kChangeEvening = "2024-03-11T03:00:00Z";
constexpr const char* kAfterChange = "2024-03-11T12:00:00Z";  // 07:00 CDT

INSTANTIATE_TEST_SUITE_P(
    Cases, ZoneTime,
    ::testing::Values(
        // Zone-less wall times, a date alone, and times that name their instant.
        ZoneTimeCase{"UTC", kWinter, "2024-03-01T00:00:00", "2024-03-01T00:00:00Z"},
        ZoneTimeCase{"America/Chicago", kWinter, "2024-03-01T00:00:00", "2024-03-01T06:00:00Z"},
        ZoneTimeCase{"America/Chicago", kWinter, "2024-07-01 00:00", "2024-07-01T05:00:00Z"},
        ZoneTimeCase{"America/Chicago", kWinter, "2024-03-01", "2024-03-01T06:00:00Z"},
        ZoneTimeCase{"Asia/Kolkata", kWinter, "2024-03-01T00:00:00", "2024-02-29T18:30:00Z"},
        ZoneTimeCase{"America/Chicago", kWinter, "2024-03-01T00:00:00Z", "2024-03-01T00:00:00Z"},
        ZoneTimeCase{"America/Chicago", kWinter, "2024-03-01T00:00:00+02:00",
                     "2024-02-29T22:00:00Z"},
        ZoneTimeCase{"America/Chicago", kWinter, "2024-03-01T00:00:00-1h",
                     "2024-03-01T05:00:00Z"},
        // Wall times the changes skip (read with the offset before) and repeat (the first).
        ZoneTimeCase{"America/Chicago", kWinter, "2024-03-10T02:30:00", "2024-03-10T08:30:00Z"},
        ZoneTimeCase{"America/Chicago", kWinter, "2024-03-10T03:30:00", "2024-03-10T08:30:00Z"},
        ZoneTimeCase{"America/Chicago", kWinter, "2024-11-03T01:30:00", "2024-11-03T06:30:00Z"},
        // t and y are local midnights; on the evening of the change UTC is a day ahead.
        ZoneTimeCase{"UTC", kChangeEvening, "t", "2024-03-11T00:00:00Z"},
        ZoneTimeCase{"America/Chicago", kChangeEvening, "t", "2024-03-10T06:00:00Z"},
        ZoneTimeCase{"America/Chicago", kChangeEvening, "y", "2024-03-09T06:00:00Z"},
        ZoneTimeCase{"America/Chicago", kAfterChange, "today", "2024-03-11T05:00:00Z"},
        ZoneTimeCase{"America/Chicago", kAfterChange, "yesterday", "2024-03-10T06:00:00Z"},
        // Hours are fixed lengths: nine hours after midnight of the change day is 10:00 CDT.
        ZoneTimeCase{"UTC", kChangeEvening, "t+9h", "2024-03-11T09:00:00Z"},
        ZoneTimeCase{"America/Chicago", kChangeEvening, "t+9h", "2024-03-10T15:00:00Z"},
        // Days are calendar days: the wall clock is kept across the change.
        ZoneTimeCase{"America/Chicago", kChangeEvening, "t+1d", "2024-03-11T05:00:00Z"},
        ZoneTimeCase{"America/Chicago", kAfterChange, "*-2d", "2024-03-09T13:00:00Z"},
        ZoneTimeCase{"America/Chicago", kAfterChange, "*-1w+2h", "2024-03-04T15:00:00Z"},
        ZoneTimeCase{"UTC", kAfterChange, "*-2d", "2024-03-09T12:00:00Z"},
        ZoneTimeCase{"America/Chicago", kAfterChange, "y+1.5h", "2024-03-10T07:30:00Z"}));

struct StepCase {
  const char* zone;
  const char* start;
  const char* end;
  const char* interval;
  std::vector<const char*> times;
};

class ZoneSteps : public ::testing::TestWithParam<StepCase> {};

std::vector<std::string> steps(const StepCase& c) {
  auto span = parsePiSpan(c.interval);
  EXPECT_TRUE(span) << c.interval;
  Zone z = zone(c.zone);
  PiTime start = utc(c.start), end = utc(c.end);
  std::vector<std::string> out;
  auto count = piwebsim::stepCount(start, end, *span, z);
  piwebsim::PiSpan step = piwebsim::towards(start, end, *span);
  for (std::uint64_t k = 0; k < count && k < 100; ++k)
    out.push_back(formatPiTime(piwebsim::stepTime(start, step, std::int64_t(k), z)));
  return out;
}

TEST_P(ZoneSteps, StepCalendarDaysInTheZone) {
  const StepCase& c = GetParam();
  EXPECT_EQ(steps(c), std::vector<std::string>(c.times.begin(), c.times.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZoneSteps,
    ::testing::Values(
        // The help's example moved to Chicago's change: after it the stamps move by the hour,
        // unless the zone is UTC.
        StepCase{"America/Chicago", "2024-03-09T14:00:00Z", "2024-03-11T14:00:00Z", "1d",
                 {"2024-03-09T14:00:00Z", "2024-03-10T13:00:00Z", "2024-03-11T13:00:00Z"}},
        StepCase{"UTC", "2024-03-09T14:00:00Z", "2024-03-11T14:00:00Z", "1d",
                 {"2024-03-09T14:00:00Z", "2024-03-10T14:00:00Z", "2024-03-11T14:00:00Z"}},
        // The last calendar day ends before a window end that 24-hour days would reach.
        StepCase{"America/Chicago", "2024-03-09T14:00:00Z", "2024-03-11T13:30:00Z", "1d",
                 {"2024-03-09T14:00:00Z", "2024-03-10T13:00:00Z", "2024-03-11T13:00:00Z"}},
        StepCase{"UTC", "2024-03-09T14:00:00Z", "2024-03-11T13:30:00Z", "1d",
                 {"2024-03-09T14:00:00Z", "2024-03-10T14:00:00Z"}},
        // Backwards, and with a negative interval.
        StepCase{"America/Chicago", "2024-03-11T13:00:00Z", "2024-03-09T14:00:00Z", "-1d",
                 {"2024-03-11T13:00:00Z", "2024-03-10T13:00:00Z", "2024-03-09T14:00:00Z"}},
        // Autumn: the day of the change has 25 hours.
        StepCase{"America/Chicago", "2024-11-02T12:00:00Z", "2024-11-04T13:00:00Z", "1d",
                 {"2024-11-02T12:00:00Z", "2024-11-03T13:00:00Z", "2024-11-04T13:00:00Z"}},
        StepCase{"America/Chicago", "2024-03-04T06:00:00Z", "2024-03-18T06:00:00Z", "1w",
                 {"2024-03-04T06:00:00Z", "2024-03-11T05:00:00Z", "2024-03-18T05:00:00Z"}},
        // Hours keep their length through the skipped hour; days and hours mix.
        StepCase{"America/Chicago", "2024-03-10T07:00:00Z", "2024-03-10T10:00:00Z", "1h",
                 {"2024-03-10T07:00:00Z", "2024-03-10T08:00:00Z", "2024-03-10T09:00:00Z",
                  "2024-03-10T10:00:00Z"}},
        StepCase{"America/Chicago", "2024-03-09T06:00:00Z", "2024-03-11T17:00:00Z", "1d6h",
                 {"2024-03-09T06:00:00Z", "2024-03-10T12:00:00Z", "2024-03-11T17:00:00Z"}}));

// A point with a value on every hour, for counts per summary interval.
piwebsim::Point hourly() {
  piwebsim::DataServer server;
  server.name = "PISRV01";
  server.id = "5a0e8c4b-1f0e-4c3a-9a61-2b7d0b0c9e11";
  piwebsim::Point p = piwebsim::makePoint("HOURLY", piwebsim::PointType::Float64, server, 1);
  for (int h = 0; h < 96; ++h)
    p.source.values.push_back(piwebsim::PointValue{
        .time = utc("2024-03-09T00:00:00Z") + std::chrono::hours(h), .value = double(h)});
  return p;
}

TEST(ZoneSummaries, DurationsOfDaysFollowTheCalendar) {
  piwebsim::Point point = hourly();
  piwebsim::Stream stream(point, utc("2024-03-13T00:00:00Z"));
  struct Case {
    const char* zone;
    std::vector<std::string> stamps;
    std::vector<long> counts;
  };
  for (const Case& c : {Case{"America/Chicago",
                             {"2024-03-09T06:00:00Z", "2024-03-10T06:00:00Z",
                              "2024-03-11T05:00:00Z"},
                             {24, 23, 25}},  // the last interval holds its end
                        Case{"UTC",
                             {"2024-03-09T06:00:00Z", "2024-03-10T06:00:00Z",
                              "2024-03-11T06:00:00Z"},
                             {24, 24, 24}}}) {
    piwebsim::SummaryQuery q;
    q.zone = zone(c.zone);
    q.start = utc("2024-03-09T06:00:00Z");  // midnight in Chicago
    q.end = utc("2024-03-12T05:00:00Z");    // midnight three days on
    q.types = piwebsim::kSummaryCount;
    q.duration = parsePiSpan("1d");
    auto items = piwebsim::summarize(stream, q);
    ASSERT_TRUE(items);
    std::vector<std::string> stamps;
    std::vector<long> counts;
    for (const auto& item : *items) {
      stamps.push_back(formatPiTime(item.value.time));
      counts.push_back(long(std::get<std::int64_t>(item.value.value)));
    }
    EXPECT_EQ(stamps, c.stamps) << c.zone;
    EXPECT_EQ(counts, c.counts) << c.zone;
  }
}

TEST(ZoneFilters, ReadTimeLiteralsInTheZone) {
  // A Timestamp value against a zone-less literal: midnight in Chicago is 06:00Z.
  piwebsim::PointValue at5{.time = utc("2024-03-01T05:00:00Z"),
                           .value = utc("2024-03-01T05:00:00Z")};
  for (auto [name, passes] : {std::pair{"UTC", true}, std::pair{"America/Chicago", false}}) {
    auto filter = piwebsim::FilterExpr::parse("'.' >= '2024-03-01T00:00:00'",
                                              utc("2024-03-01T12:00:00Z"), nullptr, zone(name));
    ASSERT_TRUE(filter) << name;
    EXPECT_EQ(filter->passes(at5, {}), passes) << name;
  }
}

// ---- routes of a Chicago server -----------------------------------------------------------

// A Chicago server with one future point (not cut by the route client's clock): a value on
// every hour from 9 March 2024 00:00 local on, the count of hours since then.
constexpr char kChicago[] = R"({"serverTimeZone": "America/Chicago", "dataServers": [
  {"name": "PISRV01", "points": [
    {"name": "HOURLY", "pointType": "Float64", "future": true,
     "values": {"kind": "ramp", "origin": "2024-03-09T00:00:00", "step": "1h",
                "period": 31536000, "slope": 1}}]}]})";

std::vector<std::string> stamps(const piwebsim::Reply& reply, bool summary = false) {
  std::vector<std::string> out;
  auto doc = parse(reply.body);
  for (const auto& item : doc["Items"].GetArray())
    out.push_back(str(summary ? item["Value"]["Timestamp"] : item["Timestamp"]));
  return out;
}

struct RouteCase {
  const char* label;
  const char* query;  // after /streams/{webId}/
  std::vector<const char*> stamps;
};

class ChicagoRoutes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ChicagoRoutes, ReadTimesInTheServerZoneOrTimeZone) {
  static const RouteClient routes(kChicago);
  const RouteCase& c = GetParam();
  std::string query = c.query;
  auto reply = routes.get("/piwebapi/streams/" + routes.webIdOf("HOURLY") + "/" + query);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(stamps(reply, query.rfind("summary", 0) == 0),
            std::vector<std::string>(c.stamps.begin(), c.stamps.end()))
      << reply.body;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChicagoRoutes,
    ::testing::Values(
        // The generator's zone-less origin is Chicago midnight: the first event lies at 06:00Z.
        RouteCase{"OriginInServerZone",
                  "recorded?startTime=2024-03-09T00:00:00Z&endTime=2024-03-09T07:00:00Z",
                  {"2024-03-09T06:00:00Z", "2024-03-09T07:00:00Z"}},
        RouteCase{"ZoneLessInServerZone",
                  "interpolated?startTime=2024-03-09T12:00:00&endTime=2024-03-11T12:00:00"
                  "&interval=1d",
                  {"2024-03-09T18:00:00Z", "2024-03-10T17:00:00Z", "2024-03-11T17:00:00Z"}},
        RouteCase{"ZoneLessInTimeZone",
                  "interpolated?startTime=2024-03-09T12:00:00&endTime=2024-03-11T12:00:00"
                  "&interval=1d&timeZone=UTC",
                  {"2024-03-09T12:00:00Z", "2024-03-10T12:00:00Z", "2024-03-11T12:00:00Z"}},
        RouteCase{"ZonedStepsInServerZone",
                  "interpolated?startTime=2024-03-09T14:00:00Z&endTime=2024-03-11T14:00:00Z"
                  "&interval=1d",
                  {"2024-03-09T14:00:00Z", "2024-03-10T13:00:00Z", "2024-03-11T13:00:00Z"}},
        RouteCase{"ZonedStepsInTimeZone",
                  "interpolated?startTime=2024-03-09T14:00:00Z&endTime=2024-03-11T14:00:00Z"
                  "&interval=1d&timeZone=UTC",
                  {"2024-03-09T14:00:00Z", "2024-03-10T14:00:00Z", "2024-03-11T14:00:00Z"}},
        RouteCase{"SummaryDurationInServerZone",
                  "summary?startTime=2024-03-09&endTime=2024-03-12&summaryDuration=1d"
                  "&summaryType=Count",
                  {"2024-03-09T06:00:00Z", "2024-03-10T06:00:00Z", "2024-03-11T05:00:00Z"}},
        RouteCase{"SummaryDurationInTimeZone",
                  "summary?startTime=2024-03-09&endTime=2024-03-11&summaryDuration=1d"
                  "&summaryType=Count&timeZone=Asia/Kolkata",
                  {"2024-03-08T18:30:00Z", "2024-03-09T18:30:00Z"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ChicagoRoutesValue, ReadsItsTimeInTheZone) {
  static const RouteClient routes(kChicago);
  std::string base = "/piwebapi/streams/" + routes.webIdOf("HOURLY") + "/value?time=";
  // 03:00 CDT on the change day is 08:00Z, 26 hours after 9 March 00:00 CST (06:00Z).
  for (auto [query, stamp, value] :
       {std::tuple{"2024-03-10T03:00:00", "2024-03-10T08:00:00Z", 26},
        std::tuple{"2024-03-10T03:00:00&timeZone=UTC", "2024-03-10T03:00:00Z", 21},
        std::tuple{"2024-03-10T03:00:00-05:00&timeZone=UTC", "2024-03-10T08:00:00Z", 26}}) {
    auto reply = routes.get(base + query);
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto doc = parse(reply.body);
    EXPECT_EQ(str(doc["Timestamp"]), stamp) << query;
    EXPECT_DOUBLE_EQ(doc["Value"].GetDouble(), value) << query;
  }
}

TEST(ChicagoRoutesValue, RefusesAnUnknownTimeZone) {
  static const RouteClient routes(kChicago);
  std::string webId = routes.webIdOf("HOURLY");
  for (const char* route : {"value", "recorded", "interpolated", "plot", "summary"}) {
    auto reply =
        routes.get("/piwebapi/streams/" + webId + "/" + route + "?timeZone=Mars/Olympus_Mons");
    EXPECT_EQ(reply.status, 400) << route;
    EXPECT_NE(reply.body.find("The time zone 'Mars/Olympus_Mons' is not valid."),
              std::string::npos)
        << reply.body;
  }
}

}  // namespace
