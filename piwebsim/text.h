// Text helpers of the simulator: URL decoding, query pairs, Base64, UTF-8 checks, ISO-8601 times.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "piwebsim/scenario.h"

namespace piwebsim {

// %XX escapes decoded; a malformed escape stays as it is. In queries '+' is a blank.
std::string percentDecode(std::string_view text, bool plusIsBlank);

// Name/value pairs of a query string, decoded, in the order sent; "a" alone is ("a", "").
Pairs parseQuery(std::string_view query);

// The decoded path and query pairs of a request target ("/a%20b?x=1").
void splitTarget(std::string_view target, std::string* path, Pairs* query);

bool equalsIgnoreCase(std::string_view a, std::string_view b);

std::optional<std::string> base64Decode(std::string_view text);
std::string base64Encode(std::string_view bytes);
// The URL-safe alphabet without padding, as web ids use.
std::string base64UrlEncode(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

// "YYYY-MM-DDTHH:MM:SS[.fff...]Z"; fractions beyond milliseconds are cut.
std::optional<TimePoint> parseIsoTime(std::string_view text);
// "YYYY-MM-DDTHH:MM:SSZ", with ".fff" when the milliseconds are not 0.
std::string formatIsoTime(TimePoint time);

}  // namespace piwebsim
