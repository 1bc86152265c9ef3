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
#include "support/options.h"
#include "support/prompt.h"
#include "support/transcode.h"

namespace {

constexpr int32_t messageCapacity = 255;
constexpr uint32_t defaultPort = 443;
constexpr uint64_t choiceTextMax = 256;

// A text of the record in a fixed UTF-16 buffer: the bridge is told of Units units, one more
// unit always ends what it wrote.
template <size_t Units>
struct WideText {
  char16_t units[Units + 1] = {};
  // room: units the text may take, so that its NUL (and a marker) stay inside Units.
  StatusCode from(const char* text, size_t room = Units - 1) {
    return nativeToWide(text, text ? std::strlen(text) : 0, units, room);
  }
  void seal() { units[Units] = 0; }
  size_t length() const {
    size_t n = 0;
    while (n < Units && units[n]) ++n;
    return n;
  }
};

// A wide copy of a secret, wiped on every way out of its scope.
template <size_t Units>
struct SecretWideText : WideText<Units> {
  ~SecretWideText() { wipeSecret(this->units, sizeof this->units); }
};

uint32_t messageText(uint32_t number, char* text, int32_t capacity) {
  int32_t n = hostCall<hostMessageText>(text, capacity + 1, engineCatalog, number);
  if (n < 0) n = 0;
  if (n > capacity) n = capacity;
  text[n] = 0;
  return static_cast<uint32_t>(n);
}

void disconnect(PIConnectionHandle handle) {
  BridgeCall call(piDisconnectServer);
  boundBridgeVector->DisconnectPIServer(handle, call.status());
  if (!call.done()) call.fail(statusOk);
}

// ---- the prompt dialog ---------------------------------------------------------------------

enum PromptSlot { fieldHost, fieldPort, fieldServer, fieldDomain, fieldUser, fieldPassword, fieldCount };

// What the dialog may give back, bounded as the options are.
constexpr int32_t promptLimit[fieldCount] = {hostTextMax, 0, nameTextMax, nameTextMax, nameTextMax, nameTextMax};
constexpr const char* promptOption[fieldCount] = {"HOST", "PORT", "SERVER", "DOMAIN", "USERNAME", "PASSWORD"};

struct ServerChoices {
  PromptChoice* choices = nullptr;
  uint32_t count = 0;
  const char* defaultChoice = nullptr;  // the text of the bridge's default server, or NULL
};

// A code of the prompt is issued here; the prompt then fails with 0x80201047.
StatusCode promptFailure(StatusCode code) {
  if (code != statusAlreadyIssued) hostCall<hostIssueStatus>(0, code);
  return statusPromptFailedCode;
}

// The native bridge's servers as choices; the name that begins with LF is its default.
StatusCode listServers(HostPool* pool, ServerChoices* out) {
  int32_t count = 0, textUnits = 0;
  BridgeCall first(piGetServerList);
  boundBridgeVector->GetPIServerList(nullptr, &count, &textUnits, first.status());
  if (!first.done()) return first.fail(statusAlreadyIssued);
  if (count <= 0 || textUnits <= 0) return statusOk;

  size_t bufferUnits = size_t(textUnits) + 10;  // 2 * textUnits + 20 bytes
  auto* names = static_cast<char16_t*>(objCall<poolAlloc>(pool, 2 * bufferUnits, poolZeroFill));
  auto* choices = static_cast<PromptChoice*>(objCall<poolAlloc>(pool, sizeof(PromptChoice) * size_t(count), poolZeroFill));
  if (!names || !choices) return statusOutOfMemory;
  out->choices = choices;
  BridgeCall second(piGetServerList);
  boundBridgeVector->GetPIServerList(names, nullptr, nullptr, second.status());
  if (!second.done()) return second.fail(statusAlreadyIssued);
  names[bufferUnits - 1] = 0;

  char marker[messageCapacity + 1];
  uint32_t markerLength = messageText(msgDefaultServer, marker, messageCapacity);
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
    }
    out->choices[out->count].text = copy;
    out->choices[out->count].length = length + extra;
    ++out->count;
  }
  return statusOk;
}

// The port as typed: empty 0, 443 stored as 0, else a whole number up to 65535.
StatusCode promptedPort(const char* text, uint32_t* port) {
  int32_t length = text ? static_cast<int32_t>(trimmedLength(text, byteLength(text))) : 0;
  if (length == 0) {
    *port = 0;
    return statusOk;
  }
  int32_t used = 0, value = 0;
  if (hostCall<hostTextToInt>(text, length, 0, &used, &value) != statusOk || used != length)
    return statusPortNotNumber;
  if (value < 0 || value > 65535) return statusPortOutOfRange;
  *port = value == static_cast<int32_t>(defaultPort) ? 0 : static_cast<uint32_t>(value);
  return statusOk;
}

// One value back into the record, bounded as the option is.
StatusCode takeValue(LibrefConnection* c, const PromptField& field, int slot, char** target) {
  char* value = nullptr;
  if (StatusCode rc = getPromptValue(c->pool, &field, &value)) return rc;
  if (value && promptLimit[slot] && std::strlen(value) > static_cast<size_t>(promptLimit[slot])) {
    setMessageArgs({textArg(promptOption[slot]), intArg(promptLimit[slot])});
    wipeText(value);
    return statusOptionTooLong;
  }
  if (slot == fieldPassword) wipeText(*target);
  *target = value;
  return statusOk;
}

StatusCode readPrompt(LibrefConnection* c, PromptField* fields, const ServerChoices& servers) {
  bool web = c->engine->webMode != 0;
  StatusCode rc = statusOk;
  if (web) {
    char* port = nullptr;
    if (!rc) rc = takeValue(c, fields[fieldHost], fieldHost, &c->host);
    if (!rc) rc = takeValue(c, fields[fieldPort], fieldPort, &port);
    if (!rc) rc = promptedPort(port, &c->port);
  }
  if (!rc) rc = takeValue(c, fields[fieldServer], fieldServer, &c->server);
  if (!rc) rc = takeValue(c, fields[fieldDomain], fieldDomain, &c->domain);
  if (!rc) rc = takeValue(c, fields[fieldUser], fieldUser, &c->user);
  if (!rc) rc = takeValue(c, fields[fieldPassword], fieldPassword, &c->password);
  if (!rc && !web && c->server && servers.defaultChoice &&
      equalIgnoringCase(c->server, static_cast<int32_t>(std::strlen(c->server)), servers.defaultChoice,
                        static_cast<int32_t>(std::strlen(servers.defaultChoice))))
    c->server = nullptr;  // the bridge picks its default, and the display name says so
  return rc;
}

StatusCode runPrompt(LibrefConnection* c, HostPool* pool) {
  bool web = c->engine->webMode != 0;
  char title[messageCapacity + 1];
  messageText(msgPromptTitle, title, messageCapacity);
  const char* titleText = title;

  ServerChoices servers;
  if (!web)
    if (StatusCode rc = listServers(pool, &servers)) return rc;

  auto* fields = static_cast<PromptField*>(objCall<poolAlloc>(pool, sizeof(PromptField) * fieldCount, poolZeroFill));
  if (!fields) return statusOutOfMemory;
  char portText[16];
  portText[decimalText(static_cast<int32_t>(c->port ? c->port : defaultPort), portText)] = 0;
  struct Spec {
    char kind, mask;
    int32_t label, help;
    const char* value;
  };
  const Spec specs[fieldCount] = {
      {'T', 0, 75, 76, c->host},       {'T', 0, 77, 78, portText},    {web ? 'T' : 'C', 0, 79, 80, c->server},
      {'T', 0, 81, 82, c->domain},     {'T', 0, 83, 84, c->user},     {'T', '*', 85, 86, c->password},
  };
  for (int i = 0; i < fieldCount; ++i) {
    bool choices = specs[i].kind == 'C';
    if (StatusCode rc = setPromptField(pool, &fields[i], specs[i].kind, specs[i].mask, specs[i].label,
                                       specs[i].help, specs[i].value, choices ? int32_t(servers.count) : 0,
                                       choices ? servers.choices : nullptr))
      return rc;
    fields[i].maxValueLength = static_cast<uint32_t>(promptLimit[i]);
  }
  // COLLECTIVE_MEMBER is not asked for; host and port only of the web bridge.
  fields[fieldHost].hidden = fields[fieldPort].hidden = web ? 0 : 1;

  int32_t result = promptDialog(pool, acceptPromptValues, &titleText, fields, fieldCount);
  StatusCode rc = statusOk;
  if (result == 1) {
    rc = statusPromptCancelled;
  } else if (result != 0) {
    if (result != -1) hostCall<hostIssueStatus>(0, static_cast<StatusCode>(result));
    rc = statusPromptFailedCode;
  } else {
    rc = readPrompt(c, fields, servers);
    if (rc) rc = promptFailure(rc);
  }
  if (fields[fieldPassword].value) wipeSecret(fields[fieldPassword].value, fields[fieldPassword].valueLength);
  if (fields[fieldPassword].defaultText) wipeSecret(const_cast<char*>(fields[fieldPassword].defaultText),
                                                    fields[fieldPassword].defaultLength);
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
  return rc == statusPromptCancelled || rc == statusPromptFailedCode ? rc : promptFailure(rc);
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
  char marker[messageCapacity + 1];
  const struct {
    const char16_t* text;
    size_t units;
    char* target;
  } pieces[] = {{server, serverUnits, serverText}, {member, memberUnits, memberText}, {role, roleUnits, roleText}};
  for (const auto& piece : pieces) {
    StatusCode rc = wideToNative(piece.text, piece.units, piece.target, nameTextMax);
    if (rc != statusOk && rc != statusTranscodeFull) return rc;  // a longer name is cut
  }
  messageText(msgDefaultServer, marker, messageCapacity);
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

StatusCode connect(LibrefConnection* c) {
  if (!boundBridgeVector) return statusNoBridge;
  if (c->dbPrompt)
    if (StatusCode rc = prompt(c)) return rc;
  bool web = c->engine->webMode != 0;
  if (web && !c->host) return statusNoHost;

  WideText<hostTextUnits> host;
  WideText<serverTextUnits> server;
  WideText<memberTextUnits> member, domain, user;
  SecretWideText<memberTextUnits> password;
  WideText<roleTextUnits> role;
  StatusCode rc = host.from(c->host, hostTextUnits - 2);  // the marker follows the NUL
  if (!rc) rc = server.from(c->server);
  if (!rc) rc = member.from(c->collectiveMember);
  if (!rc) rc = domain.from(c->domain);
  if (!rc) rc = user.from(c->user);
  if (rc) return rc;

  if (c->password) {
    DecodedSecret<nameTextMax> secret;
    rc = secret.decode(c->password, statusOptionTooLong);
    if (!rc) rc = password.from(secret.text());
    if (rc) return rc;
  }
  host.units[host.length() + 1] = (c->csrfHeader & 1) ? csrfMarker : 0;

  BridgeCall connectCall(piConnectServer);
  PIConnectionHandle handle =
      boundBridgeVector->ConnectPIServer(host.units, c->port, server.units, member.units, domain.units,
                                         user.units, password.units, connectCall.status());
  wipeSecret(password.units, sizeof password.units);  // not left until the scope ends
  if (!connectCall.done(handle != nullptr)) return connectCall.fail(statusAlreadyIssued);

  BridgeCall nameCall(piGetServerName);
  boundBridgeVector->GetPIServerName(handle, server.units, member.units, role.units, nameCall.status());
  server.seal();
  member.seal();
  role.seal();
  if (!nameCall.done(server.units[0] != 0 && nameCall.statusEmpty())) {
    rc = nameCall.fail(statusAlreadyIssued);
  } else {
    char* name = nullptr;
    rc = displayName(c, server.units, server.length(), member.units, member.length(), role.units,
                     role.length(), &name);
    if (rc == statusOk) c->displayName = name;
  }
  if (rc != statusOk) {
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
  if (rc != statusAlreadyIssued) hostCall<hostIssueStatus>(0, rc);
  char libref[9] = {};
  std::memcpy(libref, c->librefName, 8);
  setMessageArgs({textArg(libref, 8)});
  return statusAssignFailed;
}
