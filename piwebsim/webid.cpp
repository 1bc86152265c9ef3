// Identifiers of simulated objects.
#include "piwebsim/webid.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>

#include "piwebsim/text.h"

namespace piwebsim {
namespace {

// 16 bytes from 8-4-4-4-12 text; all zero for text of another shape.
std::array<unsigned char, 16> guidBytes(std::string_view guid) {
  std::array<unsigned char, 16> bytes{};
  size_t n = 0;
  for (size_t i = 0; i + 1 < guid.size() && n < bytes.size();) {
    if (guid[i] == '-') {
      ++i;
      continue;
    }
    unsigned value = 0;
    if (std::sscanf(std::string(guid.substr(i, 2)).c_str(), "%2x", &value) != 1) return {};
    bytes[n++] = static_cast<unsigned char>(value);
    i += 2;
  }
  return bytes;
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
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                digest[0], digest[1], digest[2], digest[3], digest[4], digest[5], digest[6],
                digest[7], digest[8], digest[9], digest[10], digest[11], digest[12], digest[13],
                digest[14], digest[15]);
  return text;
}

std::string dataServerWebId(std::string_view guid) {
  auto b = guidBytes(guid);
  // The first three groups are stored little-endian, as GUID bytes usually are.
  std::array<unsigned char, 16> w = {b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6],
                                     b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
  return "F1DS" + base64UrlEncode(std::string_view(reinterpret_cast<const char*>(w.data()), 16));
}

}  // namespace piwebsim
