// The zovhost statements: cut into words, found by their first word, run through the engines'
// drivers.
#include "zovhost/script.h"

#include <algorithm>
#include <cctype>

#include "zovhost/driver.h"
#include "zovhost/host.h"
#include "zovhost/hosttables.h"

namespace zov {
namespace {

// Engines by the name a LIBNAME statement gives, and the module that carries each.
struct EngineModule {
  const char* engine;
  const char* module;
};
constexpr EngineModule engineModules[] = {{"PISYSTEM", "zovpeng"}, {"PIAF", "zovaeng"}};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string skipBlanks(const std::string& text, size_t from) {
  while (from < text.size() && isBlank(text[from])) ++from;
  return text.substr(std::min(from, text.size()));
}

// The words of one statement's text.
Statement cutWords(const std::string& text, size_t line) {
  Statement s;
  s.line = line;
  size_t i = 0;
  while (true) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i >= text.size()) break;
    std::string word;
    bool quoted = text[i] == '\'' || text[i] == '"';
    if (quoted) {
      char quote = text[i++];
      while (i < text.size()) {
        if (text[i] == quote && i + 1 < text.size() && text[i + 1] == quote) {
          word += quote;
          i += 2;
        } else if (text[i] == quote) {
          ++i;
          break;
        } else {
          word += text[i++];
        }
      }
    } else {
      char quote = 0;
      while (i < text.size() && (quote || !isBlank(text[i]))) {
        if (quote && text[i] == quote) quote = 0;
        else if (!quote && (text[i] == '\'' || text[i] == '"')) quote = text[i];
        word += text[i++];
      }
    }
    s.words.push_back(word);
    s.quoted.push_back(quoted);
    s.rest.push_back(skipBlanks(text, i));
  }
  return s;
}

// A field of a CSV line.
std::string csv(const std::string& field) {
  if (field.find_first_of(",\"\n\r") == std::string::npos) return field;
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string trimmed(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

}  // namespace

std::vector<Statement> splitStatements(const std::string& script) {
  std::vector<Statement> statements;
  std::string text;
  size_t line = 1, startLine = 1;
  char quote = 0;
  for (char c : script) {
    if (c == '\n') ++line;
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      Statement s = cutWords(text, startLine);
      if (!s.words.empty()) statements.push_back(std::move(s));
      text.clear();
      startLine = line;
      continue;
    }
    if (text.empty() && isBlank(c)) continue;
    if (text.empty()) startLine = line;
    text += c;
  }
  Statement last = cutWords(text, startLine);
  if (!last.words.empty()) statements.push_back(std::move(last));
  return statements;
}

ScriptRunner::ScriptRunner(Host& host, std::ostream& out, std::ostream& err)
    : host_(host), out_(out), err_(err) {}

ScriptRunner::~ScriptRunner() {
  // Libraries first, then the engines, as the host ends a session.
  for (auto& [name, driver] : engines_) driver->terminate();
}

void ScriptRunner::complain(const Statement& s, const std::string& what) {
  err_ << "zovhost: line " << s.line << ": " << what << "\n";
}

int ScriptRunner::run(const std::string& script) {
  using Handler = bool (ScriptRunner::*)(const Statement&);
  static const std::pair<const char*, Handler> handlers[] = {
      {"LIBNAME", &ScriptRunner::libname},
      {"CLEAR", &ScriptRunner::clear},
      {"DIR", &ScriptRunner::dir},
      {"TABLE", &ScriptRunner::table},
  };
  int failed = 0;
  for (const Statement& s : splitStatements(script)) {
    std::string keyword = upper(s.words[0]);
    auto it = std::find_if(std::begin(handlers), std::end(handlers),
                           [&](const auto& h) { return keyword == h.first; });
    bool ok = false;
    if (it == std::end(handlers))
      complain(s, "unknown statement " + s.words[0]);
    else
      ok = (this->*(it->second))(s);
    if (!ok) ++failed;
  }
  return failed;
}

EngineDriver* ScriptRunner::engine(const std::string& name, const Statement& s) {
  std::string key = upper(name);
  if (auto it = engines_.find(key); it != engines_.end()) return it->second.get();
  auto module = std::find_if(std::begin(engineModules), std::end(engineModules),
                             [&](const EngineModule& m) { return key == m.engine; });
  if (module == std::end(engineModules)) {
    complain(s, "unknown engine " + name);
    return nullptr;
  }
  auto driver = std::make_unique<EngineDriver>(host_);
  if (driver->start(module->module) != 0) {
    complain(s, "engine " + key + " could not be started");
    return nullptr;
  }
  return engines_.emplace(key, std::move(driver)).first->second.get();
}

EngineDriver* ScriptRunner::engineOf(const std::string& libref, const Statement& s) {
  auto it = librefs_.find(upper(libref));
  if (it == librefs_.end()) {
    complain(s, "libref " + libref + " is not assigned");
    return nullptr;
  }
  return engines_.at(it->second).get();
}

// libname <libref> <engine> ['path'] [options];   libname <libref> clear;
bool ScriptRunner::libname(const Statement& s) {
  if (s.words.size() < 3) {
    complain(s, "libname needs a libref and an engine");
    return false;
  }
  std::string libref = upper(s.words[1]);
  if (upper(s.words[2]) == "CLEAR" && s.words.size() == 3) return deassign(libref, s);
  if (libref.size() > 8) {
    complain(s, "libref " + s.words[1] + " is longer than 8 characters");
    return false;
  }
  std::string engineName = upper(s.words[2]);
  if (auto it = librefs_.find(libref); it != librefs_.end() && it->second != engineName)
    if (!deassign(libref, s)) return false;
  EngineDriver* driver = engine(engineName, s);
  if (!driver) return false;
  std::string path, options = s.rest[2];
  if (s.words.size() > 3 && s.quoted[3]) {
    path = s.words[3];
    options = s.rest[3];
  }
  std::string shown;
  if (driver->assign(libref, path, options, &shown) != 0) {
    librefs_.erase(libref);
    return false;
  }
  librefs_[libref] = engineName;
  err_ << "NOTE: Libref " << libref << " is assigned: engine " << engineName << ", physical name "
       << shown << ".\n";
  return true;
}

// clear <libref>;
bool ScriptRunner::clear(const Statement& s) {
  if (s.words.size() != 2) {
    complain(s, "clear needs one libref");
    return false;
  }
  return deassign(upper(s.words[1]), s);
}

bool ScriptRunner::deassign(const std::string& libref, const Statement& s) {
  EngineDriver* driver = engineOf(libref, s);
  if (!driver) return false;
  librefs_.erase(libref);
  return driver->deassign(libref) == 0;
}

// dir <libref>;  one CSV line per member, after a line of column names.
bool ScriptRunner::dir(const Statement& s) {
  if (s.words.size() != 2) {
    complain(s, "dir needs one libref");
    return false;
  }
  std::string libref = upper(s.words[1]);
  EngineDriver* driver = engineOf(libref, s);
  if (!driver) return false;
  Listing listing;
  uint32_t rc = driver->listDirectory(libref, &listing);
  if (rc != 0 && listing.members.empty()) return false;
  out_ << "Member,Type";
  for (const std::string& label : listing.labels) out_ << "," << csv(label);
  out_ << "\n";
  for (const ListedMember& m : listing.members) {
    out_ << csv(m.name) << "," << csv(trimmed(m.type));
    for (const std::string& value : m.attributes) out_ << "," << csv(value);
    out_ << "\n";
  }
  return rc == 0;
}

// table <libref.member> from '<file.csv>';  a host table, e.g. for TAGLIST.
bool ScriptRunner::table(const Statement& s) {
  if (s.words.size() != 4 || upper(s.words[2]) != "FROM" || !s.quoted[3]) {
    complain(s, "table needs a name and from 'file.csv'");
    return false;
  }
  std::string failure = loadTableFromCsv(host_, s.words[1], s.words[3]);
  if (!failure.empty()) {
    complain(s, failure);
    return false;
  }
  return true;
}

}  // namespace zov
