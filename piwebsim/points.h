// The simulated PI points of a data server and their value streams: point types, digital
// states, point attributes as each point class lists them, value sources (generated on demand or listed) and the
// stream queries the routes answer (recorded, value at a time, interpolated, plot, snapshot).
//
//   PointStore store;                                   // one per data server
//   Point p = makePoint("SINUSOID", PointType::Float32, server, 1);
//   p.source.generator = Generator{.kind = GeneratorKind::Sinusoid, .origin = o,
//                                  .step = std::chrono::minutes(1), .period = 86400,
//                                  .amplitude = 50, .offset = 50};
//   store.add(std::move(p));                            // then store.finish() once
//   const Point* sin = store.findByName("sinusoid");
//   Stream s(*sin, toPiTime(context.now));
//   RecordedResult r = s.recorded({.start = a, .end = b, .maxCount = 1000});
//
// A generated stream is never materialised: its event i lies at origin + i*step and its value is
// computed from i, so a time far in a stream of millions of events costs one division. Streams
// of points that are not Future end at the clock: nothing after `now` exists for them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "piwebsim/pitime.h"
#include "piwebsim/text.h"
#include "piwebsim/webid.h"

namespace piwebsim {

class FilterExpr;  // filterexpr.h

enum class PointType { Float16, Float32, Float64, Int16, Int32, Digital, String, Timestamp, Blob };

std::string_view pointTypeName(PointType type);                     // "Float32", ...
std::optional<PointType> pointTypeFromName(std::string_view name);  // ignores case
bool isNumeric(PointType type);                                     // the float and integer types
bool isInteger(PointType type);  // Int16, Int32: values are written without a fraction

struct DigitalState {
  std::string name;        // "Active", "Bad Input"
  std::int32_t value = 0;  // code within its set
  bool isSystem = false;   // a state of the system set, which marks a value as bad

  bool operator==(const DigitalState&) const = default;
};

// The system set's state of this name (ignoring case), or nothing. Names used by the
// simulator itself: "Bad Input", "I/O Timeout", "Shutdown", "No Data", "Pt Created", "Filtered",
// "Calc Failed", "Comm Fail", "Over Range", "Under Range", "Scan Off", "Bad".
const DigitalState* systemState(std::string_view name);

// What a value holds; which alternative a point uses follows its type: floats double, integers
// int64, Digital a state, String and Blob text, Timestamp a time. A bad value of any point holds
// the system state that made it bad.
using ValueData = std::variant<double, std::int64_t, std::string, DigitalState, PiTime>;

struct PointValue {
  PiTime time{};
  ValueData value{};
  bool good = true;  // false: value holds a system state
  bool questionable = false;
  bool substituted = false;
  bool annotated = false;
  std::string unitsAbbreviation{};  // the point's engineering units

  bool operator==(const PointValue&) const = default;
};

// The number a value stands for (double, int64, a state's code, a time's seconds since 1970),
// or nothing for text.
std::optional<double> numericValue(const ValueData& value);

// Every Nth event (index % every == phase) gets the flag; every 0 never.
struct FlagRule {
  std::uint64_t every = 0;
  std::uint64_t phase = 0;
  bool hits(std::uint64_t index) const { return every != 0 && index % every == phase; }
};

enum class GeneratorKind {
  Sinusoid,      // offset + amplitude * sin(2 pi t / period), t seconds since origin
  Ramp,          // offset + slope * i, starting over every `period` seconds when period > 0
  RandomWalk,    // seeded wandering around offset within +-amplitude (see points.cpp)
  DigitalCycle,  // the point's digital states in turn
  TextCycle,     // `texts` in turn
};

struct Generator {
  GeneratorKind kind = GeneratorKind::Sinusoid;
  PiTime origin{};                         // time of event 0
  PiTicks step = std::chrono::minutes(1);  // between events; must be positive
  std::uint64_t count = 0;  // events in all; 0: no end (but the clock, for non-Future points)
  double period = 86400;    // seconds (Sinusoid, Ramp)
  double amplitude = 1;
  double offset = 0;
  double slope = 1;                                 // Ramp: change per event
  std::uint64_t seed = 1;                           // RandomWalk
  std::vector<std::string> texts{};                 // TextCycle; empty: "Text 0", "Text 1", ...
  FlagRule bad{};                                   // bad events hold badStates in turn
  std::vector<std::string> badStates{"Bad Input"};  // system state names
  FlagRule questionable{}, substituted{}, annotated{};
};

// Where a point's events come from: the generator when there is one, else `values` (kept sorted
// by time; equal times keep their order).
struct ValueSource {
  std::optional<Generator> generator{};
  std::vector<PointValue> values{};
};

// A point attribute value; its alternative is the attribute's JSON type in replies: a text, a
// real number, true/false, a whole number, a time (written as ISO-8601 text).
using AttributeValue = std::variant<std::string, double, bool, std::int64_t, PiTime>;
using Attributes = std::vector<std::pair<std::string, AttributeValue>>;

enum class AttributeType { Text, Number, Flag, Integer, Time };  // the alternatives, in order
std::string_view attributeTypeName(AttributeType type);  // "a text", "a number", ...

struct Point {
  std::string name;
  std::string webId;
  std::int32_t id = 0;  // point id, also the attribute pointid
  std::string path;     // "\\SERVER\name"
  std::string descriptor;
  std::string engineeringUnits;
  std::string pointClass = "classic";
  PointType type = PointType::Float32;
  bool step = false;    // values hold until the next event instead of changing linearly
  bool future = false;  // events after the clock exist
  double zero = 0;
  double span = 100;
  int displayDigits = -5;
  std::string digitalSetName;  // Digital points
  std::vector<DigitalState> digitalStates;
  Attributes attributes;  // name -> value, the class's attributes in its order ("tag" first)
  ValueSource source;

  // The attribute named so (ignoring case), or nullptr.
  const AttributeValue* attribute(std::string_view name) const;
};

// The point classes the simulator knows, "base", "classic" and "Totalizer": the spelling of the
// one named so (ignoring case), or nothing.
std::optional<std::string_view> pointClassName(std::string_view name);

// The attribute names of a known point class, in their order: "tag", then the bridge's column
// table order ("archiving", "changedate", ... "ptclassrev") with "future" after "step"; empty
// for a class the simulator does not know.
std::vector<std::string_view> pointAttributeNames(std::string_view pointClass = "classic");

// The type of an attribute of some class (ignoring case), or nothing.
std::optional<AttributeType> pointAttributeType(std::string_view name);

// A point with name, path, Full web id (webid.h) and id, and the attributes of its class filled
// from its fields (descriptor, engunits, pointtype, ptclassname, zero, span, step, future,
// digitalset, ...) with plausible defaults for the rest. Call refreshAttributes after changing
// fields (the class too: attributes the new class lacks go, those it adds take their defaults,
// those set by hand that it keeps stay), and setAttribute to override one.
// An id of 0 is derived from the name.
Point makePoint(std::string_view name, PointType type, const DataServer& server,
                std::int32_t id = 0);
void refreshAttributes(Point& point);
// False, and the point unchanged, when its class lacks the attribute or the value is not of the
// attribute's type; a whole number stands for a real one, and a whole real for an integer.
bool setAttribute(Point& point, std::string_view name, AttributeValue value);

enum class BoundaryType { Inside, Outside, Interpolated };
std::optional<BoundaryType> boundaryTypeFromName(std::string_view name);  // ignores case

// How recordedAt picks an event for a time.
enum class RetrievalMode { Auto, AtOrBefore, Before, AtOrAfter, After, Exact };
std::optional<RetrievalMode> retrievalModeFromName(std::string_view name);

// Gives the value of another point at a time for filter expressions that name it ('tag');
// nothing when there is no such point.
using PointResolver = std::function<std::optional<PointValue>(std::string_view name, PiTime time)>;

struct RecordedQuery {
  PiTime start{}, end{};        // inclusive; end < start walks backwards
  std::size_t maxCount = 1000;  // 0: no limit
  BoundaryType boundary = BoundaryType::Inside;
  const FilterExpr* filter = nullptr;
  bool includeFilteredValues = false;  // a "Filtered" bad value for each run of failures
  PointResolver resolver{};            // for filters naming other points
};

struct RecordedResult {
  std::vector<PointValue> values{};
  bool truncated = false;  // maxCount stopped it before the window's end
};

// The value stream of one point as seen at one clock time. Cheap to make; holds a reference.
class Stream {
 public:
  Stream(const Point& point, PiTime now);

  // Events in the stream (up to the clock unless Future); event i; first index with time >= t
  // (or > t when `after`); all in O(1) for generated streams and O(log n) for listed ones.
  std::uint64_t size() const;
  PointValue event(std::uint64_t index) const;
  std::uint64_t lowerBound(PiTime time, bool after = false) const;

  RecordedResult recorded(const RecordedQuery& query) const;

  // The event that the mode picks for `time` (Auto: the event at `time`, else the one before,
  // as AtOrBefore). Nothing when there is none.
  std::optional<PointValue> recordedAt(PiTime time, RetrievalMode mode) const;

  // The stream's value at `time`, stamped with `time`: linear between the neighbouring events
  // for numeric points that are not Step (and not across a bad event), else the earlier event's
  // value held. Before the first event it is the bad state "No Data" (nothing was recorded
  // then, so there is nothing to hold); after the last event the last value is held.
  PointValue interpolated(PiTime time) const;
  // The same with the shape chosen by the caller (summaries override the point's Step).
  PointValue interpolatedAs(PiTime time, bool step) const;

  // What streams/{webId}/value?time= answers: the interpolated value at `time`, so that a time
  // string sent there comes back resolved as the reply's Timestamp.
  PointValue valueAt(PiTime time) const { return interpolated(time); }

  // The latest event at or before the clock; "No Data" at the clock when there is none.
  PointValue snapshot() const;

  // Interpolated values at start, start+interval, ... up to end inclusive. The interval's
  // magnitude is used in the direction from start to end (a negative interval with end < start
  // walks backwards, as does a positive one); its days are calendar days in `zone`. Values
  // failing the filter are dropped or, with includeFilteredValues, replaced as in recorded.
  // Nothing and *error for a zero interval or more than maxCount values.
  std::optional<std::vector<PointValue>> interpolatedRange(
      PiTime start, PiTime end, const PiSpan& interval, const FilterExpr* filter = nullptr,
      bool includeFilteredValues = false, const PointResolver& resolver = {},
      std::size_t maxCount = 150000, std::string* error = nullptr,
      const Zone& zone = Zone()) const;

  // Values for a trend of `intervals` columns: in each interval its first, last, lowest,
  // highest and first bad event (each once), and the interpolated values at start and end where
  // no event lies on them (the start only once the stream has begun); in time order,
  // descending when end < start.
  std::vector<PointValue> plot(PiTime start, PiTime end, int intervals) const;

  const Point& point() const { return point_; }
  PiTime now() const { return now_; }

 private:
  const Point& point_;
  PiTime now_;
};

// The points of one data server: lookups by name (ignoring case), point id and web id (its
// text as written; findPoint in data_replies.h reads every type), name filters with
// * and ? (ignoring case), listing in the peer's order (by name, ignoring case).
class PointStore {
 public:
  void add(Point point);  // a point of a name already held replaces it
  void finish();          // sorts points and listed values; once, after the last add

  std::size_t size() const { return points_.size(); }
  const std::vector<Point>& points() const { return points_; }  // sorted by name
  const Point* findByName(std::string_view name) const;
  const Point* findByWebId(std::string_view webId) const;
  const Point* findById(std::int32_t id) const;

  // Indices into points() of the names fitting `filter` ("" and "*" fit all), in order.
  std::vector<std::size_t> match(std::string_view filter) const;

  // For filter expressions: the interpolated value of the named point at a time.
  PointResolver resolver(PiTime now) const;

 private:
  std::vector<Point> points_;
  std::vector<std::size_t> byWebId_;  // indices sorted by web id
  std::vector<std::size_t> byId_;     // indices sorted by point id
};

// The value whose name equals `name` ignoring case, in a table of (value, name) pairs.
template <class Enum, std::size_t N>
std::optional<Enum> enumFromName(const std::array<std::pair<Enum, std::string_view>, N>& table,
                                 std::string_view name) {
  for (const auto& [value, text] : table)
    if (equalsIgnoreCase(text, name)) return value;
  return std::nullopt;
}

// Negative, zero or positive as a sorts before, with or after b, ignoring ASCII case.
int compareIgnoringCase(std::string_view a, std::string_view b);

// Whether `name` fits a pattern of * (any run) and ? (one character), ignoring ASCII case.
bool matchNameFilter(std::string_view pattern, std::string_view name);

}  // namespace piwebsim
