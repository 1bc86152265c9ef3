// The stream query of the AF bridge: the URL of a data model's request and its one-row
// stand-in for a stream that the server refuses.
#include "afweb/streamquery.h"

#include <algorithm>

#include "afweb/action.h"
#include "afweb/readers.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "rest/streams.h"
#include "rest/web.h"

namespace {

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
  s->streamEnumerator = list;
  return 0;
}


// A value stamped "9999..." stands for no value. Digits have no case: the units are compared
// as they are.
bool noValueTime(JsonNode* item) {
  const char16_t* stamp = memberText(item, afMemberPaths().timestamp);
  return stamp && stamp[0] == u'9' && stamp[1] == u'9' && stamp[2] == u'9' && stamp[3] == u'9';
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

double itemTime(JsonNode* document, int32_t index) {
  const char16_t* stamp = itemTimestamp(document, index);
  return stamp ? parseIsoDateTime(stamp, 1) : hostMissingValue();
}

uint32_t startRecordedWalk(AFCONNECTION* c, AFActionState* s, const char16_t* webId,
                           const Window& w) {
  auto* walk = static_cast<AFRecordedWalk*>(heapAlloc(c, sizeof(AFRecordedWalk)));
  if (!walk) return restStatusNoMemory;
  *walk = AFRecordedWalk{};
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
// whole and the next starts just past that time. COUNT hands out no more than count values in
// all.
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
  if (document && jsonFindNode(document, u"{Items[149999]}", &last) == 0) {
    const int32_t keep = keptOfPage(full, afStreamPaging,
                                    [document](int32_t i) { return itemTime(document, i); });
    if (walk->direction == 0) {
      const double first = itemTime(document, 0), end = itemTime(document, full - 1);
      if (!isMissingNumber(first) && !isMissingNumber(end) && first != end)
        walk->direction = end < first ? -1 : 1;
    }
    if (keep > 0 && keep < full) {
      replaceText(c, &walk->nextStart, itemTimestamp(document, keep));
      limit = keep;
    } else if (keep == 0) {
      const char16_t* stamp = itemTimestamp(document, full - 1);
      if (walk->direction == 0) walk->direction = windowDirection(c, walk);
      char16_t past[rawTimeUnits + 1];
      if (walk->direction != 0 && timeTextPast(stamp, walk->direction < 0, past))
        replaceText(c, &walk->nextStart, past);
      bridgeTrace("nextStreamValue: %d values share the time %s; further values at that time "
                  "are skipped", static_cast<int>(full), tracedText(stamp));
    }
  }
  if (r->dataModel == AF_MODEL_COUNT && r->count != 0) {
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
  if (r->dataModel == AF_MODEL_COUNT && r->count != 0 &&
      walk->delivered >= static_cast<int32_t>(r->count))
    return restStatusNoMoreItems;
  char16_t url[restUrlUnits + 1];
  const Window w{walk->nextStart, walk->end};
  uint32_t rc = buildStreamUrl(r, walk->webId, w, u"Inside", url, status);
  if (rc == 0) rc = OpenWebJsonEnumerator(c, url, linkPaging(0), &s->streamEnumerator, status);
  if (rc == restStatusNoMemory) setErrorMessage(status, textNoEnumerator);
  if (rc != 0) return rc;
  notePage(r, s);
  return 0;
}

}  // namespace

uint32_t OpenStreamQuery(AFActionRecord* r, const char16_t* webId, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  // The last stream goes first, so that no failure below leaves it to be read as this one.
  ReleaseWebJsonEnumerator(c, &s->streamEnumerator);
  releaseRecordedWalk(c, &s->recordedWalk);
  Window w{orDefault(r->startTime, windowOpenStart), orDefault(r->endTime, windowOpenEnd)};
  s->windowStart[0] = s->windowEnd[0] = 0;
  if (r->table == EVENTFRAME_TSDATA) {
    if (uint32_t rc = frameWindow(r, s, &w)) return rc;
  }
  char16_t url[restUrlUnits + 1];
  if (uint32_t rc = buildStreamUrl(r, webId, w, boundaryText(r->boundary), url, status)) return rc;
  uint32_t rc = OpenWebJsonEnumerator(c, url, linkPaging(0), &s->streamEnumerator, status);
  if (rc == 0) {
    if (!isRecorded(r)) return 0;
    if ((rc = startRecordedWalk(c, s, webId, w)) == 0) {
      notePage(r, s);
      return 0;
    }
    ReleaseWebJsonEnumerator(c, &s->streamEnumerator);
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
  AFActionState* s = actionState(r);
  for (;;) {
    JsonNode* item = nullptr;
    uint32_t rc = NextEnumeratorItem(s->streamEnumerator, &item, status);
    if (rc == restStatusNoMoreItems && (rc = nextRecordedPage(r, s, status)) == 0) continue;
    if (rc != 0) return rc;
    if (r->table == TSDATA_ATTRIBUTE && noValueTime(item)) continue;
    s->currentValue = item;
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
