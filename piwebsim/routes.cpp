// The route table and its dispatch.
#include "piwebsim/routes.h"

#include <array>

#include "piwebsim/data_replies.h"
#include "piwebsim/handlers.h"
#include "piwebsim/pattern.h"
#include "piwebsim/selected_fields.h"
#include "piwebsim/text.h"

namespace piwebsim {
namespace {

// The routes the simulator serves, in the order they are tried.
constexpr Route kRoutes[] = {
    {"GET", "/piwebapi", getHome},
    {"GET", "/piwebapi/dataservers", listDataServers},
    {"GET", "/piwebapi/dataservers/{webId}", getDataServer},
    {"GET", "/piwebapi/dataservers/{webId}/points", listPoints},
    {"GET", "/piwebapi/points", getPointByPath},
    {"GET", "/piwebapi/points/multiple", getMultiplePoints},
    {"GET", "/piwebapi/points/{webId}", getPoint},
    {"GET", "/piwebapi/points/{webId}/attributes", listPointAttributes},
    {"GET", "/piwebapi/points/{webId}/attributes/{name}", getPointAttribute},
    {"GET", "/piwebapi/streams/{webId}/value", getStreamValue},
    {"GET", "/piwebapi/streams/{webId}/recorded", getRecorded},
    {"GET", "/piwebapi/streams/{webId}/interpolated", getInterpolated},
    {"GET", "/piwebapi/streams/{webId}/plot", getPlot},
    {"GET", "/piwebapi/streams/{webId}/summary", getSummary},
    {"GET", "/piwebapi/assetservers", listAssetServers},
    {"GET", "/piwebapi/assetservers/{webId}", getAssetServer},
    {"GET", "/piwebapi/assetservers/{webId}/assetdatabases", listAssetDatabases},
    {"GET", "/piwebapi/assetdatabases", getAssetDatabaseByPath},
    {"GET", "/piwebapi/assetdatabases/{webId}", getAssetDatabase},
    {"GET", "/piwebapi/assetdatabases/{webId}/elements", listDatabaseElements},
    {"GET", "/piwebapi/assetdatabases/{webId}/elementcategories", listDatabaseCategories},
    {"GET", "/piwebapi/assetdatabases/{webId}/elementtemplates", listDatabaseTemplates},
    {"GET", "/piwebapi/assetdatabases/{webId}/eventframes", listDatabaseFrames},
    {"GET", "/piwebapi/elements", getElementByPath},
    {"GET", "/piwebapi/elements/{webId}", getElement},
    {"GET", "/piwebapi/elements/{webId}/elements", listChildElements},
    {"GET", "/piwebapi/elements/{webId}/attributes", listElementAttributes},
    {"GET", "/piwebapi/eventframes/{webId}", getEventFrame},
    {"GET", "/piwebapi/eventframes/{webId}/eventframes", listChildFrames},
    {"GET", "/piwebapi/eventframes/{webId}/attributes", listFrameAttributes},
    {"GET", "/piwebapi/eventframes/{webId}/referencedelements", listReferencedElements},
    {"GET", "/piwebapi/attributes/{webId}", getAttribute},
    {"GET", "/piwebapi/attributes/{webId}/value", getAttributeValue},
    {"GET", "/piwebapi/attributetemplates/{webId}", getAttributeTemplate},
    {"GET", "/piwebapi/elementtemplates/{webId}", getElementTemplate},
    {"POST", "/piwebapi/batch", postBatch},
};

}  // namespace

// A key sent without a value reads the same as a missing key: both give an empty string.
std::string RouteRequest::queryValue(std::string_view name) const {
  for (auto& [key, value] : query)
    if (equalsIgnoreCase(key, name)) return value;
  return {};
}

std::span<const Route> routeTable() { return kRoutes; }

// Repeats the row order and HEAD rule of dispatchRouteUncut; the two must change together, or the
// pattern reported would differ from the route that runs. The view returned points into the static
// table and stays valid.
std::string_view routePattern(std::string_view method, std::string_view path) {
  for (const Route& route : kRoutes) {
    bool methodFits = route.method == method || (route.method == "GET" && method == "HEAD");
    // The first fitting row wins, which is why /piwebapi/points/multiple is listed ahead of
    // /piwebapi/points/{webId}.
    if (methodFits && matchPattern(route.pattern, path)) return route.pattern;
  }
  return {};
}

// The cut works on the finished JSON text, so handlers needn't know about selectedFields.
Reply dispatchRoute(const RouteContext& context, RouteRequest& request) {
  std::string fields;
  Reply reply = dispatchRouteUncut(context, request, &fields);
  if (!fields.empty()) reply.body = selectFields(reply.body, fields);
  return reply;
}

// Tries the rows in order until both path and method fit. The chosen row's handler makes the
// reply; without one the result is 405 or 404, depending on whether some row matched the path.
Reply dispatchRouteUncut(const RouteContext& context, RouteRequest& request,
                         std::string* fields) {
  // Cleared first, so the refusal, 404 and 405 returns leave "cut nothing" whatever the caller's
  // string held before.
  fields->clear();
  bool pathKnown = false;
  for (const Route& route : kRoutes) {
    if (!matchPattern(route.pattern, request.path)) continue;
    // Remembered even if the method doesn't fit. A POST to /piwebapi/points matches a path but no
    // method and ends as 405, not 404.
    pathKnown = true;
    // HEAD is GET without the body; the HTTP layer drops the body.
    bool methodFits = route.method == request.method ||
                      (route.method == "GET" && request.method == "HEAD");
    if (!methodFits) continue;
    // The path is matched again, this time storing the segments, so rows passed over for their
    // method put nothing into params.
    matchPattern(route.pattern, request.path, &request.params);
    // Runs once params holds the matched segments and before the handler, which therefore doesn't
    // run for a refused web id.
    if (auto refused = refusedWebIdType(request)) return *refused;
    Reply reply = route.handler(context, request);
    // Every route takes selectedFields; only answers, never errors, are cut.
    if (reply.status >= 200 && reply.status <= 299 && reply.contentType == kJsonType)
      *fields = request.queryValue("selectedFields");
    return reply;
  }
  if (pathKnown)
    return messageReply(405, "The requested resource does not support http method '" +
                                 request.method + "'.");
  return messageReply(404, "No HTTP resource was found that matches the request URI '" +
                               request.origin + request.path + "'.");
}

void writeString(JsonWriter& w, std::string_view text) {
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

namespace {

// What JsonWriter writes for a byte: 0 for the byte itself, else the letter after '\'
// ('u': \u00XX).
constexpr std::array<char, 256> kEscapes = [] {
  // Entries start at 0, meaning "copy as is". That includes bytes from 0x80 up, so UTF-8 sequences
  // pass through unchanged.
  std::array<char, 256> table{};
  // Sets the long form for all control characters first; the lines below then replace it where a
  // short form exists, so '\n' goes from 'u' to 'n'. The order matters.
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

}  // namespace

// Copies runs of plain bytes in one go and stops only at bytes that need an escape. For a"b it
// appends a, then \", then b.
void appendJsonString(TextStream& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Room for the text and both quotes, which covers the unchecked put below. Escapes can need
  // more, so append and Put reserve for themselves.
  out.reserve(text.size() + 2);
  out.PutUnsafe('"');
  size_t plain = 0;  // start of the run not yet written
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    char escape = kEscapes[c];
    if (escape == 0) [[likely]]
      continue;
    out.append(text.substr(plain, i - plain));
    char code[6] = {'\\', escape, '0', '0', kHex[c >> 4], kHex[c & 15]};
    out.append(std::string_view(code, escape == 'u' ? 6 : 2));
    plain = i + 1;
  }
  // Writes what follows the last escape, or the whole text when nothing needed one.
  out.append(text.substr(plain));
  out.Put('"');
}

void writeMember(JsonWriter& w, const char* name, std::string_view text) {
  w.Key(name);
  writeString(w, text);
}

void writeMember(JsonWriter& w, const char* name, bool value) {
  w.Key(name);
  w.Bool(value);
}

// An empty list still gives {"Errors":[]}. The lambda may capture by reference because jsonReply
// runs it before returning.
Reply errorsReply(int status, const std::vector<std::string>& errors) {
  return jsonReply(status, [&](JsonWriter& w) {
    w.StartObject();
    w.Key("Errors");
    w.StartArray();
    for (const std::string& e : errors) writeString(w, e);
    w.EndArray();
    w.EndObject();
  });
}

Reply messageReply(int status, std::string_view message) {
  return jsonReply(status, [&](JsonWriter& w) {
    w.StartObject();
    writeMember(w, "Message", message);
    w.EndObject();
  });
}

}  // namespace piwebsim
