// LIBNAME statements of the PISYSTEM engine: the options read into the library's record
// (ParseLibnameOptions), the test options, and the steps the shared yhelasg takes this engine's
// way (support/shell.h); the release of a library's record.
#include <cmath>
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "pieng/engine.h"
#include "pieng/picall.h"
#include "support/library.h"
#include "support/optparse.h"
#include "support/optiontable.h"
#include "support/options.h"
#include "support/transcode.h"

namespace {

// ---- the LIBNAME options as data -----------------------------------------------------------

using Reading = OptionReading;
// Where an option is read: in both modes, or in one, with the other mode's answer: a failure,
// a note, or a log line.
enum class Mode { both, nativeOnly, webOnlyNote, webOnlyLog };

constexpr OptKeyword yesNo[] = {{"YES", 1}, {"NO", 0}};
// SHOWFLAGS and HIDEFLAGS fill the same field, so the words here are turned round: SHOWFLAGS=YES
// stores 0, exactly what HIDEFLAGS=NO stores.
constexpr OptKeyword showFlags[] = {{"YES", 0}, {"NO", 1}};
constexpr OptKeyword timeZones[] = {{"LOCAL", 0}, {"GMT", 1}, {"UTC", 1}};
constexpr OptKeyword httpHeaders[] = {{"CSRF", 1}};
// Values start at 1 because 0 in maskFpeOption means the option was not given. AUTO (1) and NO or
// OFF (3) are kept apart here, yet afterOptions turns both into 0 for the bridge.
constexpr OptKeyword maskFpeValues[] = {{"AUTO", 1}, {"YES", 2}, {"ON", 2}, {"NO", 3}, {"OFF", 3}};

// What only a LIBNAME row needs beyond the shared columns.
struct LibnameExtra {
  Mode mode;
  StatusCode otherMode;                 // nativeOnly: failure in web mode; webOnlyNote: the note
  bool orInto;                          // the keyword's value is or-ed into the field
  bool secret;                          // the old value is wiped when a new one replaces it
};

constexpr uint32_t plain = optionPlain;
constexpr uint32_t secret = optionSecret;
constexpr char timeZoneValues[] = "LOCAL,GMT,UTC";
constexpr auto shown = shownOption;

using LC = LibrefConnection;
using LibnameOption = OptionRow<LC, LibnameExtra>;
constexpr LibnameExtra both{Mode::both, 0, false, false};
// Each row ties its accepted names to one field by member pointer: text rows fill the first
// pointer column, integer and keyword rows the second, hook rows neither. Shown rows carry
// positions 0 to 12 without a gap; a hidden row such as SHOWFLAGS takes none, so adding one
// renumbers nothing.
constexpr LibnameOption libnameOptions[] = {
    {{"SERVER", "DATASOURCE", "DATASRC"}, Reading::text, &LC::server, nullptr, nullptr, 0, nameTextMax, {}, both,
     {shown(0, "SERVER,DATASOURCE,DATASRC", plain, optTypeText, nullptr, nullptr, 501)}},
    {{"COLLECTIVE_MEMBER"}, Reading::text, &LC::collectiveMember, nullptr, nullptr, 0, nameTextMax, {},
     {Mode::nativeOnly, statusMemberOptionInWebMode, false, false},
     {shown(1, "COLLECTIVE_MEMBER", plain, optTypeText, nullptr, nullptr, 501)}},
    {{"DOMAIN"}, Reading::text, &LC::domain, nullptr, nullptr, 0, nameTextMax, {}, both,
     {shown(2, "DOMAIN", plain, optTypeText, nullptr, nullptr, 504)}},
    {{"USERNAME", "USER", "UID"}, Reading::text, &LC::user, nullptr, nullptr, 0, nameTextMax, {}, both,
     {shown(3, "USERNAME,USER,UID", plain, optTypeText, nullptr, nullptr, 507)}},
    {{"PASSWORD", "PASS", "PWD"}, Reading::text, &LC::password, nullptr, nullptr, 0, nameTextMax, {},
     {Mode::both, 0, false, true}, {shown(4, "PASSWORD,PASS,PWD", secret, optTypeText, nullptr, nullptr, 510)}},
    {{"HOST"}, Reading::text, &LC::host, nullptr, nullptr, 0, hostTextMax, {},
     {Mode::webOnlyNote, noteHostIgnored, false, false}, {shown(5, "HOST", plain, optTypeText, nullptr, nullptr, 513)}},
    {{"PORT"}, Reading::integer, nullptr, &LC::port, nullptr, 1, 65535, {},
     {Mode::webOnlyNote, notePortIgnored, false, false}, {shown(6, "PORT", plain, optTypeInteger, nullptr, "443", 516)}},
    {{"DBPROMPT"}, Reading::keyword, nullptr, &LC::dbPrompt, nullptr, 0, 0, keywords(yesNo), both,
     {shown(7, "DBPROMPT", plain, optTypeYesNo, nullptr, "No", 519)}},
    {{"DEFER"}, Reading::keyword, nullptr, &LC::deferOption, nullptr, 0, 0, keywords(yesNo), both,
     {shown(8, "DEFER", plain, optTypeYesNo, nullptr, "No", 522)}},
    {{"SHOWFLAGS"}, Reading::keyword, nullptr, &LC::hideFlags, nullptr, 0, 0, keywords(showFlags), both, {hiddenOption}},
    {{"HIDEFLAGS"}, Reading::keyword, nullptr, &LC::hideFlags, nullptr, 0, 0, keywords(yesNo), both,
     {shown(9, "HIDEFLAGS", plain, optTypeYesNo, nullptr, "No", 525)}},
    {{"DBMAX_TEXT"}, Reading::integer, nullptr, &LC::dbmaxText, nullptr, 1, dbmaxTextMax, {}, both,
     {shown(10, "DBMAX_TEXT", plain, optTypeInteger, nullptr, "32", 528)}},
    {{"PROC_DATASETS_TAGFILTER"}, Reading::text, &LC::datasetsTagFilter, nullptr, nullptr, 0, tagFilterMax, {}, both,
     {shown(11, "PROC_DATASETS_TAGFILTER", plain, optTypeText, nullptr, "*", 531)}},
    {{"TIMEZONE", "TZ"}, Reading::keyword, nullptr, &LC::gmt, nullptr, 0, 0, keywords(timeZones), both,
     {shown(12, "TIMEZONE,TZ", plain, optTypeText, timeZoneValues, "Local", 534)}},
    {{"ADD_HTTP_HEADER"}, Reading::keyword, nullptr, &LC::csrfHeader, nullptr, 0, 0, keywords(httpHeaders),
     {Mode::webOnlyLog, 0, true, false}, {hiddenOption}},
    {{"MASKFPE"}, Reading::keyword, nullptr, &LC::maskFpeOption, nullptr, 0, 0, keywords(maskFpeValues), both, {hiddenOption}},
    {{"TESTDATE"}, Reading::hook, nullptr, nullptr, nullptr, 0, 0, {}, both, {hiddenOption}},
    {{"TESTTIME"}, Reading::hook, nullptr, nullptr, nullptr, 0, 0, {}, both, {hiddenOption}},
};

constexpr char csrfIgnoredLine[] = "%2zLibname option ADD_HTTP_HEADER was ignored for the PI System on Windows.";
// Must equal the value of YES and ON in maskFpeValues, since afterOptions compares the parsed
// option with it.
constexpr uint32_t maskFpeYes = 2;
constexpr size_t testTimeUnits = 138;
constexpr int32_t testTimeWidth = 22;


// TESTDATE and TESTTIME read as hooks that do nothing: yhelasg has dealt with them.
struct LibnameHooks : OptionHooks<LibnameOption> {
  bool web;

  // False drops the option. Only nativeOnly writes *answer: COLLECTIVE_MEMBER in web mode comes
  // back with statusMemberOptionInWebMode, while PORT in native mode issues notePortIgnored and
  // leaves *answer as it was. In the comma expressions the left side does the work and false is
  // what is returned.
  bool admit(const LibnameOption& option, StatusCode* answer) {
    switch (option.extra.mode) {
      case Mode::both: break;
      case Mode::nativeOnly:
        if (web) return *answer = option.extra.otherMode, false;
        break;
      case Mode::webOnlyNote:
        if (!web) return hostCall<hostIssueStatus>(0, option.extra.otherMode), false;
        break;
      case Mode::webOnlyLog:
        if (!web) return hostCall<hostLog>(csrfIgnoredLine), false;  // the class prefix must lead the format
        break;
    }
    return true;
  }
  void storeText(LibrefConnection* c, const LibnameOption& option, char* value) {
    char*& field = c->*option.text;
    // The old text must be wiped before the pointer moves on, as this code cannot reach it
    // afterwards; this matters when PASSWORD is given twice in one statement.
    if (option.extra.secret) wipeText(field);
    field = value;
  }
  void storeWord(LibrefConnection* c, const LibnameOption& option, uint32_t value) {
    uint32_t& field = c->*option.word;
    // Or-ing sets the keyword's bits and keeps those already there: CSRF (1) on a field holding 4
    // gives 5, where a plain store would give 1.
    field = option.extra.orInto ? field | value : value;
  }
};

// Fills in what the statement left open, so it must follow readOptions: a missing option shows
// only by the null, zero or deferNotGiven still in its field. A given HOST or SERVER wins over the
// environment and the path.
StatusCode afterOptions(LibrefConnection* c, const char* path, uint32_t pathLength) {
  if (c->engine->webMode && !c->host)
    if (StatusCode rc = webHostFromEnvironment(c->pool, hostTextMax, &c->host)) return rc;
  if (!c->server)
    if (StatusCode rc = serverFromPath(c->pool, path, pathLength, engineAttributes->defaultServerPathMax,
                                       statusPathTooLong, &c->server))
      return rc;
  // An explicit DEFER decides alone, even as NO; otherwise DBPROMPT does. DBPROMPT=YES by itself
  // gives 1, and together with DEFER=NO it gives 0.
  c->defer = c->deferOption != deferNotGiven ? c->deferOption : c->dbPrompt;
  if (c->dbmaxText == 0) c->dbmaxText = dbmaxTextDefault;
  // Without MASKFPE the bridge's word is left alone, so an earlier library's choice stays in
  // force.
  if (c->maskFpeOption) {
    if (!boundBridgeVector) return statusNoBridge;
    // One word of the bridge module: the last LIBNAME that gives MASKFPE decides it for all.
    boundBridgeVector->maskFpe = c->maskFpeOption == maskFpeYes ? 1 : 0;
  }
  return statusOk;
}

// ---- TESTDATE / TESTTIME: conversions reported, nothing assigned -----------------------------

StatusCode formatDatetime(double value, char (&text)[testTimeWidth + 1]) {
  if (!std::isfinite(value)) {
    std::strcpy(text, "<missing>");
    return statusOk;
  }
  const uint8_t* task = contextWord<uintptr_t>(ctxNoTaskMode) ? nullptr : contextWord<const uint8_t*>(ctxCurrentTask);
  void* formatSystem = nullptr;
  if (task) std::memcpy(&formatSystem, task + taskFormatSystemOffset, sizeof formatSystem);
  void* format = hostCall<hostFindFormat>(formatSystem, "DATETIME", 8, 'F');
  if (!format) return statusUnsupported;
  char area[testTimeWidth];
  if (StatusCode rc = hostCall<hostFormatValue>(format, testTimeWidth, 3, value, area, testTimeWidth))
    return rc;
  // The area has no terminator, so the blanks are cut at both ends by hand. Three leading blanks
  // and 19 characters give start 3 and length 19; an all-blank area gives start 22 and an empty
  // text. The length cannot exceed 22, which leaves the last byte of text for the terminator.
  int32_t start = 0;
  while (start < testTimeWidth && area[start] == ' ') ++start;
  int32_t length = static_cast<int32_t>(trimmedLength(area + start, testTimeWidth - start));
  std::memcpy(text, area + start, static_cast<size_t>(length));
  text[length] = 0;
  return statusOk;
}

// Converts one option's text to a time through the bridge and prints the text beside the formatted
// result. It needs the native bridge, so web mode and a missing bridge end it first.
StatusCode testTimeOption(const EngineInstance* engine, const OptionNode* node) {
  if (engine->webMode) {
    setMessageArgs({textArg(node->name)});
    return statusTestOptionInWebMode;
  }
  if (!boundBridgeVector) {
    // As an assignment that meets the missing bridge in its options answers.
    hostCall<hostIssueStatus>(0, statusNoBridge);
    return statusAssignFailed;
  }
  const char* text = node->text ? node->text : "";
  char16_t wide[testTimeUnits + 1];
  if (StatusCode rc = nativeToWide(text, std::strlen(text), wide, testTimeUnits)) return rc;
  BridgeCall call(piTimeToHostTime);
  double value = boundBridgeVector->PITimeToZOVTime(wide, call.status());
  if (!call.done()) return call.fail(statusTestOptionsDone);
  char shown[testTimeWidth + 1];
  if (StatusCode rc = formatDatetime(value, shown)) return rc;
  hostCall<hostPrintMessage>(engineCatalog, msgTestTime, 2, static_cast<const void*>(text),
                             uint64_t{std::strlen(text) + 1}, static_cast<const void*>(shown),
                             uint64_t{std::strlen(shown) + 1});
  return statusOk;
}

// 0 when the list has no test option; else the code that ends the assignment.
StatusCode runTestOptions(const EngineInstance* engine, const OptionNode* options) {
  // The first failing test ends the walk. Success is also answered with a code that ends the
  // assignment, so a LIBNAME statement holding one test option does not go on to connect; its
  // other options are skipped here without a check.
  bool tested = false;
  for (const OptionNode* node = options; node; node = node->next) {
    if (!namesEqual(node->name, "TESTDATE") && !namesEqual(node->name, "TESTTIME")) continue;
    if (StatusCode rc = testTimeOption(engine, node)) return rc;
    tested = true;
  }
  if (!tested) return statusOk;
  hostCall<hostPrintMessage>(engineCatalog, msgTestsDone, 0);
  return statusTestOptionsDone;
}

// ---- records -------------------------------------------------------------------------------

// ---- the assignment's steps ---------------------------------------------------------------

StatusCode parseStep(LibraryBase* library, OptionNode* options, const char* path, uint32_t pathLength) {
  return ParseLibnameOptions(static_cast<LibrefConnection*>(library), options, path, pathLength);
}
bool deferredStep(const LibraryBase* library) { return static_cast<const LibrefConnection*>(library)->defer != 0; }
StatusCode connectStep(LibraryBase* library) { return ConnectPILibref(static_cast<LibrefConnection*>(library)); }

}  // namespace

// The record size given here is what makes the downcasts in the steps valid: the shared code
// handles a LibraryBase, and the steps treat it as a LibrefConnection.
const LibraryAssignment libnameAssignment = {sizeof(LibrefConnection), statusHashLibref, msgDeferredName,
                                             &runTestOptions, &parseStep, &deferredStep, &connectStep};

size_t libnameOptionSpecs(OptSpec* out, size_t max) { return exportedOptions(libnameOptions, out, max); }

StatusCode ParseLibnameOptions(LibrefConnection* c, OptionNode* options, const char* path,
                               uint32_t pathLength) {
  // Both marks must stand before the reading starts, or afterOptions would take a value left in
  // the record for one the statement gave. DEFER cannot use 0 as its mark, since DEFER=NO stores
  // 0.
  c->deferOption = deferNotGiven;
  c->maskFpeOption = 0;
  LibnameHooks hooks{{c->pool, namesEqual, statusUnknownLibnameOption}, c->engine->webMode != 0};
  StatusCode rc = readOptions(libnameOptions, c, options, hooks);
  if (rc == statusOk) rc = afterOptions(c, path, pathLength);
  // The list is released on failure as well as success, so the caller must not touch options after
  // this call.
  releaseOptionList(options, secretOptionNames);
  return rc;
}

// Takes a library apart in the order its parts depend on each other: listings and tables end their
// bridge requests while the connection still exists, then the connection is closed, then the
// record is unlinked and its pool deleted.
void releaseLibrary(EngineInstance* engine, LibrefConnection* c) {
  // A listing must not outlive the connection its request names.
  while (OpenTable* listing = asOpen(c->directory)) {
    // The head moves on first, because nextListing is overwritten below when the listing joins the
    // engine's detached list. The listing record itself lives on; its libref is cleared so that
    // nothing follows it to the released library.
    c->directory = listing->nextListing;
    endListingRequest(listing);
    listing->libref = nullptr;
    listing->nextListing = engine->detachedListings;
    engine->detachedListings = listing;
  }
  // Their requests name the connection too: they end before it does.
  detachTables(c);
  if (c->bridgeConnection && boundBridgeVector) {
    BridgeCall call(piDisconnectServer);
    boundBridgeVector->DisconnectPIServer(c->bridgeConnection, call.status());
    if (!call.done()) call.fail(statusOk);
  }
  c->bridgeConnection = nullptr;
  unlinkLibrary(engine, c);
  // The wipe has to come before the pool goes, while the text can still be reached.
  wipeText(c->password);
  hostCall<hostPoolDelete>(c->pool);
}
