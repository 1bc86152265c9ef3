// Message arguments as the stand-in host records them, and the engines' UTF-16 buffers as
// strings, for the engine suites' expectations.
//
//   EXPECT_EQ(host.printed()[0].args, Args{text("af.example")});
#pragma once

#include <cstdint>
#include <string>

// A text argument as the host receives it: its bytes and the terminator.
inline std::string text(const std::string& s) { return s + '\0'; }
inline std::string integer(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
inline std::u16string wide(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }
