// Character class tests, upperChar and textToNumber of the REST client library.
#include "rest/chars.h"

#include <algorithm>
#include <iterator>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "frame/unicase.h"
#include "host/objects.h"

namespace {

#include "rest/unicode9_tables.inc"

// ---- ASCII class table, as runs of units sharing a class word ----
struct AsciiRun {
  char first;
  char last;
  uint32_t classWord;
};
constexpr AsciiRun asciiRuns[] = {
    {0x00, 0x08, classCc}, {0x0E, 0x1F, classCc}, {0x7F, 0x7F, classCc},
    {0x09, 0x0D, classZp | classCc},  // 0x1800
    {' ', ' ', classZs},
    {'!', '#', classPo}, {'%', '\'', classPo}, {'*', '*', classPo}, {',', ',', classPo},
    {'.', '/', classPo}, {':', ';', classPo}, {'?', '@', classPo}, {'\\', '\\', classPo},
    {'$', '$', classSc},
    {'(', '(', classPs}, {'[', '[', classPs}, {'{', '{', classPs},
    {')', ')', classPe}, {']', ']', classPe}, {'}', '}', classPe},
    {'+', '+', classSm}, {'<', '>', classSm}, {'|', '|', classSm}, {'~', '~', classSm},
    {'-', '-', classPd},
    {'0', '9', classNd},
    {'A', 'F', classHexLetter | classLu}, {'G', 'Z', classLu},
    {'^', '^', classSk}, {'`', '`', classSk},
    {'_', '_', classPc},
    {'a', 'f', classHexLetter | classLl}, {'g', 'z', classLl},
};

constexpr std::array<AsciiClassEntry, 128> buildAsciiTable() {
  std::array<AsciiClassEntry, 128> table{};
  for (uint32_t u = 0; u < 128; ++u) table[u].codePoint = u;
  for (const AsciiRun& run : asciiRuns)
    for (int u = run.first; u <= run.last; ++u) table[u].classWord |= run.classWord;
  return table;
}

// Every unit is in exactly one run.
constexpr bool asciiRunsCoverOnce() {
  int hits[128] = {};
  for (const AsciiRun& run : asciiRuns)
    for (int u = run.first; u <= run.last; ++u) ++hits[u];
  for (int h : hits)
    if (h != 1) return false;
  return true;
}
static_assert(asciiRunsCoverOnce());

template <size_t N>
constexpr RangeTable tableOf(const CodePointRange (&ranges)[N]) {
  return {ranges, static_cast<uint32_t>(N)};
}

bool inRanges(const RangeTable& table, char16_t unit) {
  if (!table.ranges) return false;
  const CodePointRange* end = table.ranges + table.count;
  const CodePointRange* hit = std::partition_point(
      table.ranges, end, [unit](const CodePointRange& r) { return r.last < unit; });
  return hit != end && hit->first <= unit;
}

HostNls* nlsObject() { return objWord<kernelNls>(kernel); }

// The host's charClass wants qknlsudb behind slot 149. A NULL answer is stored too, so a
// later call tries the load again.
void ensureClassExtension(HostNls* nls) {
  void*& slot = nls->words[nlsClassExtensionWord];
  if (slot) return;
  static constexpr char16_t name[] = u"qknlsudb";
  slot = objCall<kernelLoadExtension>(objWord<nlsKernel>(nls), name,
                                      static_cast<int32_t>(std::size(name) - 1), nullptr);
}

// The masks of the class tests, checked against the categories they name. Print also leaves
// out Zl and Zp: the ASCII table marks U+0009-000D with classZp, and its Unicode 9.0 table
// does the same so that both modes agree on U+2028 and U+2029.
constexpr uint32_t everyCategory = (1u << 30) - 1;
constexpr uint32_t digitMask = 0x40;
constexpr uint32_t lowerMask = 0x2;
constexpr uint32_t upperMask = 0x1;
constexpr uint32_t alphaMask = 0x60007;
constexpr uint32_t alnumMask = 0x60047;
constexpr uint32_t printMask = 0x3ffe03ff;
constexpr uint32_t graphMask = 0xfffe81ff;
constexpr uint32_t punctMask = 0x3f80000;
constexpr uint32_t cntrlMask = 0x3c00;
static_assert(digitMask == classNd && lowerMask == classLl && upperMask == classLu);
static_assert(alphaMask == (classLu | classLl | classLt | classLm | classLo));
static_assert(alnumMask == (alphaMask | classNd));
static_assert(printMask == (everyCategory & ~(classZl | classZp | classCc | classCf | classCs |
                                              classCo | classCn)));
static_assert(graphMask == ~(classZs | classZl | classZp | classCc | classCf | classCs | classCn));
static_assert(punctMask == (classPc | classPd | classPs | classPe | classPi | classPf | classPo));
static_assert(cntrlMask == (classZl | classZp | classCc | classCf));

}  // namespace

const std::array<AsciiClassEntry, 128> asciiClassTable = buildAsciiTable();

const std::array<CodePointRange, 11> blankRanges = {{
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0},
    {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2028}, {0x2029, 0x2029},
    {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
}};

const std::array<CodePointRange, 4> hexLetterRanges = {{
    {0x0041, 0x0046}, {0x0061, 0x0066}, {0xFF21, 0xFF26}, {0xFF41, 0xFF46},
}};

const CharClassTest charClassTests[charClassCount] = {
    {"isDigitChar", digitMask, tableOf(digitRangeData), {}},
    {"isLowerChar", lowerMask, tableOf(lowerRangeData), {}},
    {"isUpperChar", upperMask, tableOf(upperRangeData), {}},
    {"isAlphaChar", alphaMask, tableOf(alphaRangeData), {}},
    {"isAlnumChar", alnumMask, tableOf(alphaRangeData), tableOf(digitRangeData)},
    {"isPrintChar", printMask, tableOf(printRangeData), {}},
    {"isGraphChar", graphMask, tableOf(graphRangeData), {}},
    {"isPunctChar", punctMask, tableOf(punctRangeData), {}},
    {"isCntrlChar", cntrlMask, tableOf(cntrlRangeData), {}},
    {"isHexDigitChar", digitMask, tableOf(hexDigitRangeData), {}},
};

int charClassOf(CharClass which, char16_t unit) {
  const CharClassTest& test = charClassTests[which];
  HostNls* nls = nlsObject();
  if (!nls) return inRanges(test.fallback, unit) || inRanges(test.fallback2, unit);
  if (unit < 128) return (asciiClassTable[unit].classWord & test.mask) != 0;
  ensureClassExtension(nls);
  return objCall<nlsCharClass>(nls, unit, test.mask) != 0;
}

int isDigitChar(char16_t unit) { return charClassOf(charClassDigit, unit); }
int isLowerChar(char16_t unit) { return charClassOf(charClassLower, unit); }
int isUpperChar(char16_t unit) { return charClassOf(charClassUpper, unit); }
int isAlphaChar(char16_t unit) { return charClassOf(charClassAlpha, unit); }
int isAlnumChar(char16_t unit) { return charClassOf(charClassAlnum, unit); }
int isPrintChar(char16_t unit) { return charClassOf(charClassPrint, unit); }
int isGraphChar(char16_t unit) { return charClassOf(charClassGraph, unit); }
int isPunctChar(char16_t unit) { return charClassOf(charClassPunct, unit); }
int isCntrlChar(char16_t unit) { return charClassOf(charClassCntrl, unit); }

int isHexDigitChar(char16_t unit) {
  for (const CodePointRange& r : hexLetterRanges)
    if (unit >= r.first && unit <= r.last) return 1;
  return charClassOf(charClassHexDigit, unit);
}

int isSpaceChar(char16_t unit) {
  if (unit > 0x3000) return 0;
  for (const CodePointRange& r : blankRanges)
    if (unit >= r.first && unit <= r.last) return 1;
  return 0;
}

char16_t upperChar(char16_t unit) {
  if (unit < 0x80) return unit >= u'a' && unit <= u'z' ? unit - (u'a' - u'A') : unit;
  char16_t copy = unit;
  wideToUpperInPlace(&copy, 1);
  return copy;
}

uint32_t textToNumber(const char16_t* text, uint64_t length, uint32_t integer, uint64_t* aux,
                      void* value) {
  HostNls* nls = nlsObject();
  if (!nls) return statusNoNlsObject;
  HostNumberConverter* converter = objWord<nlsNumberConverter>(nls);
  if (integer)
    return objCall<numberToInt32>(converter, text, length, 0, static_cast<int32_t*>(value), aux);
  return objCall<numberToDouble>(converter, text, length, 0, static_cast<double*>(value), aux);
}
