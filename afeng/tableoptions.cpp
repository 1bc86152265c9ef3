// Data-set options of PIAF tables: the options as data (ParseTableOptions reads them into the
// open's action record and its own fields), the duplicate check, and the consistency checks by
// table kind that the open runs before anything goes to the bridge.
#include <cstring>
#include <iterator>

#include "afeng/engine.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "support/optiontable.h"
#include "support/options.h"
#include "support/optparse.h"
#include "support/transcode.h"

namespace af {

namespace {

// ---- the data-set options as data ----------------------------------------------------------

using Reading = OptionReading;
// No field offset can reach this value, so it cannot be mistaken for a place in the action record.
// storeWord tests for it before forming an address; read does not, so a text row must always name
// a real field of the record.
constexpr size_t ownField = static_cast<size_t>(-1);

// What only a data-set row needs: its given bit, and where in the action record its value goes
// (ownField: the open's own field that the row's word names).
struct TableExtra {
  // Both hooks turn this into a bit of the open's given word, and that bit, not the stored value,
  // is what the checks look at.
  AFTableOption option;
  // The field at this offset must fit the row's reading: keyword and integer rows are written as a
  // uint32_t, hook rows as a const char16_t pointer. Nothing checks a mismatch at compile time.
  size_t actionOffset;
};

constexpr OptKeyword yesNo[] = {{"YES", 1}, {"NO", 0}};
constexpr OptKeyword timeZones[] = {{"LOCAL", 0}, {"GMT", 1}, {"UTC", 1}};
// Spellings may share a value: GUID and ID both store AF_SEARCH_ID. searchLabel also has texts for
// kinds such as IDLIST and TIME, which cannot be chosen through this list.
constexpr OptKeyword searchValues[] = {{"NAME", AF_SEARCH_NAME},         {"GUID", AF_SEARCH_ID},
                                       {"ID", AF_SEARCH_ID},             {"PATH", AF_SEARCH_PATH},
                                       {"TEMPLATE", AF_SEARCH_TEMPLATE}, {"CATEGORY", AF_SEARCH_CATEGORY},
                                       {"ATTRIBUTE", AF_SEARCH_ATTRIBUTE}};
constexpr OptKeyword childValues[] = {{"ALL", AF_CHILDREN_ALL},   {"NO", AF_CHILDREN_NO},
                                      {"NONE", AF_CHILDREN_NO},   {"IMMEDIATE", AF_CHILDREN_IMMEDIATE},
                                      {"LEAVES", AF_CHILDREN_LEAVES}, {"LEAF", AF_CHILDREN_LEAVES}};
constexpr OptKeyword modelValues[] = {{"ARCHIVE", AF_MODEL_ARCHIVE},     {"ARCHIVE_RANGE", AF_MODEL_ARCHIVE},
                                      {"COUNT", AF_MODEL_COUNT},         {"ARCHIVE_COUNT", AF_MODEL_COUNT},
                                      {"PLOT", AF_MODEL_PLOT},           {"PLOT_COUNT", AF_MODEL_PLOT},
                                      {"INTERPOLATE", AF_MODEL_INTERPOLATE}, {"INTERPOLATED", AF_MODEL_INTERPOLATE},
                                      {"SAMPLED", AF_MODEL_INTERPOLATE}};
constexpr OptKeyword boundaryValues[] = {
    {"INSIDE", AF_BOUNDARY_INSIDE}, {"OUTSIDE", AF_BOUNDARY_OUTSIDE}, {"INTERPOLATED", AF_BOUNDARY_INTERPOLATED}};

constexpr uint32_t plain = optionPlain;
constexpr auto shown = shownOption;
constexpr int32_t countMax = 2147483647;

using T = AFOpenTable;
using A = AFActionRecord;
using TableOption = OptionRow<T, TableExtra>;
#define ZOV_AF_AT(field) offsetof(A, field)
// In the hook rows the second number is the longest text accepted, which read passes to
// getOptStringWide. The working defaults are set elsewhere: ParseTableOptions takes those of
// HIDEOPTVARS, DBMAX_TEXT and TIMEZONE from the libref, and CheckDataModelOptions fills in ARCHIVE
// when no model was given.
constexpr TableOption tableOptions[] = {
    {{"SEARCHBY"}, Reading::keyword, nullptr, nullptr, nullptr, 0, 0, keywords(searchValues),
     {afOptSearchBy, ZOV_AF_AT(searchBy)},
     {shown(12, "SEARCHBY", plain, optTypeText, "NAME,GUID,ID,PATH,TEMPLATE,CATEGORY,ATTRIBUTE", nullptr, 630)}},
    {{"NAME"}, Reading::hook, nullptr, nullptr, nullptr, 0, afNameMaxChars, {}, {afOptName, ZOV_AF_AT(name)},
     {shown(13, "NAME", plain, optTypeText, nullptr, nullptr, 633)}},
    {{"GUID", "ID"}, Reading::hook, nullptr, nullptr, nullptr, 0, afGuidMaxChars, {}, {afOptGuid, ZOV_AF_AT(guid)},
     {shown(14, "GUID,ID", plain, optTypeText, nullptr, nullptr, 636)}},
    {{"PATH"}, Reading::hook, nullptr, nullptr, nullptr, 0, afPathMaxChars, {}, {afOptPath, ZOV_AF_AT(path)},
     {shown(15, "PATH", plain, optTypeText, nullptr, nullptr, 639)}},
    {{"TEMPLATE"}, Reading::hook, nullptr, nullptr, nullptr, 0, afNameMaxChars, {},
     {afOptTemplate, ZOV_AF_AT(templateName)}, {shown(16, "TEMPLATE", plain, optTypeText, nullptr, nullptr, 642)}},
    {{"CATEGORY"}, Reading::hook, nullptr, nullptr, nullptr, 0, afNameMaxChars, {},
     {afOptCategory, ZOV_AF_AT(category)}, {shown(17, "CATEGORY", plain, optTypeText, nullptr, nullptr, 645)}},
    {{"ATTRIBUTE"}, Reading::hook, nullptr, nullptr, nullptr, 0, afNameMaxChars, {},
     {afOptAttribute, ZOV_AF_AT(attribute)}, {shown(18, "ATTRIBUTE", plain, optTypeText, nullptr, nullptr, 648)}},
    {{"CHILD", "CHILDREN"}, Reading::keyword, nullptr, nullptr, nullptr, 0, 0, keywords(childValues),
     {afOptChild, ZOV_AF_AT(children)},
     {shown(19, "CHILD", plain, optTypeText, "ALL,NO,NONE,IMMEDIATE,LEAVES,LEAF", "All", 651)}},
    {{"MODEL", "DATAMODEL"}, Reading::keyword, nullptr, nullptr, nullptr, 0, 0, keywords(modelValues),
     {afOptModel, ZOV_AF_AT(dataModel)},
     {shown(20, "MODEL", plain, optTypeText,
            "ARCHIVE,ARCHIVE_RANGE,COUNT,ARCHIVE_COUNT,PLOT,PLOT_COUNT,INTERPOLATE,INTERPOLATED,SAMPLED", "Archive",
            654)}},
    {{"START", "START_TIME"}, Reading::hook, nullptr, nullptr, nullptr, 0, afTimeMaxChars, {},
     {afOptStart, ZOV_AF_AT(startTime)}, {shown(21, "START,START_TIME", plain, optTypeText, nullptr, nullptr, 657)}},
    {{"END", "END_TIME"}, Reading::hook, nullptr, nullptr, nullptr, 0, afTimeMaxChars, {},
     {afOptEnd, ZOV_AF_AT(endTime)}, {shown(22, "END,END_TIME", plain, optTypeText, nullptr, nullptr, 660)}},
    {{"LIMIT_TSDATA"}, Reading::keyword, nullptr, nullptr, nullptr, 0, 0, keywords(yesNo),
     {afOptLimitTsData, ZOV_AF_AT(limitTsData)}, {shown(23, "LIMIT_TSDATA", plain, optTypeYesNo, nullptr, "No", 663)}},
    {{"INTERVAL", "INTERVAL_TIME"}, Reading::hook, nullptr, nullptr, nullptr, 0, afTimeMaxChars, {},
     {afOptInterval, ZOV_AF_AT(interval)},
     {shown(24, "INTERVAL,INTERVAL_TIME", plain, optTypeText, nullptr, nullptr, 666)}},
    {{"COUNT"}, Reading::integer, nullptr, nullptr, nullptr, 1, countMax, {}, {afOptCount, ZOV_AF_AT(count)},
     {shown(25, "COUNT", plain, optTypeInteger, nullptr, nullptr, 669)}},
    {{"BOUNDARY", "BOUNDARY_TYPE"}, Reading::keyword, nullptr, nullptr, nullptr, 0, 0, keywords(boundaryValues),
     {afOptBoundary, ZOV_AF_AT(boundary)},
     {shown(26, "BOUNDARY,BOUNDARY_TYPE", plain, optTypeText, "INSIDE,OUTSIDE,INTERPOLATED", "Inside", 672)}},
    {{"HIDEOPTVARS"}, Reading::keyword, nullptr, &T::hideOptVars, nullptr, 0, 0, keywords(yesNo),
     {afOptHideOptVars, ownField}, {shown(27, "HIDEOPTVARS", plain, optTypeYesNo, nullptr, "No", 621)}},
    {{"DBMAX_TEXT", "TEXTSIZE"}, Reading::integer, nullptr, &T::dbmaxText, nullptr, 1, afMaxTextLengthLimit, {},
     {afOptDbmaxText, ownField}, {shown(28, "DBMAX_TEXT,TEXTSIZE", plain, optTypeInteger, nullptr, "256", 624)}},
    {{"TIMEZONE", "TZ"}, Reading::keyword, nullptr, &T::gmt, nullptr, 0, 0, keywords(timeZones),
     {afOptTimeZone, ownField}, {shown(29, "TIMEZONE,TZ", plain, optTypeText, "LOCAL,GMT,UTC", "Local", 627)}},
    {{"DESC", "DESCRIPTION"}, Reading::hook, nullptr, nullptr, nullptr, 0, afFilterMaxChars, {},
     {afOptDesc, ZOV_AF_AT(description)},
     {shown(30, "DESC,DESCRIPTION", plain, optTypeText, nullptr, nullptr, 675)}},
    {{"FILTER", "FILTER_EXPRESSION"}, Reading::hook, nullptr, nullptr, nullptr, 0, afFilterMaxChars, {},
     {afOptFilter, ZOV_AF_AT(filter)},
     {shown(31, "FILTER,FILTER_EXPRESSION", plain, optTypeText, nullptr, nullptr, 678)}},
};
#undef ZOV_AF_AT

// The offset must come from offsetof on AFActionRecord and Field must be the type of the member
// there, since the cast hides both from the compiler. ownField must be filtered out before the
// call.
template <class Field>
Field& actionField(AFOpenTable* t, size_t offset) {
  return *reinterpret_cast<Field*>(reinterpret_cast<char*>(&t->action) + offset);
}

// Both hooks do two things together: put the value where the row says and record the option in
// t->given. A value stored without its bit would be invisible to refuse and require.
struct TableHooks : OptionHooks<TableOption> {
  void storeWord(AFOpenTable* t, const TableOption& row, uint32_t value) {
    // MODEL=PLOT_COUNT, for example, writes AF_MODEL_PLOT into the record's dataModel, while
    // HIDEOPTVARS=YES writes 1 into the open's own hideOptVars through the member pointer.
    if (row.extra.actionOffset == ownField)
      t->*row.word = value;
    else
      actionField<uint32_t>(t, row.extra.actionOffset) = value;
    // The bit is set whatever the value, so LIMIT_TSDATA=NO counts as given and is refused for a
    // table kind that does not take the option.
    t->given |= givenBit(row.extra.option);
  }
  // Text options: UTF-16 copies in the open's pool. A blank value stores no text and so counts
  // as not given, for the checks as for the bridge.
  StatusCode read(AFOpenTable* t, const TableOption& row, const OptionNode* node) {
    const char16_t* text = nullptr;
    // On failure neither the record's field nor the given bit is touched, and the status goes back
    // to the option reader.
    if (StatusCode rc = getOptStringWide(pool, node->name, node->text, &text, row.high)) return rc;
    actionField<const char16_t*>(t, row.extra.actionOffset) = text;
    if (text) t->given |= givenBit(row.extra.option);
    return statusOk;
  }
};

// Drops one backslash at most: "A\B\" has four units, so the last becomes the terminator and "A\B"
// remains. A null path, meaning that PATH was not given or was blank, is left alone.
void removeTrailingBackslash(const char16_t* path) {
  if (!path) return;
  size_t n = 0;
  while (path[n]) ++n;
  // Casting the const away is allowed only because the path is the writable pool copy that
  // getOptStringWide made; a pointer to constant text must not be passed in.
  if (n > 0 && path[n - 1] == u'\\') const_cast<char16_t*>(path)[n - 1] = 0;
}

// ---- the checks ----------------------------------------------------------------------------

constexpr char thisTable[] = "this virtual table";

// Each message text travels as a pointer and a length that includes the terminating zero, so
// "SEARCHBY" goes with 9. The number after the message id is the count of such texts.
void printRequired(const char* option) {
  hostCall<hostPrintMessage>(engineCatalog, afMsgOptionRequired, 1, static_cast<const void*>(option),
                             uint64_t{std::strlen(option) + 1});
}

void printNotAllowed(const char* option, const char* context) {
  hostCall<hostPrintMessage>(engineCatalog, afMsgOptionNotAllowed, 2, static_cast<const void*>(option),
                             uint64_t{std::strlen(option) + 1}, static_cast<const void*>(context),
                             uint64_t{std::strlen(context) + 1});
}

// The value itself is the index, so the labels must stay in the order of the AFSearchBy values.
// With 11 labels, 0 to 10 are looked up; a negative value or one from 11 on gives the UNKNOWN text
// instead of reading past the array.
const char* searchLabel(int32_t searchBy) {
  static constexpr const char* labels[] = {
      "SEARCHBY=**NOTESET**", "SEARCHBY=ID (or GUID)", "SEARCHBY=IDLIST",   "SEARCHBY=NAME",
      "SEARCHBY=PATH",        "SEARCHBY=ATTRIBUTE",    "SEARCHBY=CATEGORY", "SEARCHBY=TEMPLATE",
      "SEARCHBY=TIME",        "SEARCHBY=ANALYSIS",     "SEARCHBY=EXTPROP"};
  return searchBy >= 0 && searchBy < static_cast<int32_t>(std::size(labels)) ? labels[searchBy]
                                                                            : "SEARCHBY=**UNKNOWN**";
}

// The empty text for an unlisted model is never printed: CheckDataModelOptions returns from its
// own default case before it uses the label.
const char* modelLabel(uint32_t model) {
  switch (model) {
    case AF_MODEL_ARCHIVE: return "DATAMODEL=ARCHIVE (or ARCHIVE_RANGE)";
    case AF_MODEL_COUNT: return "DATAMODEL=COUNT (or ARCHIVE_COUNT)";
    case AF_MODEL_PLOT: return "DATAMODEL=PLOT (or PLOT_COUNT)";
    case AF_MODEL_INTERPOLATE: return "DATAMODEL=INTERPOLATE (or SAMPLED)";
    default: return "";
  }
}

// The names the checks' messages use.
struct CheckedOption {
  AFTableOption option;
  // Used for message text only; which option is tested depends on the bit alone.
  const char* name;
};
constexpr CheckedOption optModel{afOptModel, "DATAMODEL"}, optInterval{afOptInterval, "INTERVAL"},
    optCount{afOptCount, "COUNT"}, optBoundary{afOptBoundary, "BOUNDARYTYPE"}, optFilter{afOptFilter, "FILTER"},
    optStart{afOptStart, "START"}, optEnd{afOptEnd, "END"};

// 0 when the option was given where it is not allowed (its message printed).
int32_t refuse(uint32_t given, const CheckedOption& o, const char* context) {
  // The result is 0 or 1 so that callers can gather it with &=. Unlike &&, that still makes every
  // call, and the user sees a message for each misplaced option in one run.
  if (!(given & givenBit(o.option))) return 1;
  printNotAllowed(o.name, context);
  return 0;
}

// The mirror of refuse, with the same 0 or 1 result. A text option given as blank fails here,
// because read leaves its bit unset.
int32_t require(uint32_t given, const CheckedOption& o) {
  if (given & givenBit(o.option)) return 1;
  printRequired(o.name);
  return 0;
}

// What each table kind allows, by AFTableKind.
struct KindRules {
  // The time flag matters only when dataModel is false, and filter only when it is true: without a
  // data model FILTER is refused outright, and with one START and END are judged by the model.
  bool attribute, dataModel, time, limitTsData, filter;
};
// Indexed directly by the table kind, so rows must follow the order of AFTableKind, and a new kind
// needs both a row here and a wider range test in checkTableOptions. A TSDATA_SUMMARY table, for
// example, accepts START and END but refuses COUNT and LIMIT_TSDATA.
constexpr KindRules kindRules[] = {
    {},                                 // 0: no table
    {false, false, false, false, false},  // ELEMENT
    {true, false, false, false, false},   // ELEMENT_ATTRIBUTE
    {true, true, true, false, true},      // TSDATA_ATTRIBUTE
    {true, true, true, false, true},      // TSDATA_PIPOINT
    {true, false, true, false, false},    // TSDATA_SUMMARY
    {false, false, true, false, false},   // EVENTFRAME
    {true, false, true, false, false},    // EVENTFRAME_ATTRIBUTE
    {true, true, true, true, true},       // EVENTFRAME_TSDATA
};

}  // namespace

// Draws on the same rows that ParseTableOptions reads by, so an option added to tableOptions is
// both parsed and exported.
size_t datasetOptionSpecs(OptSpec* out, size_t max) { return exportedOptions(tableOptions, out, max); }

// On statusOk the caller must still test the result pointer: it is null for a missing or blank
// value. Otherwise it is a zero-terminated copy that belongs to the pool and does not depend on
// the option node's lifetime.
StatusCode getOptStringWide(HostPool* pool, const char* optionName, const char* value, const char16_t** out,
                            int32_t maxLength) {
  *out = nullptr;
  int64_t length = value ? trimmedLength(value, byteLength(value)) : 0;
  if (length == 0) return statusOk;
  // The length counted here is that of the native text in bytes, after trimming and before
  // conversion to UTF-16.
  if (length > maxLength) {
    setMessageArgs({textArg(optionName), intArg(maxLength)});
    return statusOptionTooLong;
  }
  // One UTF-16 unit per native byte plus a terminator: a 5-byte value takes 12 bytes. The
  // conversion is told of only 5 units, so the last one keeps the zero of poolZeroFill and ends
  // the text; without the zero fill the copy would have no terminator.
  auto* wide = static_cast<char16_t*>(objCall<poolAlloc>(pool, size_t(length) * 2 + 2, poolZeroFill));
  if (!wide) return statusOutOfMemory;
  StatusCode rc = nativeToWide(value, static_cast<uint64_t>(length), wide, static_cast<uint64_t>(length));
  if (rc != statusOk) {
    // The caller gets statusOutOfMemory for any failed conversion, so the journal entry is the one
    // place where the actual code is kept. statusTranscodeFull is not logged.
    if (rc != statusTranscodeFull) journalLog(kernel ? objWord<kernelDefaultJournal>(kernel) : nullptr, 4, rc);
    return statusOutOfMemory;
  }
  *out = wide;
  return statusOk;
}

// Counts each name first and reports afterwards, so a name given three times yields one message,
// and several repeated names are all reported before the single failure status is returned.
StatusCode CheckDuplicateOptions(const OptionNode* list) {
  // Bounds the array on the stack. The option table knows 31 spellings, well below this, and the
  // check runs only on a list that readOptions has accepted.
  constexpr size_t namesMax = 100;
  struct Seen {
    const char* name;
    uint32_t count;
  } seen[namesMax];
  size_t distinct = 0;
  for (const OptionNode* node = list; node; node = node->next) {
    // A node without a name is counted under the empty name, so that namesEqual and the message
    // always get a text.
    const char* name = node->name ? node->name : "";
    size_t i = 0;
    while (i < distinct && !namesEqual(seen[i].name, name)) ++i;
    if (i < distinct)
      ++seen[i].count;
    else if (distinct < namesMax)
      seen[distinct++] = {name, 1};
  }
  StatusCode rc = statusOk;
  for (size_t i = 0; i < distinct; ++i) {
    // For the list NAME, PATH, NAME the counts are 2 and 1: NAME is reported and PATH is skipped
    // here.
    if (seen[i].count < 2) continue;
    setMessageArgs({textArg(seen[i].name)});
    hostCall<hostIssueStatus>(0, afStatusDuplicateOption);
    rc = afStatusChecksFailed;
  }
  return rc;
}

// Takes over the option list, from the request if there is one and otherwise from the open's copy,
// and releases it on every path. What was read survives the release because words are stored by
// value and texts are copied into the pool.
StatusCode ParseTableOptions(AFOpenTable* t, MemberRequest* member) {
  OptionNode* list = member ? member->options : t->memberCopy.options;
  // The list is detached from its owner before anything can fail, so that nobody else follows or
  // releases nodes that are freed at the end.
  if (member) member->options = nullptr;
  // Cleared even when the list came from the request, so the open keeps no pointer into a released
  // list.
  t->memberCopy.options = nullptr;
  const LibrefConnection* c = t->libref;
  // The libref's settings must be in place before readOptions runs, since a data-set option then
  // overwrites them. In the reverse order HIDEOPTVARS, DBMAX_TEXT and TIMEZONE on the table would
  // be lost.
  t->hideOptVars = c->hideOptVars;
  t->dbmaxText = c->dbmaxText;
  t->gmt = c->gmt;

  TableHooks hooks{{t->pool, namesEqual, afStatusUnknownTableOption}};
  StatusCode rc = readOptions(tableOptions, t, list, hooks);
  if (rc == statusOk) rc = CheckDuplicateOptions(list);
  if (rc == statusOk) removeTrailingBackslash(t->action.path);
  const MemberRequest& given = member ? *member : t->memberCopy;
  // When a table is created with a label, the label replaces any text that DESC stored in the same
  // field. The given bit of DESC is not changed by this.
  if (rc == statusOk && (given.openMode & openCreate) && given.labelLength > 0) {
    t->action.description = nativeToWideDup(t->pool, given.label, static_cast<uint64_t>(given.labelLength));
    if (!t->action.description) rc = statusOutOfMemory;
  }
  releaseOptionList(list, secretOptionNames);
  return rc;
}

// The incoming ok is carried through, so an earlier failure stays a failure. Callers get 1 only
// when no rule was broken.
int32_t CheckSearchByOptions(const AFActionRecord* a, uint32_t given, int32_t ok, int32_t attributeAllowed) {
  // Without a search kind there is nothing to judge the other options against, so this one message
  // is printed and the rest is skipped.
  if (a->searchBy == AF_SEARCH_NOT_SET) {
    printRequired("SEARCHBY");
    return 0;
  }
  const char* label = searchLabel(a->searchBy);
  // CHILD goes with a path search alone; even CHILD=NO is refused elsewhere, as its bit is set.
  if (a->searchBy != AF_SEARCH_PATH) ok &= refuse(given, {afOptChild, "CHILD"}, label);
  static constexpr struct {
    AFSearchBy searchBy;
    CheckedOption option;
  } searched[] = {{AF_SEARCH_NAME, {afOptName, "NAME"}},
                  {AF_SEARCH_ID, {afOptGuid, "ID"}},
                  {AF_SEARCH_PATH, {afOptPath, "PATH"}},
                  {AF_SEARCH_CATEGORY, {afOptCategory, "CATEGORY"}},
                  {AF_SEARCH_TEMPLATE, {afOptTemplate, "TEMPLATE"}}};
  // The option that belongs to the chosen search is required and the other four are refused.
  // SEARCHBY=NAME with only PATH given therefore prints two messages: NAME is required, and PATH
  // is not allowed.
  for (const auto& s : searched)
    ok &= a->searchBy == s.searchBy ? require(given, s.option) : refuse(given, s.option, label);

  constexpr CheckedOption attribute{afOptAttribute, "ATTRIBUTE"};
  // ATTRIBUTE is kept out of the list above because it may accompany another search when the table
  // kind has attributes. When it is itself the search kind it is required, whatever
  // attributeAllowed says.
  if (a->searchBy == AF_SEARCH_ATTRIBUTE) {
    if (!require(given, attribute)) return 0;
  } else if (!attributeAllowed && (given & givenBit(afOptAttribute))) {
    // The opening text takes 23 of the 64 bytes and the longest label has 21, so the context fits;
    // the bound given to strncat leaves room for the terminator should a label grow.
    char context[64] = "this virtual table and ";
    std::strncat(context, label, sizeof context - std::strlen(context) - 1);
    printNotAllowed(attribute.name, context);
    return 0;
  }
  return ok;
}

// Besides judging the options this may change the record, filling in the default model, so it must
// run before anything that depends on dataModel.
int32_t CheckDataModelOptions(AFActionRecord* a, uint32_t given, int32_t ok, int32_t dataModelAllowed,
                              int32_t timeAllowed, int32_t limitTsDataAllowed, int32_t filterAllowed) {
  if (!limitTsDataAllowed) ok &= refuse(given, {afOptLimitTsData, "LIMIT_TSDATA"}, thisTable);
  // For kinds without a data model the dataModel field is never looked at; the options that would
  // shape it are refused one by one, and START and END too unless the kind takes a time window.
  if (!dataModelAllowed) {
    for (const CheckedOption* o : {&optModel, &optInterval, &optCount, &optBoundary, &optFilter})
      ok &= refuse(given, *o, thisTable);
    if (!timeAllowed)
      for (const CheckedOption* o : {&optStart, &optEnd}) ok &= refuse(given, *o, thisTable);
    return ok;
  }
  if (a->dataModel == AF_MODEL_NONE) {
    // The note about the default is held back once a check has failed, but the default is stored
    // either way, so the checks below have a model to work with.
    if (ok)
      hostCall<hostPrintMessage>(engineCatalog, afMsgDefaultDataModel, 2, static_cast<const void*>("DATAMODEL"),
                                 uint64_t{10}, static_cast<const void*>("ARCHIVE"), uint64_t{8});
    a->dataModel = AF_MODEL_ARCHIVE;
  }
  const char* label = modelLabel(a->dataModel);
  switch (a->dataModel) {
    case AF_MODEL_ARCHIVE:
      ok &= refuse(given, optInterval, label);
      ok &= refuse(given, optCount, label);
      if (!filterAllowed) ok &= refuse(given, optFilter, label);
      break;
    case AF_MODEL_COUNT:
      // A count read needs START and COUNT, so END is refused, except for EVENTFRAME_TSDATA, where
      // it may be given as well.
      if (a->table != EVENTFRAME_TSDATA) ok &= refuse(given, optEnd, label);
      ok &= refuse(given, optInterval, label);
      if (!filterAllowed) ok &= refuse(given, optFilter, label);
      break;
    case AF_MODEL_PLOT:
      // FILTER is refused here and for INTERPOLATE whatever filterAllowed says; the flag matters
      // only to the ARCHIVE and COUNT models.
      for (const CheckedOption* o : {&optInterval, &optBoundary, &optFilter}) ok &= refuse(given, *o, label);
      break;
    case AF_MODEL_INTERPOLATE:
      for (const CheckedOption* o : {&optCount, &optBoundary, &optFilter}) ok &= refuse(given, *o, label);
      break;
    default:
      hostCall<hostLog>("%1zINTERNAL ERROR in CheckDataModelOptions");
      return 0;
  }
  return ok;
}

int32_t checkTableOptions(AFOpenTable* t) {
  AFActionRecord* a = &t->action;
  // Guards the lookup in kindRules. A kind outside the range fails without a message.
  if (a->table < ELEMENT || a->table > EVENTFRAME_TSDATA) return 0;
  const KindRules& rules = kindRules[a->table];
  int32_t ok = CheckSearchByOptions(a, t->given, 1, rules.attribute);
  // Called even when the search options failed, so one open attempt reports the problems of both
  // groups.
  ok = CheckDataModelOptions(a, t->given, ok, rules.dataModel, rules.time, rules.limitTsData, rules.filter);
  if (!rules.dataModel) return ok;
  // What the data model needs of the time window.
  static constexpr struct {
    AFDataModel model;
    // Unused places are null and skipped by the loop. A TSDATA_PIPOINT table with a valid search
    // and START but no MODEL gets ARCHIVE from the step above, then fails here with a message that
    // END is required.
    const CheckedOption* required[3];
  } needs[] = {{AF_MODEL_ARCHIVE, {&optStart, &optEnd, nullptr}},
               {AF_MODEL_COUNT, {&optStart, &optCount, nullptr}},
               {AF_MODEL_PLOT, {&optStart, &optEnd, &optCount}},
               {AF_MODEL_INTERPOLATE, {&optStart, &optEnd, &optInterval}}};
  for (const auto& n : needs)
    if (a->dataModel == n.model)
      for (const CheckedOption* o : n.required)
        if (o) ok &= require(t->given, *o);
  return ok;
}

}  // namespace af
