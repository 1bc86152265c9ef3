// Cutting replies down to their selected fields (see selected_fields.h).
#include "piwebsim/selected_fields.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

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

}  // namespace piwebsim
