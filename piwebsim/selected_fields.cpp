// Cutting replies down to their selected fields (see selected_fields.h).
#include "piwebsim/selected_fields.h"

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "piwebsim/text.h"

namespace piwebsim {
namespace {

using rapidjson::Value;
using Path = std::vector<std::string_view>;  // segments of one selected path

// Writes only what the paths select; the paths all apply at this level.
void writeSelected(const Value& v, const std::vector<Path>& paths, size_t depth,
                   rapidjson::Writer<rapidjson::StringBuffer>& w) {
  if (v.IsArray()) {
    w.StartArray();
    for (auto& item : v.GetArray()) writeSelected(item, paths, depth, w);
    w.EndArray();
    return;
  }
  if (!v.IsObject()) {
    v.Accept(w);
    return;
  }
  w.StartObject();
  for (auto& m : v.GetObject()) {
    std::string_view name(m.name.GetString(), m.name.GetStringLength());
    std::vector<Path> deeper;
    bool whole = false;
    for (const Path& p : paths) {
      if (!equalsIgnoreCase(p[depth], name)) continue;
      if (p.size() == depth + 1) whole = true;
      else deeper.push_back(p);
    }
    if (!whole && deeper.empty()) continue;
    w.Key(m.name.GetString(), m.name.GetStringLength());
    if (whole) m.value.Accept(w);
    else writeSelected(m.value, deeper, depth + 1, w);
  }
  w.EndObject();
}

std::vector<Path> parsePaths(std::string_view fields) {
  std::vector<Path> paths;
  while (!fields.empty()) {
    size_t semi = fields.find(';');
    std::string_view one = fields.substr(0, semi);
    fields = semi == std::string_view::npos ? std::string_view() : fields.substr(semi + 1);
    Path path;
    while (!one.empty()) {
      size_t dot = one.find('.');
      std::string_view segment = one.substr(0, dot);
      one = dot == std::string_view::npos ? std::string_view() : one.substr(dot + 1);
      if (!segment.empty()) path.push_back(segment);
    }
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

constexpr size_t kMaxPaths = 64;  // one bit of a mask each

// Between a reader and a document or writer: lets through what writeSelected would write. What
// a cut keeps is read back from its text, and a double read back from the writer's digits can
// come out a bit off: kept doubles take that same round.
template <class Output>
class SelectingHandler {
 public:
  SelectingHandler(const std::vector<Path>& paths, Output& doc)
      : paths_(paths), doc_(doc) {
    levels_.reserve(16);
  }

  bool Null() { return !keepsScalar() || doc_.Null(); }
  bool Bool(bool b) { return !keepsScalar() || doc_.Bool(b); }
  bool Int(int i) { return !keepsScalar() || doc_.Int(i); }
  bool Uint(unsigned u) { return !keepsScalar() || doc_.Uint(u); }
  bool Int64(std::int64_t i) { return !keepsScalar() || doc_.Int64(i); }
  bool Uint64(std::uint64_t u) { return !keepsScalar() || doc_.Uint64(u); }
  bool Double(double d) { return !keepsScalar() || doc_.Double(cut_ ? readBack(d) : d); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
    return !keepsScalar() || doc_.RawNumber(s, n, copy);
  }
  bool String(const char* s, rapidjson::SizeType n, bool copy) {
    return !keepsScalar() || doc_.String(s, n, copy);
  }
  bool StartObject() { return !open(true) || doc_.StartObject(); }
  bool StartArray() { return !open(false) || doc_.StartArray(); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy);
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

 private:
  enum class Mode { Select, Whole, Skip };  // cut by paths, kept as it is, dropped
  struct Scope {
    Mode mode;
    std::uint64_t live;  // paths that still apply here, one bit each
    size_t depth;        // the segment of those paths that names members here
  };
  struct Level {
    Scope scope;                 // of this object or array
    bool isObject;
    rapidjson::SizeType kept;    // members or items let through
    Scope next;                  // of the value after the last key
  };

  // The scope of the value that comes next.
  Scope nextScope() const {
    if (levels_.empty()) return {Mode::Select, ~std::uint64_t(0) >> (64 - paths_.size()), 0};
    const Level& top = levels_.back();
    return top.isObject ? top.next : top.scope;
  }

  bool keepsScalar() {
    if (nextScope().mode == Mode::Skip) return false;
    if (!levels_.empty() && !levels_.back().isObject) ++levels_.back().kept;
    return true;
  }

  bool open(bool isObject) {
    Scope scope = nextScope();
    if (levels_.empty()) cut_ = true;  // only an object or array is cut
    else if (scope.mode != Mode::Skip && !levels_.back().isObject) ++levels_.back().kept;
    levels_.push_back({scope, isObject, 0, {Mode::Skip, 0, 0}});
    return scope.mode != Mode::Skip;
  }

  bool close() {
    Level level = levels_.back();
    levels_.pop_back();
    if (level.scope.mode == Mode::Skip) return true;
    return level.isObject ? doc_.EndObject(level.kept) : doc_.EndArray(level.kept);
  }

  double readBack(double d) {
    text_.Clear();
    rapidjson::Writer<rapidjson::StringBuffer> w(text_);
    if (!w.Double(d)) return d;
    struct Number : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Number> {
      double value = 0;
      bool read = false;
      bool Default() { return false; }
      bool Double(double v) {
        value = v;
        read = true;
        return true;
      }
    } number;
    rapidjson::MemoryStream ms(text_.GetString(), text_.GetSize());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> is(ms);
    rapidjson::Reader reader;
    reader.Parse(is, number);
    return number.read ? number.value : d;
  }

  const std::vector<Path>& paths_;
  Output& doc_;
  std::vector<Level> levels_;     // the objects and arrays open at this point of the text
  bool cut_ = false;              // the root is an object or array: the paths apply
  rapidjson::StringBuffer text_;  // a kept double's digits
};

template <class Output>
bool SelectingHandler<Output>::Key(const char* s, rapidjson::SizeType n, bool copy) {
  Level& top = levels_.back();
  if (top.scope.mode == Mode::Skip) return true;
  if (top.scope.mode == Mode::Whole) {
    top.next = top.scope;
  } else {
    std::string_view name(s, n);
    size_t depth = top.scope.depth;
    bool whole = false;
    std::uint64_t deeper = 0;
    for (size_t i = 0; i < paths_.size(); ++i) {
      if (!(top.scope.live >> i & 1) || !equalsIgnoreCase(paths_[i][depth], name)) continue;
      if (paths_[i].size() == depth + 1) whole = true;
      else deeper |= std::uint64_t(1) << i;
    }
    if (!whole && !deeper) {
      top.next = {Mode::Skip, 0, 0};
      return true;
    }
    top.next = whole ? Scope{Mode::Whole, 0, 0} : Scope{Mode::Select, deeper, depth + 1};
  }
  ++top.kept;
  return doc_.Key(s, n, copy);
}

bool parseText(std::string_view json, rapidjson::Document& doc) {
  doc.Parse(json.data(), json.size());
  return !doc.HasParseError();
}

}  // namespace

std::string selectFields(const std::string& json, std::string_view fields) {
  std::vector<Path> paths = parsePaths(fields);
  if (paths.empty()) return json;
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  if (doc.HasParseError() || !(doc.IsObject() || doc.IsArray())) return json;
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  writeSelected(doc, paths, 0, w);
  return std::string(out.GetString(), out.GetSize());
}

bool keepsField(std::string_view fields, std::string_view path) {
  std::vector<Path> paths = parsePaths(fields);
  if (paths.empty()) return true;
  std::vector<Path> asked = parsePaths(path);
  if (asked.empty()) return true;
  const Path& target = asked.front();
  for (const Path& p : paths) {
    size_t common = std::min(p.size(), target.size());
    size_t i = 0;
    while (i < common && equalsIgnoreCase(p[i], target[i])) ++i;
    if (i == common) return true;  // one leads to the other
  }
  return false;
}

bool parseSelected(std::string_view json, std::string_view fields, rapidjson::Document& doc) {
  std::vector<Path> paths = parsePaths(fields);
  if (paths.empty()) return parseText(json, doc);
  if (paths.size() > kMaxPaths) return parseText(selectFields(std::string(json), fields), doc);
  bool parsed = false;
  auto generate = [&](rapidjson::Document& target) {
    SelectingHandler<rapidjson::Document> handler(paths, target);
    rapidjson::MemoryStream ms(json.data(), json.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> is(ms);
    rapidjson::Reader reader;
    parsed = !reader.Parse(is, handler).IsError();
    return parsed;
  };
  doc.Populate(generate);
  return parsed;
}

bool writeSelected(std::string_view json, std::string_view fields, TextStream& out) {
  // A reader's events are what a document built from them would give back to a writer.
  auto parse = [&](std::string_view text, auto& handler) {
    rapidjson::MemoryStream ms(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> is(ms);
    rapidjson::Reader reader;
    return !reader.Parse(is, handler).IsError();
  };
  JsonWriter writer(out);
  std::vector<Path> paths = parsePaths(fields);
  if (paths.empty()) return parse(json, writer);
  if (paths.size() > kMaxPaths) return parse(selectFields(std::string(json), fields), writer);
  SelectingHandler<JsonWriter> handler(paths, writer);
  return parse(json, handler);
}

}  // namespace piwebsim
