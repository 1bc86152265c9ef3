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

constexpr uint32_t defaultPort = 443;
constexpr uint64_t choiceTextMax = 256;

// ---- the prompt dialog ---------------------------------------------------------------------

enum class Shown { always, webOnly };

// One field of the dialog: the option it stands for, how it is shown, its catalog labels, the
// longest value it takes (0: a port, checked as one) and the record's text it edits.
struct PromptRow {
  const char* option;
  Shown shown;
  char webKind, nativeKind;  // 'T' text, 'C' choice of the native bridge's servers
  char mask;
  int32_t label, help;
  int32_t limit;
  char* LibrefConnection::*value;  // NULL: the port
};

using LC = LibrefConnection;
constexpr PromptRow promptRows[] = {
    {"HOST", Shown::webOnly, 'T', 'T', 0, 75, 76, afHostTextMax, &LC::host},
    {"PORT", Shown::webOnly, 'T', 'T', 0, 77, 78, 0, nullptr},
    {"SERVER", Shown::always, 'T', 'C', 0, 88, 89, afNameTextMax, &LC::server},
    {"DATABASE", Shown::always, 'T', 'T', 0, 90, 91, afNameTextMax, &LC::database},
    {"DOMAIN", Shown::always, 'T', 'T', 0, 81, 82, afNameTextMax, &LC::domain},
    {"USERNAME", Shown::always, 'T', 'T', 0, 83, 84, afNameTextMax, &LC::user},
    {"PASSWORD", Shown::always, 'T', 'T', '*', 85, 86, afNameTextMax, &LC::password},
};
constexpr int32_t promptFieldCount = static_cast<int32_t>(std::size(promptRows));

struct ServerChoices {
  PromptChoice* choices = nullptr;
  uint32_t count = 0;
  const char* defaultChoice = nullptr;  // the text of the bridge's default server, or NULL
  uint32_t defaultLength = 0;
};

// A code met while prompting is issued here; the prompt then fails with 0x80201047.
StatusCode promptFailure(StatusCode code) {
  if (code != statusAlreadyIssued) hostCall<hostIssueStatus>(0, code);
  return afStatusPromptFailed;
}

// The native bridge's servers as choices; the name that begins with LF is its default, shown
// with message 8 after it.
StatusCode listServers(HostPool* pool, ServerChoices* out) {
  int32_t count = 0, total = 0;
  BridgeCall first(afGetServerList);
  boundAFBridgeVector->GetAFServerList(nullptr, &count, &total, first.status());
  if (!first.done()) return first.fail(statusAlreadyIssued);
  if (count <= 0 || total <= 0) return statusOk;

  size_t bufferUnits = size_t(total) + 10;  // total * 2 + 20 bytes
  auto* names = static_cast<char16_t*>(objCall<poolAlloc>(pool, 2 * bufferUnits, poolZeroFill));
  auto* choices = static_cast<PromptChoice*>(objCall<poolAlloc>(pool, sizeof(PromptChoice) * size_t(count), poolZeroFill));
  if (!names || !choices) return statusOutOfMemory;
  out->choices = choices;
  BridgeCall second(afGetServerList);
  boundAFBridgeVector->GetAFServerList(names, nullptr, nullptr, second.status());
  if (!second.done()) return second.fail(statusAlreadyIssued);
  names[bufferUnits - 1] = 0;

  char marker[catalogTextMax + 1];
  uint32_t markerLength = catalogText(afMsgDefaultServer, marker, 128);
  size_t at = 0;
  for (int32_t i = 0; i < count && at < bufferUnits; ++i) {
    const char16_t* name = names + at;
    size_t units = 0;
    while (at + units < bufferUnits && name[units]) ++units;
    at += units + 1;
    bool isDefault = units > 0 && name[0] == u'\n';
    if (isDefault) ++name, --units;
    char text[choiceTextMax + 1];
    StatusCode rc = wideToNative(name, units, text, choiceTextMax);
    if (rc != statusOk && rc != statusTranscodeFull) return rc;
    uint32_t length = static_cast<uint32_t>(std::strlen(text));
    uint32_t extra = isDefault ? 1 + markerLength : 0;
    auto* copy = static_cast<char*>(objCall<poolAlloc>(pool, size_t(length) + extra + 1, poolZeroFill));
    if (!copy) return statusOutOfMemory;
    std::memcpy(copy, text, length);
    if (isDefault) {
      copy[length] = ' ';
      std::memcpy(copy + length + 1, marker, markerLength);
      out->defaultChoice = copy;
      out->defaultLength = length + extra;
    }
    out->choices[out->count++] = {copy, length + extra};
  }
  return statusOk;
}

// One value back into the record, bounded as the option is.
StatusCode takeValue(LibrefConnection* c, const PromptRow& row, const PromptField& field, char** target) {
  char* value = nullptr;
  if (StatusCode rc = getPromptValue(c->pool, &field, &value)) return rc;
  if (value && row.limit && std::strlen(value) > static_cast<size_t>(row.limit)) {
    setMessageArgs({textArg(row.option), intArg(row.limit)});
    wipeText(value);
    return statusOptionTooLong;
  }
  if (row.value == &LC::password) wipeText(*target);
  *target = value;
  return statusOk;
}

StatusCode readPrompt(LibrefConnection* c, const PromptField* fields, const ServerChoices& servers) {
  for (int32_t i = 0; i < promptFieldCount; ++i) {
    const PromptRow& row = promptRows[i];
    if (fields[i].hidden) continue;
    StatusCode rc = statusOk;
    if (row.value) {
      rc = takeValue(c, row, fields[i], &(c->*row.value));
    } else {
      char* port = nullptr;
      rc = getPromptValue(c->pool, &fields[i], &port);
      if (!rc) rc = promptedPort(port, defaultPort, afStatusPortNotNumber, afStatusPortOutOfRange, &c->port);
    }
    if (rc) return rc;
  }
  // The default server's choice, whole: the bridge picks its default, and the name says so.
  if (c->server && servers.defaultChoice &&
      equalIgnoringCase(c->server, static_cast<int32_t>(std::strlen(c->server)), servers.defaultChoice,
                        static_cast<int32_t>(servers.defaultLength)))
    c->server = nullptr;
  return statusOk;
}

StatusCode runPrompt(LibrefConnection* c, HostPool* pool) {
  bool web = c->engine->webMode != 0;
  char title[catalogTextMax + 1];
  catalogText(afMsgPromptTitle, title, catalogTextMax);
  const char* titleText = title;

  ServerChoices servers;
  if (!web)
    if (StatusCode rc = listServers(pool, &servers)) return rc;

  auto* fields = static_cast<PromptField*>(objCall<poolAlloc>(pool, sizeof(PromptField) * promptFieldCount, poolZeroFill));
  if (!fields) return statusOutOfMemory;
  char portText[16];
  portText[decimalText(static_cast<int32_t>(c->port ? c->port : defaultPort), portText)] = 0;
  for (int32_t i = 0; i < promptFieldCount; ++i) {
    const PromptRow& row = promptRows[i];
    char kind = web ? row.webKind : row.nativeKind;
    bool choices = kind == 'C';
    const char* value = row.value ? c->*row.value : portText;
    if (StatusCode rc = setPromptField(pool, &fields[i], kind, row.mask, row.label, row.help, value,
                                       choices ? int32_t(servers.count) : 0, choices ? servers.choices : nullptr))
      return rc;
    fields[i].maxValueLength = static_cast<uint32_t>(row.limit);
    fields[i].hidden = row.shown == Shown::webOnly && !web ? 1 : 0;
  }

  int32_t result = promptDialog(pool, acceptPromptValues, &titleText, fields, promptFieldCount);
  StatusCode rc = statusOk;
  if (result == 1) {
    rc = afStatusPromptCancelled;
  } else if (result != 0) {
    if (result != -1) hostCall<hostIssueStatus>(0, static_cast<StatusCode>(result));
    rc = afStatusPromptFailed;
  } else {
    rc = readPrompt(c, fields, servers);
    if (rc) rc = promptFailure(rc);
  }
  releasePromptValues(pool, fields, promptFieldCount);
  const PromptField& password = fields[promptFieldCount - 1];
  if (password.defaultText) wipeSecret(const_cast<char*>(password.defaultText), password.defaultLength);
  return rc;
}

// The dialog's labels, choices and values live in a pool of their own for its length.
StatusCode prompt(LibrefConnection* c) {
  HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
  if (!pool) {
    hostCall<hostIssueStatus>(0, statusNoPool);
    return promptFailure(statusOutOfMemory);
  }
  StatusCode rc = runPrompt(c, pool);
  hostCall<hostPoolDelete>(pool);
  if (rc == statusOk) {
    c->dbPrompt = 0;
    return statusOk;
  }
  return rc == afStatusPromptCancelled || rc == afStatusPromptFailed ? rc : promptFailure(rc);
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
  if (rc != statusAlreadyIssued) hostCall<hostIssueStatus>(0, rc);
  char libref[9] = {};
  std::memcpy(libref, c->librefName, 8);
  setMessageArgs({textArg(libref, 8)});
  return statusAssignFailed;
}

}  // namespace af
