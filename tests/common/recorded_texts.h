// Texts of the tests that drive a web bridge or the REST library: ASCII to UTF-16 and back, and
// the check that a secret shows in none of the stand-in host's recordings.
//
//   status = narrowText(buffer);              // units above 127 show as '?'
//   expectSecretNotRecorded(host, password);  // trace, log lines, printed message arguments
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zovhost/host.h"

inline std::u16string wideText(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}
inline std::string narrowText(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out += *text < 128 ? static_cast<char>(*text) : '?';
  return out;
}

// Each unit's low byte: for texts the test built from ASCII.
inline std::string byteText(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out += static_cast<char>(*text);
  return out;
}

inline void expectSecretNotRecorded(const zov::Host& host, const std::string& secret) {
  std::vector<std::string> lines = host.traceLines();
  for (const auto& l : host.logLines()) lines.push_back(l.text);
  for (const auto& m : host.printed())
    for (const auto& a : m.args) lines.push_back(a);
  for (const std::string& line : lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}
