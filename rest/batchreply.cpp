// The parts of a batch reply: whether one response of it succeeded, and the server's text
// when it did not.
//
//   JsonNode* search = nullptr;
//   jsonFindNode(reply, u"{GETPIPTS}", &search);
//   if (!restBatchResponseOk(search, u"GETPIPTS", status)) return failure;  // status says why
#include <cstring>

#include "frame/module.h"
#include "rest/json.h"
#include "rest/rest.h"

namespace {

// The member `name` of an object node, whether the node is a root, an element or a member.
JsonNode* memberNamed(JsonNode* object, const char16_t* name) {
  if (!object || object->type != JSON_OBJECT) return nullptr;
  const uint64_t length = static_cast<uint64_t>(wideLength(name));
  for (JsonNode* m = object->value.child; m; m = m->next)
    if (m->keyLength == length && std::memcmp(m->key, name, length * 2) == 0) return m;
  return nullptr;
}

}  // namespace

bool restBatchResponseOk(JsonNode* response, const char16_t* name, BridgeStatus status) {
  const JsonNode* code = memberNamed(response, u"Status");
  const bool hasStatus = code && code->type == JSON_INTEGER;
  const int64_t value = hasStatus ? code->value.integer : 0;
  if (hasStatus && value >= 200 && value <= 299) return true;
  if (!status) return false;
  JsonNode* content = memberNamed(response, u"Content");
  if (content && content->type == JSON_OBJECT && restErrorLines(content, status) > 0)
    return false;
  if (content && content->type == JSON_STRING) {
    setErrorMessage(status, u"%s", content->value.text);
    return false;
  }
  if (hasStatus)
    setErrorMessage(status, u"The batch request %s failed with HTTP status %d.", name,
                    static_cast<int>(value));
  else
    setErrorMessage(status, u"The batch request %s came back without a status.", name);
  return false;
}
