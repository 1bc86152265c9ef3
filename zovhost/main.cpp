// zovhost: the stand-in host's command line. With a script (-e TEXT, files, or - for standard
// input) it runs the statements against the engines: tables as CSV on standard output, the
// host's log on standard error, exit status 1 when a statement failed. Without one it loads the
// four modules and shows what each says about itself.
//
//   zovhost -e "libname pi PISYSTEM 'PISRV01' host='piweb.example' port=443;" -e "dir pi;"
//   zovhost --trace=routines session.zov
//   zovhost --encoding utf-8 session.zov
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "zovhost/host.h"
#include "zovhost/localetext.h"
#include "zovhost/script.h"
#include "zovhost/windows.h"

namespace {

const char* const moduleNames[] = {"zovpeng", "zovaeng", "zovpinet", "zovafnet"};

constexpr int exitFailed = 1;  // a statement failed
constexpr int exitUsage = 2;   // the command line or a script file was wrong

const char usageText[] =
    "usage: zovhost [--trace[=WHICH]] [--encoding NAME] [--modules DIR] [-e STATEMENTS]...\n"
    "               [SCRIPT-FILE | -]...\n"
    "\n"
    "Runs a script of statements against the engines: tables go to standard output as CSV\n"
    "with a header line; the host's log (ERROR:, WARNING:, NOTE: lines and the bridge's\n"
    "messages) goes to standard error. -e texts and script files run in the order given;\n"
    "- reads the script from standard input. Without a script, shows the modules' versions.\n"
    "\n"
    "Options:\n"
    "  -e STATEMENTS     statements to run (may be given more than once)\n"
    "  --trace[=WHICH]   turn on the host's trace switches and show the trace on standard\n"
    "                    error; WHICH is a comma list of routines (engine routines and REST\n"
    "                    requests) and calls (bridge calls and reply bodies); default both\n"
    "  --encoding NAME   the session encoding: latin1 (the default), utf-8 or shift-jis.\n"
    "                    Scripts, -e texts and CSV files are read in the locale's encoding\n"
    "                    (LC_ALL, LC_CTYPE, LANG) and turned into it; tables, the log and\n"
    "                    prompts are shown in the locale's encoding again\n"
    "  --modules DIR     load the modules from DIR\n"
    "  -h, --help        show this text\n"
    "\n"
    "Statements (each ends with ';'; quoted texts in ' or \"):\n"
    "  libname REF ENGINE ['PATH'] [OPTION=VALUE ...];   assign a library (PISYSTEM, PIAF)\n"
    "  libname REF clear;   clear REF;                   deassign it\n"
    "  dir REF;                                          list its members\n"
    "  contents REF.MEMBER[(OPTIONS)];                   describe a table's columns\n"
    "  print REF.MEMBER[(OPTIONS)] [obs=N];              read a table's rows\n"
    "  table REF.MEMBER from 'FILE.csv';                 a host table, e.g. for TAGLIST=\n"
    "  load REF.MEMBER[(OPTIONS)] from 'FILE.csv';       write a CSV file into a point\n"
    "A member with other characters is written as a name literal: pi.'BA:TEMP.1'n.\n"
    "\n"
    "PIAF libraries: one AF database, always the eight tables ELEMENT, ELEMENT_ATTRIBUTE,\n"
    "TSDATA_ATTRIBUTE, TSDATA_PIPOINT, TSDATA_SUMMARY, EVENTFRAME, EVENTFRAME_ATTRIBUTE and\n"
    "EVENTFRAME_TSDATA, e.g.\n"
    "  libname af PIAF 'AFSRV01' host='piweb.example' port=443 database='Plant';\n"
    "  print af.ELEMENT(searchby=path path='\\\\AFSRV01\\Plant\\Area1' children=immediate);\n"
    "  print af.TSDATA_ATTRIBUTE(searchby=name name='Tank*' start='*-1d' end='*');\n"
    "PIAF LIBNAME options:\n"
    "  SERVER=TEXT                     the AF server; default the LIBNAME path\n"
    "  DATABASE (DB, SCHEMA)=TEXT      the AF database (the web bridge needs it)\n"
    "  HOST=TEXT                       PI Web API host (web bridge; default ZOV_PI_WEB_API_HOST)\n"
    "  PORT=1..65535                   PI Web API port (web bridge; default 443)\n"
    "  DOMAIN=TEXT                     the user's domain: the user is sent as DOMAIN\\USER\n"
    "  USERNAME (USER, UID)=TEXT       user name\n"
    "  PASSWORD (PASS, PWD)=TEXT       password, plain or encoded; never logged\n"
    "  DBPROMPT=YES|NO                 ask for the connection values on the terminal (NO)\n"
    "  DEFER=YES|NO                    connect at the first use (default as DBPROMPT)\n"
    "  HIDEOPTVARS=YES|NO              the tables' default columns only (NO)\n"
    "  DBMAX_TEXT (TEXTSIZE)=1..4000   longest text column (256)\n"
    "  TIMEZONE (TZ)=LOCAL|GMT|UTC     time columns in local time or in UTC (LOCAL)\n"
    "  ADD_HTTP_HEADER=CSRF            send X-Requested-With (web bridge)\n"
    "  MASKFPE=AUTO|YES|ON|NO|OFF      mask floating-point exceptions (a native bridge)\n"
    "  TEST_HTTP_MAXCOUNT=0..10000     page size of the web bridge's lists (0: 1000)\n"
    "PIAF data-set options, in parentheses after the table:\n"
    "  SEARCHBY=NAME|GUID|ID|PATH|TEMPLATE|CATEGORY|ATTRIBUTE\n"
    "                                  how the objects are found (required)\n"
    "  NAME=PATTERN                    name pattern (* ? [ab]) with SEARCHBY=NAME\n"
    "  GUID (ID)=TEXT                  the object's GUID with SEARCHBY=GUID\n"
    "  PATH=TEXT                       AF path (\\\\SERVER\\DATABASE\\...) with SEARCHBY=PATH\n"
    "  TEMPLATE=TEXT                   template name with SEARCHBY=TEMPLATE\n"
    "  CATEGORY=TEXT                   category name with SEARCHBY=CATEGORY\n"
    "  ATTRIBUTE=PATTERN               with SEARCHBY=ATTRIBUTE, else the attributes to read\n"
    "  CHILDREN (CHILD)=ALL|NO|NONE|IMMEDIATE|LEAVES|LEAF\n"
    "                                  which objects below PATH (ALL)\n"
    "  DATAMODEL (MODEL)=ARCHIVE|ARCHIVE_RANGE|COUNT|ARCHIVE_COUNT|PLOT|PLOT_COUNT|\n"
    "                    INTERPOLATE|INTERPOLATED|SAMPLED\n"
    "                                  which values of TSDATA_ATTRIBUTE, TSDATA_PIPOINT and\n"
    "                                  EVENTFRAME_TSDATA (ARCHIVE)\n"
    "  START (START_TIME)=TIME         start of the time window (PI time text)\n"
    "  END (END_TIME)=TIME             end of the time window\n"
    "  INTERVAL (INTERVAL_TIME)=TEXT   step of DATAMODEL=INTERPOLATE, e.g. '30m'\n"
    "  COUNT=1..2147483647             values of DATAMODEL=COUNT, intervals of PLOT\n"
    "  BOUNDARY (BOUNDARY_TYPE)=INSIDE|OUTSIDE|INTERPOLATED\n"
    "                                  recorded values at the window's ends (INSIDE)\n"
    "  FILTER (FILTER_EXPRESSION)=TEXT filter expression of ARCHIVE and COUNT values\n"
    "  LIMIT_TSDATA=YES|NO             EVENTFRAME_TSDATA over START to END, inside each frame\n"
    "  HIDEOPTVARS=YES|NO, DBMAX_TEXT (TEXTSIZE)=1..4000, TIMEZONE (TZ)=LOCAL|GMT|UTC\n"
    "                                  as the LIBNAME options, for this table\n"
    "  DESC (DESCRIPTION)=TEXT         a description passed with the table\n"
    "\n"
    "Environment:\n"
    "  ZOV_PI_WEB_API=YES        bind the PI Web API bridge (else the native bridge)\n"
    "  ZOV_PI_WEB_API_HOST       PI Web API host for a library without HOST=\n"
    "  ZOV_PI_WEB_AUTH           authentication order: NONE, BASIC or KERBEROS\n"
    "  SSL_CERT_FILE, CURL_CA_BUNDLE   CA file that the server's certificate must chain to\n"
    "  ZOV_REST_CONNECT_TIMEOUT, ZOV_REST_STALL_TIMEOUT   seconds (fractions allowed)\n"
    "  ZOV_MODULE_PATH           module directory when --modules is not given\n"
    "  ZOV_SESSION_ENCODING      session encoding when --encoding is not given\n"
    "\n"
    "Exit status: 0 every statement ran, 1 a statement failed, 2 a usage error.\n";

// The trace switches --trace names; none named turns all on.
struct TraceSwitch {
  std::string_view name;
  bool routines;
  bool bridgeCalls;
};
constexpr TraceSwitch traceSwitches[] = {{"routines", true, false}, {"calls", false, true}};

std::string fixed(const char* text, size_t width) {
  return std::string(text, strnlen(text, width));
}

int showModules(zov::Host& host) {
  int failures = 0;
  for (const char* name : moduleNames) {
    auto version = host.readVersion(name);
    void* module = nullptr;
    if (!version || host.loadModule(name, 1, &module) != 0) {
      std::fprintf(stderr, "zovhost: module %s could not be loaded from %s\n", name,
                   host.moduleDirectory().c_str());
      ++failures;
      continue;
    }
    const ImageInformation* image = host.moduleImage(module);
    const ModuleRecord* record = image->modules[0];
    std::printf("%-8s kind %u  release %s  built %s  %s %s %s %s\n", fixed(record->name, 8).c_str(),
                record->kind, fixed(image->release, sizeof image->release).c_str(),
                version->buildDateTime, version->ident[0], version->ident[1], version->ident[2],
                version->ident[3]);
    host.unloadModule(module);
  }
  return failures ? exitFailed : 0;
}

int usageError(const std::string& what) {
  std::fprintf(stderr, "zovhost: %s\nTry zovhost --help.\n", what.c_str());
  return exitUsage;
}

// "routines,calls" -> the two switches; false when a name is not one of them.
bool parseTrace(std::string_view list, bool* routines, bool* bridgeCalls) {
  *routines = *bridgeCalls = list.empty();
  while (!list.empty()) {
    std::string_view name = list.substr(0, list.find(','));
    list.remove_prefix(std::min(list.size(), name.size() + 1));
    bool known = false;
    for (const TraceSwitch& s : traceSwitches) {
      if (s.name != name) continue;
      *routines |= s.routines;
      *bridgeCalls |= s.bridgeCalls;
      known = true;
    }
    if (!known) return false;
  }
  return true;
}

// One script text and the name its messages give it.
struct ScriptPiece {
  std::string origin;  // the file, "-e #N" or "standard input"
  std::string text;
};

// The script's bytes as the file holds them.
bool readScript(const char* path, std::string* script) {
  std::stringstream text;
  if (std::strcmp(path, "-") == 0) {
    text << std::cin.rdbuf();
  } else {
    // A directory opens as a file and reads as nothing.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return false;
    std::ifstream file(path);
    if (!file) return false;
    text << file.rdbuf();
  }
  *script += text.str();
  *script += '\n';
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A host keeps its heap: without this every page of a long read is fresh memory from the
  // system again, and its first touch costs as much as the copy into it.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  // Tables can be millions of lines: standard output gets a buffer of its own, and a pipe
  // room for a megabyte of them, so that the print waits for the reader seldom rather than
  // at every 64 KiB.
  std::ios::sync_with_stdio(false);
#ifdef F_SETPIPE_SZ
  if (struct stat out; fstat(STDOUT_FILENO, &out) == 0 && S_ISFIFO(out.st_mode))
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);  // refused above the system's limit: as it was
#endif
  zov::Host host;
  host.setEcho(true);
  host.setSleepOnWait(true);
  std::vector<ScriptPiece> pieces;
  int texts = 0;  // -e texts so far
  bool scriptFromInput = false;
  zov::Encoding session = zov::Encoding::latin1;
  if (const char* name = std::getenv("ZOV_SESSION_ENCODING"); name && *name) {
    auto named = zov::encodingNamed(name);
    if (!named)
      return usageError("ZOV_SESSION_ENCODING=" + std::string(name) + " is not " + zov::encodingChoices);
    session = *named;
  }
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "-h" || arg == "--help") {
      std::cout << usageText;
      return 0;
    } else if (arg == "-e") {
      if (!hasValue) return usageError("-e needs statements");
      pieces.push_back({"-e #" + std::to_string(++texts), std::string(argv[++i]) + '\n'});
    } else if (arg == "--encoding" || arg.rfind("--encoding=", 0) == 0) {
      if (arg == "--encoding" && !hasValue) return usageError("--encoding needs latin1, utf-8 or shift-jis");
      std::string_view name = arg == "--encoding" ? std::string_view(argv[++i]) : arg.substr(11);
      auto named = zov::encodingNamed(name);
      if (!named)
        return usageError("--encoding takes " + std::string(zov::encodingChoices) + ", not " + std::string(name));
      session = *named;
    } else if (arg == "--modules") {
      if (!hasValue) return usageError("--modules needs a directory");
      host.setModuleDirectory(argv[++i]);
    } else if (arg == "--trace" || arg.rfind("--trace=", 0) == 0) {
      bool routines = false, bridgeCalls = false;
      std::string_view list = arg.size() > 8 ? arg.substr(8) : std::string_view();
      if ((arg.size() == 8 && arg.back() == '=') || !parseTrace(list, &routines, &bridgeCalls))
        return usageError("--trace takes routines, calls or both, not " + std::string(list));
      host.setTrace(routines, bridgeCalls);
    } else if (arg == "-" || arg[0] != '-') {
      pieces.push_back({arg == "-" ? "standard input" : std::string(arg), ""});
      if (!readScript(argv[i], &pieces.back().text)) return usageError("cannot read " + std::string(arg));
      scriptFromInput |= arg == "-";
    } else {
      return usageError("unknown option " + std::string(arg));
    }
  }
  if (pieces.empty()) return showModules(host);
  host.setSessionEncoding(session);
  std::string codeset = zov::localeCodeset();
  if (!host.setLocaleEncoding(codeset))
    std::fprintf(stderr, "zovhost: the locale's encoding %s is not known here; text is read and shown "
                         "as the session's bytes\n", codeset.c_str());
  // Each script is turned into the session encoding whole, before any of it runs; passed
  // through, it is still checked (no NUL, and UTF-8 in a UTF-8 session).
  if (auto in = zov::LocaleText::open(host.localeEncoding(), session)) {
    for (ScriptPiece& piece : pieces) {
      std::string text;
      zov::TextProblem problem;
      if (!in->toSession(piece.text, &text, &problem)) {
        std::fprintf(stderr, "zovhost: %s:%zu: %s\n", piece.origin.c_str(), problem.line,
                     problem.what.c_str());
        return exitUsage;
      }
      piece.text = std::move(text);
      // The file's name goes into messages as session text too; one the session cannot hold
      // stays as it is.
      if (in->toSession(piece.origin, &text, &problem)) piece.origin = std::move(text);
    }
  }
  // Connection prompts are asked for on the terminal; without one nobody answers them.
  if (!scriptFromInput && isatty(STDIN_FILENO)) zov::setTerminalMode(host, STDIN_FILENO, STDERR_FILENO);
  else zov::setNoTerminal(host);
  int failed = 0;
  {
    zov::ScriptRunner runner(host, std::cout, std::cerr);
    for (const ScriptPiece& piece : pieces) failed += runner.run(piece.text, piece.origin);
  }
  std::cout.flush();
  return failed ? exitFailed : 0;
}
