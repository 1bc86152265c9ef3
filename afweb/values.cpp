// The AF bridge's value objects: a stream item into the parts of a time-series row.
#include "afweb/values.h"

#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"

namespace {

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The text of a value that is a string (or null, which gives ""); false for any other kind.
bool stringText(JsonNode* value, const char16_t* path, char16_t* text) {
  const char16_t* found = nullptr;
  if (jsonGetStringRef(value, path, &found) != 0) return false;
  copyWholeCharacters(found, text, afValueTextUnits);
  return true;
}

void goodText(JsonNode* value, char16_t* text) {
  JsonNode* node = nullptr;
  if (jsonFindNode(value, u"{Value}", &node) != 0) return;
  if (node->type == JSON_INTEGER || node->type == JSON_DOUBLE) {
    double number = 0;
    jsonGetDouble(node, u"", &number);
    formatDoubleText(number, text, afValueTextUnits);
  } else if (node->type == JSON_BOOLEAN) {
    copyTextBounded(node->value.boolean ? u"True" : u"False", text, afValueTextUnits);
  } else if (!stringText(value, u"{Value}", text)) {
    stringText(value, u"{Value{Name}}", text);
  }
}

void badText(JsonNode* value, char16_t* text) {
  if (!stringText(value, u"{Value{Name}}", text)) stringText(value, u"{Value}", text);
}

int32_t flagOf(JsonNode* value, const char16_t* path) {
  uint32_t flag = 0;
  return jsonGetBoolean(value, path, &flag) == 0 ? static_cast<int32_t>(flag) : 0;
}

}  // namespace

void copyWholeCharacters(const char16_t* src, char16_t* dst, int64_t max) {
  int64_t n = 0;
  for (; src && n < max && src[n]; ++n) {}
  if (n == max && n > 0 && src[n] && isHighSurrogate(src[n - 1])) --n;
  copyTextN(src, dst, n);
}

uint32_t readValueObject(JsonNode* value, uint32_t gmt, double* time, const AFValueParts& parts,
                         BridgeStatus status) {
  *time = hostMissingValue();
  if (parts.number) *parts.number = hostMissingValue();
  if (parts.text) parts.text[0] = 0;
  if (parts.statusText) parts.statusText[0] = 0;
  if (parts.questionable) *parts.questionable = 0;
  if (parts.substituted) *parts.substituted = 0;
  if (!value) {
    if (parts.text) copyWholeCharacters(status, parts.text, afValueTextUnits);
    return 0;
  }
  uint32_t good = 0;
  if (uint32_t rc = jsonGetBoolean(value, u"{Good}", &good)) return rc;
  if (uint32_t rc = jsonGetDateTime(value, u"{Timestamp}", gmt, time)) return rc;
  if (parts.text) good ? goodText(value, parts.text) : badText(value, parts.text);
  if (parts.number && good &&
      jsonGetDouble(value, u"{Value}", parts.number) != 0 &&
      jsonGetDouble(value, u"{Value{Value}}", parts.number) != 0)
    *parts.number = hostMissingValue();
  if (parts.statusText) copyTextBounded(good ? u"Good" : u"Bad", parts.statusText, afStatusTextUnits);
  if (parts.questionable) *parts.questionable = flagOf(value, u"{Questionable}");
  if (parts.substituted) *parts.substituted = flagOf(value, u"{Substituted}");
  return 0;
}
