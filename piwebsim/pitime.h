// PI time strings and intervals, read against the server's clock in a time zone, and the
// timestamp text that the peer writes.
//
//   PiTime now = toPiTime(context.now);
//   std::string error;
//   auto start = parsePiTime("*-1d+2h", now, &error, zone); // nullopt: error says why
//   auto step = parsePiSpan("1d", &error);                  // PiSpan, may be negative
//   PiTime third = stepTime(*start, *step, 2, zone);        // two calendar days on
//   formatPiTime(*start);                                   // "2024-02-29T14:00:00Z"
//
// Accepted times (keywords and units ignore case, blanks between parts are allowed):
//   ISO-8601      2024-03-01T12:00:00Z, ...T12:00:00.1234567Z, ...T12:00:00+02:00 (that instant),
//                 ...T12:00 (no zone: the wall clock of the zone), a date alone 2024-03-01
//                 (00:00 in the zone), and a blank instead of the 'T'
//   keywords      * and now (the clock), t and today (00:00 today in the zone), y and yesterday
//                 (00:00 the day before in the zone)
//   offsets       +N or -N with a unit, after a base or alone (then relative to the clock):
//                 "*-1d+2h", "t+8h", "-2h", "y+1.5h", "2024-03-01T00:00:00Z+1h"
// Units: ms; s, sec, secs, second, seconds; m, min, mins, minute, minutes; h, hr, hrs, hour,
// hours; d, day, days; w, week, weeks. N may have a fraction ("1.5h"). Months and years are
// refused: they depend on a calendar the simulator does not keep.
//
// Time zones. The zone is the timeZone query parameter when a request sends one, else the
// server's (the scenario's serverTimeZone, UTC when it names none). A time with Z or an offset
// is that instant in any zone. Days and weeks, in offsets and in intervals, are calendar days
// in the zone: across a daylight-saving change "t+1d" and an interval of 1d keep the wall-clock
// time, so the UTC stamps after the change move by the hour, as PI Web API's time-zone help
// shows for interpolated values; timeZone=UTC keeps 24-hour steps. Hours and smaller units are
// fixed lengths. A fraction of a day beyond the whole days is a fixed length (our choice).
// Wall-clock times that a change skips or repeats: see Zone::fromLocal (our choice; the help
// does not say). Replies always write UTC with Z.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "piwebsim/scenario.h"
#include "piwebsim/timezone.h"

namespace piwebsim {

inline PiTime toPiTime(TimePoint time) { return PiTime(time); }

// A time string read against `now` in `zone`; nothing (and the reason in *error) when it is not
// one.
std::optional<PiTime> parsePiTime(std::string_view text, PiTime now, std::string* error = nullptr,
                                  const Zone& zone = Zone());

// A span as the peer steps it: calendar days in a zone and a fixed length.
struct PiSpan {
  std::int64_t days = 0;  // calendar days, weeks counted as 7; signed
  PiTicks fixed{0};       // hours and smaller units (and fractions of days); signed

  PiSpan() = default;
  PiSpan(std::int64_t calendarDays, PiTicks length) : days(calendarDays), fixed(length) {}
  // A fixed length alone ("5 minutes" of a caller's own).
  template <class Rep, class Period>
  PiSpan(std::chrono::duration<Rep, Period> length)  // NOLINT: a length is a span
      : fixed(std::chrono::duration_cast<PiTicks>(length)) {}

  // The length where no zone change lies in between: days of 24 hours.
  PiTicks nominal() const {
    return fixed + std::chrono::duration_cast<PiTicks>(std::chrono::days(days));
  }
  PiSpan operator-() const { return {-days, -fixed}; }
};

// An interval such as "1h", "-10m", "30s", "1.5h" or "2 days" (a sign, a number, a unit; several
// may follow each other: "1h30m"). Zero is allowed here; callers that step refuse it.
std::optional<PiSpan> parsePiSpan(std::string_view text, std::string* error = nullptr);
// The same with days of 24 hours, for spans that no zone applies to (a generator's step).
std::optional<PiTicks> parsePiInterval(std::string_view text, std::string* error = nullptr);

// Time k of the series start, start + step, start + 2 step, ... in `zone`. Each time is reckoned
// from the start, so that a wall time moved by a skipped hour does not carry on to later ones.
PiTime stepTime(PiTime start, const PiSpan& step, std::int64_t k, const Zone& zone);
// How many times of that series lie between start and end, both included; the step points
// towards end (its sign is taken from the window) and must not be zero.
std::uint64_t stepCount(PiTime start, PiTime end, PiSpan step, const Zone& zone);
// `step` pointing the way from start to end (its own sign ignored).
PiSpan towards(PiTime start, PiTime end, PiSpan step);

// "2024-03-01T12:00:00Z"; a time that is not whole seconds gets its fraction without trailing
// zeros, up to seven digits: "2024-03-01T12:00:00.5Z", "...:00.0000001Z".
std::string formatPiTime(PiTime time);
// The same text into `out`, which holds at least kPiTimeChars; returns its length. For pages of
// values, where a string per timestamp would cost more than the digits.
inline constexpr std::size_t kPiTimeChars = 48;
std::size_t writePiTime(PiTime time, char* out);

// Seconds as a double, for arithmetic on time spans.
inline double toSeconds(PiTicks span) { return std::chrono::duration<double>(span).count(); }
PiTicks fromSeconds(double seconds);  // rounded to the nearest tick

}  // namespace piwebsim
