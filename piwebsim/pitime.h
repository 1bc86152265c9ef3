// PI time strings and intervals, read against the server's clock, and the timestamp text that
// the peer writes.
//
//   PiTime now = toPiTime(context.now);
//   std::string error;
//   auto start = parsePiTime("*-1d+2h", now, &error);      // nullopt: error says why
//   auto step = parsePiInterval("-10m", &error);           // PiTicks, may be negative
//   formatPiTime(*start);                                  // "2024-02-29T14:00:00Z"
//
// Accepted times (keywords and units ignore case, blanks between parts are allowed):
//   ISO-8601      2024-03-01T12:00:00Z, ...T12:00:00.1234567Z, ...T12:00:00+02:00, ...T12:00
//                 (a time without a zone is UTC: the simulated server runs on UTC), a date alone
//                 2024-03-01 (midnight), and a blank instead of the 'T'
//   keywords      * and now (the clock), t and today (00:00 today), y and yesterday (00:00 the day
//                 before)
//   offsets       +N or -N with a unit, after a base or alone (then relative to the clock):
//                 "*-1d+2h", "t+8h", "-2h", "y+1.5h", "2024-03-01T00:00:00Z+1h"
// Units: ms; s, sec, secs, second, seconds; m, min, mins, minute, minutes; h, hr, hrs, hour,
// hours; d, day, days; w, week, weeks. N may have a fraction ("1.5h"). Months and years are
// refused: they depend on a calendar the simulator does not keep.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "piwebsim/scenario.h"

namespace piwebsim {

// The peer keeps times in 100 ns ticks and writes up to seven fraction digits; TimePoint
// (milliseconds) would lose them when a client sends a timestamp back, e.g. to page on.
using PiTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using PiTime = std::chrono::sys_time<PiTicks>;

inline PiTime toPiTime(TimePoint time) { return PiTime(time); }

// A time string read against `now`; nothing (and the reason in *error) when it is not one.
std::optional<PiTime> parsePiTime(std::string_view text, PiTime now, std::string* error = nullptr);

// An interval such as "1h", "-10m", "30s", "1.5h" or "2 days" (a sign, a number, a unit; several
// may follow each other: "1h30m"). Zero is allowed here; callers that step refuse it.
std::optional<PiTicks> parsePiInterval(std::string_view text, std::string* error = nullptr);

// "2024-03-01T12:00:00Z"; a time that is not whole seconds gets its fraction without trailing
// zeros, up to seven digits: "2024-03-01T12:00:00.5Z", "...:00.0000001Z".
std::string formatPiTime(PiTime time);

// Seconds as a double, for arithmetic on time spans.
inline double toSeconds(PiTicks span) { return std::chrono::duration<double>(span).count(); }
PiTicks fromSeconds(double seconds);  // rounded to the nearest tick

}  // namespace piwebsim
