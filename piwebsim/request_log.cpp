// The simulator's request log.
#include "piwebsim/request_log.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fstream>
#include <sstream>

#include "piwebsim/text.h"

namespace piwebsim {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Passes the length along, so a view that isn't null-terminated and text holding NUL bytes both
// come out whole.
void writeString(Writer& w, std::string_view s) {
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

// Writes an array of two-element arrays rather than an object, which keeps the order and repeated
// names: a=1&a=2 becomes [["a","1"],["a","2"]]. pairsOf reads this form back.
void writePairs(Writer& w, const char* name, const Pairs& pairs) {
  w.Key(name);
  w.StartArray();
  for (auto& [first, second] : pairs) {
    w.StartArray();
    writeString(w, first);
    writeString(w, second);
    w.EndArray();
  }
  w.EndArray();
}

// A missing member and one of another type both read as an empty string, so callers can't tell
// either from an empty value.
std::string stringOf(const rapidjson::Value& obj, const char* name) {
  auto it = obj.FindMember(name);
  if (it == obj.MemberEnd() || !it->value.IsString()) return {};
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// Skips an entry that isn't exactly two strings and keeps the others; a missing or non-array
// member gives an empty list.
Pairs pairsOf(const rapidjson::Value& obj, const char* name) {
  Pairs out;
  auto it = obj.FindMember(name);
  if (it == obj.MemberEnd() || !it->value.IsArray()) return out;
  for (auto& pair : it->value.GetArray()) {
    if (pair.IsArray() && pair.Size() == 2 && pair[0].IsString() && pair[1].IsString())
      out.emplace_back(std::string(pair[0].GetString(), pair[0].GetStringLength()),
                       std::string(pair[1].GetString(), pair[1].GetStringLength()));
  }
  return out;
}

// The fallback also covers fractions such as 2.5 and numbers outside the range of int, for which
// IsInt is false.
int intOf(const rapidjson::Value& obj, const char* name, int fallback) {
  auto it = obj.FindMember(name);
  return it != obj.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : fallback;
}

}  // namespace

// A header sent with an empty value looks the same as an absent one here; headerCount tells them
// apart.
std::string LoggedRequest::header(std::string_view name) const {
  for (auto& [key, value] : headers)
    if (equalsIgnoreCase(key, name)) return value;
  return {};
}

size_t LoggedRequest::headerCount(std::string_view name) const {
  size_t n = 0;
  // The comparison adds 1 or 0, so repeated headers are counted one by one.
  for (auto& [key, value] : headers) n += equalsIgnoreCase(key, name);
  return n;
}

// Follows the same rule as RouteRequest::queryValue: the first pair wins and keys ignore case.
std::string LoggedRequest::queryValue(std::string_view name) const {
  for (auto& [key, value] : query)
    if (equalsIgnoreCase(key, name)) return value;
  return {};
}

// The plain Writer puts no line breaks between tokens and escapes those inside strings, so the
// result fits on one line, as readRequestLog needs. Members left out here must equal the defaults
// parseLogLine falls back to.
std::string formatLogLine(const LoggedRequest& r) {
  rapidjson::StringBuffer out;
  Writer w(out);
  w.StartObject();
  w.Key("seq");
  w.Int(r.seq);
  w.Key("method");
  writeString(w, r.method);
  w.Key("target");
  writeString(w, r.target);
  w.Key("path");
  writeString(w, r.path);
  if (!r.route.empty()) {
    w.Key("route");
    writeString(w, r.route);
  }
  if (!r.objects.empty()) {
    w.Key("objects");
    w.StartArray();
    for (const std::string& o : r.objects) writeString(w, o);
    w.EndArray();
  }
  writePairs(w, "query", r.query);
  writePairs(w, "headers", r.headers);
  // Either field is enough to write the object. The scheme is then written even when empty, the
  // user and principal only when set.
  if (!r.authScheme.empty() || !r.authPrincipal.empty()) {
    w.Key("auth");
    w.StartObject();
    w.Key("scheme");
    writeString(w, r.authScheme);
    if (!r.authUser.empty()) {
      w.Key("user");
      writeString(w, r.authUser);
    }
    if (!r.authPrincipal.empty()) {
      w.Key("principal");
      writeString(w, r.authPrincipal);
    }
    w.EndObject();
  }
  // A JSON string holds Unicode text, so other bytes go out as base64 under another key. Just one
  // of the two keys is written, and parseLogLine chooses by it.
  if (isValidUtf8(r.body)) {
    w.Key("body");
    writeString(w, r.body);
  } else {
    w.Key("bodyBase64");
    writeString(w, base64Encode(r.body));
  }
  w.Key("status");
  w.Int(r.status);
  // Index 0 is a real fault, hence the test against negative numbers instead of zero.
  if (r.fault >= 0) {
    w.Key("fault");
    w.Int(r.fault);
  }
  w.Key("connection");
  w.Int(r.connection);
  if (!r.encoding.empty()) {
    w.Key("encoding");
    writeString(w, r.encoding);
  }
  w.EndObject();
  return out.GetString();
}

// Gives nullopt only for text that isn't a JSON object; a missing or mistyped member falls back to
// its default instead.
std::optional<LoggedRequest> parseLogLine(std::string_view line) {
  rapidjson::Document doc;
  doc.Parse(line.data(), line.size());
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  LoggedRequest r;
  r.seq = intOf(doc, "seq", 0);
  r.method = stringOf(doc, "method");
  r.target = stringOf(doc, "target");
  r.path = stringOf(doc, "path");
  r.route = stringOf(doc, "route");
  if (auto objects = doc.FindMember("objects");
      objects != doc.MemberEnd() && objects->value.IsArray())
    for (auto& o : objects->value.GetArray())
      if (o.IsString()) r.objects.emplace_back(o.GetString(), o.GetStringLength());
  r.query = pairsOf(doc, "query");
  r.headers = pairsOf(doc, "headers");
  if (auto auth = doc.FindMember("auth"); auth != doc.MemberEnd() && auth->value.IsObject()) {
    r.authScheme = stringOf(auth->value, "scheme");
    r.authUser = stringOf(auth->value, "user");
    r.authPrincipal = stringOf(auth->value, "principal");
  }
  // The key's presence decides, not its content: base64 that can't be decoded gives an empty body.
  if (doc.HasMember("bodyBase64"))
    r.body = base64Decode(stringOf(doc, "bodyBase64")).value_or(std::string());
  else
    r.body = stringOf(doc, "body");
  r.status = intOf(doc, "status", 0);
  r.fault = intOf(doc, "fault", -1);
  r.connection = intOf(doc, "connection", 0);
  r.encoding = stringOf(doc, "encoding");
  return r;
}

// A file that can't be opened gives an empty list, just like an empty file.
std::vector<LoggedRequest> readRequestLog(const std::string& file) {
  std::vector<LoggedRequest> out;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  size_t start = 0;
  // Only text ended by a newline is parsed: from "A\nB" just A is tried. Lines that parseLogLine
  // refuses are skipped.
  for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    if (auto r = parseLogLine(std::string_view(all).substr(start, end - start)))
      out.push_back(std::move(*r));
  }
  return out;
}

// Takes no lock, so no other thread may still be using the log.
RequestLog::~RequestLog() {
  if (file_) std::fclose(file_);
}

// Requests kept so far stay in memory but aren't written to the new file, and numbering goes on
// from them. After a failure file_ is null and append records in memory alone.
bool RequestLog::open(const std::string& file, std::string* error) {
  std::lock_guard lock(mutex_);
  if (file_) std::fclose(file_);
  file_ = std::fopen(file.c_str(), "wb");
  if (!file_ && error) *error = "cannot write request log " + file;
  return file_ != nullptr;
}

// One lock spans numbering, writing and storing, so seq, line order and the order of entries_
// agree across threads.
void RequestLog::append(LoggedRequest request) {
  std::lock_guard lock(mutex_);
  // Replaces whatever seq the caller set. It works as a counter because entries_ is never
  // shortened.
  request.seq = static_cast<int>(entries_.size()) + 1;
  if (file_) {
    std::string line = formatLogLine(request) + "\n";
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }
  // Moving comes last, since the line above is formatted from the request.
  entries_.push_back(std::move(request));
}

// Returns a copy made under the lock, so callers can read it while append goes on.
std::vector<LoggedRequest> RequestLog::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

}  // namespace piwebsim

