// Option values and option definitions of the engines: the checks that turn one parsed LIBNAME
// or data-set value into what an engine keeps, and the definition tables that an engine builds
// to describe its options to the host (counted, or exported into the host's OptMeta).
//
//   int32_t zone;
//   if (StatusCode rc = getOptKeyword("TIMEZONE", text, &zone, "LOCAL", 0, "GMT", 1, nullptr))
//     return rc;                                    // the message arguments are already set
//
//   OptTable *lib, *ds;
//   newOptTables(&lib, &ds);
//   defineOpt(lib, "PORT", 1, optTypeInteger, 0, nullptr, "443", text, first, second);
//   addAllOpts2meta("Engine description", lib, ds, meta);
//   freeOptTables(lib, ds);
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/engine.h"
#include "host/objects.h"
#include "host/status.h"

// A catalog and a message number, packed as messageId() packs them (host/status.h).
using MessageId = uint32_t;

// ---- engine codes ------------------------------------------------------------------------
inline constexpr StatusCode statusOptionTooLong = 0x80201018u;      // name, maximum length
inline constexpr StatusCode statusOptionNotANumber = 0x8020101Au;   // name
inline constexpr StatusCode statusOptionOutOfRange = 0x8020101Bu;   // name, lowest, highest
inline constexpr StatusCode statusOptionNoKeyword = 0x8020101Cu;    // name, allowed values
inline constexpr StatusCode statusOptionBadKeyword = 0x8020101Du;   // value, name, allowed values
inline constexpr StatusCode statusOptionHoldsNul = 0x80201118u;     // name

// ---- option value checks -----------------------------------------------------------------
inline constexpr int32_t formatDoubleCapacity = 999;  // bytes formatDouble's buffer must hold
// Longest text of allowed values a keyword failure reports; longer lists end at the last
// keyword that fits.
inline constexpr int32_t keywordListMax = 253;

// Compact text of a number for a filter expression; points into buffer, past leading blanks.
const char* formatDouble(double value, char* buffer);

// value without its trailing blanks, copied into pool; *out NULL for a NULL or blank value.
StatusCode getOptString(HostPool* pool, const char* optionName, const char* value, char** out,
                        int32_t maxLength);
// value truncated toward zero when low <= value <= high.
StatusCode getOptInt(const char* optionName, double value, int32_t* out, int32_t low,
                     int32_t high);
StatusCode getOptDouble(const char* optionName, double value, double* out);
// Pairs (const char* keyword, int code) after out, ended by a NULL keyword. *out is -1 on
// failure. A NULL value reports statusOptionNoKeyword.
StatusCode getOptKeyword(const char* optionName, const char* value, int32_t* out, ...);

// The same check over a table of keywords, for option tables kept as data.
struct OptKeyword {
  const char* keyword;  // compared ignoring case, whole length
  int32_t code;         // stored in *out on a match
};
StatusCode getOptKeywordIn(const char* optionName, const char* value, int32_t* out,
                           const OptKeyword* keywords, size_t count);

// ---- option definitions ------------------------------------------------------------------
enum OptType : int32_t {
  optTypeInteger = -2,  // exported "integer", default a number
  optTypeYesNo = -1,    // exported "String" with NO and YES unless the definition has values
  optTypeText = 3,      // exported "String"
  optTypeNumber = 5,    // exported "Integer", default a number
};

// OptDef::flags bits that the export reads.
inline constexpr uint32_t optFlagSecret = 0x20;      // value is secret (PASSWORD)
inline constexpr uint32_t optFlagHasValues = 0x40;   // added by defineOpt for allowed values
inline constexpr uint32_t optFlagMarked = 0x20000;   // the host's second mark
inline constexpr uint32_t optFlagHidden = 0x40000;   // never exported

inline constexpr int optNamesMax = 6;
inline constexpr int optValuesMax = 20;
inline constexpr int optTableGrowth = 32;            // definitions added when the array is full
inline constexpr int32_t optDefaultTextMax = 255;    // longer default texts are cut

// A definition's default, in the tables' pool.
struct OptDefault {
  union {
    uint32_t length;  // text types: bytes of text
    int32_t number;   // numeric types (-2, 4, 5): the value
  };
  uint32_t size;      // text types: length + 1
  char* text;         // text types: pool copy, length bytes (terminated as well)
  HostPool* pool;     // text types: pool of the copy
};

struct OptDef {
  int16_t nameCount;                // names in use, 0 to optNamesMax
  char* names[optNamesMax];         // the option's name, then its aliases
  uint32_t flags;                   // optFlag* bits and whatever the caller gave
  int32_t type;                     // OptType, or 0, 1, 2, 4
  uint8_t defaultFlag;              // 1 when a default was given
  int16_t defaultCount;             // 1 when a default was given, else 0
  OptDefault* defaultValue;         // or NULL
  int16_t valueCount;               // allowed values in use, 0 to optValuesMax
  char* values[optValuesMax];       // allowed values
  int32_t reserved;                 // given by the caller, not read
  MessageId textMessage;            // text split into the exported pieces
  MessageId firstMessage;           // exported only when > 0
  MessageId secondMessage;
};

struct OptTable {
  OptDef* items;    // capacity definitions, count in use
  HostPool* pool;   // shared by both tables and everything they point to
  int32_t capacity; // definitions the array holds
  int32_t count;    // definitions stored
};

// One pool for both tables; either output pointer may be NULL when that table is not wanted.
StatusCode newOptTables(OptTable** libnameTable, OptTable** datasetTable);
// Deletes the shared pool once; either may be NULL.
void freeOptTables(OptTable* a, OptTable* b);
// names and values are lists separated by ',' or ';'; values and defaultText may be NULL.
StatusCode defineOpt(OptTable* table, const char* names, uint32_t flags, int32_t type,
                     int32_t reserved, const char* values, const char* defaultText,
                     MessageId textMessage, MessageId firstMessage, MessageId secondMessage);
// Splits at ',' and ';' into at most max trimmed, non-empty items. With a pool the items are in
// a copy there, else text itself is cut up. items holds max pointers.
StatusCode splitList(char* text, char** items, int32_t max, int32_t* count, HostPool* pool);

// Exports one definition into the next entry of meta.
StatusCode addOpt2meta(OptMeta* meta, const OptDef* def);
// Exports the LIBNAME table (the data-set table is only counted by the engines) and the
// description. Returns 0 even when the buffer ran full; the log and the trace say so.
StatusCode addAllOpts2meta(const char* description, const OptTable* libnameTable,
                           const OptTable* datasetTable, OptMeta* meta);

// ---- an engine's option tables as data ---------------------------------------------------
// One row of defineOpt's arguments (reserved is always 0 for the engines).
struct OptSpec {
  const char* names;        // "PASSWORD,PASS,PWD"
  uint32_t flags;           // 1, or 0x21 for a secret option
  int32_t type;             // OptType
  const char* values;       // allowed values, or NULL
  const char* defaultText;  // or NULL
  MessageId textMessage;
  MessageId firstMessage;
  MessageId secondMessage;
};

// Defines every row in order; the first failure stops and is the result.
StatusCode defineOpts(OptTable* table, const OptSpec* specs, size_t count);
// The whole of DescribeEngineOptions: describeOptionsCount writes the number of definitions of
// both tables into the u32 at out, describeOptionsExport exports into the OptMeta at out, any
// other kind is statusUnsupported. The tables live only for this call.
StatusCode describeOptions(int32_t kind, void* out, const char* description,
                           const OptSpec* libnameSpecs, size_t libnameCount,
                           const OptSpec* datasetSpecs, size_t datasetCount);
