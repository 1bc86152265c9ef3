// The landing page and the data servers of the scenario.
#include "piwebsim/data_replies.h"
#include "piwebsim/handlers.h"
#include "piwebsim/text.h"

namespace piwebsim {
namespace {

void writeDataServer(JsonWriter& w, const RouteContext& context, const RouteRequest& request,
                     const DataServer& server) {
  std::string webId = webIdFor(request, server);
  std::string self = request.origin + "/piwebapi/dataservers/" + webId;
  w.StartObject();
  writeMember(w, "WebId", webId);
  writeMember(w, "Id", server.id);
  writeMember(w, "Name", server.name);
  writeMember(w, "Path", server.path);
  writeMember(w, "IsConnected", server.isConnected);
  writeMember(w, "ServerVersion", server.serverVersion);
  writeMember(w, "ServerTime", formatIsoTime(context.now));
  w.Key("Links");
  w.StartObject();
  writeMember(w, "Self", self);
  writeMember(w, "Points", self + "/points");
  writeMember(w, "EnumerationSets", self + "/enumerationsets");
  w.EndObject();
  w.EndObject();
}

}  // namespace

Reply getHome(const RouteContext&, const RouteRequest& request) {
  std::string base = request.origin + "/piwebapi/";
  return jsonReply(200, [&](JsonWriter& w) {
    w.StartObject();
    w.Key("Links");
    w.StartObject();
    writeMember(w, "Self", base);
    writeMember(w, "AssetServers", base + "assetservers");
    writeMember(w, "DataServers", base + "dataservers");
    writeMember(w, "Search", base + "search");
    writeMember(w, "System", base + "system");
    w.EndObject();
    w.EndObject();
  });
}

Reply listDataServers(const RouteContext& context, const RouteRequest& request) {
  return itemsReply(200, [&](JsonWriter& w) {
    for (const DataServer& server : context.scenario.dataServers)
      writeDataServer(w, context, request, server);
  });
}

Reply getDataServer(const RouteContext& context, const RouteRequest& request) {
  const std::string& webId = request.params.at("webId");
  const DataServer* server = findDataServer(context.scenario, webId);
  if (!server) return unknownWebId(webId);
  return jsonReply(200, [&](JsonWriter& w) { writeDataServer(w, context, request, *server); });
}

}  // namespace piwebsim
