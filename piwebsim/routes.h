// The simulator's routes: one table of method, path pattern and handler, and the dispatch that
// the server and batch sub-requests share. A new route is one line in routeTable() and one
// handler; a handler sees the decoded request and the scenario and returns a complete reply.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "piwebsim/scenario.h"

namespace piwebsim {

struct RouteRequest {
  std::string method;                          // upper case
  std::string path;                            // decoded, without the query
  Pairs query;                                 // decoded pairs in the order sent
  Pairs headers;
  std::string body;
  std::map<std::string, std::string> params;   // {name} segments of the matched pattern
  std::string origin;                          // "https://host:port" the client used, for Links

  // First value of a query key; keys ignore case, as the peer's do.
  std::string queryValue(std::string_view name) const;
};

inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";

struct Reply {
  Reply() = default;
  Reply(int s, std::string b, std::string_view type = kJsonType)
      : status(s), body(std::move(b)), contentType(type) {}

  int status = 200;
  std::string body;
  std::string contentType{kJsonType};
  Pairs headers;
};

class FaultTable;  // faults.h

struct RouteContext {
  const Scenario& scenario;
  TimePoint now;                // the server's clock for this request
  FaultTable* faults = nullptr; // for faults that hit items of a reply; null: none
  bool subRequest = false;      // a batch sub-request or a run of its template
};

using RouteHandler = Reply (*)(const RouteContext&, const RouteRequest&);

struct Route {
  std::string_view method;
  std::string_view pattern;  // see pattern.h
  RouteHandler handler;
};

std::span<const Route> routeTable();

// The pattern of the route that serves the method and path; empty when none does.
std::string_view routePattern(std::string_view method, std::string_view path);

// Runs the route for request.method and request.path (filling request.params); unknown paths
// get 404 and known paths with another method 405, each with the peer's {"Message": ...}.
Reply dispatchRoute(const RouteContext& context, RouteRequest& request);
// The same reply before selectedFields cuts it; `fields` says what to cut it to (empty: leave
// it whole), for a caller that reads the reply anyway and cuts it as it reads.
Reply dispatchRouteUncut(const RouteContext& context, RouteRequest& request,
                         std::string* fields);

// JSON text written straight into a std::string: a reply's body is the very string the writer
// filled, not a copy of a buffer (pages run to tens of MiB). finish() before the text is read.
class TextStream {
 public:
  using Ch = char;
  explicit TextStream(std::string& text) : text_(text) {
    cursor_ = text_.data() + text_.size();
    end_ = cursor_;
  }
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;
  ~TextStream() { finish(); }

  void Put(char c) {
    reserve(1);
    *cursor_++ = c;
  }
  void PutUnsafe(char c) { *cursor_++ = c; }
  void append(std::string_view text) {
    if (text.empty()) return;  // an empty view may hold no pointer, which memcpy refuses
    reserve(text.size());
    std::memcpy(cursor_, text.data(), text.size());
    cursor_ += text.size();
  }
  void reserve(size_t n) {
    if (size_t(end_ - cursor_) < n) grow(n);
  }
  void Flush() {}
  size_t size() const { return size_t(cursor_ - text_.data()); }
  // Drops what was written after `size` bytes.
  void truncate(size_t size) { cursor_ = text_.data() + size; }
  // Cuts the string to what was written.
  void finish() { text_.resize(size_t(cursor_ - text_.data())); }

 private:
  // The room added doubles with each growth of this stream, not with the text: a text that many
  // streams take turns on (a batch's reply, a sub-response at a time) was zero-filled to twice
  // its size at each turn. The string's own capacity still grows geometrically.
  void grow(size_t n) {
    size_t used = size_t(cursor_ - text_.data());
    room_ = std::max(room_ * 2, size_t{256});
    text_.resize(used + std::max(n, room_));
    cursor_ = text_.data() + used;
    end_ = text_.data() + text_.size();
  }

  std::string& text_;
  char* cursor_;
  char* end_;
  size_t room_ = 0;  // added by the last growth
};

// The writer reserves before a run of unchecked puts, as it does for its own StringBuffer
// (found by argument-dependent lookup).
inline void PutReserve(TextStream& stream, size_t count) { stream.reserve(count); }
inline void PutUnsafe(TextStream& stream, char c) { stream.PutUnsafe(c); }

// Replies built with a RapidJSON writer.
using JsonWriter = rapidjson::Writer<TextStream>;

// `capacity`: bytes the text is expected to take, reserved at once (0: grow as it comes).
template <class Fill>
Reply jsonReply(int status, Fill&& fill, size_t capacity = 0) {
  Reply reply{status, std::string()};
  {
    TextStream out(reply.body);
    if (capacity) out.reserve(capacity);
    JsonWriter writer(out);
    fill(writer);
  }
  return reply;
}

Reply errorsReply(int status, const std::vector<std::string>& errors);  // {"Errors": [...]}
Reply messageReply(int status, std::string_view message);               // {"Message": ...}

void writeString(JsonWriter& w, std::string_view text);
// The same text as writeString, quoted and escaped, appended straight to the stream: for replies
// that write their items by hand.
void appendJsonString(TextStream& out, std::string_view text);
void writeMember(JsonWriter& w, const char* name, std::string_view text);
void writeMember(JsonWriter& w, const char* name, bool value);
// A literal would otherwise pick the bool overload.
inline void writeMember(JsonWriter& w, const char* name, const char* text) {
  writeMember(w, name, std::string_view(text));
}

}  // namespace piwebsim
