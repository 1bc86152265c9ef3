// Row delivery of the PI web bridge: point lists with their attributes, values and summaries
// into the request's column descriptors; the length pass over a point listing and the tag
// descriptor of the current point.
//
//   while (ReadFromPIRequest(&request, status) == 1) ... request.columns[i] ...
//   if (status[0]) ...                                  // 0 with text: the read failed
#include <algorithm>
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

namespace {

constexpr int64_t tagUnits = 1024;            // Tag column of a row
constexpr int64_t shortTextUnits = 32;        // Datatype, PointClass
constexpr int64_t summaryStatusUnits = stateNameUnits - 1;
constexpr int32_t summaryColumnCount = SUMMARY_STATUS + 1;

// Bridge bits of the flags, set on a listing's first attribute row.
constexpr uint32_t selectionExamined = REQ_BRIDGE_STATE_4;
constexpr uint32_t onlyTagSelected = REQ_BRIDGE_STATE_2;

void setText(PIColumnDesc& column, const char16_t* text, int64_t max) {
  copyTextBounded(text ? text : u"", column.text, std::min<int64_t>(max, columnTextUnits - 1));
}

const PIPointEntry* currentPointOf(const PIRequest* request) {
  return static_cast<const PIPointEntry*>(request->currentPoint);
}

// The row's Tag: the point's own spelling.
void setTag(PIRequest* request, PIColumnDesc& column) {
  const PIPointEntry* point = currentPointOf(request);
  if (point && point->Name)
    setText(column, point->Name, tagUnits);
  else if (request->tagList && request->tagListIndex > 0)
    setText(column, request->tagList[request->tagListIndex - 1].tag, tagUnits);
  else
    setText(column, request->tagName, tagUnits);
}

// ---- point listing --------------------------------------------------------------------------

// The length of a column name that an attribute matches: "_GMT" does not count under REQ_GMT.
int64_t matchedNameLength(const PIColumnDesc& column, bool gmt) {
  const int64_t length = wideLength(column.name);
  if (gmt && length > 4 && wideEqualIgnoringCase(column.name + length - 4, 4, u"_GMT", 4))
    return length - 4;
  return length;
}

bool nameMatches(const PIColumnDesc& column, const char16_t* name, int64_t length, bool gmt) {
  return wideEqualIgnoringCase(column.name, matchedNameLength(column, gmt), name, length) != 0;
}

// The column an attribute goes into: a binary search over the sorted columns after Tag, then
// every column; NULL when none is named so.
PIColumnDesc* attributeColumn(PIRequest* request, const char16_t* name, bool gmt) {
  const int64_t length = wideLength(name);
  int32_t low = 1, high = static_cast<int32_t>(request->columnCount) - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    PIColumnDesc& column = request->columns[middle];
    const int order =
        wideCompareIgnoringCase(name, length, column.name, matchedNameLength(column, gmt));
    // Names that differ in case only compare as -1 or 1.
    if (order >= -1 && order <= 1 && nameMatches(column, name, length, gmt)) return &column;
    if (order < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  for (uint32_t i = 0; i < request->columnCount; ++i)
    if (nameMatches(request->columns[i], name, length, gmt)) return &request->columns[i];
  return nullptr;
}

// The list's column slots made for the request's columns: each column under the name an
// attribute matches it by. No two columns take one name, so the slot answers what the searches
// of attributeColumn answer. False when the heap has no room (the searches then serve).
bool columnSlotsReady(PIRequest* request, PointListState* list, bool gmt) {
  if (list->columnSlots && list->slotColumns == request->columns) return true;
  PIWebConnection* c = requestConnection(request);
  heapFree(c, list->columnSlots);
  list->columnSlots = nullptr;
  uint32_t size = 64;
  while (size < request->columnCount * 2 + 2) size *= 2;
  auto* slots = static_cast<uint16_t*>(heapAlloc(c, size * sizeof(uint16_t)));
  if (!slots || request->columnCount >= 0xFFFF) {
    heapFree(c, slots);
    return false;
  }
  for (uint32_t i = 0; i < request->columnCount; ++i) {
    const PIColumnDesc& column = request->columns[i];
    const int64_t length = matchedNameLength(column, gmt);
    uint32_t at = wideHashIgnoringCase(column.name, length) & (size - 1);
    bool taken = false;
    for (; slots[at]; at = (at + 1) & (size - 1))
      if (nameMatches(request->columns[slots[at] - 1], column.name, length, gmt)) taken = true;
    if (!taken) slots[at] = static_cast<uint16_t>(i + 1);
  }
  list->columnSlots = slots;
  list->columnMask = size - 1;
  list->slotColumns = request->columns;
  return true;
}

// The column an attribute goes into, through the list's slots when it has them.
PIColumnDesc* columnOfAttribute(PIRequest* request, const char16_t* name, bool gmt) {
  auto* list = static_cast<PointListState*>(request->pointList);
  if (!list || !columnSlotsReady(request, list, gmt)) return attributeColumn(request, name, gmt);
  const int64_t length = wideLength(name);
  for (uint32_t at = wideHashIgnoringCase(name, length) & list->columnMask; list->columnSlots[at];
       at = (at + 1) & list->columnMask) {
    PIColumnDesc& column = request->columns[list->columnSlots[at] - 1];
    if (nameMatches(column, name, length, gmt)) return &column;
  }
  return nullptr;
}

// One attribute's value into its column. A flag is 1 or 0 in a number column and the text the
// server sent ("true", "false") in a text column; a time text is a datetime in a datetime column
// and stays text in a text column. A value of no kind the column can take (an array, an
// object, a missing Value) leaves the cell empty, so that the row's other attributes still
// arrive.
void fillAttributeColumn(PIRequest* request, const PointAttribute& value, PIColumnDesc& column) {
  switch (value.kind) {
    case ATTRIBUTE_NUMBER:
      if (column.type == PI_COLUMN_NUMERIC) column.number = value.number;
      break;
    case ATTRIBUTE_FLAG:
      if (column.type == PI_COLUMN_NUMERIC)
        column.number = value.flag ? 1.0 : 0.0;
      else if (column.type != PI_COLUMN_TIMESTAMP)
        copyTextBounded(value.flag ? u"true" : u"false", column.text, attributeTextUnits);
      break;
    case ATTRIBUTE_TEXT:
      if (column.type == PI_COLUMN_NUMERIC) {
        column.text[0] = 0;
        break;
      }
      std::memcpy(column.text, value.text, value.length * sizeof(char16_t));
      column.text[value.length] = 0;
      if (column.type == PI_COLUMN_TIMESTAMP) {
        column.number = parseIsoDateTime(column.text, (request->flags & REQ_GMT) ? 1 : 0);
        column.text[0] = 0;
      }
      break;
    default:
      bridgeTrace("ParsePIPtAttribute: No value of a readable kind, the column stays empty");
  }
}

// One attribute object of a page-by-page row into its column, when one is selected for it.
void readAttribute(PIRequest* request, JsonNode* attribute) {
  bridgeTrace("ParsePIPtAttribute: Enter");
  char16_t name[attributeNameUnits + 1];
  PointAttribute value;
  if (!ParsePointAttribute(attribute, name, &value)) {
    bridgeTrace("ParsePIPtAttribute: Cannot find PI Point attribute");
  } else if (PIColumnDesc* column = columnOfAttribute(request, name, request->flags & REQ_GMT);
             column && column->type != PI_COLUMN_UNWANTED) {
    fillAttributeColumn(request, value, *column);
  }
  bridgeTrace("ParsePIPtAttribute: Exit, status=0x%x", 0u);
}

// The store's column of every name it holds, for the request's columns: the names are few
// (a point class's attributes), the attributes of a listing many.
bool namesMapped(PIRequest* request, PointAttributeStore* store) {
  const uint32_t gmt = request->flags & REQ_GMT;
  if (store->nameColumns && store->mappedColumns == request->columns &&
      store->mappedFlags == gmt && store->mappedNames == store->nameCount)
    return true;
  if (store->nameColumns) objCall<kernelPoolFree>(store->pool, store->nameColumns);
  store->nameColumns = static_cast<PIColumnDesc**>(objCall<kernelPoolAlloc>(
      store->pool, sizeof(PIColumnDesc*) * (store->nameCount + 1), 0u));
  if (!store->nameColumns) return false;
  for (uint32_t i = 0; i < store->nameCount; ++i)
    store->nameColumns[i] = columnOfAttribute(request, store->names[i], gmt != 0);
  store->mappedColumns = request->columns;
  store->mappedFlags = gmt;
  store->mappedNames = store->nameCount;
  return true;
}

// The attributes of a batch row into their columns, as readAttribute takes each.
void readAttributeSet(PIRequest* request, PointAttributeStore* store,
                      const PointAttributeSet& set) {
  for (uint32_t i = 0; i < set.count; ++i) {
    const PointAttribute& a = set.attributes[i];
    bridgeTrace("ParsePIPtAttribute: Enter");
    if (a.name == attributeUnnamed) {
      bridgeTrace("ParsePIPtAttribute: Cannot find PI Point attribute");
    } else if (PIColumnDesc* column = store->nameColumns[a.name];
               column && column->type != PI_COLUMN_UNWANTED) {
      fillAttributeColumn(request, a, *column);
    }
    bridgeTrace("ParsePIPtAttribute: Exit, status=0x%x", 0u);
  }
}

// The store of the items item belongs to: the list's own when it was read from them as the
// reply came, else one read now from the items' tree. NULL when there is no memory for it.
PointAttributeStore* attributesOfItems(PIWebConnection* c, PointListState* list, JsonNode* item) {
  PointAttributeStore* store = list->attributes;
  if (store && store->source == item->parent) return store->failed ? nullptr : store;
  FreePointAttributes(store);
  list->attributes = store = CreatePointAttributes(c);
  if (!store) return nullptr;
  for (JsonNode* n = item->parent->value.child; n; n = n->next)
    if (TakePointAttributeItem(store, n) != 0) return nullptr;
  store->source = item->parent;
  return store;
}

// The set row reads: an item that is no object reads as the next one that is. NULL when none
// is left.
const PointAttributeSet* setOfRow(const PointAttributeStore* store, uint32_t row) {
  while (row < store->setCount && store->sets[row].state == SET_AS_NEXT) ++row;
  return row < store->setCount ? &store->sets[row] : nullptr;
}

// The message of a GETATTRS item that holds no attributes: the sub-request's own error text
// when it has one.
void writeAttributesMissing(const PointAttributeSet* set, const PIPointEntry& point,
                            BridgeStatus status) {
  if (set && set->message)
    setErrorMessage(status, u"%s", set->message);
  else
    setErrorMessage(status, textAttributesMissing, point.Name ? point.Name : u"");
}

// The GETATTRS item of the row in the batch reply: the first of its items for the first row,
// else the one after the last row's. NULL when the part failed (its text in status) or no
// item is left.
JsonNode* batchItemOfRow(PointListState* list, bool first, BridgeStatus status) {
  JsonNode* item = nullptr;
  if (first) {
    JsonNode* attributes = nullptr;
    jsonFindNode(list->batchReply, u"{GETATTRS}", &attributes);
    if (!restBatchResponseOk(attributes, u"GETATTRS", status)) {
      item = nullptr;
    } else if (jsonFindNode(list->batchReply, u"{GETATTRS{Content{Items[0]}}}", &item) != 0) {
      const char16_t* text = nullptr;
      if (jsonGetStringRef(list->batchReply, u"{GETATTRS{Content}}", &text) == 0 && text)
        setErrorMessage(status, u"%s", text);
      item = nullptr;
    }
  } else {
    item = list->attributeItem ? list->attributeItem->next : nullptr;
  }
  list->attributeItem = item;
  return item;
}

// Tag, Datatype and PointClass of a short listing: the point entry holds them all.
void setShortColumns(PIColumnDesc* columns, const PIPointEntry& point) {
  setText(columns[0], point.Name, tagUnits);
  setText(columns[1], point.PointType, shortTextUnits);
  setText(columns[2], point.PointClass, shortTextUnits);
}

// Whether Tag is the one column the host wants: the attributes are then never read. The
// selection is looked at on the request's first attribute row (the length pass's first, when
// the engine measures the columns) and kept for every later row.
bool onlyTagWanted(PIRequest* request) {
  if (!(request->flags & selectionExamined)) {
    const PIColumnDesc* columns = request->columns;
    int32_t selected = 0;
    for (uint32_t i = 0; i < request->columnCount; ++i)
      if (columns[i].type != PI_COLUMN_UNWANTED) ++selected;
    if (selected == 1 && columns[0].type != PI_COLUMN_UNWANTED) request->flags |= onlyTagSelected;
    request->flags |= selectionExamined;
  }
  return (request->flags & onlyTagSelected) != 0;
}

// Every column empty: an attribute the point lacks leaves no text of the last row.
void clearColumns(PIRequest* request) {
  for (uint32_t i = 0; i < request->columnCount; ++i) {
    request->columns[i].text[0] = 0;
    request->columns[i].number = hostMissingValue();
  }
}

// The row's attributes from the set of its item in the batch reply.
int32_t readBatchAttributes(PIRequest* request, PointListState* list, JsonNode* item,
                            const PIPointEntry& point, BridgeStatus status) {
  // The row's set is the item's: both are the list's index - 1 along the items.
  PointAttributeStore* store = attributesOfItems(requestConnection(request), list, item);
  if (!store || !namesMapped(request, store)) {
    setErrorMessage(status, textPointReadNoMemory);
    return 0;
  }
  const PointAttributeSet* set = setOfRow(store, static_cast<uint32_t>(list->index - 1));
  if (!set || set->state != SET_READ) {
    bridgeTrace("ReadFromPIRequest: Cannot find PI Point element");
    writeAttributesMissing(set, point, status);
    return 0;
  }
  readAttributeSet(request, store, *set);
  return 1;
}

// The row's attributes by a GET of the point's own, for a server that takes no batch.
int32_t readAttributesByGet(PIRequest* request, const PIPointEntry& point, BridgeStatus status) {
  PIWebConnection* c = requestConnection(request);
  JsonNode* document = nullptr;
  char16_t url[restUrlUnits + 1];
  uint32_t rc = BuildPIRequestURL(c, status, url, u"/piwebapi/points/%s/attributes",
                                  point.WebId, nullptr);
  if (rc == 0) rc = connectionGet(c, url, &document, status);
  if (rc != 0) {
    bridgeTrace("ReadFromPIRequest: Parsing response failed, status=0x%x", rc);
    jsonFree(document);
    return 0;
  }
  JsonNode* attribute = nullptr;
  if (jsonFindNode(document, u"{Items[0]}", &attribute) != 0) {
    bridgeTrace("ReadFromPIRequest: Cannot find PI Point element");
    attribute = nullptr;
  }
  for (; attribute; attribute = attribute->next) readAttribute(request, attribute);
  bridgeTrace("ReadFromPIRequest: Cannot find PI Point element");
  jsonFree(document);
  return 1;
}

// Kept out of ReadFromPIRequest, so that the value rows' way through it stays short.
[[gnu::noinline]] int32_t readPointRow(PIRequest* request, BridgeStatus status) {
  PIWebConnection* c = requestConnection(request);
  auto* list = static_cast<PointListState*>(request->pointList);
  if (!list || list->index >= list->count) return 0;
  const bool first = list->index == 0;
  const PIPointEntry& point = list->entries[list->index];
  ++request->rowCount;
  ++list->index;
  request->currentPoint = const_cast<PIPointEntry*>(&point);

  JsonNode* item = nullptr;
  const bool batch = c->batchCapable && list->batchReply;
  if (batch && !(item = batchItemOfRow(list, first, status))) {
    bridgeTrace("ReadFromPIRequest: Cannot find PI Point element");
    return 0;
  }
  if (request->flags & REQ_SHORT_COLUMNS) {
    setShortColumns(request->columns, point);
    return 1;
  }
  const bool tagOnly = onlyTagWanted(request);
  clearColumns(request);
  // The point's Name stands in Tag; its "tag" attribute, when listed, says the same.
  setText(request->columns[0], point.Name, tagUnits);
  if (tagOnly) return 1;
  return batch ? readBatchAttributes(request, list, item, point, status)
               : readAttributesByGet(request, point, status);
}

// ---- values ---------------------------------------------------------------------------------

// The value to deliver, moving to the TAGLIST's next point while the current one has none.
// NULL ends the table; with a message in status the read failed.
template <class Current>
PIValueRecord* nextDelivered(PIRequest* request, BridgeStatus status, Current current) {
  PIValueRecord* value = current();
  while (!value) {
    if (statusHolds(status) || !request->tagList) return nullptr;
    if (!PositionOnNextPoint(request, status) || statusHolds(status)) return nullptr;
    value = current();
  }
  return value;
}

int32_t readValueRow(PIRequest* request, BridgeStatus status) {
  PIValueRecord* value = nextDelivered(request, status, [&] {
    return NextPIValue(request, VALUE_CURRENT, 0, status);
  });
  if (!value || request->columnCount < 4) return 0;
  ++request->rowCount;
  PIColumnDesc* columns = request->columns;
  setTag(request, columns[0]);
  columns[1].number = value->datetime;

  PIColumnDesc& v = columns[2];
  v.text[0] = 0;
  v.number = hostMissingValue();
  if (value->good && v.type != PI_COLUMN_UNWANTED) {
    if (v.type == PI_COLUMN_NUMERIC) {
      v.number = value->number;
    } else if (v.type == PI_COLUMN_TIMESTAMP) {
      v.number = parseIsoDateTime(recordText(value->text), (request->flags & REQ_GMT) ? 1 : 0);
    } else if (recordText(value->stateName)[0]) {
      setText(v, value->stateName, stateNameUnits - 1);
    } else if ((request->flags & REQ_VALUE_AS_TEXT) && !isMissingNumber(value->number)) {
      formatDoubleText(value->number, v.text, valueTextUnits);
    } else {
      setText(v, recordText(value->text), valueTextUnits);
    }
  }
  static constexpr char16_t ok[] = u"OK";  // nearly every row's: a fixed copy, not a scan
  if (value->good)
    std::memcpy(columns[3].text, ok, sizeof ok);
  else
    setText(columns[3], recordText(value->stateName), stateNameUnits - 1);
  if (!(request->flags & REQ_SHORT_COLUMNS) && request->columnCount >= 7) {
    columns[4].number = value->questionable ? 1.0 : 0.0;
    columns[5].number = value->annotated ? 1.0 : 0.0;
    columns[6].number = value->substituted ? 1.0 : 0.0;
  }
  NextPIValue(request, VALUE_NEXT, 0, status);
  return 1;
}

// ---- summaries ------------------------------------------------------------------------------

// The Status text of a summary row, cut at its room.
struct StatusText {
  char16_t text[summaryStatusUnits + 1] = {};
  int64_t length = 0;
  void append(const char16_t* piece) {
    for (; piece && *piece && length < summaryStatusUnits; ++piece) text[length++] = *piece;
    text[length] = 0;
  }
};

// Start and End of a summary row from the time of its Count item: the interval's duration
// away from it, on the side the time type stamps.
void setSummaryTimes(PIRequest* request, const PIValueRecord& count) {
  const auto* duration = static_cast<const SummaryDuration*>(request->summaryDuration);
  const bool known = duration && (duration->flags & (DURATION_FROM_WINDOW | DURATION_LEARNED));
  // Earliest and most recent times name an end of the interval whichever way the window runs;
  // Auto stamps the interval's start, which a backward window reaches from the later end.
  const bool stampsAnEnd = request->timeType == 1 || request->timeType == 2;
  const double d = !known ? 0 : stampsAnEnd ? std::fabs(duration->seconds) : duration->seconds;
  const double t = count.datetime;
  const double shifted = isMissingNumber(d) || isMissingNumber(t)
                             ? hostMissingValue()
                             : (request->timeType == 2 ? t - d : t + d);
  request->columns[SUMMARY_START].number = request->timeType == 2 ? shifted : t;
  request->columns[SUMMARY_END].number = request->timeType == 2 ? t : shifted;
}

// The statistics of the row, each from its column's cursor, moved on past it (Count's cursor
// moves when the row is done); a bad one goes into the Status text. False when a column ran
// out (message in status).
bool readSummaryColumns(PIRequest* request, StatusText* statusText, BridgeStatus status) {
  PIColumnDesc* columns = request->columns;
  bool bad = false;
  for (int32_t i = SUMMARY_COUNT; i <= SUMMARY_PERCENT_GOOD; ++i) columns[i].number = hostMissingValue();
  for (int32_t i = SUMMARY_COUNT; i <= SUMMARY_PERCENT_GOOD; ++i) {
    if (!request->columnCursors[i]) continue;
    PIValueRecord* value = NextPIValue(request, VALUE_CURRENT | VALUE_SUMMARY_COLUMN, i, status);
    if (!value) {
      // A column that ran out before Count would repeat this row for ever.
      setErrorMessage(status, textSummaryNull);
      return false;
    }
    if (value->good) {
      columns[i].number = value->number;
    } else {
      statusText->append(bad ? u", {" : u"{");
      statusText->append(columns[i].name);
      statusText->append(u":");
      statusText->append(value->stateName);
      statusText->append(u"}");
      bad = true;
    }
    if (i == SUMMARY_MINIMUM || i == SUMMARY_MAXIMUM)
      columns[i + 1].number = value->good ? value->datetime : hostMissingValue();
    if (i != SUMMARY_COUNT) NextPIValue(request, VALUE_NEXT | VALUE_SUMMARY_COLUMN, i, status);
  }
  return true;
}

int32_t readSummaryRow(PIRequest* request, BridgeStatus status) {
  // A quiet open positions on its points and fetches nothing, so it has no rows.
  if (request->flags & REQ_NO_DATA) return 0;
  if (request->columnCount < static_cast<uint32_t>(summaryColumnCount)) return 0;
  if (!request->columnCursors[SUMMARY_COUNT] &&
      (!PositionOnNextPoint(request, status) || statusHolds(status) ||
       !request->columnCursors[SUMMARY_COUNT]))
    return 0;
  PIValueRecord* count = nextDelivered(request, status, [&] {
    return NextPIValue(request, VALUE_CURRENT | VALUE_SUMMARY_COLUMN, SUMMARY_COUNT, status);
  });
  if (!count) return 0;
  ++request->rowCount;
  PIColumnDesc* columns = request->columns;
  setTag(request, columns[SUMMARY_TAG]);
  setSummaryTimes(request, *count);
  StatusText statusText;
  if (!readSummaryColumns(request, &statusText, status)) return 0;
  columns[SUMMARY_MEDIAN].number = hostMissingValue();
  columns[SUMMARY_MEDIAN_COUNT].number = hostMissingValue();
  setText(columns[SUMMARY_STATUS], statusText.length ? statusText.text : u"OK", summaryStatusUnits);
  columns[SUMMARY_STATUS].number = hostMissingValue();
  NextPIValue(request, VALUE_NEXT | VALUE_SUMMARY_COLUMN, SUMMARY_COUNT, status);
  return 1;
}

// Bytes of a text in the session encoding as the engine counts them.
uint32_t textBytes(const char16_t* text, uint32_t asciiCharBytes, uint32_t maxCharBytes) {
  uint32_t bytes = 0;
  for (; *text; ++text) bytes += *text < 128 ? asciiCharBytes : maxCharBytes;
  return bytes;
}

}  // namespace

int32_t ReadFromPIRequest(PIRequest* request, BridgeStatus status) {
  clearText(status);
  if (!request || !requestConnection(request) || !request->columns) return 0;
  switch (request->op) {
    case LIST_POINTS:
      return readPointRow(request, status);
    case READ_VALUES:
      return readValueRow(request, status);
    default:
      return readSummaryRow(request, status);
  }
}

void GetMaxColumnLengths(PIRequest* request, uint32_t asciiCharBytes, uint32_t maxCharBytes,
                         BridgeStatus status) {
  clearText(status);
  if (request->op != LIST_POINTS || (request->flags & REQ_SHORT_COLUMNS) || !request->columns)
    return;
  PIWebConnection* c = requestConnection(request);
  auto* lengths = static_cast<uint32_t*>(heapAlloc(c, sizeof(uint32_t) * request->columnCount));
  if (!lengths) {
    setErrorMessage(status, textPointReadNoMemory);
    return;
  }
  PIColumnDesc* columns = request->columns;
  for (uint32_t i = 0; i < request->columnCount; ++i)
    if (columns[i].type == PI_COLUMN_STRING) lengths[i] = 1;
  while (ReadFromPIRequest(request, status) == 1) {
    for (uint32_t i = 0; i < request->columnCount; ++i)
      if (columns[i].type == PI_COLUMN_STRING)
        lengths[i] = std::max(lengths[i], textBytes(columns[i].text, asciiCharBytes, maxCharBytes));
  }
  if (!statusHolds(status)) {
    for (uint32_t i = 0; i < request->columnCount; ++i)
      columns[i].number = columns[i].type == PI_COLUMN_STRING ? lengths[i] : 0;
    ResetPIRequest(request, status);
  }
  heapFree(c, lengths);
}

void GetTagDescriptor(PIRequest* request, char16_t* descriptor, BridgeStatus status) {
  clearText(status);
  clearText(descriptor);
  char16_t text[attributeValueUnits + 1];
  if (!request || !request->currentPoint ||
      ParsePtAttribute(request, u"descriptor", text, status) != 0) {
    setErrorMessage(status, textNoDescriptor);
    return;
  }
  copyTextBounded(text, descriptor, descriptorTextUnits);
}
