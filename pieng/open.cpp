// Opening a table (yoeopen): the member name picks the table kind (PICONNECTION, PIPOINT,
// PICOMP_SUMMARY, or the values of a point or of a TAGLIST), the data-set options are read,
// the bridge request is filled and executed, and the point's descriptor becomes the label.
// Whatever fails after the record exists takes back everything the open made: the bridge's
// request state, the TAGLIST table and the record itself.
//
//   yoeopen(engine, &open, &member, nullptr) == 0  ->  open.handle, open.variableCount, label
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

constexpr char dataMemberType[] = "DATA    ";

struct KindSpec {
  TableKind kind;
  char dataSetType[9];
};
constexpr KindSpec kindSpecs[] = {
    {TableKind::connection, "CONNINFO"}, {TableKind::points, "PNT LIST"},
    {TableKind::summary, "SUMMARY "},    {TableKind::composite, "PI POINT"},
    {TableKind::point, "PI POINT"},
};

const char* dataSetTypeOf(TableKind kind) {
  for (const KindSpec& k : kindSpecs)
    if (k.kind == kind) return k.dataSetType;
  return "PI POINT";
}

void fillInfo(PIOpenTable* t, const MemberRequest* m, TableKind kind) {
  TableInfo& info = t->info;
  std::memcpy(info.librefName, t->libref->librefName, 8);
  info.memberNameLength = m->memberNameLength;
  std::memcpy(info.memberName, m->memberName, sizeof info.memberName);
  info.longNameLength = m->longNameLength;
  info.longName = m->longName;
  std::memcpy(info.memberType, dataMemberType, 8);
  info.field72 = 0;
  info.field80 = 2147483647;
  info.openMode = m->openMode;
  std::memcpy(info.engineName, t->libref->engine->engineName, 8);
  std::memcpy(&info.created, &hostMissingBits, 8);
  std::memcpy(&info.modified, &hostMissingBits, 8);
  info.variableCount = 0xFFFFFFFFu;
  std::memcpy(info.dataSetType, dataSetTypeOf(kind), 8);
  std::memset(info.label, ' ', sizeof info.label);
  info.labelLength = 0;
  info.observations = -1;
  std::memcpy(&info.shareMode, m->shareWord, 8);
}

bool textMissing(const char* text, const char16_t* copy) { return text && !copy; }

// The request of a value, summary or write table.
StatusCode fillValueRequest(PIOpenTable* t, TableKind kind) {
  if (StatusCode rc = PrepareTagList(t)) return rc;
  const TableOptions& o = t->options;
  uint32_t mode = t->info.openMode;
  PIRequest& r = t->request;
  r.connection = t->libref->bridgeConnection;
  r.op = (mode & openWriteMask) ? WRITE_VALUES : kind == TableKind::summary ? READ_SUMMARIES : READ_VALUES;
  r.flags = (o.select == selectSnapshot ? uint32_t{REQ_SNAPSHOT} : 0u) |
            (o.hideFlags ? uint32_t{REQ_SHORT_COLUMNS} : 0u) | (o.gmt ? uint32_t{REQ_GMT} : 0u) |
            (o.mixed ? uint32_t{REQ_MIXED} : 0u) | ((mode & openQuiet) >> 22);
  r.intervalCount = o.count;
  r.timeType = o.timeType;
  r.calculationBasis = o.calculationBasis;
  r.median = o.median;
  auto dup = [t](const char* text) { return text ? nativeToWideDup(t->pool, text, std::strlen(text)) : nullptr; };
  r.startTime = dup(o.startText);
  r.endTime = dup(o.endText);
  r.interval = dup(o.intervalText);
  r.filterExpression = dup(o.filterText);
  if (textMissing(o.startText, r.startTime) || textMissing(o.endText, r.endTime) ||
      textMissing(o.intervalText, r.interval) || textMissing(o.filterText, r.filterExpression))
    return statusOutOfMemory;
  return statusOk;
}

StatusCode fillRequest(PIOpenTable* t, TableKind kind) {
  PIRequest& r = t->request;
  switch (kind) {
    case TableKind::connection:
      r.op = CONNECTION_INFO;
      r.connection = t->libref->bridgeConnection;
      return statusOk;
    case TableKind::points:
      r.op = LIST_POINTS;
      r.connection = t->libref->bridgeConnection;
      // The library's own time zone: the data-set option does not act on the point list.
      r.flags = t->libref->gmt ? uint32_t{REQ_GMT} : 0u;
      // TAGFILTER in the bridge's units.
      if (t->options.tagFilter && !(r.nameFilter = bridgeText(t, t->options.tagFilter, 0)))
        return statusOutOfMemory;
      return statusOk;
    default:
      return fillValueRequest(t, kind);
  }
}

bool namesTimeWord(const char16_t* text) {
  int64_t length = wideLength(text);
  for (const char16_t* word : {u"DateTime", u"timeString", u"timestamp"})
    if (wideFind(text, length, word, wideLength(word)) >= 0) return true;
  return false;
}

StatusCode execute(PIOpenTable* t, const MemberRequest* member) {
  BridgeCall call(piExecuteRead, t->traceOn != 0);
  boundBridgeVector->ExecutePIRequest(&t->request, call.status());
  if (call.done()) {
    t->requestLive = 1;
    return statusOk;
  }
  if (isCurrentProc("METALIB ") || isCurrentProc("METASLIB")) {
    setMessageArgs({MessageArg{member, memberRequestIdBytes}});
    return statusOpenRefused;
  }
  call.fail(statusOk);
  if (namesTimeWord(call.text())) {
    setMessageArgs({});
    hostCall<hostIssueStatus>(0, statusTimeWordsHint);
  }
  return statusAlreadyIssued;
}

size_t joinedExtra(const PIOpenTable* t) {
  size_t n = 0;
  if (t->joinVariables && t->joinVariables[0])
    for (NameDesc** v = t->joinVariables + 1; *v; ++v) ++n;
  return n;
}

// What the bridge answered: columns, the point's spelling, label and dates.
StatusCode takeAnswer(PIOpenTable* t) {
  const PIRequest& r = t->request;
  t->info.variableCount = r.columnCount + (t->options.showIndex ? 1u : 0u) + static_cast<uint32_t>(joinedExtra(t));
  char spelling[spellingBytes + 1];
  if (r.tagName && r.tagName[0]) {
    StatusCode rc = wideToNative(r.tagName, static_cast<uint64_t>(wideLength(r.tagName)), spelling, spellingBytes);
    char* copy = rc == statusOk ? poolStrDup(t->pool, spelling, static_cast<uint32_t>(std::strlen(spelling))) : nullptr;
    if (copy) {
      t->memberName = copy;
    } else {
      setMessageArgs({});
      hostCall<hostIssueStatus>(0, noteSpellingLost);
    }
  } else {
    hostCall<hostUpcase>(t->memberName, static_cast<int32_t>(std::strlen(t->memberName)));
  }

  char16_t descriptor[descriptorTextUnits + 1] = {};
  if (r.currentPoint) {
    BridgeCall call(piGetTagDescriptor, t->traceOn != 0);
    boundBridgeVector->GetTagDescriptor(&t->request, descriptor, call.status());
    if (!call.done()) return call.fail(statusNoDescriptor);
    descriptor[descriptorTextUnits] = 0;
  }
  StatusCode rc = wideToNativeField(descriptor, t->info.label, labelBytes, nullptr);
  if (rc != statusOk && rc != statusTranscodeFull) return rc;
  t->info.labelLength = static_cast<uint16_t>(trimmedLength(t->info.label, labelBytes));
  t->info.created = r.creationDate;
  t->info.modified = r.changeDate;
  if (t->info.openMode & openWriteMask)
    t->info.observations = static_cast<int64_t>(static_cast<int32_t>(r.rowCount));
  return statusOk;
}

void writeBack(PIOpenTable* t, HostOpenRecord* open, MemberRequest* m) {
  const TableInfo& info = t->info;
  std::memcpy(m->librefName, info.librefName, 8);
  std::memcpy(m->memberType, info.memberType, 8);
  m->memberNameLength = info.memberNameLength;
  std::memcpy(m->memberName, info.memberName, sizeof m->memberName);
  m->longNameLength = info.longNameLength;
  m->longName = info.longName;
  m->labelLength = static_cast<int16_t>(info.labelLength);
  std::memcpy(m->label, info.label, sizeof m->label);
  open->handle = t;
  open->variableCount = info.variableCount;
  std::memcpy(open->dataSetType, info.dataSetType, 8);
  open->labelLength = info.labelLength;
  std::memcpy(open->label, info.label, sizeof open->label);
  open->observations = &t->info.observations;
  open->deletedCount = &t->info.deletedCount;
}

// A failed open takes back what it made: the bridge's request state, the TAGLIST table, and
// the record itself.
void undoOpen(PIOpenTable* t) {
  if (t->requestLive) {
    t->requestLive = 0;
    BridgeCall call(piFreeRequest, t->traceOn != 0);
    boundBridgeVector->FreePIRequest(&t->request, call.status());
    if (!call.done()) call.fail(statusOk);
  }
  closeTagTable(t);
  objCall<poolRelease>(t->pool, t, sizeof(PIOpenTable), 0u);
}

// The steps from the record on; the record is in *made as soon as it exists.
StatusCode openTable(LibrefConnection* c, MemberRequest* member, HostOpenRecord* open, bool traceOn,
                     PIOpenTable** made) {
  const char* name = nullptr;
  uint32_t length = 0;
  memberNameOf(member, longMemberNames != 0, UINT32_MAX, &name, &length);
  if (!(member->openMode & openCreate))
    if (StatusCode rc = mapAlias(c, &name, &length)) {
      releaseTableOptions(member);
      return rc;
    }
  HostPool* pool = member->pool;
  auto* t = pool ? static_cast<PIOpenTable*>(objCall<poolAlloc>(pool, sizeof(PIOpenTable), poolZeroFill)) : nullptr;
  if (!t) {
    releaseTableOptions(member);
    return statusOutOfMemory;
  }
  *made = t;
  t->libref = c;
  t->pool = pool;
  t->traceOn = traceOn ? 1 : 0;
  std::memcpy(&t->memberCopy, member, sizeof t->memberCopy);
  if (!(t->memberName = poolStrDup(pool, name, length))) {
    releaseTableOptions(member);
    return statusOutOfMemory;
  }
  TableKind kind = tableKindOf(t->memberName);
  fillInfo(t, member, kind);
  if (StatusCode rc = ParseTableOptions(t, member)) return rc;

  if (!(member->openMode & openCreate)) {
    if (StatusCode rc = fillRequest(t, kind)) return rc;
    if (StatusCode rc = execute(t, member)) return rc;
    if (StatusCode rc = takeAnswer(t)) return rc;
  }
  writeBack(t, open, member);
  // The library ends the requests of its tables when it is released before they close.
  t->nextTable = c->tables;
  c->tables = t;
  return statusOk;
}

}  // namespace

bool webBridge(const PIOpenTable* t) {
  return t && t->libref && t->libref->engine && t->libref->engine->webMode;
}

char16_t* bridgeText(const PIOpenTable* t, const char* text, size_t minUnits) {
  const size_t n = std::strlen(text);
  const size_t units = std::max(n, minUnits);
  auto* wide = static_cast<char16_t*>(objCall<poolAlloc>(t->pool, 2 * (units + 1), poolZeroFill));
  if (!wide) return nullptr;
  const auto* nls = contextWord<void* const*>(ctxNlsState);
  const auto* detail = nls ? static_cast<const uint8_t*>(nls[nlsStateDetailWord]) : nullptr;
  const bool multibyteSession = detail && detail[nlsMultibyteOffset] != 0;
  if (multibyteSession && webBridge(t)) {
    for (size_t i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(text[i]);
    return wide;
  }
  return nativeToWide(text, n, wide, units) == statusOk ? wide : nullptr;
}

bool namesOnePoint(const PIOpenTable* t) {
  TableKind kind = tableKindOf(t->memberName);
  return (kind == TableKind::point || kind == TableKind::composite) && !t->options.tagListTable;
}

uint32_t yoeopen(void* instance, HostOpenRecord* open, MemberRequest* member, void*) {
  bool traceOn = !(member->openMode & openQuiet);
  if (traceOn) traceEnter("yoeopen");
  auto* engine = static_cast<EngineInstance*>(instance);
  LibrefConnection* c = findConnection(engine, reinterpret_cast<const LibrefRequest*>(member));
  if (!c) {
    releaseTableOptions(member);
    return statusNoConnection;
  }
  if (!c->bridgeConnection)
    if (StatusCode rc = ConnectPILibref(c)) {
      releaseTableOptions(member);
      return rc;
    }

  PIOpenTable* t = nullptr;
  StatusCode rc = statusNoBridge;
  if (boundBridgeVector)
    rc = openTable(c, member, open, traceOn, &t);
  else
    releaseTableOptions(member);
  if (rc == statusOutOfMemory && !t) return rc;  // no record: nothing to say or undo
  if (rc == statusOk) {
    if (traceOn) traceExit("yoeopen", 0);
    return statusOk;
  }
  if (t) undoOpen(t);
  traceExit("yoeopen", rc);
  if (rc == statusOpenRefused) return rc;
  if (rc != statusAlreadyIssued) hostCall<hostIssueStatus>(0, rc);
  return statusOpenFailed;
}
