// Reading an open table: yoeget delivers the next row (the bridge's columns converted into the
// observation, the _index column, the joined TAGLIST variables), yoepnt rewinds, yoeclos
// releases the bridge's request and the TAGLIST table, deletes a point whose creation was
// abandoned and reports cut texts; yoeropn and yoenote complete the set.
//
//   HostGetRequest get{&open};
//   while (yoeget(&get) == 0) use(get.observation);   // 0x801 at the end
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "pieng/picall.h"
#include "pieng/table.h"
#include "support/messages.h"
#include "support/transcode.h"

namespace {

constexpr uint32_t lingeringOpens = openCreate | openWriteMask;  // pause after these close
constexpr int32_t closePauseMs = 2000;


bool unwanted(const HostOpenRecord* open, const NameDesc* d) {
  return open->variableMap && (open->variableMap[d->columnNumber - 1].flags & varMapUnwanted);
}

static_assert(columnTextUnits <= columnTextUnitsMax, "the core takes a whole column text");

// One character value of a bridge column into the row (or the join's buffer).
StatusCode storeText(PIOpenTable* t, const PIColumnDesc& c, const NameDesc* d, char* row, char* field,
                     uint32_t* length) {
  return storeText(t, c.text, columnTextUnits, d, row, field, length);
}

// The row's tag as the join compares it.
struct RowTag {
  const char* bytes = nullptr;
  int32_t length = 0;
};

RowTag tagOf(const NameDesc* d, const char* value, uint32_t converted) {
  if (d->type == nameTypeNumeric) return {value, 8};
  if (d->type == nameTypeLong) return {value, static_cast<int32_t>(converted)};
  return {value, static_cast<int32_t>(trimmedLength(value, d->length))};
}

StatusCode storeColumns(PIOpenTable* t, char* row, RowTag* tag) {
  const PIRequest& r = t->request;
  for (uint32_t i = 0; i < r.columnCount; ++i) {
    const PIColumnDesc& c = r.columns[i];
    const NameDesc* d = &t->hostColumns[i];
    bool stored = t->columnPlan[i].stored && c.type != PI_COLUMN_UNWANTED;
    bool tagForJoin = i == 0 && t->joinVariables;
    if (!stored && !tagForJoin) continue;
    char* slot = row + d->rowOffset;
    if (c.type == PI_COLUMN_NUMERIC || c.type == PI_COLUMN_TIMESTAMP) {
      double value = c.type == PI_COLUMN_TIMESTAMP ? columnTime(c.number, d) : c.number;
      if (stored) std::memcpy(slot, &value, sizeof value);
      if (tagForJoin) *tag = {stored ? slot : reinterpret_cast<const char*>(&c.number), 8};
      continue;
    }
    char* field = stored ? slot : t->joinTag;
    uint32_t converted = 0;
    if (StatusCode rc = storeText(t, c, d, row, field, &converted)) return rc;
    if (tagForJoin) {
      bool isLong = d->type == nameTypeLong;
      const char* value = stored && isLong ? static_cast<char*>(t->longValueArea) + d->longOffset : field;
      *tag = tagOf(d, value, converted);
    }
  }
  return statusOk;
}

// _index numbers the rows that share a tag and a timestamp (seconds, before any date division).
void storeIndex(PIOpenTable* t, char* row, double seconds) {
  const PIRequest& r = t->request;
  const char16_t* tag = r.columnCount > 0 ? r.columns[0].text : u"";
  size_t units = columnTextLength(tag);
  size_t previousUnits = columnTextLength(t->previousTag);
  bool sameTag = units == previousUnits && std::memcmp(tag, t->previousTag, units * sizeof(char16_t)) == 0;
  t->indexValue = sameTag && std::fabs(seconds - t->previousTimestamp) < sameTimeSeconds ? t->indexValue + 1 : 1;
  std::memcpy(t->previousTag, tag, units * sizeof(char16_t));
  t->previousTag[units] = 0;
  t->previousTimestamp = seconds;
  std::memcpy(row + t->hostColumns[t->indexColumn].rowOffset, &t->indexValue, sizeof(double));
}

// A variable's value in a host table row: its bytes and length.
RowTag valueOf(const NameDesc* v, const char* row) {
  const char* at = row + v->rowOffset;
  if (v->type == nameTypeNumeric) return {at, 8};
  if (v->type == nameTypeLong) {
    const char* pointer = nullptr;
    int32_t length = 0;
    std::memcpy(&pointer, at, sizeof pointer);
    std::memcpy(&length, row + v->longSlotOffset, sizeof length);
    return {pointer, pointer ? std::max(length, 0) : 0};
  }
  return {at, static_cast<int32_t>(trimmedLength(at, v->length))};
}

// Reads the TAGLIST table forward to the row of the tag, then copies its other variables.
StatusCode joinRow(PIOpenTable* t, const HostOpenRecord* open, char* row, const RowTag& tag) {
  HostReadRequest* read = t->tagTableRead;
  const NameDesc* tagVariable = t->joinVariables[0];
  for (;;) {
    if (!read || !read->table || !read->table->currentRow) return statusEndOfFile;
    RowTag listed = valueOf(tagVariable, static_cast<const char*>(read->table->currentRow));
    if (equalIgnoringCase(listed.bytes, listed.length, tag.bytes, tag.length)) break;
    bool gotRow = false;
    if (StatusCode rc = readTagTableRow(read, &gotRow)) return rc;
    // A read that succeeds without a row would compare the same row for ever.
    if (!gotRow) return statusEndOfFile;
  }
  const char* source = static_cast<const char*>(read->table->currentRow);
  uint32_t column = t->firstJoinColumn;
  for (NameDesc** v = t->joinVariables + 1; *v; ++v, ++column) {
    const NameDesc* d = &t->hostColumns[column];
    if (unwanted(open, d)) continue;
    RowTag value = valueOf(*v, source);
    if (d->type == nameTypeLong) {
      char* area = static_cast<char*>(t->longValueArea) + d->longOffset;
      auto length = std::min(static_cast<uint32_t>(value.length), d->longBytes);
      setLongSlot(row, d, area, length);
      copyBlankPadded(value.bytes, value.length, area, static_cast<int32_t>(d->longBytes));
    } else {
      copyBlankPadded(value.bytes, value.length, row + d->rowOffset, static_cast<int32_t>(d->length));
    }
  }
  return statusOk;
}

StatusCode rewind(PIOpenTable* t) {
  StatusCode result = statusOk;
  if (t->rowsRead != 0) {
    BridgeCall call(piResetRequest, t->traceOn != 0);
    boundBridgeVector->ResetPIRequest(&t->request, call.status());
    if (!call.done()) result = call.fail(statusRewindFailed);
  }
  if (HostReadRequest* read = t->tagTableRead; read && read->table) {
    read->op = XO_BOD;
    if (StatusCode rc = hostCall<hostTablePoint>(read)) return rc;
    if (!read->table) {
      read->op = 0;
      return statusEndOfFile;
    }
    bool gotRow = false;
    if (StatusCode rc = readTagTableRow(read, &gotRow)) return rc;
    if (!gotRow) return statusEndOfFile;
  }
  resetReadCounters(t);
  return result;
}

StatusCode rewindOpen(OpenTableBase* open) { return rewind(static_cast<PIOpenTable*>(open)); }

constexpr PositionOp pointOps[] = {
    {XO_BOD, "XO_BOD", statusOk, true},
    {XO_RID, "XO_RID", statusPositionUnsupported, false},
    {XO_LAST, "XO_LAST", statusPositionUnsupported, false},
    {XO_POBS, "XO_POBS", statusPositionUnsupported, false},
    {XO_PREV, "XO_PREV", statusPositionUnsupported, false},
    {XO_CURRENT, "XO_CURRENT", statusPositionUnsupported, false},
    {XO_NEXT, "XO_NEXT", statusOk, false},  // yoeget reads forward anyway
    {XO_GETSEQ, "XO_GETSEQ", statusOk, false},
};
constexpr PositionRules pointRules = {pointOps, std::size(pointOps), "yoepnt,  op:", "yoepnt,  op (unsupported):",
                                      statusPositionUnsupported, &rewindOpen};

// The point that a load created but wrote nothing into goes again.
StatusCode deleteAbandoned(PIOpenTable* t, const char16_t* tag) {
  setMessageArgs({textArg(t->memberName)});
  hostCall<hostIssueStatus>(0, noteDeletingAbandoned);
  BridgeCall call(piDeleteTag, t->traceOn != 0);
  boundBridgeVector->DeleteTag(t->libref->bridgeConnection, tag, call.status());
  if (!call.done()) return call.fail(statusDeleteRefused);
  return statusCreateAbandoned;
}

void reportClose(const PIOpenTable* t, int32_t pointsRead) {
  reportTextsCut(t);
  if (pointsRead == 1) {
    hostCall<hostPrintMessage>(engineCatalog, msgOnePointRead, 0);
  } else if (pointsRead > 1) {
    hostCall<hostPrintMessage>(engineCatalog, msgPointsRead, 1, static_cast<const void*>(&pointsRead), uint64_t{4});
  }
}

// The bridge's request of the table ends; the record keeps its own texts.
void freeRequest(PIOpenTable* t) {
  BridgeCall call(piFreeRequest, t->traceOn != 0);
  boundBridgeVector->FreePIRequest(&t->request, call.status());
  if (!call.done()) call.fail(statusOk);
  t->requestLive = 0;
  t->request = PIRequest{};
}

void unlinkTable(LibrefConnection* c, OpenTable* table) {
  unlinkOpen(&c->tables, table, &OpenTableBase::nextTable);
}

}  // namespace

void detachTables(LibrefConnection* c) {
  while (OpenTable* table = asOpen(c->tables)) {
    c->tables = table->nextTable;
    auto* t = static_cast<PIOpenTable*>(table);
    if (boundBridgeVector) freeRequest(t);
    t->libref = nullptr;
    t->nextTable = nullptr;
  }
}

size_t columnTextLength(const char16_t* text) { return boundedTextLength(text, columnTextUnits); }

uint32_t yoeget(HostGetRequest* request) {
  PIOpenTable* t = tableOf(request ? request->open : nullptr);
  if (!t) return statusUnsupported;
  traceRowEnter(++t->rowTraceCount, "yoeget");
  // Our choice: rows need the columns described first.
  if (!t->requestLive || !t->info.rowBuffer || (t->request.columnCount && !t->columnPlan)) return statusUnsupported;

  BridgeCall call(piReadRow);
  int32_t result = boundBridgeVector->ReadFromPIRequest(&t->request, call.status());
  uint32_t count = ++t->readTraceCount;
  if (result == 0 && !call.statusEmpty()) {
    call.trace("FAILED", count);
    return call.fail(statusRowsFailed);
  }
  call.trace(result > 0 ? "OK" : "EOF", count);
  if (result == 0) return statusEndOfFile;

  auto* row = static_cast<char*>(t->info.rowBuffer);
  const PIRequest& r = t->request;
  double seconds = r.columnCount > 1 ? r.columns[1].number : std::nan("");
  RowTag tag;
  if (StatusCode rc = storeColumns(t, row, &tag)) return rc;
  if (t->options.showIndex && !unwanted(request->open, &t->hostColumns[t->indexColumn])) storeIndex(t, row, seconds);
  if (t->joinVariables && t->joinVariables[0])
    if (StatusCode rc = joinRow(t, request->open, row, tag)) return rc;
  ++t->rowsRead;
  ++t->info.observations;
  request->observation = row;
  return statusOk;
}

uint32_t yoepnt(HostPointRequest* request) {
  PIOpenTable* t = tableOf(request ? request->open : nullptr);
  if (!t) return statusUnsupported;
  return positionTable(t, request->op, pointRules);
}

uint32_t yoeclos(HostOpenRecord* open, uint32_t closeMode) {
  PIOpenTable* t = tableOf(open);
  if (!t) return statusOk;
  if (t->traceOn) traceEnter("yoeclos");
  if (!t->libref) {
    // Its library was released first and ended the request with it; the TAGLIST table is
    // the open's own.
    closeTagTable(t);
    return statusOk;
  }
  unlinkTable(t->libref, t);
  int32_t pointsRead = t->request.tagListIndex;
  const char16_t* tag = t->request.tagName;
  bool onPoint = t->request.currentPoint != nullptr;
  freeRequest(t);
  // The TAGLIST table stayed open for the join until now.
  closeTagTable(t);

  // A count of rows read would be cleared by a rewind: only rows written decide.
  if ((closeMode & closeAbandonedCreate) && (t->info.openMode & openCreate) && onPoint && t->rowsWritten == 0 && tag)
    return deleteAbandoned(t, tag);
  reportClose(t, pointsRead);
  if (t->info.openMode & lingeringOpens) threadWait(nullptr, nullptr, nullptr, nullptr, 1, closePauseMs);
  return statusOk;
}

uint32_t yoeropn(HostOpenRecord* open, uint32_t mode) {
  reopenTable(tableOf(open), mode);
  return statusOk;
}

uint32_t yoenote(HostGetRequest*) {
  traceNote(nullptr);
  return statusOk;
}
