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

namespace {

// The segments of a path one at a time, as segments() splits them: every request runs through
// the route table and the faults, and a vector of segments per pattern tried was most of that.
class SegmentReader {
 public:
  explicit SegmentReader(std::string_view path) {
    if (path.empty() || path[0] != '/') return;
    path.remove_prefix(1);
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    rest_ = path;
  }
  bool done() const { return rest_.empty(); }
  bool next(std::string_view* segment) {
    if (rest_.empty()) return false;
    size_t slash = rest_.find('/');
    *segment = rest_.substr(0, slash);
    rest_ = slash == std::string_view::npos ? std::string_view() : rest_.substr(slash + 1);
    return true;
  }

 private:
  std::string_view rest_;
};

}  // namespace

bool matchPattern(std::string_view pattern, std::string_view path,
                  std::map<std::string, std::string>* params) {
  if (path.empty() || path[0] != '/') return false;
  SegmentReader want(pattern), have(path);
  if (want.done() && !have.done()) return false;
  std::map<std::string, std::string> found;
  std::string_view w, h;
  while (want.next(&w)) {
    if (w == "*") break;  // only ever last: takes the rest, however long
    if (!have.next(&h) || h.empty()) return false;
    if (isParam(w)) {
      if (params) found[std::string(w.substr(1, w.size() - 2))] = std::string(h);
    } else if (w != h) {
      return false;
    }
    if (want.done() && !have.done()) return false;
  }
  if (params) *params = std::move(found);
  return true;
}

}  // namespace piwebsim
