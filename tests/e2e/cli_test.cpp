// The zovhost command line end to end: the built binary runs as a child process against the PI
// Web API simulator (builtin plant, clock 2024-03-01T12:00:00Z) or the stand-in native bridge,
// and is judged as a user sees it: the CSV on standard output, the log on standard error and
// the exit status.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/simulator.h"
#include "tests/e2e/run_zovhost.h"

namespace {

using zovrun::Outcome;
using zovrun::runZovhost;

// The process id in the name keeps test processes that run at the same time apart. Within one
// process the same name gives the same path, and a second call truncates what the first one wrote,
// so a caller that needs two files at once must give two names. The caller also removes the file.
std::string writeFile(const std::string& name, const std::string& text) {
  std::string path = ::testing::TempDir() + "cli_test_" + std::to_string(getpid()) + "_" + name;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the path is handed to a child process. The string is written by its length, so NUL
  // bytes, CRLF ends and byte order marks in the text arrive unchanged.
  std::ofstream(path) << text;
  return path;
}

// A loopback port that nobody listens on: bound, read and closed again.
int closedPort() {
  // The address below is zeroed first, so its port is 0, which asks the kernel to pick a free port
  // at bind. The socket never listens.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // The number chosen by bind is known to the kernel alone until it is read back here; before this
  // call the structure still holds port 0.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  // The structure holds the port in network byte order, while the LIBNAME text needs the number in
  // host order.
  return ntohs(address.sin_port);
}

// A plain substring search without any notion of lines: a piece that must stand at the start or
// end of a line has to carry its own newline. An empty piece is found in every text, so such a
// check passes whatever the text is.
bool has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// The first field of every line: the Tag column of a wide table.
std::string firstFields(const std::string& csv) {
  // For example "Tag,Count\nLab1.Sample,2\n" becomes "Tag\nLab1.Sample\n". Quotes are not
  // interpreted, so a first field that holds a comma would be cut at it. An empty text gives an
  // empty result.
  std::string result;
  for (size_t at = 0; at < csv.size();) {
    size_t end = csv.find('\n', at);
    // A last line without a newline runs to the end of the text. It still gets a newline in the
    // result, and the next start position then lies past the end and stops the loop.
    if (end == std::string::npos) end = csv.size();
    // The search for the comma is not limited to the current line, so it may hit one in a later
    // line or return npos. Both are larger than the line's end, and taking the minimum then yields
    // the whole line as its first field.
    result += csv.substr(at, std::min(csv.find(',', at), end) - at) + "\n";
    at = end + 1;
  }
  return result;
}

// The bounds carry a Z and so mean the same instants whatever TZ the child runs with; only the
// displayed times move. In the builtin plant the five hours hold three values of Lab1.Sample (at
// 00:00, 02:00 and 04:00, the last one bad) and two of Lab1.Samples.
const char sampleWindow[] = "start='2024-03-01T00:00:00Z' end='2024-03-01T05:00:00Z'";
// The header of a value table when neither HIDEFLAGS=YES nor SHOWFLAGS=NO removes the last three
// columns.
const char recordedHeader[] = "Tag,Timestamp,Value,Status,Questionable,Annotated,Substituted\n";

// One simulator of the builtin plant for the suite; each case is one run of zovhost.
class Cli : public ::testing::Test {
 protected:
  // Runs once before the first case of the suite. The static helpers below dereference sim, so
  // they can be called from a test body but not from a static initialiser. The cases share the
  // simulator and both files, so none of them may change or remove these.
  static void SetUpTestSuite() {
    // Pinning the clock gives relative times a fixed meaning: '*-3h' to '*' is 09:00 to 12:00,
    // which is why the case on relative times can expect exactly the one value at 10:00.
    sim = new SimulatorProcess({.now = "2024-03-01T12:00:00Z"});
    tags = writeFile("tags.csv", "TAG$\nLab1.Sample\nLab1.Samples\n");
    values = writeFile("values.csv", "Timestamp,Value\n2024-03-01T09:00:00,1.5\n");
  }
  static void TearDownTestSuite() {
    // A non-fatal check, so that the deletion and the file removal below still run when the
    // simulator ended badly. Its error output is attached because no single case would show it.
    EXPECT_EQ(sim->stop(), 0) << sim->errorOutput();
    delete sim;
    sim = nullptr;
    std::remove(tags.c_str());
    std::remove(values.c_str());
  }
  static std::string libname() {
    return "libname pi PISYSTEM 'PISRV01' host='127.0.0.1' port=" + std::to_string(sim->port()) +
           ";\n";
  }
  // Builds the environment entries that select PI Web API and make the simulator's certificate
  // acceptable to the child. The argument is taken by value because it is extended and returned.
  static std::vector<std::string> web(std::vector<std::string> more = {}) {
    // The two entries go in front of the case's own, so that a case can follow them with another
    // entry for the same variable. The untrusted certificate case depends on this: its bare
    // SSL_CERT_FILE comes after the one set here.
    more.insert(more.begin(), {"ZOV_PI_WEB_API=YES", "SSL_CERT_FILE=" + sim->caFile()});
    return more;
  }

  // Owned by the suite: created in SetUpTestSuite, deleted and set back to null in
  // TearDownTestSuite. It is static because the helpers that read its port and CA file are static
  // too.
  static SimulatorProcess* sim;
  static std::string tags;    // a TAGLIST host table's CSV: Lab1.Sample, Lab1.Samples
  static std::string values;  // a load statement's CSV: one value
};
SimulatorProcess* Cli::sim = nullptr;
std::string Cli::tags;
std::string Cli::values;

// What `./run demo` runs, from the source tree as it does: every statement succeeds and each
// table shows its own rows.
TEST_F(Cli, TheDemoScriptReadsEveryTable) {
  // A LIBNAME of its own in place of libname(), because timezone=utc makes the times in the
  // expected rows independent of the child's TZ. The script path is relative, so the run is given
  // the source tree as its last argument.
  Outcome o = runZovhost({"-e", "libname pi PISYSTEM 'PISRV01' host='127.0.0.1' port=" +
                                    std::to_string(sim->port()) + " timezone=utc;",
                          "tools/demo/demo.zov"},
                         web(), "", ZOV_SOURCE_DIR);
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_FALSE(has(o.err, "ERROR:")) << o.err;
  // These are pieces of one long output, in no checked order. A piece that ends in a newline pins
  // the end of its row, and the leading newline of the PIPOINT piece pins the start; the others
  // leave the rest of the row open.
  for (const char* line :
       {"1,Tag,Char,11,$11.,\n",                                       // contents
        "Lab1.Sample,2024-03-01T04:00:00.000,,Bad Input,0,0,0\n",       // recorded
        "Lab1.Sample,2024-03-01T09:00:00.000,98.5,OK,0,0,0\n",          // interpolated
        "Tag,StartTime_GMT,EndTime_GMT,Count,Total,",                   // summaries
        "Operator.Note,2024-03-01T00:00:00.000,2024-03-01T12:00:00.000,3,",
        "\nLab1.Samples,,,,,,1,",                                       // PIPOINT
        "Operator.Note,2024-03-01T08:30:00.000,Pump 1 inspected,OK,0,1,0\n"})  // PICOMP
    EXPECT_TRUE(has(o.out, line)) << line << "\n" << o.out;
}

// The AF part of `./run demo` (tools/demo/af.zov after its LIBNAME): every statement succeeds
// without an ERROR line, each table is introduced by its own statement before the notes of its
// open, and each shows its rows: a bad tag reference's text as a value, a static value's time.
Outcome expectAfDemoScript(const std::string& script, int port, const std::vector<std::string>& env,
                           const std::vector<const char*>& lines) {
  // The library is assigned by -e ahead of the script file, so the script's own statements find
  // the libref af already there. With timezone=utc the times expected by the caller do not depend
  // on the child's TZ.
  const std::string afLibname = "libname af PIAF 'AFSRV01' host='127.0.0.1' port=" + std::to_string(port) +
                                " database='Plant' timezone=utc;";
  Outcome o = runZovhost({"-e", afLibname, script}, env, "", ZOV_SOURCE_DIR);
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_FALSE(has(o.err, "ERROR")) << o.err;
  // The expected introductions are taken from the script itself, so a print added to it needs no
  // change here. This works for a print that starts in the first column and fits on one line,
  // since the script is read line by line.
  std::ifstream file(std::string(ZOV_SOURCE_DIR) + "/" + script);
  std::vector<std::string> prints;
  for (std::string line; std::getline(file, line);)
    if (line.rfind("print ", 0) == 0) prints.push_back("NOTE: " + line);
  std::vector<std::string> introduced;
  // Collects the introductions in the order they appear in the log. Each step moves to the newline
  // that ends the line just taken and searches on from there. If the last line has no newline the
  // position becomes npos, the next search from npos fails, and the loop ends.
  for (size_t at = 0; (at = o.err.find("NOTE: print ", at)) != std::string::npos; at = o.err.find('\n', at))
    introduced.push_back(o.err.substr(at, o.err.find('\n', at) - at));
  // Comparing whole vectors checks the number and the order of the introductions as well as their
  // text: a missing, doubled or swapped one fails.
  EXPECT_EQ(introduced, prints) << o.err;
  for (const char* line : lines) EXPECT_TRUE(has(o.out, line)) << line << "\n" << o.out;
  return o;
}

TEST_F(Cli, TheAFDemoScriptReadsItsTables) {
  // The helper checks that rows are present. It returns the outcome so that the absence of a row
  // can be checked below on the same run.
  Outcome o = expectAfDemoScript(
      "tools/demo/af.zov", sim->port(), web(),
      {"ELEMENT_ATTRIBUTE,VIRTUAL\n",                                                  // dir
       ",Pump:01,None,\\\\AFSRV01\\Plant\\Area1\\Pump:01,0,0,Spare pump,Equipment;Line:1;,Pump,Area1\n",
       ",Unit1,None,\\\\AFSRV01\\Plant\\Area1\\Unit1\n",                   // by path
       "1,AttributeID,Char,36,$36.,\n",                                                 // contents
       ",Flow,,Double,PI Point not found '\\\\PISRV01\\NoSuch'.,",                // the bad tag
       ",Model,1970-01-01T00:00:00.000,String,CP-200,",                                 // a static value
       ",Level,2024-03-01T00:05:00.000,Double,1.04,Good\n",                             // recorded
       ",Level,2024-03-01T00:30:00.000,Double,1.24,Good\n",                             // interpolated
       ",Batch 2,2024-03-01T08:00:00.000,,",                                            // an open frame
       ",Phase A,2024-03-01T00:00:00.000,2024-03-01T02:00:00.000,",                     // a child frame
       "\\\\PISRV01\\Line1.Speed,2024-03-01T00:00:00.000,",                                // TSDATA_PIPOINT
       ",Level,Average,",                                                               // TSDATA_SUMMARY
       ",Phase B,2024-03-01T02:00:00.000,2024-03-01T06:00:00.000",                       // child frames
       ",Product,",                                                                     // EVENTFRAME_ATTRIBUTE
       ",Level,2024-03-01T00:05:00.000,1.04,1.04,Good"});                              // EVENTFRAME_TSDATA
  EXPECT_FALSE(has(o.out, ",Tank1,None,\\\\AFSRV01\\Plant\\Area1\\Unit1\\Tank1\n"))
      << "children=immediate stops below Area1's children\n" << o.out;
}

// dbprompt=yes on a terminal: a PIAF library asks for its connection values when it is first
// used, takes the answers typed there and reads its table; the password is not echoed.
TEST_F(Cli, APIAFLibraryAsksOnTheTerminal) {
  // Receives the master side of the pseudo-terminal. The parent reads from it all that a user
  // would see, and writes to it what a user would type.
  int terminal = -1;
  // In the child, standard input, output and error are the slave side, which is also its
  // controlling terminal. A pipe would not do, since the prompt needs a terminal to ask on. The
  // call returns 0 in the child and the child's pid in the parent.
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0) << "no pseudo-terminal here";
  // Every path of this branch ends in execve or _exit. Without that the child would carry on as a
  // second copy of the test program and report results of its own.
  if (pid == 0) {
    // The pointers collected in envp refer to the characters of these strings, so the vector must
    // be complete before they are taken and must stay alive until execve.
    std::vector<std::string> envStore = zovrun::childEnvironment(web());
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    // execve finds the end of the environment by a null pointer, not by a count; the argument
    // array below ends in one for the same reason.
    envp.push_back(nullptr);
    const std::string script = "libname af PIAF dbprompt=yes; print af.ELEMENT(searchby=name name='Pump*' hideoptvars=yes);";
    char* argv[] = {const_cast<char*>(ZOV_ZOVHOST_BINARY), const_cast<char*>("-e"), const_cast<char*>(script.c_str()),
                    nullptr};
    execve(argv[0], argv, envp.data());
    // Reached only when execve failed. _exit skips the exit handlers and stream buffers copied
    // from the parent, and the status 127 makes the check of the exit status fail in the parent.
    _exit(127);
  }
  // The prompts in the order they are expected, each with the exact text that stands before the
  // cursor, blanks included, and what is typed in reply. A bare newline leaves the field as it was
  // offered. The port prompt offers 443, so the simulator's port has to be typed.
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"Host: ", "127.0.0.1\n"}, {"Port: [443] ", std::to_string(sim->port()) + "\n"},
      {"AF server: ", "AFSRV01\n"}, {"Database: ", "Plant\n"}, {"Domain: ", "\n"}, {"User name: ", "\n"},
      {"Password: ", "n0t-shown\n"}};
  std::string seen;
  size_t answered = 0;
  // Bounds the whole dialogue. A child that stops asking, or asks something unexpected, ends the
  // loop after a minute and then fails the checks below instead of hanging the suite.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{terminal, POLLIN, 0};
    // Waits at most a second at a time, so that the deadline is looked at again even when the
    // child prints nothing.
    if (poll(&p, 1, 1000) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(terminal, buffer, sizeof buffer);
    // When the last holder of the slave side is gone, Linux reports an error on the master where a
    // pipe would report end of file. Both count as the normal end here.
    if (n <= 0) break;  // the child has gone
    seen.append(buffer, static_cast<size_t>(n));
    // An answer is sent only when the prompt is the very last thing seen, which means the child is
    // waiting. The test for npos is needed because the sum after it wraps: "Host: " has 6
    // characters, npos + 6 is 5, and with five characters read so far the comparison alone would
    // be true. Text is gathered in seen, so a prompt split over two reads is still recognised.
    if (answered < answers.size() && seen.rfind(answers[answered].first) != std::string::npos &&
        seen.rfind(answers[answered].first) + answers[answered].first.size() == seen.size()) {
      // Moving the index along with the answer means that each prompt is answered once, even
      // though its text stays in seen.
      const std::string& a = answers[answered++].second;
      ASSERT_EQ(write(terminal, a.data(), a.size()), static_cast<ssize_t>(a.size()));
    }
  }
  int status = 0;
  // With WNOHANG the call returns 0 while the child is still running, for example after the
  // deadline; it is killed then, so that the wait below cannot block. A killed child has not
  // exited by itself and fails the status check.
  if (waitpid(pid, &status, WNOHANG) == 0) kill(pid, SIGKILL);
  // Collects a child that was killed just now. If the call above had already collected it, this
  // one fails and leaves the status from before in place.
  waitpid(pid, &status, 0);
  close(terminal);
  // Fails when the dialogue ended early or a prompt was worded differently. The text seen so far
  // is shown, and its end tells which prompt was reached.
  EXPECT_EQ(answered, answers.size()) << seen;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_TRUE(has(seen, "Connect to PI Asset Framework")) << seen;
  EXPECT_TRUE(has(seen, ",Pump1,None,\\\\AFSRV01\\Plant\\Area1\\Pump1")) << seen;
  // The terminal's echo comes back through the master together with the child's own output, so a
  // password typed while echo was on would be found in this text.
  EXPECT_FALSE(has(seen, "n0t-shown")) << seen;
}

// Every table kind and option family through PI Web API, as exact CSV.
TEST_F(Cli, TablesAndTheirOptions) {
  // One run of the binary per row. The members after csv have defaults, so most rows give three
  // values. Each row starts a new process, so a WORK table made by one row does not exist for the
  // next.
  struct Case {
    std::string name;
    std::string statements;  // after the LIBNAME
    std::string csv;         // standard output; with tagsOnly its first fields
    bool tagsOnly = false;
    std::vector<std::string> env{};
    std::string note{};      // a line standard error must hold
  };
  // The interpolation case can be followed by hand on this window. Between 97.5 at 00:00 and 98.25
  // at 02:00 the value for 01:00 is 97.875. At 03:00 the next value is a bad one, so 98.25 is
  // held, and from 04:00 on the value is missing with the status Bad Input. Both ends count, so an
  // interval of one hour gives six rows.
  const std::string w = sampleWindow;
  // Put in front of the rows that use TAGLIST=, because the option names a table that an earlier
  // statement of the same run must have created.
  const std::string table = "table work.tags from '" + tags + "';\n";
  // The summary row of Lab1.Samples shows how its numbers hang together. The value is 1 for four
  // hours and 2 for one, so the average is (4*1 + 1*2)/5 = 1.2, and the total is 1.2 * 5/24 =
  // 0.25, per day. For Lab1.Sample the hour after the bad value does not count: 97.875 and 98.25,
  // over two hours each, average 98.0625, and PercentGood is 4/5 = 80.
  const Case cases[] = {
      {"recorded values with their flags", "print pi.'Lab1.Sample'n(" + w + ");",
       std::string(recordedHeader) +
           "Lab1.Sample,2024-03-01T00:00:00.000,97.5,OK,0,0,0\n"
           "Lab1.Sample,2024-03-01T02:00:00.000,98.25,OK,1,0,0\n"
           "Lab1.Sample,2024-03-01T04:00:00.000,,Bad Input,0,0,0\n"},
      {"INTERVAL interpolates", "print pi.'Lab1.Sample'n(" + w + " interval='1h' hideflags=yes);",
       "Tag,Timestamp,Value,Status\n"
       "Lab1.Sample,2024-03-01T00:00:00.000,97.5,OK\n"
       "Lab1.Sample,2024-03-01T01:00:00.000,97.875,OK\n"
       "Lab1.Sample,2024-03-01T02:00:00.000,98.25,OK\n"
       "Lab1.Sample,2024-03-01T03:00:00.000,98.25,OK\n"
       "Lab1.Sample,2024-03-01T04:00:00.000,,Bad Input\n"
       "Lab1.Sample,2024-03-01T05:00:00.000,,Bad Input\n"},
      {"relative times read against the server's clock",
       "print pi.'Lab1.Sample'n(start='*-3h' end='*' showflags=no);",
       "Tag,Timestamp,Value,Status\nLab1.Sample,2024-03-01T10:00:00.000,98,OK\n"},
      {"SELECT=GOOD", "print pi.'Lab1.Sample'n(" + w + " select=good showflags=no);",
       "Tag,Timestamp,Value,Status\n"
       "Lab1.Sample,2024-03-01T00:00:00.000,97.5,OK\n"
       "Lab1.Sample,2024-03-01T02:00:00.000,98.25,OK\n"},
      {"SELECT=BAD", "print pi.'Lab1.Sample'n(" + w + " select=bad showflags=no);",
       "Tag,Timestamp,Value,Status\nLab1.Sample,2024-03-01T04:00:00.000,,Bad Input\n"},
      {"MINVAL", "print pi.'Lab1.Sample'n(" + w + " minval=98 showflags=no);",
       "Tag,Timestamp,Value,Status\nLab1.Sample,2024-03-01T02:00:00.000,98.25,OK\n"},
      {"MAXVAL", "print pi.'Lab1.Sample'n(" + w + " maxval=98 showflags=no);",
       "Tag,Timestamp,Value,Status\nLab1.Sample,2024-03-01T00:00:00.000,97.5,OK\n"},
      {"FILTER", "print pi.'Lab1.Sample'n(" + w + " filter=\"'Lab1.Sample' < 98\" showflags=no);",
       "Tag,Timestamp,Value,Status\nLab1.Sample,2024-03-01T00:00:00.000,97.5,OK\n"},
      {"SHOWINDEX", "print pi.'Lab1.Samples'n(" + w + " showindex=yes hideflags=yes);",
       "Tag,Timestamp,Value,Status,_index\n"
       "Lab1.Samples,2024-03-01T00:00:00.000,1,OK,1\n"
       "Lab1.Samples,2024-03-01T04:00:00.000,2,OK,1\n"},
      {"TIMEZONE=LOCAL shows local time", "print pi.'Lab1.Samples'n(" + w + " hideflags=yes);",
       "Tag,Timestamp,Value,Status\n"
       "Lab1.Samples,2024-03-01T02:00:00.000,1,OK\n"
       "Lab1.Samples,2024-03-01T06:00:00.000,2,OK\n",
       false, {"TZ=ZZZ-2"}},
      {"TIMEZONE=GMT", "print pi.'Lab1.Samples'n(" + w + " hideflags=yes timezone=gmt);",
       "Tag,Timestamp_GMT,Value,Status\n"
       "Lab1.Samples,2024-03-01T00:00:00.000,1,OK\n"
       "Lab1.Samples,2024-03-01T04:00:00.000,2,OK\n",
       false, {"TZ=ZZZ-2"}},
      {"DBMAX_TEXT cuts text values and says so",
       "print pi.'Operator.Note'n(start='2024-03-01T06:00:00Z' end='2024-03-01T09:00:00Z' "
       "dbmax_text=5 hideflags=yes);",
       "Tag,Timestamp,Value,Status\n"
       "Operator.Note,2024-03-01T06:00:00.000,Shift,OK\n"
       "Operator.Note,2024-03-01T08:30:00.000,Pump,OK\n",
       false, {}, "NOTE: 2 text values were cut to fit their columns"},
      {"DBMAX_TEXT sets the text columns' length", "contents pi.'Lab1.Sample'n(dbmax_text=10);",
       "Number,Name,Type,Length,Format,Label\n"
       "1,Tag,Char,11,$11.,\n"
       "2,Timestamp,Num,8,DATETIME22.3,\n"
       "3,Value,Num,8,,\n"
       "4,Status,Char,10,$10.,\n"
       "5,Questionable,Num,8,,\n"
       "6,Annotated,Num,8,,\n"
       "7,Substituted,Num,8,,\n"},
      {"PIPOINT with TAGFILTER", "print pi.PIPOINT(tagfilter='Lab1*');",
       "Tag\nLab1.Sample\nLab1.Samples\n", true},
      {"dir lists the points PROC_DATASETS_TAGFILTER lets through",
       "libname lab PISYSTEM 'PISRV01' host='127.0.0.1' port=" + std::to_string(sim->port()) +
           " proc_datasets_tagfilter='Lab1*';\ndir lab;",
       "Member,Type,Data Type,Point Class,Tag\n"
       "TAG_00000001_USE_TAGLIST_OPTION,DATA,Float64,classic,Lab1.Sample\n"
       "TAG_00000002_USE_TAGLIST_OPTION,DATA,Int16,classic,Lab1.Samples\n"},
      {"PICOMP over a TAGLIST table", table + "print pi.PICOMP(taglist=work.tags " + w + " hideflags=yes);",
       "Tag,Timestamp,Value,Status\n"
       "Lab1.Sample,2024-03-01T00:00:00.000,97.5,OK\n"
       "Lab1.Sample,2024-03-01T02:00:00.000,98.25,OK\n"
       "Lab1.Sample,2024-03-01T04:00:00.000,,Bad Input\n"
       "Lab1.Samples,2024-03-01T00:00:00.000,1,OK\n"
       "Lab1.Samples,2024-03-01T04:00:00.000,2,OK\n",
       false, {}, "2 PI points were read."},
      {"PICOMP_SUMMARY over the window", table + "print pi.PICOMP_SUMMARY(taglist=work.tags " + w + ");",
       "Tag,StartTime,EndTime,Count,Total,Minimum,MinimumTime,Maximum,MaximumTime,Range,Average,"
       "StdDev,PopulationStdDev,PercentGood,Status\n"
       "Lab1.Sample,2024-03-01T00:00:00.000,2024-03-01T05:00:00.000,2,20.4296875,97.5,"
       "2024-03-01T00:00:00.000,98.25,2024-03-01T02:00:00.000,0.75,98.0625,0.3423265984407289,"
       "0.24206145913796356,80,OK\n"
       "Lab1.Samples,2024-03-01T00:00:00.000,2024-03-01T05:00:00.000,2,0.25,1,"
       "2024-03-01T00:00:00.000,2,2024-03-01T04:00:00.000,1,1.2,0.5656854249492383,"
       "0.4000000000000002,100,OK\n"},
      {"PICOMP_SUMMARY with COUNT intervals",
       table + "print pi.PICOMP_SUMMARY(taglist=work.tags start='2024-03-01T00:00:00Z' "
               "end='2024-03-01T06:00:00Z' count=3);",
       "Tag\nLab1.Sample\nLab1.Sample\nLab1.Sample\nLab1.Samples\nLab1.Samples\nLab1.Samples\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's variables are added to the web settings. TZ=ZZZ-2 is in POSIX notation, where the
    // sign counts westwards, so it means two hours ahead of UTC: the value of 00:00Z is shown at
    // 02:00, and with TIMEZONE=GMT at 00:00 again.
    Outcome r = runZovhost({"-e", libname() + c.statements}, web(c.env));
    EXPECT_EQ(r.exit, 0) << r.err;
    // The output is compared as exact text, so row order, number format and the final newline all
    // count. Rows with tagsOnly reduce it to the Tag column; with COUNT=3 that shows three rows
    // for each of the two points.
    EXPECT_EQ(c.tagsOnly ? firstFields(r.out) : r.out, c.csv);
    EXPECT_FALSE(has(r.err, "ERROR:")) << r.err;
    // For example DBMAX_TEXT=5 keeps "Shift" of one note and "Pump" of another, and the log must
    // then say that two values were cut. The table alone would not tell a cut text from a short
    // one.
    if (!c.note.empty()) {
      EXPECT_TRUE(has(r.err, c.note)) << r.err;
    }
  }
}

// What a user gets wrong or meets: a message that says so on standard error, no table, exit 1.
TEST_F(Cli, FailuresSayWhyAndExitNonZero) {
  // The members have no defaults, so each row must give all four, with {} for no extra variables.
  // The errors are searched one by one, which checks that each is there but not their order.
  struct Case {
    std::string name;
    std::string script;               // the whole script; "" for libname() alone
    std::vector<std::string> env;     // on top of the web bridge's
    std::vector<std::string> errors;  // lines standard error must hold
  };
  const std::string lib = libname();
  const std::string w = sampleWindow;
  // Points at a port on which nothing accepts connections, so the failure arises while the library
  // is being assigned and no table statement is needed.
  const std::string closed = "libname pi PISYSTEM 'PISRV01' host='127.0.0.1' port=" +
                             std::to_string(closedPort()) + ";";
  // The rows follow the stages at which a run can fail: in the options of a table or LIBNAME, in
  // the bridge's answer, in the connection, and in the host before any library is involved. The
  // last kind is reported with a zovhost: prefix and a place, the others as ERROR: lines.
  const Case cases[] = {
      {"unknown point", lib + "print pi.NOSUCH;", {},
       {"ERROR: The PI bridge could not run the request:",
        "ERROR: PI Point not found '\\\\PISRV01\\NOSUCH'.", "ERROR: The table could not be opened."}},
      {"keyword value not allowed", lib + "print pi.'Lab1.Sample'n(hideflags=perhaps);", {},
       {"ERROR: The value perhaps of option hideflags is not allowed; allowed are: YES, NO."}},
      {"number out of range", lib + "print pi.'Lab1.Sample'n(dbmax_text=0);", {},
       {"ERROR: The value of option dbmax_text must lie between 1 and 976."}},
      {"LIBNAME number that is no number", "libname pi PISYSTEM 'PISRV01' host='127.0.0.1' port=abc;",
       {}, {"ERROR: The value of option port is not a number.", "ERROR: The library could not be assigned."}},
      {"time the server cannot read", lib + "print pi.'Lab1.Sample'n(start='bad time');", {},
       {"ERROR: Cannot parse the time 'bad time' of startTime"}},
      {"COUNT outside PICOMP_SUMMARY", lib + "print pi.'Lab1.Sample'n(" + w + " count=2);", {},
       {"ERROR: COUNT with PI Web API can only be used with the table PICOMP_SUMMARY."}},
      {"options that exclude each other", lib + "print pi.PIPOINT(showindex=yes);", {},
       {"ERROR: SHOWINDEX cannot be used with the tables PIPOINT, PICOMP_SUMMARY and PICONNECTION."}},
      {"TAGLIST table that is not there", lib + "print pi.PICOMP(taglist=work.nosuch " + w + ");", {},
       {"ERROR: Table WORK.NOSUCH does not exist.", "ERROR: The table does not exist."}},
      {"PICONNECTION through PI Web API", lib + "print pi.PICONNECTION;", {},
       {"ERROR: The table PICONNECTION cannot be read with PI Web API."}},
      {"writing through PI Web API", lib + "load pi.NEWPOINT from '" + values + "';", {},
       {"ERROR: Vantrel does not support tag creation using PI Web API."}},
      {"server down", closed, {},
       {"The web server could not be reached.", "ERROR: The PI bridge could not connect:",
        "ERROR: The library could not be assigned."}},
      {"untrusted certificate", lib, {"SSL_CERT_FILE"},
       {"The web server's certificate or host name was not accepted.",
        "ERROR: The library could not be assigned."}},
      {"no host anywhere", "libname pi PISYSTEM 'PISRV01';", {},
       {"ERROR: No PI Web API host is known: give HOST= or set ZOV_PI_WEB_API_HOST."}},
      {"libref never assigned", "print pi.SINUSOID;", {}, {"zovhost: -e #1:1: libref PI is not assigned"}},
      {"statement the host does not know", "frobnicate pi;", {},
       {"zovhost: -e #1:1: unknown statement frobnicate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the untrusted certificate row the bare name SSL_CERT_FILE takes back the CA file that
    // web() has set, so the simulator's certificate is met without the authority that signed it.
    Outcome r = runZovhost({"-e", c.script}, web(c.env));
    EXPECT_EQ(r.exit, 1) << r.err;
    for (const std::string& line : c.errors) EXPECT_TRUE(has(r.err, line)) << r.err;
    // The header of a value table begins with the Tag column, so this also catches a table that
    // was started before the failure was noticed.
    EXPECT_FALSE(has(r.out, "Tag,")) << "no table: " << r.out;
  }
}

// The wrong password is told apart from the right one; the authentication probe's expected
// misses on the way to Basic never show as errors.
TEST(CliCredentials, WrongPasswordGetsThe401Text) {
  // A simulator of its own, since this test needs a server that demands Basic authentication and
  // knows one user. Inside the raw string the doubled backslash is a JSON escape, so the account
  // is domain, one backslash, user, matching DOMAIN= and USER= in the script.
  SimulatorProcess sim({.scenario = R"({"auth": {"methods": ["Basic"],
      "users": [{"name": "PIDOM\\piuser", "password": "s3cret-Pw!"}]},
      "dataServers": [{"name": "PISRV01", "points": [{"name": "A",
        "values": [{"time": "2024-03-01T00:00:00Z", "value": 1}]}]}]})"});
  struct Case {
    std::string password;
    int exit;
    std::string out;
    std::vector<std::string> errors;  // "" : no ERROR line at all
  };
  // The first expected text of the refused row spans three lines in one piece. That pins their
  // order and that nothing stands between them, which three separate pieces would not.
  const Case cases[] = {
      {"s3cret-Pw!", 0, "Tag,Timestamp,Value,Status\nA,2024-03-01T00:00:00.000,1,OK\n", {}},
      {"wrong", 1, "",
       {"ERROR: GET request failed: HTTP status 401.\nERROR: The web server answered the request with an error "
        "status.\nERROR: PI Web API did not accept the credentials.",
        "ERROR: The PI bridge could not connect:",
        "ERROR: The library could not be assigned."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    std::string script = "libname pi PISYSTEM 'PISRV01' host='127.0.0.1' port=" +
                         std::to_string(sim.port()) + " domain=PIDOM user=piuser password='" +
                         c.password + "';\nprint pi.A(start='2024-01-01T00:00:00Z' hideflags=yes);";
    // This test has no fixture and so no web() helper; the same two settings are given here, with
    // the CA file of the local simulator.
    Outcome r = runZovhost({"-e", script}, {"ZOV_PI_WEB_API=YES", "SSL_CERT_FILE=" + sim.caFile()});
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_EQ(r.out, c.out);
    // The accepted row lists no errors, and an empty list would check nothing in the loop below.
    // It is therefore read as a demand that no ERROR: line appears, which covers the
    // unauthenticated attempts made before Basic is used.
    if (c.errors.empty()) {
      EXPECT_FALSE(has(r.err, "ERROR:")) << r.err;
    }
    for (const std::string& line : c.errors) EXPECT_TRUE(has(r.err, line)) << r.err;
    // Looks for the beginning of the accepted password only, so a log that showed part of it would
    // fail as well.
    EXPECT_FALSE(has(r.err, "s3cret")) << "the password never reaches the log";
  }
}

// The system's environment variables reach the engine and the bridge from the process.
TEST_F(Cli, EnvironmentPassesThrough) {
  // Each row gives its complete environment; nothing is added to it, because the presence of the
  // variables is what is being tested.
  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::string script;
    int exit;
    std::string seen;  // on standard output, or standard error when it begins with '!'
  };
  const std::string port = std::to_string(sim->port());
  const std::string ca = "SSL_CERT_FILE=" + sim->caFile();
  // Gives a port but no HOST=, so with PI Web API the connection can succeed only if the host
  // comes from ZOV_PI_WEB_API_HOST.
  const std::string hostless = "libname pi PISYSTEM 'PISRV01' port=" + port + ";";
  // The hostless rows print no table, so the note in the log is their evidence. PICONNECTION
  // serves to tell the bridges apart: the native one returns rows, while PI Web API refuses the
  // table with exit status 1.
  const Case cases[] = {
      {"no ZOV_PI_WEB_API: the native bridge", {}, "libname pi PISYSTEM 'PISRV01'; print pi.PICONNECTION;",
       0, "PISRV01,PISRV01A,Primary,"},
      {"ZOV_PI_WEB_API=yes in any case", {"ZOV_PI_WEB_API=yes", ca}, libname() + "print pi.PICONNECTION;",
       1, "!cannot be read with PI Web API"},
      {"ZOV_PI_WEB_API_HOST stands in for HOST", {"ZOV_PI_WEB_API=YES", ca, "ZOV_PI_WEB_API_HOST=127.0.0.1"},
       hostless, 0, "!PI Web API host: 127.0.0.1."},
      {"ZOV_PI_WEB_AUTH chooses the order",
       {"ZOV_PI_WEB_API=YES", ca, "ZOV_PI_WEB_API_HOST=127.0.0.1", "ZOV_PI_WEB_AUTH=basic"}, hostless, 0,
       "!The authentication order came from ZOV_PI_WEB_AUTH (5 characters: BASIC)."},
      {"an unknown ZOV_PI_WEB_AUTH is said and ignored",
       {"ZOV_PI_WEB_API=YES", ca, "ZOV_PI_WEB_API_HOST=127.0.0.1", "ZOV_PI_WEB_AUTH=sometimes"}, hostless, 0,
       "!ZOV_PI_WEB_AUTH (9 characters: SOMETIMES) is not NONE, BASIC or KERBEROS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = runZovhost({"-e", c.script}, c.env);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    // The leading '!' is a marker of this table and not part of the message, so it is cut off
    // before the search.
    if (c.seen[0] == '!')
      EXPECT_TRUE(has(r.err, c.seen.substr(1))) << r.err;
    else
      EXPECT_TRUE(has(r.out, c.seen)) << r.out << r.err;
  }
}

// --trace turns on the host's trace switches, each on its own, and shows the trace.
TEST_F(Cli, TraceSwitches) {
  // Both flags are compared for equality below, so a row states which trace must be absent as well
  // as which must be present.
  struct Case {
    std::vector<std::string> options;
    bool routines;  // "PISYSTEM: Enter  yoeopen" shown
    bool calls;     // "PISYSTEM: PICall ExecutePIRequest" shown
  };
  // --trace without a value means both switches; with a value, just the ones named are on. The
  // rows with a single name show that one does not bring the other along.
  const Case cases[] = {
      {{}, false, false},
      {{"--trace"}, true, true},
      {{"--trace=routines"}, true, false},
      {{"--trace=calls"}, false, true},
      {{"--trace=routines,calls"}, true, true},
  };
  for (const Case& c : cases) {
    // The first row has no option, so element 0 may not be read there; the fixed text names that
    // row instead.
    SCOPED_TRACE(c.options.empty() ? "no --trace" : c.options[0]);
    std::vector<std::string> args = c.options;
    // The trace options stand before the script, and the same print runs in each row, so any
    // difference in the log comes from the switch.
    args.insert(args.end(), {"-e", libname() + "print pi.'Lab1.Samples'n(" + sampleWindow + ");"});
    Outcome r = runZovhost(args, web());
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(has(r.err, "PISYSTEM: Enter  yoeopen\n"), c.routines) << r.err;
    EXPECT_EQ(has(r.err, "PISYSTEM: PICall ExecutePIRequest"), c.calls) << r.err;
    // The trace belongs on standard error. If it were mixed into standard output, or changed the
    // read, this row of the table would no longer be found.
    EXPECT_TRUE(has(r.out, "Lab1.Samples,2024-03-01T04:00:00.000,2,OK")) << "the table is unchanged";
  }
}

// The command line itself: scripts from -e, files and standard input in order, the usage
// text, and exit status 2 for what it cannot run.
TEST(CliArguments, ScriptsUsageAndExitStatus) {
  // A script file holding just the LIBNAME, so that the rows below can place it before or after
  // other statements and show that the order of the arguments is the order of execution.
  const std::string libnameFile = writeFile("libname.zov", "libname pi PISYSTEM 'PISRV01';\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    int exit;
    std::string out;  // what standard output holds (a part of it)
    std::string err;  // what standard error holds (a part of it)
  };
  const std::string read = "print pi.SINUSOID(start='*-1h' end='*' hideflags=yes) obs=1;";
  // The exit status separates two kinds of failure. It is 1 when a statement failed, and later
  // statements still run; it is 2 when the command line or a script cannot be used at all. In the
  // first row "-" stands for standard input, whose text is "clear pi;", run after the file and the
  // -e text.
  const Case cases[] = {
      {"file, -e and standard input in the order given", {libnameFile, "-e", read, "-"}, "clear pi;", 0,
       "Tag,Timestamp,Value,Status\nSINUSOID,2026-01-01T11:00:00.000,62.941,OK\n", ""},
      {"a later statement runs after a failed one",
       {libnameFile, "-e", "print pi.NOSUCH;", "-e", read}, "", 1, "SINUSOID,2026-01-01T11:00:00.000",
       "ERROR: The table could not be opened."},
      {"a statement before the LIBNAME", {"-e", read, libnameFile}, "", 1, "", "libref PI is not assigned"},
      {"--help", {"--help"}, "", 0, "libname REF ENGINE", ""},
      {"unknown option", {"--bogus"}, "", 2, "", "zovhost: unknown option --bogus\nTry zovhost --help."},
      {"-e without statements", {"-e"}, "", 2, "", "-e needs statements"},
      {"--trace of an unknown switch", {"--trace=everything", "-e", read}, "", 2, "",
       "--trace takes routines, calls or both, not everything"},
      {"script file that is not there", {"no-such-script.zov"}, "", 2, "", "cannot read no-such-script.zov"},
      {"directory given as the script", {::testing::TempDir()}, "", 2, "", "cannot read " + ::testing::TempDir()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = runZovhost(c.args, {}, c.input);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_TRUE(has(r.out, c.out)) << r.out;
    EXPECT_TRUE(has(r.err, c.err)) << r.err;
    // A row may leave its expected output empty, and the search above then passes for any output.
    // For status 2 the output is therefore compared exactly: even a row with a usable -e text must
    // print nothing.
    if (c.exit == 2) {
      EXPECT_EQ(r.out, "") << "nothing ran";
    }
  }
  // The usage text names every statement, option and environment variable a user may need.
  std::string help = runZovhost({"--help"}, {}).out;
  for (const char* word : {"libname", "clear", "dir", "contents", "print", "table", "load", "obs=N", "-e",
                           "--trace", "routines", "calls", "--modules", "ZOV_PI_WEB_API=", "ZOV_PI_WEB_API_HOST",
                           "ZOV_PI_WEB_AUTH", "SSL_CERT_FILE", "--encoding", "latin1", "utf-8", "shift-jis",
                           "ZOV_SESSION_ENCODING", "Exit status"})
    EXPECT_TRUE(has(help, word)) << word;
  // Removed at the end because several of the rows above read the same file.
  std::remove(libnameFile.c_str());
}

// The native bridge's write side through the command line: load a CSV, read it back.
TEST(CliArguments, LoadThenPrintWithTheNativeBridge) {
  // The values 1.5 and 2.25 have exact binary forms, so they must come back digit for digit with
  // no rounding to allow for.
  const std::string values =
      writeFile("values.csv", "Timestamp,Value\n2026-01-01T09:00:00,1.5\n2026-01-01T10:00:00,2.25\n");
  // The load creates the point and the print after it reads it in the same run. In the load the
  // name LOADED.1 stands bare after the libref; in the print it is written as a quoted name.
  Outcome r = runZovhost({"-e", "libname pi PISYSTEM 'PISRV01';\nload pi.LOADED.1 from '" + values +
                                    "';\nprint pi.'LOADED.1'n(start='2026-01-01T08:00:00' end='*' hideflags=yes);"},
                         {});
  EXPECT_EQ(r.exit, 0) << r.err;
  // The load's line is a note: standard output holds the table alone.
  EXPECT_TRUE(has(r.err, "NOTE: 2 rows written to PI.LOADED.1 (created)\n")) << r.err;
  // An exact comparison, so a load message that strayed to standard output would fail here. The
  // start at 08:00 lies before both loaded values, so both are in the window.
  EXPECT_EQ(r.out,
            "Tag,Timestamp,Value,Status\n"
            "LOADED.1,2026-01-01T09:00:00.000,1.5,OK\n"
            "LOADED.1,2026-01-01T10:00:00.000,2.25,OK\n");
  std::remove(values.c_str());
}

TEST(CliArguments, PIAFTablesPrintColumnsAndRows) {
  // The last line is not part of the contents listing: it is the header of the print that follows.
  // With the rows appended, this string is the whole standard output of the two statements run
  // below.
  const std::string contents =
      "Number,Name,Type,Length,Format,Label\n"
      "1,Name,Char,256,$256.,\n"
      "2,Path,Char,256,$256.,\n"
      "3,ID,Char,36,$36.,\n"
      "4,Template,Char,256,$256.,\n"
      "5,Description,Char,256,$256.,\n"
      "Name,Path,ID,Template,Description\n";
  const std::string pumps =
      "Pump01,\\\\AFSRV01\\Plant\\Area1\\Pump01,00000000-0000-0000-0000-000000000001,Pump,Feed pump\n"
      "Pump02,\\\\AFSRV01\\Plant\\Area1\\Pump02,00000000-0000-0000-0000-000000000002,Pump,Spare pump\n";
  // The tank has no description, so its row ends with the comma before an empty field. It matches
  // '*' but not 'Pump*', which is what separates the two expected outputs.
  const std::string tank = "Tank01,\\\\AFSRV01\\Plant\\Area1\\Tank01,00000000-0000-0000-0000-000000000003,Tank,\n";
  // The pumps by a pattern, then every element as the plain command asks.
  const std::pair<std::string, std::string> prints[] = {{"name='Pump*'", contents + pumps},
                                                        {"name='*'", contents + pumps + tank}};
  Outcome r;
  for (const auto& [name, out] : prints) {
    SCOPED_TRACE(name);
    // The contents statement asks for '*' in both runs, and only the print uses the pattern under
    // test. The listed columns must therefore be the same whichever pattern selects the rows.
    r = runZovhost({"-e", "libname af PIAF 'AFSRV01' database='Plant'; contents af.ELEMENT(searchby=name "
                          "name='*'); print af.ELEMENT(searchby=name " + name + ");"},
                   {});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, out);
  }

  // Every table reads through the native stand-in, each with the options its kind needs.
  const std::string window = "searchby=name name='*' start='*-1h' end='*'";
  const std::pair<std::string, std::string> tables[] = {
      {"ELEMENT", "searchby=name name='*'"},
      {"ELEMENT_ATTRIBUTE", "searchby=name name='*'"},
      {"TSDATA_ATTRIBUTE", window + " datamodel=archive"},
      {"TSDATA_PIPOINT", window + " datamodel=archive"},
      {"TSDATA_SUMMARY", window},
      {"EVENTFRAME", window},
      {"EVENTFRAME_ATTRIBUTE", window},
      {"EVENTFRAME_TSDATA", window + " datamodel=archive"},
  };
  for (const auto& [table, options] : tables) {
    SCOPED_TRACE(table);
    r = runZovhost({"-e", "libname af PIAF 'AFSRV01' database='Plant'; print af." + table + "(" + options + ");"},
                   {});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_FALSE(has(r.err, "ERROR")) << r.err;
    // One newline belongs to the header, so at least two mean at least one row. Without this an
    // empty table would pass, since it is neither an error nor a failed exit.
    EXPECT_GE(std::count(r.out.begin(), r.out.end(), '\n'), 2) << "a header and rows\n" << r.out;
  }

  // A time-series table needs its time window.
  r = runZovhost({"-e", "libname af PIAF 'AFSRV01' database='Plant'; print af.TSDATA_ATTRIBUTE(searchby=name "
                        "name='*');"},
                 {});
  // All three messages are expected from one run: the missing DATAMODEL is filled in with a note,
  // while both START and END are reported, so the check of the options goes on after the first
  // missing one.
  EXPECT_NE(r.exit, 0);
  EXPECT_NE(r.err.find("No DATAMODEL was given: ARCHIVE is used."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Option START is required here."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Option END is required here."), std::string::npos) << r.err;
}

// ---- CSV files in: what print writes reads back --------------------------------------------

// The CSV text with every line's first field (the Tag column) set to tag.
std::string withTag(const std::string& csv, const std::string& tag) {
  // Turns the print of one point into the print expected of its copy. With the tag COPY.NUMBERS
  // the line "SINUSOID,t,1" becomes "COPY.NUMBERS,t,1", and everything from the first comma on is
  // left as it is.
  std::string result;
  for (size_t at = 0; at < csv.size();) {
    size_t end = csv.find('\n', at);
    if (end == std::string::npos) end = csv.size();
    std::string line = csv.substr(at, end - at);
    size_t comma = line.find(',');
    // The line at position 0 is the header and keeps its column name. A line without a comma has
    // no separate first field and is passed through unchanged.
    result += (at == 0 || comma == std::string::npos ? line : tag + line.substr(comma)) + "\n";
    at = end + 1;
  }
  return result;
}

// print of a point, load of that output into a new point of the native stand-in, print of the
// new point: the same rows, numbers and texts alike, flags and all.
TEST(CliCsv, PrintedValuesLoadBackIntoANewPoint) {
  // The two points cover a numeric and a text value column, which take different ways through the
  // CSV file.
  struct Case {
    std::string point, copy;
    size_t rows;  // printed rows, so that an empty read cannot pass
  };
  // Each copy has a name of its own, so that the load reports the point as created.
  const Case cases[] = {{"SINUSOID", "COPY.NUMBERS", 13}, {"CDM158", "COPY.TEXTS", 4}};
  const std::string lib = "libname pi PISYSTEM 'PISRV01';\n";
  // The same window is used for both prints; any other choice for the second would make the rows
  // differ for reasons unrelated to the load.
  const std::string window = "(start='2026-01-01T00:00:00' end='2026-01-01T12:00:00')";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    Outcome first = runZovhost({"-e", lib + "print pi." + c.point + window + ";"}, {});
    // Fatal, unlike most checks here, because the rest of the round trip would work on a table
    // that was never printed. The same holds for the row count that follows, where the 1 added is
    // the header line.
    ASSERT_EQ(first.exit, 0) << first.err;
    ASSERT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), static_cast<long>(c.rows + 1))
        << first.out;
    // Standard output is stored byte for byte, header and flag columns included, so the load has
    // to accept exactly what print writes.
    const std::string printed = writeFile("printed.csv", first.out);
    Outcome again = runZovhost({"-e", lib + "load pi." + c.copy + " from '" + printed + "';\nprint pi.'" +
                                          c.copy + "'n" + window + ";"},
                               {});
    EXPECT_EQ(again.exit, 0) << again.err;
    EXPECT_TRUE(has(again.err, "NOTE: " + std::to_string(c.rows) + " rows written to PI." + c.copy +
                                   " (created)\n"))
        << again.err;
    // The flags were not hidden, so they are part of this comparison too: they must survive the
    // way through the file and the new point.
    EXPECT_EQ(again.out, withTag(first.out, c.copy));
    std::remove(printed.c_str());
  }
}

// A TAGLIST table written by hand, without marks, with a byte order mark and CRLF lines, reads
// as the same table with its marks.
TEST(CliCsv, UnmarkedTaglistReadsAsAMarkedOne) {
  const std::string read = "print pi.PICOMP(taglist=work.tags start='2026-01-01T00:00:00' "
                           "end='2026-01-01T06:00:00' hideflags=yes);";
  // One output per file, compared at the end. The path is the same for both files, so the script
  // text does not differ between the runs.
  std::string outputs[2];
  // The second file differs from the first in four ways at once: a byte order mark, a header
  // without the $ mark, CRLF line ends and a quoted value. If one of them were kept as data, a tag
  // would not match its point.
  const std::string files[] = {"TAG$\nSINUSOID\nCDT158\n", "\xEF\xBB\xBFTAG\r\nSINUSOID\r\n\"CDT158\"\r\n"};
  for (int i = 0; i < 2; ++i) {
    const std::string path = writeFile("taglist.csv", files[i]);
    Outcome r = runZovhost({"-e", "libname pi PISYSTEM 'PISRV01';\ntable work.tags from '" + path + "';\n" + read}, {});
    EXPECT_EQ(r.exit, 0) << r.err;
    outputs[i] = r.out;
    std::remove(path.c_str());
  }
  // Checked on the first output before the two are compared, because two empty outputs would be
  // equal as well. The leading newline asks for the tag at the start of a row.
  EXPECT_TRUE(has(outputs[0], "\nSINUSOID,") && has(outputs[0], "\nCDT158,")) << outputs[0];
  EXPECT_EQ(outputs[1], outputs[0]);
}

// A file that is no table fails its statement, with the file's line and what is wrong there.
TEST(CliCsv, MalformedFilesSayWhatIsWrong) {
  // The same complaints are tried through both table and load, since each of these statements
  // reads a CSV file.
  struct Case {
    std::string statement;  // table or load, of the file
    std::string text;
    std::string complaint;  // 'P' stands for the file's name
  };
  const Case cases[] = {
      {"table work.tags", "tag,start,count\nSINUSOID,2026-01-01T00:00:00,3\nCDT158,2\n",
       "line 3 of 'P' has 2 fields, the header has 3"},
      {"load pi.NEVER.MADE", "Timestamp,Value\n2026-01-01T09:00:00,1.5\n\n2026-01-01T10:00:00\n",
       "line 4 of 'P' has 1 field, the header has 2"},
      {"table work.tags", "SINUSOID,2026-01-01T00:00:00\n",
       "the first line of 'P' holds values (2026-01-01T00:00:00), not column names"},
      {"load pi.NEVER.MADE", "2026-01-01T09:00:00,1.5\n",
       "the first line of 'P' holds values (2026-01-01T09:00:00), not column names"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = writeFile("malformed.csv", c.text);
    std::string complaint = c.complaint;
    // The path is known only after the file is written, so it is filled in here. The three
    // characters replaced are P and its two quotes. A complaint without 'P' would make the search
    // return npos and replace throw, so every row must contain it.
    complaint.replace(complaint.find("'P'"), 3, "'" + path + "'");
    Outcome r = runZovhost({"-e", "libname pi PISYSTEM 'PISRV01';\n" + c.statement + " from '" + path + "';"}, {});
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_TRUE(has(r.err, complaint)) << r.err;
    // The first line or the first rows may be well formed, yet a failed statement must leave
    // standard output empty.
    EXPECT_EQ(r.out, "") << "nothing was written";
    std::remove(path.c_str());
  }
}

// The lines of text that start with prefix.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  // Splits at newlines and keeps the matching lines without them, in their order in the text.
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find('\n', at), text.size());
    // If fewer characters remain than the prefix has, the comparison covers just those and comes
    // out unequal, so a short last line needs no test of its own.
    if (text.compare(at, prefix.size(), prefix) == 0) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Each printed table is introduced on standard error by its statement, on one line as written,
// so that standard output holds the tables alone; a print that opens no table introduces none.
TEST_F(Cli, EachPrintedTableIsIntroducedByItsStatement) {
  const std::string w = sampleWindow;
  // The three prints differ in layout on purpose. The first goes on over a newline and four blanks
  // before obs=1, the second fails, and the third has two blanks inside its parentheses.
  Outcome r = runZovhost({"-e", libname() + "print pi.'Lab1.Sample'n(" + w + ")\n    obs=1;\n" +
                                    "print pi.NOSUCH;\n" +
                                    "print pi.PIPOINT(tagfilter='Lab1.Sample*'  hideflags=yes) obs=1;"},
                         web());
  EXPECT_EQ(r.exit, 1) << r.err;
  // The line break and the indent after it are folded into one blank, while the two blanks inside
  // the parentheses stay as written. The failed print must be missing, and comparing the whole
  // list would also reveal any additional introduction.
  EXPECT_EQ(linesStartingWith(r.err, "NOTE: print"),
            (std::vector<std::string>{
                "NOTE: print pi.'Lab1.Sample'n(" + w + ") obs=1;",
                "NOTE: print pi.PIPOINT(tagfilter='Lab1.Sample*'  hideflags=yes) obs=1;"}))
      << r.err;
  // A search backwards that may start only at position 0 asks whether the output begins with the
  // header, so nothing may stand before the first table.
  EXPECT_EQ(r.out.rfind(recordedHeader, 0), 0u) << r.out;
  EXPECT_FALSE(has(r.out, "NOTE")) << r.out;
  EXPECT_FALSE(has(r.out, "print ")) << r.out;
}

// Messages a user can act on: what failed, where in the script, and what to do, without the
// host's or the modules' inner names.
TEST_F(Cli, MessagesSayWhereAndWhatToDo) {
  const std::string lib = libname();
  const std::string w = sampleWindow;
  const std::string script = writeFile("two.zov", lib + "print pi.NOSUCH;\n");
  // The unknown point stands first in this list and last in the next one. Both orders must name
  // the point, so the message cannot depend on whether a known point was already read.
  const std::string unknownFirst = writeFile("unknown_first.csv", "TAG$\nNoSuch.Point\nLab1.Sample\n");
  const std::string unknownLast = writeFile("unknown_last.csv", "TAG$\nLab1.Sample\nNoSuch.Point\n");
  const std::string closed = "libname pi PISYSTEM 'PISRV01' host='127.0.0.1' port=" +
                             std::to_string(closedPort()) + ";";
  const std::string notFound = "ERROR: PI Point not found '\\\\PISRV01\\NoSuch.Point'.";
  const std::string afLib = "libname af PIAF 'AFSRV01' host='127.0.0.1' port=" + std::to_string(sim->port()) +
                            " database='Plant';\n";
  // The member has hides the function of that name only inside this struct; the loop below still
  // calls the function. The second list is optional, as many rows have nothing to exclude.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;      // on top of the web bridge's
    int exit;
    std::vector<std::string> has;      // pieces standard error holds
    std::vector<std::string> hasNot{};  // pieces it must not hold
  };
  const Case cases[] = {
      {"a journal's text without the journal's or the routine's name", {"-e", closed}, {}, 1,
       {"ERROR: GET request failed: The web server could not be reached. ("},
       {"temp journal", "ZOVPINET("}},
      {"--trace shows who wrote it", {"--trace=calls", "-e", closed}, {}, 1,
       {"ERROR: temp journal: ZOVPINET(restAPIGet): GET request failed: The web server could not be reached."}},
      {"a trust store file that is not there", {"-e", lib}, {"SSL_CERT_FILE=/no/such/ca.pem"}, 1,
       {"the trust store file /no/such/ca.pem named by SSL_CERT_FILE could not be read "
        "(No such file or directory).",
        "ERROR: The library could not be assigned."},
       {"not accepted"}},
      {"a trust store that is a directory", {"-e", lib}, {"SSL_CERT_FILE", "CURL_CA_BUNDLE=/"}, 1,
       {"the trust store file / named by CURL_CA_BUNDLE could not be read (it is a directory)."},
       {"not accepted"}},
      {"a time the server cannot read, said once", {"-e", lib + "print pi.'Lab1.Sample'n(start='x');"}, {}, 1,
       {"ERROR: Cannot parse the time 'x' of startTime.\n"}},
      {"informational lines are notes",
       {"-e", lib + "table work.t from '" + tags + "'; print pi.PICOMP(taglist=work.t " + w + ");"}, {}, 0,
       {"NOTE: PI Web API host: 127.0.0.1.\n", "NOTE: 2 PI points were read.\n"}},
      {"a failed statement follows its file and line", {script}, {}, 1,
       {"zovhost: " + script + ":2: print statement:\nERROR: The PI bridge could not run the request:"}},
      {"each -e counted on its own", {"-e", lib, "-e", "\nprint pi.NOSUCH;", "-e", "dir nolib;"}, {}, 1,
       {"zovhost: -e #2:2: print statement:\nERROR:", "zovhost: -e #3:1: libref NOLIB is not assigned"},
       {"-e #1:"}},
      {"PICOMP without TAGLIST reads a point of that name and says what TAGLIST does",
       {"-e", lib + "print pi.PICOMP(" + w + ");"}, {}, 1,
       {"ERROR: PI Point not found '\\\\PISRV01\\PICOMP'.",
        "NOTE: PICOMP without TAGLIST= reads the PI point of that name; give TAGLIST="}},
      {"PICOMP_SUMMARY alike", {"-e", lib + "print pi.PICOMP_SUMMARY(" + w + ");"}, {}, 1,
       {"NOTE: PICOMP_SUMMARY without TAGLIST= reads the PI point of that name"}},
      {"an unknown TAGLIST point before a known one is named",
       {"-e", lib + "table work.t from '" + unknownFirst + "'; print pi.PICOMP(taglist=work.t " + w + ");"}, {}, 1,
       {notFound}, {"No PI POINTS found in TAGLIST", "TAGLIST= reads"}},
      {"an unknown TAGLIST point after a known one is named",
       {"-e", lib + "table work.t from '" + unknownLast + "'; print pi.PICOMP_SUMMARY(taglist=work.t " + w + ");"},
       {}, 1, {notFound}, {"No PI POINTS found in TAGLIST"}},
      {"load through PI Web API keeps the bridge's text and says the bridge does not write",
       {"-e", lib + "load pi.NEWPOINT from '" + values + "';"}, {}, 1,
       {"ERROR: Vantrel does not support tag creation using PI Web API.",
        "NOTE: The PI Web API bridge does not write PI points; load needs the native bridge"}},
      {"a timeout that is no number is a warning", {"-e", lib}, {"ZOV_REST_CONNECT_TIMEOUT=soon"}, 0,
       {"WARNING: ZOV_REST_CONNECT_TIMEOUT=soon is not a number of seconds; the default 30 s is used.\n"}},
      {"a prompt without a terminal says so", {"-e", lib + "libname q PISYSTEM 'PISRV01' host='127.0.0.1' "
       "port=" + std::to_string(sim->port()) + " dbprompt=yes; dir q;"}, {}, 1,
       {"NOTE: No terminal is there to ask on", "ERROR: The connection prompt was cancelled."}},
      {"the REST trace reaches standard error", {"-e", lib}, {"ZOV_QKEREST_TRACE=YES"}, 0,
       {"qkerest: GET https://127.0.0.1:" + std::to_string(sim->port()) + "/", "qkerest: HTTP 200\n"}},
      {"an engine's note is a note", {"-e", afLib + "print af.TSDATA_ATTRIBUTE(searchby=name name='Pump*' " + w +
       ") obs=1;"}, {}, 0, {"NOTE: No DATAMODEL was given: ARCHIVE is used.\n"}},
      {"an AF failure shows the bridge's text alone",
       {"-e", afLib + "print af.EVENTFRAME(searchby=path path='\\\\AFSRV01\\Plant\\EventFrames[Nope]');"}, {}, 1,
       {"zovhost: -e #1:2: print statement:\n"
        "ERROR: The AF bridge could not run the action OPEN_TABLE:\n"
        "ERROR: Object for path '\\\\AFSRV01\\Plant\\EventFrames[Nope]' was not found.\n"
        "ERROR: The options of the table are not valid here.\n"
        "ERROR: The table could not be opened.\n"},
       {"Status 0x"}},
      {"an address names no AF server before any request",
       {"-e", "libname af PIAF host='127.0.0.1' port=" + std::to_string(sim->port()) + " database='Plant';"},
       {"ZOV_QKEREST_TRACE=YES"}, 1,
       {"ERROR: The AF bridge could not connect to the AF server:\n"
        "ERROR: The host '127.0.0.1' is an IP address, which names no AF server: give the server with SERVER= "
        "or in the LIBNAME path.\n"
        "ERROR: The library could not be assigned.\n"},
       {"qkerest: GET"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows that name another trust store rely on their entries coming after the CA file set by
    // web(). One of them takes SSL_CERT_FILE away by its bare name, so that CURL_CA_BUNDLE is the
    // variable in effect.
    Outcome r = runZovhost(c.args, web(c.env));
    EXPECT_EQ(r.exit, c.exit) << r.err;
    for (const std::string& piece : c.has) EXPECT_TRUE(has(r.err, piece)) << piece << "\n" << r.err;
    // The absent pieces carry the point of several rows. For the AF server given as an address,
    // the REST trace is switched on and must show no GET, which proves that the refusal came
    // before any request was sent.
    for (const std::string& piece : c.hasNot) EXPECT_FALSE(has(r.err, piece)) << piece << "\n" << r.err;
  }
  // Removes the files made by this test. The shared tags and values files belong to the suite and
  // have to stay for the other cases.
  for (const std::string& file : {script, unknownFirst, unknownLast}) std::remove(file.c_str());
}

// ---- text encodings: the terminal speaks UTF-8, the session Latin-1 unless chosen otherwise ----

const char utf8Locale[] = "LC_ALL=C.UTF-8";

// A simulator whose user, points and values are not all ASCII; the scripts are UTF-8 files as a
// UTF-8 terminal's editor writes them.
class CliEncoding : public ::testing::Test {
 protected:
  // No clock is pinned here, because the cases that read values give absolute times. The server
  // demands Basic authentication with a password that is not ASCII, so every successful connection
  // of this suite also shows that the password was converted correctly.
  static void SetUpTestSuite() {
    // The scenario is UTF-8, as JSON is; the source file is UTF-8 too.
    sim = new SimulatorProcess({.scenario = R"({"auth": {"methods": ["Basic"],
        "users": [{"name": "PIDOM\\piuser", "password": "pässword"}]},
      "dataServers": [{"name": "PISRV01", "points": [
        {"name": "Température", "values": [{"time": "2024-03-01T00:00:00Z", "value": 21.5},
                                           {"time": "2024-03-01T01:00:00Z", "value": 22}]},
        {"name": "SINUSOID", "values": [{"time": "2024-03-01T00:30:00Z", "value": 50}]},
        {"name": "Note", "pointType": "String",
         "values": [{"time": "2024-03-01T00:30:00Z", "value": "Pompe arrêtée"}]}]}]})"});
    // The accented letter is spelled as its two UTF-8 bytes, which keeps the file's content
    // independent of how the compiler treats non-ASCII literals.
    tags = writeFile("utf8_tags.csv", "TAG$\nTemp\xC3\xA9rature\nSINUSOID\n");
    bomTags = writeFile("bom_tags.csv", "\xEF\xBB\xBFTAG\r\nTemp\xC3\xA9rature\r\nSINUSOID\r\n");
  }
  static void TearDownTestSuite() {
    // Non-fatal, so that the simulator object and both files are still released after a bad end.
    EXPECT_EQ(sim->stop(), 0) << sim->errorOutput();
    delete sim;
    sim = nullptr;
    std::remove(tags.c_str());
    std::remove(bomTags.c_str());
  }
  static std::string libname() {
    // The password is given in UTF-8 bytes, as a terminal in that encoding would supply it. The
    // server's scenario holds the same text, so what passes through a Latin-1 session has to
    // arrive there as UTF-8 again.
    return "libname pi PISYSTEM 'PISRV01' host='127.0.0.1' port=" + std::to_string(sim->port()) +
           " domain=PIDOM user=piuser password='p\xC3\xA4ssword';\n";
  }
  static std::vector<std::string> web(std::vector<std::string> more = {}) {
    // Besides the web settings the child is given a UTF-8 locale, which determines how it reads
    // its scripts and CSV files and writes its output. A row's own entries come after these.
    more.insert(more.begin(), {"ZOV_PI_WEB_API=YES", "SSL_CERT_FILE=" + sim->caFile(), utf8Locale});
    return more;
  }

  static SimulatorProcess* sim;
  static std::string tags;     // a TAGLIST table's CSV in UTF-8: Température, SINUSOID
  static std::string bomTags;  // the same with a byte order mark, unmarked, CRLF lines
};
SimulatorProcess* CliEncoding::sim = nullptr;
std::string CliEncoding::tags;
std::string CliEncoding::bomTags;

// Two hours that hold every value of the scenario. The flags are hidden to keep the expected rows
// short.
const char encodingWindow[] = "start='2024-03-01T00:00:00Z' end='2024-03-01T02:00:00Z' hideflags=yes";

// The password, a member name and a TAGLIST row out of a UTF-8 script, and the tables back in
// UTF-8 bytes; the default session is Latin-1, the multibyte one reads through TAGLIST.
TEST_F(CliEncoding, NonAsciiTextReadsEndToEnd) {
  const std::string w = encodingWindow;
  // Quoted as a name because of the accented letter. The rows with a UTF-8 session leave this
  // statement out and reach the same point through TAGLIST.
  const std::string member = "print pi.'Temp\xC3\xA9rature'n(" + w + ");\n";
  const std::string taglist =
      "table work.tags from '" + tags + "';\nprint pi.PICOMP(taglist=work.tags " + w + ");\n";
  const std::string memberRows =
      "Tag,Timestamp,Value,Status\n"
      "Temp\xC3\xA9rature,2024-03-01T00:00:00.000,21.5,OK\n"
      "Temp\xC3\xA9rature,2024-03-01T01:00:00.000,22,OK\n";
  // The rows come point by point in the order of the list, not by time: SINUSOID's value of 00:30
  // follows both values of the other point.
  const std::string taglistRows =
      "Tag,Timestamp,Value,Status\n"
      "Temp\xC3\xA9rature,2024-03-01T00:00:00.000,21.5,OK\n"
      "Temp\xC3\xA9rature,2024-03-01T01:00:00.000,22,OK\n"
      "SINUSOID,2024-03-01T00:30:00.000,50,OK\n";
  const std::string note = "print pi.Note(" + w + ");\n";  // a text value that is not ASCII
  // The literal is split before the final "e" because a hexadecimal escape takes every hex digit
  // that follows; unsplit, \xA9 and e would be read as one oversized escape.
  const std::string noteRows =
      "Tag,Timestamp,Value,Status\nNote,2024-03-01T00:30:00.000,Pompe arr\xC3\xAAt\xC3\xA9" "e,OK\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;  // a "FILE:" argument is that text written to a script file
    std::vector<std::string> env;
    std::string out;
  };
  // Each row lists its tables in the order of its statements. The last two concern the choice of
  // the session encoding: the variable alone selects UTF-8, and when option and variable disagree,
  // the option decides.
  const Case cases[] = {
      {"the default session: password, member name and TAGLIST row",
       {"FILE:" + libname() + member + taglist + note}, {}, memberRows + taglistRows + noteRows},
      {"-e texts alike", {"-e", libname(), "-e", member}, {}, memberRows},
      {"a CSV file with a byte order mark", {"-e", libname(), "-e", "table work.tags from '" + bomTags + "';",
       "-e", "print pi.PICOMP(taglist=work.tags " + w + ");"}, {}, taglistRows},
      {"a UTF-8 session: password and TAGLIST row", {"--encoding", "utf-8", "FILE:" + libname() + taglist + note},
       {}, taglistRows + noteRows},
      {"the variable chooses it", {"FILE:" + libname() + taglist}, {"ZOV_SESSION_ENCODING=UTF-8"}, taglistRows},
      {"the option wins over the variable", {"--encoding=utf-8", "FILE:" + libname() + taglist},
       {"ZOV_SESSION_ENCODING=shift-jis"}, taglistRows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args, files;
    for (const std::string& a : c.args) {
      // The marker has five characters, and what follows them is written out as a script whose
      // path then takes the argument's place. Other arguments pass through unchanged.
      if (a.rfind("FILE:", 0) != 0) {
        args.push_back(a);
        continue;
      }
      // The number of files written so far is read before the new one is added, so the names count
      // up from 0 and two scripts in one row would not overwrite each other.
      files.push_back(writeFile("utf8_" + std::to_string(files.size()) + ".zov", a.substr(5)));
      args.push_back(files.back());
    }
    Outcome r = runZovhost(args, web(c.env));
    EXPECT_EQ(r.exit, 0) << r.err;
    // Tables follow each other on standard output without a separator, which is why the expected
    // text is a plain concatenation.
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(has(r.err, "ERROR:")) << r.err;
    // Searches for the ASCII tail of the password, so it would be found in the log whichever
    // encoding the accented letter before it was written in.
    EXPECT_FALSE(has(r.err, "ssword")) << "the password never reaches the log";
    for (const std::string& f : files) std::remove(f.c_str());
  }
}

// The log is shown in the terminal's encoding too: the bridge's messages, the host's own
// complaints and the notes that introduce tables.
TEST_F(CliEncoding, TheLogIsInTheTerminalsEncoding) {
  // Three -e texts for three sources of log text: the bridge's message on an unknown point, the
  // host's own complaint on an unknown libref, and the introduction of a table that does open.
  Outcome r = runZovhost({"-e", libname() + "print pi.'Temp\xC3\xA9ratur'n;", "-e", "dir Temp\xC3\xA9ratur;", "-e",
                          "print pi.'Temp\xC3\xA9rature'n(" + std::string(encodingWindow) + ") obs=1;"},
                         web());
  EXPECT_EQ(r.exit, 1);
  // The libref is shown in capitals, and the accented letter is raised with the rest: bytes C3 A9
  // in the script become C3 89 in the message. A conversion that handled ASCII alone would leave
  // it small.
  for (const std::string& line : std::vector<std::string>{
           "zovhost: -e #1:2: print statement:\nERROR: The PI bridge could not run the request:\n",
        "ERROR: PI Point not found '\\\\PISRV01\\Temp\xC3\xA9ratur'.\n",
        "zovhost: -e #2:1: libref TEMP\xC3\xA9RATUR is not assigned\n",
        "NOTE: print pi.'Temp\xC3\xA9rature'n(" + std::string(encodingWindow) + ") obs=1;\n"})
    EXPECT_TRUE(has(r.err, line)) << line << "\n" << r.err;
}

// A UTF-8 CSV loads into a new point of the native stand-in, its name and text as written.
TEST(CliEncodingNative, LoadedTextReadsBackAsWritten) {
  // The header marks the value column with $, which makes it a text column. The literal is split
  // before the last "e" to end the escape in front of it.
  const std::string values =
      writeFile("utf8_values.csv", "Timestamp,Value$\n2026-01-01T09:00:00,Pompe arr\xC3\xAAt\xC3\xA9" "e\n");
  const std::string script = "libname pi PISYSTEM 'PISRV01';\nload pi.NOTE.\xC3\x89 from '" + values +
                             "';\nprint pi.'NOTE.\xC3\x89'n(start='2026-01-01T08:00:00' end='*' hideflags=yes);";
  // No session encoding is chosen, so the name and the text pass through the Latin-1 default,
  // where each accented letter is one byte, and have to come out as two bytes again.
  Outcome r = runZovhost({"-e", script}, {utf8Locale});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(has(r.err, "NOTE: 1 row written to PI.NOTE.\xC3\x89 (created)\n")) << r.err;
  // The bytes in the point's name and in its text must equal those of the script and the CSV file;
  // a double conversion would show here as extra bytes.
  EXPECT_EQ(r.out,
            "Tag,Timestamp,Value,Status\n"
            "NOTE.\xC3\x89,2026-01-01T09:00:00.000,Pompe arr\xC3\xAAt\xC3\xA9" "e,OK\n");
  std::remove(values.c_str());
}

// Text the session encoding cannot hold, or that is not the locale's, is named with its place; a
// script's stops everything before it runs (exit 2), a CSV file's its statement (exit 1).
TEST(CliEncodingErrors, WhatCannotBeHeldIsNamedWithItsPlace) {
  const std::string script = writeFile("kanji.zov", "libname pi PISYSTEM 'PISRV01';\nprint pi.'\xE6\x97\xA5'n;\n");
  // A lone E9 is an accented letter in Latin-1. In UTF-8 it opens a sequence of three bytes, and
  // the letter r after it cannot continue one, so the text is rejected at this byte.
  const std::string latin1Script = writeFile("latin1.zov", "print pi.'Temp\xE9rature'n;\n");
  const std::string csv = writeFile("kanji.csv", "TAG$\nSINUSOID\n\xE6\x97\xA5\n");
  const std::string values = writeFile("kanji_values.csv", "Timestamp,Value$\n2026-01-01T09:00:00,\xE6\x97\xA5\n");
  const std::string accent = writeFile("accent.csv", "TAG$\nTemp\xC3\xA9rature\n");
  // Built by length, since a NUL written inside a string literal would end the text when the
  // literal is turned into a string.
  const std::string nul(1, '\0');
  const std::string nulScript =
      writeFile("nul.zov", "libname pi PISYSTEM;\nprint pi.SINUSOID(tagfilter='SINUSOID" + nul + "zzz');\n");
  const std::string nulCsv = writeFile("nul.csv", "TAG$\nSINUSOID" + nul + "zzz\n");
  const std::string latin1Csv = writeFile("latin1.csv", "TAG$\nSINUSOID\nTemp\xE9rature\n");
  const std::string lib = "libname pi PISYSTEM 'PISRV01';\n";
  // The common end of several messages. It names the way out as well as the problem, and the rows
  // put the place and the character in front of it.
  const std::string notHeld = " is not in the session encoding latin1; --encoding utf-8 holds every character\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exit;
    std::string err;  // a line of standard error
  };
  // The status tells when the text is read. Scripts are converted before anything runs, so a bad
  // one gives 2; a CSV file is opened by its statement, so a bad one gives 1. Wrong names for the
  // encoding, from option or variable, also give 2.
  const Case cases[] = {
      {"a script file's line", {script}, {}, 2,
       "zovhost: " + script + ":2: the character U+65E5 (\xE6\x97\xA5)" + notHeld},
      {"an -e text counts on its own", {"-e", lib, "-e", "\n\ndir \xE6\x97\xA5;"}, {}, 2,
       "zovhost: -e #2:3: the character U+65E5 (\xE6\x97\xA5)" + notHeld},
      {"a TAGLIST file's line", {"-e", "\ntable work.tags from '" + csv + "';"}, {}, 1,
       "zovhost: -e #1:2: line 3 of '" + csv + "': the character U+65E5 (\xE6\x97\xA5)" + notHeld},
      {"a load file's line", {"-e", lib + "load pi.NEVER.MADE from '" + values + "';"}, {}, 1,
       "zovhost: -e #1:2: line 2 of '" + values + "': the character U+65E5 (\xE6\x97\xA5)" + notHeld},
      {"Shift-JIS has no accented Latin letters",
       {"--encoding", "shift-jis", "-e", "table work.tags from '" + accent + "';"}, {}, 1,
       "line 2 of '" + accent + "': the character U+00E9 (\xC3\xA9) is not in the session encoding shift-jis;"},
      {"Latin-1 bytes on a UTF-8 terminal", {latin1Script}, {}, 2,
       "zovhost: " + latin1Script + ":1: the byte 0xE9 does not read as UTF-8, the locale's encoding"},
      {"Latin-1 bytes in a UTF-8 session", {"--encoding", "utf-8", latin1Script}, {}, 2,
       "zovhost: " + latin1Script + ":1: the byte 0xE9 does not read as UTF-8, the locale's encoding"},
      {"Latin-1 bytes in a UTF-8 session's TAGLIST file",
       {"--encoding", "utf-8", "-e", "table work.tags from '" + latin1Csv + "';"}, {}, 1,
       "line 3 of '" + latin1Csv + "': the byte 0xE9 does not read as UTF-8"},
      {"a NUL byte in a script", {nulScript}, {}, 2,
       "zovhost: " + nulScript + ":2: the byte 0x00 (NUL) cannot be part of the text\n"},
      {"a NUL byte in a UTF-8 session's script", {"--encoding", "utf-8", nulScript}, {}, 2,
       "zovhost: " + nulScript + ":2: the byte 0x00 (NUL)"},
      {"a NUL byte in a TAGLIST file", {"-e", "table work.tags from '" + nulCsv + "';"}, {}, 1,
       "line 2 of '" + nulCsv + "': the byte 0x00 (NUL) cannot be part of the text"},
      {"an encoding not offered", {"--encoding", "ebcdic", "-e", lib}, {}, 2,
       "zovhost: --encoding takes latin1, utf-8 or shift-jis, not ebcdic\nTry zovhost --help.\n"},
      {"--encoding without a name", {"-e", lib, "--encoding"}, {}, 2,
       "zovhost: --encoding needs latin1, utf-8 or shift-jis"},
      {"a variable not offered", {"-e", lib}, {"ZOV_SESSION_ENCODING=latin-9"}, 2,
       "zovhost: ZOV_SESSION_ENCODING=latin-9 is not latin1, utf-8 or shift-jis\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = c.env;
    // All rows run in a UTF-8 locale, including those whose files hold Latin-1 bytes; that
    // mismatch is what they test.
    env.push_back(utf8Locale);
    Outcome r = runZovhost(c.args, env);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_TRUE(has(r.err, c.err)) << r.err;
    // No row may leave a partial table behind, whether it was stopped at the start or at a
    // statement.
    EXPECT_EQ(r.out, "");
    // Assigning a library writes notes to the log, so the absence of any NOTE: shows that not even
    // the valid statements ahead of the bad text were run.
    if (c.exit == 2) {
      EXPECT_FALSE(has(r.err, "NOTE:")) << "nothing ran: " << r.err;
    }
  }
  for (const std::string& f : {script, latin1Script, csv, values, accent, nulScript, nulCsv, latin1Csv})
    std::remove(f.c_str());
}

}  // namespace
