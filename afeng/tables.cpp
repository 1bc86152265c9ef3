// Opening and closing a PIAF table (yoeopen, yoeclos, yoeropn) and its information requests
// (yoeinfo; yoeinfs and yoeinfr are the core's). The member name picks the table kind, the
// data-set options are read and checked, and the bridge opens the table (OPEN_TABLE) and counts
// its columns (GET_NVARS). Every way out goes through the core's OpenFrame: a failure after
// OPEN_TABLE closes the bridge's table again, and the option list never outlives the open.
//
//   yoeopen(engine, &open, &member, nullptr) == 0  ->  open.handle, open.variableCount, label
#include <cstring>
#include <iterator>

#include "afeng/afcall.h"
#include "afeng/engine.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "support/messages.h"
#include "support/trace.h"
#include "support/transcode.h"

namespace af {

namespace {

constexpr char virtualType[] = "VIRTUAL ";

// The names a table opens by, ignoring case: each kind's own, and for some a plural.
struct TableAlias {
  const char* name;
  uint32_t index;  // into afTables
};
constexpr TableAlias tableAliases[] = {
    {"ELEMENT", 0},          {"ELEMENTS", 0},          {"ELEMENT_ATTRIBUTE", 1},    {"ELEMENT_ATTRIBUTES", 1},
    {"TSDATA_ATTRIBUTE", 2}, {"TSDATA_ATTRIBUTES", 2}, {"TSDATA_PIPOINT", 3},       {"TSDATA_SUMMARY", 4},
    {"EVENTFRAME", 5},       {"EVENTFRAMES", 5},       {"EVENTFRAME_ATTRIBUTE", 6}, {"EVENTFRAME_ATTRIBUTES", 6},
    {"EVENTFRAME_TSDATA", 7},
};

const TableAlias* aliasOf(const char* name, uint32_t length) {
  for (const TableAlias& a : tableAliases)
    if (std::strlen(a.name) == length && sameNoCase(name, length, a.name)) return &a;
  return nullptr;
}

// What a failed open made beyond its record: the bridge's table.
void undoOpen(OpenTableBase* open) {
  auto* t = static_cast<AFOpenTable*>(open);
  if (!t->bridgeOpen) return;
  t->bridgeOpen = 0;
  runAction(t, CLOSE_TABLE, true);
}

constexpr BridgeOperation actionOperations[] = {
    {nullptr, 7, afActionFailed},
    {"ExecuteAFAction - OPEN_TABLE", 7, afActionFailed},
    {"ExecuteAFAction - CLOSE_TABLE", 7, afActionFailed},
    {"ExecuteAFAction - GET_NVARS", 7, afActionFailed},
    {"ExecuteAFAction - GET_VARS", 7, afActionFailed},
    {"RESET_TABLE", 7, afActionFailed},
    {"Get next row data", 7, afActionFailed},
};
static_assert(std::size(actionOperations) == std::size(afActionName));

// The table's request fields as the bridge is to see them at OPEN_TABLE.
void prepareOpen(AFOpenTable* t, const LibrefConnection* c) {
  AFActionRecord& a = t->action;
  a.serverHandle = c->serverHandle;
  a.databaseHandle = c->databaseHandle;
  if (t->gmt) a.flags |= AF_TIMES_GMT;
  if (t->hideOptVars) a.flags |= AF_DEFAULT_COLUMNS_ONLY;
  if (a.children == 0) a.children = AF_CHILDREN_ALL;
  a.summaryTypes = AF_SUMMARY_ALL;
  a.calculationBasis = AF_BASIS_TIME_WEIGHTED;
  std::memcpy(&a.createdTime, &hostMissingBits, 8);
  std::memcpy(&a.modifiedTime, &hostMissingBits, 8);
}

// After GET_NVARS: the column count, the kind's label and the bridge's dates.
StatusCode takeCounts(AFOpenTable* t) {
  AFActionRecord& a = t->action;
  t->columnCount = a.columnCount;
  t->info.variableCount = a.columnCount;
  const char16_t* label = afTables[t->kindIndex].label;
  a.description = poolWideDup(t->pool, label, static_cast<int32_t>(wideLength(label)));
  if (!a.description) return statusOutOfMemory;
  StatusCode rc = wideToNativeField(a.description, t->info.label, sizeof t->info.label, nullptr);
  if (rc != statusOk && rc != statusTranscodeFull) return rc;
  t->info.labelLength = static_cast<uint16_t>(trimmedLength(t->info.label, sizeof t->info.label));
  t->info.created = a.createdTime;
  t->info.modified = a.modifiedTime;
  return statusOk;
}

}  // namespace

const TableSpec afTableSpec = {48, afStatusOpenFailed, 0, &undoOpen, nullptr};

bool runAction(AFOpenTable* t, AFActionCode action, bool traced) {
  BridgeCall call(actionOperations[action], traced && t->traceOn != 0);
  t->action.action = action;
  int32_t answer = boundAFBridgeVector->ExecuteAFAction(&t->action, call.status());
  // More columns than a host table takes would size the descriptor arrays from the bridge alone.
  bool counted = action != GET_NVARS || t->action.columnCount <= hostColumnsMax;
  if (call.done(answer != 0 && call.statusEmpty() && counted)) return true;
  setMessageArgs({textArg(afActionName[action])});
  call.fail(statusOk);
  return false;
}

void closeLibraryTables(LibrefConnection* c) {
  while (OpenTableBase* open = c->tables) {
    c->tables = open->nextTable;
    auto* t = static_cast<AFOpenTable*>(open);
    if (t->bridgeOpen && boundAFBridgeVector) runAction(t, CLOSE_TABLE, true);
    t->bridgeOpen = 0;
    t->columnsReady = 0;
    t->libref = nullptr;
    t->nextTable = nullptr;
  }
}

uint32_t yoeopen(void* instance, HostOpenRecord* open, MemberRequest* member, void*) {
  OpenFrame frame(afTableSpec, member);
  auto* engine = static_cast<EngineInstance*>(instance);
  LibrefConnection* c = findConnection(engine, reinterpret_cast<const LibrefRequest*>(member));
  if (!c) return frame.leave(statusNoConnection);
  if (!c->serverHandle)
    if (StatusCode rc = ConnectAFLibref(c)) return frame.leave(rc);
  auto* t = static_cast<AFOpenTable*>(frame.allocate(sizeof(AFOpenTable)));
  if (!t) return frame.leave(statusOutOfMemory);
  t->libref = c;

  const char* name = nullptr;
  uint32_t length = 0;
  if (StatusCode rc = memberNameOf(member, afEngineAttributes->longMemberNames != 0, UINT32_MAX,
                                   &name, &length))
    return frame.fail(rc);
  if (!(t->memberName = poolStrDup(t->pool, name, length))) return frame.abandon(statusOutOfMemory);
  const TableAlias* alias = aliasOf(t->memberName, length);
  if (!alias) return frame.fail(afStatusUnknownTable);
  t->kindIndex = alias->index;
  t->action.table = afTables[alias->index].kind;

  if (StatusCode rc = ParseTableOptions(t, member)) return frame.fail(rc);
  fillTableInfo(t, member, c, virtualType, afTableSpec);
  if (!checkTableOptions(t)) return frame.fail(afStatusChecksFailed);
  prepareOpen(t, c);

  if (!runAction(t, OPEN_TABLE, true)) return frame.fail(afStatusChecksFailed);
  t->bridgeOpen = 1;
  if (!runAction(t, GET_NVARS, false)) return frame.fail(afStatusChecksFailed);
  if (StatusCode rc = takeCounts(t)) return frame.abandon(rc);

  writeBack(t, open, member);
  // A library released before its tables close closes them at the bridge first.
  t->nextTable = c->tables;
  c->tables = t;
  return frame.succeed();
}

uint32_t yoeclos(HostOpenRecord* open, uint32_t) {
  AFOpenTable* t = tableOf(open);
  if (!t) return statusOk;
  if (t->traceOn) traceEnter("yoeclos");
  if (t->libref) {
    unlinkOpen(&t->libref->tables, t, &OpenTableBase::nextTable);
    if (t->bridgeOpen) runAction(t, CLOSE_TABLE, true);
    t->bridgeOpen = 0;
  }
  reportTextsCut(t);
  open->handle = nullptr;
  objCall<poolRelease>(t->pool, t, sizeof(AFOpenTable), 0u);
  return statusOk;
}

uint32_t yoeropn(HostOpenRecord* open, uint32_t mode) {
  reopenTable(tableOf(open), mode);
  return statusOk;
}

uint32_t yoeinfo(HostOpenRecord* open, int32_t op, void* buffer) {
  AFOpenTable* t = tableOf(open);
  if (!t) return statusUnsupported;
  return answerInfo(t, op, buffer, afTableSpec);
}

}  // namespace af
