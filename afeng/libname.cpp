// LIBNAME statements of the PIAF engine: the options read into the library's record
// (ParseLibnameOptions) and the steps the shared yhelasg takes this engine's way
// (support/shell.h); the release of a library's record.
#include <cstring>

#include "afeng/afcall.h"
#include "afeng/engine.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "support/library.h"
#include "support/optiontable.h"
#include "support/options.h"
#include "support/optparse.h"

namespace af {

namespace {

// ---- the LIBNAME options as data -----------------------------------------------------------

using Reading = OptionReading;

constexpr OptKeyword yesNo[] = {{"YES", 1}, {"NO", 0}};
constexpr OptKeyword timeZones[] = {{"LOCAL", 0}, {"GMT", 1}, {"UTC", 1}};
constexpr OptKeyword httpHeaders[] = {{"CSRF", 1}};
constexpr OptKeyword maskFpeValues[] = {{"AUTO", 1}, {"YES", 2}, {"ON", 2}, {"NO", 3}, {"OFF", 3}};

// What only a LIBNAME row needs beyond the shared columns.
struct LibnameExtra {
  bool nativeNote;  // given in native mode: note 0x201034 (once), the value is still kept
  bool orInto;      // the keyword's value is or-ed into the field
  bool secret;      // the old value is wiped when a new one replaces it
};

constexpr uint32_t plain = optionPlain;
constexpr uint32_t secret = optionSecret;
constexpr char timeZoneValues[] = "LOCAL,GMT,UTC";
constexpr auto shown = shownOption;

using LC = LibrefConnection;
using LibnameOption = OptionRow<LC, LibnameExtra>;
constexpr LibnameExtra both{false, false, false};
constexpr LibnameOption libnameOptions[] = {
    {{"SERVER"}, Reading::text, &LC::server, nullptr, nullptr, 0, afNameTextMax, {}, both,
     {shown(0, "SERVER", plain, optTypeText, nullptr, nullptr, 594)}},
    {{"DATABASE", "DB", "SCHEMA"}, Reading::text, &LC::database, nullptr, nullptr, 0, afNameTextMax, {}, both,
     {shown(1, "DATABASE,DB,SCHEMA", plain, optTypeText, nullptr, nullptr, 597)}},
    {{"DOMAIN"}, Reading::text, &LC::domain, nullptr, nullptr, 0, afNameTextMax, {}, both,
     {shown(2, "DOMAIN", plain, optTypeText, nullptr, nullptr, 600)}},
    {{"USERNAME", "USER", "UID"}, Reading::text, &LC::user, nullptr, nullptr, 0, afNameTextMax, {}, both,
     {shown(3, "USERNAME,USER,UID", plain, optTypeText, nullptr, nullptr, 603)}},
    {{"PASSWORD", "PASS", "PWD"}, Reading::text, &LC::password, nullptr, nullptr, 0, afNameTextMax, {},
     {false, false, true}, {shown(4, "PASSWORD,PASS,PWD", secret, optTypeText, nullptr, nullptr, 606)}},
    {{"HOST"}, Reading::text, &LC::host, nullptr, nullptr, 0, afHostTextMax, {}, {true, false, false},
     {shown(5, "HOST", plain, optTypeText, nullptr, nullptr, 609)}},
    {{"PORT"}, Reading::integer, nullptr, &LC::port, nullptr, 1, 65535, {}, {true, false, false},
     {shown(6, "PORT", plain, optTypeInteger, nullptr, "443", 612)}},
    {{"DBPROMPT"}, Reading::keyword, nullptr, &LC::dbPrompt, nullptr, 0, 0, keywords(yesNo), both,
     {shown(7, "DBPROMPT", plain, optTypeYesNo, nullptr, "No", 615)}},
    {{"DEFER"}, Reading::keyword, nullptr, &LC::deferOption, nullptr, 0, 0, keywords(yesNo), both,
     {shown(8, "DEFER", plain, optTypeYesNo, nullptr, "No", 618)}},
    {{"HIDEOPTVARS"}, Reading::keyword, nullptr, &LC::hideOptVars, nullptr, 0, 0, keywords(yesNo), both,
     {shown(9, "HIDEOPTVARS", plain, optTypeYesNo, nullptr, "No", 621)}},
    {{"DBMAX_TEXT", "TEXTSIZE"}, Reading::integer, nullptr, &LC::dbmaxText,
     nullptr, 1, afMaxTextLengthLimit, {}, both,
     {shown(10, "DBMAX_TEXT,TEXTSIZE", plain, optTypeInteger, nullptr, "256", 624)}},
    {{"TIMEZONE", "TZ"}, Reading::keyword, nullptr, &LC::gmt, nullptr, 0, 0, keywords(timeZones), both,
     {shown(11, "TIMEZONE,TZ", plain, optTypeText, timeZoneValues, "Local", 627)}},
    {{"ADD_HTTP_HEADER"}, Reading::keyword, nullptr, &LC::csrfHeader, nullptr, 0, 0, keywords(httpHeaders),
     {false, true, false}, {hiddenOption}},
    {{"MASKFPE"}, Reading::keyword, nullptr, &LC::maskFpeOption, nullptr, 0, 0, keywords(maskFpeValues), both,
     {hiddenOption}},
    {{"TEST_HTTP_MAXCOUNT"}, Reading::hook, nullptr, nullptr, nullptr, 0, static_cast<int32_t>(afHttpMaxCountLimit),
     {}, both, {hiddenOption}},
};

constexpr char csrfIgnoredLine[] = "%2zLibname option ADD_HTTP_HEADER was ignored for the PI System on Windows.";
constexpr char maxCountNativeLine[] =
    "%2zTEST_HTTP_MAXCOUNT has no effect on Windows when using the OSIsoft native API.";
constexpr char maxCountResetLine[] = "%2zHTTP MaxCount has been reset to its default value of 1000.";
constexpr char maxCountAlteredLine[] = "%2zHTTP MaxCount has been altered from 1000 to %d. This may degrade performance.";
constexpr uint32_t maskFpeYes = 2;

struct LibnameHooks : OptionHooks<LibnameOption> {
  bool web;
  bool noted = false;  // HOST or PORT given in native mode

  void storeText(LibrefConnection* c, const LibnameOption& option, char* value) {
    char*& field = c->*option.text;
    if (option.extra.secret) wipeText(field);
    field = value;
    noted |= option.extra.nativeNote;
  }
  void storeWord(LibrefConnection* c, const LibnameOption& option, uint32_t value) {
    uint32_t& field = c->*option.word;
    field = option.extra.orInto ? field | value : value;
    noted |= option.extra.nativeNote;
  }
  int32_t maxCount = -1;  // TEST_HTTP_MAXCOUNT as read; -1 not given

  // TEST_HTTP_MAXCOUNT: kept until every option parsed (storeMaxCount).
  StatusCode read(LibrefConnection*, const LibnameOption& option, const OptionNode* node) {
    return getOptInt(node->name, node->number, &maxCount, option.low, option.high);
  }
};

// TEST_HTTP_MAXCOUNT: one word of the bridge module, for every library; a refused LIBNAME
// leaves it as it was.
void storeMaxCount(const LibnameHooks& hooks) {
  if (hooks.maxCount < 0) return;
  boundAFBridgeVector->httpMaxCount = static_cast<uint32_t>(hooks.maxCount);
  if (!hooks.web)
    hostCall<hostLog>(maxCountNativeLine);
  else if (hooks.maxCount < 1)
    hostCall<hostLog>(maxCountResetLine);
  else
    hostCall<hostLog>(maxCountAlteredLine, hooks.maxCount);
}

StatusCode afterOptions(LibrefConnection* c, const LibnameHooks& hooks, const char* path, uint32_t pathLength) {
  if (!hooks.web) {
    if (hooks.noted) hostCall<hostIssueStatus>(0, afNoteHostOrPortIgnored);
    if (c->csrfHeader & 1) {
      hostCall<hostLog>(csrfIgnoredLine);
      c->csrfHeader &= ~1u;
    }
  } else if (!c->host) {
    if (StatusCode rc = webHostFromEnvironment(c->pool, afHostTextMax, &c->host)) return rc;
  }
  if (!c->server)
    if (StatusCode rc = serverFromPath(c->pool, path, pathLength, afEngineAttributes->defaultServerPathMax,
                                       afStatusPathTooLong, &c->server))
      return rc;
  c->defer = c->deferOption != afDeferNotGiven ? c->deferOption : c->dbPrompt;
  if (c->dbmaxText == 0) c->dbmaxText = afDbmaxTextDefault;
  // One word of the bridge module: the last LIBNAME that gives MASKFPE decides it for all.
  if (c->maskFpeOption) boundAFBridgeVector->maskFpe = c->maskFpeOption == maskFpeYes ? 1 : 0;
  return statusOk;
}

// ---- the assignment's steps ---------------------------------------------------------------

// Started without a bridge: nothing of an AF library can be done, its options included.
StatusCode refuseWithoutBridge(const EngineInstance*, const OptionNode*) {
  if (boundAFBridgeVector) return statusOk;
  hostCall<hostIssueStatus>(0, afStatusNoBridge);
  return statusAssignFailed;
}
StatusCode parseStep(LibraryBase* library, OptionNode* options, const char* path, uint32_t pathLength) {
  return ParseLibnameOptions(static_cast<LibrefConnection*>(library), options, path, pathLength);
}
bool deferredStep(const LibraryBase* library) { return static_cast<const LibrefConnection*>(library)->defer != 0; }
StatusCode connectStep(LibraryBase* library) { return ConnectAFLibref(static_cast<LibrefConnection*>(library)); }

}  // namespace

const LibraryAssignment libnameAssignment = {sizeof(LibrefConnection), afStatusHashLibref, afMsgDeferredName,
                                             &refuseWithoutBridge, &parseStep, &deferredStep, &connectStep};

size_t libnameOptionSpecs(OptSpec* out, size_t max) { return exportedOptions(libnameOptions, out, max); }

LibrefConnection* findConnection(EngineInstance* engine, const LibrefRequest* libref) {
  return static_cast<LibrefConnection*>(findLibrary(engine, libref));
}

StatusCode ParseLibnameOptions(LibrefConnection* c, OptionNode* options, const char* path, uint32_t pathLength) {
  c->deferOption = afDeferNotGiven;
  c->maskFpeOption = 0;
  LibnameHooks hooks{{c->pool, namesEqual, afStatusUnknownLibnameOption}, c->engine->webMode != 0};
  StatusCode rc = readOptions(libnameOptions, c, options, hooks);
  if (rc == statusOk) rc = CheckDuplicateOptions(options);
  if (rc == statusOk) rc = afterOptions(c, hooks, path, pathLength);
  if (rc == statusOk) storeMaxCount(hooks);
  releaseOptionList(options, secretOptionNames);
  return rc;
}

void releaseLibrary(EngineInstance* engine, LibrefConnection* c) {
  // Its tables' bridge state goes through its connection: they are closed while it still exists.
  closeLibraryTables(c);
  disconnectLibrary(c);
  unlinkLibrary(engine, c);
  wipeText(c->password);
  hostCall<hostPoolDelete>(c->pool);
}

}  // namespace af
