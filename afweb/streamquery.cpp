// The stream query of the AF bridge: the URL of a data model's request and its one-row
// stand-in for a stream that the server refuses.
#include "afweb/streamquery.h"

#include "afweb/action.h"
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

uint32_t buildStreamUrl(AFActionRecord* r, const char16_t* webId, const Window& w, char16_t* url,
                        BridgeStatus status) {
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
      (rc = add(u"boundaryType", boundaryText(r->boundary))))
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

}  // namespace

uint32_t OpenStreamQuery(AFActionRecord* r, const char16_t* webId, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  // The last stream goes first, so that no failure below leaves it to be read as this one.
  ReleaseWebJsonEnumerator(c, &s->streamEnumerator);
  Window w{orDefault(r->startTime, windowOpenStart), orDefault(r->endTime, windowOpenEnd)};
  s->windowStart[0] = s->windowEnd[0] = 0;
  if (r->table == EVENTFRAME_TSDATA) {
    if (uint32_t rc = frameWindow(r, s, &w)) return rc;
  }
  char16_t url[restUrlUnits + 1];
  if (uint32_t rc = buildStreamUrl(r, webId, w, url, status)) return rc;
  uint32_t rc = OpenWebJsonEnumerator(c, url, linkPaging(0), &s->streamEnumerator, status);
  if (rc == 0) {
    if (r->dataModel == AF_MODEL_COUNT)
      s->streamEnumerator->itemLimit = static_cast<int32_t>(r->count);
    return 0;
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
