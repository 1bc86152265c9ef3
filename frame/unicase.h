// Module support library: UTF-16 case mapping and case-insensitive compares with the module's
// own simple case tables, so that names from web replies compare alike in every module and
// whatever the session encoding.
//
//   wideToUpperInPlace(name, length);
//   if (wideCompareIgnoringCase(a, na, b, nb) == 0) ...  // equal up to case and trailing blanks
#pragma once

#include <cstdint>

// ---- simple case tables (frame/unicase_tables.inc, made by tools/gencase.cpp) -------------
// A unit u maps through block caseBlockIndex[u >> 7]: a negative entry leaves every unit of the
// block unchanged; otherwise the entry is the block's offset in both delta tables, and u becomes
// (u + delta[entry + (u & 127)]) modulo 65536. The delta caseExceptionDelta sends u to its
// pair in the exception list of that direction.
inline constexpr int caseBlockCount = 512;    // blocks of 128 units
inline constexpr int caseTableUnits = 2432;   // 19 blocks with mappings
inline constexpr int8_t caseExceptionDelta = -128;

struct CaseException {
  uint16_t from;  // the unit mapped; 0 ends the list
  uint16_t to;    // what it maps to
};
static_assert(sizeof(CaseException) == 4);

extern const int16_t caseBlockIndex[caseBlockCount];
extern const int8_t upperCaseDeltas[caseTableUnits];
extern const int8_t lowerCaseDeltas[caseTableUnits];
extern const CaseException upperCaseExceptions[];  // 20 pairs and the end pair
extern const CaseException lowerCaseExceptions[];  // 19 pairs and the end pair

// One unit through the tables, never through the host.
char16_t simpleUpperUnit(char16_t unit);
char16_t simpleLowerUnit(char16_t unit);

// ---- routines -------------------------------------------------------------------------------
// In place over n units. Units above 127 go to the host's national-language object when the
// kernel has one; everything else goes through the tables. n of 0 or less does nothing.
void wideToLowerInPlace(char16_t* text, int64_t n);
void wideToUpperInPlace(char16_t* text, int64_t n);

// 1 when the texts have the same length and agree unit by unit after the lowercase tables.
int wideEqualIgnoringCase(const char16_t* a, int64_t lengthA, const char16_t* b, int64_t lengthB);
// A hash of n units after the lowercase tables: texts that wideEqualIgnoringCase finds equal
// hash alike, so hashed indexes keep its case rule.
uint32_t wideHashIgnoringCase(const char16_t* text, int64_t n);

// Three-way compare with the shorter text padded with blanks: -2 / 2 when the texts differ in
// more than case (sign of the first lowercase difference, or of the longer text's non-blank
// tail: 2 when a is longer), -1 / 1 when they differ only in case (sign of the first raw
// difference), 0 when identical up to trailing blanks. A negative length counts as 0.
int wideCompareIgnoringCase(const char16_t* a, int64_t lengthA, const char16_t* b,
                            int64_t lengthB);
