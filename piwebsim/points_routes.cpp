// The point routes: the points of a data server (name filter and paging), one point by web id
// or path, several at once (points/multiple), and a point's attributes as its class lists them.
#include "piwebsim/data_replies.h"
#include "piwebsim/faults.h"
#include "piwebsim/handlers.h"
#include "piwebsim/selected_fields.h"
#include "piwebsim/text.h"

namespace piwebsim {
namespace {

constexpr std::int64_t kMaxInt = INT32_MAX;

Reply pointReply(const RouteRequest& request, const FoundPoint& found) {
  if (auto refused = disconnected(*found.server)) return *refused;
  return jsonReply(200, [&](JsonWriter& w) {
    writePoint(w, request, *found.server, *found.point);
  });
}

std::string pointPathNotFound(std::string_view path) {
  return "PI Point not found '" + std::string(path) + "'.";
}

}  // namespace

Reply listPoints(const RouteContext& context, const RouteRequest& request) {
  const std::string& webId = request.params.at("webId");
  const DataServer* server = findDataServer(context.scenario, webId);
  if (!server) return unknownWebId(webId);
  if (auto refused = disconnected(*server)) return *refused;
  QueryReader query(request, toPiTime(context.now));
  std::int64_t startIndex = query.integer("startIndex", 0, 0, kMaxInt);
  std::int64_t maxCount = query.integer("maxCount", 1000, 1, kMaxInt);
  if (!query.ok()) return query.error();
  static const PointStore kNoPoints;
  const PointStore& store = server->points ? *server->points : kNoPoints;
  std::vector<std::size_t> matches = store.match(request.queryValue("nameFilter"));
  const auto& points = store.points();
  std::size_t first = std::size_t(startIndex);
  std::size_t end = std::min(matches.size(), std::size_t(startIndex + maxCount));
  // A point's text is mostly its nine links, each the origin and its web id and a bit more:
  // reserved at once, a page of 10,000 is not copied over as it grows.
  std::size_t pointBytes =
      first < end ? 512 + 10 * (request.origin.size() + 40 + points[matches[first]].webId.size())
                  : 0;
  return itemsReply(200, [&](JsonWriter& w) {
    for (std::size_t i = first; i < end; ++i) writePoint(w, request, *server, points[matches[i]]);
  }, (end - std::min(first, end)) * pointBytes + 64);
}

Reply getPoint(const RouteContext& context, const RouteRequest& request) {
  const std::string& webId = request.params.at("webId");
  auto found = findPoint(context.scenario, webId);
  return found ? pointReply(request, *found) : unknownWebId(webId);
}

Reply getPointByPath(const RouteContext& context, const RouteRequest& request) {
  std::string path = request.queryValue("path");
  if (path.empty()) return errorsReply(400, {"The path parameter must be given."});
  // A data server that cannot be reached cannot say either whether the point exists.
  if (const DataServer* server = findDataServerByPath(context.scenario, path))
    if (auto refused = disconnected(*server)) return *refused;
  auto found = findPointByPath(context.scenario, path);
  return found ? pointReply(request, *found) : errorsReply(404, {pointPathNotFound(path)});
}

namespace {

// One item of points/multiple: the point, or why it is not there.
struct MultipleItem {
  std::string identifier;          // the path or web id as the request gave it
  bool byPath;                     // named by path, not by web id
  std::optional<FoundPoint> found;
  std::string error;               // set: the item's Exception
  const Fault* fault;              // set: the item's Exception holds the fault's errors
};

MultipleItem multipleItem(const RouteContext& context, const RouteRequest& request,
                          std::string identifier, bool byPath) {
  MultipleItem item{std::move(identifier), byPath, std::nullopt, {}, nullptr};
  const std::string& id = item.identifier;
  const DataServer* server = byPath ? findDataServerByPath(context.scenario, id) : nullptr;
  if (server && !server->isConnected) {
    item.error = disconnectedMessage(*server);
    return item;
  }
  item.found = byPath ? findPointByPath(context.scenario, id) : findPoint(context.scenario, id);
  if (!item.found) {
    item.error = byPath ? pointPathNotFound(id) : unknownWebIdMessage(id);
  } else if (!item.found->server->isConnected) {
    item.error = disconnectedMessage(*item.found->server);
  } else if (context.faults) {
    FaultTarget target{request.method, request.path, request.query, context.subRequest,
                       item.found->point, FaultLevel::PointItem};
    if (int index = context.faults->next(target); index >= 0)
      item.fault = &context.faults->at(index);
  }
  return item;
}

void writeMultipleItem(JsonWriter& w, const RouteRequest& request, const MultipleItem& item) {
  w.StartObject();
  writeMember(w, "Identifier", item.identifier);
  writeMember(w, "IdentifierType", item.byPath ? "Path" : "WebId");
  if (item.error.empty() && !item.fault) {
    w.Key("Object");
    writePoint(w, request, *item.found->server, *item.found->point);
  } else {
    w.Key("Exception");
    w.StartObject();
    w.Key("Errors");
    if (item.fault) {
      writeFaultErrors(w, *item.fault);
    } else {
      w.StartArray();
      writeString(w, item.error);
      w.EndArray();
    }
    w.EndObject();
  }
  w.EndObject();
}

}  // namespace

Reply getMultiplePoints(const RouteContext& context, const RouteRequest& request) {
  std::vector<MultipleItem> items;
  for (auto& [key, value] : request.query) {
    bool byPath = equalsIgnoreCase(key, "path");
    if (byPath || equalsIgnoreCase(key, "webId"))
      items.push_back(multipleItem(context, request, value, byPath));
  }
  if (items.empty()) return errorsReply(400, {"Give at least one path or webId."});
  bool allFound = std::all_of(items.begin(), items.end(), [](const MultipleItem& item) {
    return item.error.empty() && !item.fault;
  });
  return itemsReply(allFound ? 200 : 207, [&](JsonWriter& w) {
    for (const MultipleItem& item : items) writeMultipleItem(w, request, item);
  });
}

Reply listPointAttributes(const RouteContext& context, const RouteRequest& request) {
  const std::string& webId = request.params.at("webId");
  auto found = findPoint(context.scenario, webId);
  if (!found) return unknownWebId(webId);
  if (auto refused = disconnected(*found->server)) return *refused;
  const Point& point = *found->point;
  std::vector<std::string> names;
  for (auto& [key, value] : request.query)
    if (equalsIgnoreCase(key, "name")) names.push_back(value);
  for (const std::string& name : names)
    if (!point.attribute(name))
      return errorsReply(400, {"The point attribute '" + name + "' does not exist on '" +
                               point.name + "'."});
  std::string filter = request.queryValue("nameFilter");
  std::string self = pointLink(request, point);
  // The attributes' links are most of this reply, and a cut to names and values drops them.
  bool links = keepsField(request.queryValue("selectedFields"), "Items.Links");
  return itemsReply(200, [&](JsonWriter& w) {
    for (const auto& [name, value] : point.attributes) {
      bool named = names.empty() || std::any_of(names.begin(), names.end(), [&](auto& n) {
                     return equalsIgnoreCase(n, name);
                   });
      if (named && matchNameFilter(filter.empty() ? "*" : filter, name))
        writeAttribute(w, self, name, value, links);
    }
  });
}

Reply getPointAttribute(const RouteContext& context, const RouteRequest& request) {
  const std::string& webId = request.params.at("webId");
  auto found = findPoint(context.scenario, webId);
  if (!found) return unknownWebId(webId);
  if (auto refused = disconnected(*found->server)) return *refused;
  const Point& point = *found->point;
  const std::string& name = request.params.at("name");
  for (const auto& [attributeName, value] : point.attributes) {
    if (equalsIgnoreCase(attributeName, name))
      return jsonReply(200, [&](JsonWriter& w) {
        writeAttribute(w, pointLink(request, point), attributeName, value);
      });
  }
  return errorsReply(404, {"The point attribute '" + name + "' does not exist on '" +
                           point.name + "'."});
}

}  // namespace piwebsim
