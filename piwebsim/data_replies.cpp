// Lookups, query values and JSON shapes of the point and stream routes.
#include "piwebsim/data_replies.h"

#include <cmath>
#include <cstdlib>

#include "piwebsim/text.h"

namespace piwebsim {

namespace {

// The data server a decoded web id names: by GUID, else (Full) by the server part of its
// payload; PathOnly by that name alone; LocalIDOnly and DefaultIDOnly the first data server.
const DataServer* serverOf(const Scenario& scenario, const WebIdParts& parts) {
  if (parts.type == WebIdType::LocalIdOnly || parts.type == WebIdType::DefaultIdOnly)
    return scenario.dataServers.empty() ? nullptr : &scenario.dataServers.front();
  if (!parts.serverGuid.empty()) {
    for (const DataServer& server : scenario.dataServers)
      if (server.id == parts.serverGuid) return &server;
    if (parts.type == WebIdType::IdOnly) return nullptr;
  }
  std::string_view name = std::string_view(parts.path).substr(0, parts.path.find('\\'));
  for (const DataServer& server : scenario.dataServers)
    if (!name.empty() && equalsIgnoreCase(server.name, name)) return &server;
  return nullptr;
}

}  // namespace

const DataServer* findDataServer(const Scenario& scenario, std::string_view webId) {
  for (const DataServer& server : scenario.dataServers)
    if (server.webId == webId) return &server;
  auto parts = decodeWebId(webId);
  if (!parts || parts->kind != WebIdKind::DataServer) return nullptr;
  return serverOf(scenario, *parts);
}

std::optional<FoundPoint> findPoint(const Scenario& scenario, std::string_view webId) {
  auto parts = decodeWebId(webId);
  if (!parts || parts->kind != WebIdKind::Point) return std::nullopt;
  const DataServer* server = serverOf(scenario, *parts);
  if (!server || !server->points) return std::nullopt;
  // The id first, so that a Full web id still finds its point after a rename.
  if (parts->pointId)
    if (const Point* point = server->points->findById(*parts->pointId))
      return FoundPoint{server, point};
  if (parts->path.empty()) return std::nullopt;
  std::string_view name = std::string_view(parts->path).substr(parts->path.find('\\') + 1);
  if (const Point* point = server->points->findByName(name)) return FoundPoint{server, point};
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

WebIdType requestedWebIdType(const RouteRequest& request) {
  return webIdTypeFromName(request.queryValue("webIdType")).value_or(WebIdType::Full);
}

std::optional<Reply> refusedWebIdType(const RouteRequest& request) {
  for (auto& [key, value] : request.query)
    if (equalsIgnoreCase(key, "webIdType") && !webIdTypeFromName(value))
      return errorsReply(400, {"The value '" + value + "' is not valid for webIdType."});
  return std::nullopt;
}

std::string webIdFor(const RouteRequest& request, const DataServer& server) {
  WebIdType type = requestedWebIdType(request);
  // A scenario's own web id stands for the Full form.
  if (type == WebIdType::Full) return server.webId;
  return dataServerWebId(server.id, server.name, type);
}

std::string webIdFor(const RouteRequest& request, const Point& point) {
  WebIdType type = requestedWebIdType(request);
  if (type == WebIdType::Full) return point.webId;
  return webIdAs(point.webId, type).value_or(point.webId);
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
  // The parser's own text only repeats the value; the reply names the parameter instead.
  if (auto parsed = parsePiTime(text, now_, nullptr, zone_)) return *parsed;
  refuse("Cannot parse the time '" + text + "' of " + std::string(name) + ".");
  return now_;
}

PiTicks QueryReader::interval(std::string_view name, std::string_view fallback) {
  std::string text = has(name) ? request_.queryValue(name) : std::string(fallback);
  if (text.empty()) text = fallback;
  if (auto parsed = parsePiInterval(text, nullptr)) return *parsed;
  refuse("Cannot parse the interval '" + text + "' of " + std::string(name) + ".");
  return PiTicks(0);
}

PiSpan QueryReader::span(std::string_view name, std::string_view fallback) {
  std::string text = has(name) ? request_.queryValue(name) : std::string(fallback);
  if (text.empty()) text = fallback;
  if (auto parsed = parsePiSpan(text, nullptr)) return *parsed;
  refuse("Cannot parse the interval '" + text + "' of " + std::string(name) + ".");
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
  std::string webId = webIdFor(request, point);
  w.StartObject();
  writeMember(w, "WebId", webId);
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
  writeMember(w, "Self", api + "points/" + webId);
  writeMember(w, "DataServer", api + "dataservers/" + webIdFor(request, server));
  writeMember(w, "Attributes", api + "points/" + webId + "/attributes");
  writeMember(w, "InterpolatedData", api + "streams/" + webId + "/interpolated");
  writeMember(w, "RecordedData", api + "streams/" + webId + "/recorded");
  writeMember(w, "PlotData", api + "streams/" + webId + "/plot");
  writeMember(w, "SummaryData", api + "streams/" + webId + "/summary");
  writeMember(w, "Value", api + "streams/" + webId + "/value");
  writeMember(w, "EndValue", api + "streams/" + webId + "/end");
  w.EndObject();
  w.EndObject();
}

std::string pointLink(const RouteRequest& request, const Point& point) {
  return request.origin + "/piwebapi/points/" + webIdFor(request, point);
}

void writeAttribute(JsonWriter& w, std::string_view self, std::string_view name,
                    const AttributeValue& value, bool links) {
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
  if (links) {
    std::string link;
    link.reserve(self.size() + 12 + name.size());
    link.append(self).append("/attributes/").append(name);
    w.Key("Links");
    w.StartObject();
    writeMember(w, "Self", link);
    writeMember(w, "Point", self);
    w.EndObject();
  }
  w.EndObject();
}

void writeValueMembers(JsonWriter& w, const PointValue& value) {
  char time[kPiTimeChars];
  w.Key("Timestamp");
  w.String(time, static_cast<rapidjson::SizeType>(writePiTime(value.time, time)));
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
