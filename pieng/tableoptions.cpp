// The data-set options of a table open (ParseTableOptions): each option read into the open's
// TableOptions, checked against the table kind and the open mode, SELECT/MINVAL/MAXVAL turned
// into a PI filter expression, and the DELAY wait.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "pieng/table.h"
#include "support/optiontable.h"
#include "support/options.h"
#include "support/transcode.h"

namespace {

// ---- the data-set options as data ----------------------------------------------------------

using Reading = OptionReading;
// The rows read by a hook of their own.
enum class Special { none, median, delay };

// These numbers are what the keyword readings store, so 0 means both "NO" and "not given" to the
// checks further down.
constexpr OptKeyword yesNo[] = {{"YES", 1}, {"NO", 0}};
// The values are the reverse of yesNo because SHOWFLAGS writes the same word as HIDEFLAGS:
// SHOWFLAGS=NO stores 1 in hideFlags, just as HIDEFLAGS=YES does.
constexpr OptKeyword showFlags[] = {{"YES", 0}, {"NO", 1}};
// GMT and UTC are synonyms and both set the gmt word to 1.
constexpr OptKeyword timeZones[] = {{"LOCAL", 0}, {"GMT", 1}, {"UTC", 1}};
constexpr OptKeyword selects[] = {{"ALL", selectAll},   {"GOOD", selectGood},         {"OK", selectGood},
                                  {"BAD", selectBad},   {"ERROR", selectBad},         {"SNAPSHOT", selectSnapshot},
                                  {"SNAP", selectSnapshot}};
constexpr OptKeyword timeTypes[] = {{"Auto", 0}, {"EarliestTime", 1}, {"ET", 1}, {"MostRecentTime", 2}, {"MRT", 2}};
constexpr OptKeyword calculationBases[] = {
    {"TimeWeighted", 0},
    {"TW", 0},
    {"EventWeighted", 1},
    {"EW", 1},
    {"TimeWeightedContinuous", 2},
    {"TWC", 2},
    {"TW_C", 2},
    {"TimeWeightedDiscrete", 3},
    {"TWD", 3},
    {"TW_D", 3},
    {"EventWeightedExcludeMostRecentEvent", 4},
    {"EWEMRE", 4},
    {"EW_EMRE", 4},
    {"EventWeightedExcludeEarliestEvent", 5},
    {"EWEEE", 5},
    {"EW_EEE", 5},
    {"EventWeightedIncludeBothEnds", 6},
    {"EWIBE", 6},
    {"EW_IBE", 6},
};

using TO = TableOptions;
using TableOption = OptionRow<TO, Special>;
constexpr uint32_t plain = optionPlain;
constexpr auto shown = shownOption;
// This text is what the option listing shows, while the parser matches against timeZones, so a new
// keyword has to go into both.
constexpr char timeZoneValues[] = "LOCAL,GMT,UTC";
// The same pairing holds here: this is the shown form of calculationBases and has to list the same
// spellings.
constexpr char calculationBasisValues[] =
    "TimeWeighted,TW,EventWeighted,EW,TimeWeightedContinuous,TWC,TW_C,TimeWeightedDiscrete,TWD,TW_D,"
    "EventWeightedExcludeMostRecentEvent,EWEMRE,EW_EMRE,EventWeightedExcludeEarliestEvent,EWEEE,EW_EEE,"
    "EventWeightedIncludeBothEnds,EWIBE,EW_IBE";

constexpr int32_t intMax = 2147483647;
// Each row gives the accepted names, the way of reading, the one TableOptions member that receives
// the value, the low and high bounds, the keywords, the hook if there is one, and how the option
// is listed. A hook row may leave the member null, as DELAY does, because its value goes to the
// ParseState. The first argument of shown counts up over the listed entries and not over the rows:
// SHOWFLAGS is hidden and takes none, while MEDIAN takes both 20 and 21.
constexpr TableOption tableOptions[] = {
    {{"TAGFILTER"}, Reading::text, &TO::tagFilter, nullptr, nullptr, 0, tagFilterMax, {}, {},
     {shown(0, "TAGFILTER", plain, optTypeText, nullptr, "*", 537)}},
    {{"TAGLIST"}, Reading::text, &TO::tagListTable, nullptr, nullptr, 0, tableTextMax, {}, {},
     {shown(1, "TAGLIST", plain, optTypeText, nullptr, nullptr, 540)}},
    {{"TAGLIST_JOIN", "TAGLISTJOIN"}, Reading::keyword, nullptr, &TO::tagListJoin, nullptr, 0, 0, keywords(yesNo), {},
     {shown(2, "TAGLIST_JOIN,TAGLISTJOIN", plain, optTypeYesNo, nullptr, "No", 543)}},
    {{"DESC", "DESCRIPTOR", "DESCRIPTION"}, Reading::text, &TO::description, nullptr, nullptr, 0, tableTextMax, {}, {},
     {shown(3, "DESCRIPTOR,DESCRIPTION,DESC", plain, optTypeText, nullptr, nullptr, 546)}},
    {{"START", "START_TIME"}, Reading::text, &TO::startText, nullptr, nullptr, 0, timeTextMax, {}, {},
     {shown(4, "START,START_TIME", plain, optTypeText, nullptr, nullptr, 549)}},
    {{"END", "END_TIME"}, Reading::text, &TO::endText, nullptr, nullptr, 0, timeTextMax, {}, {},
     {shown(5, "END,END_TIME", plain, optTypeText, nullptr, nullptr, 552)}},
    {{"INTERVAL", "INT"}, Reading::text, &TO::intervalText, nullptr, nullptr, 0, timeTextMax, {}, {},
     {shown(6, "INTERVAL,INT", plain, optTypeText, nullptr, nullptr, 555)}},
    {{"COUNT"}, Reading::integer, nullptr, &TO::count, nullptr, 0, intMax, {}, {},
     {shown(7, "COUNT", plain, optTypeInteger, nullptr, nullptr, 558)}},
    {{"SELECT"}, Reading::keyword, nullptr, &TO::select, nullptr, 0, 0, keywords(selects), {},
     {shown(8, "SELECT", plain, optTypeText, "ALL,GOOD,OK,BAD,ERROR,SNAPSHOT,SNAP", "All", 561)}},
    {{"MIN", "MINVAL"}, Reading::number, nullptr, nullptr, &TO::minValue, 0, 0, {}, {},
     {shown(9, "MIN,MINVAL", plain, optTypeNumber, nullptr, nullptr, 564)}},
    {{"MAX", "MAXVAL"}, Reading::number, nullptr, nullptr, &TO::maxValue, 0, 0, {}, {},
     {shown(10, "MAX,MAXVAL", plain, optTypeNumber, nullptr, nullptr, 567)}},
    {{"FILTER"}, Reading::text, &TO::filterText, nullptr, nullptr, 0, tableTextMax, {}, {},
     {shown(11, "FILTER", plain, optTypeText, nullptr, nullptr, 570)}},
    {{"SHOWFLAGS"}, Reading::keyword, nullptr, &TO::hideFlags, nullptr, 0, 0, keywords(showFlags), {}, {hiddenOption}},
    {{"HIDEFLAGS"}, Reading::keyword, nullptr, &TO::hideFlags, nullptr, 0, 0, keywords(yesNo), {},
     {shown(12, "HIDEFLAGS", plain, optTypeYesNo, nullptr, "No", 525)}},
    {{"DBMAX_TEXT"}, Reading::integer, nullptr, &TO::dbmaxText, nullptr, 1, dbmaxTextMax, {}, {},
     {shown(13, "DBMAX_TEXT", plain, optTypeInteger, nullptr, "32", 528)}},
    {{"TIMEZONE", "TZ"}, Reading::keyword, nullptr, &TO::gmt, nullptr, 0, 0, keywords(timeZones), {},
     {shown(14, "TIMEZONE,TZ", plain, optTypeText, timeZoneValues, "Local", 534)}},
    {{"MIXED"}, Reading::keyword, nullptr, &TO::mixed, nullptr, 0, 0, keywords(yesNo), {},
     {shown(15, "MIXED", plain, optTypeYesNo, nullptr, "No", 573)}},
    {{"DELAY"}, Reading::hook, nullptr, nullptr, nullptr, 1, delaySecondsMax, {}, Special::delay,
     {shown(16, "DELAY", plain, optTypeInteger, nullptr, "0", 576)}},
    {{"SHOWINDEX"}, Reading::keyword, nullptr, &TO::showIndex, nullptr, 0, 0, keywords(yesNo), {},
     {shown(17, "SHOWINDEX", plain, optTypeYesNo, nullptr, "No", 579)}},
    {{"CALCULATION_BASIS", "CALCULATIONBASIS", "CALCBASIS"}, Reading::keyword, nullptr, &TO::calculationBasis, nullptr, 0,
     0, keywords(calculationBases), {},
     {shown(18, "CALCULATION_BASIS,CALCULATIONBASIS,CALCBASIS", plain, optTypeText, calculationBasisValues,
            "TimeWeighted", 582)}},
    {{"TIME_TYPE", "TIMETYPE"}, Reading::keyword, nullptr, &TO::timeType, nullptr, 0, 0, keywords(timeTypes), {},
     {shown(19, "TIME_TYPE,TIMETYPE", plain, optTypeText, "Auto,EarliestTime,ET,MostRecentTime,MRT", "Auto", 585)}},
    // MEDIAN takes a yes/no keyword or a count, and is shown as each.
    {{"MEDIAN"}, Reading::hook, nullptr, &TO::median, nullptr, 0, intMax, keywords(yesNo), Special::median,
     {shown(20, "MEDIAN", plain, optTypeYesNo, nullptr, "No", 588), shown(21, "MEDIAN", plain, optTypeInteger, nullptr, "0", 591)}},
};

bool sameName(const char* name, const char* expected) { return sameNoCase(name, std::strlen(name), expected); }

// The bounds start out as the host's missing value, so a bound counts as given when it is a finite
// number. MINVAL=0 is therefore a real bound.
bool given(double value) { return std::isfinite(value); }

// Everything a parse gathers beyond the option values.
struct ParseState {
  int32_t delay = 0;                     // seconds, 0 = no wait
  uint32_t count = 0;                    // option nodes read
  // The extra element stays zero, which keeps the text terminated even when the names fill all the
  // room.
  char names[optionNamesMax + 1] = {};   // given names, ", "-joined, for PICONNECTION
  size_t namesLength = 0;

  // Adds the separator before every name but the first, and stops copying when optionNamesMax
  // characters are stored, so a long list is cut and may end within a name.
  void addName(const char* name) {
    const char* parts[2] = {namesLength ? ", " : "", name};
    for (const char* part : parts)
      for (; *part && namesLength < optionNamesMax; ++part) names[namesLength++] = *part;
  }
};

// The callbacks readOptions uses for this table: one notes the nodes as they go by, the other
// reads the rows marked Reading::hook.
struct TableHooks : OptionHooks<TableOption> {
  ParseState* state;

  void seen(const OptionNode* node) {
    // A node without a name still counts, since the count alone decides whether PICONNECTION was
    // given options.
    ++state->count;
    if (node->name) state->addName(node->name);
  }
  // Reads the two hook rows. DELAY goes to the parse state because it is used once, after the
  // parse. Whatever is not DELAY is handled as MEDIAN, so a further hook row needs its own branch
  // before that.
  StatusCode read(TableOptions* o, const TableOption& option, const OptionNode* node) {
    if (option.extra == Special::delay)
      return getOptInt(node->name, node->number, &state->delay, option.low, option.high);
    int32_t value = 0;
    // The number is tried first and the keyword only when that fails: MEDIAN=5 stores 5,
    // MEDIAN=YES stores 1, and MEDIAN=NO ends up the same as MEDIAN=0. When both readings fail,
    // one MEDIAN status replaces their two.
    if (getOptInt(node->name, node->number, &value, option.low, option.high) != statusOk &&
        getOptKeywordIn(node->name, node->text, &value, option.values.list, option.values.count) != statusOk)
      return statusMedianBad;
    o->*option.word = static_cast<uint32_t>(value);
    return statusOk;
  }
};

// Matches the member name, ignoring case, against the four reserved names. Another name gives
// TableKind::point, where the member name itself serves as the tag.
TableKind kindOf(const char* name) {
  struct Fixed {
    const char* name;
    TableKind kind;
  };
  constexpr Fixed fixed[] = {{"PICONNECTION", TableKind::connection},
                             {"PIPOINT", TableKind::points},
                             {"PICOMP_SUMMARY", TableKind::summary},
                             {"PICOMP", TableKind::composite}};
  // A null name gets length 0, so strlen is not called on it.
  size_t length = name ? std::strlen(name) : 0;
  for (const Fixed& f : fixed)
    if (sameNoCase(name, length, f.name)) return f.kind;
  return TableKind::point;
}

// The consistency rules, first failure wins.
StatusCode checkOptions(const PIOpenTable* t, const ParseState& state) {
  const TableOptions& o = t->options;
  TableKind kind = kindOf(t->memberName);
  uint32_t mode = t->memberCopy.openMode;
  // A table without a libref or an engine counts as not being in web mode.
  bool web = t->libref && t->libref->engine && t->libref->engine->webMode;
  bool limits = given(o.minValue) || given(o.maxValue);
  bool fixed = kind == TableKind::connection || kind == TableKind::points || kind == TableKind::summary;

  if (kind == TableKind::connection) {
    if (web) return statusConnectionInWebMode;
    // It is the presence of an option that matters here, not its value: even SHOWINDEX=NO, which
    // changes nothing, is refused for PICONNECTION.
    if (state.count) {
      setMessageArgs({textArg(state.names, state.namesLength)});
      return statusConnectionOptions;
    }
  }
  bool readOptions = o.tagFilter || o.tagListTable || o.startText || o.endText || o.intervalText ||
                     o.filterText || o.count || o.select || limits;
  // These options choose which rows are read, so they need an open that includes input.
  if (readOptions && !(mode & openInput)) return statusReadOptionNoInput;
  if (o.tagFilter && kind != TableKind::points) return statusTagFilterNotPoints;
  if ((o.tagListTable || o.tagListJoin) && kind != TableKind::composite && kind != TableKind::summary)
    return statusTagListWrongTable;
  if (o.mixed && kind != TableKind::composite) return statusMixedWrongTable;
  if (o.description && !(mode & openCreate)) return statusDescNoCreate;
  if (o.intervalText) {
    // INTERVAL excludes COUNT and the value limits, but a missing START or END only brings a note
    // and the open goes on.
    if (o.count || limits) return statusIntervalWithCount;
    if (!o.startText || !o.endText) {
      setMessageArgs({});
      hostCall<hostIssueStatus>(0, noteIntervalWithoutWindow);
    }
  }
  // COUNT beside INTERVAL has already ended above with statusIntervalWithCount, so this status
  // reports COUNT beside MINVAL or MAXVAL.
  if (o.count && (o.intervalText || limits)) return statusCountWithLimits;
  // buildFilterExpression leaves a given FILTER as it is, so SELECT or limits beside it would be
  // dropped without a word if they were let through.
  if (o.filterText && (o.select != selectAll || limits)) return statusFilterWithSelect;
  if (!o.filterText && o.select == selectSnapshot &&
      (o.startText || o.endText || o.intervalText || o.count || limits))
    return statusSnapshotWithWindow;
  if (fixed) {
    if (!(mode & openInput)) {
      setMessageArgs({textArg(t->memberName)});
      return statusFixedNoInput;
    }
    if (o.showIndex) return statusShowIndexFixed;
    if (o.select != selectAll) return statusSelectFixed;
    if (limits) return statusLimitsFixed;
  }
  // The default values are 0 and cannot be told from an absent option, so CALCULATION_BASIS=TW,
  // TIME_TYPE=AUTO and MEDIAN=NO pass on every table that accepts options.
  if (kind != TableKind::summary) {
    if (o.calculationBasis) return statusCalcBasisNotSummary;
    if (o.timeType) return statusTimeTypeNotSummary;
    if (o.median) return statusMedianNotSummary;
    if (o.count && web) return statusCountInWebMode;
  }
  return statusOk;
}

// SELECT GOOD/BAD, MINVAL and MAXVAL as one PI filter expression, when FILTER is not given.
StatusCode buildFilterExpression(PIOpenTable* t) {
  TableOptions& o = t->options;
  // ALL needs no condition, and SNAPSHOT is not expressed as a filter, so only GOOD and BAD count
  // here.
  bool bySelect = o.select == selectGood || o.select == selectBad;
  if (o.filterText || !(bySelect || given(o.minValue) || given(o.maxValue))) return statusOk;
  // The text belongs to the table's pool, and o.filterText points straight at it, so nothing here
  // releases it.
  auto* filter = static_cast<char*>(objCall<poolAlloc>(t->pool, filterBufferBytes, poolZeroFill));
  if (!filter) return statusOutOfMemory;
  size_t length = 0;
  // Each piece gets the room that is left, never more: three long numbers would not fit 100.
  auto append = [&](const char* format, auto value) {
    int32_t room = static_cast<int32_t>(filterBufferBytes - length);
    int32_t n = hostCall<hostFormatString>(filter + length, room, format, value);
    // The formatter may report the full length of a text it had to cut, hence the cap. With 40
    // units of room and a result of 45, length grows by 39 and stands on the terminator. A
    // negative result adds nothing.
    if (n > 0) length += static_cast<size_t>(std::min(n, room - 1));
  };
  // One buffer serves both limits because append has copied the first number before the second is
  // formatted.
  char number[formatDoubleCapacity + 1];
  if (bySelect) append("(Badval('.') = %d) AND ", static_cast<int32_t>(o.select == selectBad ? 1 : 0));
  if (given(o.minValue)) append("('.' >= %s) AND ", formatDouble(o.minValue, number));
  if (given(o.maxValue)) append("('.' <= %s) AND ", formatDouble(o.maxValue, number));
  constexpr size_t closingAnd = 5;  // " AND "
  // Each piece ends with " AND ", so the last one is taken off again. SELECT=GOOD alone gives
  // "(Badval('.') = 0) AND ", 22 characters, which becomes the 17 of "(Badval('.') = 0)".
  length = length > closingAnd ? length - closingAnd : 0;
  filter[length] = 0;
  o.filterText = filter;
  return statusOk;
}

// Fills the options in a fixed order: defaults, libref settings, given options, the rules, then
// the values derived here. The derived values have to come after checkOptions, which would
// otherwise take them for options the user gave.
StatusCode parseOptions(PIOpenTable* t, OptionNode* list, ParseState* state) {
  TableOptions& o = t->options;
  o = TableOptions{};
  // Zero is a valid limit, so "not given" is the host's missing value, copied as raw bits.
  std::memcpy(&o.minValue, &hostMissingBits, sizeof o.minValue);
  std::memcpy(&o.maxValue, &hostMissingBits, sizeof o.maxValue);
  // The libref's settings go in before the options are read, so a data-set option overrides them.
  if (const LibrefConnection* c = t->libref) {
    o.hideFlags = c->hideFlags;
    o.dbmaxText = c->dbmaxText;
    o.gmt = c->gmt;
  }
  TableHooks hooks{{t->pool, sameName, statusUnknownTableOption}, state};
  if (StatusCode rc = readOptions(tableOptions, &o, list, hooks)) return rc;
  if (StatusCode rc = checkOptions(t, *state)) return rc;

  const MemberRequest& m = t->memberCopy;
  // The member's label stands in for an absent DESC. Filled in any earlier, it would fail the rule
  // that DESC needs a create open.
  if (!o.description && m.labelLength > 0) {
    // The label is taken by length, limited to the size of its field, and so needs no terminator.
    auto n = static_cast<uint32_t>(std::min<int32_t>(m.labelLength, sizeof m.label));
    if (!(o.description = poolStrDup(t->pool, m.label, n))) return statusOutOfMemory;
  }
  if (StatusCode rc = buildFilterExpression(t)) return rc;
  // Traces the final filter, whether it came from FILTER or was built from SELECT and the limits.
  if (o.filterText && *o.filterText && routinesTraced(t))
    hostCall<hostTrace>(ZOV_TRACE_PREFIX "Exit   %s %s", "BuildFilterExpression pushed to db:", o.filterText);
  return statusOk;
}

}  // namespace

size_t datasetOptionSpecs(OptSpec* out, size_t max) { return exportedOptions(tableOptions, out, max); }

TableKind tableKindOf(const char* memberName) { return kindOf(memberName); }

StatusCode ParseTableOptions(PIOpenTable* table, MemberRequest* hostMember) {
  OptionNode* list = table->memberCopy.options;
  // The copy and the host's request name one list: it goes once, and neither word outlives it.
  struct Release {
    MemberRequest* copy;
    MemberRequest* host;
    // The addresses are compared before the release, while copy->options still names the list. A
    // host request that holds a different list is left untouched.
    ~Release() {
      if (host && host->options == copy->options) host->options = nullptr;
      releaseTableOptions(copy);
    }
  } release{&table->memberCopy, hostMember};

  ParseState state;
  StatusCode rc = parseOptions(table, list, &state);
  // The wait happens only after a successful parse, so a refused open returns at once. Seconds are
  // multiplied by 1000: DELAY=5 waits 5000.
  if (rc == statusOk && state.delay > 0)
    threadWait(nullptr, nullptr, nullptr, nullptr, 1, state.delay * 1000);
  return rc;
}
