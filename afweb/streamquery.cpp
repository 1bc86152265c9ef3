// The stream query of the AF bridge: the URL of a data model's request and its one-row
// stand-in for a stream that the server refuses.
#include "afweb/streamquery.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "afweb/action.h"
#include "afweb/readers.h"
#include "afweb/values.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "rest/streams.h"
#include "rest/web.h"

namespace {

void forgetRecords(AFCONNECTION* connection, AFValuePage* page);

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
  forgetRecords(c, s->valuePage);
  s->streamEnumerator = list;
  return 0;
}


// A value stamped "9999..." stands for no value. Digits have no case: the units are compared
// as they are.
bool noValueStamp(const char16_t* stamp) {
  return stamp && stamp[0] == u'9' && stamp[1] == u'9' && stamp[2] == u'9' && stamp[3] == u'9';
}
bool noValueTime(JsonNode* item) { return noValueStamp(memberText(item, afMemberPaths().timestamp)); }


// ---- the value page ---------------------------------------------------------------------

}  // namespace

// The members of a value as the parse found them: each one's type and scalar (a text in the
// page's texts); type 0 for none. A container keeps its type alone.
struct AFStoredValue {
  JsonValue values[AF_VALUE_MEMBERS];
  uint8_t types[AF_VALUE_MEMBERS];
};
static_assert(JSON_EMPTY_OBJECT <= UINT8_MAX);

// Heap blocks of the texts of one page's records, newest first.
struct AFPageTexts {
  AFPageTexts* next;
  size_t used;
  size_t capacity;
  char16_t units[1];
};

struct AFValuePage {
  AFCONNECTION* connection;
  WebJsonEnumerator* list;   // the enumerator the records stand for; NULL: none do
  AFStoredValue* records;
  int32_t count;
  int32_t capacity;
  AFPageTexts* texts;
  bool failed;               // a record or a text found no room
  AFColumnDesc* textColumns;  // the columns that hold the current attribute's texts; NULL none
  JsonNode* found[AF_VALUE_MEMBERS];      // the parse's, during each item
  JsonNode view[1 + AF_VALUE_MEMBERS];    // the current record as a tree: root, then members
  AFValueMembers viewMembers;
};

namespace {

constexpr size_t pageTextUnits = 32768;
constexpr int32_t pageRecordGrowth = 4096;

void releasePageTexts(AFCONNECTION* c, AFValuePage* page) {
  for (AFPageTexts* block = page->texts; block;) {
    AFPageTexts* next = block->next;
    heapFree(c, block);
    block = next;
  }
  page->texts = nullptr;
}

const char16_t* keepPageText(AFValuePage* page, const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  AFPageTexts* block = page->texts;
  if (!block || block->capacity - block->used < n + 1) {
    const size_t room = std::max(pageTextUnits, n + 1);
    block = static_cast<AFPageTexts*>(
        heapAlloc(page->connection, offsetof(AFPageTexts, units) + room * sizeof(char16_t)));
    if (!block) return nullptr;
    block->next = page->texts;
    block->used = 0;
    block->capacity = room;
    page->texts = block;
  }
  char16_t* kept = block->units + block->used;
  std::memcpy(kept, text, (n + 1) * sizeof(char16_t));
  block->used += n + 1;
  return kept;
}

// One item of the reply with its members as the parse found them.
uint32_t takePageItem(void* context, JsonNode*) {
  auto* page = static_cast<AFValuePage*>(context);
  if (page->count == page->capacity &&
      growArray(page->connection->heap, &page->records, &page->capacity,
                page->capacity + std::max(page->capacity / 2, pageRecordGrowth)) != 0) {
    page->failed = true;
    return 1;
  }
  AFStoredValue& record = page->records[page->count];
  for (uint32_t i = 0; i < AF_VALUE_MEMBERS; ++i) {
    const JsonNode* node = page->found[i];
    record.types[i] = node ? static_cast<uint8_t>(node->type) : 0;
    record.values[i].integer = 0;
    if (!node) continue;
    if (node->type == JSON_STRING) {
      const char16_t* kept = keepPageText(page, node->value.text);
      if (!kept) {
        page->failed = true;
        return 1;
      }
      record.values[i].text = const_cast<char16_t*>(kept);
    } else if (node->type != JSON_OBJECT && node->type != JSON_ARRAY &&
               node->type != JSON_EMPTY_OBJECT && node->type != JSON_EMPTY_ARRAY) {
      record.values[i] = node->value;
    }
  }
  ++page->count;
  return 0;
}

void nameViewNodes(AFValuePage* page);

AFValuePage* valuePageOf(AFCONNECTION* c, AFActionState* s) {
  if (!s->valuePage) {
    auto* page = static_cast<AFValuePage*>(heapAlloc(c, sizeof(AFValuePage)));
    if (!page) return nullptr;
    *page = AFValuePage{};
    page->connection = c;
    nameViewNodes(page);
    s->valuePage = page;
  }
  return s->valuePage;
}

// The page's records, when they stand for the open enumerator's page.
AFValuePage* activePage(AFActionState* s) {
  AFValuePage* page = s->valuePage;
  return page && page->list && page->list == s->streamEnumerator ? page : nullptr;
}

void forgetRecords(AFCONNECTION* c, AFValuePage* page) {
  if (!page) return;
  page->list = nullptr;
  page->count = 0;
  page->failed = false;
  releasePageTexts(c, page);
}

// The page of the open list at url, its values read as the reply is parsed; a reply without
// items stays the tree it is, read by NextEnumeratorItem.
uint32_t fetchValuePage(AFCONNECTION* c, AFActionState* s, WebJsonEnumerator* list,
                        const char16_t* url, BridgeStatus status) {
  jsonFree(list->document);
  list->document = nullptr;
  list->pageIndex = 0;
  AFValuePage* page = valuePageOf(c, s);
  if (!page) return restStatusNoMemory;
  forgetRecords(c, page);
  JsonItemReader items{&takePageItem, page};
  items.paths = afValueMemberPaths();
  items.pathCount = AF_VALUE_MEMBERS;
  items.found = page->found;
  uint32_t rc = SubmitUrlAndParseItems(c->restRequest, c->qkejson, c->journal, c->authMode,
                                       c->user, c->password, url, items, &list->document, status);
  if (rc == 0 && page->failed) rc = restStatusNoMemory;
  if (rc != 0) {
    jsonFree(list->document);
    list->document = nullptr;
    forgetRecords(c, page);
    return rc;
  }
  if (page->count > 0) page->list = list;
  return 0;
}

// OpenWebJsonEnumerator(linkPaging(0)) with its page read by fetchValuePage.
uint32_t openValueStream(AFCONNECTION* c, AFActionState* s, const char16_t* url,
                         BridgeStatus status) {
  forgetRecords(c, s->valuePage);
  char16_t first[restUrlUnits + 1];
  copyTextBounded(url, first, restUrlUnits);
  if (wideFind(first, wideLength(first), u"maxCount=", 9) < 0) {
    if (uint32_t rc = appendWebQueryKey(first, restUrlUnits, u"maxCount", u"0", status)) {
      releaseStreamEnumerator(c, s);
      return rc;
    }
  }
  WebJsonEnumerator* list = s->streamEnumerator;
  if (list) {
    jsonFree(list->document);
    heapFree(c, list->url);
    heapFree(c, list->pagesRead);
    *list = WebJsonEnumerator{};
  } else {
    list = static_cast<WebJsonEnumerator*>(heapAlloc(c, sizeof(WebJsonEnumerator)));
    if (!list) return restStatusNoMemory;
    *list = WebJsonEnumerator{};
  }
  s->streamEnumerator = list;
  list->connection = c;
  list->rule = linkPaging(0);
  list->url = heapTextDup(c, first);
  uint32_t rc = list->url ? 0 : restStatusNoMemory;
  if (rc == 0) rc = noteWebPageRead(list, list->url, list->url, status);
  if (rc == 0) rc = fetchValuePage(c, s, list, list->url, status);
  if (rc != 0) releaseStreamEnumerator(c, s);
  return rc;
}

// The record as the tree currentValue shows: the found members under one object, Name and
// Value under a Value object. The nodes' names and places are set once, with the page.
void nameViewNodes(AFValuePage* page) {
  static constexpr const char16_t* names[AF_VALUE_MEMBERS] = {
      u"Good", u"Timestamp", u"Value", u"Name", u"Value", u"Questionable", u"Substituted",
      u"Annotated"};
  static constexpr uint64_t lengths[AF_VALUE_MEMBERS] = {4, 9, 5, 4, 5, 12, 11, 9};
  for (uint32_t i = 0; i < AF_VALUE_MEMBERS; ++i) {
    JsonNode* node = &page->view[1 + i];
    *node = JsonNode{};
    node->key = const_cast<char16_t*>(names[i]);
    node->keyLength = lengths[i];
  }
}

JsonNode* showRecord(AFValuePage* page, const AFStoredValue& record) {
  JsonNode* root = &page->view[0];
  root->type = JSON_OBJECT;
  JsonNode* valueNode = nullptr;
  JsonNode** top = &root->value.child;
  JsonNode** inner = nullptr;
  for (uint32_t i = 0; i < AF_VALUE_MEMBERS; ++i) {
    const uint32_t type = record.types[i];
    if (!type) {
      page->viewMembers.nodes[i] = nullptr;
      continue;
    }
    JsonNode* node = &page->view[1 + i];
    node->next = nullptr;
    node->type = type;
    node->value = record.values[i];
    page->viewMembers.nodes[i] = node;
    if ((i == AF_VALUE_VALUE_NAME || i == AF_VALUE_VALUE_VALUE) && valueNode) {
      node->parent = valueNode;
      *inner = node;
      inner = &node->next;
    } else {
      node->parent = root;
      *top = node;
      top = &node->next;
    }
    if (i == AF_VALUE_VALUE && type == JSON_OBJECT) {
      valueNode = node;
      inner = &node->value.child;
    }
  }
  *top = nullptr;
  if (inner) *inner = nullptr;
  return root;
}

// The next item of the open stream: a record of the value page (*record set), else
// NextEnumeratorItem's, the page's Next link followed as the tree's would be.
uint32_t nextStreamItem(AFActionState* s, JsonNode** item, const AFStoredValue** record,
                        BridgeStatus status) {
  *item = nullptr;
  *record = nullptr;
  WebJsonEnumerator* list = s->streamEnumerator;
  if (AFValuePage* page = activePage(s)) {
    if (list->itemLimit != 0 && list->itemsRead >= list->itemLimit) return restStatusNoMoreItems;
    if (list->pageIndex < page->count) {
      *record = &page->records[list->pageIndex++];
      ++list->itemsRead;
      *item = showRecord(page, **record);
      return 0;
    }
    forgetRecords(page->connection, page);
    if (uint32_t rc = NextEnumeratorPage(list, status)) return rc;
  }
  return NextEnumeratorItem(list, item, status);
}

// ---- recorded pages past maxCount -------------------------------------------------------

bool isRecorded(const AFActionRecord* r) {
  return r->dataModel == AF_MODEL_ARCHIVE || r->dataModel == AF_MODEL_COUNT;
}

// The Timestamp text of a record, NULL when it is no string.
const char16_t* recordStamp(const AFStoredValue& record) {
  return record.types[AF_VALUE_TIMESTAMP] == JSON_STRING ? record.values[AF_VALUE_TIMESTAMP].text
                                                        : nullptr;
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
  const AFValuePage* page = activePage(s);
  auto stampAt = [document, page](int32_t i) {
    if (!page) return itemTimestamp(document, i);
    return i >= 0 && i < page->count ? recordStamp(page->records[i]) : nullptr;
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
  if (page ? page->count >= full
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
  AFActionState* s = actionState(r);
  for (;;) {
    JsonNode* item = nullptr;
    const AFStoredValue* record = nullptr;
    uint32_t rc = nextStreamItem(s, &item, &record, status);
    if (rc == restStatusNoMoreItems && (rc = nextRecordedPage(r, s, status)) == 0) continue;
    if (rc != 0) return rc;
    if (r->table == TSDATA_ATTRIBUTE &&
        (record ? noValueStamp(recordStamp(*record)) : noValueTime(item)))
      continue;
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

bool attributeTextsKept(AFActionRecord* r) {
  const AFValuePage* page = actionState(r)->valuePage;
  return page && page->textColumns && page->textColumns == r->columns;
}

void noteAttributeTexts(AFActionRecord* r) {
  if (AFValuePage* page = actionState(r)->valuePage) page->textColumns = r->columns;
}

void forgetAttributeTexts(AFActionState* s) {
  if (s->valuePage) s->valuePage->textColumns = nullptr;
}

void releaseStreamEnumerator(AFCONNECTION* c, AFActionState* s) {
  forgetRecords(c, s->valuePage);
  ReleaseWebJsonEnumerator(c, &s->streamEnumerator);
}

void releaseValuePage(AFCONNECTION* c, AFValuePage** page) {
  if (!*page) return;
  forgetRecords(c, *page);
  heapFree(c, (*page)->records);
  heapFree(c, *page);
  *page = nullptr;
}

const AFValueMembers* streamedValueMembers(AFActionState* s) {
  AFValuePage* page = activePage(s);
  return page && s->currentValue == &page->view[0] ? &page->viewMembers : nullptr;
}
