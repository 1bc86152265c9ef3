// Column descriptions of an open table (yveprjl, yveprje, yveprjd): the bridge's columns as
// host columns laid out in the row, each offered to the host's selection callback, then the
// optional _index column and the variables a TAGLIST_JOIN table adds. Character columns are
// as long as the longest tag, DBMAX_TEXT, or (point attributes, connection facts) the longest
// value the bridge measured.
//
//   yveprjl(open, select, context);  yveprje(open, &rowLength);   // rowLength == XO_LREC
#include <algorithm>
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "pieng/picall.h"
#include "pieng/table.h"
#include "support/messages.h"
#include "support/session.h"
#include "support/transcode.h"

namespace {

constexpr char indexName[] = "_index";
constexpr uint32_t medianColumn = 12;       // Median of the summary table, from 1
constexpr uint32_t medianCountColumn = 13;  // MedianCount

// One pass over the columns: the core's layout and the PI table it describes.
struct Layout : ColumnLayout {
  PIOpenTable* t;

  Layout(PIOpenTable* table, HostOpenRecord* open, SelectionCallbackFn select, void* context)
      : ColumnLayout{table, open, select, context}, t(table) {}

  // The host's choice for the column; true when it does not want it.
  bool unwanted(const NameDesc* d) const {
    HostChoice c = choice(d);
    if (c == HostChoice::left) return false;
    if (c == HostChoice::unwanted) return true;
    // The two median columns of a summary are only filled when MEDIAN asked for them.
    VariableMapEntry* e = entry(d->columnNumber);
    bool median = t->request.op == READ_SUMMARIES && t->options.median == 0 &&
                  (d->columnNumber == medianColumn || d->columnNumber == medianCountColumn);
    if (median && e) e->flags |= varMapUnwanted;
    return median;
  }
};

// The engine reads the Tag (join, _index) and the Timestamp (_index) whatever the host wants
// to see: the bridge keeps filling them, the row just does not store them.
bool engineNeeds(const PIOpenTable* t, uint32_t column) {
  if (t->request.op != READ_VALUES && t->request.op != READ_SUMMARIES) return false;
  return (column == 0 && (t->options.showIndex || t->joinVariables)) || (column == 1 && t->options.showIndex);
}

void setStored(PIOpenTable* t, uint32_t column, bool stored) {
  t->columnPlan[column].stored = stored ? 1u : 0u;
  PIColumnDesc& c = t->request.columns[column];
  c.type = stored || engineNeeds(t, column) ? t->columnPlan[column].bridgeType : int32_t{PI_COLUMN_UNWANTED};
}

bool isTagColumn(const char* name) {
  size_t n = std::strlen(name);
  return sameNoCase(name, n, "Tag");
}

StatusCode describeBridgeColumn(Layout& l, uint32_t i, NameDesc* d) {
  PIOpenTable* t = l.t;
  const PIColumnDesc& c = t->request.columns[i];
  const char* copy = nullptr;
  if (StatusCode rc = columnNameCopy(t->pool, c.name, columnNameUnits, &copy)) return rc;

  uint32_t column = i + 1;
  switch (t->columnPlan[i].bridgeType) {
    case PI_COLUMN_NUMERIC:
      describeNumeric(l, d, copy, column);
      break;
    case PI_COLUMN_TIMESTAMP:
      describeDatetime(l, d, copy, column);
      break;
    default: {
      uint32_t length = isTagColumn(copy) && t->longestTag >= 1 ? t->longestTag : t->options.dbmaxText;
      describeCharacter(l, d, copy, column, length, true);
    }
  }
  l.mapColumn(d);
  setStored(t, i, !l.unwanted(d));
  l.advance(*d);
  return statusOk;
}

// Median and MedianCount are kept or dropped together.
void pairMedians(Layout& l) {
  PIOpenTable* t = l.t;
  if (t->request.op != READ_SUMMARIES || t->request.columnCount < medianCountColumn || !l.open->variableMap) return;
  VariableMapEntry* a = l.entry(medianColumn);
  VariableMapEntry* b = l.entry(medianCountColumn);
  if (!((a->flags | b->flags) & varMapUnwanted)) return;
  a->flags |= varMapUnwanted;
  b->flags |= varMapUnwanted;
  setStored(t, medianColumn - 1, false);
  setStored(t, medianCountColumn - 1, false);
}

bool measured(const PIRequest& r) {
  return r.op == CONNECTION_INFO || (r.op == LIST_POINTS && !(r.flags & REQ_SHORT_COLUMNS));
}

// Point attributes and connection facts: character columns as long as the longest value.
StatusCode measureLengths(Layout& l) {
  PIOpenTable* t = l.t;
  const EngineInstance* engine = t->libref->engine;
  BridgeCall call(piGetMaxColumnLengths, t->traceOn != 0);
  boundBridgeVector->GetMaxColumnLengths(&t->request, engine->asciiCharBytes, engine->maxCharBytes, call.status());
  if (!call.done()) return call.fail(statusRowsFailed);
  l.offset = 0;
  l.longTotal = 0;
  for (uint32_t i = 0; i < t->request.columnCount; ++i) {
    PIColumnDesc& c = t->request.columns[i];
    NameDesc* d = &t->hostColumns[i];
    d->rowOffset = l.offset;
    if (c.number > 0) {
      c.number = std::min(c.number, static_cast<double>(columnLengthMax));
      auto length = static_cast<uint32_t>(c.number);
      d->length = length;
      d->formatWidth = static_cast<uint16_t>(length);
      d->informatWidth = static_cast<uint16_t>(length);
      if (d->type == nameTypeLong) layoutNameDesc(d, static_cast<int32_t>(length), &l.longTotal);
    } else if (d->type == nameTypeLong) {
      layoutNameDesc(d, -1, &l.longTotal);
    }
    if (VariableMapEntry* e = l.entry(d->columnNumber)) {
      e->rowOffset = d->rowOffset;
      e->length = d->type == nameTypeLong ? d->longBytes : d->length;
    }
    l.advance(*d);
  }
  return statusOk;
}

void describeIndex(Layout& l, NameDesc* d, uint32_t column) {
  describeNumeric(l, d, indexName, column);
  l.mapColumn(d);
  l.unwanted(d);
  l.offset += 8;
}

const char* poolCopy(HostPool* pool, const char* text, uint16_t length, bool* failed) {
  if (!text) return nullptr;
  const char* copy = poolStrDup(pool, text, length);
  if (!copy) *failed = true;
  return copy;
}

StatusCode describeJoined(Layout& l, const NameDesc* source, NameDesc* d, uint32_t column) {
  HostPool* pool = l.t->pool;
  std::memcpy(d, source, sizeof *d);
  bool failed = false;
  d->name = poolCopy(pool, source->name, source->nameLength, &failed);
  d->label = poolCopy(pool, source->label, source->labelLength, &failed);
  d->format = poolCopy(pool, source->format, source->formatNameLength, &failed);
  d->informat = poolCopy(pool, source->informat, source->informatNameLength, &failed);
  if (failed) return statusOutOfMemory;
  if (d->timeClass == timeClassNone && d->format)
    d->timeClass = static_cast<uint8_t>(FormatCategory(d->format));
  d->columnNumber = column;
  d->rowOffset = l.offset;
  if (d->type == nameTypeLong) layoutNameDesc(d, -1, &l.longTotal);
  l.mapColumn(d);
  l.unwanted(d);
  l.advance(*d);
  return statusOk;
}

// The columns a description lays out: the bridge's, _index, and the joined variables. A create
// open has no count of its own until the bridge answered, so the arrays follow this one.
uint32_t describedCount(const PIOpenTable* t) {
  uint32_t n = t->request.columns ? t->request.columnCount : 0;
  if (t->options.showIndex) ++n;
  if (t->joinVariables && t->joinVariables[0])
    for (NameDesc** v = t->joinVariables + 1; *v; ++v) ++n;
  return n;
}

StatusCode allocateArrays(PIOpenTable* t, HostOpenRecord* open) {
  if (StatusCode rc = allocateHostColumns(t, open, describedCount(t))) return rc;
  uint32_t count = t->request.columns ? t->request.columnCount : 0;
  if (!t->columnPlan && count) {
    t->columnPlan = static_cast<ColumnPlan*>(objCall<poolAlloc>(t->pool, count * sizeof(ColumnPlan), poolZeroFill));
    // What the bridge reported, before the engine marks any column unwanted.
    if (t->columnPlan)
      for (uint32_t i = 0; i < count; ++i) t->columnPlan[i] = {t->request.columns[i].type, 1};
  }
  if (count && !t->columnPlan) return statusOutOfMemory;
  open->descriptors = t->hostColumnList;
  return statusOk;
}

StatusCode describeAll(PIOpenTable* t, HostOpenRecord* open, SelectionCallbackFn select, void* context) {
  if (StatusCode rc = allocateArrays(t, open)) return rc;
  Layout l(t, open, select, context);
  uint32_t count = t->request.columns ? t->request.columnCount : 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i, ++n) {
    if (StatusCode rc = describeBridgeColumn(l, i, &t->hostColumns[n])) return rc;
    t->hostColumnList[n] = &t->hostColumns[n];
  }
  pairMedians(l);
  if (count && measured(t->request))
    if (StatusCode rc = measureLengths(l)) return rc;
  if (t->options.showIndex) {
    t->indexColumn = n;
    describeIndex(l, &t->hostColumns[n], n + 1);
    t->hostColumnList[n] = &t->hostColumns[n];
    ++n;
  }
  t->firstJoinColumn = n;
  if (t->joinVariables && t->joinVariables[0])
    for (NameDesc** v = t->joinVariables + 1; *v; ++v, ++n) {
      if (StatusCode rc = describeJoined(l, *v, &t->hostColumns[n], n + 1)) return rc;
      t->hostColumnList[n] = &t->hostColumns[n];
    }

  t->info.rowLength = l.offset;
  open->observationLength = l.offset;
  if (StatusCode rc = ensureBlock(t->pool, &t->info.rowBuffer, &t->rowBufferBytes, l.offset + 10))
    return rc;
  if (l.longTotal > 0)
    if (StatusCode rc = ensureBlock(t->pool, &t->longValueArea, &t->longValueBytes, l.longTotal))
      return rc;
  // The join compares the row's tag even when the row does not keep it.
  if (t->joinVariables && count && !t->columnPlan[0].stored) {
    const NameDesc* tag = &t->hostColumns[0];
    uint32_t bytes = tag->type == nameTypeLong ? tag->longBytes : tag->length;
    if (StatusCode rc = ensureBlock(t->pool, &t->joinTag, &t->joinTagBytes, bytes + 1)) return rc;
  }
  if (t->options.showIndex && !t->previousTag) {
    t->previousTag = static_cast<char16_t*>(objCall<poolAlloc>(t->pool, 2 * (columnTextUnits + 1), poolZeroFill));
    if (!t->previousTag) return statusOutOfMemory;
  }
  return statusOk;
}

}  // namespace

uint32_t yveprjl(HostOpenRecord* open, SelectionCallbackFn select, void* context) {
  auto* t = static_cast<PIOpenTable*>(open ? open->handle : nullptr);
  if (!t) return statusOk;
  if (routinesTraced(t)) hostCall<hostTrace>(ZOV_TRACE_PREFIX "Enter  %s", "yveprjl");
  // Every description starts from the bridge's own types, so a second one can bring back a
  // column that the first dropped.
  if (t->columnPlan && t->request.columns)
    for (uint32_t i = 0; i < t->request.columnCount; ++i) t->request.columns[i].type = t->columnPlan[i].bridgeType;
  return describeAll(t, open, select, context);
}

uint32_t yveprje(HostOpenRecord* open, uint32_t* rowLength) {
  auto* t = static_cast<PIOpenTable*>(open ? open->handle : nullptr);
  if (!t) return statusOk;
  if (routinesTraced(t)) hostCall<hostTrace>(ZOV_TRACE_PREFIX "Enter  %s", "yveprje");
  if (rowLength) *rowLength = t->info.rowLength;
  return statusOk;
}

uint32_t yveprjd(void*) {
  traceEnter("yveprjd");
  return statusOk;
}
