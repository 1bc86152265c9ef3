// The AF bridge's value objects: a stream item into the parts of a time-series row.
#include "afweb/values.h"

#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"

namespace {

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The members of a value object, compiled once: a page reads them for each of its values.
struct ValuePaths {
  JsonCompiledPath good, timestamp, value, valueName, valueValue, questionable, substituted;
  ValuePaths() {
    jsonCompilePath(u"{Good}", &good);
    jsonCompilePath(u"{Timestamp}", &timestamp);
    jsonCompilePath(u"{Value}", &value);
    jsonCompilePath(u"{Value{Name}}", &valueName);
    jsonCompilePath(u"{Value{Value}}", &valueValue);
    jsonCompilePath(u"{Questionable}", &questionable);
    jsonCompilePath(u"{Substituted}", &substituted);
  }
};
const ValuePaths& valuePaths() {
  static const ValuePaths paths;
  return paths;
}

// The member at path as a lookup by its text finds it: its status, and "not present" for none.
uint32_t findMember(JsonNode* value, const JsonCompiledPath& path, JsonNode** member) {
  if (uint32_t rc = jsonFindCompiled(value, &path, member)) return rc;
  return *member ? 0 : jsonStatusNotPresent;
}

// The text of a member that is a string (or null, which gives ""); false for any other kind
// and for none.
bool stringText(JsonNode* member, char16_t* text) {
  const char16_t* found = nullptr;
  if (jsonGetStringRef(member, u"", &found) != 0) return false;
  copyWholeCharacters(found, text, afValueTextUnits);
  return true;
}

// member: the value's "{Value}", NULL when it has none.
void goodText(JsonNode* value, JsonNode* member, char16_t* text) {
  if (!member) return;
  if (member->type == JSON_INTEGER || member->type == JSON_DOUBLE) {
    double number = 0;
    jsonGetDouble(member, u"", &number);
    formatDoubleText(number, text, afValueTextUnits);
  } else if (member->type == JSON_BOOLEAN) {
    copyTextBounded(member->value.boolean ? u"True" : u"False", text, afValueTextUnits);
  } else if (!stringText(member, text)) {
    stringText(jsonCompiledMember(value, valuePaths().valueName), text);
  }
}

void badText(JsonNode* value, JsonNode* member, char16_t* text) {
  if (!stringText(jsonCompiledMember(value, valuePaths().valueName), text)) stringText(member, text);
}

int32_t flagOf(JsonNode* value, const JsonCompiledPath& path) {
  uint32_t flag = 0;
  return jsonGetBoolean(jsonCompiledMember(value, path), u"", &flag) == 0
             ? static_cast<int32_t>(flag)
             : 0;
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
  const ValuePaths& paths = valuePaths();
  JsonNode* member = nullptr;
  uint32_t good = 0;
  if (uint32_t rc = findMember(value, paths.good, &member)) return rc;
  if (uint32_t rc = jsonGetBoolean(member, u"", &good)) return rc;
  if (uint32_t rc = findMember(value, paths.timestamp, &member)) return rc;
  if (uint32_t rc = jsonGetDateTime(member, u"", gmt, time)) return rc;
  JsonNode* valueMember = jsonCompiledMember(value, paths.value);
  if (parts.text) good ? goodText(value, valueMember, parts.text) : badText(value, valueMember, parts.text);
  if (parts.number && good &&
      jsonGetDouble(valueMember, u"", parts.number) != 0 &&
      jsonGetDouble(jsonCompiledMember(value, paths.valueValue), u"", parts.number) != 0)
    *parts.number = hostMissingValue();
  if (parts.statusText) copyTextBounded(good ? u"Good" : u"Bad", parts.statusText, afStatusTextUnits);
  if (parts.questionable) *parts.questionable = flagOf(value, paths.questionable);
  if (parts.substituted) *parts.substituted = flagOf(value, paths.substituted);
  return 0;
}
