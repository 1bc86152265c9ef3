// Tag lists and time values of a value or summary table: the one member-name tag, or the tags
// of a TAGLIST host table (libref.member(where)) with their own START, END, INTERVAL and COUNT,
// duplicates dropped; numeric time values brought to PI time text; and the format catalogue
// that tells date, time and datetime formats apart.
//
//   TAGLIST=WORK.TAGS(WHERE=(AREA='A'))  ->  request.tagList = {SINUSOID ...}, NULL-ended
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "frame/civil.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "frame/unicase.h"
#include "host/context.h"
#include "host/services.h"
#include "pieng/picall.h"
#include "pieng/table.h"
#include "support/messages.h"
#include "support/transcode.h"

namespace {

// ---- the format catalogue ----------------------------------------------------------------
// The host's format and informat names with their family, sorted by name. Only the name and
// the family matter to the engine; the other families all give category 0.
constexpr char fDate[] = "date";
constexpr char fTime[] = "time";
constexpr char fDatetime[] = "datetime";
constexpr char fChar[] = "char";
constexpr char fBinary[] = "binary";
constexpr char fNum[] = "num";
constexpr char fCurr[] = "curr";
constexpr char fStat[] = "stat";

// FormatCategory walks these rows in order and stops at the first match, so the sorting helps the
// reader and not the search.
struct FormatRow {
  const char* name;    // upper case, no width
  const char* family;  // family word
};

// clang-format off
constexpr FormatRow formatCatalogue[] = {
    {"$", fChar}, {"$ANYDTIF", fDate}, {"$ASCII", fChar}, {"$BASE64X", fChar},
    {"$BIDI", fChar}, {"$BINARY", fChar}, {"$CHAR", fChar}, {"$CHARZB", fChar},
    {"$CSTR", fChar}, {"$EBCDIC", fChar}, {"$HEX", fChar}, {"$KANJI", fChar},
    {"$KANJIX", fChar}, {"$LOGVS", fChar}, {"$LOGVSR", fChar}, {"$MSGCASE", fChar},
    {"$N8601B", fDate}, {"$N8601BA", fDate}, {"$N8601E", fDate}, {"$N8601EA", fDate},
    {"$N8601EH", fDate}, {"$N8601EX", fDate}, {"$N8601H", fDate}, {"$N8601X", fDate},
    {"$OCTAL", fChar}, {"$QUOTE", fChar}, {"$REVERJ", fChar}, {"$REVERS", fChar},
    {"$UCS2B", fChar}, {"$UCS2L", fChar}, {"$UPCASE", fChar}, {"$UTF8X", fChar},
    {"$VARYING", fChar}, {"$VSLOG", fChar}, {"$VSLOGR", fChar}, {"AFRDFDD", fDate},
    {"AFRDFDE", fDate}, {"AFRDFDN", fDate}, {"AFRDFDT", fDatetime}, {"AFRDFDWN", fDate},
    {"AFRDFMN", fDate}, {"AFRDFMY", fDate}, {"AFRDFWDX", fDate}, {"AFRDFWKX", fDate},
    {"ANYDTDTE", fDate}, {"ANYDTDTM", fDatetime}, {"ANYDTTME", fTime}, {"B8601CI", fDate},
    {"B8601DA", fDate}, {"B8601DJ", fDate}, {"B8601DN", fDatetime}, {"B8601DT", fDatetime},
    {"B8601DX", fDatetime}, {"B8601DZ", fDatetime}, {"B8601LX", fTime}, {"B8601LZ", fTime},
    {"B8601TM", fTime}, {"B8601TX", fTime}, {"B8601TZ", fTime}, {"BEST", fNum},
    {"BESTD", fNum}, {"BESTX", fNum}, {"BINARY", fBinary}, {"CATDFDD", fDate},
    {"CATDFDE", fDate}, {"CATDFDN", fDate}, {"CATDFDT", fDatetime}, {"CATDFDWN", fDate},
    {"CATDFMN", fDate}, {"CATDFMY", fDate}, {"CATDFWDX", fDate}, {"CATDFWKX", fDate},
    {"COMMA", fNum}, {"COMMAX", fNum}, {"CRODFDD", fDate}, {"CRODFDE", fDate},
    {"CRODFDN", fDate}, {"CRODFDT", fDatetime}, {"CRODFDWN", fDate}, {"CRODFMN", fDate},
    {"CRODFMY", fDate}, {"CRODFWDX", fDate}, {"CRODFWKX", fDate}, {"CSYDFDD", fDate},
    {"CSYDFDE", fDate}, {"CSYDFDN", fDate}, {"CSYDFDT", fDatetime}, {"CSYDFDWN", fDate},
    {"CSYDFMN", fDate}, {"CSYDFMY", fDate}, {"CSYDFWDX", fDate}, {"CSYDFWKX", fDate},
    {"D", fNum}, {"DANDFDD", fDate}, {"DANDFDE", fDate}, {"DANDFDN", fDate},
    {"DANDFDT", fDatetime}, {"DANDFDWN", fDate}, {"DANDFMN", fDate}, {"DANDFMY", fDate},
    {"DANDFWDX", fDate}, {"DANDFWKX", fDate}, {"DATE", fDate}, {"DATEAMPM", fDatetime},
    {"DATETIME", fDatetime}, {"DAY", fDate}, {"DDMMYY", fDate}, {"DDMMYYB", fDate},
    {"DDMMYYC", fDate}, {"DDMMYYD", fDate}, {"DDMMYYN", fDate}, {"DDMMYYP", fDate},
    {"DDMMYYS", fDate}, {"DESDFDD", fDate}, {"DESDFDE", fDate}, {"DESDFDN", fDate},
    {"DESDFDT", fDatetime}, {"DESDFDWN", fDate}, {"DESDFMN", fDate}, {"DESDFMY", fDate},
    {"DESDFWDX", fDate}, {"DESDFWKX", fDate}, {"DEUDFDD", fDate}, {"DEUDFDE", fDate},
    {"DEUDFDN", fDate}, {"DEUDFDT", fDatetime}, {"DEUDFDWN", fDate}, {"DEUDFMN", fDate},
    {"DEUDFMY", fDate}, {"DEUDFWDX", fDate}, {"DEUDFWKX", fDate}, {"DOLLAR", fCurr},
    {"DOLLARX", fCurr}, {"DOWNAME", fDate}, {"DTDATE", fDatetime}, {"DTMONYY", fDatetime},
    {"DTWKDATX", fDatetime}, {"DTYEAR", fDatetime}, {"DTYYQC", fDatetime}, {"E", fNum},
    {"E8601DA", fDate}, {"E8601DN", fDatetime}, {"E8601DT", fDatetime}, {"E8601DX", fDatetime},
    {"E8601DZ", fDatetime}, {"E8601LX", fTime}, {"E8601LZ", fTime}, {"E8601TM", fTime},
    {"E8601TX", fTime}, {"E8601TZ", fTime}, {"ENGDFDD", fDate}, {"ENGDFDE", fDate},
    {"ENGDFDN", fDate}, {"ENGDFDT", fDatetime}, {"ENGDFDWN", fDate}, {"ENGDFMN", fDate},
    {"ENGDFMY", fDate}, {"ENGDFWDX", fDate}, {"ENGDFWKX", fDate}, {"ESPDFDD", fDate},
    {"ESPDFDE", fDate}, {"ESPDFDN", fDate}, {"ESPDFDT", fDatetime}, {"ESPDFDWN", fDate},
    {"ESPDFMN", fDate}, {"ESPDFMY", fDate}, {"ESPDFWDX", fDate}, {"ESPDFWKX", fDate},
    {"EURDFDD", fDate}, {"EURDFDE", fDate}, {"EURDFDN", fDate}, {"EURDFDT", fDatetime},
    {"EURDFDWN", fDate}, {"EURDFMN", fDate}, {"EURDFMY", fDate}, {"EURDFWDX", fDate},
    {"EURDFWKX", fDate}, {"EURO", fCurr}, {"EUROX", fCurr}, {"F", fNum},
    {"FINDFDD", fDate}, {"FINDFDE", fDate}, {"FINDFDN", fDate}, {"FINDFDT", fDatetime},
    {"FINDFDWN", fDate}, {"FINDFMN", fDate}, {"FINDFMY", fDate}, {"FINDFWDX", fDate},
    {"FINDFWKX", fDate}, {"FLOAT", fNum}, {"FRACT", fNum}, {"FRADFDD", fDate},
    {"FRADFDE", fDate}, {"FRADFDN", fDate}, {"FRADFDT", fDatetime}, {"FRADFDWN", fDate},
    {"FRADFMN", fDate}, {"FRADFMY", fDate}, {"FRADFWDX", fDate}, {"FRADFWKX", fDate},
    {"FRSDFDD", fDate}, {"FRSDFDE", fDate}, {"FRSDFDN", fDate}, {"FRSDFDT", fDatetime},
    {"FRSDFDWN", fDate}, {"FRSDFMN", fDate}, {"FRSDFMY", fDate}, {"FRSDFWDX", fDate},
    {"FRSDFWKX", fDate}, {"HDATE", fDate}, {"HEBDATE", fDate}, {"HEX", fBinary},
    {"HHMM", fTime}, {"HHMMSS", fTime}, {"HOUR", fTime}, {"HUNDFDD", fDate},
    {"HUNDFDE", fDate}, {"HUNDFDN", fDate}, {"HUNDFDT", fDatetime}, {"HUNDFDWN", fDate},
    {"HUNDFMN", fDate}, {"HUNDFMY", fDate}, {"HUNDFWDX", fDate}, {"HUNDFWKX", fDate},
    {"IB", fBinary}, {"IBR", fBinary}, {"IS8601DA", fDate}, {"IS8601DN", fDatetime},
    {"IS8601DT", fDatetime}, {"IS8601DZ", fDatetime}, {"IS8601LZ", fTime}, {"IS8601TM", fTime},
    {"IS8601TZ", fTime}, {"ITADFDD", fDate}, {"ITADFDE", fDate}, {"ITADFDN", fDate},
    {"ITADFDT", fDatetime}, {"ITADFDWN", fDate}, {"ITADFMN", fDate}, {"ITADFMY", fDate},
    {"ITADFWDX", fDate}, {"ITADFWKX", fDate}, {"JDATEMD", fDate}, {"JDATEMDW", fDate},
    {"JDATEMNW", fDate}, {"JDATEMON", fDate}, {"JDATEQRW", fDate}, {"JDATEQTR", fDate},
    {"JDATESEM", fDate}, {"JDATESMW", fDate}, {"JDATEWK", fDate}, {"JDATEYDW", fDate},
    {"JDATEYM", fDate}, {"JDATEYMD", fDate}, {"JDATEYMW", fDate}, {"JDATEYT", fDatetime},
    {"JDATEYTW", fDatetime}, {"JNENGO", fDate}, {"JNENGOT", fDatetime}, {"JNENGOTW", fDatetime},
    {"JNENGOW", fDate}, {"JTIMEH", fTime}, {"JTIMEHM", fTime}, {"JTIMEHMS", fTime},
    {"JTIMEHW", fTime}, {"JTIMEMW", fTime}, {"JTIMESW", fTime}, {"JULDATE", fDate},
    {"JULDAY", fDate}, {"JULIAN", fDate}, {"MACDFDD", fDate}, {"MACDFDE", fDate},
    {"MACDFDN", fDate}, {"MACDFDT", fDatetime}, {"MACDFDWN", fDate}, {"MACDFMN", fDate},
    {"MACDFMY", fDate}, {"MACDFWDX", fDate}, {"MACDFWKX", fDate}, {"MDYAMPM", fDatetime},
    {"MINGUO", fDate}, {"MMDDYY", fDate}, {"MMDDYYB", fDate}, {"MMDDYYC", fDate},
    {"MMDDYYD", fDate}, {"MMDDYYN", fDate}, {"MMDDYYP", fDate}, {"MMDDYYS", fDate},
    {"MMSS", fTime}, {"MMYY", fDate}, {"MMYYC", fDate}, {"MMYYD", fDate},
    {"MMYYN", fDate}, {"MMYYP", fDate}, {"MMYYS", fDate}, {"MONNAME", fDate},
    {"MONTH", fDate}, {"MONYY", fDate}, {"ND8601DA", fDate}, {"ND8601DN", fDatetime},
    {"ND8601DT", fDatetime}, {"ND8601DZ", fDatetime}, {"ND8601TM", fTime}, {"ND8601TZ", fTime},
    {"NEGPAREN", fNum}, {"NENGO", fDate}, {"NLDATE", fDate}, {"NLDATEL", fDate},
    {"NLDATEM", fDate}, {"NLDATEMD", fDate}, {"NLDATEMDL", fDate}, {"NLDATEMDM", fDate},
    {"NLDATEMDS", fDate}, {"NLDATEMN", fDate}, {"NLDATES", fDate}, {"NLDATEW", fDate},
    {"NLDATEWN", fDate}, {"NLDATEYM", fDate}, {"NLDATEYML", fDate}, {"NLDATEYMM", fDate},
    {"NLDATEYMS", fDate}, {"NLDATEYQ", fDate}, {"NLDATEYQL", fDate}, {"NLDATEYQM", fDate},
    {"NLDATEYQS", fDate}, {"NLDATEYR", fDate}, {"NLDATEYW", fDate}, {"NLDATM", fDatetime},
    {"NLDATMAP", fDatetime}, {"NLDATMDT", fDatetime}, {"NLDATML", fDatetime}, {"NLDATMM", fDatetime},
    {"NLDATMMD", fDatetime}, {"NLDATMMDL", fDatetime}, {"NLDATMMDM", fDatetime}, {"NLDATMMDS", fDatetime},
    {"NLDATMMN", fDatetime}, {"NLDATMS", fDatetime}, {"NLDATMTM", fDatetime}, {"NLDATMTZ", fDatetime},
    {"NLDATMW", fDatetime}, {"NLDATMWN", fDatetime}, {"NLDATMWZ", fDatetime}, {"NLDATMYM", fDatetime},
    {"NLDATMYML", fDatetime}, {"NLDATMYMM", fDatetime}, {"NLDATMYMS", fDatetime}, {"NLDATMYQ", fDatetime},
    {"NLDATMYQL", fDatetime}, {"NLDATMYQM", fDatetime}, {"NLDATMYQS", fDatetime}, {"NLDATMYR", fDatetime},
    {"NLDATMYW", fDatetime}, {"NLDATMZ", fDatetime}, {"NLDDFDD", fDate}, {"NLDDFDE", fDate},
    {"NLDDFDN", fDate}, {"NLDDFDT", fDatetime}, {"NLDDFDWN", fDate}, {"NLDDFMN", fDate},
    {"NLDDFMY", fDate}, {"NLDDFWDX", fDate}, {"NLDDFWKX", fDate}, {"NLMNY", fCurr},
    {"NLMNYI", fCurr}, {"NLNUM", fCurr}, {"NLNUMI", fCurr}, {"NLPCT", fCurr},
    {"NLPCTI", fCurr}, {"NLTIMAP", fTime}, {"NLTIME", fTime}, {"NORDFDD", fDate},
    {"NORDFDE", fDate}, {"NORDFDN", fDate}, {"NORDFDT", fDatetime}, {"NORDFDWN", fDate},
    {"NORDFMN", fDate}, {"NORDFMY", fDate}, {"NORDFWDX", fDate}, {"NORDFWKX", fDate},
    {"NUMX", fNum}, {"OCTAL", fBinary}, {"PD", fBinary}, {"PERCENT", fNum},
    {"PERCENTN", fNum}, {"PIB", fBinary}, {"PIBR", fBinary}, {"PK", fBinary},
    {"POLDFDD", fDate}, {"POLDFDE", fDate}, {"POLDFDN", fDate}, {"POLDFDT", fDatetime},
    {"POLDFDWN", fDate}, {"POLDFMN", fDate}, {"POLDFMY", fDate}, {"POLDFWDX", fDate},
    {"POLDFWKX", fDate}, {"PTGDFDD", fDate}, {"PTGDFDE", fDate}, {"PTGDFDN", fDate},
    {"PTGDFDT", fDatetime}, {"PTGDFDWN", fDate}, {"PTGDFMN", fDate}, {"PTGDFMY", fDate},
    {"PTGDFWDX", fDate}, {"PTGDFWKX", fDate}, {"PVALUE", fStat}, {"QTR", fDate},
    {"QTRR", fDate}, {"RB", fBinary}, {"RBR", fBinary}, {"ROMAN", fNum},
    {"RSTDODB", fDate}, {"RSTDODS", fDate}, {"RSTDOMN", fDate}, {"RSTDOMY", fDate},
    {"RUSDFDD", fDate}, {"RUSDFDE", fDate}, {"RUSDFDN", fDate}, {"RUSDFDT", fDatetime},
    {"RUSDFDWN", fDate}, {"RUSDFMN", fDate}, {"RUSDFMY", fDate}, {"RUSDFWDX", fDate},
    {"RUSDFWKX", fDate}, {"S370FF", fBinary}, {"S370FIB", fBinary}, {"S370FPD", fBinary},
    {"S370FRB", fBinary}, {"SLODFDD", fDate}, {"SLODFDE", fDate}, {"SLODFDN", fDate},
    {"SLODFDT", fDatetime}, {"SLODFDWN", fDate}, {"SLODFMN", fDate}, {"SLODFMY", fDate},
    {"SLODFWDX", fDate}, {"SLODFWKX", fDate}, {"SSN", fNum}, {"STIMER", fTime},
    {"SVEDFDD", fDate}, {"SVEDFDE", fDate}, {"SVEDFDN", fDate}, {"SVEDFDT", fDatetime},
    {"SVEDFDWN", fDate}, {"SVEDFMN", fDate}, {"SVEDFMY", fDate}, {"SVEDFWDX", fDate},
    {"SVEDFWKX", fDate}, {"TIME", fTime}, {"TIMEAMPM", fTime}, {"TOD", fTime},
    {"TWMDY", fDatetime}, {"UNXEPOCH", fDatetime}, {"WEEKDATE", fDate}, {"WEEKDATX", fDate},
    {"WEEKDAY", fDate}, {"WEEKU", fDate}, {"WEEKV", fDate}, {"WEEKW", fDate},
    {"WORDDATE", fDate}, {"WORDDATX", fDate}, {"WORDF", fNum}, {"WORDS", fNum},
    {"XYYMMDD", fDate}, {"YEAR", fDate}, {"YEN", fCurr}, {"YMDDTTM", fDatetime},
    {"YYMM", fDate}, {"YYMMC", fDate}, {"YYMMD", fDate}, {"YYMMDD", fDate},
    {"YYMMDDB", fDate}, {"YYMMDDC", fDate}, {"YYMMDDD", fDate}, {"YYMMDDN", fDate},
    {"YYMMDDP", fDate}, {"YYMMDDS", fDate}, {"YYMMN", fDate}, {"YYMMP", fDate},
    {"YYMMS", fDate}, {"YYMON", fDate}, {"YYQ", fDate}, {"YYQC", fDate},
    {"YYQD", fDate}, {"YYQN", fDate}, {"YYQP", fDate}, {"YYQR", fDate},
    {"YYQRC", fDate}, {"YYQRD", fDate}, {"YYQRN", fDate}, {"YYQRP", fDate},
    {"YYQRS", fDate}, {"YYQS", fDate}, {"YYQZ", fDate}, {"YYWEEKU", fDate},
    {"YYWEEKV", fDate}, {"YYWEEKW", fDate}, {"Z", fNum}, {"ZD", fBinary},
};
// clang-format on


bool isCharacter(const NameDesc* d) { return d && (d->type == nameTypeCharacter || d->type == nameTypeLong); }

// Issues a note without arguments. The argument list is emptied first, so that values set for an
// earlier message do not go with this one.
void issueNote(StatusCode note) {
  setMessageArgs({});
  hostCall<hostIssueStatus>(0, note);
}

// Copies the text and its terminator without a bounds check: out must hold text.size() + 1 units,
// which the caller has to ensure.
void copyText(char16_t* out, std::u16string_view text) {
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
}

// ---- time values -------------------------------------------------------------------------

constexpr double secondsPerDay = 86400;
// Ten years of 365 days plus the leap days of 1960, 1964 and 1968.
constexpr int64_t daysFrom1960To1970 = 3653;

// The web bridge has no ZOVTimeToPITime: a time becomes ISO-8601 UTC text, an interval
// (value handed over negated) its seconds with the unit "s". False outside the years 1-9999.
bool webTimeText(double value, bool interval, char16_t* out) {
  char text[timeBufferUnits] = {};
  if (interval) {
    // Taking the sign off again restores the interval: 3600 seconds arrive as -3600 and become
    // "3600s".
    std::snprintf(text, sizeof text, "%.15gs", -value);
  } else {
    // Rounding to whole milliseconds comes before the split into fields, so 59.9996 seconds
    // carries into the next minute and is not printed as second 60.
    double ms = std::round(value * 1000);
    // The negated comparison also turns away NaN, and the limit keeps the value well within
    // int64_t for the cast below.
    if (!(std::fabs(ms) < 1e17)) return false;
    auto total = static_cast<int64_t>(ms);
    // Division rounds toward zero, but the day has to be rounded down for times before 1960. For
    // total = -1 the sum is -86400000, days is -1 and rest is 86399999, which is 23:59:59.999 on
    // 1959-12-31.
    int64_t days = (total >= 0 ? total : total - 86399999) / 86400000;
    int64_t rest = total - days * 86400000;
    // Host days count from 1960 and civilFromDays counts from 1970, so day 0 is passed as -3653
    // and comes back as 1960-01-01.
    const CivilDate date = civilFromDays(days - daysFrom1960To1970);
    const int64_t year = date.year;
    const unsigned month = date.month, day = date.day;
    if (year < 1 || year > 9999) return false;
    int n =
        std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                      static_cast<long long>(year), month, day, static_cast<long long>(rest / 3600000),
                      static_cast<long long>(rest / 60000 % 60), static_cast<long long>(rest / 1000 % 60));
    // The fraction is written only when there is one: 1.5 gives 1960-01-01T00:00:01.500Z and 1
    // gives 1960-01-01T00:00:01Z.
    if (rest % 1000)
      n += std::snprintf(text + n, sizeof text - n, ".%03lld", static_cast<long long>(rest % 1000));
    std::snprintf(text + n, sizeof text - n, "Z");
  }
  // The loop runs up to and including the terminator. The text is plain ASCII, so widening each
  // byte is a full conversion.
  for (size_t i = 0; i <= std::strlen(text); ++i) out[i] = static_cast<unsigned char>(text[i]);
  return true;
}

// Reads a character time as it stands and copies it to out, which must hold timeTextUnits + 1
// units. Null means no time; only a text that is too long also sets refused, so a blank value
// passes as an absent time.
char16_t* characterTime(void* table, int32_t variable, char16_t* out, StatusCode* refused) {
  // The zeroed extra byte keeps the value terminated when it fills the whole field.
  char bytes[timeValueBytes + 1] = {};
  if (hostCall<hostGetCharValue>(table, variable, static_cast<int32_t>(timeValueBytes), bytes))
    return nullptr;
  auto n = static_cast<uint64_t>(trimmedLength(bytes, timeValueBytes));
  if (n == 0) return nullptr;
  // Converted whole first, so that a value longer than the out buffer is seen, not cut.
  char16_t wide[timeValueBytes + 1] = {};
  if (nativeToWide(bytes, n, wide, timeValueBytes)) return nullptr;
  if (static_cast<size_t>(wideLength(wide)) > timeTextUnits) {
    const int32_t limit = static_cast<int32_t>(timeTextUnits);
    // Cuts the trailing blanks off before the value is shown in the message.
    bytes[n] = 0;
    setMessageArgs({textArg(bytes, n), intArg(limit)});
    // A caller that passes no refused still gets null and cannot tell this case from a blank
    // value.
    if (refused) *refused = statusTagTimeTooLong;
    return nullptr;
  }
  copyText(out, wide);
  return out;
}

// Turns a numeric host value into PI time text. The variable's format tells whether the number
// counts days or seconds, and negate marks an interval. Null is returned for a missing value or a
// failed conversion.
char16_t* numericTime(void* table, int32_t variable, bool negate, const NameDesc* d, char16_t* out,
                      const PIOpenTable* owner) {
  // The name comes with a length and is not taken to be terminated, so at most 63 characters are
  // copied into a zeroed buffer.
  char format[64] = {};
  if (d->format && d->formatNameLength > 0)
    std::memcpy(format, d->format, std::min<size_t>(d->formatNameLength, sizeof format - 1));
  int category = FormatCategory(format[0] ? format : nullptr);
  // The note does not stop the conversion: a number without a date, time or datetime format is
  // used unscaled, as seconds.
  if (category == categoryNone) issueNote(noteTimeWithoutTimeFormat);
  double value = 0;
  // A missing value means that the row gives no time, which is not an error.
  if (hostCall<hostGetNumValue>(table, variable, &value) || !std::isfinite(value)) return nullptr;
  // Date values count days while the conversion takes seconds: 3653 becomes 315619200, which is
  // 1970-01-01.
  if (category == categoryDate) value *= secondsPerDay;
  // The sign has to be turned after the scaling test above and before either conversion, as both
  // take an interval as a negative number of seconds.
  if (negate) value = -value;

  if (webBridge(owner)) {
    if (webTimeText(value, negate, out)) return out;
    issueMessageWithText(statusPITimeFailed, u"The time lies outside the years 1 to 9999.");
    // The message has been issued by now, so the caller sees only an absent time.
    return nullptr;
  }
  if (!boundBridgeVector || !boundBridgeVector->ZOVTimeToPITime) return nullptr;
  BridgeCall call(piHostTimeToPITime, !owner || owner->traceOn);
  boundBridgeVector->ZOVTimeToPITime(value, out, static_cast<int32_t>(timeTextUnits), call.status());
  if (!call.done()) {
    call.fail(statusOk);
    // Whatever the failed call may have written is dropped, so out holds an empty text beside the
    // null result.
    out[0] = 0;
    return nullptr;
  }
  // The call is told of timeTextUnits units, and this ends the text even if it used them all, so
  // out needs one unit more.
  out[timeTextUnits] = 0;
  return out;
}

// ---- the TAGLIST table -------------------------------------------------------------------

bool sameTime(const char16_t* a, const char16_t* b) {
  // A null pointer and an empty text both get length 0 and so count as the same absent time.
  int64_t la = a ? wideLength(a) : 0, lb = b ? wideLength(b) : 0;
  // With at least one side absent, the two are equal only when both are.
  if (la == 0 || lb == 0) return la == lb;
  return wideEqualIgnoringCase(a, la, b, lb) == 1;
}

// Where the wanted columns sit in the TAGLIST table. Variable numbers start at 1, and the
// description of an absent variable stays null, which later code tests as well as the number.
struct TagVariables {
  int32_t tag = 0, start = 0, end = 0, interval = 0, count = 0;  // 0: absent
  const NameDesc* tagDesc = nullptr;
  const NameDesc* startDesc = nullptr;
  const NameDesc* endDesc = nullptr;
  const NameDesc* intervalDesc = nullptr;
  const NameDesc* countDesc = nullptr;
};

// Looks the names up in order, so START_TIME is preferred when the table has both START_TIME and
// START. A variable with only one name leaves the alternative null, and it is skipped.
int32_t findVariable(void* table, const char* name, const char* alternative = nullptr) {
  for (const char* n : {name, alternative}) {
    int32_t v = 0;
    if (n && hostCall<hostFindVar>(table, n, static_cast<int32_t>(std::strlen(n)), &v, 0) == 0 && v > 0)
      return v;
  }
  return 0;
}

// An absent variable is no error and leaves *d unchanged, which is null for a new TagVariables.
StatusCode describe(void* table, int32_t variable, const NameDesc** d) {
  if (!variable) return statusOk;
  const void* found = nullptr;
  StatusCode rc = hostCall<hostVarInfo>(table, variable, &found);
  *d = static_cast<const NameDesc*>(found);
  return rc;
}

// Finds the variables by name first and then fetches their descriptions. Without a TAG variable
// the first variable is used and a note says so; checkVariables still refuses it if it is not
// character.
StatusCode findVariables(void* table, TagVariables* v) {
  if (!(v->tag = findVariable(table, "TAG"))) {
    issueNote(noteTagVariableMissing);
    v->tag = 1;
  }
  v->start = findVariable(table, "START_TIME", "START");
  v->end = findVariable(table, "END_TIME", "END");
  v->interval = findVariable(table, "INTERVAL_TIME", "INTERVAL");
  v->count = findVariable(table, "INTERVAL_COUNT", "COUNT");
  // The pairs copy the numbers as they are now, so the lookups above must be finished first.
  for (auto [variable, d] :
       {std::pair{v->tag, &v->tagDesc}, std::pair{v->start, &v->startDesc}, std::pair{v->end, &v->endDesc},
        std::pair{v->interval, &v->intervalDesc}, std::pair{v->count, &v->countDesc}})
    if (StatusCode rc = describe(table, variable, d)) return rc;
  return statusOk;
}

// The join's variables: TAG first, then the others in order; the last slot stays NULL.
StatusCode setUpJoin(PIOpenTable* t, void* table, const TagVariables& v) {
  // Starts at -1 so that a call which succeeds without setting a count is also caught by the test
  // below.
  int32_t count = -1;
  if (hostCall<hostTableInfo>(table, static_cast<int32_t>(XO_NUMVARS), &count) || count < 0) {
    issueNote(noteVariablesNotCounted);
    // The open goes on without the join. Clearing the option matters beyond this function:
    // prepareFromTable and PrepareTagList read it again to decide on rewinding and closing the
    // table.
    t->options.tagListJoin = 0;
    return statusOk;
  }
  // One slot for each variable and one for the closing NULL, with at least two in all. For three
  // variables with TAG as number 2, the four slots become variable 2, variable 1, variable 3,
  // NULL.
  size_t slots = static_cast<size_t>(std::max(count, 1)) + 1;
  auto* list = static_cast<NameDesc**>(objCall<poolAlloc>(t->pool, slots * sizeof(NameDesc*), poolZeroFill));
  if (!list) return statusOutOfMemory;
  size_t used = 0;
  list[used++] = const_cast<NameDesc*>(v.tagDesc);
  // The second condition holds back the last slot, which the zero fill has already made NULL.
  for (int32_t i = 1; i <= count && used < slots - 1; ++i) {
    if (i == v.tag) continue;
    const NameDesc* d = nullptr;
    if (StatusCode rc = describe(table, i, &d)) return rc;
    list[used++] = const_cast<NameDesc*>(d);
  }
  // The list is handed over only when complete, so a failed description leaves joinVariables as it
  // was.
  t->joinVariables = list;
  return statusOk;
}

// Refuses a table whose TAG is not character or whose count is not numeric. Half a time window is
// allowed and only noted, and no interval check is made because both character and numeric
// intervals are accepted.
StatusCode checkVariables(void* table, const TagVariables& v) {
  if (StatusCode rc = hostCall<hostTableCheck>(table)) return rc;
  if (!isCharacter(v.tagDesc)) return statusTagNotCharacter;
  if (v.count && (!v.countDesc || v.countDesc->type != nameTypeNumeric)) return statusCountNotNumeric;
  if (v.start && !v.end) issueNote(noteStartWithoutEnd);
  if (v.end && !v.start) issueNote(noteEndWithoutStart);
  return statusOk;
}

// The row's count rounded to the nearest whole number: 2.6 gives 3 and 0.4 gives 0. An absent
// variable, a missing value and a result of 0 or less all give 0, so they cannot be told apart
// afterwards.
uint32_t intervalCount(void* table, const TagVariables& v) {
  double value = 0;
  if (!v.count || hostCall<hostGetNumValue>(table, v.count, &value) || !std::isfinite(value)) return 0;
  double rounded = std::trunc(value + 0.5);
  if (rounded <= 0) return 0;
  // Converting a double beyond the range of uint32_t is undefined, so large values stop at the
  // maximum.
  return rounded >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rounded);
}

// Entries of the list so far and its room, in entries.
struct EntryList {
  // The block comes from the pool and may move whenever it grows, so pointers into it do not last
  // beyond appendEntry.
  TagListEntry* entries = nullptr;
  size_t capacity = 0;
  uint32_t count = 0;
};

// Two rows are duplicates only when tag, times, interval and count all agree; the same tag with
// another START is a separate entry. Texts compare without regard to case. tagLength is the length
// of e.tag, measured once by the caller for the whole search.
bool sameEntry(const TagListEntry& o, const TagListEntry& e, int64_t tagLength) {
  return o.intervalCount == e.intervalCount &&
         wideEqualIgnoringCase(o.tag, wideLength(o.tag), e.tag, tagLength) == 1 &&
         sameTime(o.startTime, e.startTime) && sameTime(o.endTime, e.endTime) &&
         sameTime(o.interval, e.interval);
}

// The entries of the list by their tag's hash, built as the list grows, so that a table of n
// rows is checked for duplicates in about n steps: open addressing over a power of two of
// slots, each 0 or one more than an entry's place. Its blocks are released at the end.
struct EntryIndex {
  HostPool* pool = nullptr;
  uint32_t* slots = nullptr;
  uint32_t mask = 0;  // slots - 1

  // No slots are taken until the first reserve, and holds answers false until then.
  EntryIndex(HostPool* p) : pool(p) {}
  // A copy would release the same slots a second time.
  EntryIndex(const EntryIndex&) = delete;
  ~EntryIndex() { release(); }
  // The size handed back is worked out from mask, so mask must still describe the old slots when
  // this runs.
  void release() {
    if (slots) objCall<poolRelease>(pool, slots, static_cast<size_t>(mask + 1) * sizeof *slots, 0u);
    slots = nullptr;
  }

  // Walks from the tag's home slot to the first empty one. Entries are not removed, so an empty
  // slot proves that the entry is absent, and reserve keeps at least half the slots empty, so the
  // walk ends.
  bool holds(const EntryList& list, const TagListEntry& e) const {
    if (!slots) return false;
    const int64_t tagLength = wideLength(e.tag);
    // Only the tag is hashed, so entries with the same tag and different times lie in one run and
    // are told apart by sameEntry.
    for (uint32_t at = wideHashIgnoringCase(e.tag, tagLength) & mask; slots[at];
         at = (at + 1) & mask)
      if (sameEntry(list.entries[slots[at] - 1], e, tagLength)) return true;
    return false;
  }
  // Room for the entries of list and one more; false when the pool has none.
  bool reserve(const EntryList& list) {
    // The slots are kept at most half full. With 64 slots, the 32nd entry still fits (32 * 2 =
    // 64), and the 33rd needs 66 and moves the index to 128.
    if (slots && (list.count + 1) * 2 <= mask + 1) return true;
    uint32_t size = 64;
    while (size < (list.count + 1) * 2) size *= 2;
    // The new block is obtained before the old one is released, so a failure leaves the index
    // usable.
    auto* grown = static_cast<uint32_t*>(objCall<poolAlloc>(pool, size * sizeof *slots, poolZeroFill));
    if (!grown) return false;
    // The old slots go before mask changes, because release needs the old size.
    release();
    slots = grown;
    mask = size - 1;
    // An entry's slot depends on mask, so every entry is placed anew after growing.
    for (uint32_t i = 0; i < list.count; ++i) place(list, i);
    return true;
  }
  // Enters an entry that is already in the list. It does not look for duplicates, and it relies on
  // an earlier reserve for a free slot, without which the search for one would not end.
  void place(const EntryList& list, uint32_t entry) {
    const char16_t* tag = list.entries[entry].tag;
    uint32_t at = wideHashIgnoringCase(tag, wideLength(tag)) & mask;
    while (slots[at]) at = (at + 1) & mask;
    // Stored one higher than the entry's place, because 0 marks an empty slot.
    slots[at] = entry + 1;
  }
};

// Every tag gets a buffer of the same full size, whatever its length. A longer tag is cut at
// tagBufferUnits, and the zero fill supplies the terminator. Sizes are doubled because a unit
// takes two bytes.
char16_t* tagBuffer(HostPool* pool, const char16_t* tag, size_t units) {
  auto* copy = static_cast<char16_t*>(objCall<poolAlloc>(pool, 2 * (tagBufferUnits + 1), poolZeroFill));
  if (copy) std::memcpy(copy, tag, 2 * std::min(units, tagBufferUnits));
  return copy;
}

// Adds a deep copy of e, whose texts lie in buffers that the reader uses again for the next row.
// Growth goes by tagListGrowth entries, and the test counts two more than the list holds: the new
// entry and the zero entry behind it.
StatusCode appendEntry(HostPool* pool, EntryList* list, const TagListEntry& e) {
  // A zero entry always follows the last tag.
  if (list->count + 2 > list->capacity) {
    size_t grown = list->capacity + tagListGrowth;
    void* block =
        hostCall<hostPoolRealloc>(pool, list->entries, int64_t{-1}, grown * sizeof(TagListEntry), 6u);
    // The old pointer is replaced only after success, so a failure leaves the list as it was.
    if (!block) return statusOutOfMemory;
    list->entries = static_cast<TagListEntry*>(block);
    list->capacity = grown;
  }
  TagListEntry& slot = list->entries[list->count];
  slot = TagListEntry{};
  auto dup = [pool](const char16_t* text) {
    // An absent text stays null in the copy, so null after copying is an error only where the
    // source had a text.
    return text ? poolWideDup(pool, text, static_cast<int32_t>(wideLength(text))) : nullptr;
  };
  slot.tag = tagBuffer(pool, e.tag, static_cast<size_t>(wideLength(e.tag)));
  slot.startTime = dup(e.startTime);
  slot.endTime = dup(e.endTime);
  slot.interval = dup(e.interval);
  slot.intervalCount = e.intervalCount;
  if (!slot.tag || (e.startTime && !slot.startTime) || (e.endTime && !slot.endTime) ||
      (e.interval && !slot.interval)) {
    // Clearing the half-filled slot turns it back into the closing zero entry. The count has not
    // been raised yet, so the list remains valid without it.
    slot = TagListEntry{};
    return statusOutOfMemory;
  }
  ++list->count;
  return statusOk;
}

// Reads one time of the row. On success *text points into out, so out has to live as long as the
// entry that uses it. An absent, blank or unconvertible value gives null and statusOk; a status
// comes back only for a character value that is too long.
StatusCode timeOf(void* table, int32_t variable, const NameDesc* d, char16_t* out, const PIOpenTable* t,
                  const char16_t** text) {
  StatusCode refused = statusOk;
  *text = variable && d ? ValueToPITime(table, variable, d, out, t, &refused) : nullptr;
  return refused;
}

// Reads the table row by row into the list: tag, times, interval and count, then the duplicate
// check, then the copy. The table must already be open and its variables checked.
StatusCode readEntries(PIOpenTable* t, void* table, const TagVariables& v) {
  EntryList list;
  // The index serves only this loop, and its destructor gives the slots back on every return.
  EntryIndex index(t->pool);
  int64_t duplicates = 0, firstDuplicate = 0, row = 0;
  bool gotRow = false;
  while (readTagTableRow(t->tagTableRead, &gotRow) == statusOk && gotRow) {
    ++row;
    char bytes[tagTextBytes + 1] = {};
    if (StatusCode rc = hostCall<hostGetCharValue>(table, v.tag, static_cast<int32_t>(tagTextBytes), bytes))
      return rc;
    auto n = static_cast<uint64_t>(trimmedLength(bytes, tagTextBytes));
    // Rows with a blank tag are skipped but still counted in row, so the row number in the
    // duplicates note is the real position in the table.
    if (n == 0) continue;
    // Measured in bytes of the host's encoding and not in wide units.
    t->longestTag = std::max<uint32_t>(t->longestTag, static_cast<uint32_t>(n));
    char16_t tag[tagTextBytes + 1] = {};
    if (StatusCode rc = nativeToWide(bytes, n, tag, tagTextBytes)) return rc;

    // These buffers last for one pass of the loop, and e only points into them; appendEntry makes
    // the lasting copies.
    char16_t start[timeBufferUnits], end[timeBufferUnits], interval[timeBufferUnits];
    TagListEntry e{};
    e.tag = tag;
    if (StatusCode rc = timeOf(table, v.start, v.startDesc, start, t, &e.startTime)) return rc;
    if (StatusCode rc = timeOf(table, v.end, v.endDesc, end, t, &e.endTime)) return rc;
    // A numeric interval is marked by a negative variable number: variable 4 is passed as -4, and
    // ValueToPITime reads variable 4 and negates its value. A character interval is already text
    // and keeps the plain number. An absent interval is 0 either way.
    bool numericInterval = v.intervalDesc && !isCharacter(v.intervalDesc);
    if (StatusCode rc = timeOf(table, numericInterval ? -v.interval : v.interval, v.intervalDesc, interval, t,
                               &e.interval))
      return rc;
    e.intervalCount = intervalCount(table, v);

    if (index.holds(list, e)) {
      // Only the first duplicate's row is kept. For the tags A, B, a, B without times or counts,
      // duplicates ends at 2 and firstDuplicate is 3.
      if (duplicates++ == 0) firstDuplicate = row;
      continue;
    }
    // The order matters: room in the index first, so that a failure leaves the list alone, then
    // the entry, then its slot, because place reads the tag back from the list.
    if (!index.reserve(list)) return statusOutOfMemory;
    if (StatusCode rc = appendEntry(t->pool, &list, e)) return rc;
    index.place(list, list.count - 1);
    // Set again after each entry because growing may have moved the block.
    t->request.tagList = list.entries;
    t->tagCount = list.count;
  }
  // A table with no usable tag fails the open.
  if (list.count == 0) return statusTagListEmpty;
  if (duplicates) {
    setMessageArgs({int64Arg(duplicates), int64Arg(firstDuplicate)});
    hostCall<hostIssueStatus>(0, noteDuplicateTags);
    // Joining gets a second note, because the list then has fewer entries than the table has rows
    // with tags.
    if (t->options.tagListJoin) issueNote(noteDuplicatesWhileJoining);
  }
  return statusOk;
}

// Builds the message for a libref or member name over its limit. The name is a piece of the option
// text without a terminator of its own, so it is copied into a zeroed buffer first.
StatusCode nameTooLong(const char* what, const char* text, size_t length, size_t limit) {
  const int32_t limitArg = static_cast<int32_t>(limit);
  char name[tableTextMax + 1] = {};
  std::memcpy(name, text, std::min<size_t>(length, tableTextMax));
  setMessageArgs({textArg(what), textArg(name), intArg(limitArg)});
  return statusTagListNameTooLong;
}

// Both helpers work on the half-open range from..to and return the moved end. An all-blank range
// becomes empty instead of running past its other end.
size_t skipBlanks(const char* text, size_t from, size_t to) {
  while (from < to && text[from] == ' ') ++from;
  return from;
}
size_t trimBlanks(const char* text, size_t from, size_t to) {
  while (to > from && text[to - 1] == ' ') --to;
  return to;
}

// libref.member(where) into the host's table reference, then the open.
StatusCode openTagTable(PIOpenTable* t, void** table) {
  const char* text = t->options.tagListTable;
  size_t length = std::strlen(text);
  const char* dot = static_cast<const char*>(std::memchr(text, '.', length));
  const char* paren = static_cast<const char*>(std::memchr(text, '(', length));
  // A dot after the parenthesis belongs to the condition and does not separate libref and member:
  // TAGS(WHERE=(X=1.5)) has no libref.
  if (dot && paren && paren < dot) dot = nullptr;
  size_t dotAt = dot ? static_cast<size_t>(dot - text) : 0;
  size_t memberFrom = dot ? dotAt + 1 : 0;
  // For WORK.TAGS(WHERE=(AREA='A')) the dot is at 4, the member runs from 5 to 9 and the
  // parenthesis is at 9.
  size_t memberTo = paren ? static_cast<size_t>(paren - text) : length;

  MemberRequest spec{};
  std::memset(spec.librefName, ' ', sizeof spec.librefName);
  // Without a dot the range is empty, so nothing is copied and the libref field keeps its blanks.
  size_t libFrom = skipBlanks(text, 0, dotAt), libTo = trimBlanks(text, libFrom, dotAt);
  // The length is checked before the copy into the fixed field below.
  if (libTo - libFrom > tagListLibrefMax)
    return nameTooLong("libref", text + libFrom, libTo - libFrom, tagListLibrefMax);
  std::memcpy(spec.librefName, text + libFrom, libTo - libFrom);

  memberFrom = skipBlanks(text, memberFrom, memberTo);
  memberTo = trimBlanks(text, memberFrom, memberTo);
  size_t memberLength = memberTo - memberFrom;
  if (memberLength > tagListMemberMax)
    return nameTooLong("member", text + memberFrom, memberLength, tagListMemberMax);
  if (longMemberNames) {
    spec.longNameLength = static_cast<int16_t>(memberLength);
    // The long name is not copied: the request points into the option text, which therefore has to
    // stay in place until the table is open.
    spec.longName = text + memberFrom;
    spec.flags |= memberHasLongName;
    spec.field712 |= tagTableLongNames;
  } else {
    spec.memberNameLength = static_cast<int16_t>(memberLength);
    std::memset(spec.memberName, ' ', sizeof spec.memberName);
    std::memcpy(spec.memberName, text + memberFrom, memberLength);
  }
  spec.openMode = tagTableOpenMode;
  spec.field136 = ~uint64_t{0};
  spec.field144 = 1;

  if (paren) {
    size_t whereFrom = static_cast<size_t>(paren - text) + 1, whereTo = length;
    // Only the last parenthesis, the one that closes the option list, is taken off. In the example
    // above 10..27 shrinks to 10..26, leaving WHERE=(AREA='A').
    if (whereTo > whereFrom && text[whereTo - 1] == ')') --whereTo;
    // The parsed options are added to spec, so this has to come before the open that uses it.
    if (StatusCode rc = hostCall<hostParseTableSpec>(1, text + whereFrom,
                                                     static_cast<int32_t>(whereTo - whereFrom), &spec, 1))
      return rc;
  }
  return hostCall<hostTableOpen>(table, &spec);
}

// Opens the TAGLIST table, finds and checks its variables and reads the whole list. With a join it
// then goes back to the first row. It does not close the table on any path; PrepareTagList does
// that.
StatusCode prepareFromTable(PIOpenTable* t) {
  t->tagTableRead =
      static_cast<HostReadRequest*>(objCall<poolAlloc>(t->pool, sizeof(HostReadRequest), poolZeroFill));
  if (!t->tagTableRead) return statusOutOfMemory;
  void* table = nullptr;
  if (StatusCode rc = openTagTable(t, &table)) {
    // A failed open may still hand back a table. Recording it here lets closeTagTable release it.
    if (table) t->tagTableRead->table = static_cast<HostTable*>(table);
    return rc;
  }
  // Recorded before anything else can fail, so each return below leaves a table that closeTagTable
  // can find.
  t->tagTableRead->table = static_cast<HostTable*>(table);

  TagVariables v;
  if (StatusCode rc = findVariables(table, &v)) return rc;
  if (t->options.tagListJoin)
    if (StatusCode rc = setUpJoin(t, table, v)) return rc;
  if (StatusCode rc = checkVariables(table, v)) return rc;
  if (StatusCode rc = readEntries(t, table, v)) return rc;
  // The option is tested afresh because setUpJoin may have turned the join off.
  if (!t->options.tagListJoin) return statusOk;

  HostReadRequest* read = t->tagTableRead;
  // Reading the list went through to the last row. The join needs the rows once more, so the table
  // is set back to its beginning and the first row is read in advance.
  read->op = XO_BOD;
  if (StatusCode rc = hostCall<hostTablePoint>(read)) return rc;
  bool gotRow = false;
  StatusCode rc = readTagTableRow(read, &gotRow);
  // A table without a first row must not pass as success, since the join expects a current row.
  if (rc == statusOk && !gotRow) rc = statusEndOfFile;
  return rc;
}

// Makes the member name the one tag. tagCount stays 0 until the tag text exists, so a failure does
// not leave a count without a tag.
StatusCode prepareMemberTag(PIOpenTable* t) {
  t->tagCount = 0;
  t->request.tagName = nullptr;
  if (!t->memberName) return statusOutOfMemory;
  auto* tag = bridgeText(t, t->memberName, tagBufferUnits);
  if (!tag) return statusOutOfMemory;
  t->request.tagName = tag;
  t->tagCount = 1;
  t->longestTag = static_cast<uint32_t>(std::strlen(t->memberName));
  return statusOk;
}

}  // namespace

// Looks the name up without regard to case and turns the row's family word into a category.
// DATETIME gives categoryDatetime, while BEST, an unlisted name and null all give categoryNone.
// The name must come without its width, as the rows have none.
int FormatCategory(const char* formatName) {
  if (!formatName) return categoryNone;
  size_t length = std::strlen(formatName);
  for (const FormatRow& row : formatCatalogue) {
    if (!row.family || !sameNoCase(formatName, length, row.name)) continue;
    size_t familyLength = std::strlen(row.family);
    if (sameNoCase(row.family, familyLength, "DATE")) return categoryDate;
    if (sameNoCase(row.family, familyLength, "TIME")) return categoryTime;
    if (sameNoCase(row.family, familyLength, "DATETIME")) return categoryDatetime;
    return categoryNone;
  }
  return categoryNone;
}

// Converts one value of the current row to PI time text in out. A negative variable number asks
// for an interval, whose numeric value is negated; for a character variable the sign is only
// removed. Returns out, or null when there is no time.
char16_t* ValueToPITime(void* table, int32_t variable, const NameDesc* descriptor, char16_t* out,
                        const PIOpenTable* owner, StatusCode* refused) {
  // Emptied before the checks, so a caller that looks at out after a null result from them finds
  // an empty text.
  if (out) out[0] = 0;
  if (!out || variable == 0 || !descriptor) return nullptr;
  bool negate = variable < 0;
  int32_t number = negate ? -variable : variable;
  if (isCharacter(descriptor)) return characterTime(table, number, out, refused);
  return numericTime(table, number, negate, descriptor, out, owner);
}

// Reads the next row in sequence and keeps the host table's own fields up to date: its status, row
// count and current row. *gotRow is true only together with statusOk.
StatusCode readTagTableRow(HostReadRequest* read, bool* gotRow) {
  *gotRow = false;
  HostTable* table = read ? read->table : nullptr;
  // A request without an open, readable table behaves like a table at its end.
  if (!table || !table->methods || !table->methods->read) return statusEndOfFile;
  read->op = XO_GETSEQ;
  read->flags |= readCountRows;
  StatusCode rc = table->methods->read(read);
  table->status = rc;
  // The flag is taken after the read, so a change made by the read method is respected.
  bool counting = read->flags & readCountRows;
  // A read can succeed without delivering a row, which the table reports through its flag; that
  // case goes the same way as a failed read.
  if (rc == statusOk && !(table->flags & hostTableNoRow)) {
    if (counting) ++table->rowCount;
    table->currentRow = read->row;
    *gotRow = true;
    return statusOk;
  }
  return counting ? hostCall<hostReadStatus>(read, rc, 1) : rc;
}

// Closes the tag table if one is open. It accepts a null table and may be called again, because
// the request pointer is cleared at the end.
void closeTagTable(PIOpenTable* t) {
  HostReadRequest* read = t ? t->tagTableRead : nullptr;
  if (!read) return;
  if (void* table = read->table) {
    hostCall<hostTableCheck>(table);
    hostCall<hostTableClose>(table, 1);
    hostCall<hostTableFree>(table, 0);
  }
  // The block itself came from the table's pool and is not released here. Zeroing it removes the
  // pointer to the freed table.
  std::memset(read, 0, sizeof *read);
  t->tagTableRead = nullptr;
}

// Sets up the tags of an open, after ParseTableOptions has filled the options. Without TAGLIST the
// member name is the tag; otherwise the list comes from the host table.
StatusCode PrepareTagList(PIOpenTable* table) {
  if (!table->options.tagListTable) return prepareMemberTag(table);
  table->tagCount = 0;
  table->request.tagName = nullptr;
  StatusCode rc = prepareFromTable(table);
  // Only a successful join keeps the table open, standing on its first row. Otherwise it is closed
  // here, also after an error; the list itself is in the pool and outlives it.
  if (rc != statusOk || !table->options.tagListJoin) closeTagTable(table);
  return rc;
}
