// What the point and stream routes share: finding a point by web id or path, reading typed
// query values with the peer's 400 answer for a bad one, and writing points, attributes and
// values in the peer's JSON shapes (the Point, PointAttribute and TimedValue definitions).
//
//   auto found = findPoint(context.scenario, request.params.at("webId"));
//   if (!found) return unknownWebId(request.params.at("webId"));
//   QueryReader query(request, toPiTime(context.now), context.scenario.serverTimeZone);
//   PiTime start = query.time("startTime", "*-1d");          // in the zone of timeZone
//   if (!query.ok()) return query.error();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "piwebsim/filterexpr.h"
#include "piwebsim/pitime.h"
#include "piwebsim/points.h"
#include "piwebsim/routes.h"
#include "piwebsim/webid.h"

namespace piwebsim {

struct FoundPoint {
  const DataServer* server;
  const Point* point;
};

// Lookups decode the web id (webid.h), so that every type finds its object; a data server is
// also found by the scenario's own "webId" text.
const DataServer* findDataServer(const Scenario& scenario, std::string_view webId);
std::optional<FoundPoint> findPoint(const Scenario& scenario, std::string_view webId);
// "\\SERVER\name", both parts ignoring case.
std::optional<FoundPoint> findPointByPath(const Scenario& scenario, std::string_view path);
// The data server of such a path, or null.
const DataServer* findDataServerByPath(const Scenario& scenario, std::string_view path);

Reply unknownWebId(std::string_view webId);                   // 404
std::string unknownWebIdMessage(std::string_view webId);

// The webIdType a request asks for (Full when it asks none); 400 for a value of no type.
WebIdType requestedWebIdType(const RouteRequest& request);
std::optional<Reply> refusedWebIdType(const RouteRequest& request);
// The object's web id in the type the request asks for.
std::string webIdFor(const RouteRequest& request, const DataServer& server);
std::string webIdFor(const RouteRequest& request, const Point& point);
// 502 for a data server that the scenario lists as not connected; nothing when it is.
std::optional<Reply> disconnected(const DataServer& server);
std::string disconnectedMessage(const DataServer& server);

// Typed query values. A value that does not read records the first error and yields the
// default; the route then answers error() (400). Times, intervals and filter expressions are read
// in the zone of the timeZone parameter when the request sends one, else in `serverZone`.
class QueryReader {
 public:
  // Routes without times: timeZone is not theirs and passes unread; times are read in UTC.
  QueryReader(const RouteRequest& request, PiTime now) : request_(request), now_(now) {}
  // Routes that take times: an unknown timeZone is refused.
  QueryReader(const RouteRequest& request, PiTime now, const Zone& serverZone);

  std::int64_t integer(std::string_view name, std::int64_t fallback, std::int64_t low,
                       std::int64_t high);
  bool boolean(std::string_view name, bool fallback);
  PiTime time(std::string_view name, std::string_view fallback);
  PiTicks interval(std::string_view name, std::string_view fallback);
  PiSpan span(std::string_view name, std::string_view fallback);  // days stay calendar days
  const Zone& zone() const { return zone_; }
  // A filter expression; nothing when the key is absent or empty.
  std::optional<FilterExpr> filter(std::string_view name);
  // One of the names that `fromName` knows (ignoring case).
  template <class E>
  E choice(std::string_view name, E fallback, std::optional<E> (*fromName)(std::string_view)) {
    if (!has(name)) return fallback;
    std::string text = request_.queryValue(name);
    if (auto chosen = fromName(text)) return *chosen;
    refuse("The value '" + text + "' is not valid for " + std::string(name) + ".");
    return fallback;
  }
  // Records a failure of the route's own checks.
  void refuse(std::string text);

  bool has(std::string_view name) const;
  bool ok() const { return error_.empty(); }
  Reply error() const { return errorsReply(400, {error_}); }

 private:

  const RouteRequest& request_;
  PiTime now_;
  Zone zone_;  // what zone-less times are read in, resolved once per request
  std::string error_;
};

// {"Links": {}, "Items": [...]} with the items that `fill` writes (`capacity` as jsonReply's);
// the peer sends no pagination links on these routes.
template <class Fill>
Reply itemsReply(int status, Fill&& fill, size_t capacity = 0) {
  return jsonReply(status, [&](JsonWriter& w) {
    w.StartObject();
    w.Key("Links");
    w.StartObject();
    w.EndObject();
    w.Key("Items");
    w.StartArray();
    fill(w);
    w.EndArray();
    w.EndObject();
  }, capacity);
}

void writePoint(JsonWriter& w, const RouteRequest& request, const DataServer& server,
                const Point& point);
// `self`: the point's own link; without `links` the Links member is left out.
void writeAttribute(JsonWriter& w, std::string_view self, std::string_view name,
                    const AttributeValue& value, bool links = true);
std::string pointLink(const RouteRequest& request, const Point& point);
// The value as TimedValue members, inside an object the caller opened.
void writeValueMembers(JsonWriter& w, const PointValue& value);
void writeTimedValue(JsonWriter& w, const PointValue& value);
void writeNumber(JsonWriter& w, double number);  // integral values without a fraction

}  // namespace piwebsim
