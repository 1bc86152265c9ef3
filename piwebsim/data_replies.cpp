// Lookups, query values and JSON shapes of the point and stream routes.
#include "piwebsim/data_replies.h"

#include <cmath>
#include <cstdlib>

#include "piwebsim/text.h"

namespace piwebsim {

const DataServer* findDataServer(const Scenario& scenario, std::string_view webId) {
  for (const DataServer& server : scenario.dataServers)
    if (server.webId == webId) return &server;
  return nullptr;
}

std::optional<FoundPoint> findPoint(const Scenario& scenario, std::string_view webId) {
  for (const DataServer& server : scenario.dataServers) {
    if (!server.points) continue;
    if (const Point* point = server.points->findByWebId(webId)) return FoundPoint{&server, point};
  }
  return std::nullopt;
}

std::optional<FoundPoint> findPointByPath(const Scenario& scenario, std::string_view path) {
  if (path.substr(0, 2) != "\\\\") return std::nullopt;
  path.remove_prefix(2);
  size_t slash = path.find('\\');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view serverName = path.substr(0, slash), name = path.substr(slash + 1);
  for (const DataServer& server : scenario.dataServers) {
    if (!server.points || !equalsIgnoreCase(server.name, serverName)) continue;
    if (const Point* point = server.points->findByName(name)) return FoundPoint{&server, point};
  }
  return std::nullopt;
}

const DataServer* findDataServerByPath(const Scenario& scenario, std::string_view path) {
  if (path.substr(0, 2) != "\\\\") return nullptr;
  path.remove_prefix(2);
  std::string_view serverName = path.substr(0, path.find('\\'));
  for (const DataServer& server : scenario.dataServers)
    if (equalsIgnoreCase(server.name, serverName)) return &server;
  return nullptr;
}

std::string unknownWebIdMessage(std::string_view webId) {
  return "Unknown or invalid WebID format: '" + std::string(webId) + "'.";
}

Reply unknownWebId(std::string_view webId) {
  return errorsReply(404, {unknownWebIdMessage(webId)});
}

std::string disconnectedMessage(const DataServer& server) {
  return "Cannot connect to the PI Data Archive '" + server.name + "'.";
}

std::optional<Reply> disconnected(const DataServer& server) {
  if (server.isConnected) return std::nullopt;
  return errorsReply(502, {disconnectedMessage(server)});
}

QueryReader::QueryReader(const RouteRequest& request, PiTime now, const Zone& serverZone)
    : request_(request), now_(now), zone_(serverZone) {
  std::string name = request_.queryValue("timeZone");
  if (name.empty()) return;
  if (auto zone = Zone::named(name)) zone_ = std::move(*zone);
  else refuse("The time zone '" + name + "' is not valid.");
}

bool QueryReader::has(std::string_view name) const {
  for (auto& [key, value] : request_.query)
    if (equalsIgnoreCase(key, name)) return true;
  return false;
}

void QueryReader::refuse(std::string text) {
  if (error_.empty()) error_ = std::move(text);
}

std::int64_t QueryReader::integer(std::string_view name, std::int64_t fallback,
                                  std::int64_t low, std::int64_t high) {
  if (!has(name)) return fallback;
  std::string text = request_.queryValue(name);
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || value < low || value > high) {
    refuse("The value '" + text + "' is not valid for " + std::string(name) + ".");
    return fallback;
  }
  return value;
}

bool QueryReader::boolean(std::string_view name, bool fallback) {
  if (!has(name)) return fallback;
  std::string text = request_.queryValue(name);
  if (equalsIgnoreCase(text, "true")) return true;
  if (equalsIgnoreCase(text, "false")) return false;
  refuse("The value '" + text + "' is not valid for " + std::string(name) + ".");
  return fallback;
}

PiTime QueryReader::time(std::string_view name, std::string_view fallback) {
  std::string text = has(name) ? request_.queryValue(name) : std::string(fallback);
  if (text.empty()) text = fallback;
  std::string why;
  if (auto parsed = parsePiTime(text, now_, &why, zone_)) return *parsed;
  refuse("Cannot parse the time '" + text + "' of " + std::string(name) +
         (why.empty() ? "." : ": " + why));
  return now_;
}

PiTicks QueryReader::interval(std::string_view name, std::string_view fallback) {
  std::string text = has(name) ? request_.queryValue(name) : std::string(fallback);
  if (text.empty()) text = fallback;
  std::string why;
  if (auto parsed = parsePiInterval(text, &why)) return *parsed;
  refuse("Cannot parse the interval '" + text + "' of " + std::string(name) +
         (why.empty() ? "." : ": " + why));
  return PiTicks(0);
}

PiSpan QueryReader::span(std::string_view name, std::string_view fallback) {
  std::string text = has(name) ? request_.queryValue(name) : std::string(fallback);
  if (text.empty()) text = fallback;
  std::string why;
  if (auto parsed = parsePiSpan(text, &why)) return *parsed;
  refuse("Cannot parse the interval '" + text + "' of " + std::string(name) +
         (why.empty() ? "." : ": " + why));
  return PiSpan{};
}

std::optional<FilterExpr> QueryReader::filter(std::string_view name) {
  std::string text = request_.queryValue(name);
  if (text.empty()) return std::nullopt;
  std::string why;
  auto parsed = FilterExpr::parse(text, now_, &why, zone_);
  if (!parsed) refuse(why.empty() ? "The filter expression '" + text + "' is not valid." : why);
  return parsed;
}

void writeNumber(JsonWriter& w, double number) {
  if (!std::isfinite(number)) {
    writeString(w, std::isnan(number) ? "NaN" : number > 0 ? "Infinity" : "-Infinity");
  } else if (number == std::trunc(number) && std::fabs(number) < 9.0e15) {
    w.Int64(static_cast<std::int64_t>(number));
  } else {
    w.Double(number);
  }
}

void writePoint(JsonWriter& w, const RouteRequest& request, const DataServer& server,
                const Point& point) {
  std::string api = request.origin + "/piwebapi/";
  w.StartObject();
  writeMember(w, "WebId", point.webId);
  w.Key("Id");
  w.Int(point.id);
  writeMember(w, "Name", point.name);
  writeMember(w, "Path", point.path);
  writeMember(w, "Descriptor", point.descriptor);
  writeMember(w, "PointClass", point.pointClass);
  writeMember(w, "PointType", pointTypeName(point.type));
  writeMember(w, "DigitalSetName", point.digitalSetName);
  writeMember(w, "EngineeringUnits", point.engineeringUnits);
  w.Key("Span");
  writeNumber(w, point.span);
  w.Key("Zero");
  writeNumber(w, point.zero);
  writeMember(w, "Step", point.step);
  writeMember(w, "Future", point.future);
  w.Key("DisplayDigits");
  w.Int(point.displayDigits);
  w.Key("Links");
  w.StartObject();
  writeMember(w, "Self", api + "points/" + point.webId);
  writeMember(w, "DataServer", api + "dataservers/" + server.webId);
  writeMember(w, "Attributes", api + "points/" + point.webId + "/attributes");
  writeMember(w, "InterpolatedData", api + "streams/" + point.webId + "/interpolated");
  writeMember(w, "RecordedData", api + "streams/" + point.webId + "/recorded");
  writeMember(w, "PlotData", api + "streams/" + point.webId + "/plot");
  writeMember(w, "SummaryData", api + "streams/" + point.webId + "/summary");
  writeMember(w, "Value", api + "streams/" + point.webId + "/value");
  writeMember(w, "EndValue", api + "streams/" + point.webId + "/end");
  w.EndObject();
  w.EndObject();
}

void writeAttribute(JsonWriter& w, const RouteRequest& request, const Point& point,
                    std::string_view name, const AttributeValue& value) {
  std::string self = request.origin + "/piwebapi/points/" + point.webId;
  w.StartObject();
  writeMember(w, "Name", name);
  w.Key("Value");
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          writeString(w, v);
        } else if constexpr (std::is_same_v<T, double>) {
          // A real attribute stays real in JSON ("50.0"), as the server writes it.
          if (std::isfinite(v)) w.Double(v);
          else writeNumber(w, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          w.Bool(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.Int64(v);
        } else {
          writeString(w, formatPiTime(v));
        }
      },
      value);
  w.Key("Links");
  w.StartObject();
  writeMember(w, "Self", self + "/attributes/" + std::string(name));
  writeMember(w, "Point", self);
  w.EndObject();
  w.EndObject();
}

void writeValueMembers(JsonWriter& w, const PointValue& value) {
  writeMember(w, "Timestamp", formatPiTime(value.time));
  w.Key("Value");
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          writeNumber(w, v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.Int64(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          writeString(w, v);
        } else if constexpr (std::is_same_v<T, DigitalState>) {
          w.StartObject();
          writeMember(w, "Name", v.name);
          w.Key("Value");
          w.Int(v.value);
          writeMember(w, "IsSystem", v.isSystem);
          w.EndObject();
        } else {
          writeString(w, formatPiTime(v));
        }
      },
      value.value);
  writeMember(w, "UnitsAbbreviation", value.unitsAbbreviation);
  writeMember(w, "Good", value.good);
  writeMember(w, "Questionable", value.questionable);
  writeMember(w, "Substituted", value.substituted);
  writeMember(w, "Annotated", value.annotated);
}

void writeTimedValue(JsonWriter& w, const PointValue& value) {
  w.StartObject();
  writeValueMembers(w, value);
  w.EndObject();
}

}  // namespace piwebsim
