// Simulated PI points, their attributes by point class and value streams.
#include "piwebsim/points.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "piwebsim/filterexpr.h"
#include "piwebsim/text.h"
#include "piwebsim/webid.h"

namespace piwebsim {
namespace {

using namespace std::chrono;

// Read in both directions: pointTypeName looks up the text, pointTypeFromName the type. A type
// added to PointType needs a row here, because pointTypeName answers "Float32" for one it does not
// find.
constexpr std::array<std::pair<PointType, std::string_view>, 9> kTypeNames = {{
    {PointType::Float16, "Float16"},
    {PointType::Float32, "Float32"},
    {PointType::Float64, "Float64"},
    {PointType::Int16, "Int16"},
    {PointType::Int32, "Int32"},
    {PointType::Digital, "Digital"},
    {PointType::String, "String"},
    {PointType::Timestamp, "Timestamp"},
    {PointType::Blob, "Blob"},
}};

// The system states the simulator hands out; the codes are its own.
const std::vector<DigitalState>& systemStates() {
  // Built on first use and kept for the life of the program, so the pointers that systemState
  // hands out into it stay valid. The flag is true for these states and false for the ordinary Off
  // and On in stateOf.
  static const std::vector<DigitalState> states = {
      {"Bad", 307, true},       {"Bad Input", 308, true},  {"Calc Failed", 246, true},
      {"Comm Fail", 313, true}, {"Filtered", 238, true},   {"I/O Timeout", 304, true},
      {"No Data", 248, true},   {"Over Range", 309, true}, {"Pt Created", 247, true},
      {"Scan Off", 252, true},  {"Shutdown", 254, true},   {"Under Range", 310, true},
  };
  return states;
}

// A point id from a name, the same in every build (FNV-1a over the lower-cased name).
int32_t idFromName(std::string_view name) {
  // Names that differ only in case give the same id. The id goes into the web id in makePoint, so
  // changing this hash changes the web ids of points that were given no id of their own.
  uint64_t h = 0xCBF29CE484222325ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
    h *= 0x100000001B3ull;
  }
  // The mask keeps 31 bits, so the id is not negative. A result of 0 is raised to 1, because
  // makePoint reads 0 as "no id given".
  return std::max<int32_t>(1, static_cast<int32_t>(h & 0x7FFFFFFF));
}

// The order of points_ after PointStore::finish. findByName searches with the same comparison, so
// the two must change together.
bool lessIgnoringCase(std::string_view a, std::string_view b) {
  return compareIgnoringCase(a, b) < 0;
}

// ---- point attributes by class ------------------------------------------------------------------

// The attribute sets a class is built of: every class has the base set.
enum Set : unsigned { kBase = 1, kClassic = 2, kTotalizer = 4 };

// `sets` is a mask of Set bits. An attribute belongs to the class when its own set bit is in the
// mask, so Totalizer (1 | 4) takes the base and totalizer rows and skips the classic ones.
struct PointClass {
  std::string_view name;
  unsigned sets;
  int64_t id, revision;  // ptclassid, ptclassrev
};

// classic's id and revision are those of the PI Server's listing; the others are ours.
constexpr PointClass kClasses[] = {
    {"base", kBase, 1, 1},
    {"classic", kBase | kClassic, 2, 1},
    {"Totalizer", kBase | kTotalizer, 3, 1},
};

// defaultOf reads either `number` or `text` depending on `type`, and neither for a time. Whole
// numbers and flags are kept as a double too and converted there.
struct AttributeSpec {
  std::string_view name;
  AttributeType type;
  unsigned set;
  double number = 0;           // default of a number, whole number or flag (0 or 1)
  std::string_view text = "";  // default of a text
};

// Shared default of datasecurity and ptsecurity.
constexpr std::string_view kSecurity = "piadmins: A(r,w) | piusers: A(r) | PIWorld: A(r)";

constexpr AttributeSpec txt(std::string_view name, unsigned set, std::string_view value = "") {
  return {name, AttributeType::Text, set, 0, value};
}
constexpr AttributeSpec num(std::string_view name, unsigned set, double value) {
  return {name, AttributeType::Number, set, value};
}
constexpr AttributeSpec whole(std::string_view name, unsigned set, double value) {
  return {name, AttributeType::Integer, set, value};
}
// Flags and times take no set argument and go into the base set, so a flag for classic or
// Totalizer alone needs a helper with a set, as txt, num and whole have.
constexpr AttributeSpec flag(std::string_view name, bool value) {
  return {name, AttributeType::Flag, kBase, value ? 1.0 : 0.0};
}
constexpr AttributeSpec timeOf(std::string_view name) { return {name, AttributeType::Time, kBase}; }

// Every attribute of the known classes, in the bridge's column table order with "future" after
// "step". Types follow the PI Server's attribute listings where they give them (texts, Float32
// as numbers, UInt32 and Int32 as whole numbers); the flags (BYTE there) are JSON booleans here,
// and the rest is our choice.
// clang-format off
const AttributeSpec kAttributes[] = {
    txt("tag", kBase), flag("archiving", true), timeOf("changedate"),
    txt("changer", kBase, "piadmin"), num("compdev", kBase, 0.2),
    num("compdevpercent", kBase, 0.2), whole("compmax", kBase, 28800), whole("compmin", kBase, 0),
    flag("compressing", true), num("convers", kClassic, 1), timeOf("creationdate"),
    txt("creator", kBase, "piadmin"), txt("dataaccess", kBase, "o:rw g:r w:r"),
    txt("datagroup", kBase, "piadmins"), txt("dataowner", kBase, "piadmin"),
    txt("datasecurity", kBase, kSecurity), txt("descriptor", kBase), txt("digitalset", kBase),
    whole("displaydigits", kBase, -5), txt("engunits", kBase), num("excdev", kBase, 0.1),
    num("excdevpercent", kBase, 0.1), whole("excmax", kBase, 600), whole("excmin", kBase, 0),
    txt("exdesc", kBase), whole("filtercode", kClassic, 0), txt("instrumenttag", kClassic),
    whole("location1", kClassic, 0), whole("location2", kClassic, 0),
    whole("location3", kClassic, 0), whole("location4", kClassic, 1),
    whole("location5", kClassic, 0), whole("pointid", kBase, 0), txt("pointsource", kBase, "L"),
    txt("pointtype", kBase), txt("ptaccess", kBase, "o:rw g:r w:r"), txt("ptclassname", kBase),
    txt("ptgroup", kBase, "piadmins"), txt("ptowner", kBase, "piadmin"),
    txt("ptsecurity", kBase, kSecurity), whole("recno", kBase, 0), flag("scan", true),
    flag("shutdown", true), txt("sourcetag", kBase), num("span", kBase, 100),
    whole("squareroot", kClassic, 0), whole("srcptid", kClassic, 0), flag("step", false),
    flag("future", false), whole("totalcode", kClassic, 0), num("typicalvalue", kBase, 50),
    whole("userint1", kClassic, 0), whole("userint2", kClassic, 0),
    num("userreal1", kClassic, 0), num("userreal2", kClassic, 0), num("zero", kBase, 0),
    txt("CalcMode", kTotalizer, "time-weighted"), txt("CompValue", kTotalizer),
    num("Conversion", kTotalizer, 1), txt("EventExpr", kTotalizer), txt("FilterExpr", kTotalizer),
    txt("Function", kTotalizer, "Total"), whole("MovingCount", kTotalizer, 2),
    txt("Offset", kTotalizer, "+0s"), txt("Offset2", kTotalizer, "+0s"),
    num("PctGood", kTotalizer, 85), txt("Period", kTotalizer, "+1d"),
    txt("Period2", kTotalizer, "+1h"), txt("RateSampleMode", kTotalizer, "Natural"),
    txt("ReportMode", kTotalizer, "Periodic"), txt("TotalCloseMode", kTotalizer, "Clock"),
    num("zerobias", kTotalizer, 0), whole("ptclassid", kBase, 0), whole("ptclassrev", kBase, 0),
};
// clang-format on

const PointClass* findClass(std::string_view name) {
  // Ignores case and returns the table's own row, which is how callers get the canonical spelling
  // of a class name. Null for an unknown class.
  for (const PointClass& c : kClasses)
    if (equalsIgnoreCase(c.name, name)) return &c;
  return nullptr;
}

const AttributeSpec* findAttribute(std::string_view name) {
  // Looks through the attributes of every class, so a hit does not mean that a given point has the
  // attribute; setAttribute checks that separately against the point's own list.
  for (const AttributeSpec& spec : kAttributes)
    if (equalsIgnoreCase(spec.name, name)) return &spec;
  return nullptr;
}

// Default of changedate and creationdate. It is a fixed instant, so these attributes do not vary
// with the clock.
const PiTime kCreated{std::chrono::sys_days(std::chrono::year(2020) / 1 / 1)};

AttributeValue defaultOf(const AttributeSpec& spec) {
  switch (spec.type) {
    case AttributeType::Text: return std::string(spec.text);
    case AttributeType::Number: return spec.number;
    case AttributeType::Flag: return spec.number != 0;
    case AttributeType::Integer: return static_cast<int64_t>(spec.number);
    case AttributeType::Time: return kCreated;
  }
  return std::string();
}

// The value as the type holds it: whole numbers and whole reals stand in for each other.
std::optional<AttributeValue> asType(AttributeType type, AttributeValue value) {
  // A whole number 5 given for a Number becomes 5.0, and a real 2.0 given for an Integer becomes
  // 2, while 2.5 is refused.
  if (type == AttributeType::Number) {
    if (auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
  } else if (type == AttributeType::Integer) {
    if (auto* d = std::get_if<double>(&value)) {
      // NaN fails the first test because it is unequal to itself, and infinity fails the second.
      // The bound lies just under 2^53 (about 9.007e15), below which a double holds whole numbers
      // exactly, so the cast loses nothing.
      if (*d != std::trunc(*d) || std::fabs(*d) > 9.0e15) return std::nullopt;
      return static_cast<int64_t>(*d);
    }
  }
  // Compares the variant's position with the enumerator's number, so AttributeValue must list its
  // alternatives in the same order as AttributeType. Reordering either one alone would refuse good
  // values or accept wrong ones.
  if (value.index() != static_cast<size_t>(type)) return std::nullopt;
  return value;
}

// ---- generated values ---------------------------------------------------------------------------

// A well-mixed 64-bit hash (splitmix64 finaliser).
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// In [-1, 1], fixed by seed, octave and cell.
double noise(uint64_t seed, uint64_t octave, uint64_t cell) {
  // The hashes are nested so that neighbouring cells and octaves give unrelated values, and the
  // same three inputs give the same result on each call.
  uint64_t h = mix(seed ^ mix(octave * 0x100000001B3ull ^ mix(cell)));
  // The shift leaves 53 bits, which a double holds exactly. Dividing by 2^52 gives a value from 0
  // up to but not including 2, and subtracting 1 centres it on zero.
  return static_cast<double>(h >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

// A random walk needs every earlier step; this sums value noise over octaves whose cells grow
// by two and whose weights grow as a walk's spread does (square root of the cell), so the value
// of any event is direct and the curve still wanders like a walk. In [-1, 1].
double wander(uint64_t seed, uint64_t index) {
  // The cells are 4, 8, 16 and so on up to 2048 events wide. Changing this count alters the
  // generated curve for the same seed.
  constexpr int kOctaves = 10;
  double sum = 0, weights = 0;
  for (int o = 0; o < kOctaves; ++o) {
    uint64_t cell = 4ull << o;
    double weight = std::sqrt(static_cast<double>(cell));
    // Places the index between two cell edges and draws a straight line between their noise
    // values. Index 10 in the first octave (cell 4) gives k = 2 and f = 0.5, halfway between the
    // noise of edges 2 and 3.
    uint64_t k = index / cell;
    double f = static_cast<double>(index % cell) / static_cast<double>(cell);
    double a = noise(seed, o, k), b = noise(seed, o, k + 1);
    sum += weight * (a + (b - a) * f);
    weights += weight;
  }
  // Dividing by the sum of the weights keeps the result within [-1, 1], so a generator's amplitude
  // bounds its swing around the offset.
  return sum / weights;
}

// `index` is a position in the point's list of states, not a state's code, and wraps round at the
// end. The Off and On fallback also keeps the modulo from dividing by zero for a point without
// states.
DigitalState stateOf(const Point& point, int64_t index) {
  static const std::vector<DigitalState> fallback = {{"Off", 0, false}, {"On", 1, false}};
  const auto& states = point.digitalStates.empty() ? fallback : point.digitalStates;
  int64_t n = static_cast<int64_t>(states.size());
  // The remainder of a negative number is negative in C++, hence the second step: with two states,
  // index -1 gives -1, then 1, which is "On".
  return states[static_cast<size_t>(((index % n) + n) % n)];
}

std::string numberText(double value) {
  char buffer[32];
  // Ten significant digits at most, so 0.1 + 0.2 reads "0.3". The longest such text, with sign and
  // exponent, fits well within the buffer.
  std::snprintf(buffer, sizeof buffer, "%.10g", value);
  return buffer;
}

// Turns a generator's number into what the point's type holds, so any numeric generator can feed
// any type. The float types keep the full double and are not narrowed.
ValueData numberAs(const Point& point, double value, PiTime time) {
  switch (point.type) {
    case PointType::Int16:
      // Rounds halves away from zero and stops at the limits of the type instead of wrapping: 2.5
      // becomes 3 and 40000 becomes 32767.
      return static_cast<int64_t>(std::clamp(std::llround(value), -32768ll, 32767ll));
    case PointType::Int32:
      return static_cast<int64_t>(
          std::clamp(static_cast<double>(std::llround(value)), -2147483648.0, 2147483647.0));
    case PointType::Digital:
      // The rounded number picks a state by position, wrapping as stateOf does.
      return stateOf(point, std::llround(value));
    case PointType::String:
    case PointType::Blob:
      return numberText(value);
    case PointType::Timestamp:
      // The number counts as seconds from the event's own time, so an offset of 60 gives a
      // timestamp one minute after the event.
      return time + fromSeconds(value);
    default:
      return value;
  }
}

// Event i is worked out from the generator and i alone, with nothing carried over from event i -
// 1. Stream relies on this to jump to any index and to get the same value each time it asks.
PointValue generated(const Point& point, const Generator& g, uint64_t i) {
  PointValue v;
  v.time = g.origin + g.step * static_cast<int64_t>(i);
  v.unitsAbbreviation = point.engineeringUnits;
  // Seconds since the generator's origin, so a sinusoid without bad events starts at its offset
  // there.
  double t = toSeconds(g.step * static_cast<int64_t>(i));
  switch (g.kind) {
    case GeneratorKind::Sinusoid:
      v.value = numberAs(point,
                         g.offset + g.amplitude * std::sin(2 * std::numbers::pi * t /
                                                           (g.period > 0 ? g.period : 1)),
                         v.time);
      break;
    case GeneratorKind::Ramp: {
      double stepSeconds = toSeconds(g.step);
      // The ramp's length in events, rounded down: a period of 3600 s with a step of 600 s gives
      // 6, so event 7 has the value of event 1. The slope is therefore per event, not per second.
      // A period shorter than one step gives length 1, a constant at the offset, and without a
      // period the ramp does not restart.
      uint64_t length = g.period > 0 && stepSeconds > 0
                            ? std::max<uint64_t>(1, static_cast<uint64_t>(g.period / stepSeconds))
                            : std::numeric_limits<uint64_t>::max();
      v.value = numberAs(point, g.offset + g.slope * static_cast<double>(i % length), v.time);
      break;
    }
    case GeneratorKind::RandomWalk:
      v.value = numberAs(point, g.offset + g.amplitude * wander(g.seed, i), v.time);
      break;
    case GeneratorKind::DigitalCycle: {
      // A point of another type gets the state's code as a number, so a Float64 point without
      // states of its own alternates between 0 and 1.
      DigitalState s = stateOf(point, static_cast<int64_t>(i));
      if (point.type == PointType::Digital)
        v.value = s;
      else
        v.value = numberAs(point, s.value, v.time);
      break;
    }
    case GeneratorKind::TextCycle: {
      std::string text =
          g.texts.empty() ? "Text " + std::to_string(i) : g.texts[i % g.texts.size()];
      // Other types have no use for the text and get the event number instead, converted by
      // numberAs.
      if (point.type == PointType::String || point.type == PointType::Blob)
        v.value = std::move(text);
      else
        v.value = numberAs(point, static_cast<double>(i), v.time);
      break;
    }
  }
  // Comes after the switch because it replaces the value made there. The quality flags below are
  // set independently, so one event can be both bad and questionable.
  if (g.bad.hits(i) && !g.badStates.empty()) {
    // The quotient moves on to the next name after each `every` events. With every = 10 and two
    // names, indexes 10 to 19 use the second name and 20 to 29 the first again.
    const auto& name = g.badStates[(i / g.bad.every) % g.badStates.size()];
    const DigitalState* s = systemState(name);
    // A name that systemStates does not list is still handed out, as a system state with code 0.
    v.value = s ? *s : DigitalState{name, 0, true};
    v.good = false;
  }
  v.questionable = g.questionable.hits(i);
  v.substituted = g.substituted.hits(i);
  v.annotated = g.annotated.hits(i);
  return v;
}

// `name` must be one of systemStates, since the lookup is dereferenced without a check. The
// callers here pass "No Data" and "Filtered".
PointValue badAt(PiTime time, std::string_view name, const Point& point) {
  PointValue v;
  v.time = time;
  v.value = *systemState(name);
  v.good = false;
  v.unitsAbbreviation = point.engineeringUnits;
  return v;
}

// Positive when b is the later one. Callers that divide the result put the earlier time first,
// because integer division rounds towards zero and would be off by one for negative spans.
int64_t ticksBetween(PiTime a, PiTime b) { return (b - a).count(); }

// Emits values with filtering, the "Filtered" placeholder and the count limit.
class Collector {
 public:
  // Keeps a reference to the point and the filter's pointer, so both must outlive the collector. A
  // null filter lets everything pass, and a maxCount of 0 means no limit.
  Collector(const Point& point, const FilterExpr* filter, bool includeFiltered,
            const PointResolver& resolver, size_t maxCount)
      : point_(point),
        filter_(filter),
        includeFiltered_(includeFiltered),
        context_{point.name, resolver},
        maxCount_(maxCount) {}

  bool full() const { return maxCount_ != 0 && values.size() >= maxCount_; }
  // Room for `n` offers at once: a page of 150,000 values would otherwise move them all
  // several times over as it grows.
  void reserve(uint64_t n) {
    values.reserve(static_cast<size_t>(maxCount_ != 0 ? std::min<uint64_t>(n, maxCount_) : n));
  }

  // false once the limit is reached (the value was not taken).
  bool offer(PointValue value) {
    if (full()) return false;
    // A run of rejected values leaves one placeholder, stamped with the time of the first:
    // rejected, rejected, passed, rejected gives placeholder, value, placeholder. Placeholders
    // count towards the limit. A value that the filter drops still returns true, so the caller
    // goes on offering.
    if (!filter_ || filter_->passes(value, context_)) {
      values.push_back(std::move(value));
      lastFiltered_ = false;
    } else if (includeFiltered_ && !lastFiltered_) {
      values.push_back(badAt(value.time, "Filtered", point_));
      lastFiltered_ = true;
    }
    return true;
  }

  // Moved out by the caller once the last value has been offered.
  std::vector<PointValue> values;

 private:
  const Point& point_;
  const FilterExpr* filter_;
  bool includeFiltered_;
  FilterContext context_;
  size_t maxCount_;
  // True while the latest offers were rejected and their placeholder is already in `values`.
  bool lastFiltered_ = false;
};

}  // namespace

// ---- names and lookups --------------------------------------------------------------------------

std::string_view pointTypeName(PointType type) {
  for (const auto& [t, name] : kTypeNames)
    if (t == type) return name;
  return "Float32";
}

std::optional<PointType> pointTypeFromName(std::string_view name) {
  return enumFromName(kTypeNames, name);
}

bool isNumeric(PointType type) {
  return type == PointType::Float16 || type == PointType::Float32 || type == PointType::Float64 ||
         isInteger(type);
}

bool isInteger(PointType type) { return type == PointType::Int16 || type == PointType::Int32; }

// Ignores case and returns null for an unknown name. The pointer refers to the static table and
// may be kept.
const DigitalState* systemState(std::string_view name) {
  for (const auto& s : systemStates())
    if (equalsIgnoreCase(s.name, name)) return &s;
  return nullptr;
}

// A digital state counts as its code and a time as seconds since the epoch. Text gives nothing,
// which interpolatedAs and plot take as "cannot be calculated with".
std::optional<double> numericValue(const ValueData& value) {
  if (auto d = std::get_if<double>(&value)) return *d;
  if (auto i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
  if (auto s = std::get_if<DigitalState>(&value)) return s->value;
  if (auto t = std::get_if<PiTime>(&value)) return toSeconds(t->time_since_epoch());
  return std::nullopt;
}

std::optional<BoundaryType> boundaryTypeFromName(std::string_view name) {
  static constexpr std::array<std::pair<BoundaryType, std::string_view>, 3> table = {{
      {BoundaryType::Inside, "Inside"},
      {BoundaryType::Outside, "Outside"},
      {BoundaryType::Interpolated, "Interpolated"},
  }};
  return enumFromName(table, name);
}

std::optional<RetrievalMode> retrievalModeFromName(std::string_view name) {
  static constexpr std::array<std::pair<RetrievalMode, std::string_view>, 6> table = {{
      {RetrievalMode::Auto, "Auto"},
      {RetrievalMode::AtOrBefore, "AtOrBefore"},
      {RetrievalMode::Before, "Before"},
      {RetrievalMode::AtOrAfter, "AtOrAfter"},
      {RetrievalMode::After, "After"},
      {RetrievalMode::Exact, "Exact"},
  }};
  return enumFromName(table, name);
}

// The pointer goes into the point's own list, so it is no longer valid after refreshAttributes,
// which replaces that list.
const AttributeValue* Point::attribute(std::string_view name) const {
  for (const auto& [n, v] : attributes)
    if (equalsIgnoreCase(n, name)) return &v;
  return nullptr;
}

// The article is part of each phrase, so it can be put straight into a sentence.
std::string_view attributeTypeName(AttributeType type) {
  switch (type) {
    case AttributeType::Text: return "a text";
    case AttributeType::Number: return "a number";
    case AttributeType::Flag: return "true or false";
    case AttributeType::Integer: return "a whole number";
    case AttributeType::Time: return "a time";
  }
  return "";
}

// Gives the table's spelling, so "TOTALIZER" comes back as "Totalizer". The view refers to static
// text.
std::optional<std::string_view> pointClassName(std::string_view name) {
  if (const PointClass* c = findClass(name)) return c->name;
  return std::nullopt;
}

// The names come in the order of kAttributes, the same order refreshAttributes gives a point's
// list. An unknown class gives an empty list.
std::vector<std::string_view> pointAttributeNames(std::string_view pointClass) {
  std::vector<std::string_view> out;
  if (const PointClass* c = findClass(pointClass))
    for (const auto& spec : kAttributes)
      if (spec.set & c->sets) out.push_back(spec.name);
  return out;
}

std::optional<AttributeType> pointAttributeType(std::string_view name) {
  if (const AttributeSpec* spec = findAttribute(name)) return spec->type;
  return std::nullopt;
}

// Changes an attribute the point already holds and does not add one: it returns false for an
// unknown name, a value of the wrong type, or an attribute outside the point's class. The Point's
// fields are not touched, so an attribute that refreshAttributes copies from a field, such as
// "span", goes back to the field's value at the next refresh.
bool setAttribute(Point& point, std::string_view name, AttributeValue value) {
  const AttributeSpec* spec = findAttribute(name);
  if (!spec) return false;
  auto typed = asType(spec->type, std::move(value));
  if (!typed) return false;
  for (auto& [n, v] : point.attributes) {
    if (equalsIgnoreCase(n, name)) {
      v = std::move(*typed);
      return true;
    }
  }
  return false;
}

// Rebuilds the list for the current class: values already held are kept, missing ones get their
// default and those outside the class are dropped. Then the attributes that mirror the point's
// fields are overwritten. Call it again after changing such a field or the class.
void refreshAttributes(Point& point) {
  const PointClass* pointClass = findClass(point.pointClass);
  // An unknown class has no sets, so the point ends up with an empty attribute list.
  unsigned sets = pointClass ? pointClass->sets : 0;
  Attributes kept;
  for (const auto& entry : kAttributes) {
    if (!(entry.set & sets)) continue;
    const AttributeValue* held = point.attribute(entry.name);
    kept.emplace_back(std::string(entry.name), held ? *held : defaultOf(entry));
  }
  // Must come before the setAttribute calls below, which reach only attributes that are already in
  // the list.
  point.attributes = std::move(kept);
  if (!pointClass) return;
  point.pointClass = std::string(pointClass->name);
  setAttribute(point, "tag", point.name);
  setAttribute(point, "descriptor", point.descriptor);
  setAttribute(point, "engunits", point.engineeringUnits);
  setAttribute(point, "pointtype", std::string(pointTypeName(point.type)));
  setAttribute(point, "ptclassname", point.pointClass);
  setAttribute(point, "ptclassid", pointClass->id);
  setAttribute(point, "ptclassrev", pointClass->revision);
  setAttribute(point, "digitalset", point.digitalSetName);
  setAttribute(point, "zero", point.zero);
  setAttribute(point, "span", point.span);
  // With zero 0 and span 100 these three give 50, 0.2 and 0.1, the same as the table's defaults.
  // They follow the span on each refresh, replacing whatever values were held.
  setAttribute(point, "typicalvalue", point.zero + point.span / 2);
  setAttribute(point, "compdev", point.span * 0.002);
  setAttribute(point, "excdev", point.span * 0.001);
  setAttribute(point, "step", point.step);
  setAttribute(point, "future", point.future);
  // Widened because the attribute variant holds whole numbers as int64_t. The record number simply
  // repeats the id.
  setAttribute(point, "pointid", int64_t{point.id});
  setAttribute(point, "recno", int64_t{point.id});
  setAttribute(point, "displaydigits", int64_t{point.displayDigits});
}

// Fields are filled in order of need: the web id is made from the id and the path, and
// refreshAttributes comes last because it copies the finished fields. An id of 0 asks for one
// derived from the name.
Point makePoint(std::string_view name, PointType type, const DataServer& server, int32_t id) {
  Point p;
  p.name = std::string(name);
  p.type = type;
  p.id = id != 0 ? id : idFromName(name);
  p.path = "\\\\" + server.name + "\\" + p.name;
  p.webId = pointWebId(server.id, p.id, p.path);
  // Of the listed types, the three float types are left to interpolate. Whole numbers, states,
  // texts, times and blobs hold their value until the next event.
  p.step = !isNumeric(type) || isInteger(type);
  if (type == PointType::Digital) p.span = 0;
  refreshAttributes(p);
  return p;
}

// ---- the stream ---------------------------------------------------------------------------------

Stream::Stream(const Point& point, PiTime now) : point_(point), now_(now) {}

// The number of events visible at now_, which are the indexes [0, size()). For a Future point,
// events after now_ count too.
uint64_t Stream::size() const {
  const ValueSource& s = point_.source;
  if (s.generator) {
    const Generator& g = *s.generator;
    // Also guards the divisions by the step here and in lowerBound, which returns early for an
    // empty stream.
    if (g.step.count() <= 0) return 0;
    // Without a count a Future stream ends in the year 9999, so that no event time overflows.
    static const PiTime kLast{std::chrono::sys_days(std::chrono::year(9999) / 12 / 31)};
    uint64_t n = g.count != 0 ? g.count : std::numeric_limits<uint64_t>::max();
    if (g.origin < kLast)
      n = std::min<uint64_t>(
          n, static_cast<uint64_t>(ticksBetween(g.origin, kLast) / g.step.count()) + 1);
    else
      n = 0;
    if (!point_.future) {
      // Without this test a clock less than one step before the origin would divide to 0 and count
      // one event.
      if (now_ < g.origin) return 0;
      // The 1 is the event at the origin itself: with hourly steps from 00:00 and a clock at 02:30
      // the quotient is 2 and the events are 00:00, 01:00 and 02:00.
      n = std::min<uint64_t>(
          n, static_cast<uint64_t>(ticksBetween(g.origin, now_) / g.step.count()) + 1);
    }
    return n;
  }
  if (point_.future) return s.values.size();
  // An event stamped exactly now_ is included. The search needs the values in time order, which
  // PointStore::finish sees to.
  return static_cast<uint64_t>(
      std::upper_bound(s.values.begin(), s.values.end(), now_,
                       [](PiTime t, const PointValue& v) { return t < v.time; }) -
      s.values.begin());
}

// The index must be below size(); it is not checked. Listed values without a unit of their own
// take the point's, and the caller gets a copy.
PointValue Stream::event(uint64_t index) const {
  const ValueSource& s = point_.source;
  if (s.generator) return generated(point_, *s.generator, index);
  PointValue v = s.values[index];
  if (v.unitsAbbreviation.empty()) v.unitsAbbreviation = point_.engineeringUnits;
  return v;
}

// Index of the first event at or after `time`, or strictly after it when `after` is set; size()
// when there is none. The pair of calls with false and true encloses the events stamped exactly
// `time`.
uint64_t Stream::lowerBound(PiTime time, bool after) const {
  uint64_t n = size();
  const ValueSource& s = point_.source;
  if (s.generator) {
    const Generator& g = *s.generator;
    if (n == 0 || time < g.origin) return 0;
    int64_t span = ticksBetween(g.origin, time), step = g.step.count();
    // With a step of 10 ticks, 20 ticks after the origin gives index 2, or 3 when `after` is set.
    // At 25 ticks both forms give 3, as no event lies on the time.
    uint64_t k = static_cast<uint64_t>(after ? span / step + 1 : (span + step - 1) / step);
    return std::min(k, n);
  }
  // Searches the visible events alone, so a listed value later than now_ is not found unless the
  // point is a Future one.
  auto end = s.values.begin() + static_cast<ptrdiff_t>(n);
  auto it = after ? std::upper_bound(s.values.begin(), end, time,
                                     [](PiTime t, const PointValue& v) { return t < v.time; })
                  : std::lower_bound(s.values.begin(), end, time,
                                     [](const PointValue& v, PiTime t) { return v.time < t; });
  return static_cast<uint64_t>(it - s.values.begin());
}

RecordedResult Stream::recorded(const RecordedQuery& q) const {
  // An end before the start asks for descending order. The window is turned round to a <= b for
  // the searches, and the output loop restores the direction.
  bool backward = q.end < q.start;
  PiTime a = backward ? q.end : q.start, b = backward ? q.start : q.end;
  uint64_t n = size();
  uint64_t lo = lowerBound(a), hi = lowerBound(b, true);  // events [lo, hi) lie in [a, b]
  std::optional<PointValue> first, last;                  // boundary values outside [lo, hi)
  if (q.boundary == BoundaryType::Outside) {
    // The event before a and the one after b, unless an event lies on the bound itself.
    bool before = lo > 0 && (lo == n || event(lo).time > a);
    // With events at 10, 20 and 30 and a window from 12 to 25, [lo, hi) is first [1, 2). Both
    // bounds are free of events, so it widens to [0, 3) and all three are returned.
    bool after = hi < n && (hi == 0 || event(hi - 1).time < b);
    lo -= before ? 1 : 0;
    hi += after ? 1 : 0;
  } else if (q.boundary == BoundaryType::Interpolated && n > 0 && event(0).time <= b) {
    // Only where the stream has begun: before its first event there is nothing to interpolate.
    if (event(0).time <= a && (lo == hi || event(lo).time > a)) first = interpolated(a);
    if (hi == 0 || event(hi - 1).time < b) last = interpolated(b);
  }
  Collector out(point_, q.filter, q.includeFilteredValues, q.resolver, q.maxCount);
  // The extra 2 are for the interpolated values at the two bounds.
  out.reserve(hi - lo + 2);
  RecordedResult result;
  // Returns whether to go on. The result counts as truncated when a value is refused, so a window
  // that gives exactly maxCount values is complete.
  auto take = [&](PointValue v) {
    if (!out.offer(std::move(v))) result.truncated = true;
    return !result.truncated;
  };
  if (!backward) {
    bool going = !first || take(*first);
    for (uint64_t i = lo; going && i < hi; ++i) going = take(event(i));
    if (going && last) take(*last);
  } else {
    bool going = !last || take(*last);
    // Counts down with i one above the event taken, because an unsigned index could not go below 0
    // to end the loop.
    for (uint64_t i = hi; going && i > lo; --i) going = take(event(i - 1));
    if (going && first) take(*first);
  }
  result.values = std::move(out.values);
  return result;
}

std::optional<PointValue> Stream::recordedAt(PiTime time, RetrievalMode mode) const {
  uint64_t n = size();
  // [atOrAfter, after) holds the events stamped exactly `time` and is empty when there are none.
  // The modes differ in which side of this range they take.
  uint64_t atOrAfter = lowerBound(time), after = lowerBound(time, true);
  switch (mode) {
    case RetrievalMode::Exact:
      if (atOrAfter < after) return event(atOrAfter);
      return std::nullopt;
    case RetrievalMode::Before:
      if (atOrAfter > 0) return event(atOrAfter - 1);
      return std::nullopt;
    case RetrievalMode::AtOrAfter:
      if (atOrAfter < n) return event(atOrAfter);
      return std::nullopt;
    case RetrievalMode::After:
      if (after < n) return event(after);
      return std::nullopt;
    default:
      // Auto and AtOrBefore. Of several events with one stamp this takes the last, while Exact
      // takes the first.
      if (after > 0) return event(after - 1);
      return std::nullopt;
  }
}

PointValue Stream::interpolated(PiTime time) const {
  // Averaging makes no sense for states or texts, so types that are not numeric hold their value
  // whatever the point's step setting.
  return interpolatedAs(time, point_.step || !isNumeric(point_.type));
}

PointValue Stream::interpolatedAs(PiTime time, bool step) const {
  uint64_t n = size();
  uint64_t hi = lowerBound(time);
  if (hi < n) {
    PointValue at = event(hi);
    // An event on the very time is returned unchanged, with its own flags and even when it is bad.
    if (at.time == time) return at;
  }
  if (hi == 0) return badAt(time, "No Data", point_);
  PointValue before = event(hi - 1);
  // Event hi - 1 lies strictly before `time`. Its own time is saved for the fraction below before
  // the value is restamped with the time asked for; the annotated and substituted marks belong to
  // the event and are not carried along.
  PiTime from = before.time;
  before.time = time;
  before.annotated = false;
  before.substituted = false;
  // The earlier value is held where there is no later event, where it is bad and where the point
  // steps. A bad or non-numeric next event has the same effect below.
  if (hi == n || !before.good || step || !isNumeric(point_.type)) return before;
  PointValue next = event(hi);
  auto x = numericValue(before.value), y = numericValue(next.value);
  if (!next.good || !x || !y) return before;
  // With 10 at 0 s and 20 at 10 s, a request for 4 s gives f = 0.4 and the value 14. The divisor
  // cannot be zero, since `time` lies strictly between the two events.
  double f = static_cast<double>(ticksBetween(from, time)) /
             static_cast<double>(ticksBetween(from, next.time));
  double value = *x + (*y - *x) * f;
  before.value = numberAs(point_, value, time);
  before.questionable = before.questionable || next.questionable;
  return before;
}

// Searches by the clock instead of taking the last index, because a Future point also has events
// after now_.
PointValue Stream::snapshot() const {
  uint64_t at = lowerBound(now_, true);
  if (at == 0) return badAt(now_, "No Data", point_);
  return event(at - 1);
}

std::optional<std::vector<PointValue>> Stream::interpolatedRange(
    PiTime start, PiTime end, const PiSpan& interval, const FilterExpr* filter,
    bool includeFilteredValues, const PointResolver& resolver, size_t maxCount,
    std::string* error, const Zone& zone) const {
  // The nominal length is tested, so a span whose days and fixed part cancel out, such as one day
  // and minus 24 hours, is refused as well. stepCount needs a step that is not zero.
  if (interval.nominal().count() == 0) {
    if (error) *error = "The interval must not be zero.";
    return std::nullopt;
  }
  uint64_t count = stepCount(start, end, interval, zone);
  // Too many values fail the whole request, unlike recorded, which cuts the list short. The count
  // is calculated beforehand, so nothing has been reserved or generated yet.
  if (maxCount != 0 && count > maxCount) {
    if (error)
      *error = "The request would return " + std::to_string(count) +
               " values, more than the limit of " + std::to_string(maxCount) + ".";
    return std::nullopt;
  }
  // The sign of the caller's interval does not matter: the series runs from start towards end.
  PiSpan step = towards(start, end, interval);
  // No limit here, as the count was checked above.
  Collector out(point_, filter, includeFilteredValues, resolver, 0);
  out.reserve(count);
  for (uint64_t k = 0; k < count; ++k)
    out.offer(interpolated(stepTime(start, step, static_cast<int64_t>(k), zone)));
  return std::move(out.values);
}

// Thins the window for drawing: of each interval it keeps the first and last events, the lowest
// and highest numbers, and the first event that is bad or holds a digital state. That is at most
// five per interval, plus an interpolated value at each bound.
std::vector<PointValue> Stream::plot(PiTime start, PiTime end, int intervals) const {
  bool backward = end < start;
  PiTime a = backward ? end : start, b = backward ? start : end;
  int64_t parts = std::max(intervals, 1);
  int64_t width = ticksBetween(a, b);
  uint64_t lo = lowerBound(a), hi = lowerBound(b, true);
  std::vector<PointValue> out;
  // The window's ends where the stream has begun and no event lies on them.
  if (lo > 0 && (lo == hi || event(lo).time > a)) out.push_back(interpolated(a));
  // Only intervals holding events are visited, so a huge interval count costs nothing extra.
  auto partOf = [&](PiTime t) {
    // The product of ticks and parts may not fit in 64 bits. An event exactly on b would come out
    // as `parts`, so it is put into the last interval, and the width of at least 1 covers a window
    // that is a single instant.
    return static_cast<int64_t>(std::min<__int128>(
        parts - 1,
        static_cast<__int128>(ticksBetween(a, t)) * parts / std::max<int64_t>(width, 1)));
  };
  for (uint64_t i = lo, stop = lo; i < hi; i = stop) {
    // Events of the interval of event i: [i, stop).
    int64_t part = partOf(event(i).time);
    PiTime limit =
        a + PiTicks(static_cast<int64_t>(static_cast<__int128>(width) * (part + 1) / parts));
    // The last interval takes the remaining events, including those on b. Elsewhere i + 1
    // guarantees progress, because rounding can put the limit on event i itself: with width 10 and
    // 3 parts, an event at 3 falls in part 0, whose limit is 10 * 1 / 3 = 3, and the loop would
    // not move on.
    stop = part + 1 == parts ? hi : std::max(i + 1, std::min(hi, lowerBound(limit)));
    std::vector<uint64_t> picks = {i, stop - 1};
    std::optional<uint64_t> low, high, bad;
    double lowValue = 0, highValue = 0;
    for (uint64_t k = i; k < stop; ++k) {
      PointValue v = event(k);
      auto x = v.good ? numericValue(v.value) : std::nullopt;
      // A digital state is treated like a bad value even when it is good, as its code says nothing
      // about height on a curve.
      if (!v.good || std::holds_alternative<DigitalState>(v.value)) {
        if (!bad) bad = k;
      } else if (x && isNumeric(point_.type)) {
        if (!low || *x < lowValue) low = k, lowValue = *x;
        if (!high || *x > highValue) high = k, highValue = *x;
      }
    }
    for (auto pick : {low, high, bad})
      if (pick) picks.push_back(*pick);
    // One event can be picked for several reasons, for example as both the first and the lowest.
    // Sorting restores time order and brings the repeats together so they can be removed.
    std::sort(picks.begin(), picks.end());
    picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
    for (uint64_t k : picks) out.push_back(event(k));
  }
  if (hi > 0 && event(hi - 1).time < b) out.push_back(interpolated(b));
  // The list is built in ascending order for either direction and turned round at the end.
  if (backward) std::reverse(out.begin(), out.end());
  return out;
}

// ---- the store ----------------------------------------------------------------------------------

void PointStore::add(Point point) { points_.push_back(std::move(point)); }

// Must run after the last add and before the lookups, which are binary searches over the orders
// made here. A later add would leave points_ unsorted and the indexes out of date.
void PointStore::finish() {
  // Later points of one name replace earlier ones: keep the last of each run after sorting.
  std::stable_sort(points_.begin(), points_.end(),
                   [](const Point& x, const Point& y) { return lessIgnoringCase(x.name, y.name); });
  std::vector<Point> kept;
  kept.reserve(points_.size());
  for (auto& p : points_) {
    // The stable sort kept points of equal names in the order they were added, so overwriting the
    // kept one leaves the one added last.
    if (!kept.empty() && equalsIgnoreCase(kept.back().name, p.name))
      kept.back() = std::move(p);
    else
      kept.push_back(std::move(p));
  }
  points_ = std::move(kept);
  // Lookups in listed values search by time, so they must be in time order.
  auto byTime = [](const PointValue& x, const PointValue& y) { return x.time < y.time; };
  for (auto& p : points_) {
    auto& values = p.source.values;
    if (!std::is_sorted(values.begin(), values.end(), byTime))
      std::stable_sort(values.begin(), values.end(), byTime);
  }
  // Holds positions in points_, not pointers, so it is filled once the sorting and removal above
  // have settled those positions.
  byWebId_.resize(points_.size());
  for (size_t i = 0; i < points_.size(); ++i) byWebId_[i] = i;
  std::sort(byWebId_.begin(), byWebId_.end(),
            [this](size_t x, size_t y) { return points_[x].webId < points_[y].webId; });
  // Starting from web id order and sorting stably puts points that share an id in web id order, so
  // findById has a definite answer for them.
  byId_ = byWebId_;
  std::stable_sort(byId_.begin(), byId_.end(),
                   [this](size_t x, size_t y) { return points_[x].id < points_[y].id; });
}

// Ignores case. The pointer goes into points_, so adding points may invalidate it.
const Point* PointStore::findByName(std::string_view name) const {
  auto it = std::lower_bound(
      points_.begin(), points_.end(), name,
      [](const Point& p, std::string_view n) { return lessIgnoringCase(p.name, n); });
  if (it != points_.end() && equalsIgnoreCase(it->name, name)) return &*it;
  return nullptr;
}

// Web ids are compared exactly, case included.
const Point* PointStore::findByWebId(std::string_view webId) const {
  auto it = std::lower_bound(byWebId_.begin(), byWebId_.end(), webId,
                             [this](size_t i, std::string_view w) { return points_[i].webId < w; });
  if (it != byWebId_.end() && points_[*it].webId == webId) return &points_[*it];
  return nullptr;
}

// Two names can hash to the same id; the point with the lowest web id is then returned.
const Point* PointStore::findById(int32_t id) const {
  auto it = std::lower_bound(byId_.begin(), byId_.end(), id,
                             [this](size_t i, int32_t wanted) { return points_[i].id < wanted; });
  if (it != byId_.end() && points_[*it].id == id) return &points_[*it];
  return nullptr;
}

// Returns positions in points_ in ascending order, which is name order. An empty filter matches
// every point.
std::vector<size_t> PointStore::match(std::string_view filter) const {
  std::vector<size_t> out;
  for (size_t i = 0; i < points_.size(); ++i)
    if (filter.empty() || matchNameFilter(filter, points_[i].name)) out.push_back(i);
  return out;
}

// The returned function keeps a pointer to this store, so the store must outlive it. `now` is
// fixed when the resolver is made, so lookups through it see the same clock. An unknown name gives
// nothing, while a known point without data yet gives a bad "No Data" value.
PointResolver PointStore::resolver(PiTime now) const {
  return [this, now](std::string_view name, PiTime time) -> std::optional<PointValue> {
    const Point* p = findByName(name);
    if (!p) return std::nullopt;
    return Stream(*p, now).interpolated(time);
  };
}

// Returns -1, 0 or 1. When one text is the beginning of the other, the shorter comes first: "abc"
// sorts before "ABCD".
int compareIgnoringCase(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    int x = std::tolower(static_cast<unsigned char>(a[i]));
    int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool matchNameFilter(std::string_view pattern, std::string_view name) {
  auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  };
  // `star` is the position of the latest '*' and `resume` the place in the name where its match
  // currently ends. Going back to the latest star is enough, so there is no recursion.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    // A '*' in the pattern is kept out of the literal comparison, so it stays a wildcard even when
    // the name has a '*' at that place.
    if (p < pattern.size() &&
        (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], name[n])))) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // A mismatch lets the star take one more character and tries the rest again. For "a*c" and
      // "abcc", the first 'c' uses up the pattern too early; the star then takes "bc" and the last
      // 'c' matches.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up here, so the pattern matches if nothing but stars was left of it.
  return p == pattern.size();
}

}  // namespace piwebsim
