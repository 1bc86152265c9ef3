// Information requests on an open table (yoeinfo, one XO_ op per question):
// the core answers from the TableInfo block the open keeps current; a new label becomes the
// descriptor of the point the table is named after.
//
//   int64_t rows = 0;
//   yoeinfo(open, XO_NOBS, &rows);   // -1 before the first row of a read open
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "pieng/picall.h"
#include "pieng/table.h"
#include "support/transcode.h"

// The label as the descriptor of the point; only a table named after one point has a point
// whose descriptor it is, and a table being created takes its descriptor from DESC.
StatusCode setPointLabel(OpenTableBase* open, const char* record) {
  auto* t = static_cast<PIOpenTable*>(open);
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

uint32_t yoeinfo(HostOpenRecord* open, int32_t op, void* buffer) {
  PIOpenTable* t = tableOf(open);
  if (!t) return statusUnsupported;
  return answerInfo(t, op, buffer, piTableSpec);
}
