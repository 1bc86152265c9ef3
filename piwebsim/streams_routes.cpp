// The stream routes of a point: its value (now or at a time), recorded, interpolated and plot
// values, and summaries. Time keys take PI time strings read against the server's clock, in the
// zone of timeZone or else the server's, and interval=1d steps calendar days in it; the
// defaults are the peer's (startTime *-1d, endTime *, maxCount 1000, interval 1h, 24 plot
// intervals, summaryType Total).
#include <map>

#include "piwebsim/af_replies.h"
#include "piwebsim/data_replies.h"
#include "piwebsim/faults.h"
#include "piwebsim/handlers.h"
#include "piwebsim/summary.h"
#include "piwebsim/text.h"

namespace piwebsim {
namespace {

// The peer's default limit of values in one reply.
constexpr std::int64_t kMaxValues = 150000;

// What every stream route starts with: the point, its server reachable, the clock. An
// attribute's web id reads its point's stream, a formula's values mapped; an event frame's
// attribute reads the frame's window when the request gives no times.
struct StreamRequest {
  std::optional<FoundPoint> found;
  std::optional<Reply> refused;
  PiTime now;
  const Zone& serverZone;
  AttributeStream attribute;  // identity for a point's own web id
  std::string start, end;     // the defaults of startTime and endTime

};

std::string frameEnd(const AttributeStream& a) {
  return a.frameEnd ? formatPiTime(*a.frameEnd) : std::string("*");
}

StreamRequest streamRequest(const RouteContext& context, const RouteRequest& request) {
  const std::string& webId = request.params.at("webId");
  StreamRequest out{findPoint(context.scenario, webId), std::nullopt, toPiTime(context.now),
                    context.scenario.serverTimeZone, AttributeStream{}, "*-1d", "*"};
  if (out.found) {
    out.refused = disconnected(*out.found->server);
  } else if (const AfRef* ref = findAsset(context.scenario, webId, AfKind::Attribute)) {
    Reply refused;
    if (auto stream = attributeStream(context.scenario, ref->index, &refused)) {
      out.attribute = *stream;
      out.found = FoundPoint{stream->server, stream->point};
      if (stream->frameStart) {
        out.start = formatPiTime(*stream->frameStart);
        out.end = frameEnd(*stream);
      }
    } else {
      out.refused = std::move(refused);
    }
  } else {
    out.refused = unknownWebId(webId);
  }
  return out;
}

void mapValues(const StreamRequest& s, std::vector<PointValue>& values) {
  for (PointValue& v : values) mapValue(s.attribute, v);
}

// About the text of one TimedValue of a number, so that a page's text is reserved at once.
constexpr size_t kValueBytes = 170;

Reply valuesReply(const StreamRequest& s, std::vector<PointValue> values, const Point& point) {
  mapValues(s, values);
  return jsonReply(200, [&](JsonWriter& w) {
    w.StartObject();
    w.Key("Items");
    w.StartArray();
    for (const PointValue& v : values) writeTimedValue(w, v);
    w.EndArray();
    writeMember(w, "UnitsAbbreviation", point.engineeringUnits);
    w.EndObject();
  }, values.size() * kValueBytes + 256);
}

// The status a summary item that failed for the point reports in its WebException.
constexpr int kSummaryFailedStatus = 409;

// The summary item of one type: a type that failed for the point (its own error, or a fault's)
// keeps a bad value and carries the error as the item's WebException.
void writeSummaryItem(JsonWriter& w, const SummaryItem& item, const Fault* fault) {
  w.StartObject();
  writeMember(w, "Type", summaryTypeName(item.type));
  w.Key("Value");
  if (fault) {
    PointValue failed;
    failed.time = item.value.time;
    failed.value = *systemState("Calc Failed");
    failed.good = false;
    writeTimedValue(w, failed);
  } else {
    writeTimedValue(w, item.value);
  }
  if (fault || !item.error.empty()) {
    w.Key("WebException");
    w.StartObject();
    w.Key("Errors");
    if (fault) {
      writeFaultErrors(w, *fault);
    } else {
      w.StartArray();
      writeString(w, item.error);
      w.EndArray();
    }
    w.Key("StatusCode");
    w.Int(fault ? fault->status : kSummaryFailedStatus);
    w.EndObject();
  }
  w.EndObject();
}

// The fault, if any, that each requested summary type meets: each type counts once per request.
std::map<std::uint32_t, const Fault*> summaryFaults(const RouteContext& context,
                                                    const RouteRequest& request,
                                                    const Point& point,
                                                    const std::vector<SummaryItem>& items) {
  std::map<std::uint32_t, const Fault*> out;
  if (!context.faults) return out;
  for (const SummaryItem& item : items) {
    if (out.count(item.type)) continue;
    FaultTarget target{request.method, request.path, request.query, context.subRequest, &point,
                       FaultLevel::SummaryItem, item.type};
    int index = context.faults->next(target);
    out[item.type] = index >= 0 ? &context.faults->at(index) : nullptr;
  }
  return out;
}

}  // namespace

Reply getStreamValue(const RouteContext& context, const RouteRequest& request) {
  StreamRequest s = streamRequest(context, request);
  if (s.refused) return *s.refused;
  QueryReader query(request, s.now, s.serverZone);
  Stream stream(*s.found->point, s.now);
  // A closed frame's attribute reads the value at the frame's end; an open one the clock's.
  bool atFrameEnd = s.attribute.frameStart && s.attribute.frameEnd;
  PointValue value = query.has("time") ? stream.valueAt(query.time("time", "*"))
                     : atFrameEnd      ? stream.valueAt(*s.attribute.frameEnd)
                                       : stream.snapshot();
  if (!query.ok()) return query.error();
  mapValue(s.attribute, value);
  return jsonReply(200, [&](JsonWriter& w) { writeTimedValue(w, value); });
}

Reply getRecorded(const RouteContext& context, const RouteRequest& request) {
  StreamRequest s = streamRequest(context, request);
  if (s.refused) return *s.refused;
  QueryReader query(request, s.now, s.serverZone);
  RecordedQuery q;
  q.start = query.time("startTime", s.start);
  q.end = query.time("endTime", s.end);
  q.maxCount = std::size_t(query.integer("maxCount", 1000, 1, kMaxValues));
  q.boundary = query.choice("boundaryType", BoundaryType::Inside, boundaryTypeFromName);
  q.includeFilteredValues = query.boolean("includeFilteredValues", false);
  std::optional<FilterExpr> filter = query.filter("filterExpression");
  if (!query.ok()) return query.error();
  const DataServer& server = *s.found->server;
  q.filter = filter ? &*filter : nullptr;
  q.resolver = server.points->resolver(s.now);
  RecordedResult result = Stream(*s.found->point, s.now).recorded(q);
  return valuesReply(s, std::move(result.values), *s.found->point);
}

Reply getInterpolated(const RouteContext& context, const RouteRequest& request) {
  StreamRequest s = streamRequest(context, request);
  if (s.refused) return *s.refused;
  QueryReader query(request, s.now, s.serverZone);
  PiTime start = query.time("startTime", s.start);
  PiTime end = query.time("endTime", s.end);
  PiSpan interval = query.span("interval", "1h");
  bool includeFiltered = query.boolean("includeFilteredValues", false);
  std::optional<FilterExpr> filter = query.filter("filterExpression");
  if (!query.ok()) return query.error();
  std::string error;
  auto values = Stream(*s.found->point, s.now)
                    .interpolatedRange(start, end, interval, filter ? &*filter : nullptr,
                                       includeFiltered, s.found->server->points->resolver(s.now),
                                       kMaxValues, &error, query.zone());
  if (!values) return errorsReply(400, {error});
  return valuesReply(s, std::move(*values), *s.found->point);
}

Reply getPlot(const RouteContext& context, const RouteRequest& request) {
  StreamRequest s = streamRequest(context, request);
  if (s.refused) return *s.refused;
  QueryReader query(request, s.now, s.serverZone);
  PiTime start = query.time("startTime", s.start);
  PiTime end = query.time("endTime", s.end);
  int intervals = int(query.integer("intervals", 24, 1, kMaxValues / 5));
  if (!query.ok()) return query.error();
  return valuesReply(s, Stream(*s.found->point, s.now).plot(start, end, intervals),
                     *s.found->point);
}

Reply getSummary(const RouteContext& context, const RouteRequest& request) {
  StreamRequest s = streamRequest(context, request);
  if (s.refused) return *s.refused;
  // Summaries of a formula are not computed here: the formula's values are not a stream of
  // the archive.
  if (s.attribute.formula)
    return noStream(context.scenario.assetServers->attributes[
        findAsset(context.scenario, request.params.at("webId"), AfKind::Attribute)->index]);
  QueryReader query(request, s.now, s.serverZone);
  SummaryQuery q;
  q.start = query.time("startTime", s.start);
  q.end = query.time("endTime", s.end);
  std::uint32_t types = 0;
  for (auto& [key, value] : request.query) {
    if (!equalsIgnoreCase(key, "summaryType")) continue;
    auto type = summaryTypeFromName(value);
    if (!type) query.refuse("The value '" + value + "' is not valid for summaryType.");
    else types |= *type;
  }
  if (types != 0) q.types = types;
  q.basis = query.choice("calculationBasis", CalculationBasis::TimeWeighted,
                         calculationBasisFromName);
  q.timeType = query.choice("timeType", TimeType::Auto, timeTypeFromName);
  q.sampleType = query.choice("sampleType", SampleType::ExpressionRecordedValues,
                              sampleTypeFromName);
  if (query.has("summaryDuration") && !request.queryValue("summaryDuration").empty())
    q.duration = query.span("summaryDuration", "");
  q.zone = query.zone();
  if (query.has("sampleInterval") && !request.queryValue("sampleInterval").empty())
    q.sampleInterval = query.interval("sampleInterval", "");
  std::optional<FilterExpr> filter = query.filter("filterExpression");
  if (!query.ok()) return query.error();
  q.filter = filter ? &*filter : nullptr;
  q.resolver = s.found->server->points->resolver(s.now);
  std::string error;
  auto items = summarize(Stream(*s.found->point, s.now), q, &error);
  if (!items) return errorsReply(400, {error});
  auto faults = summaryFaults(context, request, *s.found->point, *items);
  return itemsReply(200, [&](JsonWriter& w) {
    for (const SummaryItem& item : *items) writeSummaryItem(w, item, faults[item.type]);
  });
}

}  // namespace piwebsim
