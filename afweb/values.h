// One PI Web API value object of a stream reply as the AF bridge reads it: its members into a
// value record of rest/streams, and a record split into the row's time, text, number, status
// and flags, as the time-series tables of the AF bridge show them.
//
//   afValueRecord(members, &record);   // while the page is parsed
//   AFValueParts parts{text, &number, statusText, &questionable, &substituted, &annotated};
//   uint32_t rc = readValueRecord(&record, gmt, &time, parts, status);
#pragma once

#include <cstdint>

#include "host/bridgestatus.h"
#include "rest/rest.h"
#include "rest/streams.h"

struct JsonNode;

inline constexpr int64_t afValueTextUnits = 4000;  // Value columns, without the NUL
inline constexpr int64_t afStatusTextUnits = 32;   // Status columns, without the NUL

// Where the parts of a value go; a NULL output is not read.
struct AFValueParts {
  char16_t* text;          // afValueTextUnits + 1 units
  double* number;          // good values only; the host missing value otherwise
  char16_t* statusText;    // "Good" or "Bad"; afStatusTextUnits + 1 units
  int32_t* questionable;   // "{Questionable}"; 0 when absent
  int32_t* substituted;    // "{Substituted}"; 0 when absent
  int32_t* annotated;      // "{Annotated}"; 0 when absent
};

// The members of a value object the AF reading looks at, in the order of afValueMemberPaths;
// NULL for one the value lacks.
enum AFValueMember : uint32_t {
  AF_VALUE_GOOD,
  AF_VALUE_TIMESTAMP,
  AF_VALUE_VALUE,
  AF_VALUE_VALUE_NAME,   // "{Value{Name}}"
  AF_VALUE_VALUE_VALUE,  // "{Value{Value}}"
  AF_VALUE_QUESTIONABLE,
  AF_VALUE_SUBSTITUTED,
  AF_VALUE_ANNOTATED,
  AF_VALUE_MEMBERS,
};
struct AFValueMembers {
  JsonNode* nodes[AF_VALUE_MEMBERS];
};
// The compiled paths of those members, AF_VALUE_MEMBERS of them.
const struct JsonCompiledPath* afValueMemberPaths();

// The members of one value object as a record (rest/streams), its texts those of the members:
// good, the flags and readStatus (Good missing or no boolean, then Timestamp missing or neither
// a string nor null); rawTimestamp the Timestamp text (NULL for null or any other kind);
// text the row's text before it is cut (a good value's Value string, True/False, or
// "{Value{Name}}"; a bad value's "{Value{Name}}" or Value string; "" for none), NULL when it is
// a good value's number; number a good value's Value or "{Value{Value}}", else missing.
void afValueRecord(const AFValueMembers& members, WebValueRecord* record);
// The same of a value object in a tree.
void afValueRecordOf(JsonNode* value, WebValueRecord* record);

// Reads the record of a value (NULL when its request failed, whose text is then status's and
// becomes the value's text). The time is UTC when gmt is 1, else local; a value whose Good flag
// or time cannot be read answers its readStatus, a time text that is no time fails with its
// message. A good value's text is its number, its string, its digital state's name or
// True/False; other values without a text give an empty one, never the status text.
uint32_t readValueRecord(const WebValueRecord* value, uint32_t gmt, double* time,
                         const AFValueParts& parts, BridgeStatus status,
                         ServerTimeCache* times = nullptr);
// readValueRecord of a value object in a tree (NULL as above).
uint32_t readValueObject(JsonNode* value, uint32_t gmt, double* time, const AFValueParts& parts,
                         BridgeStatus status);

// min(length of src, max) units of src and a NUL into dst (max + 1 units), never ending on the
// first half of a surrogate pair.
void copyWholeCharacters(const char16_t* src, char16_t* dst, int64_t max);
