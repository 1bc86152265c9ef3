// Information requests on an open table (yoeinfo, one XO_ op per question; yoeinfs, yoeinfr):
// answers from the TableInfo block the open keeps current, and the few settings the host may
// change. A new label becomes the descriptor of the point the table is named after.
//
//   int64_t rows = 0;
//   yoeinfo(open, XO_NOBS, &rows);   // -1 before the first row of a read open
#include <cstddef>
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "pieng/picall.h"
#include "pieng/table.h"
#include "support/transcode.h"

namespace {

enum class Action { copy, memLong, setAll, setType, setLabel, setShare, refuse };

struct InfoSpec {
  int32_t op;
  const char* name;
  Action action;
  size_t offset;  // copy: where the answer lies in TableInfo
  size_t bytes;   // copy: its size
};

constexpr InfoSpec infoSpecs[] = {
    {XO_ALL, "XO_ALL", Action::copy, 0, sizeof(TableInfo)},
    {XO_NOBS, "XO_NOBS", Action::copy, offsetof(TableInfo, observations), 8},
    {XO_NLOBS, "XO_NLOBS", Action::copy, offsetof(TableInfo, observations), 8},
    {XO_NDEL, "XO_NDEL", Action::copy, offsetof(TableInfo, deletedCount), 8},
    {XO_CRDTE, "XO_CRDTE", Action::copy, offsetof(TableInfo, created), 8},
    {XO_MODDTE, "XO_MODDTE", Action::copy, offsetof(TableInfo, modified), 8},
    {XO_LREC, "XO_LREC", Action::copy, offsetof(TableInfo, rowLength), 4},
    {XO_LRID, "XO_LRID", Action::copy, offsetof(TableInfo, recordId), 4},
    {XO_LIB, "XO_LIB", Action::copy, offsetof(TableInfo, librefName), 8},
    {XO_MEM, "XO_MEM", Action::copy, offsetof(TableInfo, memberNameLength), memberNameRecordBytes},
    {XO_TYPE, "XO_TYPE", Action::copy, offsetof(TableInfo, dataSetType), 8},
    {XO_LABEL, "XO_LABEL", Action::copy, offsetof(TableInfo, labelLength), labelRecordBytes},
    {XO_MODE, "XO_MODE", Action::copy, offsetof(TableInfo, openMode), 4},
    {XO_ENGINE, "XO_ENGINE", Action::copy, offsetof(TableInfo, engineName), 8},
    {XO_RADIX, "XO_RADIX", Action::copy, offsetof(TableInfo, radix), 4},
    {XO_SALL, "XO_SALL", Action::setAll, 0, 0},
    {XO_STYPE, "XO_STYPE", Action::setType, 0, 0},
    {XO_SLABEL, "XO_SLABEL", Action::setLabel, 0, 0},
    {XO_SHR, "XO_SHR", Action::copy, offsetof(TableInfo, shareMode), 8},
    {XO_SSHR, "XO_SSHR", Action::setShare, 0, 0},
    {XO_RCA, "XO_RCA", Action::copy, offsetof(TableInfo, rowBuffer), 8},
    {XO_AUDITINFO, "XO_AUDITINFO (unsupported)", Action::refuse, 0, 0},
    {XO_NUMVARS, "XO_NUMVARS", Action::copy, offsetof(TableInfo, variableCount), 4},
    {XO_FILE_CEICODE, "XO_FILE_CEICODE (unsupported)", Action::refuse, 0, 0},
    {XO_FILE_REQ_VECTOR, "XO_FILE_REQ_VECTOR (unsupported)", Action::refuse, 0, 0},
    {XO_MAPINFO, "XO_MAPINFO (unsupported)", Action::refuse, 0, 0},
    {XO_XATTRINFO, "XO_XATTRINFO (unsupported)", Action::refuse, 0, 0},
    {XO_MEMLONG, "XO_MEMLONG", Action::memLong, 0, 0},
};

// The long member name record, or the short name as one when there is no long name.
void memberLong(const TableInfo& info, char* out) {
  std::memset(out, 0, memberLongRecordBytes);
  if (info.longName && info.longNameLength != 0) {
    std::memcpy(out, reinterpret_cast<const char*>(&info) + offsetof(TableInfo, longNameLength), memberLongRecordBytes);
    return;
  }
  const char* name = info.memberName;
  std::memcpy(out, &info.memberNameLength, sizeof info.memberNameLength);
  std::memcpy(out + 8, &name, sizeof name);
}

// The label as the descriptor of the point; only a table named after one point has a point
// whose descriptor it is, and a table being created takes its descriptor from DESC.
StatusCode setLabel(PIOpenTable* t, const char* record) {
  uint16_t length = 0;
  std::memcpy(&length, record, sizeof length);
  if (!namesOnePoint(t)) return statusOk;
  if (!t->request.currentPoint && (t->info.openMode & openCreate)) return statusOk;
  char16_t text[labelUnits + 1];
  size_t bytes = length > labelBytes ? labelBytes : length;
  if (StatusCode rc = nativeToWide(record + 2, bytes, text, labelUnits)) return rc;
  BridgeCall call(piSetTagDescriptor, t->traceOn != 0);
  boundBridgeVector->SetTagDescriptor(&t->request, text, call.status());
  if (!call.done()) return call.fail(statusLabelRefused);
  return statusOk;
}

StatusCode answer(PIOpenTable* t, const InfoSpec& spec, void* buffer) {
  TableInfo& info = t->info;
  auto* bytes = static_cast<char*>(buffer);
  switch (spec.action) {
    case Action::copy:
      std::memcpy(buffer, reinterpret_cast<const char*>(&info) + spec.offset, spec.bytes);
      return statusOk;
    case Action::memLong:
      memberLong(info, bytes);
      return statusOk;
    case Action::setAll:
      std::memcpy(info.dataSetType, bytes + offsetof(TableInfo, dataSetType), sizeof info.dataSetType);
      return setLabel(t, bytes + offsetof(TableInfo, labelLength));
    case Action::setType:
      std::memcpy(info.dataSetType, bytes, sizeof info.dataSetType);
      return statusOk;
    case Action::setLabel:
      return setLabel(t, bytes);
    case Action::setShare:
      std::memcpy(&info.shareMode, bytes, sizeof info.shareMode);
      return statusOk;
    default:
      return statusUnsupported;
  }
}

}  // namespace

uint32_t yoeinfo(HostOpenRecord* open, int32_t op, void* buffer) {
  auto* t = static_cast<PIOpenTable*>(open ? open->handle : nullptr);
  if (!t) return statusUnsupported;
  const InfoSpec* spec = nullptr;
  for (const InfoSpec& s : infoSpecs)
    if (s.op == op) spec = &s;
  if (!spec) {
    if (routinesTraced(t)) hostCall<hostTrace>(ZOV_TRACE_PREFIX "Enter  %s %d", "yoeinfo, op (unsupported):", op);
    return statusUnsupported;
  }
  StatusCode rc = spec->action == Action::refuse || buffer ? answer(t, *spec, buffer) : statusUnsupported;
  if (routinesTraced(t)) hostCall<hostTrace>(ZOV_TRACE_PREFIX "Exit   %s %s", "yoeinfo, op: ", spec->name);
  return rc;
}

uint32_t yoeinfs(void*, uint64_t* out) {
  traceEnter("yoeinfs");
  if (out) *out = 0;
  return statusOk;
}

uint32_t yoeinfr(void*) {
  traceEnter("yoeinfr");
  return statusOk;
}
