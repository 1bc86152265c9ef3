// GUID texts of SEARCHBY=GUID and of the element ids the server sends: any text through
// NormalizeGuidText. An accepted text gives the dashed form (36 units, dashes at 8, 13, 18 and
// 23, hexadecimal digits elsewhere) and that form is accepted again unchanged; only texts of
// the five forms' lengths are accepted, and nothing is written past the 37 units.
// Input: one flag byte (bit 0: the rest as UTF-16LE units, else as UTF-8), then the text.
#include <cstring>
#include <string>

#include "afweb/elements.h"
#include "fuzz/fuzz_host.h"
#include "rest/chars.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzHost& f = fuzzHost([](FuzzHost&) { isDigitChar(u'\u0660'); });
  if (size < 1 || size > 4096) return 0;
  std::u16string text = (data[0] & 1) ? unitsFromBytes(data + 1, size - 1) : utf16FromBytes(data + 1, size - 1);
  text = text.substr(0, std::u16string::traits_type::length(text.c_str()));  // up to its first NUL

  char16_t dashed[afGuidUnits + 8];
  for (char16_t& u : dashed) u = u'#';
  const int accepted = NormalizeGuidText(text.c_str(), dashed);
  for (size_t i = afGuidUnits + 1; i < std::size(dashed); ++i) fuzzCheck(dashed[i] == u'#', "wrote past the GUID");
  if (accepted) {
    const size_t n = text.size();
    fuzzCheck(n == 32 || n == 36 || n == 38 || n == 68, "accepted a text of no form's length");
    fuzzCheck(dashed[afGuidUnits] == 0, "dashed form not 36 units");
    for (int64_t i = 0; i < afGuidUnits; ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      fuzzCheck(dash ? dashed[i] == u'-' : isHexDigitChar(dashed[i]) && dashed[i] != u'-', "dashed form out of shape");
    }
    char16_t again[afGuidUnits + 1];
    fuzzCheck(NormalizeGuidText(dashed, again) == 1, "dashed form not accepted again");
    fuzzCheck(std::memcmp(again, dashed, sizeof again) == 0, "dashed form changed on the second pass");
  } else {
    for (char16_t u : dashed) fuzzCheck(u == u'#', "a refused text wrote its buffer");
  }
  f.endInput();
  return 0;
}
