// Doubles to and from decimal text, exactly: the shortest text that reads back as the same
// double, character for character as std::to_chars(double) writes it, and the double nearest a
// plain decimal. The values reads carry (magnitudes from 2^-16 to 2^53, at most 19 significant
// digits) take a short path of integer arithmetic; the rest goes to the standard library.
//
//   char text[32];
//   char* end = zov::appendShortest(text, 50.5);                   // "50.5"
//   double v;
//   if (zov::nearestDouble(505, 1, false, &v)) use(v);             // 50.5
#pragma once

#include <cstdint>

namespace zov {

// Writes what std::to_chars(at, at + 32, value) writes, at most 24 characters; the 24 bytes at
// `at` are its room whatever the length. Answers the text's end.
char* appendShortest(char* at, double value);

// The double nearest significand / 10^fractionDigits (ties to the even one), negative when
// negative is set, as from_chars reads that decimal; false when the short path cannot settle
// it (more than 22 fraction digits, or a value far from the usual range): read the text then.
bool nearestDouble(uint64_t significand, int fractionDigits, bool negative, double* value);

// A number the host's JSON reader has read, set while the reader hands its text to the parse's
// callback: the host's number converter, given that very text, takes the value from here
// rather than reading the text again. text is NULL outside such a callback.
struct HandedNumber {
  const char16_t* text = nullptr;  // where the reader's input holds it
  uint64_t units = 0;
  double value = 0;
};
extern thread_local HandedNumber handedNumber;

}  // namespace zov
