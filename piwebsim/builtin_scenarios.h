// The scenarios built into the simulator (--scenario builtin:NAME), as scenario text
// (format and contents: scenario.h).
#pragma once

#include <string>
#include <string_view>

namespace piwebsim {

struct Builtin {
  std::string_view name;    // "default", "large", "chicago"
  std::string (*json)();    // its scenario text
};

extern const Builtin kBuiltins[3];

}  // namespace piwebsim
