// zovpinat, the stand-in for the native PI bridge: the PI bridgeVector over the in-memory
// archive, exported as INIT_bridgeVector. Three servers, PISRV01 (the default, a collective of
// PISRV01A and PISRV01B), PISRV02 and SRV1; every operation records its call and may be scripted to
// fail (control.h).
//
//   auto init = reinterpret_cast<InitPIBridgeVectorFn>(symbol);
//   PIBridgeVector* vector = init(status);
//   PIConnectionHandle c = vector->ConnectPIServer(host, 0, server, member, u"", u"", u"", status);
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/pibridge.h"
#include "nativebridge/archive.h"
#include "nativebridge/columns.h"
#include "nativebridge/filter.h"
#include "nativebridge/pitime.h"
#include "nativebridge/state.h"
#include "nativebridge/text.h"

// Serves a table of PI operations from the in-memory archive. A caller gets the table from
// INIT_bridgeVector, connects, executes a request, reads or writes rows through the request's
// column descriptors, and frees it. Connections and request states live in two maps keyed by their
// own addresses, so a handle or spare pointer is looked up before it is used. Execution resolves
// names to point ids and builds the columns; rows are then produced point by point as they are
// read. The operations share the archive, the current time and the scripted failures held in
// moduleState().
#define NAT_EXPORT extern "C" __attribute__((visibility("default")))

namespace nat {
namespace {

// ---- servers and connections ------------------------------------------------------------

struct Member {
  const char16_t* name;
  const char16_t* role;
};

struct Server {
  const char16_t* name;
  std::vector<Member> members;  // empty for a server that is no collective
};

// The list is built once and never changed, so pointers to its elements stay valid. Order matters:
// defaultServer is an index into it, and the first member of a collective is the one chosen when
// the caller names none.
const std::vector<Server>& servers() {
  static const std::vector<Server> list = {
      {u"PISRV01", {{u"PISRV01A", u"Primary"}, {u"PISRV01B", u"Secondary"}}},
      {u"PISRV02", {}},
      {u"SRV1", {}},
  };
  return list;
}
constexpr size_t defaultServer = 0;
constexpr const char16_t* serverVersion = u"1.0 (stand-in)";
constexpr double maxGeneratedRows = 100000;  // interpolated values or summary intervals per point

struct Connection {
  std::u16string host;    // the host text up to its NUL
  uint32_t port = 0;      // 0: not given
  std::u16string server;  // the listed spelling
  std::u16string member;  // empty on a server that is no collective
  std::u16string role;
  std::u16string user;     // "domain\user" when a domain was given
  double connectTime = 0;  // host datetime
};

// The key is the address of the Connection itself, which is also the handle given to the caller.
// The unique_ptr keeps that address fixed while the map changes.
std::map<void*, std::unique_ptr<Connection>>& connections() {
  static std::map<void*, std::unique_ptr<Connection>> live;
  return live;
}

// The handle serves only as a search key and is not dereferenced, so a null or already
// disconnected handle gives nullptr.
Connection* connectionOf(const void* handle) {
  auto it = connections().find(const_cast<void*>(handle));
  return it == connections().end() ? nullptr : it->second.get();
}

// "\\server\tag", as the messages name a point.
std::u16string pointPath(const Connection& c, std::u16string_view tag) {
  return u"\\\\" + c.server + u"\\" + std::u16string(tag);
}

std::u16string notFound(const Connection& c, std::u16string_view tag) {
  return u"PI Point not found '" + pointPath(c, tag) + u"'.";
}

const char16_t* const invalidHandle = u"Invalid PI connection handle.";

// ---- requests ---------------------------------------------------------------------------

// Point attributes that the attribute listing fills; every other column stays empty.
enum class Attr {
  none,
  tag,
  pointtype,
  ptclassname,
  descriptor,
  engunits,
  pointsource,
  creator,
  changer,
  creationdate,
  changedate,
  pointid,
  archiving,
  compressing,
  scan,
  step,
  span,
  zero,
  typicalvalue,
  displaydigits
};

// Searches the table with case ignored. Both "pointid" and "recno" lead to the same attribute, and
// a name not listed gives none, which fillAttributeRow leaves blank.
Attr attributeOf(std::u16string_view column) {
  static const struct {
    const char16_t* name;
    Attr attr;
  } known[] = {
      {u"Tag", Attr::tag},
      {u"pointtype", Attr::pointtype},
      {u"ptclassname", Attr::ptclassname},
      {u"descriptor", Attr::descriptor},
      {u"engunits", Attr::engunits},
      {u"pointsource", Attr::pointsource},
      {u"creator", Attr::creator},
      {u"changer", Attr::changer},
      {u"creationdate", Attr::creationdate},
      {u"changedate", Attr::changedate},
      {u"pointid", Attr::pointid},
      {u"recno", Attr::pointid},
      {u"archiving", Attr::archiving},
      {u"compressing", Attr::compressing},
      {u"scan", Attr::scan},
      {u"step", Attr::step},
      {u"span", Attr::span},
      {u"zero", Attr::zero},
      {u"typicalvalue", Attr::typicalvalue},
      {u"displaydigits", Attr::displaydigits},
  };
  for (const auto& k : known)
    if (equalIgnoringCase(column, k.name)) return k.attr;
  return Attr::none;
}

// One point of a value or summary request with its own window.
struct Target {
  uint32_t pointId = 0;
  double start = 0;  // host datetimes, resolved at execution
  double end = 0;
  std::optional<double> interval;  // seconds, sign ignored
  uint32_t count = 0;              // evenly spaced values (or intervals of a summary)
};

// The array ends just before index sumStatus, which is why the status needs a field of its own;
// the slot of the tag column is not used.
struct SummaryRow {
  std::array<double, sumStatus> number;  // by SummaryColumn; Tag and Status are texts
  std::u16string status;
};

// What the bridge keeps in a request between ExecutePIRequest and FreePIRequest (its spare).
struct RequestState {
  uint32_t op = 0;
  std::vector<PIColumnDesc> columns;
  std::vector<Attr> attributes;  // LIST_POINTS without short columns: one per column
  int32_t valueType = 0;         // READ_VALUES: the Value column's type as built
  // Its meaning follows op: an index into listed, rows or summaries, and for CONNECTION_INFO zero
  // until the single row has been delivered.
  size_t next = 0;               // the next row of the current point or of the listing
  // LIST_POINTS.
  std::vector<uint32_t> listed;  // point ids in listing order
  // CONNECTION_INFO.
  Connection connection;
  size_t pointCount = 0;
  // READ_VALUES, READ_SUMMARIES.
  std::vector<Target> targets;
  // An index into targets, moved by positionOn. It stays on the last target at the end, so further
  // reads keep reporting the end.
  size_t target = 0;  // the target the request stands on
  bool usesTagList = false;
  bool noData = false;
  bool snapshot = false;
  uint32_t timeType = 0;
  uint32_t median = 0;
  Filter filter;
  std::vector<Sample> rows;  // values of the current point, in delivery order
  std::vector<SummaryRow> summaries;
  // The point the request stands on (0: none).
  uint32_t pointId = 0;
  std::u16string pointName;
  uint32_t pointClass = 0;
};

// Owns every live request state. A state is entered before its request executes and leaves through
// releaseState, so the map's size is the number of requests not yet freed.
std::map<RequestState*, std::unique_ptr<RequestState>>& requests() {
  static std::map<RequestState*, std::unique_ptr<RequestState>> live;
  return live;
}

// Looks the spare pointer up instead of trusting it; a request that was zeroed, released or never
// executed here gives nullptr.
RequestState* stateOf(const PIRequest* request) {
  if (!request || !request->spare) return nullptr;
  auto it = requests().find(static_cast<RequestState*>(request->spare));
  return it == requests().end() ? nullptr : it->second.get();
}

// Releases the request's block; false when the block is not one of ours.
bool releaseState(void* spare) { return requests().erase(static_cast<RequestState*>(spare)) == 1; }

// What FreePIRequest does: release, then zero the whole record.
void releaseRequest(PIRequest* request) {
  // The release must come before the memset, which wipes the only pointer to the block. Afterwards
  // spare is null, so releasing the same record again does nothing.
  if (request->spare) releaseState(request->spare);
  std::memset(request, 0, sizeof *request);
}

// Lays out one descriptor per table entry. A valueType of -1 keeps the types of the table; any
// type from 0 up replaces the type of the Value column. Requests run this only while executing,
// because ExecutePIRequest then hands out a pointer into s.columns that a later resize would
// break.
void buildColumns(RequestState& s, ColumnSet set, uint32_t flags, int32_t valueType) {
  const ColumnTable& table = columnTable(set);
  s.columns.clear();
  s.columns.resize(table.size());  // zero-filled
  for (size_t i = 0; i < table.size(); ++i) {
    PIColumnDesc& c = s.columns[i];
    std::u16string name = table[i].name;
    if ((flags & REQ_GMT) && table[i].type == PI_COLUMN_TIMESTAMP) name += u"_GMT";
    copyInto(c.name, 33, name);  // 32 units and the NUL, as the web bridge formats them
    c.type = table[i].type;
    // The test uses the table's name, not the possibly suffixed copy, so the time-zone suffix has
    // no influence on it.
    if (valueType >= 0 && equalIgnoringCase(table[i].name, u"Value")) c.type = valueType;
    c.number = missingValue();
  }
  // The listing branches on whether attributes is empty, so it is filled for this column set
  // alone. Its entries match the columns index by index.
  if (set == ColumnSet::pointAttributes) {
    s.attributes.clear();
    for (const auto& spec : table) s.attributes.push_back(attributeOf(spec.name));
  }
}

// A column that the engine marked unwanted is left alone.
void setText(PIColumnDesc& c, std::u16string_view text, size_t limit = columnTextUnits - 1) {
  // The limit counts text units without the NUL, so a limit of 32 becomes a capacity of 33. It is
  // capped at the descriptor's own buffer, however large a limit the caller passes.
  if (c.type != PI_COLUMN_UNWANTED)
    copyInto(c.text, std::min(limit, columnTextUnits - 1) + 1, text);
}

void setNumber(PIColumnDesc& c, double number) {
  if (c.type != PI_COLUMN_UNWANTED) c.number = number;
}

// The listing blanks before every row. GetMaxColumnLengths leaves its results in number, and a
// column with no known attribute would otherwise show them as data.
void blankRow(RequestState& s) {
  for (auto& c : s.columns) {
    setText(c, u"");
    setNumber(c, missingValue());
  }
}

// Copies id, name and class, so the name is still at hand for messages after the point is deleted.
// A rename during a read is not seen in the Tag column until the request is positioned on the
// point again.
void standOn(PIRequest& request, RequestState& s, const Point& p) {
  s.pointId = p.id;
  s.pointName = p.name;
  s.pointClass = p.valueClass();
  // The engine gets the address of the state as a non-null mark that the request has a current
  // point.
  request.currentPoint = &s;
  request.ownPointSource = equalIgnoringCase(p.pointSource, u"Vantrel") ? 1 : 0;
}

// Texts of the engine: NULL and empty mean "not given".
bool given(const char16_t* text) { return text && text[0]; }

std::optional<double> resolveTime(const char16_t* text, const char16_t* fallback,
                                  std::u16string& error) {
  // The fallback text goes through the same parser as a given one, so "*" as fallback is resolved
  // against the same current time.
  std::u16string_view t = given(text) ? view(text) : view(fallback);
  auto value = parsePITime(t, moduleState().now);
  if (!value) error = u"Invalid timestamp '" + std::u16string(t) + u"'.";
  return value;
}

// ---- values and summaries ---------------------------------------------------------------

// The value at a time between recorded values: linear for numbers between good neighbours,
// else the earlier value held; after the last value it is held up to "now".
Sample interpolate(const Point& p, double time) {
  Sample out;
  out.time = time;
  // Finds the first sample later than the wanted time; the one before it is the last sample at or
  // before that time, also when several share it.
  auto after = std::upper_bound(p.samples.begin(), p.samples.end(), time,
                                [](double t, const Sample& s) { return t < s.time; });
  // No value exists before the first sample. Past the last one the value is held only up to the
  // current time, and anything later is "No Data".
  if (after == p.samples.begin() || (after == p.samples.end() && time > moduleState().now)) {
    out.state = u"No Data";
    return out;
  }
  // The earlier sample supplies text, state and flags even when the number is interpolated below,
  // so a questionable start value marks all values up to the next sample.
  const Sample& before = *(after - 1);
  out.number = before.number;
  out.text = before.text;
  out.state = before.state;
  out.questionable = before.questionable;
  out.substituted = before.substituted;
  out.annotated = before.annotated;
  // An exact hit keeps its recorded number. The end check must stand before after->good(), since
  // after may be the end of the list.
  if (before.time != time && after != p.samples.end() && p.valueClass() == PI_CLASS_NUMERIC &&
      before.good() && after->good()) {
    // With 40 at 0 h and 55 at 6 h, the value at 2 h has f = 2/6 and becomes 40 + 15/3 = 45. The
    // division cannot be by zero, because after is strictly later than before.
    double f = (time - before.time) / (after->time - before.time);
    out.number = before.number + f * (after->number - before.number);
  }
  return out;
}

// Times of interpolated values: every interval from start toward end, or count values spread
// evenly over the window.
bool sampleTimes(const Target& t, std::vector<double>& times, std::u16string& error) {
  double span = t.end - t.start;
  double n;
  if (t.interval) {
    double step = std::fabs(*t.interval);
    // A zero step would divide by zero in the count below.
    if (step == 0) {
      error = u"Invalid interval: zero length.";
      return false;
    }
    // Both ends count: 60 s at 20 s gives 3 + 1 = 4 values, at 0, 20, 40 and 60. The small
    // addition covers quotients that land just under a whole number, as 0.3 / 0.1 does, which
    // would lose the last value.
    n = std::floor(std::fabs(span) / step + 1e-9) + 1;
    // Checked before the loop, so an oversized request fails without filling memory.
    if (n > maxGeneratedRows) {
      error = u"Too many interpolated values: more than " + decimal(maxGeneratedRows) + u".";
      return false;
    }
    double signedStep = span < 0 ? -step : step;
    // Each time is computed from the start instead of from the previous time, so rounding errors
    // do not add up over many steps. A window that ends before it starts yields falling times.
    for (double k = 0; k < n; ++k) times.push_back(t.start + k * signedStep);
    return true;
  }
  n = t.count;
  if (n > maxGeneratedRows) {
    error = u"Too many interpolated values: more than " + decimal(maxGeneratedRows) + u".";
    return false;
  }
  // Five values over 60 s lie 60 / 4 = 15 s apart and include both ends. A single value is taken
  // at the start, which avoids dividing by n - 1 = 0.
  for (double k = 0; k < n; ++k) times.push_back(n == 1 ? t.start : t.start + k * span / (n - 1));
  return true;
}

// Replaces s.rows with the values of one target, taken from one of three sources: the last sample
// for a snapshot, computed values for an interval or count, else the recorded samples. A snapshot
// request ignores window and interval. Returns false with a message only when the sample times
// cannot be made.
bool fetchValues(RequestState& s, const Point& p, const Target& t, std::u16string& error) {
  Archive& archive = moduleState().archive;
  s.rows.clear();
  // The filter sees every candidate, computed ones included, so fewer rows than the requested
  // count may remain.
  auto keep = [&](const Sample& sample) {
    if (s.filter.passes(archive, p, sample)) s.rows.push_back(sample);
  };
  if (s.snapshot) {
    if (!p.samples.empty()) keep(p.samples.back());
  } else if (t.interval || t.count) {
    std::vector<double> times;
    if (!sampleTimes(t, times, error)) return false;
    for (double time : times) keep(interpolate(p, time));
  } else {
    // Recorded values inside the window, backward when the window ends before it starts.
    double lo = std::min(t.start, t.end), hi = std::max(t.start, t.end);
    // Both window ends are included, so a sample exactly at the start or end is delivered.
    for (const Sample& sample : p.samples)
      if (sample.time >= lo && sample.time <= hi) keep(sample);
    // Samples are stored in rising time, so a backward window is collected forward and then turned
    // round; samples of equal time change their order too.
    if (t.end < t.start) std::reverse(s.rows.begin(), s.rows.end());
  }
  return true;
}

// Computes one interval from the point's samples that pass the filter, not from interpolated
// values. Every figure starts as missing, so whatever cannot be computed stays missing instead of
// reading as 0.
SummaryRow summarise(const RequestState& s, const Point& p, double from, double to, bool last) {
  Archive& archive = moduleState().archive;
  SummaryRow row;
  row.number.fill(missingValue());
  row.number[sumStartTime] = from;
  row.number[sumEndTime] = to;
  size_t all = 0;
  std::vector<const Sample*> good;
  for (const Sample& sample : p.samples) {
    // Intervals are open at their end except the last, so a boundary sample counts once. With
    // parts 0 to 6 h and 6 to 12 h, a sample at 6 h belongs to the second, and one at 12 h is kept
    // because that part is the last.
    if (sample.time < from || sample.time > to || (sample.time == to && !last)) continue;
    if (!s.filter.passes(archive, p, sample)) continue;
    ++all;
    if (sample.good()) good.push_back(&sample);
  }
  row.number[sumCount] = static_cast<double>(good.size());
  // Bad samples count in the divisor: five good out of six give 83.3. With no sample at all the
  // percentage stays missing.
  if (all) row.number[sumPercentGood] = 100.0 * static_cast<double>(good.size()) / all;
  row.status = good.empty() ? u"No Good Data For Calculation" : u"OK";
  std::vector<double> numbers;
  if (p.valueClass() == PI_CLASS_NUMERIC)
    for (const Sample* g : good)
      if (!isMissing(g->number)) numbers.push_back(g->number);
  // Text and timestamp points leave here with times, count, percentage and status only. Past this
  // line at least one good number exists, so low and high are set below and n is not 0.
  if (numbers.empty()) return row;
  // MostRecentTime takes the latest time of an extreme, every other time type the earliest.
  bool latest = s.timeType == 2;
  const Sample* low = nullptr;
  const Sample* high = nullptr;
  double total = 0;
  for (const Sample* g : good) {
    if (isMissing(g->number)) continue;
    total += g->number;
    // The strict comparison keeps the first of equal extremes, while latest also accepts a tie.
    // For a sine that is 50 at both 0 h and 12 h, the minimum's time is 0 h normally and 12 h with
    // timeType 2.
    if (!low || g->number < low->number || (latest && g->number == low->number)) low = g;
    if (!high || g->number > high->number || (latest && g->number == high->number)) high = g;
  }
  double n = static_cast<double>(numbers.size());
  double mean = total / n;
  // A second pass sums the squared distances from the mean. For 40, 55 and 61 the mean is 52 and
  // the sum is 144 + 9 + 81 = 234.
  double squares = 0;
  for (double x : numbers) squares += (x - mean) * (x - mean);
  row.number[sumTotal] = total;
  row.number[sumMinimum] = low->number;
  row.number[sumMinimumTime] = low->time;
  row.number[sumMaximum] = high->number;
  row.number[sumMaximumTime] = high->time;
  row.number[sumRange] = high->number - low->number;
  row.number[sumAverage] = mean;
  // Divides by n: 234 / 3 = 78, so about 8.83.
  row.number[sumPopulationStdDev] = std::sqrt(squares / n);
  // Divides by n - 1: 234 / 2 = 117, so about 10.82. A single number would divide by zero, so the
  // column stays missing then.
  if (numbers.size() > 1) row.number[sumStdDev] = std::sqrt(squares / (n - 1));
  if (s.median) {
    // Only the copied numbers are sorted; low and high point into the point's own samples and are
    // not affected.
    std::sort(numbers.begin(), numbers.end());
    size_t m = numbers.size() / 2;
    // Of four numbers, m is 2 and the median is the mean of the ones at index 1 and 2; of five, it
    // is the one at index 2.
    row.number[sumMedian] = numbers.size() % 2 ? numbers[m] : (numbers[m - 1] + numbers[m]) / 2;
    row.number[sumMedianCount] = n;
  }
  return row;
}

// One interval over the window, or the window cut by INTERVAL or into COUNT equal parts.
bool fetchSummaries(RequestState& s, const Point& p, const Target& t, std::u16string& error) {
  s.summaries.clear();
  // The window is put in rising order, so summaries are delivered forward in time even when the
  // request's window runs backward.
  double lo = std::min(t.start, t.end), hi = std::max(t.start, t.end);
  double parts = 1;
  double step = hi - lo;
  if (t.interval) {
    step = std::fabs(*t.interval);
    if (step == 0) {
      error = u"Invalid interval: zero length.";
      return false;
    }
    // A 100 s window cut by 30 s gives 4 parts, the last only 10 s long. The small subtraction
    // prevents an extra sliver when the quotient lands just above a whole number, and a window of
    // zero width still gives one part.
    parts = std::max(1.0, std::ceil((hi - lo) / step - 1e-9));
  } else if (t.count) {
    parts = t.count;
    step = (hi - lo) / parts;
  }
  if (parts > maxGeneratedRows) {
    error = u"Too many summary intervals: more than " + decimal(maxGeneratedRows) + u".";
    return false;
  }
  for (double k = 0; k < parts; ++k) {
    double from = lo + k * step;
    // The last part ends exactly at hi, whatever rounding did to the steps, so a sample at the
    // window's end is not lost.
    double to = k + 1 == parts ? hi : std::min(hi, from + step);
    s.summaries.push_back(summarise(s, p, from, to, k + 1 == parts));
  }
  return true;
}

// Puts the request on target i and fetches its values; a point deleted since the request was
// executed has no values.
bool positionOn(PIRequest& request, RequestState& s, size_t i, std::u16string& error) {
  // Old rows are cleared before the point is looked up, so a target whose point is gone cannot
  // deliver the rows of the target before it.
  s.target = i;
  s.next = 0;
  s.rows.clear();
  s.summaries.clear();
  // The index given to the engine counts from 1; 0, as set by ExecutePIRequest, means no tag-list
  // entry.
  if (s.usesTagList) request.tagListIndex = static_cast<int32_t>(i + 1);
  Point* p = moduleState().archive.findId(s.targets[i].pointId);
  if (!p) return true;
  standOn(request, s, *p);
  // The request still stands on the point, so its descriptor can be read, but there are no rows
  // and nextRow passes on to the next target.
  if (s.noData) return true;
  return s.op == READ_SUMMARIES ? fetchSummaries(s, *p, s.targets[i], error)
                                : fetchValues(s, *p, s.targets[i], error);
}

// ---- row delivery -----------------------------------------------------------------------

void fillAttributeRow(RequestState& s, const Point& p) {
  // Decides the step attribute below: only numeric points are interpolated linearly, and all
  // others hold their value, as interpolate does.
  bool numeric = p.valueClass() == PI_CLASS_NUMERIC;
  for (size_t i = 0; i < s.columns.size(); ++i) {
    PIColumnDesc& c = s.columns[i];
    // Reads the attribute list in step with the columns, so both must come from the same
    // buildColumns call. An attribute without a value, such as the range of a text point, is
    // written as missing.
    switch (s.attributes[i]) {
      case Attr::none:
        break;
      case Attr::tag:
        setText(c, p.name, 1024);
        break;
      case Attr::pointtype:
        setText(c, p.pointType);
        break;
      case Attr::ptclassname:
        setText(c, p.pointClass);
        break;
      case Attr::descriptor:
        setText(c, p.descriptor);
        break;
      case Attr::engunits:
        setText(c, p.engUnits);
        break;
      case Attr::pointsource:
        setText(c, p.pointSource);
        break;
      case Attr::creator:
        setText(c, p.creator);
        break;
      case Attr::changer:
        setText(c, p.changer);
        break;
      case Attr::creationdate:
        setNumber(c, p.creationDate);
        break;
      case Attr::changedate:
        setNumber(c, p.changeDate);
        break;
      case Attr::pointid:
        setNumber(c, p.id);
        break;
      case Attr::archiving:
        setNumber(c, 1);
        break;
      case Attr::compressing:
        setNumber(c, p.compressing ? 1 : 0);
        break;
      case Attr::scan:
        setNumber(c, 1);
        break;
      case Attr::step:
        setNumber(c, numeric ? 0 : 1);
        break;
      case Attr::span:
        setNumber(c, p.span);
        break;
      case Attr::zero:
        setNumber(c, p.zero);
        break;
      case Attr::typicalvalue:
        setNumber(c, p.typicalValue);
        break;
      case Attr::displaydigits:
        setNumber(c, -5);
        break;
    }
  }
}

// Writes one sample over the previous row. Both forms of the Value column are emptied first, so a
// bad value shows nothing there and carries its state name in the Status column.
void fillValueRow(RequestState& s, const Sample& v) {
  auto& c = s.columns;
  setText(c[valueTag], s.pointName);
  setNumber(c[valueTimestamp], v.time);
  setText(c[valueValue], u"");
  setNumber(c[valueValue], missingValue());
  if (v.good()) {
    // The column's type decides the form, not the point's class. In a mixed request the type is
    // text, so a number such as 55 is written out as digits and a timestamp as a PI time.
    if (s.valueType == PI_COLUMN_NUMERIC || s.valueType == PI_COLUMN_TIMESTAMP)
      setNumber(c[valueValue], v.number);
    else if (s.pointClass == PI_CLASS_STRING || s.pointClass == PI_CLASS_UNKNOWN)
      setText(c[valueValue], v.text);
    else if (!isMissing(v.number))  // a number delivered as text among mixed classes
      setText(c[valueValue], s.pointClass == PI_CLASS_TIMESTAMP ? formatPITime(v.number)
                                                                : shortestNumber(v.number));
  }
  setText(c[valueStatus], v.good() ? std::u16string_view(u"OK") : std::u16string_view(v.state));
  // The flag columns are filled only when the built set is long enough to contain them; with fewer
  // columns the indexes would run past the end.
  if (c.size() > valueSubstituted) {
    setNumber(c[valueQuestionable], v.questionable ? 1 : 0);
    setNumber(c[valueAnnotated], v.annotated ? 1 : 0);
    setNumber(c[valueSubstituted], v.substituted ? 1 : 0);
  }
}

void fillSummaryRow(RequestState& s, const SummaryRow& row) {
  setText(s.columns[sumTag], s.pointName);
  // One index serves both row and columns, so the numeric summary columns must keep the order of
  // the enumeration between sumStartTime and sumStatus.
  for (int i = sumStartTime; i < sumStatus; ++i) setNumber(s.columns[i], row.number[i]);
  setText(s.columns[sumStatus], row.status);
}

void fillConnectionRow(RequestState& s) {
  auto& c = s.columns;
  const Connection& k = s.connection;
  setText(c[connServer], k.server);
  setText(c[connCollectiveMember], k.member);
  setText(c[connMemberRole], k.role);
  setText(c[connHost], k.host);
  setNumber(c[connPort], k.port);
  setText(c[connUser], k.user);
  setText(c[connServerVersion], serverVersion);
  setNumber(c[connConnectTime], k.connectTime);
  setNumber(c[connPointCount], static_cast<double>(s.pointCount));
}

// The next row into the column descriptors; false at the end or on an error.
bool nextRow(PIRequest& request, RequestState& s, std::u16string& error) {
  Archive& archive = moduleState().archive;
  switch (s.op) {
    case CONNECTION_INFO:
      // The counter moves on even at the end, so one row comes out and every later call reports
      // the end until the request is reset.
      if (s.next++ > 0) return false;
      fillConnectionRow(s);
      return true;
    case LIST_POINTS:
      // next moves before the point is looked up, so a deleted point is skipped once and not tried
      // again.
      while (s.next < s.listed.size()) {
        const Point* p = archive.findId(s.listed[s.next++]);
        if (!p) continue;  // deleted while listed
        blankRow(s);
        // An empty attribute list marks the short column set, whose first three columns are name,
        // type and class.
        if (s.attributes.empty()) {
          setText(s.columns[0], p->name, 1024);
          setText(s.columns[1], p->pointType, 32);
          setText(s.columns[2], p->pointClass, 32);
        } else {
          fillAttributeRow(s, *p);
        }
        return true;
      }
      return false;
    case READ_VALUES:
    case READ_SUMMARIES:
      // Goes on to the next target until one has a row left; points without values are passed over
      // silently. A false with an empty error is the end of the data, one with a text is a failure
      // while fetching the next point.
      for (;;) {
        size_t available = s.op == READ_VALUES ? s.rows.size() : s.summaries.size();
        if (s.next < available) {
          if (s.op == READ_VALUES)
            fillValueRow(s, s.rows[s.next++]);
          else
            fillSummaryRow(s, s.summaries[s.next++]);
          return true;
        }
        if (s.target + 1 >= s.targets.size()) return false;
        if (!positionOn(request, s, s.target + 1, error)) return false;
      }
    default:
      return false;
  }
}

// ---- request execution ------------------------------------------------------------------

using Outcome = std::u16string;  // empty: success; else the message

// The ids are fixed here: points added later do not appear, while attributes are read from the
// archive when each row is delivered. No pattern means all points.
Outcome executeListing(PIRequest& request, RequestState& s) {
  std::u16string_view pattern = given(request.nameFilter) ? view(request.nameFilter) : u"*";
  s.listed = moduleState().archive.match(pattern);
  buildColumns(
      s, request.flags & REQ_SHORT_COLUMNS ? ColumnSet::pointList : ColumnSet::pointAttributes,
      request.flags, -1);
  return {};
}

Outcome executeConnectionInfo(PIRequest& request, RequestState& s, const Connection& c) {
  // A copy, so the row can still be delivered after the connection is closed.
  s.connection = c;
  s.pointCount = moduleState().archive.match(u"*").size();
  buildColumns(s, ColumnSet::connection, request.flags, -1);
  return {};
}

// Rewrites the engine's tag text with the point's own spelling (same length: case only).
void respell(char16_t* tag, const Point& p) { p.name.copy(tag, p.name.size()); }

// Parses the filter, turns the tag list or the single tag into targets, checks that their classes
// agree, builds the columns and fetches the first target. Any message returned makes
// ExecutePIRequest release the state, so a half-filled target list needs no cleaning up here.
Outcome executeRead(PIRequest& request, RequestState& s, const Connection& c) {
  Archive& archive = moduleState().archive;
  std::u16string error;
  // Parsed once for the whole request, so a bad expression fails before any point is looked up.
  if (!s.filter.parse(view(request.filterExpression), error)) return error;
  s.snapshot = request.flags & REQ_SNAPSHOT;
  s.noData = request.flags & REQ_NO_DATA;
  s.timeType = request.timeType;
  s.median = request.median;
  s.usesTagList = request.tagList != nullptr;

  // The request's own window and interval, which tag-list entries may override.
  auto addTarget = [&](char16_t* tag, const char16_t* start, const char16_t* end,
                       const char16_t* interval, uint32_t count) -> Outcome {
    if (!given(tag)) return u"No PI Point named in the request.";
    Point* p = archive.find(tag);
    if (!p) return notFound(c, tag);
    respell(tag, *p);
    Target t;
    t.pointId = p->id;
    std::u16string timeError;
    // The entry's own start comes first, then the request's, then the fixed default. The end is
    // chosen the same way with "*" as its default.
    auto from =
        resolveTime(given(start) ? start : request.startTime, u"1970-01-01T00:00:01Z", timeError);
    auto to = resolveTime(given(end) ? end : request.endTime, u"*", timeError);
    // Both times are parsed before the check, so when both are invalid the message names the end
    // time.
    if (!from || !to) return timeError;
    t.start = *from;
    t.end = *to;
    const char16_t* intervalText = given(interval) ? interval : request.interval;
    if (given(intervalText)) {
      t.interval = parseInterval(view(intervalText));
      if (!t.interval) return u"Invalid interval '" + std::u16string(view(intervalText)) + u"'.";
    }
    // An interval in the entry switches off the count. Otherwise the entry's count comes before
    // the request's, and where an interval and a count are both set, the fetch functions look at
    // the interval first.
    t.count = given(interval) ? 0 : (count ? count : request.intervalCount);
    s.targets.push_back(t);
    return {};
  };
  if (request.tagList) {
    // The list ends at the first entry whose tag pointer is null. An entry with an empty tag text
    // does not end it but fails the request.
    for (TagListEntry* e = request.tagList; e->tag; ++e) {
      Outcome o = addTarget(e->tag, e->startTime, e->endTime, e->interval, e->intervalCount);
      if (!o.empty()) return o;
    }
    if (s.targets.empty()) return u"No PI POINTS found in TAGLIST.";
  } else {
    Outcome o = addTarget(request.tagName, nullptr, nullptr, nullptr, 0);
    if (!o.empty()) return o;
  }

  // Values of one request share one Value column: classes may mix only when asked, and then
  // every value arrives as text.
  uint32_t previous = 0;
  for (const Target& t : s.targets) {
    // The id was found by addTarget in this same call, so the lookup gives a point and can be
    // dereferenced.
    const Point& p = *archive.findId(t.pointId);
    uint32_t cls = p.valueClass();
    if (request.op == READ_VALUES && previous != 0 && cls != previous) {
      // Each point is compared with the one before it, so the message names the first pair that
      // differs. Summaries skip the check, as their columns do not depend on the class.
      if (!(request.flags & REQ_MIXED))
        return u"The data type of PI Point " + p.name + u" (" + classWord(cls) +
               u") differs from previous PI Points (" + classWord(previous) + u").";
      // Changes the caller's record, so the engine can see that values now arrive as text. It must
      // be set before valueClass is derived from the flags below.
      request.flags |= REQ_VALUE_AS_TEXT;
    }
    previous = cls;
  }
  const Point& first = *archive.findId(s.targets[0].pointId);
  request.valueClass = request.flags & REQ_VALUE_AS_TEXT ? PI_CLASS_STRING : first.valueClass();
  request.creationDate = first.creationDate;
  request.changeDate = first.changeDate;
  if (request.op == READ_VALUES) {
    // The class number is used directly as the column type, so both enumerations must agree for
    // numeric, timestamp and string.
    s.valueType = static_cast<int32_t>(request.valueClass);
    buildColumns(s, request.flags & REQ_SHORT_COLUMNS ? ColumnSet::valuesShort : ColumnSet::values,
                 request.flags, s.valueType);
  } else {
    buildColumns(s, ColumnSet::summaries, request.flags, -1);
  }
  // The first target is fetched already at execution. An unusable interval for it fails
  // ExecutePIRequest, whereas the same fault in a later target shows only when reading reaches it.
  if (!positionOn(request, s, 0, error)) return error;
  return {};
}

// Adds the point at once, before any value is written, so it exists even if no write follows. The
// request then stands on it and WriteToPIRequest can fill it through the columns built here.
Outcome executeCreate(PIRequest& request, RequestState& s, const Connection& c) {
  Archive& archive = moduleState().archive;
  std::u16string_view name = view(request.tagName);
  if (!validPointName(name)) return u"Invalid PI Point name '" + std::u16string(name) + u"'.";
  if (archive.find(name))
    return u"PI Point " + pointPath(c, name) + u" already exists. New PI Point not created.";
  Point p;
  p.name = std::u16string(name);
  // The class requested by the caller chooses the type; anything but string and timestamp becomes
  // Float64.
  p.pointType = request.valueClass == PI_CLASS_STRING      ? u"String"
                : request.valueClass == PI_CLASS_TIMESTAMP ? u"Timestamp"
                                                           : u"Float64";
  p.pointClass = u"classic";
  p.descriptor = std::u16string(view(request.descriptor));
  p.pointSource = u"Vantrel";
  p.creator = p.changer = c.user.empty() ? u"piadmin" : c.user;
  p.creationDate = p.changeDate = moduleState().now;
  if (p.valueClass() == PI_CLASS_NUMERIC) {
    p.zero = 0;
    p.span = 100;
    p.typicalValue = 50;
  }
  const Point& made = archive.add(std::move(p));
  // Reports the class of the type actually chosen, which may differ from the one asked for.
  request.valueClass = made.valueClass();
  request.creationDate = made.creationDate;
  request.changeDate = made.changeDate;
  standOn(request, s, made);
  buildColumns(s, ColumnSet::values, request.flags, -1);
  return {};
}

Outcome executeWrite(PIRequest& request, RequestState& s, const Connection& c) {
  Point* p = moduleState().archive.find(view(request.tagName));
  if (!p) return notFound(c, view(request.tagName));
  // Done only after the point is found, since the spelling is written into the caller's own
  // buffer.
  respell(request.tagName, *p);
  request.valueClass = p->valueClass();
  request.creationDate = p->creationDate;
  request.changeDate = p->changeDate;
  // Starts at the number of samples already recorded. WriteToPIRequest then adds one for each
  // accepted value, even when it replaces an existing one.
  request.rowCount = static_cast<uint32_t>(p->samples.size());
  standOn(request, s, *p);
  buildColumns(s, ColumnSet::values, request.flags, -1);
  return {};
}

// Shared by the DELETE_TAG request and the DeleteTag operation. Open requests that hold the
// point's id are not told; they find no point at their next lookup.
Outcome deletePoint(const Connection& c, std::u16string_view tag) {
  if (!moduleState().archive.erase(tag)) return notFound(c, tag);
  return {};
}

Outcome renamePoint(const Connection& c, std::u16string_view from, std::u16string_view to) {
  Archive& archive = moduleState().archive;
  Point* p = archive.find(from);
  if (!p) return notFound(c, from);
  if (!validPointName(to)) return u"Invalid PI Point name '" + std::u16string(to) + u"'.";
  Point* other = archive.find(to);
  // Finding the point itself is allowed, so a change of case alone, such as CDT158 to cdt158, goes
  // through.
  if (other && other != p) return u"PI Point " + pointPath(c, to) + u" already exists.";
  p->name = std::u16string(to);
  p->changeDate = moduleState().now;
  return {};
}

// Runs the operation named in the request and gives back an empty text or a message. The
// connection is checked first for every operation, even for those that need it only for messages.
Outcome execute(PIRequest& request, RequestState& s) {
  Connection* c = connectionOf(request.connection);
  if (!c) return invalidHandle;
  switch (request.op) {
    case CONNECTION_INFO:
      return executeConnectionInfo(request, s, *c);
    case LIST_POINTS:
      return executeListing(request, s);
    case READ_VALUES:
    case READ_SUMMARIES:
      return executeRead(request, s, *c);
    case CREATE_TAG:
      return executeCreate(request, s, *c);
    case WRITE_VALUES:
      return executeWrite(request, s, *c);
    case DELETE_TAG:
      return deletePoint(*c, view(request.tagName));
    case RENAME_TAG:
      return renamePoint(*c, view(request.tagName), view(request.newTagName));
    case TAG_EXISTS:
      return moduleState().archive.find(view(request.tagName))
                 ? Outcome()
                 : notFound(*c, view(request.tagName));
    default:
      return u"Bad request sent to ExecutePIRequest: " + decimal(request.op) + u".";
  }
}

const char16_t* const notExecuted = u"The request was not executed by this bridge.";

// For the operations whose failure answer is 0.
int32_t refuse(BridgeStatus status, std::u16string_view text) {
  writeStatus(status, text);
  return 0;
}

// ---- the operations, in slot order ------------------------------------------------------

void GetPIServerList(char16_t* names, int32_t* count, int32_t* textUnits, BridgeStatus status) {
  clearStatus(status);
  // The number passed to recordCall and scriptedFailure is the operation's slot, from 0 here to 16
  // for TagExists, in the order INIT_bridgeVector fills the table. Calls are recorded before a
  // scripted failure is applied, so failed calls are on record too.
  if (RecordedCall* r = recordCall(0, status)) r->call.namesGiven = names != nullptr;
  if (scriptedFailure(0, status)) return;
  // Names back to back, each with its NUL; a leading LF marks the default.
  std::u16string list;
  // The three names give 9 + 8 + 5 = 22 units: PISRV01 with its LF and NUL, then PISRV02 and SRV1
  // each with a NUL.
  for (size_t i = 0; i < servers().size(); ++i) {
    if (i == defaultServer) list += u'\n';
    list += servers()[i].name;
    list += u'\0';
  }
  if (count) *count = static_cast<int32_t>(servers().size());
  if (textUnits) *textUnits = static_cast<int32_t>(list.size());
  // A caller can pass null for names to learn the size first. The buffer's length is not passed
  // in, so it must hold at least textUnits units.
  if (names) list.copy(names, list.size());
}

// Picks server and member by name with case ignored, falling back to the default server and its
// first member. Host, port and user are stored without being checked. On success the caller owns
// the handle until DisconnectPIServer; every failure returns null and leaves no connection behind.
PIConnectionHandle ConnectPIServer(const char16_t* host, uint32_t port, char16_t* server,
                                   char16_t* collectiveMember, const char16_t* domain,
                                   const char16_t* user, const char16_t* password,
                                   BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = recordCall(1, status)) {
    r->call.host = r->keep(host);
    // Reads the unit just behind the host's NUL, so a host text that is not null must have one
    // more readable unit there.
    r->call.csrfMarker = host ? host[view(host).size() + 1] : 0;
    r->call.port = port;
    r->call.server = r->keep(server);
    r->call.collectiveMember = r->keep(collectiveMember);
    r->call.domain = r->keep(domain);
    r->call.user = r->keep(user);
    // Only whether a password was given and how long it was are recorded, not its text.
    r->call.passwordGiven = given(password);
    r->call.passwordUnits = static_cast<uint32_t>(view(password).size());
  }
  if (scriptedFailure(1, status)) return nullptr;
  const Server* chosen = &servers()[defaultServer];
  if (given(server)) {
    // Cleared so that a name that matches nothing is reported instead of ending up on the default
    // server.
    chosen = nullptr;
    for (const Server& s : servers())
      if (equalIgnoringCase(s.name, view(server))) chosen = &s;
    if (!chosen) {
      writeStatus(status, u"PI Server '" + std::u16string(view(server)) + u"' not found.");
      return nullptr;
    }
  }
  auto c = std::make_unique<Connection>();
  c->server = chosen->name;
  if (given(collectiveMember)) {
    const Member* found = nullptr;
    for (const Member& m : chosen->members)
      if (equalIgnoringCase(m.name, view(collectiveMember))) found = &m;
    if (!found) {
      writeStatus(status, chosen->members.empty()
                              ? u"PI Server '" + c->server + u"' is not a collective."
                              : u"Collective member '" + std::u16string(view(collectiveMember)) +
                                    u"' not found in '" + c->server + u"'.");
      return nullptr;
    }
    c->member = found->name;
    c->role = found->role;
  } else if (!chosen->members.empty()) {
    c->member = chosen->members[0].name;
    c->role = chosen->members[0].role;
  }
  c->host = std::u16string(view(host));
  c->port = port;
  c->user = given(domain) ? std::u16string(view(domain)) + u"\\" + std::u16string(view(user))
                          : std::u16string(view(user));
  c->connectTime = moduleState().now;
  // Taken before the move, which leaves c empty.
  void* handle = c.get();
  connections().emplace(handle, std::move(c));
  return handle;
}

void DisconnectPIServer(PIConnectionHandle connection, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = recordCall(2, status)) r->call.connectionGiven = connection != nullptr;
  // A scripted failure does not stop the disconnect: the connection is removed all the same, and
  // the scripted message is not overwritten.
  bool failed = scriptedFailure(2, status);
  if (!connection) return;
  if (!connections().erase(connection) && !failed) writeStatus(status, invalidHandle);
}

void GetPIServerName(PIConnectionHandle connection, char16_t* server, char16_t* collectiveMember,
                     char16_t* role, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = recordCall(3, status)) r->call.connectionGiven = connection != nullptr;
  // The three texts are emptied before anything can fail, so the caller finds empty strings after
  // an error and not old contents.
  copyInto(server, serverTextUnits, u"");
  copyInto(collectiveMember, memberTextUnits, u"");
  copyInto(role, roleTextUnits, u"");
  if (scriptedFailure(3, status)) return;
  Connection* c = connectionOf(connection);
  if (!c) return writeStatus(status, invalidHandle);
  copyInto(server, serverTextUnits, c->server);
  copyInto(collectiveMember, memberTextUnits, c->member);
  copyInto(role, roleTextUnits, c->role);
}

// Drops any earlier state of the record, makes a new one and runs the operation. After success the
// request holds the columns and, for reads, the first point's rows; after a failure the whole
// record is zeroed, including the inputs the caller had set.
void ExecutePIRequest(PIRequest* request, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = recordCall(4, status)) r->keepRequest(request);
  if (!request) return writeStatus(status, u"No request given to ExecutePIRequest.");
  // A failed request comes back released, as from the web bridge.
  if (scriptedFailure(4, status)) return releaseRequest(request);
  if (request->spare) releaseState(request->spare);  // executed again: start afresh
  // These outputs are reset before execute, which sets several of them itself, such as the dates
  // and, for writes, the row count.
  request->spare = nullptr;
  request->columns = nullptr;
  request->columnCount = 0;
  request->currentPoint = nullptr;
  request->rowCount = 0;
  request->tagListIndex = 0;
  request->ownPointSource = 0;
  request->creationDate = request->changeDate = missingValue();

  auto owned = std::make_unique<RequestState>();
  // The reference is taken before the pointer moves into the map. The object itself stays where it
  // is, so the reference and the spare pointer remain valid.
  RequestState& s = *owned;
  s.op = request->op;
  requests().emplace(&s, std::move(owned));
  request->spare = &s;
  Outcome outcome = execute(*request, s);
  if (!outcome.empty()) writeStatus(status, outcome);
  // Delete, rename and the existence test have no rows, so their requests are released even on
  // success. Their answer is the status alone.
  if (!outcome.empty() || s.op == DELETE_TAG || s.op == RENAME_TAG || s.op == TAG_EXISTS)
    return releaseRequest(request);
  // Points into the state's vector and is valid until the request is released or executed again.
  request->columns = s.columns.data();
  request->columnCount = static_cast<uint32_t>(s.columns.size());
}

int32_t ReadFromPIRequest(PIRequest* request, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = recordCall(5, status)) r->keepRequest(request);
  if (scriptedFailure(5, status)) return 0;
  RequestState* s = stateOf(request);
  if (!s) return refuse(status, notExecuted);
  std::u16string error;
  // Returns 0 both at the end and on failure; at the end the text is empty, so the status tells
  // the two apart.
  if (!nextRow(*request, *s, error)) return refuse(status, error);
  ++request->rowCount;
  return 1;
}

// Takes one value from the column descriptors the caller filled and records it on the point chosen
// at execution. All checks come before writeSample, so a refused row leaves the archive unchanged.
void WriteToPIRequest(PIRequest* request, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = recordCall(6, status)) r->keepRequest(request);
  if (scriptedFailure(6, status)) return;
  RequestState* s = stateOf(request);
  if (!s) return writeStatus(status, notExecuted);
  if (s->op != CREATE_TAG && s->op != WRITE_VALUES)
    return writeStatus(status, u"The request is not open for writing.");
  if (request->writeCode != 5)
    return writeStatus(status, u"Unsupported write code " + decimal(request->writeCode) + u".");
  // Looked up anew for each write, since the point may have been deleted after the request was
  // executed.
  Point* p = moduleState().archive.findId(s->pointId);
  if (!p) return writeStatus(status, u"PI Point " + s->pointName + u" no longer exists.");
  // The point is the request's: the Tag column is not read.
  const auto& c = s->columns;
  Sample v;
  v.time = c[valueTimestamp].number;
  // buildColumns sets every number to missing, so a timestamp the caller did not fill in is caught
  // here.
  if (isMissing(v.time)) return writeStatus(status, u"A value needs a timestamp.");
  // The start of 1970 itself is refused as well; the first accepted time lies after it.
  if (v.time <= hostDatetime(1970, 1, 1)) return writeStatus(status, u"@MIN");
  // Only string points take the text; for every other class the number is read, and it may be
  // missing.
  if (p->valueClass() == PI_CLASS_STRING)
    v.text = view(c[valueValue].text);
  else
    v.number = c[valueValue].number;
  std::u16string_view state = view(c[valueStatus].text);
  // An empty status and "OK" in any case both mean a good value. Any other text becomes the state
  // name and makes the value bad.
  if (!state.empty() && !equalIgnoringCase(state, u"OK")) v.state = std::u16string(state);
  // A missing number counts as not set, so flag columns the caller left alone give false.
  auto flag = [&](int column) { return !isMissing(c[column].number) && c[column].number != 0; };
  v.questionable = flag(valueQuestionable);
  v.annotated = flag(valueAnnotated);
  v.substituted = flag(valueSubstituted);
  writeSample(*p, std::move(v));
  ++request->rowCount;
}

void ResetPIRequest(PIRequest* request, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = recordCall(7, status)) r->keepRequest(request);
  if (scriptedFailure(7, status)) return;
  RequestState* s = stateOf(request);
  if (!s) return writeStatus(status, notExecuted);
  if (s->op == READ_VALUES || s->op == READ_SUMMARIES) {
    std::u16string error;
    // Fetches the first target again, so values written since execution appear in the second
    // reading. Listings instead keep their ids and only go back to the first.
    if (!positionOn(*request, *s, 0, error)) writeStatus(status, error);
    return;
  }
  s->next = 0;
}

void FreePIRequest(PIRequest* request, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = recordCall(8, status)) r->keepRequest(request);
  // Releasing goes on despite a scripted failure, so a test of the error path leaves no request
  // behind.
  bool failed = scriptedFailure(8, status);
  if (!request) return;
  // A record without a block counts as ours, so freeing a zeroed request twice raises no error.
  bool ours = !request->spare || releaseState(request->spare);
  std::memset(request, 0, sizeof *request);
  if (!ours && !failed)
    writeStatus(status, u"FreePIRequest: the request holds a block that this bridge did not make.");
}

// Runs through all rows of a listing or connection request and leaves the longest byte length of
// each text column in number. The row in the descriptors is overwritten on the way, so the caller
// has to read a row again to see data.
void GetMaxColumnLengths(PIRequest* request, uint32_t asciiCharBytes, uint32_t maxCharBytes,
                         BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = recordCall(9, status)) {
    r->keepRequest(request);
    r->call.asciiCharBytes = asciiCharBytes;
    r->call.maxCharBytes = maxCharBytes;
  }
  if (scriptedFailure(9, status)) return;
  RequestState* s = stateOf(request);
  if (!s) return writeStatus(status, notExecuted);
  bool measured = s->op == CONNECTION_INFO || (s->op == LIST_POINTS && !s->attributes.empty());
  if (!measured) return;
  // Every character column is at least 1 byte long; the pass leaves the position as it was.
  std::vector<double> longest(s->columns.size(), 1);
  size_t position = s->next;
  s->next = 0;
  std::u16string error;
  while (nextRow(*request, *s, error)) {
    for (size_t i = 0; i < s->columns.size(); ++i) {
      if (s->columns[i].type != PI_COLUMN_STRING) continue;
      double bytes = 0;
      // Counts per UTF-16 unit: with 1 and 3 bytes, "°C" gives 3 + 1 = 4. A character outside the
      // basic plane is two units and counts twice, which can only make the result larger.
      for (const char16_t* u = s->columns[i].text; *u; ++u)
        bytes += *u < 0x80 ? asciiCharBytes : maxCharBytes;
      longest[i] = std::max(longest[i], bytes);
    }
  }
  // Restored so that the next read goes on where the caller stood before the measuring pass.
  s->next = position;
  for (size_t i = 0; i < s->columns.size(); ++i)
    s->columns[i].number = s->columns[i].type == PI_COLUMN_STRING ? longest[i] : 0;
}

void GetTagDescriptor(PIRequest* request, char16_t* descriptor, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = recordCall(10, status)) r->keepRequest(request);
  // The caller's buffer must hold descriptorTextUnits + 1 units. It is emptied first, so each
  // failure below leaves an empty text.
  copyInto(descriptor, descriptorTextUnits + 1, u"");
  if (scriptedFailure(10, status)) return;
  RequestState* s = stateOf(request);
  if (!s) return writeStatus(status, notExecuted);
  // Listing and connection requests never stand on a point, so pointId is 0 and they are refused
  // here.
  if (!s->pointId) return writeStatus(status, u"The request does not stand on a PI Point.");
  Point* p = moduleState().archive.findId(s->pointId);
  if (!p) return writeStatus(status, u"PI Point " + s->pointName + u" no longer exists.");
  copyInto(descriptor, descriptorTextUnits + 1, p->descriptor);
}

void SetTagDescriptor(PIRequest* request, const char16_t* descriptor, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = recordCall(11, status)) {
    r->keepRequest(request);
    r->call.descriptor = r->keep(descriptor);
  }
  if (scriptedFailure(11, status)) return;
  RequestState* s = stateOf(request);
  if (!s) return writeStatus(status, notExecuted);
  if (!s->pointId) return writeStatus(status, u"The request does not stand on a PI Point.");
  Point* p = moduleState().archive.findId(s->pointId);
  if (!p) return writeStatus(status, u"PI Point " + s->pointName + u" no longer exists.");
  // Changes the archive directly, so listings that are already open show the new text. The
  // changeDate held in the request record keeps its value from execution.
  p->descriptor = std::u16string(view(descriptor));
  p->changeDate = moduleState().now;
}

double PITimeToZOVTime(const char16_t* piTime, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = recordCall(12, status)) r->call.piTime = r->keep(piTime);
  if (scriptedFailure(12, status)) return missingValue();
  // Relative times are resolved against the module's current time, the same one that requests use.
  auto value = parsePITime(view(piTime), moduleState().now);
  if (!value) {
    writeStatus(status, u"Invalid timestamp '" + std::u16string(view(piTime)) + u"'.");
    return missingValue();
  }
  return *value;
}

int32_t ZOVTimeToPITime(double datetime, char16_t* out, int32_t capacity, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = recordCall(13, status)) {
    r->call.datetime = datetime;
    r->call.capacity = capacity;
  }
  if (scriptedFailure(13, status)) return 0;
  if (isMissing(datetime)) return refuse(status, u"A missing datetime has no PI time.");
  // The engine hands tag-list intervals over negated; no PI time lies before 1960.
  std::u16string text = datetime < 0 ? shortestNumber(-datetime) + u"s" : formatPITime(datetime);
  // A negative number is an interval and is written as seconds: -3600 becomes "3600s". An empty
  // text therefore comes only from a datetime that cannot be formatted.
  if (text.empty())
    return refuse(status, u"The datetime " + shortestNumber(datetime) +
                              u" lies outside the years 1 to 9999.");
  // The NUL needs room too, so "3600s" takes a capacity of at least 6. A short buffer is refused,
  // not filled with a cut text.
  if (!out || capacity < static_cast<int32_t>(text.size()) + 1)
    return refuse(status, u"The PI time " + text + u" needs " +
                              decimal(static_cast<long long>(text.size()) + 1) +
                              u" units; the buffer holds " + decimal(capacity) + u".");
  return static_cast<int32_t>(copyInto(out, static_cast<size_t>(capacity), text));
}

void DeleteTag(PIConnectionHandle connection, const char16_t* tag, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = recordCall(14, status)) {
    r->call.connectionGiven = connection != nullptr;
    r->call.tagName = r->keep(tag);
  }
  if (scriptedFailure(14, status)) return;
  Connection* c = connectionOf(connection);
  if (!c) return writeStatus(status, invalidHandle);
  // deletePoint gives an empty text on success, so the same call reports both outcomes.
  writeStatus(status, deletePoint(*c, view(tag)));
}

void RenameTag(PIConnectionHandle connection, const char16_t* oldTag, const char16_t* newTag,
               BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = recordCall(15, status)) {
    r->call.connectionGiven = connection != nullptr;
    r->call.tagName = r->keep(oldTag);
    r->call.newTagName = r->keep(newTag);
  }
  if (scriptedFailure(15, status)) return;
  Connection* c = connectionOf(connection);
  if (!c) return writeStatus(status, invalidHandle);
  // Follows the same rules as the RENAME_TAG request, as both go through renamePoint.
  writeStatus(status, renamePoint(*c, view(oldTag), view(newTag)));
}

// Has no status to write to, so an unknown connection, a missing name, a scripted failure and a
// point that does not exist all give 0.
int32_t TagExists(PIConnectionHandle connection, const char16_t* tag) {
  if (RecordedCall* r = recordCall(16, nullptr)) {
    r->call.connectionGiven = connection != nullptr;
    r->call.tagName = r->keep(tag);
  }
  if (scriptedFailure(16, nullptr)) return 0;
  if (!connectionOf(connection) || !given(tag)) return 0;
  return moduleState().archive.find(view(tag)) ? 1 : 0;
}

// One table for the whole module: every successful INIT_bridgeVector call fills and returns this
// same object, so callers must not free it.
PIBridgeVector bridgeVector{};

}  // namespace

// These two counts let a caller outside this unit see connections and requests that were opened
// but not released.
size_t liveConnectionCount() { return connections().size(); }
size_t liveRequestCount() { return requests().size(); }

}  // namespace nat

// The initialising function of a kind-5 bridge module. Words 17 to 19 are the engine's.
NAT_EXPORT PIBridgeVector* INIT_bridgeVector(BridgeStatus status) {
  using namespace nat;
  clearStatus(status);
  recordCall(initCallWord, status);
  ModuleState& m = moduleState();
  // Leaves before the table is touched, so a scripted initialisation failure keeps an earlier
  // table as it was.
  if (m.init.fail(status)) return nullptr;
  PIBridgeVector& v = bridgeVector;
  // All operations are assigned again on every call, which undoes gaps from an earlier one. The
  // scripted gaps must come after these lines, or the assignments would fill them.
  v.GetPIServerList = GetPIServerList;
  v.ConnectPIServer = ConnectPIServer;
  v.DisconnectPIServer = DisconnectPIServer;
  v.GetPIServerName = GetPIServerName;
  v.ExecutePIRequest = ExecutePIRequest;
  v.ReadFromPIRequest = ReadFromPIRequest;
  v.WriteToPIRequest = WriteToPIRequest;
  v.ResetPIRequest = ResetPIRequest;
  v.FreePIRequest = FreePIRequest;
  v.GetMaxColumnLengths = GetMaxColumnLengths;
  v.GetTagDescriptor = GetTagDescriptor;
  v.SetTagDescriptor = SetTagDescriptor;
  v.PITimeToZOVTime = PITimeToZOVTime;
  v.ZOVTimeToPITime = ZOVTimeToPITime;
  v.DeleteTag = DeleteTag;
  v.RenameTag = RenameTag;
  v.TagExists = TagExists;
  // Scripted gaps, for the engine's check of empty words.
  m.init.blank(&v, bridgeOperationWords);
  return &v;
}
