// Module support library: UTF-16 case mapping through the simple case tables, and the
// case-insensitive equality and blank-padded three-way compare built on the lowercase table.
#include "frame/unicase.h"

#include "frame/hostcall.h"
#include "frame/module.h"

#include "frame/unicase_tables.inc"

namespace {

// Constant-time except for the few exception units, whose lists hold at most 20 pairs.
inline char16_t mapUnit(char16_t unit, const int8_t* deltas, const CaseException* exceptions) {
  const int16_t block = caseBlockIndex[unit >> 7];
  if (block < 0) return unit;
  const int8_t delta = deltas[block + (unit & 127)];
  if (delta != caseExceptionDelta) return static_cast<char16_t>(unit + delta);
  for (const CaseException* e = exceptions; e->from != 0; ++e)
    if (e->from == unit) return e->to;
  return unit;
}

inline char16_t lowerUnit(char16_t unit) {
  return mapUnit(unit, lowerCaseDeltas, lowerCaseExceptions);
}

inline char16_t upperUnit(char16_t unit) {
  return mapUnit(unit, upperCaseDeltas, upperCaseExceptions);
}

// The kernel cell is read at every call: the host may take its national-language object away.
HostNls* hostNls() { return kernel ? objWord<kernelNls>(kernel) : nullptr; }

template <class NlsMethod, char16_t (*tableMap)(char16_t)>
void mapInPlace(char16_t* text, int64_t n) {
  HostNls* nls = hostNls();
  if (!nls) {
    for (int64_t i = 0; i < n; ++i) text[i] = tableMap(text[i]);
    return;
  }
  for (int64_t i = 0; i < n; ++i)
    text[i] = text[i] > 127 ? objCall<NlsMethod>(nls, text[i], 1) : tableMap(text[i]);
}

}  // namespace

char16_t simpleUpperUnit(char16_t unit) { return upperUnit(unit); }
char16_t simpleLowerUnit(char16_t unit) { return lowerUnit(unit); }

void wideToLowerInPlace(char16_t* text, int64_t n) {
  mapInPlace<nlsLowcaseChar, lowerUnit>(text, n);
}

void wideToUpperInPlace(char16_t* text, int64_t n) {
  mapInPlace<nlsUpcaseChar, upperUnit>(text, n);
}

int wideEqualIgnoringCase(const char16_t* a, int64_t lengthA, const char16_t* b, int64_t lengthB) {
  if (lengthA != lengthB) return 0;
  for (int64_t i = 0; i < lengthA; ++i)
    if (a[i] != b[i] && lowerUnit(a[i]) != lowerUnit(b[i])) return 0;
  return 1;
}

uint32_t wideHashIgnoringCase(const char16_t* text, int64_t n) {
  uint32_t h = 2166136261u;  // FNV-1a over the lowercase units
  for (int64_t i = 0; i < n; ++i) h = (h ^ lowerUnit(text[i])) * 16777619u;
  return h;
}

int wideCompareIgnoringCase(const char16_t* a, int64_t lengthA, const char16_t* b,
                            int64_t lengthB) {
  // A negative length would put the blank tail before the text's start.
  if (lengthA < 0) lengthA = 0;
  if (lengthB < 0) lengthB = 0;
  const int64_t common = lengthA < lengthB ? lengthA : lengthB;
  int tieBreak = 0;
  for (int64_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;
    if (tieBreak == 0) tieBreak = a[i] < b[i] ? -1 : 1;
    const char16_t x = lowerUnit(a[i]);
    const char16_t y = lowerUnit(b[i]);
    if (x != y) return x < y ? -2 : 2;
  }
  if (lengthA < lengthB) return allWideEqual(u' ', b + common, lengthB - common) ? tieBreak : -2;
  if (lengthA > lengthB) return allWideEqual(u' ', a + common, lengthA - common) ? tieBreak : 2;
  return tieBreak;
}
