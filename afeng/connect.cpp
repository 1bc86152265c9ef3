// Connecting a PIAF library: the prompt dialog (its fields a table below), the texts in UTF-16
// with the CSRF marker, ConnectAFServer, ConnectAFDatabase, the two names and the display
// name. Connected means both handles and the display name: a step that fails releases what the
// steps before it got, so a later use starts again from the beginning.
#include <cstring>

#include "afeng/afcall.h"
#include "afeng/engine.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "support/decode.h"
#include "support/library.h"
#include "support/messages.h"
#include "support/options.h"
#include "support/prompt.h"
#include "support/transcode.h"

namespace af {

namespace {

// ---- the prompt dialog ---------------------------------------------------------------------

// The fields of the dialog, in the order it shows and reads them; host and port only of the
// web bridge.
using LC = LibrefConnection;
constexpr PromptRow<LC> promptRows[] = {
    {{"HOST", 'T', 0, 75, 76, afHostTextMax, true, false}, &LC::host},
    {{"PORT", 'T', 0, 77, 78, 0, true, false}, nullptr, &LC::port},
    {{"SERVER", 'C', 0, 88, 89, afNameTextMax, false, false}, &LC::server},
    {{"DATABASE", 'T', 0, 90, 91, afNameTextMax, false, false}, &LC::database},
    {{"DOMAIN", 'T', 0, 81, 82, afNameTextMax, false, false}, &LC::domain},
    {{"USERNAME", 'T', 0, 83, 84, afNameTextMax, false, false}, &LC::user},
    {{"PASSWORD", 'T', '*', 85, 86, afNameTextMax, false, true}, &LC::password},
};

// The native bridge's servers as choices; the name that begins with LF is its default.
StatusCode listServers(HostPool* pool, ServerChoices* out) {
  int32_t count = 0, total = 0;
  BridgeCall first(afGetServerList);
  boundAFBridgeVector->GetAFServerList(nullptr, &count, &total, first.status());
  if (!first.done()) return first.fail(statusAlreadyIssued);
  if (count <= 0 || total <= 0) return statusOk;

  size_t bufferUnits = size_t(total) + 10;  // total * 2 + 20 bytes
  auto* names = static_cast<char16_t*>(objCall<poolAlloc>(pool, 2 * bufferUnits, poolZeroFill));
  if (!names) return statusOutOfMemory;
  BridgeCall second(afGetServerList);
  boundAFBridgeVector->GetAFServerList(names, nullptr, nullptr, second.status());
  if (!second.done()) return second.fail(statusAlreadyIssued);
  names[bufferUnits - 1] = 0;
  return serverChoicesOf(pool, names, bufferUnits, count, out);
}

StatusCode prompt(LibrefConnection* c) {
  StatusCode rc = runConnectionPrompt<LC>(c, promptRows, c->engine->webMode != 0, afMsgPromptTitle, &listServers);
  if (rc == statusOk) c->dbPrompt = 0;
  return rc;
}

// ---- the display name ----------------------------------------------------------------------

// "\\server\database", and " " with message 8 when the bridge chose both.
StatusCode displayName(LibrefConnection* c, const char16_t* server, size_t serverUnits,
                       const char16_t* database, size_t databaseUnits, bool defaulted, char** out) {
  char serverText[afNameTextMax + 1], databaseText[afNameTextMax + 1], marker[catalogTextMax + 1];
  StatusCode rc = wideToNative(server, serverUnits, serverText, afNameTextMax);
  if (rc != statusOk && rc != statusTranscodeFull) return rc;  // a longer name is cut
  rc = wideToNative(database, databaseUnits, databaseText, afNameTextMax);
  if (rc != statusOk && rc != statusTranscodeFull) return rc;
  size_t markerLength = defaulted ? catalogText(afMsgDefaultServer, marker, 128) : 0;
  size_t serverLength = std::strlen(serverText), databaseLength = std::strlen(databaseText);
  size_t length = 2 + serverLength + 1 + databaseLength + (defaulted ? 1 + markerLength : 0);
  auto* name = static_cast<char*>(objCall<poolAlloc>(c->pool, length + 1, poolZeroFill));
  if (!name) return statusOutOfMemory;
  char* at = name;
  *at++ = '\\';
  *at++ = '\\';
  std::memcpy(at, serverText, serverLength);
  at += serverLength;
  *at++ = '\\';
  std::memcpy(at, databaseText, databaseLength);
  at += databaseLength;
  if (defaulted) {
    *at++ = ' ';
    std::memcpy(at, marker, markerLength);
  }
  *out = name;
  return statusOk;
}

// ---- the connection ------------------------------------------------------------------------

StatusCode connectSteps(LibrefConnection* c) {
  if (c->dbPrompt)
    if (StatusCode rc = prompt(c)) return rc;
  bool web = c->engine->webMode != 0;
  if (web && !c->host) return afStatusNoHost;

  WideText<hostTextUnits> host;
  WideText<serverTextUnits> server;
  WideText<memberTextUnits> database, domain, user;
  SecretWideText<memberTextUnits> password;
  StatusCode rc = host.from(c->host, hostTextUnits - 2);  // the marker follows the NUL
  if (!rc) rc = server.from(c->server);
  if (!rc) rc = database.from(c->database);
  if (!rc) rc = domain.from(c->domain);
  if (!rc) rc = user.from(c->user);
  if (rc) return rc;
  if (c->password) {
    // Decoded into a copy that wipes itself: the record keeps the text as given.
    DecodedSecret<afNameTextMax> secret;
    rc = secret.decode(c->password, statusOptionTooLong);
    if (!rc) rc = password.from(secret.text());
    if (rc) return rc;
  }
  host.units[host.length() + 1] = (c->csrfHeader & 1) ? csrfMarker : 0;

  BridgeCall connectCall(afConnectServer);
  c->serverHandle = boundAFBridgeVector->ConnectAFServer(host.units, static_cast<int32_t>(c->port), server.units,
                                                         domain.units, user.units, password.units,
                                                         connectCall.status());
  wipeSecret(password.units, sizeof password.units);  // not left until the scope ends
  // A handle with a text is no success: the failure path disconnects it.
  if (!connectCall.done(c->serverHandle != nullptr && connectCall.statusEmpty()))
    return connectCall.fail(statusAlreadyIssued);

  BridgeCall databaseCall(afConnectDatabase);
  c->databaseHandle = boundAFBridgeVector->ConnectAFDatabase(c->serverHandle, database.units, databaseCall.status());
  database.seal();
  if (!databaseCall.done(c->databaseHandle != nullptr && databaseCall.statusEmpty()))
    return databaseCall.fail(statusAlreadyIssued);

  BridgeCall serverName(afGetServerName);
  boundAFBridgeVector->GetAFServerName(c->serverHandle, server.units, serverName.status());
  server.seal();
  if (!serverName.done(server.units[0] != 0 && serverName.statusEmpty())) return serverName.fail(statusAlreadyIssued);

  BridgeCall databaseName(afGetDatabaseName);
  boundAFBridgeVector->GetAFDatabaseName(c->databaseHandle, database.units, databaseName.status());
  database.seal();
  if (!databaseName.done(database.units[0] != 0 && databaseName.statusEmpty()))
    return databaseName.fail(statusAlreadyIssued);

  char* name = nullptr;
  if (StatusCode built = displayName(c, server.units, server.length(), database.units, database.length(),
                                     !c->server && !c->database, &name))
    return built;
  c->displayName = name;

  if (web) hostCall<hostPrintMessage>(engineCatalog, afMsgWebHost, 1, static_cast<const void*>(c->host),
                                      uint64_t{std::strlen(c->host) + 1});
  if (c->defer)
    hostCall<hostPrintMessage>(engineCatalog, afMsgDeferredConnected, 1, static_cast<const void*>(c->displayName),
                               uint64_t{std::strlen(c->displayName) + 1});
  return statusOk;
}

}  // namespace

void disconnectLibrary(LibrefConnection* c) {
  if (c->databaseHandle && boundAFBridgeVector) {
    BridgeCall call(afDisconnectDatabase);
    boundAFBridgeVector->DisconnectAFDatabase(c->databaseHandle, call.status());
    if (!call.done()) call.fail(statusOk);
  }
  c->databaseHandle = nullptr;
  if (c->serverHandle && boundAFBridgeVector) {
    BridgeCall call(afDisconnectServer);
    boundAFBridgeVector->DisconnectAFServer(c->serverHandle, call.status());
    if (!call.done()) call.fail(statusOk);
  }
  c->serverHandle = nullptr;
  c->displayName = nullptr;
}

StatusCode ConnectAFLibref(LibrefConnection* c) {
  if (c->serverHandle && c->databaseHandle && c->displayName) return statusOk;
  StatusCode rc = boundAFBridgeVector ? connectSteps(c) : afStatusNoBridge;
  if (rc == statusOk) return statusOk;
  // Half a connection is none: the handles got so far go back at once.
  disconnectLibrary(c);
  return connectFailure(c, rc);
}

}  // namespace af
