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

// The text of a member that is a string, "" for null; NULL for any other kind and for none.
const char16_t* stringOf(const JsonNode* member) {
  if (!member) return nullptr;
  if (member->type == JSON_NULL) return u"";
  return member->type == JSON_STRING ? member->value.text : nullptr;
}

bool numberOf(const JsonNode* member, double* number) {
  if (!member) return false;
  if (member->type == JSON_DOUBLE) *number = member->value.number;
  else if (member->type == JSON_INTEGER) *number = static_cast<double>(member->value.integer);
  else return false;
  return true;
}

// A good value's text: its number (NULL, the number then in *number), True or False, its
// string, else its digital state's name; "" for none.
const char16_t* goodText(const AFValueMembers& m, const JsonNode* member, double* number) {
  if (!member) return u"";
  if (numberOf(member, number)) return nullptr;
  if (member->type == JSON_BOOLEAN) return member->value.boolean ? u"True" : u"False";
  if (const char16_t* text = stringOf(member)) return text;
  const char16_t* name = stringOf(m.nodes[AF_VALUE_VALUE_NAME]);
  return name ? name : u"";
}

const char16_t* badText(const AFValueMembers& m, const JsonNode* member) {
  const char16_t* text = stringOf(m.nodes[AF_VALUE_VALUE_NAME]);
  if (!text) text = stringOf(member);
  return text ? text : u"";
}

uint32_t flagOf(const JsonNode* member) {
  return member && member->type == JSON_BOOLEAN && member->value.boolean ? 1 : 0;
}

// The status of the Good and Timestamp members as the row reads them: missing, no boolean, no
// string or null.
uint32_t memberStatus(const AFValueMembers& m, uint32_t* good) {
  *good = 0;
  const JsonNode* member = m.nodes[AF_VALUE_GOOD];
  if (!member) return jsonStatusNotPresent;
  if (member->type != JSON_BOOLEAN) return jsonStatusBadPath;
  *good = member->value.boolean ? 1 : 0;
  if (!(member = m.nodes[AF_VALUE_TIMESTAMP])) return jsonStatusNotPresent;
  return member->type == JSON_STRING || member->type == JSON_NULL ? 0 : jsonStatusBadPath;
}

void clearParts(double* time, const AFValueParts& parts) {
  *time = hostMissingValue();
  if (parts.number) *parts.number = hostMissingValue();
  if (parts.text) parts.text[0] = 0;
  if (parts.statusText) parts.statusText[0] = 0;
  if (parts.questionable) *parts.questionable = 0;
  if (parts.substituted) *parts.substituted = 0;
  if (parts.annotated) *parts.annotated = 0;
}

}  // namespace

void copyWholeCharacters(const char16_t* src, char16_t* dst, int64_t max) {
  int64_t n = 0;
  for (; src && n < max && src[n]; ++n) {}
  if (n == max && n > 0 && src[n] && isHighSurrogate(src[n - 1])) --n;
  copyTextN(src, dst, n);
}

const JsonCompiledPath* afValueMemberPaths() { return valuePaths().paths; }

void afValueRecord(const AFValueMembers& m, WebValueRecord* record) {
  *record = WebValueRecord{};
  record->datetime = hostMissingValue();
  record->number = hostMissingValue();
  record->stateName = u"";
  record->readStatus = memberStatus(m, &record->good);
  const JsonNode* stamp = m.nodes[AF_VALUE_TIMESTAMP];
  record->rawTimestamp = stamp && stamp->type == JSON_STRING ? stamp->value.text : nullptr;
  const JsonNode* value = m.nodes[AF_VALUE_VALUE];
  if (record->good) {
    record->text = goodText(m, value, &record->number);
    if (record->text && !numberOf(m.nodes[AF_VALUE_VALUE_VALUE], &record->number))
      record->number = hostMissingValue();
  } else {
    record->text = badText(m, value);
  }
  record->questionable = flagOf(m.nodes[AF_VALUE_QUESTIONABLE]);
  record->substituted = flagOf(m.nodes[AF_VALUE_SUBSTITUTED]);
  record->annotated = flagOf(m.nodes[AF_VALUE_ANNOTATED]);
}

void afValueRecordOf(JsonNode* value, WebValueRecord* record) {
  AFValueMembers members{};
  const JsonCompiledPath* paths = valuePaths().paths;
  for (uint32_t i = 0; i < AF_VALUE_MEMBERS; ++i)
    members.nodes[i] = jsonCompiledMember(value, paths[i]);
  afValueRecord(members, record);
}

uint32_t readValueRecord(const WebValueRecord* v, uint32_t gmt, double* time,
                         const AFValueParts& parts, BridgeStatus status, ServerTimeCache* times) {
  clearParts(time, parts);
  if (!v) {
    if (parts.text) copyWholeCharacters(status, parts.text, afValueTextUnits);
    return 0;
  }
  if (v->readStatus) return v->readStatus;
  // A null is no time; a text that is no time fails rather than giving a row without one.
  if (const char16_t* stamp = v->rawTimestamp) {
    const int64_t units = wideLength(stamp);
    if (!readServerTime(stamp, units, gmt, time, times) &&
        !equalText(stamp, units, refusedStreamStamp, 3)) {
      setErrorMessage(status, textNoTime, stamp);
      return restStatusBadValue;
    }
  }
  if (parts.text) {
    if (v->text) copyWholeCharacters(v->text, parts.text, afValueTextUnits);
    else formatDoubleText(v->number, parts.text, afValueTextUnits);
  }
  if (parts.number && v->good) *parts.number = v->number;
  if (parts.statusText)
    copyTextBounded(v->good ? u"Good" : u"Bad", parts.statusText, afStatusTextUnits);
  if (parts.questionable) *parts.questionable = static_cast<int32_t>(v->questionable);
  if (parts.substituted) *parts.substituted = static_cast<int32_t>(v->substituted);
  if (parts.annotated) *parts.annotated = static_cast<int32_t>(v->annotated);
  return 0;
}

uint32_t readValueObject(JsonNode* value, uint32_t gmt, double* time, const AFValueParts& parts,
                         BridgeStatus status) {
  if (!value) return readValueRecord(nullptr, gmt, time, parts, status);
  WebValueRecord record;
  afValueRecordOf(value, &record);
  return readValueRecord(&record, gmt, time, parts, status);
}
