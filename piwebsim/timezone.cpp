// Time zones over ICU's zone data.
#include "piwebsim/timezone.h"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

#include "piwebsim/text.h"

namespace piwebsim {

using namespace std::chrono;

struct Zone::Rules {
  std::unique_ptr<const icu::BasicTimeZone> zone;  // ICU's const methods may run concurrently
};

namespace {

// ICU counts milliseconds as a double; zone offsets are whole milliseconds, so the ticks below
// one millisecond pass around ICU unchanged.
UDate toUDate(PiTime time) {
  return static_cast<UDate>(floor<milliseconds>(time).time_since_epoch().count());
}

PiTicks fromMilliseconds(std::int32_t ms) { return duration_cast<PiTicks>(milliseconds(ms)); }

}  // namespace

std::optional<Zone> Zone::named(std::string_view name) {
  Zone zone;
  zone.name_ = std::string(name);
  if (equalsIgnoreCase(name, "UTC")) return zone;
  icu::UnicodeString id = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  std::unique_ptr<icu::TimeZone> found(icu::TimeZone::createTimeZone(id));
  icu::UnicodeString foundId;
  if (!found || found->getID(foundId) == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID))
    return std::nullopt;
  auto* basic = dynamic_cast<icu::BasicTimeZone*>(found.get());
  if (!basic) return std::nullopt;
  found.release();
  auto rules = std::make_shared<Rules>();
  rules->zone.reset(basic);
  zone.rules_ = std::move(rules);
  return zone;
}

PiTicks Zone::offsetAt(PiTime instant) const {
  if (!rules_) return PiTicks(0);
  std::int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  rules_->zone->getOffset(toUDate(instant), false, raw, dst, status);
  return U_SUCCESS(status) ? fromMilliseconds(raw + dst) : PiTicks(0);
}

PiTime Zone::fromLocal(PiTime wall) const {
  if (!rules_) return wall;
  std::int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  rules_->zone->getOffsetFromLocal(toUDate(wall), UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, raw,
                                   dst, status);
  return U_SUCCESS(status) ? wall - fromMilliseconds(raw + dst) : wall;
}

PiTime Zone::addDays(PiTime instant, std::int64_t days) const {
  if (!rules_) return instant + duration_cast<PiTicks>(std::chrono::days(days));
  return fromLocal(toLocal(instant) + duration_cast<PiTicks>(std::chrono::days(days)));
}

PiTime Zone::startOfDay(PiTime instant, std::int64_t daysBack) const {
  PiTime midnight{floor<std::chrono::days>(toLocal(instant)) - std::chrono::days(daysBack)};
  return fromLocal(midnight);
}

}  // namespace piwebsim
