// Opening a table (yoeopen): the member name picks the table kind (PICONNECTION, PIPOINT,
// PICOMP_SUMMARY, or the values of a point or of a TAGLIST), the data-set options are read,
// the bridge request is filled and executed, and the point's descriptor becomes the label.
// Every way out goes through the core's OpenFrame: a failure takes back everything the open
// made (the bridge's request state, the TAGLIST table, the record) and the option list.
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

// True only for a failed copy: a null text is an option not given, and its null copy is right.
bool textMissing(const char* text, const char16_t* copy) { return text && !copy; }

// The request of a value, summary or write table.
StatusCode fillValueRequest(PIOpenTable* t, TableKind kind) {
  if (StatusCode rc = PrepareTagList(t)) return rc;
  const TableOptions& o = t->options;
  uint32_t mode = t->info.openMode;
  PIRequest& r = t->request;
  r.connection = t->libref->bridgeConnection;
  // Write access decides before the kind does: any open with a write bit gets WRITE_VALUES,
  // whatever the member is. Points and composites share READ_VALUES.
  r.op = (mode & openWriteMask) ? WRITE_VALUES : kind == TableKind::summary ? READ_SUMMARIES : READ_VALUES;
  // The options are gathered as bits. The shift moves the openQuiet bit of the open mode 22 places
  // down onto its place in the request, so a change to either constant has to keep that distance.
  r.flags = (o.select == selectSnapshot ? uint32_t{REQ_SNAPSHOT} : 0u) |
            (o.hideFlags ? uint32_t{REQ_SHORT_COLUMNS} : 0u) | (o.gmt ? uint32_t{REQ_GMT} : 0u) |
            (o.mixed ? uint32_t{REQ_MIXED} : 0u) | ((mode & openQuiet) >> 22);
  r.intervalCount = o.count;
  r.timeType = o.timeType;
  r.calculationBasis = o.calculationBasis;
  r.median = o.median;
  // The result is null both for an absent option and for a failed copy, so the copies are compared
  // with their source texts once all four are made.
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

// requestLive is set only when the bridge call succeeded, and undoOpen frees no request without
// it. On failure the bridge's text is issued here and statusAlreadyIssued returned; under METALIB
// or METASLIB that text is left out and the member's identification goes with statusOpenRefused
// instead.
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

// Counts the entries after the first in a null-terminated list: A, B, C and null give 2; a single
// entry, an empty list and an absent one give 0.
size_t joinedExtra(const PIOpenTable* t) {
  size_t n = 0;
  if (t->joinVariables && t->joinVariables[0])
    for (NameDesc** v = t->joinVariables + 1; *v; ++v) ++n;
  return n;
}

// What the bridge answered: columns, the point's spelling, label and dates.
StatusCode takeAnswer(PIOpenTable* t) {
  const PIRequest& r = t->request;
  // A bridge answer of 5 columns, with the index shown and three join variables, gives 5 + 1 + 2 =
  // 8.
  t->info.variableCount = r.columnCount + (t->options.showIndex ? 1u : 0u) + static_cast<uint32_t>(joinedExtra(t));
  char spelling[spellingBytes + 1];
  // The bridge's spelling replaces the member name if it can be converted and copied. If not, the
  // open goes on with the old name and only a note is issued.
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
  // A full label field is accepted and not treated as a failure: a descriptor longer than
  // labelBytes is cut.
  if (rc != statusOk && rc != statusTranscodeFull) return rc;
  t->info.labelLength = static_cast<uint16_t>(trimmedLength(t->info.label, labelBytes));
  t->info.created = r.creationDate;
  t->info.modified = r.changeDate;
  if (t->info.openMode & openWriteMask)
    t->info.observations = static_cast<int64_t>(static_cast<int32_t>(r.rowCount));
  return statusOk;
}

// What a failed open made beyond the record: the bridge's request state and the TAGLIST table.
void undoOpen(OpenTableBase* open) {
  auto* t = static_cast<PIOpenTable*>(open);
  if (t->requestLive) {
    // Cleared before the call, so a second pass cannot free the request twice. A failure is only
    // reported, and the undoing goes on to the TAGLIST table.
    t->requestLive = 0;
    BridgeCall call(piFreeRequest, t->traceOn != 0);
    boundBridgeVector->FreePIRequest(&t->request, call.status());
    if (!call.done()) call.fail(statusOk);
  }
  closeTagTable(t);
}

}  // namespace

bool webBridge(const PIOpenTable* t) {
  return t && t->libref && t->libref->engine && t->libref->engine->webMode;
}

// Allocates room for the longer of the text and minUnits, plus a terminator, at two bytes a unit:
// 5 characters with minUnits 0 take 12 bytes, with minUnits 80 they take 162. Null means either no
// memory or a failed conversion.
char16_t* bridgeText(const PIOpenTable* t, const char* text, size_t minUnits) {
  const size_t n = std::strlen(text);
  const size_t units = std::max(n, minUnits);
  auto* wide = static_cast<char16_t*>(objCall<poolAlloc>(t->pool, 2 * (units + 1), poolZeroFill));
  if (!wide) return nullptr;
  const auto* nls = contextWord<void* const*>(ctxNlsState);
  const auto* detail = nls ? static_cast<const uint8_t*>(nls[nlsStateDetailWord]) : nullptr;
  const bool multibyteSession = detail && detail[nlsMultibyteOffset] != 0;
  if (multibyteSession && webBridge(t)) {
    // Here each byte becomes a unit of its own, undecoded: the bytes C3 A9 become 00C3 00A9.
    // Without the unsigned cast a signed char would be extended to FFC3. The zero fill has already
    // set the terminator.
    for (size_t i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(text[i]);
    return wide;
  }
  return nativeToWide(text, n, wide, units) == statusOk ? wide : nullptr;
}

// A TAGLIST table rules out a single point even when the member name is of a point kind.
bool namesOnePoint(const PIOpenTable* t) {
  TableKind kind = tableKindOf(t->memberName);
  return (kind == TableKind::point || kind == TableKind::composite) && !t->options.tagListTable;
}

const TableSpec piTableSpec = {0, statusOpenFailed, statusOpenRefused, &undoOpen, &setPointLabel};

// The order matters: the alias is mapped before the name decides the kind, the options are parsed
// before the request that reads them, and the record joins the library's list only after the last
// step that can fail, so a failed open is not left in that list.
uint32_t yoeopen(void* instance, HostOpenRecord* open, MemberRequest* member, void*) {
  OpenFrame frame(piTableSpec, member);
  auto* engine = static_cast<EngineInstance*>(instance);
  LibrefConnection* c = findConnection(engine, reinterpret_cast<const LibrefRequest*>(member));
  if (!c) return frame.leave(statusNoConnection);
  // A library whose connection was deferred is connected here, when a table is first opened.
  if (!c->bridgeConnection)
    if (StatusCode rc = ConnectPILibref(c)) return frame.leave(rc);
  if (!boundBridgeVector) return frame.fail(statusNoBridge);

  const char* name = nullptr;
  uint32_t length = 0;
  if (StatusCode rc = memberNameOf(member, longMemberNames != 0, UINT32_MAX, &name, &length))
    return frame.fail(rc);
  if (!(member->openMode & openCreate))
    if (StatusCode rc = mapAlias(c, &name, &length)) return frame.fail(rc);
  auto* t = static_cast<PIOpenTable*>(frame.allocate(sizeof(PIOpenTable)));
  if (!t) return frame.leave(statusOutOfMemory);  // no record: nothing to say or undo
  t->libref = c;
  if (!(t->memberName = poolStrDup(t->pool, name, length))) return frame.fail(statusOutOfMemory);
  TableKind kind = tableKindOf(t->memberName);
  fillTableInfo(t, member, c, dataSetTypeOf(kind), piTableSpec);
  if (StatusCode rc = ParseTableOptions(t, member)) return frame.fail(rc);

  // A table being created sends no request from here, so its variable count, label and dates are
  // not taken from the bridge.
  if (!(member->openMode & openCreate)) {
    if (StatusCode rc = fillRequest(t, kind)) return frame.fail(rc);
    if (StatusCode rc = execute(t, member)) return frame.fail(rc);
    if (StatusCode rc = takeAnswer(t)) return frame.fail(rc);
  }
  writeBack(t, open, member);
  // The library ends the requests of its tables when it is released before they close.
  t->nextTable = c->tables;
  c->tables = t;
  return frame.succeed();
}
