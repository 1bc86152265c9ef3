// Reading an open PIAF table: yoeget delivers the next row (GET_NEXT_ROW, the bridge's values
// into the observation by the column plan of yveprjl), yoepnt rewinds (RESET_TABLE), yoenote
// traces. Texts are read no further than the buffers the engine gave the bridge.
//
//   HostGetRequest get{&open};  get.op = XO_GETSEQ;
//   while (yoeget(&get) == 0) use(get.observation);   // 0x801 at the end
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <iterator>

#include "afeng/afcall.h"
#include "afeng/engine.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "support/messages.h"
#include "support/trace.h"

namespace af {

namespace {

constexpr BridgeOperation readRow{"Get next row data", 7, afActionFailed};

// A rewind that failed is still owed: the bridge stands somewhere inside the table, so the next
// rewind asks again and no read goes on from there.
StatusCode rewind(OpenTableBase* open) {
  auto* t = static_cast<AFOpenTable*>(open);
  StatusCode result = statusOk;
  if (t->rowsRead != 0 || t->rewindOwed) {
    t->rewindOwed = !t->bridgeOpen || !runAction(t, RESET_TABLE, true);
    if (t->rewindOwed) result = statusRewindFailed;
  }
  resetReadCounters(t);
  return result;
}

constexpr PositionOp pointOps[] = {
    {XO_BOD, "XO_BOD", statusOk, true},
    {XO_RID, "XO_RID", statusPositionUnsupported, false},
    {XO_LAST, "XO_LAST", statusPositionUnsupported, false},
    {XO_POBS, "XO_POBS", statusPositionUnsupported, false},
    {XO_PREV, "XO_PREV", statusPositionUnsupported, false},
    {XO_SKIP, "XO_SKIP", statusPositionUnsupported, false},
    {XO_CURRENT, "XO_CURRENT", statusPositionUnsupported, false},
    {XO_NEXT, "XO_NEXT", statusOk, false},
    {XO_GETSEQ, "XO_GETSEQ", statusPositionUnsupported, false},
};
constexpr PositionRules pointRules = {pointOps,
                                      std::size(pointOps),
                                      "yoepnt,  op: ",
                                      "yoepnt, unrecognized opcode:",
                                      statusPositionUnsupported,
                                      &rewind};

// Units of text before its NUL (at most capacity), and whether they and the NUL are those of
// last. Whole blocks of the array are read at once: eight units, or four without SSE2.
size_t textAgainst(const char16_t* text, const char16_t* last, size_t capacity, bool* same) {
  size_t n = 0;
  bool equal = true;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; n + 8 <= capacity; n += 8) {
    const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n));
    const int nul = _mm_movemask_epi8(_mm_cmpeq_epi16(word, zero));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last + n));
    const int differ = ~_mm_movemask_epi8(_mm_cmpeq_epi16(word, before)) & 0xFFFF;
    if (nul) {
      // Units up to and with the NUL decide; those after it are stale.
      const int upTo = (nul & -nul) << 2;  // the bits of the units through the first NUL
      equal = equal && (differ & (upTo - 1)) == 0;
      *same = equal;
      return n + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(nul)) / 2);
    }
    equal = equal && differ == 0;
  }
#else
  constexpr uint64_t low = 0x0001000100010001ull, high = 0x8000800080008000ull;
  for (; n + 4 <= capacity; n += 4) {
    uint64_t word = 0, before = 0;
    std::memcpy(&word, text + n, sizeof word);
    if (((word - low) & ~word & high) != 0) break;  // a NUL unit in this block
    std::memcpy(&before, last + n, sizeof before);
    equal = equal && word == before;
  }
#endif
  for (; n < capacity && text[n]; ++n) equal = equal && text[n] == last[n];
  *same = equal && (n == capacity || last[n] == 0);
  return n;
}

// One character value into the row's own field, as storeText puts it there; a text the last
// row gave the column already is in the field and only counts again when cut.
StatusCode storeColumnText(AFOpenTable* t, AFColumnPlan& plan, uint32_t flags, const NameDesc* d,
                           char* row) {
  if (d->type == nameTypeLong) {
    uint32_t length = 0;
    return storeText(t, plan.text, plan.textUnits, d, row, row + d->rowOffset, &length);
  }
  bool same = plan.cached && (flags & AF_COLUMN_TEXT_KEPT);
  const size_t units = same ? plan.lastUnits : textAgainst(plan.text, plan.lastText, plan.textUnits, &same);
  if (!plan.cached || !same) {
    plan.cached = 0;
    uint32_t length = 0;
    const StatusCode rc = textIntoField(plan.text, units, plan.textUnits, row + d->rowOffset, d->length, &length);
    if (rc != statusOk && rc != statusTranscodeFull) return rc;
    std::memcpy(plan.lastText, plan.text, units * sizeof(char16_t));
    if (units < plan.textUnits) plan.lastText[units] = 0;
    plan.lastUnits = static_cast<uint32_t>(units);
    plan.lastFull = rc == statusTranscodeFull;
    plan.cached = 1;
  }
  if (plan.lastFull) {
    ++t->truncatedValues;
    if (t->firstTruncatedRow == 0) t->firstTruncatedRow = t->rowsRead + 1;
    t->longestTruncated = std::max(t->longestTruncated, plan.lastUnits);
  }
  return statusOk;
}

// The bridge's values of the row into the observation, by what yveprjl planned.
StatusCode storeRow(AFOpenTable* t, char* row) {
  for (uint32_t i = 0; i < t->columnCount; ++i) {
    AFColumnPlan& plan = t->columnPlan[i];
    const AFColumnDesc& c = t->action.columns[i];
    const NameDesc* d = &t->hostColumns[i];
    switch (plan.type) {
      case AF_COLUMN_NUMERIC:
      case AF_COLUMN_DATETIME: {
        double value = plan.type == AF_COLUMN_DATETIME ? columnTime(c.value, d) : c.value;
        std::memcpy(row + d->rowOffset, &value, sizeof value);
        break;
      }
      case AF_COLUMN_CHARACTER:
      case AF_COLUMN_GUID: {
        plan.text[plan.textUnits - 1] = 0;
        if (StatusCode rc = storeColumnText(t, plan, c.flags, d, row)) {
          // What the cut row left in the fields is no longer what the plans remember.
          for (uint32_t k = 0; k < t->columnCount; ++k) t->columnPlan[k].cached = 0;
          return rc;
        }
        break;
      }
      default:
        break;
    }
  }
  return statusOk;
}

}  // namespace

uint32_t yoeget(HostGetRequest* request) {
  AFOpenTable* t = tableOf(request ? request->open : nullptr);
  if (!t) return statusUnsupported;
  traceRowEnter(++t->rowTraceCount, "yoeget");
  request->observation = nullptr;
  // Columns, row and text buffers exist only after a successful description.
  if (!t->columnsReady || !t->bridgeOpen) return statusUnsupported;
  if (request->op != XO_GETSEQ) {
    StatusCode rc = positionTable(t, request->op, pointRules);
    if (rc != statusOk || (request->op != XO_BOD && request->op != XO_NEXT)) return rc;
  }
  if (t->rewindOwed) {
    if (StatusCode rc = rewind(t)) return rc;
  }

  BridgeCall call(readRow, t->traceOn != 0);
  t->action.action = GET_NEXT_ROW;
  int32_t answer = boundAFBridgeVector->ExecuteAFAction(&t->action, call.status());
  uint32_t count = ++t->readTraceCount;
  if (answer == 0 && !call.statusEmpty()) {
    call.trace("FAILED", count);
    setMessageArgs({textArg(afActionName[GET_NEXT_ROW])});
    return call.fail(afStatusReadFailed);
  }
  call.trace(answer != 0 ? "OK" : "EOF", count);
  if (answer == 0) return statusEndOfFile;

  auto* row = static_cast<char*>(t->info.rowBuffer);
  if (StatusCode rc = storeRow(t, row)) return rc;
  ++t->rowsRead;
  ++t->info.observations;
  request->observation = row;
  return statusOk;
}

uint32_t yoepnt(HostPointRequest* request) {
  AFOpenTable* t = tableOf(request ? request->open : nullptr);
  if (!t) return statusUnsupported;
  return positionTable(t, request->op, pointRules);
}

uint32_t yoenote(HostGetRequest* request) {
  traceNote(tableOf(request ? request->open : nullptr));
  return statusOk;
}

}  // namespace af
