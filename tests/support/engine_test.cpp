// The engine core's shared steps over each engine's EngineSpec, one row per engine: start
// without a bridge, the vector check, the bridge binding and its failures, the end that leaves
// no pool, and the open's ways out over its TableSpec. An engine joins the table with its specs
// and what its stand-in bridge can do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "afeng/engine.h"
#include "frame/hostcall.h"
#include "host/services.h"
#include "pieng/engine.h"
#include "pieng/table.h"
#include "support/engine.h"
#include "support/opentable.h"
#include "support/optiontable.h"
#include "tests/common/host_fixture.h"
#include "tests/common/native_bridge.h"

namespace {

// One engine's specs together with the numbers its tests expect. The numbers are written out here
// rather than taken from the spec, so that an unintended change to a spec makes a test fail.
struct EngineRow {
  const char* label;
  const EngineSpec* spec;
  size_t routines;        // slots a start fills
  size_t recordBytes;     // the engine's library record
  bool afBridge;          // binds zovafnat (else zovpinat)
  // A function rather than a stored pointer, because the global changes when a start binds a
  // bridge and has to be read after that.
  const void* (*bound)(); // the engine's global bridge pointer
  const TableSpec* tables;
};

// What the bind cases script of either native stand-in: both control tables have these.
struct NativeScripts {
  void (*reset)();
  void (*emptyWords)(uint32_t mask);
  // Null makes the bridge's init fail without giving a text.
  void (*failInit)(const char16_t* text);
};
// The two control tables are separate types that share member names; the template picks those
// members and lets the cases run over either one.
template <class Control>
NativeScripts scriptsOf(const Control* c) {
  return {c->reset, c->emptyWords, c->failInit};
}

// GoogleTest finds this by argument lookup and prints the label instead of the bytes of the row.
void PrintTo(const EngineRow& row, std::ostream* out) { *out << row.label; }

// The rows are built on the first call, which comes from the suite instantiation at the end.
const std::vector<EngineRow>& engineRows() {
  static const std::vector<EngineRow> rows = {
      {"PISYSTEM", &piEngineSpec, 33, sizeof(LibrefConnection), false,
       [] { return static_cast<const void*>(boundBridgeVector); }, &piTableSpec},
      {"PIAF", &afEngineSpec, 24, sizeof(af::LibrefConnection), true,
       [] { return static_cast<const void*>(af::boundAFBridgeVector); },
       &af::afTableSpec},
  };
  return rows;
}

// The host records text arguments with their terminator, so an expected value needs one as well.
std::string text(const std::string& s) { return s + '\0'; }

size_t filledSlots(const EngineVector* vector) {
  size_t n = 0;
  for (void* s : vector->slots) n += s != nullptr;
  return n;
}

class EngineCore : public HostFixture, public ::testing::WithParamInterface<EngineRow> {
 protected:
  // Unset before each test, so that no start here sees a value for this variable.
  void SetUp() override {
    HostFixture::SetUp();
    host.unsetEnv("ZOV_PI_WEB_API");
  }
  // Tests that never loaded a bridge leave the handle null. Comparing the violations with an empty
  // list makes a failure print them.
  void TearDown() override {
    if (bridgeModule) host.unloadModule(bridgeModule);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
  }

  const EngineSpec& spec() const { return *GetParam().spec; }

  // startStatus is both input and output: the engine reads the incoming value through
  // registration.status and writes there too. The registration is reset each time, so after a
  // failed start the engine pointer is null and not the previous instance.
  StatusCode start(int32_t incoming = 0) {
    startStatus = incoming;
    registration = EngineRegistration{};
    registration.status = &startStatus;
    StatusCode rc = startEngine(spec(), &registration);
    engine = static_cast<EngineInstance*>(registration.instance);
    return rc;
  }

  // rfind with position 0 can match only at the start of the line, so it serves as a prefix test.
  std::vector<std::string> emptyWordLines() const {
    std::vector<std::string> lines;
    for (const auto& line : host.logLines())
      if (line.text.rfind("ERROR: NULL function pointer", 0) == 0) lines.push_back(line.text);
    return lines;
  }

  EngineRegistration registration{};
  int32_t startStatus = 0;
  EngineInstance* engine = nullptr;
  void* bridgeModule = nullptr;
};

TEST_P(EngineCore, StartWithoutBridgeFillsTheRoutineTableAndEndLeavesNoPool) {
  host.setTrace(true, false);
  ASSERT_EQ(start(engineStartNoBridge), statusOk);
  ASSERT_NE(engine, nullptr);
  // The field is compared over its fixed eight characters and not as a terminated string.
  EXPECT_EQ(std::string(engine->engineName, 8), std::string(spec().engineName, 8));
  EXPECT_EQ(engine->webMode, 0u);
  EXPECT_EQ(engine->bridgeModule, nullptr);
  EXPECT_EQ(registration.vector, spec().vector);
  EXPECT_EQ(registration.attributes, spec().attributes);
  // The start has replaced the incoming engineStartNoBridge with 0.
  EXPECT_EQ(startStatus, 0);
  // The count comes from the row, so a routine dropped from the spec is noticed here; the loop
  // below, which follows the spec itself, would pass without it.
  EXPECT_EQ(filledSlots(spec().vector), GetParam().routines);
  for (size_t i = 0; i < spec().routineCount; ++i)
    EXPECT_EQ(spec().vector->slots[static_cast<int>(spec().routines[i].slot)], spec().routines[i].routine);
  EXPECT_EQ(host.livePools(), 1u) << "the engine's own pool";

  EXPECT_EQ(endEngine(spec(), engine), statusOk);
  EXPECT_EQ(host.livePools(), 0u);
  // Both engines trace under the PISYSTEM prefix; only the module name on the first line differs.
  EXPECT_EQ(host.traceLines(), (std::vector<std::string>{std::string("PISYSTEM: Enter  ") + spec().moduleName,
                                                         "PISYSTEM: Enter  yheterm"}));
}

TEST_P(EngineCore, EndReleasesWhatTheHostLeftInOrder) {
  ASSERT_EQ(start(engineStartNoBridge), statusOk);
  LibrefRequest libref{};
  // The libref field is eight characters wide, filled with blanks and without a terminator, hence
  // memcpy and not a string copy.
  std::memcpy(libref.librefName, "lib     ", 8);
  libref.librefId = host.defineLibrary("lib")->identity;
  LibraryBase* library = nullptr;
  // The library gets a pool of its own beside the engine's and is found again through the same
  // request. It is left in place on purpose, so that endEngine has something to release.
  ASSERT_EQ(newLibrary(engine, &libref, GetParam().recordBytes, &library), statusOk);
  EXPECT_EQ(findLibrary(engine, &libref), library);
  EXPECT_EQ(host.livePools(), 2u);
  EXPECT_EQ(endEngine(spec(), engine), statusOk);
  EXPECT_EQ(host.livePools(), 0u) << "the library's pool went before the engine's";
}

// Empty words among the checked ones are each logged; words past them are not the core's.
TEST_P(EngineCore, VectorCheckLogsEveryEmptyWord) {
  const int checked = spec().checkedWords;
  // No empty word, the first, the last checked one, several together, and the word just past the
  // checked range, which must pass without a log line.
  const std::vector<std::vector<int>> cases = {{}, {0}, {checked - 1}, {1, 3, checked - 2}, {checked}};
  for (const auto& empty : cases) {
    SCOPED_TRACE(testing::PrintToString(empty));
    host.clearRecordings();
    // Four spare words make index checked valid, and each word starts as some non-null address.
    // The check only tests for null here, so the address need not be callable.
    std::vector<void*> words(static_cast<size_t>(checked) + 4, &words);
    for (int w : empty) words[static_cast<size_t>(w)] = nullptr;
    std::vector<int> expected;
    for (int w : empty)
      if (w < checked) expected.push_back(w);

    StatusCode rc = checkVector(spec(), words.data(), "zovbridge");
    // One empty word is enough to fail the bind, but the check goes on to the end so that each
    // empty word gets its line, in ascending order.
    EXPECT_EQ(rc, expected.empty() ? statusOk : statusBindFailed);
    std::vector<std::string> lines = emptyWordLines();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(lines[i], "ERROR: NULL function pointer at bridgeVector[" + std::to_string(expected[i]) +
                              "]. See zovpinat and zovpinet.");
    if (!expected.empty()) {
      // The check sets the argument without issuing the status; issuing it here lets the host
      // record what was left, which must be the bridge's name.
      hostCall<hostIssueStatus>(0, statusBindFailed);  // the arguments the check left
      EXPECT_EQ(host.issued().back().args, std::vector<std::string>{text("zovbridge")});
    }
  }
}

TEST_P(EngineCore, BindOutcomes) {
  NativeScripts control{};
  if (GetParam().afBridge) {
    const ZovafnatControl* af = loadNativeAFBridge(host, &bridgeModule);
    ASSERT_NE(af, nullptr);
    control = scriptsOf(af);
  } else {
    const ZovpinatControl* pi = loadNativeBridge(host, &bridgeModule);
    ASSERT_NE(pi, nullptr);
    control = scriptsOf(pi);
  }
  struct Case {
    const char* label;
    void (*script)(const NativeScripts&);
    StatusCode code;
    std::vector<uint32_t> issued;
  };
  // An init failure with a text issues two statuses and returns its own code; without a text it
  // falls back to the general bind failure and issues none.
  const std::vector<Case> cases = {
      {"bound", [](const NativeScripts&) {}, statusOk, {}},
      {"init fails with text", [](const NativeScripts& c) { c.failInit(u"archive offline"); },
       statusBridgeInitFailed, {statusBridgeInitText, 0x8020100Au}},
      {"init fails silently", [](const NativeScripts& c) { c.failInit(nullptr); }, statusBindFailed, {}},
      {"operation word empty", [](const NativeScripts& c) { c.emptyWords(1u << 2); }, statusBindFailed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    control.reset();
    host.clearRecordings();
    c.script(control);
    // The incoming status is 0, so this start does bind the bridge.
    EXPECT_EQ(start(), c.code);
    std::vector<uint32_t> issued;
    for (const auto& s : host.issued()) issued.push_back(s.code);
    EXPECT_EQ(issued, c.issued);
    if (c.code == statusOk) {
      ASSERT_NE(engine, nullptr);
      ASSERT_NE(engine->bridgeModule, nullptr);
      auto* vector = static_cast<const char*>(GetParam().bound());
      ASSERT_NE(vector, nullptr);
      void* callback = nullptr;
      // Words are eight bytes wide, so word number n begins at byte 8 * n. The vector is read as
      // raw bytes because the two engines have different vector types.
      std::memcpy(&callback, vector + 8 * spec().callbackWord, sizeof callback);
      EXPECT_NE(callback, nullptr) << "the engine's callback is in its word";
      // Begins as 1, so the 0 expected below must have come from the vector.
      uint32_t maskFpe = 1;
      std::memcpy(&maskFpe, vector + spec().maskFpeOffset, sizeof maskFpe);
      EXPECT_EQ(maskFpe, 0u);
      EXPECT_EQ(endEngine(spec(), engine), statusOk);
    } else {
      EXPECT_EQ(engine, nullptr);
      // The slots belong to the spec's shared vector and not to one instance, so a failed start
      // must not leave routines there for a host to call.
      EXPECT_EQ(filledSlots(spec().vector), 0u);
      EXPECT_EQ(host.liveModules(), 1u) << "only the test's own handle of the bridge";
    }
    EXPECT_EQ(host.livePools(), 0u);
  }
}

// Every way out of an open releases the member request's option list; a failure after the
// record gives the record back, traces its Exit line even for a quiet open, issues the code
// unless its messages are out, and answers the engine's own failure code.
TEST_P(EngineCore, OpenFailureExitsLeaveNoPool) {
  const TableSpec& tables = *GetParam().tables;
  // Static, because undoOpen is a plain function pointer: a lambda can convert to one only without
  // captures. It is reset for each row.
  static int undone;
  // A copy with its undoOpen replaced by a counter, so the engine's real spec stays untouched and
  // its own undo is not run on these bare records.
  TableSpec counted = tables;
  counted.undoOpen = [](OpenTableBase*) { ++undone; };
  enum class Way { leave, noRecord, failAfterRecord, failIssued, forgotten, succeed };
  struct Case {
    const char* label;
    Way way;
    StatusCode code;
    uint32_t answer;
    std::vector<uint32_t> issued;
    bool quiet;
  };
  const StatusCode failure = 0x80201068u;
  // Before a record exists the code itself is the answer. After it, the answer is the engine's
  // openFailed and the code is issued, unless it is statusAlreadyIssued, which tells that the
  // messages are out.
  std::vector<Case> cases = {
      {"no library", Way::leave, statusNoConnection, statusNoConnection, {}, false},
      {"no memory for the record", Way::noRecord, statusOutOfMemory, statusOutOfMemory, {}, false},
      {"failure after the record", Way::failAfterRecord, failure, tables.openFailed, {failure}, false},
      {"quiet failure after the record", Way::failAfterRecord, failure, tables.openFailed, {failure}, true},
      {"messages out already", Way::failIssued, statusAlreadyIssued, tables.openFailed, {}, false},
      {"a way out that names none", Way::forgotten, 0, 0, {}, false},
      {"opened", Way::succeed, statusOk, statusOk, {}, false},
  };
  // An engine with a non-zero passThrough has one code that is answered unchanged and not issued,
  // even after the record was made.
  if (tables.passThrough)
    cases.push_back({"answered as it is", Way::failAfterRecord, tables.passThrough, tables.passThrough, {}, false});

  // Records are allocated from this pool, which the test owns and keeps across the rows; a failed
  // open therefore has to free its block, as no pool deletion would do it.
  HostPool* openPool = hostCall<hostPoolCreate>(0, 4096, 0);
  EngineInstance engine{};
  std::memcpy(engine.engineName, spec().engineName, 8);
  LibraryBase library{};
  library.engine = &engine;
  std::memcpy(library.librefName, "lib     ", 8);
  host.setTrace(true, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    host.clearRecordings();
    undone = 0;
    // Taken before the option list's pool is made, so a return to this number proves that the way
    // out deleted that pool.
    const size_t pools = host.livePools(), blocks = host.liveBlocks();
    MemberRequest member{};
    member.openMode = openInput | (c.quiet ? openQuiet : 0u);
    // Without a pool the frame's allocate returns null, which stands in for a lack of memory.
    member.pool = c.way == Way::noRecord ? nullptr : openPool;
    OptionNode node{};
    // The option node has a pool of its own, separate from openPool. Releasing the list deletes
    // that pool and clears member.options.
    node.pool = hostCall<hostPoolCreate>(0, 1024, 0);
    member.options = &node;
    ASSERT_EQ(host.livePools(), pools + 1);
    uint32_t answer = 0;
    OpenTableBase* made = nullptr;
    {
      // The inner block ends the frame's life before the checks, so that work done by its
      // destructor is included in them.
      OpenFrame frame(counted, &member);
      switch (c.way) {
        case Way::leave:
          answer = frame.leave(c.code);
          break;
        case Way::noRecord:
          EXPECT_EQ(frame.allocate(sizeof(OpenTableBase)), nullptr);
          answer = frame.leave(c.code);
          break;
        // Calls neither leave, fail nor succeed; the option list must still be released when the
        // frame goes out of scope. The answer keeps its starting 0.
        case Way::forgotten:
          break;
        case Way::succeed:
          made = frame.allocate(sizeof(OpenTableBase));
          ASSERT_NE(made, nullptr);
          fillTableInfo(made, &member, &library, "VIRTUAL ", counted);
          answer = frame.succeed();
          break;
        // Serves both kinds of failure after the record; they differ only in the code given to
        // fail().
        default:
          made = frame.allocate(sizeof(OpenTableBase));
          ASSERT_NE(made, nullptr);
          // A quiet open turns tracing off in the record, yet the check further down still expects
          // the Exit line for its failure.
          EXPECT_EQ(made->traceOn, c.quiet ? 0u : 1u);
          answer = frame.fail(c.code);
      }
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(member.options, nullptr);
    EXPECT_EQ(host.livePools(), pools) << "the option list's pool went on this way out too";
    std::vector<uint32_t> issued;
    for (const auto& s : host.issued()) issued.push_back(s.code);
    EXPECT_EQ(issued, c.issued);
    bool failedWithRecord = c.way == Way::failAfterRecord || c.way == Way::failIssued;
    EXPECT_EQ(undone, failedWithRecord ? 1 : 0);
    // A successful open keeps exactly one block, its record, which stays valid after the frame is
    // gone.
    EXPECT_EQ(host.liveBlocks(), blocks + (c.way == Way::succeed ? 1 : 0)) << "a failed open's record went back";
    char exitLine[64];
    // The Exit line carries the internal code, not the answer given to the host: a row that
    // answers openFailed still traces 0x80201068.
    std::snprintf(exitLine, sizeof exitLine, "PISYSTEM: Exit   yoeopen, rc: 0x%X", c.code);
    const auto& lines = host.traceLines();
    bool exitTraced = std::find(lines.begin(), lines.end(), std::string(exitLine)) != lines.end();
    // The ways out without a record, and the forgotten one, trace no Exit line.
    EXPECT_EQ(exitTraced, failedWithRecord || c.way == Way::succeed);
    if (c.way == Way::succeed) {
      EXPECT_EQ(made->info.recordId, tables.recordId);
      EXPECT_EQ(std::string(made->info.engineName, 8), std::string(spec().engineName, 8));
      EXPECT_EQ(made->info.observations, -1);
      EXPECT_EQ(made->info.variableCount, 0xFFFFFFFFu);
    }
  }
  // Also frees the record of the successful open, which no row gives back.
  hostCall<hostPoolDelete>(openPool);
}

// ---- option rows read and exported --------------------------------------------------------

// A small record and option set that exercises every reading and every hook of the shared loop.
struct Record {
  // Has one field for each kind of reading; seen is changed only by the hook, which adds to it.
  char* name;
  uint32_t count;
  uint32_t mode;
  double level;
  uint32_t seen;
};
enum class Extra { none, hook, nativeOnly };
using Row = OptionRow<Record, Extra>;
constexpr OptKeyword modes[] = {{"FAST", 1}, {"SLOW", 2}};
// Each row names its option and aliases, the reading, the member that receives the value, the
// bounds, and the places where it is exported. NAME takes at most 4 characters and COUNT takes 1
// to 9. COUNT has places 0 and 2 around NAME's 1, so row order and export order differ.
constexpr Row fixtureRows[] = {
    {{"NAME", "N"}, OptionReading::text, &Record::name, nullptr, nullptr, 0, 4, {}, Extra::none,
     {shownOption(1, "NAME,N", optionPlain, optTypeText, nullptr, nullptr, 501)}},
    {{"COUNT"}, OptionReading::integer, nullptr, &Record::count, nullptr, 1, 9, {}, Extra::none,
     {shownOption(0, "COUNT", optionPlain, optTypeInteger, nullptr, "1", 504),
      shownOption(2, "COUNT", optionPlain, optTypeYesNo, nullptr, "No", 507)}},
    {{"MODE"}, OptionReading::keyword, nullptr, &Record::mode, nullptr, 0, 0, keywords(modes), Extra::none, {hiddenOption}},
    {{"LEVEL"}, OptionReading::number, nullptr, nullptr, &Record::level, 0, 0, {}, Extra::nativeOnly, {hiddenOption}},
    {{"MARK"}, OptionReading::hook, nullptr, &Record::seen, nullptr, 0, 0, {}, Extra::hook, {hiddenOption}},
};
constexpr StatusCode fixtureUnknown = 0x80201999u;
constexpr StatusCode fixtureNativeOnly = 0x80201998u;

// Hooks that leave a trace of the shared loop: nodes counts the options reached, admit can refuse
// a row, and read handles rows of the hook kind.
struct FixtureHooks : OptionHooks<Row> {
  bool web = false;
  uint32_t nodes = 0;
  // Called for each node before its name is looked up, so an unknown option is counted as well.
  void seen(const OptionNode*) { ++nodes; }
  bool admit(const Row& row, StatusCode* answer) {
    // The comma expression stores the code for the caller and then returns false; readOptions ends
    // with that code.
    if (row.extra == Extra::nativeOnly && web) return *answer = fixtureNativeOnly, false;
    return true;
  }
  // Adds 10 instead of setting a value, so two MARK options give 20 and show that both were read.
  StatusCode read(Record* r, const Row& row, const OptionNode*) { return r->*row.word += 10, statusOk; }
};

// Gives namesEqual the plain two-argument form that the hooks and findOptionRow take. Case does
// not matter: "n" finds NAME and "slow" finds SLOW.
bool sameText(const char* a, const char* b) { return namesEqual(a, b); }

class OptionRows : public HostFixture {
 protected:
  // name=value pairs; a value that parses as a number is given as one, as the host does.
  OptionNode* list(const std::vector<std::pair<const char*, const char*>>& options) {
    // The vector gets its full size before any address is taken, so the next pointers stay valid.
    // A later call refills it, which ends the use of the earlier list.
    nodes.assign(options.size(), OptionNode{});
    for (size_t i = 0; i < options.size(); ++i) {
      OptionNode& n = nodes[i];
      n.next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
      n.name = const_cast<char*>(options[i].first);
      char* end = nullptr;
      double number = std::strtod(options[i].second, &end);
      // A number only if the value is not empty and strtod used all of it: "2.5" becomes a number,
      // "ab  " stays text.
      if (*options[i].second && !*end) {
        n.number = number;
      } else {
        n.text = const_cast<char*>(options[i].second);
        // Text nodes carry the host's missing value in the number field, copied bit for bit so
        // that the exact pattern is kept.
        std::memcpy(&n.number, &hostMissingBits, sizeof n.number);
      }
    }
    return nodes.empty() ? nullptr : nodes.data();
  }
  std::vector<OptionNode> nodes;
};

TEST_F(OptionRows, ReadOptionsReadsEachKindAndStopsAtTheFirstFailure) {
  HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0);
  struct Case {
    const char* label;
    std::vector<std::pair<const char*, const char*>> options;
    bool web;
    StatusCode code;
    uint32_t nodesSeen;
    std::string name;
    uint32_t count, mode, seen;
  };
  // Reading stops at the first failure but keeps what was read before: with COUNT=2, NOPE,
  // MODE=FAST the count is 2, the mode stays 0 and two nodes were seen. Trailing blanks are cut,
  // so "ab  " is stored as "ab".
  const std::vector<Case> cases = {
      {"every kind, by alias", {{"n", "ab  "}, {"COUNT", "3"}, {"mode", "slow"}, {"LEVEL", "2.5"}, {"MARK", "x"}},
       false, statusOk, 5, "ab", 3, 2, 10},
      {"hook row read twice", {{"MARK", "x"}, {"MARK", "y"}}, false, statusOk, 2, "", 0, 0, 20},
      {"unknown name ends it", {{"COUNT", "2"}, {"NOPE", "1"}, {"MODE", "FAST"}}, false, fixtureUnknown, 2, "", 2, 0, 0},
      {"text too long", {{"NAME", "abcde"}, {"COUNT", "2"}}, false, statusOptionTooLong, 1, "", 0, 0, 0},
      {"integer out of range", {{"COUNT", "10"}}, false, statusOptionOutOfRange, 1, "", 0, 0, 0},
      {"keyword not allowed", {{"MODE", "QUICK"}}, false, statusOptionBadKeyword, 1, "", 0, 0, 0},
      {"number not a number", {{"LEVEL", "high"}}, false, statusOptionNotANumber, 1, "", 0, 0, 0},
      {"row refused by the hook", {{"MARK", "x"}, {"LEVEL", "1"}, {"MARK", "y"}}, true, fixtureNativeOnly, 2, "", 0, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Record record{};
    // The inner braces fill the base: the pool, the name comparison and the code for an unknown
    // option. A fresh object for each row starts its node count at 0.
    FixtureHooks hooks{{pool, sameText, fixtureUnknown}};
    hooks.web = c.web;
    EXPECT_EQ(readOptions(fixtureRows, &record, list(c.options), hooks), c.code);
    EXPECT_EQ(hooks.nodes, c.nodesSeen);
    EXPECT_EQ(record.name ? std::string(record.name) : std::string(), c.name);
    EXPECT_EQ(record.count, c.count);
    EXPECT_EQ(record.mode, c.mode);
    EXPECT_EQ(record.seen, c.seen);
    // The loop leaves the unknown name as an argument for the caller's message; issuing the status
    // here makes it visible.
    if (c.code == fixtureUnknown) {
      hostCall<hostIssueStatus>(0, c.code);
      EXPECT_EQ(host.issued().back().args, std::vector<std::string>{text("NOPE")});
    }
  }
  hostCall<hostPoolDelete>(pool);
}

// Each engine's option sets, exported in their export order; an option set joins with its
// export and the names it shows.
struct OptionSetRow {
  const char* label;
  size_t (*exported)(OptSpec*, size_t);
  std::vector<std::string> names;  // in export order
  // Compared with the whole exported text including aliases, so it must be spelled exactly as in
  // names.
  const char* secret;              // the one secret option, or NULL
};

void PrintTo(const OptionSetRow& row, std::ostream* out) { *out << row.label; }

class OptionSets : public ::testing::TestWithParam<OptionSetRow> {};

TEST_P(OptionSets, ExportedInExportOrderWithOnlyTheSecretMarked) {
  OptSpec specs[64];
  size_t n = GetParam().exported(specs, std::size(specs));
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) {
    // Copied into strings here, because the short export at the end writes into the same array
    // again.
    names.push_back(specs[i].names);
    bool secret = GetParam().secret && names.back() == GetParam().secret;
    EXPECT_EQ(specs[i].flags, secret ? optionSecret : optionPlain) << names.back();
  }
  EXPECT_EQ(names, GetParam().names);
  // With room for three the export returns 3, the number written, and not the full number of
  // options.
  EXPECT_EQ(GetParam().exported(specs, 3), std::min<size_t>(3, n)) << "a short room takes the first";
}

TEST_F(OptionRows, ExportFollowsThePlacesNotTheRowsAndShowsASecondColumn) {
  OptSpec specs[4];
  // Two visible rows give three entries because COUNT is shown twice; the three hidden rows give
  // none.
  ASSERT_EQ(exportedOptions(fixtureRows, specs, std::size(specs)), 3u);
  EXPECT_STREQ(specs[0].names, "COUNT");
  EXPECT_EQ(specs[0].type, optTypeInteger);
  EXPECT_STREQ(specs[1].names, "NAME,N");
  EXPECT_STREQ(specs[2].names, "COUNT");
  EXPECT_EQ(specs[2].type, optTypeYesNo);
  // An alias leads to its row in any case of letters; an empty name finds no row.
  EXPECT_EQ(findOptionRow(fixtureRows, "n", sameText), &fixtureRows[0]);
  EXPECT_EQ(findOptionRow(fixtureRows, "", sameText), nullptr);
}

// MEDIAN appears twice at the end of the dataset list, as one name may be exported in two places.
// The label becomes part of the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Engines, OptionSets,
    ::testing::Values(
        OptionSetRow{"PISYSTEM_LIBNAME",
                     libnameOptionSpecs,
                     {"SERVER,DATASOURCE,DATASRC", "COLLECTIVE_MEMBER", "DOMAIN", "USERNAME,USER,UID",
                      "PASSWORD,PASS,PWD", "HOST", "PORT", "DBPROMPT", "DEFER", "HIDEFLAGS", "DBMAX_TEXT",
                      "PROC_DATASETS_TAGFILTER", "TIMEZONE,TZ"},
                     "PASSWORD,PASS,PWD"},
        OptionSetRow{"PISYSTEM_DATASET",
                     datasetOptionSpecs,
                     {"TAGFILTER", "TAGLIST", "TAGLIST_JOIN,TAGLISTJOIN", "DESCRIPTOR,DESCRIPTION,DESC",
                      "START,START_TIME", "END,END_TIME", "INTERVAL,INT", "COUNT", "SELECT", "MIN,MINVAL",
                      "MAX,MAXVAL", "FILTER", "HIDEFLAGS", "DBMAX_TEXT", "TIMEZONE,TZ", "MIXED", "DELAY",
                      "SHOWINDEX", "CALCULATION_BASIS,CALCULATIONBASIS,CALCBASIS", "TIME_TYPE,TIMETYPE", "MEDIAN",
                      "MEDIAN"},
                     nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// Runs each EngineCore test once for each row, so a new engine needs only a new row in engineRows.
INSTANTIATE_TEST_SUITE_P(Engines, EngineCore, ::testing::ValuesIn(engineRows()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
