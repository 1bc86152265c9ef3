// Summaries of a stream. The choices, where the peer leaves room:
//
// Intervals. The window is cut into summaryDuration pieces from startTime towards endTime (the
// sign of the duration is ignored); the last piece ends at the window's end and may be shorter.
//
// Time-weighted bases follow the stream's shape between its events: linear for numeric points
// that are not Step (TimeWeighted), always linear (TimeWeightedContinuous) or always held
// (TimeWeightedDiscrete); a span that starts at a bad event, or before the first event, is not
// good. The window's ends take the stream's value there, so every piece is covered.
//   Average           integral of the value over the good time / the good time
//   Total             the integral in value-days (the peer assumes rates per day), divided by the
//                     share of good time: Average * (window time) / 86400
//   Minimum, Maximum  over the values the shape passes through: events and the window's ends;
//                     the first time it is reached
//   PopulationStdDev  square root of (integral of (value - Average)^2 over the good time) / good
//                     time
//   StdDev            PopulationStdDev * sqrt(n / (n - 1)), n the good events counted (Count);
//                     needs two
//   Count             good events in the piece (interpolated ends are not events)
//   PercentGood       good time / window time * 100
// Event-weighted bases treat each good event alike: Total is the sum, Average the mean, StdDev
// the sample and PopulationStdDev the population deviation, Count the good events and
// PercentGood the share of good events among all. Which events belong to a piece:
//   EventWeighted                        its start and not its end, but the last piece (and a
//                                        window of one piece) takes both
//   EventWeightedExcludeMostRecentEvent  its start, never its end
//   EventWeightedExcludeEarliestEvent    its end, never its start
//   EventWeightedIncludeBothEnds         both
// Time-weighted Count uses the EventWeighted rule.
//
// Filters. With ExpressionRecordedValues an event (or window end) that fails the filter is left
// out, and with it the time until the next one; with Interval the filter is read every
// sampleInterval from the piece's start and the time until the next reading goes with it. Time
// left out counts neither as good nor in the window's time.
//
// A piece without good data gives "No Data" for every numeric type (Count 0, PercentGood 0);
// a deviation without enough events gives "Calc Failed". A non-numeric point has Count and
// PercentGood only; the other types carry an error.
//
// Item times: Minimum and Maximum carry the time of the value (timeType Auto); every other item
// carries the piece's start in request order (Auto), its earlier end (EarliestTime) or its
// later end (MostRecentTime); with EarliestTime and MostRecentTime Minimum and Maximum do too.
#include "piwebsim/summary.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "piwebsim/filterexpr.h"
#include "piwebsim/text.h"

namespace piwebsim {
namespace {

constexpr std::array<std::pair<uint32_t, std::string_view>, 12> kTypeNames = {{
    {kSummaryTotal, "Total"},
    {kSummaryAverage, "Average"},
    {kSummaryMinimum, "Minimum"},
    {kSummaryMaximum, "Maximum"},
    {kSummaryRange, "Range"},
    {kSummaryStdDev, "StdDev"},
    {kSummaryPopulationStdDev, "PopulationStdDev"},
    {kSummaryCount, "Count"},
    {kSummaryPercentGood, "PercentGood"},
    {kSummaryTotalWithUOM, "TotalWithUOM"},
    {kSummaryAll, "All"},
    {kSummaryAllForNonNumeric, "AllForNonNumeric"},
}};

struct Extreme {
  double value = 0;
  PiTime time;
  bool set = false;

  void offer(double x, PiTime t, bool lower) {
    if (!set || (lower ? x < value : x > value)) *this = {x, t, true};
  }
};

// What one piece adds up to; time-weighted sums are in seconds.
struct Stats {
  uint64_t count = 0;  // good events
  double good = 0;     // good seconds or good events
  double all = 0;      // seconds or events not left out by the filter
  double sum = 0;      // integral of the value, or sum of the events
  double squares = 0;  // integral of the square, or sum of the squares
  Extreme min, max;
};

bool isTimeWeighted(CalculationBasis basis) {
  return basis == CalculationBasis::TimeWeighted ||
         basis == CalculationBasis::TimeWeightedContinuous ||
         basis == CalculationBasis::TimeWeightedDiscrete;
}

class Summarizer {
 public:
  Summarizer(const Stream& stream, const SummaryQuery& query)
      : stream_(stream),
        query_(query),
        point_(stream.point()),
        numeric_(isNumeric(point_.type)),
        context_{point_.name, query.resolver} {
    step_ = query.basis == CalculationBasis::TimeWeightedDiscrete ||
            (query.basis == CalculationBasis::TimeWeighted && point_.step) || !numeric_;
  }

  Stats piece(PiTime lo, PiTime hi, bool last) const {
    Stats s;
    countEvents(lo, hi, last, s);
    if (isTimeWeighted(query_.basis)) integrate(lo, hi, s);
    return s;
  }

 private:
  bool passes(const PointValue& v) const {
    return !query_.filter || query_.filter->passes(v, context_);
  }

  // Interval sampling: whether the reading that covers `t` passes.
  bool sampled(PiTime lo, PiTime t) const {
    auto step = query_.sampleInterval->count();
    PiTime reading = lo + PiTicks((t - lo).count() / step * step);
    return passes(stream_.interpolated(reading));
  }

  bool intervalSampling() const {
    return query_.filter && query_.sampleType == SampleType::Interval;
  }

  bool kept(PiTime lo, const PointValue& v) const {
    return intervalSampling() ? sampled(lo, v.time) : passes(v);
  }

  // The events of [lo, hi] by the basis' end rules.
  std::pair<uint64_t, uint64_t> events(PiTime lo, PiTime hi, bool last) const {
    bool withStart = true, withEnd = last;
    switch (query_.basis) {
      case CalculationBasis::EventWeightedExcludeMostRecentEvent:
        withEnd = false;
        break;
      case CalculationBasis::EventWeightedExcludeEarliestEvent:
        withStart = false, withEnd = true;
        break;
      case CalculationBasis::EventWeightedIncludeBothEnds:
        withEnd = true;
        break;
      default:
        break;
    }
    return {stream_.lowerBound(lo, !withStart), stream_.lowerBound(hi, withEnd)};
  }

  void countEvents(PiTime lo, PiTime hi, bool last, Stats& s) const {
    bool weighted = !isTimeWeighted(query_.basis);  // event-weighted: the events are the data
    auto [from, to] = events(lo, hi, last);
    for (uint64_t i = from; i < to; ++i) {
      PointValue v = stream_.event(i);
      if (!kept(lo, v)) continue;
      auto x = numericValue(v.value);
      bool good = v.good && (!numeric_ || x);
      if (weighted) s.all += 1;
      if (!good) continue;
      ++s.count;
      if (weighted) {
        s.good += 1;
        if (numeric_) {
          s.sum += *x;
          s.squares += *x * *x;
          s.min.offer(*x, v.time, true);
          s.max.offer(*x, v.time, false);
        }
      }
    }
  }

  // The spans between knots: the piece's ends, the events inside and, with interval sampling,
  // the readings.
  void integrate(PiTime lo, PiTime hi, Stats& s) const {
    uint64_t next = stream_.lowerBound(lo, true), end = stream_.lowerBound(hi);
    PiTicks sampleStep = intervalSampling() ? *query_.sampleInterval : PiTicks(0);
    PiTime nextReading = sampleStep.count() > 0 ? lo + sampleStep : hi;
    PointValue knot = stream_.interpolatedAs(lo, step_);
    while (knot.time < hi) {
      // The next knot: an event, a reading or the piece's end, whichever comes first.
      PiTime at = hi;
      bool isEvent = false;
      if (next < end) {
        PiTime eventTime = stream_.event(next).time;
        if (eventTime < at) at = eventTime, isEvent = true;
      }
      if (nextReading < at) at = nextReading, isEvent = false;
      PointValue following = isEvent ? stream_.event(next++) : stream_.interpolatedAs(at, step_);
      while (sampleStep.count() > 0 && nextReading <= at) nextReading += sampleStep;
      bool keep = intervalSampling() ? sampled(lo, knot.time) : passes(knot);
      span(knot, following, keep, s);
      knot = std::move(following);
    }
  }

  void span(const PointValue& from, const PointValue& to, bool keep, Stats& s) const {
    double seconds = toSeconds(to.time - from.time);
    if (!keep || seconds <= 0) return;
    s.all += seconds;
    auto x = from.good ? numericValue(from.value) : std::nullopt;
    if (!from.good || (numeric_ && !x)) return;
    s.good += seconds;
    if (!numeric_) return;
    double y = *x;
    if (auto to_ = to.good ? numericValue(to.value) : std::nullopt; !step_ && to_) y = *to_;
    s.sum += seconds * (*x + y) / 2;
    s.squares += seconds * (*x * *x + *x * y + y * y) / 3;
    s.min.offer(*x, from.time, true);
    s.max.offer(*x, from.time, false);
    s.min.offer(y, to.time, true);
    s.max.offer(y, to.time, false);
  }

  const Stream& stream_;
  const SummaryQuery& query_;
  const Point& point_;
  bool numeric_;
  bool step_ = false;
  FilterContext context_;
};

PointValue result(PiTime time, ValueData value, std::string units) {
  PointValue v;
  v.time = time;
  v.value = std::move(value);
  v.unitsAbbreviation = std::move(units);
  return v;
}

PointValue bad(PiTime time, std::string_view state) {
  PointValue v;
  v.time = time;
  v.value = *systemState(state);
  v.good = false;
  return v;
}

}  // namespace

std::optional<uint32_t> summaryTypeFromName(std::string_view name) {
  return enumFromName(kTypeNames, name);
}

std::string_view summaryTypeName(uint32_t singleType) {
  for (const auto& [type, name] : kTypeNames)
    if (type == singleType) return name;
  return "";
}

std::optional<CalculationBasis> calculationBasisFromName(std::string_view name) {
  static constexpr std::array<std::pair<CalculationBasis, std::string_view>, 7> table = {{
      {CalculationBasis::TimeWeighted, "TimeWeighted"},
      {CalculationBasis::EventWeighted, "EventWeighted"},
      {CalculationBasis::TimeWeightedContinuous, "TimeWeightedContinuous"},
      {CalculationBasis::TimeWeightedDiscrete, "TimeWeightedDiscrete"},
      {CalculationBasis::EventWeightedExcludeMostRecentEvent,
       "EventWeightedExcludeMostRecentEvent"},
      {CalculationBasis::EventWeightedExcludeEarliestEvent, "EventWeightedExcludeEarliestEvent"},
      {CalculationBasis::EventWeightedIncludeBothEnds, "EventWeightedIncludeBothEnds"},
  }};
  return enumFromName(table, name);
}

std::optional<TimeType> timeTypeFromName(std::string_view name) {
  static constexpr std::array<std::pair<TimeType, std::string_view>, 3> table = {{
      {TimeType::Auto, "Auto"},
      {TimeType::EarliestTime, "EarliestTime"},
      {TimeType::MostRecentTime, "MostRecentTime"},
  }};
  return enumFromName(table, name);
}

std::optional<SampleType> sampleTypeFromName(std::string_view name) {
  static constexpr std::array<std::pair<SampleType, std::string_view>, 2> table = {{
      {SampleType::ExpressionRecordedValues, "ExpressionRecordedValues"},
      {SampleType::Interval, "Interval"},
  }};
  return enumFromName(table, name);
}

std::optional<std::vector<SummaryItem>> summarize(const Stream& stream, const SummaryQuery& q,
                                                  std::string* error) {
  auto fail = [&](std::string text) -> std::optional<std::vector<SummaryItem>> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  bool backward = q.end < q.start;
  int64_t window = std::abs((q.end - q.start).count());
  // Pieces start at start + k * duration, stepped in the zone, and end at the next start.
  if (q.duration && q.duration->nominal().count() == 0)
    return fail("The summary duration must not be zero.");
  PiSpan step = towards(q.start, q.end, q.duration ? *q.duration : PiSpan(0, PiTicks(window)));
  if (q.filter && q.sampleType == SampleType::Interval &&
      (!q.sampleInterval || q.sampleInterval->count() <= 0))
    return fail("A sample interval above zero is needed with the sample type Interval.");
  uint64_t pieces = 1;
  if (window != 0 && step.nominal().count() != 0) {
    pieces = stepCount(q.start, q.end, step, q.zone);
    if (stepTime(q.start, step, static_cast<int64_t>(pieces) - 1, q.zone) == q.end) --pieces;
  }
  pieces = std::max<uint64_t>(pieces, 1);
  if (pieces > q.maxIntervals)
    return fail("The request would make " + std::to_string(pieces) +
                " summary intervals, more than the limit of " + std::to_string(q.maxIntervals) +
                ".");

  const Point& point = stream.point();
  bool numeric = isNumeric(point.type);
  bool timeWeighted = isTimeWeighted(q.basis);
  Summarizer summarizer(stream, q);
  std::vector<SummaryItem> items;
  for (uint64_t k = 0; k < pieces; ++k) {
    PiTime from = stepTime(q.start, step, static_cast<int64_t>(k), q.zone);
    PiTime to =
        k + 1 == pieces ? q.end : stepTime(q.start, step, static_cast<int64_t>(k) + 1, q.zone);
    PiTime lo, hi, first;  // first: the piece's start in request order
    if (!backward) {
      lo = from, hi = to, first = lo;
    } else {
      hi = from, lo = to, first = hi;
    }
    Stats s = summarizer.piece(lo, hi, k + 1 == pieces);
    PiTime stamp = q.timeType == TimeType::EarliestTime     ? lo
                   : q.timeType == TimeType::MostRecentTime ? hi
                                                            : first;
    bool hasData = s.good > 0;
    double average = hasData ? s.sum / s.good : 0;
    double population = 0;
    if (hasData) population = std::sqrt(std::max(0.0, s.squares / s.good - average * average));
    double n = static_cast<double>(s.count);
    for (const auto& [type, name] : kTypeNames) {
      if (type == kSummaryAll || type == kSummaryAllForNonNumeric || !(q.types & type)) continue;
      SummaryItem item;
      item.type = type;
      const std::string& units = point.engineeringUnits;
      if (type == kSummaryCount) {
        item.value = result(stamp, static_cast<int64_t>(s.count), "");
      } else if (type == kSummaryPercentGood) {
        item.value = result(stamp, s.all > 0 ? s.good / s.all * 100 : 0.0, "%");
      } else if (!numeric) {
        item.error = "The summary type " + std::string(name) +
                     " is not supported on the non-numeric point '" + point.name + "'.";
        item.value = bad(stamp, "Calc Failed");
      } else if (!hasData) {
        item.value = bad(stamp, "No Data");
      } else if (type == kSummaryTotal || type == kSummaryTotalWithUOM) {
        double total = timeWeighted ? average * s.all / 86400 : s.sum;
        item.value = result(stamp, total, units);
      } else if (type == kSummaryAverage) {
        item.value = result(stamp, average, units);
      } else if (type == kSummaryMinimum || type == kSummaryMaximum) {
        const Extreme& e = type == kSummaryMinimum ? s.min : s.max;
        item.value = result(q.timeType == TimeType::Auto ? e.time : stamp, e.value, units);
      } else if (type == kSummaryRange) {
        item.value = result(stamp, s.max.value - s.min.value, units);
      } else if (type == kSummaryPopulationStdDev) {
        item.value = result(stamp, population, units);
      } else if (n < 2) {
        item.value = bad(stamp, "Calc Failed");
      } else {
        double sample =
            timeWeighted ? population * std::sqrt(n / (n - 1))
                         : std::sqrt(std::max(0.0, (s.squares - n * average * average) / (n - 1)));
        item.value = result(stamp, sample, units);
      }
      items.push_back(std::move(item));
    }
  }
  return items;
}

}  // namespace piwebsim
