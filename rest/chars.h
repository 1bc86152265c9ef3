// Character classes of one UTF-16 unit, the upper-case form of a unit, and number text through
// the host. With the host's national-language object the classes come from its charClass (ASCII
// from our own table); without it from Unicode 9.0 range tables made by tools/gen-unicode9.js.
//
//   if (isDigitChar(path[i])) ...
//   int32_t index = 0; uint64_t used = 0;
//   uint32_t rc = textToNumber(digits, count, 1, &used, &index);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// ---- category bits: the class words of the ASCII table and the masks given to charClass ----
// Within the pairs Mn/Mc/Me, Nl/No, Zl/Zp, Lm/Lo and Pi/Pf the order is ours (the stand-in
// host's); every mask below takes each pair whole.
enum CharClassBit : uint32_t {
  classLu = 1u << 0,
  classLl = 1u << 1,
  classLt = 1u << 2,
  classMn = 1u << 3,
  classMc = 1u << 4,
  classMe = 1u << 5,
  classNd = 1u << 6,
  classNl = 1u << 7,
  classNo = 1u << 8,
  classZs = 1u << 9,
  classZl = 1u << 10,
  classZp = 1u << 11,
  classCc = 1u << 12,
  classCf = 1u << 13,
  classCs = 1u << 14,
  classCo = 1u << 15,
  classCn = 1u << 16,
  classLm = 1u << 17,
  classLo = 1u << 18,
  classPc = 1u << 19,
  classPd = 1u << 20,
  classPs = 1u << 21,
  classPe = 1u << 22,
  classPi = 1u << 23,
  classPf = 1u << 24,
  classPo = 1u << 25,
  classSm = 1u << 26,
  classSc = 1u << 27,
  classSk = 1u << 28,
  classSo = 1u << 29,
  classHexLetter = 1u << 30,  // A-F and a-f only
};

// ---- the module's ASCII class table (read only while the host has the NLS object) ----------
struct AsciiClassEntry {
  uint32_t codePoint;  // the entry's index, U+0000 to U+007F
  uint32_t classWord;  // CharClassBit set of the unit
  uint8_t unused[24];  // rest of the entry; nothing here reads it
};
static_assert(sizeof(AsciiClassEntry) == 32);
static_assert(offsetof(AsciiClassEntry, classWord) == 4);

extern const std::array<AsciiClassEntry, 128> asciiClassTable;

// ---- fallback range tables ----------------------------------------------------------------
struct CodePointRange {
  uint32_t first;  // first code point of the range
  uint32_t last;   // last code point, inclusive
};
static_assert(sizeof(CodePointRange) == 8);

struct RangeTable {
  const CodePointRange* ranges;  // sorted, disjoint; NULL when the table is empty
  uint32_t count;                // number of ranges, supplementary planes included
};

// Blanks of isSpaceChar, whatever the host: searched in order.
extern const std::array<CodePointRange, 11> blankRanges;
// Letters that isHexDigitChar takes before anything else: A-F, a-f and their fullwidth forms.
extern const std::array<CodePointRange, 4> hexLetterRanges;

// ---- the class tests ------------------------------------------------------------------------
enum CharClass : int {
  charClassDigit,
  charClassLower,
  charClassUpper,
  charClassAlpha,
  charClassAlnum,
  charClassPrint,
  charClassGraph,
  charClassPunct,
  charClassCntrl,
  charClassHexDigit,
  charClassCount,
};

struct CharClassTest {
  const char* name;      // the routine that answers this class
  uint32_t mask;         // CharClassBit set asked of the host's charClass and the ASCII table
  RangeTable fallback;   // Unicode 9.0 ranges searched without the national-language object
  RangeTable fallback2;  // searched when fallback misses (the digits of isAlnumChar); else empty
};

// Indexed by CharClass.
extern const CharClassTest charClassTests[charClassCount];

// Answers 1 or 0 for one class; the routines below are this with their class.
int charClassOf(CharClass which, char16_t unit);

int isDigitChar(char16_t unit);     // Nd
int isLowerChar(char16_t unit);     // Ll
int isUpperChar(char16_t unit);     // Lu
int isAlphaChar(char16_t unit);     // Lu Ll Lt Lm Lo
int isAlnumChar(char16_t unit);     // the letters, then Nd
int isPrintChar(char16_t unit);     // all but Zl Zp Cc Cf Cs Co Cn
int isGraphChar(char16_t unit);     // all but Zs Zl Zp Cc Cf Cs Cn
int isPunctChar(char16_t unit);     // Pc Pd Ps Pe Pi Pf Po
int isCntrlChar(char16_t unit);     // Zl Zp Cc Cf
int isHexDigitChar(char16_t unit);  // hexLetterRanges, then Nd
int isSpaceChar(char16_t unit);     // blankRanges only, never the host

// ---- case and numbers -----------------------------------------------------------------------
// The unit after wideToUpperInPlace of a one-unit copy.
char16_t upperChar(char16_t unit);

// textToNumber without the host's national-language object.
inline constexpr uint32_t statusNoNlsObject = 0x803FC32Bu;

// Converts length units of text with the host's number converter: into an int32_t at value
// when integer is non-zero, else into a double; aux receives what the converter reports.
// Answers the converter's status, or statusNoNlsObject.
uint32_t textToNumber(const char16_t* text, uint64_t length, uint32_t integer, uint64_t* aux,
                      void* value);
