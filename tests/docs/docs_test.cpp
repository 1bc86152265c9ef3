// The user's pages checked against what they describe: README.md, docs/*.md and bench/README.md
// link only to files and headings that exist and name only repository paths that exist; the
// option tables agree with `zovhost --help`, with the PISYSTEM engine's option rows and with
// what the engines take; the command line's page names what --help names; the README's set-up
// commands are commands of ./run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/run_zovhost.h"

namespace {

namespace fs = std::filesystem;
using zovrun::runZovhost;

const fs::path root = ZOV_SOURCE_DIR;

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

std::string readText(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The pages, relative to the root.
std::vector<fs::path> pages() {
  std::vector<fs::path> found = {"README.md", "bench/README.md"};
  for (const auto& entry : fs::directory_iterator(root / "docs"))
    if (entry.path().extension() == ".md") found.push_back(fs::relative(entry.path(), root));
  return found;
}

// The text with fenced code blocks blanked, lines kept.
std::string withoutCodeBlocks(const std::string& text) {
  std::istringstream lines(text);
  std::string out;
  bool fenced = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      line.clear();
    } else if (fenced) {
      line.clear();
    }
    out += line + '\n';
  }
  return out;
}

// A heading's anchor as the pages' renderer makes it: lower case, punctuation dropped but '-'
// and '_', blanks to '-'; a repeated anchor gets -1, -2 ...
std::set<std::string> anchorsOf(const std::string& text) {
  std::set<std::string> anchors;
  std::map<std::string, int> seen;
  std::istringstream lines(withoutCodeBlocks(text));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '#') continue;
    std::string title = line.substr(line.find_first_not_of('#'));
    std::string anchor;
    for (unsigned char c : title) {
      if (std::isalnum(c) || c == '-' || c == '_') anchor += static_cast<char>(std::tolower(c));
      else if (c == ' ') anchor += '-';
      else if (c >= 0x80) anchor += static_cast<char>(c);
    }
    anchor = anchor.substr(anchor.find_first_not_of('-') == std::string::npos ? 0 : anchor.find_first_not_of('-'));
    int n = seen[anchor]++;
    anchors.insert(n ? anchor + "-" + std::to_string(n) : anchor);
  }
  return anchors;
}

TEST(Docs, RelativeLinksReachFilesAndHeadings) {
  const std::regex link(R"(\]\(([^)\s]+)\))");
  for (const fs::path& page : pages()) {
    SCOPED_TRACE(page.string());
    const std::string text = withoutCodeBlocks(readText(root / page));
    ASSERT_FALSE(text.empty());
    for (std::sregex_iterator m(text.begin(), text.end(), link), e; m != e; ++m) {
      const std::string target = (*m)[1];
      if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) continue;
      const size_t hash = target.find('#');
      const std::string file = target.substr(0, hash);
      const fs::path resolved = file.empty() ? root / page : (root / page).parent_path() / file;
      EXPECT_TRUE(fs::exists(resolved)) << target;
      if (hash == std::string::npos || !fs::exists(resolved)) continue;
      EXPECT_TRUE(anchorsOf(readText(resolved)).count(target.substr(hash + 1))) << target;
    }
  }
}

TEST(Docs, CodePathsNamedExist) {
  const std::set<std::string> folders = {"host",  "frame", "support", "pieng", "afeng", "rest",
                                         "piweb", "afweb", "zovhost", "nativebridge", "piwebsim",
                                         "tests", "bench", "tools",   "fuzz",  "cmake", "docs"};
  const std::regex span("`([^`\n]+)`");
  for (const fs::path& page : pages()) {
    SCOPED_TRACE(page.string());
    const std::string text = withoutCodeBlocks(readText(root / page));
    int named = 0;
    for (std::sregex_iterator m(text.begin(), text.end(), span), e; m != e; ++m) {
      std::string path = (*m)[1];
      path = path.substr(0, path.find(' '));
      const size_t slash = path.find('/');
      if (slash == std::string::npos || !folders.count(path.substr(0, slash))) continue;
      ++named;
      EXPECT_TRUE(fs::exists(root / path)) << path;
    }
    if (page == "docs/architecture.md") {
      EXPECT_GT(named, 0) << "the check sees the page's paths";
    }
  }
}

// An option's aliases and keyword values, by its name.
using OptionWords = std::map<std::string, std::set<std::string>>;

// The text of a page's section under `heading`, up to the next heading of any level.
std::string section(const std::string& page, const std::string& heading) {
  size_t at = page.find("\n" + heading + "\n");
  EXPECT_NE(at, std::string::npos) << heading;
  if (at == std::string::npos) return "";
  size_t end = page.find("\n#", at + heading.size() + 1);
  return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The option table of a section: names and aliases from the first column, keyword values from
// the second. A first column may hold several options, `A` (`B`), `C`: each with its aliases
// in parentheses, and no keywords then. With `keywords` false the second column is left out.
OptionWords tableOptions(const std::string& text, bool keywords = true) {
  OptionWords options;
  std::istringstream lines(text);
  const std::regex word("`([A-Z_]+)`");
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    for (size_t from = 1, bar; (bar = line.find(" |", from)) != std::string::npos; from = bar + 2)
      cells.push_back(line.substr(from, bar - from));
    if (cells.size() < 2) continue;
    std::vector<std::string> pieces(1);  // cells[0] cut at its commas outside parentheses
    int depth = 0;
    for (char c : cells[0]) {
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      if (c == ',' && depth == 0) pieces.emplace_back();
      else pieces.back() += c;
    }
    for (const std::string& piece : pieces) {
      std::vector<std::string> names;
      for (std::sregex_iterator m(piece.begin(), piece.end(), word), e; m != e; ++m) names.push_back((*m)[1]);
      if (names.empty()) continue;
      std::set<std::string>& words = options[names.at(0)];
      words.insert(names.begin() + 1, names.end());
      if (keywords && pieces.size() == 1)
        for (std::sregex_iterator m(cells[1].begin(), cells[1].end(), word), e; m != e; ++m) words.insert((*m)[1]);
    }
  }
  return options;
}

// The same from --help: the lines of the section that begins with `heading`, each option as
// NAME (ALIAS, ...)=VALUE|VALUE before its two-blank gap; a value list ending in '|' goes on.
OptionWords helpOptions(const std::string& help, const std::string& heading) {
  OptionWords options;
  size_t at = help.find(heading);
  EXPECT_NE(at, std::string::npos) << heading;
  if (at == std::string::npos) return options;
  std::istringstream lines(help.substr(at));
  std::string line, head;
  std::getline(lines, line);
  const std::regex option(R"(([A-Z_]+)(?: \(([A-Z_, ]+)\))?=([^ ,]*))");
  const std::set<std::string> placeholders = {"TEXT", "PATTERN", "TIME"};
  auto take = [&](const std::string& text) {
    for (std::sregex_iterator m(text.begin(), text.end(), option), e; m != e; ++m) {
      std::set<std::string>& words = options[(*m)[1]];
      std::istringstream aliases((*m)[2].str()), values((*m)[3].str());
      for (std::string a; std::getline(aliases, a, ',');) words.insert(a.substr(a.find_first_not_of(' ')));
      for (std::string v; std::getline(values, v, '|');)
        if (std::regex_match(v, std::regex("[A-Z_]+")) && !placeholders.count(v)) words.insert(v);
    }
  };
  while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
    std::string part = line.substr(line.find_first_not_of(' '));
    part = part.substr(0, part.find("  "));
    if (line.rfind("   ", 0) == 0 && head.empty()) continue;  // a description's second line
    head += part;
    if (!head.empty() && head.back() == '|') continue;
    take(head);
    head.clear();
  }
  return options;
}

// --help and docs/piaf.md name the same PIAF options, aliases, keyword values and tables.
TEST(Docs, PiafOptionTablesAgreeWithHelp) {
  const std::string page = readText(root / "docs/piaf.md");
  const std::string help = runZovhost({"--help"}, {}).out;
  OptionWords libname = tableOptions(section(page, "## LIBNAME options"));
  OptionWords dataSet = tableOptions(section(page, "## Data-set options"));
  EXPECT_EQ(libname.size(), 15u);
  EXPECT_EQ(dataSet.size(), 20u);
  EXPECT_EQ(helpOptions(help, "PIAF LIBNAME options:"), libname);
  EXPECT_EQ(helpOptions(help, "PIAF data-set options"), dataSet);
  for (const char* table : {"ELEMENT", "ELEMENT_ATTRIBUTE", "TSDATA_ATTRIBUTE", "TSDATA_PIPOINT", "TSDATA_SUMMARY",
                            "EVENTFRAME", "EVENTFRAME_ATTRIBUTE", "EVENTFRAME_TSDATA"}) {
    EXPECT_TRUE(has(help, table)) << table;
    EXPECT_TRUE(has(page, std::string("| `") + table + "` |")) << table;
  }
}

// Every name and alias of docs/pisystem.md's option tables is one the engine takes: given
// through the native bridge, none is refused as unknown, while a made-up name is.
TEST(Docs, PisystemOptionTablesNameTheEnginesOptions) {
  const std::string page = readText(root / "docs/pisystem.md");
  struct Table {
    std::string heading, unknown;  // the section, and the text that refuses an unknown name
    std::string statement;         // with NAME where the option goes
  };
  const Table tables[] = {
      {"## LIBNAME options", " is not a LIBNAME option of this engine.",
       "libname p PISYSTEM 'PISRV01' defer=yes NAME=1; clear p;"},
      {"## Data-set options", " is not a data-set option of this engine.",
       "contents pi.SINUSOID(NAME=1);"},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.heading);
    std::vector<std::string> names = {"NO_SUCH_OPTION"};
    for (const auto& [name, aliases] : tableOptions(section(page, t.heading), false)) {
      names.push_back(name);
      names.insert(names.end(), aliases.begin(), aliases.end());
    }
    EXPECT_GT(names.size(), 20u);
    std::string script = "libname pi PISYSTEM 'PISRV01';\n";
    for (const std::string& name : names)
      script += std::regex_replace(t.statement, std::regex("NAME"), name) + "\n";
    const std::string err = runZovhost({"-e", script}, {}).err;
    EXPECT_TRUE(has(err, "NO_SUCH_OPTION" + t.unknown)) << err;
    for (size_t i = 1; i < names.size(); ++i) EXPECT_FALSE(has(err, names[i] + t.unknown)) << names[i];
  }
}

// The option rows of the PISYSTEM engine's sources (each row's names: the option, then its
// aliases) are the options and aliases of docs/pisystem.md's two tables, neither more nor less.
TEST(Docs, PisystemOptionTablesListEveryOptionRow) {
  const std::string page = readText(root / "docs/pisystem.md");
  OptionWords documented = tableOptions(section(page, "## LIBNAME options"), false);
  for (const auto& [name, aliases] : tableOptions(section(page, "## Data-set options"), false))
    documented[name].insert(aliases.begin(), aliases.end());
  OptionWords rows;
  const std::regex row(R"re(\{\{((?:"[A-Z_]+"(?:, )?)+)\}, Reading::)re");
  const std::regex quoted(R"re("([A-Z_]+)")re");
  for (const auto& entry : fs::directory_iterator(root / "pieng")) {
    if (entry.path().extension() != ".cpp") continue;
    const std::string text = readText(entry.path());
    for (std::sregex_iterator m(text.begin(), text.end(), row), e; m != e; ++m) {
      const std::string names = (*m)[1];
      std::vector<std::string> found;
      for (std::sregex_iterator q(names.begin(), names.end(), quoted); q != e; ++q) found.push_back((*q)[1]);
      rows[found.at(0)].insert(found.begin() + 1, found.end());
    }
  }
  EXPECT_GT(rows.size(), 30u) << "the rows are found";
  EXPECT_EQ(rows, documented);
}

// docs/command-line.md names every statement, option and environment variable of --help.
TEST(Docs, CommandLinePageNamesWhatHelpNames) {
  const std::string page = readText(root / "docs/command-line.md");
  const std::string help = runZovhost({"--help"}, {}).out;
  const std::string statements = section(page, "## Statements");
  for (const char* statement : {"libname", "clear", "dir", "contents", "print", "table", "load"})
    EXPECT_TRUE(has(statements, std::string("`") + statement + " ")) << statement;
  const std::string calling = section(page, "## Calling it");
  for (const char* option : {"-e", "--trace", "--encoding", "--modules", "--help"}) {
    EXPECT_TRUE(has(help, option)) << option;
    EXPECT_TRUE(has(calling, std::string("`") + option)) << option;
  }
  const std::string environment = section(page, "## Environment");
  const std::string helpEnvironment = help.substr(help.find("Environment:"));
  const std::regex variable(R"(\b([A-Z][A-Z0-9]*_[A-Z0-9_]+)\b)");
  int named = 0;
  for (std::sregex_iterator m(helpEnvironment.begin(), helpEnvironment.end(), variable), e; m != e; ++m, ++named)
    EXPECT_TRUE(has(environment, "`" + (*m)[1].str() + "`")) << (*m)[1];
  EXPECT_GE(named, 9);
}

// The README's set-up commands are commands of ./run, and CI runs the README's test command.
TEST(Docs, ReadmeSetupCommandsAreRunCommands) {
  const std::string readme = readText(root / "README.md");
  const std::string run = readText(root / "run");
  const std::regex command(R"(\./run ([a-z-]+))");
  std::set<std::string> named;
  for (std::sregex_iterator m(readme.begin(), readme.end(), command), e; m != e; ++m) named.insert((*m)[1]);
  for (const char* setup : {"demo", "test", "windows"}) EXPECT_TRUE(named.count(setup)) << setup;
  for (const std::string& name : named) EXPECT_TRUE(has(run, "\n  " + name + ")\n")) << name;
  std::istringstream ci(readText(root / ".ci/run"));
  bool runsTest = false;
  for (std::string line; std::getline(ci, line);) runsTest |= line == "./run test";
  EXPECT_TRUE(runsTest) << ".ci/run runs ./run test";
}

}  // namespace
