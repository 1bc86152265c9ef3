// The statements of the zovhost command line, run in order against the engines:
//
//   libname pi PISYSTEM 'PISRV01' defer=yes;    assign (the quoted path is optional)
//   dir pi;                                     list the members as CSV
//   libname pi clear;   or   clear pi;          deassign
//   table work.tags from 'tags.csv';            a host table from a CSV file
//
// Each statement is one handler in one table, found by its first word; later statements
// (contents, print, a write from a CSV file) are more rows of that table.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zov {

class EngineDriver;
class Host;

// One statement of a script: its words, quoted texts unquoted, and the text after each word.
struct Statement {
  std::vector<std::string> words;  // the statement cut at blanks outside quotes
  std::vector<bool> quoted;        // per word: it was a quoted text
  std::vector<std::string> rest;   // per word: the statement's text after it, as written
  size_t line = 0;                 // line of the script where it starts, from 1
};

// Cuts a script into statements at ';' outside quotes; blank statements are dropped.
std::vector<Statement> splitStatements(const std::string& script);

class ScriptRunner {
 public:
  // Listings go to out; notes and the runner's complaints to err, next to the host's log.
  ScriptRunner(Host& host, std::ostream& out, std::ostream& err);
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  // Runs every statement, a failed one included; the number of statements that failed.
  int run(const std::string& script);

 private:
  bool libname(const Statement& s);
  bool clear(const Statement& s);
  bool dir(const Statement& s);
  bool table(const Statement& s);
  bool deassign(const std::string& libref, const Statement& s);
  EngineDriver* engine(const std::string& name, const Statement& s);
  EngineDriver* engineOf(const std::string& libref, const Statement& s);
  void complain(const Statement& s, const std::string& what);

  Host& host_;
  std::ostream& out_;
  std::ostream& err_;
  std::map<std::string, std::unique_ptr<EngineDriver>> engines_;  // by engine name, upper case
  std::map<std::string, std::string> librefs_;                    // libref (upper case) -> engine name
};

}  // namespace zov
