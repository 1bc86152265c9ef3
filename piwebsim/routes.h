// The simulator's routes: one table of method, path pattern and handler, and the dispatch that
// the server and batch sub-requests share. A new route is one line in routeTable() and one
// handler; a handler sees the decoded request and the scenario and returns a complete reply.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "piwebsim/scenario.h"

namespace piwebsim {

struct RouteRequest {
  std::string method;                          // upper case
  std::string path;                            // decoded, without the query
  Pairs query;                                 // decoded pairs in the order sent
  Pairs headers;
  std::string body;
  std::map<std::string, std::string> params;   // {name} segments of the matched pattern
  std::string origin;                          // "https://host:port" the client used, for Links

  // First value of a query key; keys ignore case, as the peer's do.
  std::string queryValue(std::string_view name) const;
};

inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";

struct Reply {
  Reply() = default;
  Reply(int s, std::string b, std::string_view type = kJsonType)
      : status(s), body(std::move(b)), contentType(type) {}

  int status = 200;
  std::string body;
  std::string contentType{kJsonType};
  Pairs headers;
};

class FaultTable;  // faults.h

struct RouteContext {
  const Scenario& scenario;
  TimePoint now;                // the server's clock for this request
  FaultTable* faults = nullptr; // for faults that hit items of a reply; null: none
  bool subRequest = false;      // a batch sub-request or a run of its template
};

using RouteHandler = Reply (*)(const RouteContext&, const RouteRequest&);

struct Route {
  std::string_view method;
  std::string_view pattern;  // see pattern.h
  RouteHandler handler;
};

std::span<const Route> routeTable();

// The pattern of the route that serves the method and path; empty when none does.
std::string_view routePattern(std::string_view method, std::string_view path);

// Runs the route for request.method and request.path (filling request.params); unknown paths
// get 404 and known paths with another method 405, each with the peer's {"Message": ...}.
Reply dispatchRoute(const RouteContext& context, RouteRequest& request);
// The same reply before selectedFields cuts it; `fields` says what to cut it to (empty: leave
// it whole), for a caller that reads the reply anyway and cuts it as it reads.
Reply dispatchRouteUncut(const RouteContext& context, RouteRequest& request,
                         std::string* fields);

// Replies built with a RapidJSON writer.
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// `capacity`: bytes the text is expected to take, reserved at once (0: grow as it comes).
template <class Fill>
Reply jsonReply(int status, Fill&& fill, size_t capacity = 0) {
  rapidjson::StringBuffer out(
      nullptr, capacity ? capacity : size_t{rapidjson::StringBuffer::kDefaultCapacity});
  JsonWriter writer(out);
  fill(writer);
  return Reply{status, std::string(out.GetString(), out.GetSize())};
}

Reply errorsReply(int status, const std::vector<std::string>& errors);  // {"Errors": [...]}
Reply messageReply(int status, std::string_view message);               // {"Message": ...}

void writeString(JsonWriter& w, std::string_view text);
void writeMember(JsonWriter& w, const char* name, std::string_view text);
void writeMember(JsonWriter& w, const char* name, bool value);
// A literal would otherwise pick the bool overload.
inline void writeMember(JsonWriter& w, const char* name, const char* text) {
  writeMember(w, name, std::string_view(text));
}

}  // namespace piwebsim
