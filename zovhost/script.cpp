// The zovhost statements: cut into words, found by their first word, run through the engines'
// drivers.
#include "zovhost/script.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "zovhost/driver.h"
#include "zovhost/host.h"
#include "zovhost/hosttables.h"
#include "zovhost/localetext.h"
#include "zovhost/tableprint.h"
#include "zovhost/writer.h"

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

// A statement on one line, as written: a run of blanks that breaks the line becomes one blank.
std::string oneLine(const Statement& s) {
  std::string text = s.words[0] + " " + std::string(s.rest[0]), line;
  for (size_t i = 0; i < text.size();) {
    size_t end = i;
    while (end < text.size() && isBlank(text[end])) ++end;
    std::string_view run(text.data() + i, end - i);
    bool breaks = run.find_first_of("\r\n") != std::string_view::npos;
    if (end > i && breaks)
      line += ' ';
    else if (end > i)
      line.append(run);
    else
      line += text[end++];
    i = end;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + ";";
}

size_t blanksEnd(std::string_view text, size_t from) {
  while (from < text.size() && isBlank(text[from])) ++from;
  return std::min(from, text.size());
}

std::string skipBlanks(std::string_view text, size_t from) {
  return std::string(text.substr(blanksEnd(text, from)));
}

// The words of one statement's text.
Statement cutWords(std::string text, size_t line) {
  Statement s;
  s.line = line;
  std::vector<size_t> tails;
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
    s.words.push_back(std::move(word));
    s.quoted.push_back(quoted);
    tails.push_back(blanksEnd(text, i));
  }
  s.rest = StatementTails(std::move(text), std::move(tails));
  return s;
}

// PICOMP and PICOMP_SUMMARY read the points of a TAGLIST table; without one, a point of
// that name, which is seldom what was meant.
bool readsTagList(const TableReference& ref) {
  std::string member = upper(ref.member);
  return (member == "PICOMP" || member == "PICOMP_SUMMARY") &&
         upper(ref.options).find("TAGLIST") == std::string::npos;
}

bool pointNotFoundSince(const Host& host, size_t from) {
  const auto& lines = host.logLines();
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].text.find("PI Point not found") != std::string::npos) return true;
  return false;
}

// Whether the PISYSTEM engine binds the PI Web API bridge, which reads but does not write.
bool webBridgeBound() {
  const char* value = std::getenv("ZOV_PI_WEB_API");
  return value && upper(value) == "YES";
}

std::string trimmed(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

// Where a quoted text that starts at `from` ends (after its closing quote), or npos.
size_t skipQuoted(std::string_view text, size_t from) {
  char quote = text[from];
  for (size_t i = from + 1; i < text.size(); ++i) {
    if (text[i] != quote) continue;
    if (i + 1 < text.size() && text[i + 1] == quote) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return std::string::npos;
}

}  // namespace

std::string parseTableReference(std::string_view text, TableReference* ref) {
  *ref = TableReference{};
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  size_t dot = text.find('.', i);
  if (dot == std::string::npos || dot == i) return "a table is written libref.member";
  ref->libref = text.substr(i, dot - i);
  if (std::any_of(ref->libref.begin(), ref->libref.end(), [](char c) { return isBlank(c); }))
    return "a table is written libref.member";
  i = dot + 1;
  if (i < text.size() && (text[i] == '\'' || text[i] == '"')) {
    // A name literal, 'BA:TEMP.1' or 'BA:TEMP.1'n.
    size_t end = skipQuoted(text, i);
    if (end == std::string::npos) return "the member name has no closing quote";
    char quote = text[i];
    for (size_t k = i + 1; k + 1 < end; ++k) {
      ref->member += text[k];
      if (text[k] == quote) ++k;
    }
    i = end;
    if (i < text.size() && (text[i] == 'n' || text[i] == 'N')) ++i;
  } else {
    size_t end = i;
    while (end < text.size() && !isBlank(text[end]) && text[end] != '(') ++end;
    ref->member = text.substr(i, end - i);
    i = end;
  }
  if (ref->member.empty()) return "a table is written libref.member";
  size_t open = i;
  while (open < text.size() && isBlank(text[open])) ++open;
  if (open < text.size() && text[open] == '(') i = open;
  if (i < text.size() && text[i] == '(') {
    // The options run to the matching parenthesis; a TAGLIST value may hold its own.
    int depth = 0;
    size_t k = i;
    for (; k < text.size(); ++k) {
      char c = text[k];
      if (c == '\'' || c == '"') {
        size_t end = skipQuoted(text, k);
        if (end == std::string::npos) return "a quoted text in the options has no closing quote";
        k = end - 1;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        break;
      }
    }
    if (k >= text.size()) return "the options have no closing parenthesis";
    ref->options = text.substr(i + 1, k - i - 1);
    i = k + 1;
  }
  if (i < text.size() && !isBlank(text[i])) return "unexpected text after the member name";
  ref->after = skipBlanks(text, i);
  return "";
}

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
      Statement s = cutWords(std::move(text), startLine);
      if (!s.words.empty()) statements.push_back(std::move(s));
      text.clear();
      startLine = line;
      continue;
    }
    if (text.empty() && isBlank(c)) continue;
    if (text.empty()) startLine = line;
    text += c;
  }
  Statement last = cutWords(std::move(text), startLine);
  if (!last.words.empty()) statements.push_back(std::move(last));
  return statements;
}

namespace {

// raw, or a stream over it that writes session text in the locale's encoding.
std::ostream& shownThrough(const Host& host, std::ostream& raw, std::unique_ptr<LocaleOutput>* text,
                           std::unique_ptr<std::ostream>* stream) {
  auto conversion = LocaleText::open(host.localeEncoding(), host.sessionEncoding());
  if (!conversion || conversion->passesThrough()) return raw;
  *text = std::make_unique<LocaleOutput>(std::move(conversion), raw.rdbuf());
  *stream = std::make_unique<std::ostream>(text->get());
  (*stream)->flags(raw.flags());  // standard error's unitbuf keeps it in step with the host's log
  return **stream;
}

}  // namespace

ScriptRunner::ScriptRunner(Host& host, std::ostream& out, std::ostream& err)
    : host_(host),
      rawErr_(err),
      out_(shownThrough(host, out, &outText_, &outShown_)),
      err_(shownThrough(host, err, &errText_, &errShown_)),
      csvIn_(LocaleText::open(host.localeEncoding(), host.sessionEncoding())) {}

ScriptRunner::~ScriptRunner() {
  // Libraries first, then the engines, as the host ends a session.
  for (auto& [name, driver] : engines_) driver->terminate();
  out_.flush();
  err_.flush();
}

// A CSV file's text in the session encoding, checked as a script is also when the locale needs
// no conversion; nothing read (true, no text) when the file cannot be read, so that the reader
// says what it always says. A UTF-8 byte order mark says what the file is, whatever the locale.
bool ScriptRunner::csvText(const std::string& path, std::optional<std::string>* text) {
  text->reset();
  if (!csvIn_) return true;
  std::string bytes;
  if (!readCsvBytes(path, &bytes).empty()) return true;
  LocaleText* in = csvIn_.get();
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (std::string_view(bytes).substr(0, bom.size()) == bom) {
    bytes.erase(0, bom.size());
    if (!bomIn_) bomIn_ = LocaleText::open("UTF-8", host_.sessionEncoding());
    in = bomIn_.get();
  }
  TextProblem problem;
  if (in->toSession(bytes, &text->emplace(), &problem)) return true;
  text->reset();
  out_.flush();
  err_.flush();
  host_.setLogPlace("");
  rawErr_ << "zovhost: " << csvIn_->toLocale(place_) << ": line " << problem.line << " of '"
          << csvIn_->toLocale(path) << "': " << problem.what << "\n";
  rawErr_.flush();
  return false;
}

void ScriptRunner::complain(const Statement&, const std::string& what) {
  host_.setLogPlace("");  // the complaint carries the place itself
  err_ << "zovhost: " << place_ << ": " << what << "\n";
}

int ScriptRunner::run(const std::string& script, const std::string& origin) {
  using Handler = bool (ScriptRunner::*)(const Statement&);
  static const std::pair<const char*, Handler> handlers[] = {
      {"LIBNAME", &ScriptRunner::libname},
      {"CLEAR", &ScriptRunner::clear},
      {"DIR", &ScriptRunner::dir},
      {"TABLE", &ScriptRunner::table},
      {"CONTENTS", &ScriptRunner::contents},
      {"PRINT", &ScriptRunner::print},
      {"LOAD", &ScriptRunner::load},
  };
  int failed = 0;
  for (const Statement& s : splitStatements(script)) {
    std::string keyword = upper(s.words[0]);
    place_ = origin + ":" + std::to_string(s.line);
    host_.setLogPlace("zovhost: " + place_ + ": " + s.words[0] + " statement:");
    auto it = std::find_if(std::begin(handlers), std::end(handlers),
                           [&](const auto& h) { return keyword == h.first; });
    bool ok = false;
    if (it == std::end(handlers))
      complain(s, "unknown statement " + s.words[0]);
    else
      ok = (this->*(it->second))(s);
    if (!ok) ++failed;
  }
  host_.setLogPlace("");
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

EngineDriver* ScriptRunner::engineTaking(const TableReference& ref, const Statement& s) {
  EngineDriver* driver = engineOf(upper(ref.libref), s);
  // A longer name would reach the engine cut, and name another member.
  if (driver && ref.member.size() > driver->memberNameLimit()) {
    complain(s, "the member name " + ref.member + " is longer than the " +
                    std::to_string(driver->memberNameLimit()) +
                    " characters a member name may have in this session");
    return nullptr;
  }
  return driver;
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
  std::string path, options(s.rest[2]);
  if (s.words.size() > 3 && s.quoted[3]) {
    path = s.words[3];
    options.assign(s.rest[3]);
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
  for (const std::string& label : listing.labels) out_ << "," << csvField(label);
  out_ << "\n";
  for (const ListedMember& m : listing.members) {
    out_ << csvField(m.name) << "," << csvField(trimmed(m.type));
    for (const std::string& value : m.attributes) out_ << "," << csvField(value);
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
  std::optional<std::string> text;
  if (!csvText(s.words[3], &text)) return false;
  std::string failure = loadTableFromCsv(host_, s.words[1], s.words[3], text ? &*text : nullptr);
  if (!failure.empty()) {
    complain(s, failure);
    return false;
  }
  return true;
}

std::unique_ptr<OpenedTable> ScriptRunner::openTable(const TableReference& ref, const Statement& s) {
  std::string libref = upper(ref.libref);
  EngineDriver* driver = engineTaking(ref, s);
  if (!driver) return nullptr;
  std::unique_ptr<OpenedTable> table;
  OpenRequest how;
  how.options = ref.options;
  size_t logged = host_.logLines().size();
  if (driver->open(libref, ref.member, how, &table) != 0) {
    host_.holdEcho(false);  // the open's messages come before the hint on them
    if (readsTagList(ref) && pointNotFoundSince(host_, logged))
      err_ << "NOTE: " << upper(ref.member)
           << " without TAGLIST= reads the PI point of that name; give TAGLIST=libref.table to read "
              "the points a table lists.\n";
    return nullptr;
  }
  if (table->describe() != 0) return nullptr;
  return table;
}

// contents <libref.member>[(options)];  the columns as CSV.
bool ScriptRunner::contents(const Statement& s) {
  TableReference ref;
  std::string failure = parseTableReference(s.rest[0], &ref);
  if (failure.empty() && !ref.after.empty()) failure = "unexpected text: " + ref.after;
  if (!failure.empty()) {
    complain(s, "contents: " + failure);
    return false;
  }
  std::unique_ptr<OpenedTable> table = openTable(ref, s);
  if (!table) return false;
  writeColumns(out_, table->columns());
  return table->close() == 0;
}

// print <libref.member>[(options)] [obs=N];  the rows as CSV after a line of column names.
bool ScriptRunner::print(const Statement& s) {
  TableReference ref;
  std::string failure = parseTableReference(s.rest[0], &ref);
  uint64_t limit = UINT64_MAX;
  if (failure.empty() && !ref.after.empty()) {
    std::string option = upper(ref.after);
    const std::string key = "OBS=";
    std::string digits = option.compare(0, key.size(), key) == 0 ? option.substr(key.size()) : "";
    if (digits.empty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      failure = "print takes obs=N after the table, not " + ref.after;
    else
      limit = std::stoull(digits);
  }
  if (!failure.empty()) {
    complain(s, "print: " + failure);
    return false;
  }
  // Each table is introduced on the log, before what its open wrote there (a note on a
  // default, a refused value); the rows before it go out first, so that the two streams keep
  // their order on one terminal.
  host_.holdEcho(true);
  std::unique_ptr<OpenedTable> table = openTable(ref, s);
  if (table) {
    out_.flush();
    err_ << "NOTE: " << oneLine(s) << "\n";
    err_.flush();
  }
  host_.holdEcho(false);
  if (!table) return false;
  writeHeader(out_, table->columns());
  uint32_t rc = 0;
  // Rows go out in large writes: a stream write per field is most of a long print.
  constexpr size_t flushBytes = 1 << 16;
  const size_t lineBound = observationBound(table->columns());
  if (lineBound <= flushBytes) {
    // Each line is written from the engine's row straight into a buffer, which a thread of
    // its own writes; a buffer a MiB long, since each hand-over wakes that thread.
    constexpr size_t handBytes = 1 << 20;
    LineWriter writer(out_, handBytes + lineBound);
    char* at = writer.buffer();
    for (uint64_t n = 0; n < limit && (rc = table->readInPlace()) == 0; ++n) {
      at = appendObservation(at, *table);
      if (static_cast<size_t>(at - writer.buffer()) >= handBytes) {
        writer.put(static_cast<size_t>(at - writer.buffer()));
        at = writer.buffer();
      }
    }
    writer.put(static_cast<size_t>(at - writer.buffer()));
  } else {
    TableRow row;
    std::string lines;
    lines.reserve(flushBytes + 4096);
    for (uint64_t n = 0; n < limit && (rc = table->read(&row)) == 0; ++n) {
      appendRow(lines, table->columns(), row);
      if (lines.size() >= flushBytes) {
        out_.write(lines.data(), static_cast<std::streamsize>(lines.size()));
        lines.clear();
      }
    }
    out_.write(lines.data(), static_cast<std::streamsize>(lines.size()));
  }
  bool ok = rc == 0 || rc == statusEndOfFile;
  return table->close() == 0 && ok;
}

// load <libref.member>[(options)] from '<file.csv>';  the file's rows written into the member.
bool ScriptRunner::load(const Statement& s) {
  TableReference ref;
  std::string failure = parseTableReference(s.rest[0], &ref);
  std::string path;
  if (failure.empty()) {
    std::vector<Statement> tail = splitStatements(ref.after);
    const Statement* t = tail.size() == 1 ? &tail[0] : nullptr;
    if (!t || t->words.size() != 2 || upper(t->words[0]) != "FROM" || !t->quoted[1])
      failure = "load needs from 'file.csv' after the table";
    else
      path = t->words[1];
  }
  if (!failure.empty()) {
    complain(s, "load: " + failure);
    return false;
  }
  std::string libref = upper(ref.libref);
  EngineDriver* driver = engineTaking(ref, s);
  if (!driver) return false;
  std::optional<std::string> text;
  if (!csvText(path, &text)) return false;
  // The closing line is a note: standard output holds tables only.
  if (loadMember(*driver, host_, libref, ref.member, ref.options, path, err_, err_, nullptr,
                 text ? &*text : nullptr) == 0)
    return true;
  if (webBridgeBound())
    err_ << "NOTE: The PI Web API bridge does not write PI points; load needs the native bridge "
            "(ZOV_PI_WEB_API unset).\n";
  return false;
}

}  // namespace zov
