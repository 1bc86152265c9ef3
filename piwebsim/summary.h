// Summaries of a point's stream over a window, split into intervals of summaryDuration, as the
// summary route answers them.
//
//   SummaryQuery q{.start = a, .end = b, .types = kSummaryAverage | kSummaryCount};
//   std::string error;
//   auto result = summarize(Stream(point, now), q, &error);   // nothing: 400 with error
//   for (const SummaryItem& item : *result) ...                // item.error: its own failure
//
// Items come interval by interval (in time order, descending when end < start), and within an
// interval in the type order Total, Average, Minimum, Maximum, Range, StdDev, PopulationStdDev,
// Count, PercentGood, TotalWithUOM. How each is computed is told in summary.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "piwebsim/points.h"

namespace piwebsim {

// The peer's summary type flags.
enum SummaryType : std::uint32_t {
  kSummaryTotal = 1,
  kSummaryAverage = 2,
  kSummaryMinimum = 4,
  kSummaryMaximum = 8,
  kSummaryRange = 16,
  kSummaryStdDev = 32,
  kSummaryPopulationStdDev = 64,
  kSummaryCount = 128,
  kSummaryPercentGood = 8192,
  kSummaryTotalWithUOM = 16384,
  kSummaryAll = 24831,              // every type above
  kSummaryAllForNonNumeric = 8320,  // Count and PercentGood
};

// "Total", "All", ... (ignoring case) to its flags; nothing for an unknown name.
std::optional<std::uint32_t> summaryTypeFromName(std::string_view name);
std::string_view summaryTypeName(std::uint32_t singleType);  // "Total" for kSummaryTotal

enum class CalculationBasis {
  TimeWeighted,
  EventWeighted,
  TimeWeightedContinuous,
  TimeWeightedDiscrete,
  EventWeightedExcludeMostRecentEvent,
  EventWeightedExcludeEarliestEvent,
  EventWeightedIncludeBothEnds,
};
std::optional<CalculationBasis> calculationBasisFromName(std::string_view name);

enum class TimeType { Auto, EarliestTime, MostRecentTime };
std::optional<TimeType> timeTypeFromName(std::string_view name);

enum class SampleType { ExpressionRecordedValues, Interval };
std::optional<SampleType> sampleTypeFromName(std::string_view name);

struct SummaryQuery {
  PiTime start{}, end{};
  std::uint32_t types = kSummaryTotal;  // or-ed flags; the peer's default is Total
  CalculationBasis basis = CalculationBasis::TimeWeighted;
  TimeType timeType = TimeType::Auto;
  std::optional<PiSpan> duration{};   // summaryDuration; none: one interval
  Zone zone{};                        // the days of duration are calendar days in it
  SampleType sampleType = SampleType::ExpressionRecordedValues;
  std::optional<PiTicks> sampleInterval{};  // SampleType Interval: how often the filter is read
  const FilterExpr* filter = nullptr;       // events (or samples) failing it are left out
  PointResolver resolver{};
  std::size_t maxIntervals = 150000;  // more intervals than this is an error
};

struct SummaryItem {
  std::uint32_t type = 0;  // one flag
  PointValue value{};      // good result, or a bad state ("Calc Failed", "No Data")
  std::string error{};     // non-empty: the type cannot be computed for this point
};

// The items of every interval; nothing and *error for a window or duration that cannot be
// split (zero duration, too many intervals).
std::optional<std::vector<SummaryItem>> summarize(const Stream& stream, const SummaryQuery& query,
                                                  std::string* error = nullptr);

}  // namespace piwebsim
