// The AF bridge's value objects: a stream item into the parts of a time-series row.
#include "afweb/values.h"

#include "frame/module.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "rest/webstatus.h"

namespace {

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The time of the bad value that stands in for a stream the server refused (streamquery.cpp):
// it has none.
constexpr char16_t refusedStreamStamp[] = u"BAD";

// The members of a value object, compiled once: a page reads them for each of its values.
struct ValuePaths {
  JsonCompiledPath paths[AF_VALUE_MEMBERS];
  ValuePaths() {
    jsonCompilePath(u"{Good}", &paths[AF_VALUE_GOOD]);
    jsonCompilePath(u"{Timestamp}", &paths[AF_VALUE_TIMESTAMP]);
    jsonCompilePath(u"{Value}", &paths[AF_VALUE_VALUE]);
    jsonCompilePath(u"{Value{Name}}", &paths[AF_VALUE_VALUE_NAME]);
    jsonCompilePath(u"{Value{Value}}", &paths[AF_VALUE_VALUE_VALUE]);
    jsonCompilePath(u"{Questionable}", &paths[AF_VALUE_QUESTIONABLE]);
    jsonCompilePath(u"{Substituted}", &paths[AF_VALUE_SUBSTITUTED]);
    jsonCompilePath(u"{Annotated}", &paths[AF_VALUE_ANNOTATED]);
  }
};
const ValuePaths& valuePaths() {
  static const ValuePaths paths;
  return paths;
}

// The text of a member that is a string (or null, which gives ""); false for any other kind
// and for none.
bool stringText(JsonNode* member, char16_t* text) {
  if (!member) return false;
  if (member->type == JSON_NULL) {
    text[0] = 0;
    return true;
  }
  if (member->type != JSON_STRING) return false;
  copyWholeCharacters(member->value.text, text, afValueTextUnits);
  return true;
}

// member: the value's "{Value}", NULL when it has none.
void goodText(const AFValueMembers& m, JsonNode* member, char16_t* text) {
  if (!member) return;
  if (member->type == JSON_INTEGER || member->type == JSON_DOUBLE) {
    double number = 0;
    jsonGetDouble(member, u"", &number);
    formatDoubleText(number, text, afValueTextUnits);
  } else if (member->type == JSON_BOOLEAN) {
    copyTextBounded(member->value.boolean ? u"True" : u"False", text, afValueTextUnits);
  } else if (!stringText(member, text)) {
    stringText(m.nodes[AF_VALUE_VALUE_NAME], text);
  }
}

void badText(const AFValueMembers& m, JsonNode* member, char16_t* text) {
  if (!stringText(m.nodes[AF_VALUE_VALUE_NAME], text)) stringText(member, text);
}

int32_t flagOf(JsonNode* member) {
  return member && member->type == JSON_BOOLEAN ? static_cast<int32_t>(member->value.boolean)
                                                : 0;
}

}  // namespace

void copyWholeCharacters(const char16_t* src, char16_t* dst, int64_t max) {
  int64_t n = 0;
  for (; src && n < max && src[n]; ++n) {}
  if (n == max && n > 0 && src[n] && isHighSurrogate(src[n - 1])) --n;
  copyTextN(src, dst, n);
}

const JsonCompiledPath* afValueMemberPaths() { return valuePaths().paths; }

uint32_t readValueObject(JsonNode* value, uint32_t gmt, double* time, const AFValueParts& parts,
                         BridgeStatus status) {
  AFValueMembers members{};
  if (value) {
    const JsonCompiledPath* paths = valuePaths().paths;
    for (uint32_t i = 0; i < AF_VALUE_MEMBERS; ++i)
      members.nodes[i] = jsonCompiledMember(value, paths[i]);
  } else {
    *time = hostMissingValue();
    if (parts.number) *parts.number = hostMissingValue();
    if (parts.text) parts.text[0] = 0;
    if (parts.statusText) parts.statusText[0] = 0;
    if (parts.questionable) *parts.questionable = 0;
    if (parts.substituted) *parts.substituted = 0;
    if (parts.annotated) *parts.annotated = 0;
    if (parts.text) copyWholeCharacters(status, parts.text, afValueTextUnits);
    return 0;
  }
  return readValueMembers(members, gmt, time, parts, status);
}

uint32_t readValueMembers(const AFValueMembers& m, uint32_t gmt, double* time,
                          const AFValueParts& parts, BridgeStatus status) {
  *time = hostMissingValue();
  if (parts.number) *parts.number = hostMissingValue();
  if (parts.text) parts.text[0] = 0;
  if (parts.statusText) parts.statusText[0] = 0;
  if (parts.questionable) *parts.questionable = 0;
  if (parts.substituted) *parts.substituted = 0;
  if (parts.annotated) *parts.annotated = 0;
  uint32_t good = 0;
  JsonNode* member = m.nodes[AF_VALUE_GOOD];
  if (!member) return jsonStatusNotPresent;
  if (uint32_t rc = jsonGetBoolean(member, u"", &good)) return rc;
  // As jsonGetDateTime reads the member: a null is no time, anything but a string fails, and
  // so does a text that is no time rather than giving a row without one.
  if (!(member = m.nodes[AF_VALUE_TIMESTAMP])) return jsonStatusNotPresent;
  if (member->type == JSON_STRING) {
    const char16_t* stamp = member->value.text;
    const int64_t units = wideLength(stamp);
    if (!readServerTime(stamp, units, gmt, time) &&
        !equalText(stamp, units, refusedStreamStamp, 3)) {
      setErrorMessage(status, textNoTime, stamp);
      return restStatusBadValue;
    }
  } else if (member->type != JSON_NULL) {
    return jsonStatusBadPath;
  }
  JsonNode* valueMember = m.nodes[AF_VALUE_VALUE];
  if (parts.text) good ? goodText(m, valueMember, parts.text) : badText(m, valueMember, parts.text);
  if (parts.number && good &&
      jsonGetDouble(valueMember, u"", parts.number) != 0 &&
      jsonGetDouble(m.nodes[AF_VALUE_VALUE_VALUE], u"", parts.number) != 0)
    *parts.number = hostMissingValue();
  if (parts.statusText) copyTextBounded(good ? u"Good" : u"Bad", parts.statusText, afStatusTextUnits);
  if (parts.questionable) *parts.questionable = flagOf(m.nodes[AF_VALUE_QUESTIONABLE]);
  if (parts.substituted) *parts.substituted = flagOf(m.nodes[AF_VALUE_SUBSTITUTED]);
  if (parts.annotated) *parts.annotated = flagOf(m.nodes[AF_VALUE_ANNOTATED]);
  return 0;
}
