// Reading an open PIAF table: yoeget delivers the next row (GET_NEXT_ROW, the bridge's values
// into the observation by the column plan of yveprjl), yoepnt rewinds (RESET_TABLE), yoenote
// traces. Texts are read no further than the buffers the engine gave the bridge.
//
//   HostGetRequest get{&open};  get.op = XO_GETSEQ;
//   while (yoeget(&get) == 0) use(get.observation);   // 0x801 at the end
#include <cstring>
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
        // The bridge's flag counts only while the field holds a text of its own.
        const bool kept = plan.repeated.cached && (c.flags & AF_COLUMN_TEXT_KEPT) != 0;
        if (StatusCode rc = storeRepeatedText(t, plan.repeated, plan.text, plan.textUnits, kept, d, row)) {
          // What the cut row left in the fields is no longer what the plans remember.
          for (uint32_t k = 0; k < t->columnCount; ++k) t->columnPlan[k].repeated.cached = 0;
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
