// The statements of the zovhost command line, run in order against the engines:
//
//   libname pi PISYSTEM 'PISRV01' defer=yes;    assign (the quoted path is optional)
//   dir pi;                                     list the members as CSV
//   libname pi clear;   or   clear pi;          deassign
//   table work.tags from 'tags.csv';            a host table from a CSV file
//   contents pi.SINUSOID;                       the columns as CSV
//   print pi.SINUSOID(start='*-1h' end='*') obs=10;   the rows as CSV
//   load pi.NEWPOINT from 'values.csv';         a CSV file written into a point
//
// Each statement is one handler in one table, found by its first word. A table is written libref.member,
// the member also as a name literal ('BA:TEMP.1'n), with its data-set options in parentheses.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zov {

class EngineDriver;
class Host;
class OpenedTable;

// The text after each word of a statement: one copy of the statement and an offset per word, so
// that a statement of many options is not copied once per word.
class StatementTails {
 public:
  StatementTails() = default;
  StatementTails(std::string text, std::vector<size_t> from)
      : text_(std::move(text)), from_(std::move(from)) {}
  std::string_view operator[](size_t word) const { return std::string_view(text_).substr(from_.at(word)); }
  size_t size() const { return from_.size(); }

 private:
  std::string text_;          // the statement as written
  std::vector<size_t> from_;  // per word: where the text after it starts, blanks skipped
};

// One statement of a script: its words, quoted texts unquoted, and the text after each word.
struct Statement {
  std::vector<std::string> words;  // the statement cut at blanks outside quotes
  std::vector<bool> quoted;        // per word: it was a quoted text
  StatementTails rest;             // per word: the statement's text after it, as written
  size_t line = 0;                 // line of the script where it starts, from 1
};

// Cuts a script into statements at ';' outside quotes; blank statements are dropped.
std::vector<Statement> splitStatements(const std::string& script);

// A table as a statement names it: libref.member(options) and what follows.
struct TableReference {
  std::string libref;   // as written
  std::string member;   // unquoted when written as a name literal
  std::string options;  // the text inside the parentheses, "" without them
  std::string after;    // the statement's text after the reference, leading blanks skipped
};
// Reads a reference from the start of text; "" or what was wrong.
std::string parseTableReference(std::string_view text, TableReference* ref);

class LocaleOutput;
class LocaleText;

class ScriptRunner {
 public:
  // Listings go to out; notes and the runner's complaints to err, next to the host's log. With
  // a locale encoding set on the host, both are written in it and CSV files are read from it.
  ScriptRunner(Host& host, std::ostream& out, std::ostream& err);
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  // Runs every statement, a failed one included; the number of statements that failed. origin
  // names the script in messages ("job.zov", "-e #2"): a failed statement's messages follow
  // its place, origin:line.
  int run(const std::string& script, const std::string& origin = "script");

 private:
  bool libname(const Statement& s);
  bool clear(const Statement& s);
  bool dir(const Statement& s);
  bool table(const Statement& s);
  bool contents(const Statement& s);
  bool print(const Statement& s);
  bool load(const Statement& s);
  std::unique_ptr<OpenedTable> openTable(const TableReference& ref, const Statement& s);
  bool deassign(const std::string& libref, const Statement& s);
  EngineDriver* engine(const std::string& name, const Statement& s);
  EngineDriver* engineOf(const std::string& libref, const Statement& s);
  // The engine of ref's library when its member name is one the engine takes; else a complaint.
  EngineDriver* engineTaking(const TableReference& ref, const Statement& s);
  void complain(const Statement& s, const std::string& what);
  bool csvText(const std::string& path, std::optional<std::string>* text);

  Host& host_;
  std::unique_ptr<LocaleOutput> outText_, errText_;    // the conversions, when the locale needs them
  std::unique_ptr<std::ostream> outShown_, errShown_;  // streams over them
  std::ostream& rawErr_;  // err as given: for text already in the locale's encoding
  std::ostream& out_;     // session text to out
  std::ostream& err_;     // session text to err
  std::unique_ptr<LocaleText> csvIn_, bomIn_;  // CSV files in the locale's encoding, or with a BOM
  std::string place_;  // origin:line of the statement running
  std::map<std::string, std::unique_ptr<EngineDriver>> engines_;  // by engine name, upper case
  std::map<std::string, std::string> librefs_;                    // libref (upper case) -> engine name
};

}  // namespace zov
