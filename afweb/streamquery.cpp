// The stream query of the AF bridge: the URL of a data model's request, its one-row stand-in
// for a stream that the server refuses, the value pages read as rest/'s value records through
// rest/'s paged reader (the page parser its fetch hook), and recorded pages past maxCount.
#include "afweb/streamquery.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "afweb/bridge.h"
#include "afweb/messages.h"
#include "afweb/values.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "rest/streams.h"
#include "rest/web.h"

namespace {

void forgetRecords(AFCONNECTION* connection, AFStreamRecords* records);

// Statuses of a stream that cannot be read at all: the server's text becomes its one Bad row.
// 410 is a PI point that is gone, which stops no other attribute of the table.
bool refusedStream(uint32_t http) { return http == 409 || http == 410 || http == 502; }

const char16_t* boundaryText(uint32_t boundary) {
  switch (boundary) {
    case AF_BOUNDARY_INTERPOLATED: return u"Interpolated";
    case AF_BOUNDARY_OUTSIDE: return u"Outside";
    default: return u"Inside";
  }
}

const char16_t* streamPath(uint32_t model) {
  switch (model) {
    case AF_MODEL_ARCHIVE:
    case AF_MODEL_COUNT: return u"/piwebapi/streams/%s/recorded";
    case AF_MODEL_PLOT: return u"/piwebapi/streams/%s/plot";
    case AF_MODEL_INTERPOLATE: return u"/piwebapi/streams/%s/interpolated";
    case AF_MODEL_SUMMARY: return u"/piwebapi/streams/%s/summary";
    default: return nullptr;
  }
}

struct Window {
  const char16_t* start;
  const char16_t* end;
};

// Kind 8 reads the current frame's window: as the query's window, or, under LIMIT_TSDATA, as
// the bounds the reader keeps values within.
uint32_t frameWindow(AFActionRecord* r, AFActionState* s, Window* w) {
  const char16_t* frameStart = nullptr;
  const char16_t* frameEnd = nullptr;
  if (uint32_t rc = jsonGetStringRef(s->currentEventFrame, u"{StartTime}", &frameStart)) return rc;
  if (uint32_t rc = jsonGetStringRef(s->currentEventFrame, u"{EndTime}", &frameEnd)) return rc;
  if (r->limitTsData) {
    copyTextBounded(frameStart, s->windowStart, windowTextUnits - 1);
    copyTextBounded(frameEnd, s->windowEnd, windowTextUnits - 1);
    return 0;
  }
  w->start = orDefault(frameStart, windowOpenStart);
  w->end = r->dataModel == AF_MODEL_COUNT ? u"*" : orDefault(frameEnd, windowOpenEnd);
  return 0;
}

// boundary: the boundaryType of a recorded page (the user's for the first page).
uint32_t buildStreamUrl(AFActionRecord* r, const char16_t* webId, const Window& w,
                        const char16_t* boundary, char16_t* url, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  const uint32_t model = r->dataModel;
  const char16_t* path = streamPath(model);
  if (!path) return restStatusNotMade;
  const char16_t* end = w.end;
  if ((model == AF_MODEL_PLOT || model == AF_MODEL_INTERPOLATE || model == AF_MODEL_SUMMARY) &&
      wideLength(end) >= 4 && end[0] == u'9' && end[1] == u'9' && end[2] == u'9' && end[3] == u'9')
    end = u"*";
  if (uint32_t rc = BuildWebRequestURL(c, status, url, path, webId, u"startTime", w.start,
                                       u"endTime", end, nullptr))
    return rc;
  auto add = [&](const char16_t* name, const char16_t* value) {
    return appendWebQueryKey(url, restUrlUnits, name, value, status);
  };
  uint32_t rc = 0;
  if (model == AF_MODEL_SUMMARY) {
    if ((rc = add(u"summaryType", summaryTypeText(r->summaryTypes))) ||
        (rc = add(u"calculationBasis", calculationBasisText(r->calculationBasis))))
      return rc;
  }
  const bool filtered = r->filter && r->filter[0];
  char16_t intervals[16] = {};
  if (r->count != 0) intToText(static_cast<int32_t>(r->count), intervals);
  // A filter is sent as the expression it is: it is no Query String, so nothing is escaped.
  if (filtered && (model == AF_MODEL_ARCHIVE || model == AF_MODEL_COUNT ||
                   model == AF_MODEL_INTERPOLATE)) {
    char16_t expression[filterExpressionUnits + 1];
    copyTextBounded(r->filter, expression, filterExpressionUnits);
    if ((rc = add(u"filterExpression", expression))) return rc;
  }
  // Intervals go with their own models only, whether a filter was given or not.
  const bool hasInterval = r->interval && r->interval[0];
  if (model == AF_MODEL_INTERPOLATE && hasInterval) rc = add(u"interval", r->interval);
  else if (model == AF_MODEL_PLOT && r->count != 0) rc = add(u"intervals", intervals);
  if (rc) return rc;
  if ((model == AF_MODEL_ARCHIVE || model == AF_MODEL_COUNT) &&
      (rc = add(u"boundaryType", boundary)))
    return rc;
  return add(u"maxCount", streamMaxCount);
}

// Replaces the text of the string member at path by a copy of text in the document's pool.
uint32_t replaceString(JsonNode* document, const char16_t* path, const char16_t* text) {
  JsonNode* node = nullptr;
  if (uint32_t rc = jsonFindNode(document, path, &node)) return rc;
  if (!text || !text[0]) {
    node->type = JSON_NULL;
    return 0;
  }
  char16_t* copy = poolTextDup(document->pool, text, wideLength(text));
  if (!copy) return restStatusNoMemory;
  node->type = JSON_STRING;
  node->value.text = copy;
  return 0;
}

// The reply of one bad value standing in for a stream the server refused; for the summary
// model one summary item of the type that was asked for.
uint32_t openRefusedStream(AFActionRecord* r, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  static constexpr char16_t values[] =
      u"{\"Items\": [{\"Timestamp\": \"BAD\", \"Value\": \"XXXXXX\", \"Good\": false}]}";
  static constexpr char16_t summaries[] =
      u"{\"Items\": [{\"Type\": \"XXXXXX\", \"Value\": {\"Timestamp\": \"BAD\", "
      u"\"Value\": \"XXXXXX\", \"Good\": false}}]}";
  const bool summary = r->dataModel == AF_MODEL_SUMMARY;
  const char16_t* text = summary ? summaries : values;
  auto* list = static_cast<AFJsonEnumerator*>(heapAlloc(c, sizeof(AFJsonEnumerator)));
  if (!list) return restStatusNoMemory;
  list->connection = c;
  list->rule = linkPaging(0);
  uint32_t rc = jsonParse(c->qkejson, c->journal, text, static_cast<uint64_t>(wideLength(text)),
                          &list->document);
  if (rc == 0 && summary)
    rc = replaceString(list->document, u"{Items[0]}{Type}", summaryTypeText(r->summaryTypes));
  if (rc == 0)
    rc = replaceString(list->document, summary ? u"{Items[0]}{Value{Value}}" : u"{Items[0]}{Value}",
                       status);
  if (rc != 0) {
    ReleaseWebJsonEnumerator(c, &list);
    return rc;
  }
  if (r->dataModel == AF_MODEL_COUNT) list->itemLimit = static_cast<int32_t>(r->count);
  forgetRecords(c, s->streamRecords);
  s->streamEnumerator = list;
  return 0;
}


// A value stamped "9999..." stands for no value. Digits have no case: the units are compared
// as they are.
bool noValueStamp(const char16_t* stamp) {
  return stamp && stamp[0] == u'9' && stamp[1] == u'9' && stamp[2] == u'9' && stamp[3] == u'9';
}


// ---- the value page ---------------------------------------------------------------------

}  // namespace

// The values of streamEnumerator's page as rest/'s records, read while its reply is parsed, in
// place of the reply's tree; the enumerator keeps the rest of the reply (its Links) and hands
// the records out as its first items. In the heap from the first stream to CLOSE_TABLE.
struct AFStreamRecords {
  AFCONNECTION* connection;
  WebValueRecord* page;       // the records of the current page
  ValueCursor cursor;         // their count, room and texts
  bool failed;                // a record or a text found no room
  AFValueMembers found;       // the parse's, during each item
  WebValueRecord held;        // the current value when a tree held it (a reply without Items,
                              // the stand-in of a refused stream)
  AFColumnDesc* textColumns;  // the columns that hold the current attribute's texts; NULL none
  ReplyRoom room;             // the reply of the last page, whose buffer the next one takes
  ServerTimeCache times;      // the minute of the last value row's time
};

namespace {

constexpr int32_t pageRecordGrowth = 4096;

void forgetRecords(AFCONNECTION* c, AFStreamRecords* v) {
  if (!v) return;
  v->cursor.count = 0;
  v->failed = false;
  restartValueTexts(c, &v->cursor);
}

// One item of the reply, read from its members as the parse found them.
uint32_t takePageItem(void* context, JsonNode*) {
  auto* v = static_cast<AFStreamRecords*>(context);
  AFCONNECTION* c = v->connection;
  const int32_t count = v->cursor.count;
  // Each record is written whole as its item comes: the room needs no zero fill. A page past
  // its first room is most likely a full one: room for the whole of it in one step, one block
  // first touched rather than the pages of many.
  const int32_t room = count < pageRecordGrowth
                           ? pageRecordGrowth
                           : std::max(count + count / 2, afStreamPaging.pageValues);
  if (count == v->cursor.capacity &&
      growArray(c->heap, &v->page, &v->cursor.capacity, room, false) != 0) {
    v->failed = true;
    return 1;
  }
  WebValueRecord& record = v->page[count];
  afValueRecord(v->found, &record);
  if ((record.rawTimestamp &&
       !(record.rawTimestamp = keepValueText(c, &v->cursor, record.rawTimestamp))) ||
      (record.text && !(record.text = keepValueText(c, &v->cursor, record.text)))) {
    v->failed = true;
    return 1;
  }
  ++v->cursor.count;
  return 0;
}

AFStreamRecords* streamRecordsOf(AFCONNECTION* c, AFActionState* s) {
  if (!s->streamRecords) {
    auto* v = static_cast<AFStreamRecords*>(heapAlloc(c, sizeof(AFStreamRecords)));
    if (!v) return nullptr;
    *v = AFStreamRecords{};
    v->connection = c;
    v->room.pool = c->heap;
    s->streamRecords = v;
  }
  return s->streamRecords;
}

// The fetch of a value page: its values read as the reply is parsed; a reply without items
// stays the tree it is, read by NextEnumeratorItem.
uint32_t fetchValuePage(void* context, WebConnection* c, const char16_t* url, JsonNode** document,
                        BridgeStatus status) {
  auto* v = static_cast<AFStreamRecords*>(context);
  forgetRecords(v->connection, v);
  JsonItemReader items{&takePageItem, v};
  items.paths = afValueMemberPaths();
  items.pathCount = AF_VALUE_MEMBERS;
  items.found = v->found.nodes;
  uint32_t rc = SubmitUrlAndParseItems(c->restRequest, c->qkejson, c->journal, c->authMode,
                                       c->user, c->password, url, items, document, status,
                                       &v->room);
  if (rc == 0 && v->failed) rc = restStatusNoMemory;
  if (rc != 0) forgetRecords(v->connection, v);
  return rc;
}

int32_t valuePageRecords(void* context) {
  return static_cast<AFStreamRecords*>(context)->cursor.count;
}

// The paged reader of rest/ on a value stream (linkPaging(0)), its pages read by
// fetchValuePage.
uint32_t openValueStream(AFCONNECTION* c, AFActionState* s, const char16_t* url,
                         BridgeStatus status) {
  AFStreamRecords* v = streamRecordsOf(c, s);
  if (!v) {
    releaseStreamEnumerator(c, s);
    return restStatusNoMemory;
  }
  forgetRecords(c, v);
  return OpenWebJsonEnumeratorWith(c, url, linkPaging(0),
                                   WebPageFetch{&fetchValuePage, v, &valuePageRecords},
                                   &s->streamEnumerator, status);
}

// The next value of the open stream as currentValue: a record of the page, else an item of
// the tree read into the held record.
uint32_t nextStreamRecord(AFCONNECTION* c, AFActionState* s, BridgeStatus status) {
  JsonNode* item = nullptr;
  WebJsonEnumerator* list = s->streamEnumerator;
  if (uint32_t rc = NextEnumeratorItem(list, &item, status)) return rc;
  AFStreamRecords* v = streamRecordsOf(c, s);
  if (!v) return restStatusNoMemory;
  if (item) {
    afValueRecordOf(item, &v->held);
    s->currentValue = &v->held;
  } else {
    s->currentValue = &v->page[list->pageIndex - 1];
  }
  return 0;
}

// ---- recorded pages past maxCount -------------------------------------------------------

bool isRecorded(const AFActionRecord* r) {
  return r->dataModel == AF_MODEL_ARCHIVE || r->dataModel == AF_MODEL_COUNT;
}

const char16_t* itemTimestamp(JsonNode* document, int32_t index) {
  char16_t path[40];
  formatText(path, 39, u"{Items[%d]}{Timestamp}", index);
  const char16_t* stamp = nullptr;
  return jsonGetStringRef(document, path, &stamp) == 0 ? stamp : nullptr;
}

uint32_t startRecordedWalk(AFCONNECTION* c, AFActionState* s, const char16_t* webId,
                           const Window& w) {
  auto* walk = static_cast<AFRecordedWalk*>(heapAlloc(c, sizeof(AFRecordedWalk)));
  if (!walk) return restStatusNoMemory;
  *walk = AFRecordedWalk{};
  walk->lastTime = hostMissingValue();
  s->recordedWalk = walk;
  walk->webId = heapTextDup(c, webId);
  walk->start = heapTextDup(c, w.start);
  walk->end = heapTextDup(c, w.end);
  if (!walk->webId || !walk->start || !walk->end) {
    releaseRecordedWalk(c, &s->recordedWalk);
    return restStatusNoMemory;
  }
  return 0;
}

// The server's reading of a window's time text: the text itself when it is a time, else the
// time of the value the server gives for it; the missing value when neither tells.
double serverTime(AFCONNECTION* c, const char16_t* webId, const char16_t* text) {
  const double time = parseIsoDateTime(text, 1);
  if (!isMissingNumber(time)) return time;
  char16_t quiet[bridgeStatusUnits] = {};
  char16_t url[restUrlUnits + 1];
  JsonNode* reply = nullptr;
  double resolved = hostMissingValue();
  if (BuildAFRequestURL(c, quiet, url, u"/piwebapi/streams/%s/value", webId, u"time", text,
                        nullptr) == 0 &&
      connectionGet(c, url, &reply, quiet) == 0) {
    const char16_t* stamp = nullptr;
    if (jsonGetStringRef(reply, u"{Timestamp}", &stamp) == 0 && stamp)
      resolved = parseIsoDateTime(stamp, 1);
  }
  jsonFree(reply);
  return resolved;
}

// 1 forward, -1 backward, 0 when the window's ends cannot be read.
int32_t windowDirection(AFCONNECTION* c, const AFRecordedWalk* walk) {
  const double start = serverTime(c, walk->webId, walk->start);
  const double end = serverTime(c, walk->webId, walk->end);
  if (isMissingNumber(start) || isMissingNumber(end)) return 0;
  return end < start ? -1 : 1;
}

// The page just fetched: a page the server cut at maxCount hands out the values before its
// last time's run, and the next page starts at that time; a cut page of one time is handed out
// whole and the next starts just past that time. Every page asks with the user's boundary, so
// that the last one keeps it at the window's end: what a later page gives at its start up to
// the last time already handed out (a value before its start) is skipped. COUNT hands out no
// more than count values in all.
void notePage(AFActionRecord* r, AFActionState* s) {
  AFCONNECTION* c = actionConnection(r);
  AFRecordedWalk* walk = s->recordedWalk;
  AFJsonEnumerator* list = s->streamEnumerator;
  replaceText(c, &walk->nextStart, nullptr);
  JsonNode* document = list->document;
  const int32_t full = afStreamPaging.pageValues;
  int32_t limit = 0;
  JsonNode* last = nullptr;
  static_assert(afStreamPaging.pageValues == 150000);
  const int32_t records = list->pageRecords;
  const WebValueRecord* page = records > 0 ? s->streamRecords->page : nullptr;
  auto stampAt = [document, page, records](int32_t i) {
    if (!page) return itemTimestamp(document, i);
    return i >= 0 && i < records ? page[i].rawTimestamp : nullptr;
  };
  auto timeAt = [&stampAt](int32_t i) {
    const char16_t* stamp = stampAt(i);
    return stamp ? parseIsoDateTime(stamp, 1) : hostMissingValue();
  };
  int32_t skip = 0;
  if (!isMissingNumber(walk->lastTime) && walk->direction != 0) {
    for (;; ++skip) {
      const double t = timeAt(skip);
      if (isMissingNumber(t) || (walk->direction > 0 ? t > walk->lastTime : t < walk->lastTime)) break;
    }
  }
  list->pageIndex = skip;
  walk->lastTime = hostMissingValue();
  if (page ? records >= full
           : document && jsonFindNode(document, u"{Items[149999]}", &last) == 0) {
    const int32_t keep = keptOfPage(full, afStreamPaging, timeAt);
    if (walk->direction == 0) {
      const double first = timeAt(0), end = timeAt(full - 1);
      if (!isMissingNumber(first) && !isMissingNumber(end) && first != end)
        walk->direction = end < first ? -1 : 1;
    }
    if (keep > skip && keep < full) {
      replaceText(c, &walk->nextStart, stampAt(keep));
      walk->lastTime = timeAt(keep - 1);
      limit = keep - skip;
    } else if (keep == 0) {
      const char16_t* stamp = stampAt(full - 1);
      if (walk->direction == 0) walk->direction = windowDirection(c, walk);
      char16_t past[rawTimeUnits + 1];
      if (walk->direction != 0 && timeTextPast(stamp, walk->direction < 0, past)) {
        replaceText(c, &walk->nextStart, past);
        walk->lastTime = timeAt(full - 1);
      }
      bridgeTrace("nextStreamValue: %d values share the time %s; further values at that time "
                  "are skipped", static_cast<int>(full), tracedText(stamp));
    }
  }
  if (r->dataModel == AF_MODEL_COUNT && r->count != 0 && !countedInFrame(r)) {
    const int32_t left = static_cast<int32_t>(r->count) - walk->delivered;
    limit = limit == 0 ? left : std::min(limit, left);
    if (left <= 0) replaceText(c, &walk->nextStart, nullptr);
  }
  list->itemLimit = limit;
}

// The next recorded page of the walk in place of the one used up; restStatusNoMoreItems when
// that was the last.
uint32_t nextRecordedPage(AFActionRecord* r, AFActionState* s, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  AFRecordedWalk* walk = s->recordedWalk;
  if (!walk || !walk->nextStart || !s->streamEnumerator) return restStatusNoMoreItems;
  walk->delivered += s->streamEnumerator->itemsRead;
  if (r->dataModel == AF_MODEL_COUNT && r->count != 0 && !countedInFrame(r) &&
      walk->delivered >= static_cast<int32_t>(r->count))
    return restStatusNoMoreItems;
  char16_t url[restUrlUnits + 1];
  const Window w{walk->nextStart, walk->end};
  uint32_t rc = buildStreamUrl(r, walk->webId, w, boundaryText(r->boundary), url, status);
  if (rc == 0) rc = openValueStream(c, s, url, status);
  if (rc == restStatusNoMemory) setErrorMessage(status, textNoEnumerator);
  if (rc != 0) return rc;
  notePage(r, s);
  return 0;
}

}  // namespace

ServerTimeCache* streamTimes(AFActionState* state) {
  return state->streamRecords ? &state->streamRecords->times : nullptr;
}

bool countedInFrame(const AFActionRecord* r) {
  return r->table == EVENTFRAME_TSDATA && r->limitTsData && r->dataModel == AF_MODEL_COUNT;
}

uint32_t OpenStreamQuery(AFActionRecord* r, const char16_t* webId, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  // The last stream goes first, so that no failure below leaves it to be read as this one.
  releaseStreamEnumerator(c, s);
  releaseRecordedWalk(c, &s->recordedWalk);
  Window w{orDefault(r->startTime, windowOpenStart), orDefault(r->endTime, windowOpenEnd)};
  s->windowStart[0] = s->windowEnd[0] = 0;
  if (r->table == EVENTFRAME_TSDATA) {
    if (uint32_t rc = frameWindow(r, s, &w)) return rc;
  }
  char16_t url[restUrlUnits + 1];
  if (uint32_t rc = buildStreamUrl(r, webId, w, boundaryText(r->boundary), url, status)) return rc;
  // Summaries are read from their tree; values as compact records.
  uint32_t rc = r->dataModel == AF_MODEL_SUMMARY
                    ? OpenWebJsonEnumerator(c, url, linkPaging(0), &s->streamEnumerator, status)
                    : openValueStream(c, s, url, status);
  if (rc == 0) {
    if (!isRecorded(r)) return 0;
    if ((rc = startRecordedWalk(c, s, webId, w)) == 0) {
      notePage(r, s);
      return 0;
    }
    releaseStreamEnumerator(c, s);
  }
  if (rc == restStatusNoMemory) {
    setErrorMessage(status, textNoEnumerator);
    return rc;
  }
  // Only this query's own answer decides: a request that was never answered has no status.
  uint32_t http = 0;
  if (rc != restStatusRequestFailed ||
      tableCall<qkerestLastHttpStatus>(c->restRequest, &http) != 0 || !refusedStream(http))
    return rc;
  return openRefusedStream(r, status);
}

uint32_t nextStreamValue(AFActionRecord* r, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  for (;;) {
    uint32_t rc = nextStreamRecord(c, s, status);
    if (rc == restStatusNoMoreItems && (rc = nextRecordedPage(r, s, status)) == 0) continue;
    if (rc != 0) return rc;
    if (r->table == TSDATA_ATTRIBUTE && noValueStamp(s->currentValue->rawTimestamp)) continue;
    return 0;
  }
}

void releaseRecordedWalk(AFCONNECTION* c, AFRecordedWalk** walk) {
  if (!*walk) return;
  heapFree(c, (*walk)->webId);
  heapFree(c, (*walk)->start);
  heapFree(c, (*walk)->end);
  heapFree(c, (*walk)->nextStart);
  heapFree(c, *walk);
  *walk = nullptr;
}

bool attributeTextsKept(AFActionRecord* r) {
  const AFStreamRecords* v = actionState(r)->streamRecords;
  return v && v->textColumns && v->textColumns == r->columns;
}

void noteAttributeTexts(AFActionRecord* r) {
  if (AFStreamRecords* v = actionState(r)->streamRecords) v->textColumns = r->columns;
}

void forgetAttributeTexts(AFActionState* s) {
  if (s->streamRecords) s->streamRecords->textColumns = nullptr;
}

void releaseStreamEnumerator(AFCONNECTION* c, AFActionState* s) {
  forgetRecords(c, s->streamRecords);
  ReleaseWebJsonEnumerator(c, &s->streamEnumerator);
}

void releaseStreamRecords(AFCONNECTION* c, AFStreamRecords** records) {
  AFStreamRecords* v = *records;
  if (!v) return;
  releaseValueTexts(c, &v->cursor);
  releaseReplyRoom(&v->room);
  heapFree(c, v->page);
  heapFree(c, v);
  *records = nullptr;
}
