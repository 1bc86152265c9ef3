// Connecting one library: the optional prompt dialog, the password decoded into a copy, the
// texts in UTF-16 with the CSRF marker, ConnectPIServer and GetPIServerName, and the display
// name. A library counts as connected only when every step succeeded.
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "pieng/engine.h"
#include "pieng/picall.h"
#include "support/decode.h"
#include "support/library.h"
#include "support/messages.h"
#include "support/options.h"
#include "support/prompt.h"
#include "support/transcode.h"

namespace {

void disconnect(PIConnectionHandle handle) {
  BridgeCall call(piDisconnectServer);
  boundBridgeVector->DisconnectPIServer(handle, call.status());
  if (!call.done()) call.fail(statusOk);
}

// ---- the prompt dialog ---------------------------------------------------------------------

// The fields of the dialog, in the order it shows and reads them; COLLECTIVE_MEMBER is not
// asked for, host and port only of the web bridge.
using PromptFieldRow = PromptRow<LibrefConnection>;
constexpr PromptFieldRow promptRows[] = {
    {{"HOST", 'T', 0, 75, 76, hostTextMax, true, false}, &LibrefConnection::host},
    {{"PORT", 'T', 0, 77, 78, 0, true, false}, nullptr, &LibrefConnection::port},
    {{"SERVER", 'C', 0, 79, 80, nameTextMax, false, false}, &LibrefConnection::server},
    {{"DOMAIN", 'T', 0, 81, 82, nameTextMax, false, false}, &LibrefConnection::domain},
    {{"USERNAME", 'T', 0, 83, 84, nameTextMax, false, false}, &LibrefConnection::user},
    {{"PASSWORD", 'T', '*', 85, 86, nameTextMax, false, true}, &LibrefConnection::password},
};

// The native bridge's servers as choices; the name that begins with LF is its default.
StatusCode listServers(HostPool* pool, ServerChoices* out) {
  int32_t count = 0, textUnits = 0;
  BridgeCall first(piGetServerList);
  boundBridgeVector->GetPIServerList(nullptr, &count, &textUnits, first.status());
  if (!first.done()) return first.fail(statusAlreadyIssued);
  if (count <= 0 || textUnits <= 0) return statusOk;

  size_t bufferUnits = size_t(textUnits) + 10;  // 2 * textUnits + 20 bytes
  auto* names = static_cast<char16_t*>(objCall<poolAlloc>(pool, 2 * bufferUnits, poolZeroFill));
  if (!names) return statusOutOfMemory;
  BridgeCall second(piGetServerList);
  boundBridgeVector->GetPIServerList(names, nullptr, nullptr, second.status());
  if (!second.done()) return second.fail(statusAlreadyIssued);
  names[bufferUnits - 1] = 0;
  return serverChoicesOf(pool, names, bufferUnits, count, out);
}

StatusCode prompt(LibrefConnection* c) {
  StatusCode rc = runConnectionPrompt<LibrefConnection>(c, promptRows, c->engine->webMode != 0, msgPromptTitle,
                                                        &listServers);
  if (rc == statusOk) c->dbPrompt = 0;
  return rc;
}

// ---- the display name ----------------------------------------------------------------------

class Pieces {
 public:
  explicit Pieces(char* out) : out_(out) {}
  void add(const char* text, size_t length) {
    if (out_) std::memcpy(out_ + used_, text, length);
    used_ += length;
  }
  void add(const char* text) { add(text, std::strlen(text)); }
  size_t length() const { return used_; }

 private:
  char* out_;
  size_t used_ = 0;
};

// The server as the bridge names it; " (Collective Member: member (role))" when one was
// asked for; " " and message 8 when the bridge chose the server.
StatusCode displayName(LibrefConnection* c, const char16_t* server, size_t serverUnits,
                       const char16_t* member, size_t memberUnits, const char16_t* role,
                       size_t roleUnits, char** out) {
  char serverText[nameTextMax + 1], memberText[nameTextMax + 1], roleText[nameTextMax + 1];
  char marker[catalogTextMax + 1];
  const struct {
    const char16_t* text;
    size_t units;
    char* target;
  } pieces[] = {{server, serverUnits, serverText}, {member, memberUnits, memberText}, {role, roleUnits, roleText}};
  for (const auto& piece : pieces) {
    StatusCode rc = wideToNative(piece.text, piece.units, piece.target, nameTextMax);
    if (rc != statusOk && rc != statusTranscodeFull) return rc;  // a longer name is cut
  }
  catalogText(msgDefaultServer, marker, catalogTextMax);
  auto build = [&](char* into) {
    Pieces p(into);
    p.add(serverText);
    if (c->collectiveMember) {
      p.add(" (Collective Member: ");
      p.add(memberText);
      p.add(" (");
      p.add(roleText);
      p.add("))");
    }
    if (!c->server) {
      p.add(" ");
      p.add(marker);
    }
    return p.length();
  };
  size_t length = build(nullptr);
  auto* name = static_cast<char*>(objCall<poolAlloc>(c->pool, length + 1, poolZeroFill));
  if (!name) return statusOutOfMemory;
  build(name);
  *out = name;
  return statusOk;
}

// ---- the connection ------------------------------------------------------------------------

// The wide texts the bridge connects with and answers the server's name into.
struct ConnectTexts {
  WideText<hostTextUnits> host;
  WideText<serverTextUnits> server;
  WideText<memberTextUnits> member, domain, user;
  SecretWideText<memberTextUnits> password;
  WideText<roleTextUnits> role;
};

// The libref's host, server, collective member, domain, user and password as wide texts; the
// password decoded. The host's csrf marker follows its NUL.
StatusCode readConnectTexts(const LibrefConnection* c, ConnectTexts* t) {
  StatusCode rc = t->host.from(c->host, hostTextUnits - 2);  // the marker follows the NUL
  if (!rc) rc = t->server.from(c->server);
  if (!rc) rc = t->member.from(c->collectiveMember);
  if (!rc) rc = t->domain.from(c->domain);
  if (!rc) rc = t->user.from(c->user);
  if (rc) return rc;

  if (c->password) {
    DecodedSecret<nameTextMax> secret;
    rc = secret.decode(c->password, statusOptionTooLong);
    if (!rc) rc = t->password.from(secret.text());
    if (rc) return rc;
  }
  t->host.units[t->host.length() + 1] = (c->csrfHeader & 1) ? csrfMarker : 0;
  return statusOk;
}

// The server's name as the bridge answers it, made the connection's display name.
StatusCode nameConnection(LibrefConnection* c, PIConnectionHandle handle, ConnectTexts* t) {
  BridgeCall nameCall(piGetServerName);
  boundBridgeVector->GetPIServerName(handle, t->server.units, t->member.units, t->role.units,
                                     nameCall.status());
  t->server.seal();
  t->member.seal();
  t->role.seal();
  if (!nameCall.done(t->server.units[0] != 0 && nameCall.statusEmpty()))
    return nameCall.fail(statusAlreadyIssued);
  char* name = nullptr;
  StatusCode rc = displayName(c, t->server.units, t->server.length(), t->member.units,
                              t->member.length(), t->role.units, t->role.length(), &name);
  if (rc == statusOk) c->displayName = name;
  return rc;
}

StatusCode connect(LibrefConnection* c) {
  if (!boundBridgeVector) return statusNoBridge;
  if (c->dbPrompt)
    if (StatusCode rc = prompt(c)) return rc;
  bool web = c->engine->webMode != 0;
  if (web && !c->host) return statusNoHost;

  ConnectTexts t;
  if (StatusCode rc = readConnectTexts(c, &t)) return rc;
  BridgeCall connectCall(piConnectServer);
  PIConnectionHandle handle = boundBridgeVector->ConnectPIServer(
      t.host.units, c->port, t.server.units, t.member.units, t.domain.units, t.user.units,
      t.password.units, connectCall.status());
  wipeSecret(t.password.units, sizeof t.password.units);  // not left until the scope ends
  if (!connectCall.done(handle != nullptr)) return connectCall.fail(statusAlreadyIssued);

  if (StatusCode rc = nameConnection(c, handle, &t); rc != statusOk) {
    // Half a connection is none: the next use starts again from the beginning.
    disconnect(handle);
    return rc;
  }
  c->bridgeConnection = handle;

  if (web) hostCall<hostPrintMessage>(engineCatalog, msgWebHost, 1, static_cast<const void*>(c->host),
                                      uint64_t{std::strlen(c->host) + 1});
  if (c->defer)
    hostCall<hostPrintMessage>(engineCatalog, msgDeferredConnected, 1, static_cast<const void*>(c->displayName),
                               uint64_t{std::strlen(c->displayName) + 1});
  return statusOk;
}

}  // namespace

StatusCode ConnectPILibref(LibrefConnection* c) {
  if (c->bridgeConnection) return statusOk;
  StatusCode rc = connect(c);
  if (rc == statusOk) return statusOk;
  return connectFailure(c, rc);
}
