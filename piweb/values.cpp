// Value streams of the PI web bridge: positioning a read on its next point, recorded pages of
// 3000 values, interpolated values, the snapshot, summaries, the value cursor and the rewind.
//
//   if (PositionOnNextPoint(request, status))           // point found, its values fetched
//     for (PIValueRecord* v = NextPIValue(request, VALUE_CURRENT, 0, status); v; ...)
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "frame/unicase.h"
#include "piweb/bridge.h"
#include "piweb/messages.h"
#include "piweb/request.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "rest/streams.h"

namespace {

constexpr int64_t durationUnits = 32;     // room of a formatted duration or negated interval
constexpr char16_t windowEndDefault[] = u"*";
constexpr double ticksPerSecond = 1e7;    // PI time spans count 100 ns ticks

PIValueRecord* pageOf(void* page) { return static_cast<PIValueRecord*>(page); }
ValueCursor* cursorOf(void* cursor) { return static_cast<ValueCursor*>(cursor); }
PIPointEntry* currentPointOf(PIRequest* request) {
  return static_cast<PIPointEntry*>(request->currentPoint);
}
uint32_t wantsGmt(const PIRequest* request) { return (request->flags & REQ_GMT) ? 1u : 0u; }

// ---- cursors --------------------------------------------------------------------------------

// The request's cursor emptied for a new page of state (its page and capacity kept), or a new
// one; NULL when no memory.
ValueCursor* clearedCursor(PIRequest* request, PIWebConnection* c, uint32_t state) {
  ValueCursor* cursor = cursorOf(request->cursor);
  if (!cursor) {
    cursor = newCursor(c, state);
    request->cursor = cursor;
    return cursor;
  }
  cursor->index = 0;
  cursor->count = 0;
  cursor->state = state;
  cursor->rangeStart = 0;
  cursor->rangeEnd = 0;
  cursor->fullPage = 0;
  cursor->firstPage = 0;
  return cursor;
}

// ---- requests -------------------------------------------------------------------------------

// The host datetime of the last value a GET of url answers, or the missing value. The values
// pass through the connection's scratch page, released again.
double lastValueTime(PIRequest* request, PIWebConnection* c, const char16_t* url,
                     BridgeStatus status) {
  double last = hostMissingValue();
  JsonNode* document = nullptr;
  if (connectionGet(c, url, &document, status) != 0) {
    jsonFree(document);
    return last;
  }
  int32_t count = 0;
  ValueCursor scratch{};
  const uint32_t rc = ParseDataValues(c, document, wantsGmt(request), &c->scratchValues, &count,
                                      &scratch, u"%s", u"%s");
  jsonFree(document);
  if (rc != 0)
    setErrorMessage(status, textValueParse);
  else if (count > 0)
    last = c->scratchValues[count - 1].datetime;
  heapFree(c, c->scratchValues);
  c->scratchValues = nullptr;
  releaseValueTexts(c, &scratch);
  return last;
}

// ---- times ----------------------------------------------------------------------------------

// The host datetime a PI time text stands for on the server (GET .../value?time=), or the
// missing value when it cannot be resolved.
double resolveTime(PIRequest* request, PIWebConnection* c, const PIPointEntry* point,
                   const char16_t* time, BridgeStatus status) {
  char16_t url[restUrlUnits + 1];
  const uint32_t rc = BuildPIRequestURL(c, status, url, u"/piwebapi/streams/%s/value",
                                        point->WebId, u"time", time, nullptr);
  if (rc != 0) {
    bridgeTrace("ZOVTimeFromAFTimeString: Building URL response failed, status=0x%x", rc);
    return hostMissingValue();
  }
  return lastValueTime(request, c, url, status);
}

// -1 when the resolved end lies before the resolved start, else 1 (also when either stays
// unresolved); *start and *end receive the resolved times.
int32_t resolveDirection(PIRequest* request, PIWebConnection* c, const PIPointEntry* point,
                         const char16_t* start, const char16_t* end, double* resolvedStart,
                         double* resolvedEnd, BridgeStatus status) {
  *resolvedStart = resolveTime(request, c, point, start, status);
  *resolvedEnd = resolveTime(request, c, point, end, status);
  if (isMissingNumber(*resolvedStart) || isMissingNumber(*resolvedEnd)) return 1;
  return *resolvedEnd < *resolvedStart ? -1 : 1;
}

// The interval to send: negated for a backward window unless it already is; heap text.
char16_t* directedInterval(PIWebConnection* c, const char16_t* interval, int32_t direction) {
  if (direction >= 0 || interval[0] == u'-') return heapTextDup(c, interval);
  const int64_t length = wideLength(interval);
  auto* out = static_cast<char16_t*>(heapAlloc(c, sizeof(char16_t) * (length + 2)));
  if (!out) return nullptr;
  out[0] = u'-';
  copyTextN(interval, out + 1, length);
  return out;
}

// Seconds of an interval text such as "1h", "30 m", "-2d", "1.5hours"; false when it has a
// unit of varying length (months, years) or is no interval.
bool intervalSeconds(const char16_t* text, double* seconds) {
  struct Unit {
    const char16_t* name;
    double seconds;
  };
  static constexpr Unit units[] = {
      {u"s", 1},        {u"sec", 1},       {u"secs", 1},       {u"second", 1},
      {u"seconds", 1},  {u"m", 60},        {u"min", 60},       {u"mins", 60},
      {u"minute", 60},  {u"minutes", 60},  {u"h", 3600},       {u"hr", 3600},
      {u"hrs", 3600},   {u"hour", 3600},   {u"hours", 3600},   {u"d", 86400},
      {u"day", 86400},  {u"days", 86400},  {u"w", 604800},     {u"week", 604800},
      {u"weeks", 604800},
  };
  const char16_t* p = text;
  while (*p == u' ') ++p;
  if (*p == u'+' || *p == u'-') ++p;
  double number = 0, scale = 0;
  bool digits = false;
  for (; (*p >= u'0' && *p <= u'9') || (*p == u'.' && scale == 0); ++p) {
    if (*p == u'.') {
      scale = 1;
      continue;
    }
    digits = true;
    number = number * 10 + (*p - u'0');
    if (scale > 0) scale *= 10;
  }
  if (!digits) return false;
  if (scale > 0) number /= scale;
  while (*p == u' ') ++p;
  int64_t length = wideLength(p);
  while (length > 0 && p[length - 1] == u' ') --length;
  for (const Unit& u : units) {
    if (wideEqualIgnoringCase(p, length, u.name, wideLength(u.name))) {
      *seconds = number * u.seconds;
      return true;
    }
  }
  return false;
}

// ---- recorded pages -------------------------------------------------------------------------

// A line in the host's log through the engine's message callback; none while no engine has
// bound the bridge.
template <class... Args>
void logLine(const char16_t* format, Args... args) {
  if (handedVector && handedVector->bridgeMessage) handedVector->bridgeMessage(format, args...);
}

// A full page of one time can only be stepped past: the values at that time beyond the page
// are never read, which the log says.
void logValuesSkipped(const PIPointEntry* point, int32_t count, const char16_t* time) {
  logLine(u"PI Point %s: %d values share the time %s; further values at that time are skipped.",
          point->Name ? point->Name : u"", static_cast<int>(count), time);
}

// The values of a full page that are kept, and where the next page starts (cursor->nextStart,
// with fullPage set): at the first of the trailing values that share the last time, or, when
// all share it, just past it in the window's direction. A page that is not full is kept whole.
int32_t pageKept(PIRequest* request, PIWebConnection* c, ValueCursor* cursor,
                 const PIValueRecord* page, int32_t count, BridgeStatus status) {
  const int32_t keep = keptOfFullPage(page, count, piRecordedPaging);
  if (keep >= count) return count;
  if (keep > 0) {
    replaceText(c, &cursor->nextStart, page[keep].rawTimestamp);
    cursor->fullPage = 1;
    return keep;
  }
  // The window's texts are often relative ('*', '*-1d'): only the server can tell which way
  // the walk runs. Unresolved, a step either way could ask for this page again.
  const PIPointEntry* point = currentPointOf(request);
  logValuesSkipped(point, count, page[count - 1].rawTimestamp);
  double resolvedStart = 0, resolvedEnd = 0;
  const int32_t direction = resolveDirection(request, c, point, cursor->windowStart,
                                             cursor->windowEnd, &resolvedStart, &resolvedEnd,
                                             status);
  char16_t past[rawTimeUnits + 1];
  if (!isMissingNumber(resolvedStart) && !isMissingNumber(resolvedEnd) &&
      timeTextPast(page[count - 1].rawTimestamp, direction < 0, past)) {
    replaceText(c, &cursor->nextStart, past);
    cursor->fullPage = 1;
  }
  return count;
}

// One recorded page of the current point from `from` to the window's end into the request's
// page. A full page drops its trailing values that share the last time (the next page starts
// at that time); a full page whose values all share one time is kept whole and the next page
// starts just past that time in the window's direction, so the walk always moves on (the log
// says that further values at that time are skipped).
uint32_t readRecordedPage(PIRequest* request, PIWebConnection* c, ValueCursor* cursor,
                          const char16_t* from, BridgeStatus status) {
  const PIPointEntry* point = currentPointOf(request);
  char16_t* start = heapTextDup(c, from);  // from may be the cursor's own nextStart
  cursor->index = 0;
  cursor->count = 0;
  cursor->state = CURSOR_RECORDED;
  cursor->fullPage = 0;
  cursor->firstPage = 0;
  replaceText(c, &cursor->nextStart, nullptr);
  if (!start || !point) {
    heapFree(c, start);
    setErrorMessage(status, textRecordedNoMemory);
    return restStatusNoMemory;
  }
  char16_t url[restUrlUnits + 1];
  uint32_t rc = BuildPIRequestURL(c, status, url, u"/piwebapi/streams/%s/recorded", point->WebId,
                                  u"startTime", start, u"endTime", cursor->windowEnd,
                                  u"maxCount", piRecordedPaging.maxCount, u"filterExpression",
                                  request->filterExpression, nullptr);
  if (rc != 0) {
    bridgeTrace("RecordedValues: Building URL response failed, status=0x%x", rc);
    heapFree(c, start);
    return rc;
  }
  int32_t count = 0;
  PIValueRecord* page = pageOf(request->values);
  rc = readStreamPage(c, url, "RecordedValues", wantsGmt(request), &page, cursor, &count,
                      {textRecordedNoMemory, textValueParse}, status);
  request->values = page;
  if (rc != 0) {
    heapFree(c, start);
    return rc;
  }
  cursor->count = pageKept(request, c, cursor, page, count, status);
  cursor->firstPage = equalText(start, wideLength(start), cursor->windowStart,
                                wideLength(cursor->windowStart));
  heapFree(c, start);
  return 0;
}

// ---- fetching per point ---------------------------------------------------------------------

uint32_t fetchSnapshot(PIRequest* request, PIWebConnection* c, const PIPointEntry* point,
                       BridgeStatus status) {
  ValueCursor* cursor = clearedCursor(request, c, CURSOR_SNAPSHOT);
  if (!cursor) {
    setErrorMessage(status, textValueParse);
    return restStatusNoMemory;
  }
  char16_t url[restUrlUnits + 1];
  uint32_t rc = BuildPIRequestURL(c, status, url, u"/piwebapi/streams/%s/value", point->WebId,
                                  nullptr);
  if (rc != 0) {
    bridgeTrace("SnapShot: Building URL response failed, status=0x%x", rc);
    return rc;
  }
  JsonNode* document = nullptr;
  rc = connectionGetTraced(c, url, &document, "SnapShot", status);
  if (rc != 0) return rc;
  PIValueRecord* page = pageOf(request->values);
  int32_t count = 0;
  rc = ParseSnapShotValue(c, document, wantsGmt(request), &page, &count, cursor, u"%s");
  request->values = page;
  jsonFree(document);
  if (rc != 0) setErrorMessage(status, textValueParse);
  cursor->count = count;
  return rc;
}

uint32_t fetchInterpolated(PIRequest* request, PIWebConnection* c, const PIPointEntry* point,
                           const char16_t* start, const char16_t* end, BridgeStatus status) {
  double resolvedStart = 0, resolvedEnd = 0;
  const int32_t direction =
      resolveDirection(request, c, point, start, end, &resolvedStart, &resolvedEnd, status);
  ValueCursor* cursor = clearedCursor(request, c, CURSOR_INTERPOLATED);
  char16_t* interval = directedInterval(c, request->interval, direction);
  if (!cursor || !interval) {
    heapFree(c, interval);
    setErrorMessage(status, textValueParse);
    return restStatusNoMemory;
  }
  char16_t url[restUrlUnits + 1];
  uint32_t rc = BuildPIRequestURL(c, status, url, u"/piwebapi/streams/%s/interpolated",
                                  point->WebId, u"startTime", start, u"endTime", end,
                                  u"interval", interval, u"filterExpression",
                                  request->filterExpression, nullptr);
  heapFree(c, interval);
  if (rc != 0) {
    bridgeTrace("Interpolated: Building URL response failed, status=0x%x", rc);
    return rc;
  }
  int32_t count = 0;
  PIValueRecord* page = pageOf(request->values);
  rc = readStreamPage(c, url, "Interpolated", wantsGmt(request), &page, cursor, &count,
                      {textValueParse, textValueParse}, status);
  request->values = page;
  cursor->count = count;
  return rc;
}

// Latest recorded value's time of the current point, or the missing value.
double mostRecentRecorded(PIRequest* request, PIWebConnection* c, const PIPointEntry* point,
                          BridgeStatus status) {
  char16_t url[restUrlUnits + 1];
  const uint32_t rc = BuildPIRequestURL(c, status, url, u"/piwebapi/streams/%s/recorded",
                                        point->WebId, u"startTime", u"*", u"endTime",
                                        windowOpenStart, u"maxCount", u"1", nullptr);
  if (rc != 0) {
    bridgeTrace("ParseMostRecentRecorded: Building URL response failed, status=0x%x", rc);
    return hostMissingValue();
  }
  return lastValueTime(request, c, url, status);
}

// Point source, creation and change dates of a read's first point. They describe the table
// and never fail it: their requests answer into a status of their own.
void readPointDates(PIRequest* request, PIWebConnection* c, const PIPointEntry* point) {
  char16_t quiet[bridgeStatusUnits];
  quiet[0] = 0;
  char16_t text[attributeValueUnits + 1];
  request->ownPointSource =
      ParsePtAttribute(request, u"pointsource", text, quiet) == 0 &&
      wideEqualIgnoringCase(text, wideLength(text), u"Vantrel", 7);
  request->creationDate = hostMissingValue();
  request->changeDate = hostMissingValue();
  if (ParsePtAttribute(request, u"creationdate", text, quiet) != 0) return;
  request->creationDate = parseIsoDateTime(text, wantsGmt(request));
  if (ParsePtAttribute(request, u"changedate", text, quiet) != 0) return;
  request->changeDate = parseIsoDateTime(text, wantsGmt(request));
  const double latest = mostRecentRecorded(request, c, point, quiet);
  if (!isMissingNumber(latest) && !isMissingNumber(request->changeDate))
    request->changeDate = std::max(request->changeDate, latest);
}

// ---- summaries ------------------------------------------------------------------------------

// The SummaryColumn of each type of summaryTypeNames, in its order.
constexpr int32_t summaryTypeColumns[summaryTypeCount] = {
    SUMMARY_TOTAL,  SUMMARY_AVERAGE, SUMMARY_MINIMUM,
    SUMMARY_MAXIMUM, SUMMARY_RANGE,  SUMMARY_STDDEV,
    SUMMARY_POPULATION_STDDEV, SUMMARY_COUNT, SUMMARY_PERCENT_GOOD,
};

uint32_t summaryBitOf(int32_t column) {
  for (int32_t i = 0; i < summaryTypeCount; ++i)
    if (summaryTypeColumns[i] == column) return summaryTypeNames[i].bit;
  return 0;
}

const char16_t* timeTypeText(uint32_t timeType) {
  return timeType == 1 ? u"EarliestTime" : timeType == 2 ? u"MostRecentTime" : u"Auto";
}

// Seconds as a PI time span for summaryDuration: PI time spans take a fraction on seconds,
// minutes and hours and count 100 ns ticks, so seven digits after the point ("6171.4285715s"),
// trailing zeros left off ("1800s").
void formatDuration(double seconds, char16_t out[durationUnits + 1]) {
  int64_t length = formatText(out, durationUnits - 1, u"%.7f", seconds);
  while (length > 0 && out[length - 1] == u'0') --length;
  if (length > 0 && out[length - 1] == u'.') --length;
  out[length++] = u's';
  out[length] = 0;
}

SummaryDuration* summaryDurationOf(PIRequest* request, PIWebConnection* c) {
  if (!request->summaryDuration) request->summaryDuration = heapAlloc(c, sizeof(SummaryDuration));
  return static_cast<SummaryDuration*>(request->summaryDuration);
}

// Appends one query pair; false (URL unchanged) when it does not fit, so nothing is dropped.
bool appendQuery(char16_t* url, int64_t capacity, const char16_t* name, const char16_t* value) {
  const int64_t before = wideLength(url);
  const int64_t after = restAddQueryParam(url, capacity, name, value);
  if (after > before + wideLength(name) + 1) return true;
  url[before] = 0;
  return false;
}

// What a summary read learns from its Count items.
struct SummaryCountLearning {
  PIRequest* request;
  PIWebConnection* c;
  double firstCountTime;  // the first Count item's time of this reply
};

// Without a duration of its own the read learns it from the first two Count items.
void learnFromCount(void* context, int32_t type, const PIValueRecord& record, int32_t count) {
  if (summaryTypeColumns[type] != SUMMARY_COUNT) return;
  auto* learning = static_cast<SummaryCountLearning*>(context);
  auto* duration = static_cast<SummaryDuration*>(learning->request->summaryDuration);
  if (duration && (duration->flags & (DURATION_FROM_WINDOW | DURATION_LEARNED))) return;
  duration = summaryDurationOf(learning->request, learning->c);
  if (duration && count == 1) {
    learning->firstCountTime = record.datetime;
    duration->seconds = record.datetime;
    duration->flags = DURATION_SECOND_SEEN;
  } else if (duration && count == 2 && !isMissingNumber(learning->firstCountTime) &&
             !isMissingNumber(record.datetime)) {
    duration->seconds = record.datetime - learning->firstCountTime;
    duration->flags = DURATION_LEARNED;
  }
}

// Positions 3 to 15 that a summary read asks for, with a cursor each; the summaryType mask.
uint32_t prepareSummaryColumns(PIRequest* request, PIWebConnection* c) {
  uint32_t mask = 0;
  for (int32_t column = SUMMARY_COUNT; column <= SUMMARY_PERCENT_GOOD; ++column) {
    releaseValuePage(c, &request->columnValues[column], &request->columnCursors[column]);
    const bool selected = !request->columns || static_cast<int32_t>(request->columnCount) <= column ||
                          request->columns[column].type != PI_COLUMN_UNWANTED;
    const bool requested =
        column == SUMMARY_COUNT ||
        (selected && (request->valueClass == PI_CLASS_NUMERIC || column == SUMMARY_PERCENT_GOOD));
    const uint32_t bit = summaryBitOf(column);
    if (!requested || !bit) continue;
    request->columnCursors[column] = newCursor(c, CURSOR_SUMMARY);
    if (request->columnCursors[column]) mask |= bit;
  }
  return mask;
}

// One summary interval of a window of `window` seconds cut into count pieces, in whole ticks
// of a PI time span (100 ns) and away from zero, so that count intervals reach the window's
// end (the server shortens the last); the sign is the window's. False when no such interval
// makes exactly count pieces: below one tick the server would be sent zero.
bool countDuration(double window, uint32_t count, double* seconds) {
  const double ticks = std::fabs(std::round(window * ticksPerSecond));
  const double each = std::ceil(ticks / count);
  if (each == 0 || (count - 1) * each >= ticks) return false;
  *seconds = std::copysign(each / ticksPerSecond, window);
  return true;
}

// The interval of a window without INTERVAL: the window itself, or with COUNT its count-th
// part; the missing value when an end stays unresolved. False (message in status) for a COUNT
// the window cannot be cut into.
bool windowDuration(PIRequest* request, PIWebConnection* c, const PIPointEntry* point,
                    const char16_t* start, const char16_t* end, double* seconds,
                    BridgeStatus status) {
  double resolvedStart = 0, resolvedEnd = 0;
  resolveDirection(request, c, point, start, end, &resolvedStart, &resolvedEnd, status);
  *seconds = hostMissingValue();
  if (isMissingNumber(resolvedStart) || isMissingNumber(resolvedEnd)) return true;
  const double window = resolvedEnd - resolvedStart;
  if (request->intervalCount == 0) {
    *seconds = window;
    return true;
  }
  if (countDuration(window, request->intervalCount, seconds)) return true;
  setErrorMessage(status,
                  u"COUNT=%d cuts the window from '%s' to '%s' finer than the 100 ns a PI time "
                  u"span can hold.",
                  static_cast<int>(request->intervalCount), start, end);
  return false;
}

// Summaries of the current point over its window.
uint32_t fetchSummaries(PIRequest* request, PIWebConnection* c, const PIPointEntry* point,
                        const TagListEntry* entry, const char16_t* start, const char16_t* end,
                        BridgeStatus status) {
  const uint32_t mask = prepareSummaryColumns(request, c);
  const bool hasInterval = request->interval && request->interval[0];
  int32_t direction = 1;
  double resolvedStart = 0, resolvedEnd = 0;
  SummaryDuration* duration = summaryDurationOf(request, c);
  if (!hasInterval) {
    // A TAGLIST row with a window of its own has its own duration; the others share the data
    // set's, worked out once.
    const bool ownWindow = entry && ((entry->startTime && entry->startTime[0]) ||
                                     (entry->endTime && entry->endTime[0]));
    if (duration) {
      double seconds = duration->dataSetSeconds;
      if (ownWindow || !duration->dataSetKnown) {
        if (!windowDuration(request, c, point, start, end, &seconds, status))
          return restStatusNotMade;  // refused before any summary is asked for
        if (!ownWindow) {
          duration->dataSetSeconds = seconds;
          duration->dataSetKnown = 1;
        }
      }
      duration->seconds = seconds;
      duration->flags = DURATION_FROM_WINDOW;
    }
  } else {
    direction =
        resolveDirection(request, c, point, start, end, &resolvedStart, &resolvedEnd, status);
    // The INTERVAL itself is the duration of every row, also of a summary of two intervals; it
    // runs the way the window does. One that cannot be measured here is learned from this
    // point's Count items.
    double seconds = 0;
    if (duration) {
      duration->flags = 0;
      if (intervalSeconds(request->interval, &seconds)) {
        duration->seconds = direction * std::fabs(seconds);
        duration->flags = DURATION_FROM_WINDOW;
      }
    }
  }
  return SummaryValues(request, start, end, direction, hasInterval ? request->interval : nullptr,
                       request->filterExpression, mask, status);
}

// ---- positioning ----------------------------------------------------------------------------

// The tag to position on: the TAGLIST's next entry (*entry), else the request's one tag, once.
// False when none is left.
bool nextTag(PIRequest* request, const TagListEntry** entry, char16_t** tagText) {
  if (request->tagList) {
    *entry = &request->tagList[request->tagListIndex];
    if (!(*entry)->tag) return false;
    *tagText = (*entry)->tag;
    ++request->tagListIndex;
    return true;
  }
  const void* positioned =
      request->op == READ_SUMMARIES ? request->columnCursors[SUMMARY_COUNT] : request->cursor;
  if (positioned) return false;
  *tagText = request->tagName;
  return true;
}

// Heap copies of the tag and of the window a point is read over: the TAGLIST entry's own
// times where it has them, else the request's, else the default window.
struct PointTexts {
  PIWebConnection* c;
  char16_t* tag;          // the tag as the user wrote it
  char16_t* windowStart;  // PI time text
  char16_t* windowEnd;    // PI time text

  PointTexts(PIWebConnection* connection, const char16_t* tagText, const TagListEntry* entry,
             const PIRequest* request)
      : c(connection) {
    tag = heapTextDup(c, tagText ? tagText : u"");
    const char16_t* start = entry && entry->startTime && entry->startTime[0] ? entry->startTime
                                                                             : request->startTime;
    const char16_t* end =
        entry && entry->endTime && entry->endTime[0] ? entry->endTime : request->endTime;
    windowStart = heapTextDup(c, start && start[0] ? start : windowOpenStart);
    windowEnd = heapTextDup(c, end && end[0] ? end : windowEndDefault);
  }
  bool made() const { return tag && windowStart && windowEnd; }
  void release() {
    heapFree(c, tag);
    heapFree(c, windowStart);
    heapFree(c, windowEnd);
  }
};

// The point of tag found and made the request's current point, its spelling adopted and, for
// a read's first point, its dates read. NULL when the search failed (its message in status).
const PIPointEntry* positionOnPoint(PIRequest* request, PIWebConnection* c, PointListState* list,
                                    char16_t* tag, char16_t* tagText, BridgeStatus status) {
  // The searches serve this request, whichever request was executed last.
  c->currentRequest = request;
  int32_t position = -1;
  if (PointSearch(request, tag, &position, status) != 1) {
    // A search whose request failed says why; "not found" would send the user looking for a
    // point that is there.
    if (!statusHolds(status)) writePointNotFound(c, tag, status);
    return nullptr;
  }
  auto* point = &list->entries[position];
  request->currentPoint = point;
  request->valueClass = (request->flags & REQ_VALUE_AS_TEXT)
                            ? PI_CLASS_STRING
                            : static_cast<uint32_t>(PointTypeToColumnType(point->PointType));
  AdoptPointSpelling(tagText, point->Name);
  if (request->tagListIndex < 2) readPointDates(request, c, point);
  return point;
}

// A TAGLIST snapshot read by one batch: the k-th point of the list reads the k-th value, also
// after a rewind. A value the server failed fails the read here, as the point's own request
// would.
void selectBatchSnapshot(PIRequest* request, ValueCursor* cursor, BridgeStatus status) {
  cursor->rangeStart = request->tagListIndex - 1;
  cursor->rangeEnd = cursor->rangeStart + 1;
  const PIValueRecord* page = pageOf(request->values);
  if (page && cursor->rangeStart < cursor->count && page[cursor->rangeStart].failed)
    setErrorMessage(status, u"%s", page[cursor->rangeStart].stateName);
}

// The values of a read's current point over its window: the snapshot, interpolated values,
// or recorded values (whose first page the cursor reads when asked).
void fetchPointValues(PIRequest* request, PIWebConnection* c, const PIPointEntry* point,
                      const char16_t* windowStart, const char16_t* windowEnd,
                      BridgeStatus status) {
  if (request->flags & REQ_SNAPSHOT) {
    ValueCursor* cursor = cursorOf(request->cursor);
    if (c->batchCapable && request->tagList && cursor && cursor->state == CURSOR_BATCH_SNAPSHOT)
      selectBatchSnapshot(request, cursor, status);
    else
      fetchSnapshot(request, c, point, status);
  } else if (request->interval && request->interval[0]) {
    fetchInterpolated(request, c, point, windowStart, windowEnd, status);
  } else if (request->intervalCount == 0) {
    RecordedValues(request, windowStart, windowEnd, request->filterExpression, status);
  }
}

}  // namespace

int32_t PositionOnNextPoint(PIRequest* request, BridgeStatus status) {
  PIWebConnection* c = requestConnection(request);
  if (!c || !c->server) return 0;
  PointListState* list = pointList(request);
  if (!list) {
    setErrorMessage(status, textValueParse);
    return 0;
  }
  const TagListEntry* entry = nullptr;
  char16_t* tagText = nullptr;
  if (!nextTag(request, &entry, &tagText)) return 0;
  PointTexts texts(c, tagText, entry, request);
  if (!texts.made()) {
    texts.release();
    setErrorMessage(status, textRecordedNoMemory);
    return 0;
  }
  const PIPointEntry* point = positionOnPoint(request, c, list, texts.tag, tagText, status);
  if (!point) {
    texts.release();
    return 0;
  }
  if (request->op == READ_VALUES) {
    fetchPointValues(request, c, point, texts.windowStart, texts.windowEnd, status);
    texts.release();
    NextPIValue(request, VALUE_FIRST, 0, status);
    return 1;
  }
  if (request->flags & REQ_NO_DATA) {
    texts.release();
    request->tagListIndex = 0;
    return 1;
  }
  fetchSummaries(request, c, point, entry, texts.windowStart, texts.windowEnd, status);
  texts.release();
  NextPIValue(request, VALUE_FIRST | VALUE_SUMMARY_COLUMN, SUMMARY_COUNT, status);
  return 1;
}

// ---- recorded values ------------------------------------------------------------------------

uint32_t RecordedValues(PIRequest* request, const char16_t* start, const char16_t* end,
                        const char16_t*, BridgeStatus status) {
  // The window is kept in the cursor; NextPIValue's first call reads the first page, so that
  // each point's first page is asked for once.
  PIWebConnection* c = requestConnection(request);
  ValueCursor* cursor = clearedCursor(request, c, CURSOR_RECORDED);
  if (cursor) {
    replaceText(c, &cursor->windowStart, start);
    replaceText(c, &cursor->windowEnd, end);
    replaceText(c, &cursor->nextStart, nullptr);
  }
  if (!cursor || !cursor->windowStart || !cursor->windowEnd) {
    setErrorMessage(status, textRecordedNoMemory);
    return restStatusNoMemory;
  }
  return 0;
}

// ---- the cursor -----------------------------------------------------------------------------

namespace {

// The value at the cursor's index in page, or NULL past its ends.
PIValueRecord* valueAt(const ValueCursor* cursor, void* page) {
  if (cursor->index < 0 || cursor->index >= cursor->count) return nullptr;
  return &pageOf(page)[cursor->index];
}

// A recorded cursor's step: pages are read as the rows reach them.
PIValueRecord* stepRecorded(PIRequest* request, ValueCursor* cursor, uint32_t action,
                            void** pageSlot, BridgeStatus status) {
  PIWebConnection* c = requestConnection(request);
  switch (action) {
    case VALUE_NEXT:
      if (cursor->index < cursor->count) ++cursor->index;
      return valueAt(cursor, *pageSlot);
    case VALUE_FIRST:
    case VALUE_REWIND:
      if (!cursor->firstPage && cursor->windowStart)
        readRecordedPage(request, c, cursor, cursor->windowStart, status);
      cursor->index = 0;
      return valueAt(cursor, *pageSlot);
    case VALUE_CURRENT:
      // The next page is read when the row that needs it is asked for, so that a failure
      // reaches that row's caller with its message.
      if (cursor->index >= cursor->count && cursor->fullPage && cursor->nextStart)
        readRecordedPage(request, c, cursor, cursor->nextStart, status);
      return valueAt(cursor, *pageSlot);
    default:
      return nullptr;
  }
}

// The step of a cursor over one page held whole: a batch snapshot's range of one value, a
// summary column, interpolated values or a snapshot.
PIValueRecord* stepHeld(PIRequest* request, ValueCursor* cursor, uint32_t action,
                        bool summaryColumn, void** pageSlot) {
  const bool batch = cursor->state == CURSOR_BATCH_SNAPSHOT;
  switch (action) {
    case VALUE_FIRST:
    case VALUE_REWIND:
      if (batch) {
        cursor->index = cursor->rangeStart;
      } else if (cursor->state == CURSOR_SUMMARY && summaryColumn) {
        for (int32_t i = SUMMARY_COUNT; i <= SUMMARY_PERCENT_GOOD; ++i)
          if (ValueCursor* other = cursorOf(request->columnCursors[i])) other->index = 0;
      } else {
        cursor->index = 0;
      }
      break;
    case VALUE_NEXT:
      ++cursor->index;
      break;
    case VALUE_CURRENT:
      if (batch && (cursor->index < cursor->rangeStart || cursor->index >= cursor->rangeEnd)) {
        if (cursor->rangeEnd >= cursor->count) {
          cursor->index = 0;
          cursor->rangeStart = 0;
          cursor->rangeEnd = 1;
        } else {
          ++cursor->rangeStart;
          ++cursor->rangeEnd;
        }
        return nullptr;
      }
      break;
    default:
      return nullptr;
  }
  if (batch && (cursor->index < cursor->rangeStart || cursor->index >= cursor->rangeEnd))
    return nullptr;
  return valueAt(cursor, *pageSlot);
}

}  // namespace

PIValueRecord* NextPIValue(PIRequest* request, uint32_t mode, int32_t column, BridgeStatus status) {
  const bool summaryColumn = (mode & VALUE_SUMMARY_COLUMN) != 0;
  if (summaryColumn && (column < 0 || column >= 16)) return nullptr;
  void** pageSlot = summaryColumn ? &request->columnValues[column] : &request->values;
  ValueCursor* cursor =
      cursorOf(summaryColumn ? request->columnCursors[column] : request->cursor);
  if (!cursor) return nullptr;
  const uint32_t action = mode & ~VALUE_SUMMARY_COLUMN;
  if (cursor->state == CURSOR_RECORDED)
    return stepRecorded(request, cursor, action, pageSlot, status);
  return stepHeld(request, cursor, action, summaryColumn, pageSlot);
}

// ---- summaries ------------------------------------------------------------------------------

namespace {

// The summary URL of the current point: the window, its duration (the INTERVAL directed as
// the window runs, or the COUNT-th part of the window), the filter and the summary types
// asked for (every type a digital point has).
uint32_t summaryUrl(PIRequest* request, PIWebConnection* c, const PIPointEntry* point,
                    const char16_t* start, const char16_t* end, int32_t direction,
                    const char16_t* interval, const char16_t* filter, uint32_t summaryTypeMask,
                    char16_t url[restUrlUnits + 1], BridgeStatus status) {
  const auto* duration = static_cast<const SummaryDuration*>(request->summaryDuration);
  char16_t formatted[durationUnits + 1] = {};
  if (duration && (duration->flags & DURATION_FROM_WINDOW) && !isMissingNumber(duration->seconds))
    formatDuration(duration->seconds, formatted);
  char16_t* sent = nullptr;
  if (interval && interval[0])
    sent = directedInterval(c, interval, direction);
  else if (request->intervalCount != 0 && formatted[0])
    sent = heapTextDup(c, formatted);

  uint32_t rc = BuildPIRequestURL(c, status, url, u"/piwebapi/streams/%s/summary", point->WebId,
                                  u"startTime", start, u"endTime", end, u"summaryDuration", sent,
                                  u"filterExpression", filter, u"sampleType",
                                  u"ExpressionRecordedValues", nullptr);
  heapFree(c, sent);
  if (rc != 0) return rc;
  bool fits = appendQuery(url, restUrlUnits, u"calculationBasis",
                          calculationBasisText(request->calculationBasis)) &&
              appendQuery(url, restUrlUnits, u"timeType", timeTypeText(request->timeType));
  if (wideEqualIgnoringCase(point->PointType, wideLength(point->PointType), u"Digital", 7)) {
    fits = fits && appendQuery(url, restUrlUnits, u"summaryType", u"AllForNonNumeric");
  } else {
    for (const SummaryTypeName& t : summaryTypeNames)
      if (summaryTypeMask & t.bit) fits = fits && appendQuery(url, restUrlUnits, u"summaryType", t.type);
  }
  if (!fits) {
    setErrorMessage(status, textBuildUrlFailed);
    return restStatusValueTooLong;
  }
  return 0;
}

}  // namespace

uint32_t SummaryValues(PIRequest* request, const char16_t* start, const char16_t* end,
                       int32_t direction, const char16_t* interval, const char16_t* filter,
                       uint32_t summaryTypeMask, BridgeStatus status) {
  PIWebConnection* c = requestConnection(request);
  char16_t url[restUrlUnits + 1];
  if (uint32_t rc = summaryUrl(request, c, currentPointOf(request), start, end, direction,
                               interval, filter, summaryTypeMask, url, status)) {
    bridgeTrace("SummaryValues: Building URL response failed, status=0x%x", rc);
    return rc;
  }
  SummaryCountLearning learning{request, c, hostMissingValue()};
  SummaryPages pages{};
  for (int32_t i = 0; i < summaryTypeCount; ++i) {
    pages.pages[i] = &request->columnValues[summaryTypeColumns[i]];
    pages.cursors[i] = cursorOf(request->columnCursors[summaryTypeColumns[i]]);
  }
  pages.appended = learnFromCount;
  pages.context = &learning;
  return readSummaryPage(c, url, "SummaryValues", wantsGmt(request), pages,
                         {textSummaryNoMemory, textValueParse}, status);
}

// ---- rewind ---------------------------------------------------------------------------------

void ResetPIRequest(PIRequest* request, BridgeStatus status) {
  clearText(status);
  if (auto* list = static_cast<PointListState*>(request->pointList)) {
    list->index = 0;
    list->attributeItem = nullptr;
  }
  if (request->op == READ_SUMMARIES) {
    if (request->tagList) {
      request->tagListIndex = 0;
      PositionOnNextPoint(request, status);
    } else {
      for (int32_t i = SUMMARY_COUNT; i <= SUMMARY_PERCENT_GOOD; ++i)
        if (ValueCursor* cursor = cursorOf(request->columnCursors[i])) cursor->index = 0;
    }
  }
  ValueCursor* cursor = cursorOf(request->cursor);
  if (!cursor) return;
  if (request->tagList) {
    request->tagListIndex = 0;
    PositionOnNextPoint(request, status);
    return;
  }
  switch (cursor->state) {
    case CURSOR_RECORDED:
      NextPIValue(request, VALUE_REWIND, 0, status);
      break;
    case CURSOR_BATCH_SNAPSHOT:
      cursor->index = cursor->rangeStart;
      break;
    case CURSOR_SUMMARY:
      break;
    default:
      cursor->index = 0;
  }
}
