// UTF-16 text helpers of the native bridge stand-in: views of NUL-terminated texts, cut copies,
// case-insensitive compares, wildcard patterns and short texts for messages.
//
//   if (wildcardMatch(u"sin*", point.name)) ...
//   copyInto(column.text, columnTextUnits, point.descriptor);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nat {

std::u16string_view view(const char16_t* text);  // NULL gives an empty view
char16_t foldCase(char16_t unit);
bool equalIgnoringCase(std::u16string_view a, std::u16string_view b);
int compareIgnoringCase(std::u16string_view a, std::u16string_view b);
// '*' stands for any run of units, '?' for one unit; case is ignored.
bool wildcardMatch(std::u16string_view pattern, std::u16string_view name);
// Writes the text, cut to capacity - 1 units, and a NUL; returns the units written.
size_t copyInto(char16_t* out, size_t capacity, std::u16string_view text);
std::u16string trim(std::u16string_view text);  // blanks and tabs at both ends
std::u16string widen(std::string_view ascii);
std::string narrow(std::u16string_view text);  // units above 0x7F become '?'
std::u16string decimal(long long value);
std::u16string shortestNumber(double value);  // the shortest text that reads back the same

}  // namespace nat
