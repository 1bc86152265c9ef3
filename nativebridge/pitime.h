// PI time texts and host datetimes (seconds since 1960-01-01 00:00:00). The stand-in's local
// time zone is UTC, so local and GMT times are the same numbers.
//
//   parsePITime(u"*-1h", now)                  -> now - 3600
//   parsePITime(u"2026-01-01T00:00:00Z", now)  -> 2082844800
//   formatPITime(2082844800)                   -> u"2026-01-01T00:00:00"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nat {

inline constexpr uint64_t missingBits = 0xFFFFD10000000000ull;  // the host's missing value
double missingValue();
bool isMissing(double value);  // any NaN or infinity

double hostDatetime(int year, int month, int day, int hour = 0, int minute = 0, double second = 0);

// "*", "t", "y" or an ISO date ("2026-01-01", "2026-01-01T08:30:00.5Z", "...+01:00"), followed
// by any number of offsets such as "-1h" or "+30m"; a text that starts with an offset counts
// from now. Units: s, m, h, d, w (and their long names).
std::optional<double> parsePITime(std::u16string_view text, double now);
// "1h", "-30m", "1h30m", "3600s": signed seconds.
std::optional<double> parseInterval(std::u16string_view text);
// ISO text without zone, milliseconds only when not whole; empty outside years 1 to 9999.
std::u16string formatPITime(double datetime);

}  // namespace nat
