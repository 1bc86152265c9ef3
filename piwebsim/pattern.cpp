// Path patterns of routes and faults.
#include "piwebsim/pattern.h"

#include <vector>

namespace piwebsim {
namespace {

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path[0] != '/') return out;
  path.remove_prefix(1);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  while (!path.empty()) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return out;
}

bool isParam(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

bool isValidPattern(std::string_view pattern) {
  if (pattern.empty() || pattern[0] != '/') return false;
  auto parts = segments(pattern);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view s = parts[i];
    if (s.empty()) return false;
    if (s == "*" && i + 1 != parts.size()) return false;
    if (s.find_first_of("{}") != std::string_view::npos && !isParam(s)) return false;
    if (isParam(s) && s.substr(1, s.size() - 2).find_first_of("{}") != std::string_view::npos)
      return false;
  }
  return true;
}

bool matchPattern(std::string_view pattern, std::string_view path,
                  std::map<std::string, std::string>* params) {
  if (path.empty() || path[0] != '/') return false;
  auto want = segments(pattern);
  auto have = segments(path);
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "*") break;  // only ever last: takes the rest, however long
    if (i >= have.size() || have[i].empty()) return false;
    if (isParam(want[i])) {
      found[std::string(want[i].substr(1, want[i].size() - 2))] = std::string(have[i]);
    } else if (want[i] != have[i]) {
      return false;
    }
    if (i + 1 == want.size() && have.size() != want.size()) return false;
  }
  if (want.empty() && !have.empty()) return false;
  if (params) *params = std::move(found);
  return true;
}

}  // namespace piwebsim
