// Column descriptions of an open PIAF table (yveprjl, yveprje, yveprjd, yvenamf): GET_VARS on
// a fresh descriptor array, then each bridge column as a host column in the row, offered to
// the host's selection callback. What the bridge wrote is read no further than its arrays and
// its lengths are clamped, so that no bridge sizes a buffer or moves a read outside one.
//
//   yveprjl(open, select, context);  yveprje(open, &rowLength);   // rowLength == XO_LREC
#include <algorithm>
#include <cstring>

#include "afeng/engine.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "support/trace.h"
#include "support/transcode.h"

namespace af {

namespace {

// Bytes one UTF-16 unit takes at most in the session encoding (three in UTF-8).
constexpr uint32_t unitBytesMax = 3;

int32_t clampedLength(int32_t length) { return std::clamp(length, int32_t{1}, afMaxTextLengthLimit); }

void printUnknownType(const char16_t* name) {
  char text[columnNameUnits * unitBytesMax + 1] = {};
  wideToNative(name, boundedTextLength(name, columnNameUnits), text, sizeof text - 1);
  hostCall<hostPrintMessage>(engineCatalog, afMsgColumnTypeUnknown, 1, static_cast<const void*>(text),
                             uint64_t{std::strlen(text) + 1});
}

// One bridge column as host column d; false when it is not described (type 0 or unknown).
StatusCode describeColumn(AFOpenTable* t, ColumnLayout& l, uint32_t i, NameDesc* d, bool* described) {
  AFColumnDesc& c = t->action.columns[i];
  AFColumnPlan& plan = t->columnPlan[i];
  *described = false;
  c.name[columnNameUnits - 1] = 0;
  plan = AFColumnPlan{};
  VariableMapEntry* e = l.entry(i + 1);
  if (c.type == AF_COLUMN_NONE || c.type > AF_COLUMN_GUID) {
    if (c.type != AF_COLUMN_NONE) printUnknownType(c.name);
    c.type = AF_COLUMN_NONE;
    if (e) e->flags |= varMapUnwanted;
    return statusOk;
  }
  const char* name = nullptr;
  if (StatusCode rc = columnNameCopy(t->pool, c.name, columnNameUnits, &name)) return rc;
  uint32_t unitBytes = std::min(t->libref->engine->maxCharBytes, unitBytesMax);
  switch (c.type) {
    case AF_COLUMN_NUMERIC:
      describeNumeric(l, d, name, i + 1);
      break;
    case AF_COLUMN_DATETIME:
      describeDatetime(l, d, name, i + 1);
      break;
    case AF_COLUMN_CHARACTER: {
      c.length = clampedLength(c.length);
      auto units = std::min(static_cast<uint32_t>(c.length), t->dbmaxText);
      describeCharacter(l, d, name, i + 1, units * std::max(unitBytes, 1u), true);
      break;
    }
    default:  // a GUID
      c.length = clampedLength(c.length);
      describeCharacter(l, d, name, i + 1, static_cast<uint32_t>(c.length), false);
  }
  l.mapColumn(d);
  plan.type = c.type;
  if (l.choice(d) == HostChoice::unwanted) {
    c.type = AF_COLUMN_NONE;
    plan.type = AF_COLUMN_NONE;
  }
  if (plan.type == AF_COLUMN_CHARACTER || plan.type == AF_COLUMN_GUID) plan.textUnits = static_cast<uint32_t>(c.length) + 10;
  l.advance(*d);
  *described = true;
  return statusOk;
}

// The row, the long values and the text buffers of the columns the bridge fills.
StatusCode allocateRow(AFOpenTable* t, const ColumnLayout& l) {
  if (StatusCode rc = ensureBlock(t->pool, &t->info.rowBuffer, &t->rowBufferBytes, l.offset + 10)) return rc;
  if (l.longTotal > 0)
    if (StatusCode rc = ensureBlock(t->pool, &t->longValueArea, &t->longValueBytes, l.longTotal + 10)) return rc;
  for (uint32_t i = 0; i < t->columnCount; ++i) {
    AFColumnPlan& plan = t->columnPlan[i];
    if (!plan.textUnits) continue;
    size_t bytes = afColumnTextBytes(static_cast<int32_t>(plan.textUnits - 10));
    plan.text = static_cast<char16_t*>(objCall<poolAlloc>(t->pool, bytes, poolZeroFill));
    plan.repeated.lastText = static_cast<char16_t*>(objCall<poolAlloc>(t->pool, bytes, poolZeroFill));
    if (!plan.text || !plan.repeated.lastText) return statusOutOfMemory;
    t->action.columns[i].text = plan.text;
  }
  return statusOk;
}

StatusCode describeAll(AFOpenTable* t, HostOpenRecord* open, SelectionCallbackFn select, void* context) {
  const uint32_t n = t->columnCount;
  if (StatusCode rc = allocateHostColumns(t, open, n)) return rc;
  open->descriptors = t->hostColumnList;
  const size_t room = n ? n : 1;
  // A fresh array each time: the bridge fills it anew at GET_VARS.
  t->action.columns = static_cast<AFColumnDesc*>(objCall<poolAlloc>(t->pool, room * sizeof(AFColumnDesc), poolZeroFill));
  t->columnPlan = static_cast<AFColumnPlan*>(objCall<poolAlloc>(t->pool, room * sizeof(AFColumnPlan), poolZeroFill));
  if (!t->action.columns || !t->columnPlan) return statusOutOfMemory;

  t->action.maxTextLength = static_cast<int32_t>(t->dbmaxText);
  if (!runAction(t, GET_VARS, false)) return afStatusChecksFailed;
  t->action.columnCount = n;

  ColumnLayout l{t, open, select, context};
  for (uint32_t i = 0; i < n; ++i) {
    bool described = false;
    if (StatusCode rc = describeColumn(t, l, i, &t->hostColumns[i], &described)) return rc;
    t->hostColumnList[i] = described ? &t->hostColumns[i] : nullptr;
  }
  t->info.rowLength = l.offset;
  open->observationLength = l.offset;
  return allocateRow(t, l);
}

}  // namespace

uint32_t yveprjl(HostOpenRecord* open, SelectionCallbackFn select, void* context) {
  AFOpenTable* t = tableOf(open);
  if (!t) return statusUnsupported;
  if (t->traceOn) traceEnter("yveprjl");
  if (!t->bridgeOpen) return statusUnsupported;
  t->columnsReady = 0;
  StatusCode rc = describeAll(t, open, select, context);
  t->columnsReady = rc == statusOk ? 1 : 0;
  return rc;
}

uint32_t yveprje(HostOpenRecord* open, uint32_t* rowLength) {
  AFOpenTable* t = tableOf(open);
  if (!t) return statusOk;
  if (t->traceOn) traceEnter("yveprje");
  if (rowLength) *rowLength = t->info.rowLength;
  return statusOk;
}

uint32_t yveprjd(void*) {
  traceEnter("yveprjd");
  return statusOk;
}

uint32_t yvenamf(void*) {
  traceEnter("yvenamf");
  return statusOk;
}

}  // namespace af
