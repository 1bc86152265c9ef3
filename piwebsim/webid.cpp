// Identifiers of simulated objects and their web ids.
#include "piwebsim/webid.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "piwebsim/text.h"

namespace piwebsim {
namespace {

constexpr size_t kHeadChars = 4;   // type, version, marker
constexpr size_t kGuidChars = 22;  // 16 bytes
constexpr size_t kIdChars = 6;     // 4 bytes

using GuidBytes = std::array<unsigned char, 16>;

// The first three groups are stored little-endian, as GUID bytes usually are; the same swap
// turns stored bytes back into text order.
GuidBytes swapGuidOrder(const GuidBytes& b) {
  return {b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6],
          b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
}

// 16 bytes from 8-4-4-4-12 text; all zero for text of another shape.
GuidBytes guidBytes(std::string_view guid) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  GuidBytes bytes{};
  size_t n = 0;
  for (size_t i = 0; i + 1 < guid.size() && n < bytes.size();) {
    if (guid[i] == '-') {
      ++i;
      continue;
    }
    int high = nibble(guid[i]), low = nibble(guid[i + 1]);
    if (high < 0 || low < 0) return {};
    bytes[n++] = static_cast<unsigned char>(high * 16 + low);
    i += 2;
  }
  return bytes;
}

std::string guidText(const GuidBytes& b) {
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return text;
}

std::string encodeGuid(std::string_view guid) {
  GuidBytes stored = swapGuidOrder(guidBytes(guid));
  return base64UrlEncode(std::string_view(reinterpret_cast<const char*>(stored.data()), 16));
}

std::string encodeId(int32_t id) {
  uint32_t u = static_cast<uint32_t>(id);
  char bytes[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                   static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
  return base64UrlEncode(std::string_view(bytes, 4));
}

// The name payload: upper case, so that one object has one web id whatever the spelling.
// Only ASCII letters are mapped; other characters stay as they are.
std::string encodePath(std::string_view path) {
  std::string upper(path);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return base64UrlEncode(upper);
}

// URL-safe Base64 without padding; nothing for other characters or an impossible length.
std::optional<std::string> base64UrlDecode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/' || c == '=') return std::nullopt;
  }
  standard.append((4 - standard.size() % 4) % 4, '=');
  return base64Decode(standard);
}

constexpr std::pair<WebIdType, std::string_view> kTypes[] = {
    {WebIdType::Full, "Full"},
    {WebIdType::IdOnly, "IDOnly"},
    {WebIdType::PathOnly, "PathOnly"},
    {WebIdType::LocalIdOnly, "LocalIDOnly"},
    {WebIdType::DefaultIdOnly, "DefaultIDOnly"},
};

constexpr std::pair<WebIdType, char> kTypeLetters[] = {
    {WebIdType::Full, 'F'},        {WebIdType::IdOnly, 'I'},        {WebIdType::PathOnly, 'P'},
    {WebIdType::LocalIdOnly, 'L'}, {WebIdType::DefaultIdOnly, 'D'},
};

char typeLetter(WebIdType type) {
  for (auto [t, letter] : kTypeLetters)
    if (t == type) return letter;
  return 'F';
}

std::optional<WebIdType> typeOfLetter(char letter) {
  for (auto [t, l] : kTypeLetters)
    if (l == letter) return t;
  return std::nullopt;
}

bool hasGuid(WebIdType type) { return type == WebIdType::Full || type == WebIdType::IdOnly; }
bool hasPath(WebIdType type) { return type == WebIdType::Full || type == WebIdType::PathOnly; }

std::string encode(const WebIdParts& parts) {
  std::string out{typeLetter(parts.type), '1'};
  out += parts.kind == WebIdKind::DataServer ? "DS" : "DP";
  if (hasGuid(parts.type)) out += encodeGuid(parts.serverGuid);
  if (parts.kind == WebIdKind::Point && parts.type != WebIdType::PathOnly)
    out += encodeId(parts.pointId.value_or(0));
  if (hasPath(parts.type)) out += encodePath(parts.path);
  return out;
}

}  // namespace

std::string nameBasedGuid(std::string_view kind, std::string_view name) {
  std::string input = "piwebsim/";
  input.append(kind).append("/").append(name);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
  digest[6] = (digest[6] & 0x0F) | 0x50;
  digest[8] = (digest[8] & 0x3F) | 0x80;
  GuidBytes bytes;
  std::copy(digest, digest + 16, bytes.begin());
  return guidText(bytes);
}

std::string afWebId(WebIdType type, std::string_view marker,
                    std::initializer_list<std::string_view> guids, std::string_view path) {
  if (type == WebIdType::LocalIdOnly || type == WebIdType::DefaultIdOnly) type = WebIdType::Full;
  std::string out{typeLetter(type), '1'};
  out += marker;
  if (hasGuid(type))
    for (std::string_view guid : guids) out += encodeGuid(guid);
  if (path.substr(0, 2) == "\\\\") path.remove_prefix(2);
  if (hasPath(type)) out += encodePath(path);
  return out;
}

std::optional<std::string> webIdPayload(std::string_view payload) {
  auto text = base64UrlDecode(payload);
  if (!text || text->empty() || !isValidUtf8(*text)) return std::nullopt;
  return text;
}

std::optional<WebIdType> webIdTypeFromName(std::string_view name) {
  for (auto [type, text] : kTypes)
    if (equalsIgnoreCase(text, name)) return type;
  return std::nullopt;
}

std::string dataServerWebId(std::string_view guid, std::string_view name, WebIdType type) {
  return encode({.type = type, .kind = WebIdKind::DataServer, .serverGuid = std::string(guid),
                 .pointId = std::nullopt, .path = std::string(name)});
}

std::string pointWebId(std::string_view serverGuid, int32_t pointId, std::string_view path,
                       WebIdType type) {
  if (path.substr(0, 2) == "\\\\") path.remove_prefix(2);
  return encode({.type = type, .kind = WebIdKind::Point, .serverGuid = std::string(serverGuid),
                 .pointId = pointId, .path = std::string(path)});
}

std::optional<WebIdParts> decodeWebId(std::string_view webId) {
  if (webId.size() < kHeadChars || webId[1] != '1') return std::nullopt;
  auto type = typeOfLetter(webId[0]);
  std::string_view marker = webId.substr(2, 2);
  if (!type || (marker != "DS" && marker != "DP")) return std::nullopt;
  WebIdParts parts;
  parts.type = *type;
  parts.kind = marker == "DS" ? WebIdKind::DataServer : WebIdKind::Point;
  std::string_view rest = webId.substr(kHeadChars);
  if (hasGuid(parts.type)) {
    if (rest.size() < kGuidChars) return std::nullopt;
    auto bytes = base64UrlDecode(rest.substr(0, kGuidChars));
    if (!bytes || bytes->size() != 16) return std::nullopt;
    GuidBytes stored;
    std::copy(bytes->begin(), bytes->end(), stored.begin());
    parts.serverGuid = guidText(swapGuidOrder(stored));
    rest.remove_prefix(kGuidChars);
  }
  if (parts.kind == WebIdKind::Point && parts.type != WebIdType::PathOnly) {
    if (rest.size() < kIdChars) return std::nullopt;
    auto bytes = base64UrlDecode(rest.substr(0, kIdChars));
    if (!bytes || bytes->size() != 4) return std::nullopt;
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>((*bytes)[i]);
    parts.pointId = static_cast<int32_t>(u);
    rest.remove_prefix(kIdChars);
  }
  if (hasPath(parts.type)) {
    auto path = base64UrlDecode(rest);
    if (!path || path->empty() || !isValidUtf8(*path)) return std::nullopt;
    if (parts.kind == WebIdKind::Point && path->find('\\') == std::string::npos)
      return std::nullopt;
    parts.path = std::move(*path);
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  return parts;
}

std::optional<std::string> webIdAs(std::string_view webId, WebIdType type) {
  auto parts = decodeWebId(webId);
  if (!parts) return std::nullopt;
  bool idsNeeded = type != WebIdType::PathOnly;
  if ((hasGuid(type) && parts->serverGuid.empty()) || (hasPath(type) && parts->path.empty()) ||
      (idsNeeded && parts->kind == WebIdKind::Point && !parts->pointId))
    return std::nullopt;
  parts->type = type;
  return encode(*parts);
}

}  // namespace piwebsim
