// The peer's time type (100 ns ticks since 1970 UTC) and the time zones that zone-less times are
// read in: UTC or an IANA zone, its rules from ICU's zone data.
//
//   auto zone = Zone::named("America/Chicago");       // nothing for an unknown name
//   PiTime instant = zone->fromLocal(wallClock);       // 00:00 local -> 06:00Z in winter
//   PiTime next = zone->addDays(instant, 1);           // the same wall time one day on
//
// A Zone is cheap to copy (the rules are shared) and safe to use from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace piwebsim {

// The peer keeps times in 100 ns ticks and writes up to seven fraction digits; TimePoint
// (milliseconds) would lose them when a client sends a timestamp back, e.g. to page on.
using PiTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using PiTime = std::chrono::sys_time<PiTicks>;

class Zone {
 public:
  Zone() = default;  // UTC

  // "UTC" (any case) or a zone name that ICU knows ("America/Chicago"); nothing otherwise.
  static std::optional<Zone> named(std::string_view name);

  const std::string& name() const { return name_; }
  bool isUtc() const { return !rules_; }

  // Local time minus UTC at an instant.
  PiTicks offsetAt(PiTime instant) const;
  // The wall clock at an instant, written as if it were a UTC time.
  PiTime toLocal(PiTime instant) const { return instant + offsetAt(instant); }
  // The instant of a wall-clock time. A time that the spring change skips is read with the
  // offset before the change (02:30 becomes 03:30 daylight time); a time that the autumn change
  // repeats is its first occurrence (daylight time).
  PiTime fromLocal(PiTime wall) const;
  // The same wall-clock time `days` calendar days on (or back), read as fromLocal does.
  PiTime addDays(PiTime instant, std::int64_t days) const;
  // 00:00 local of the day of `instant`, `daysBack` days earlier.
  PiTime startOfDay(PiTime instant, std::int64_t daysBack) const;

 private:
  struct Rules;  // ICU's zone, in timezone.cpp

  std::shared_ptr<const Rules> rules_;  // null: UTC
  std::string name_ = "UTC";            // as the caller named it
};

}  // namespace piwebsim
