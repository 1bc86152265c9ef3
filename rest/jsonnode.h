// What the JSON tree, its streaming matcher and its path look-ups share inside rest/: the
// array node with its element index, and the ASCII number reading that stands in for the
// host's converter.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>

#include "host/status.h"
#include "rest/json.h"

namespace jsontree {

// An array node and its element index. The index is made when the array closes, so reading
// element i of every i of a page costs one step each, not a walk from the head.
struct JsonArrayNode {
  JsonNode node;
  uint64_t count;       // elements linked so far
  JsonNode** elements;  // count entries once closed; NULL before, or when there was no memory
};
static_assert(offsetof(JsonArrayNode, node) == 0);

inline bool isArrayType(uint32_t type) { return type == JSON_ARRAY || type == JSON_EMPTY_ARRAY; }
inline JsonArrayNode* arrayOf(JsonNode* node) { return reinterpret_cast<JsonArrayNode*>(node); }

// Without the host's national-language object there is no converter: number texts are ASCII,
// so they are read here instead of failing every reply.
template <class T>
uint32_t convertAscii(const char16_t* text, uint64_t units, T* value) {
  char narrow[64];
  if (!text || units == 0 || units >= sizeof narrow) return statusNotANumber;
  for (uint64_t i = 0; i < units; ++i) {
    if (text[i] > 127) return statusNotANumber;
    narrow[i] = static_cast<char>(text[i]);
  }
  auto [end, error] = std::from_chars(narrow, narrow + units, *value);
  return error == std::errc() && end == narrow + units ? 0 : statusNotANumber;
}

}  // namespace jsontree
