// Writing points: the host defines a table's variables (yvedefi, yvedefd for each, yvedefe),
// loads the table (yoeload, which creates the point of a new table) and adds observations one
// by one (yoeaddl; yoeupd the same). Each observation goes to the bridge as one row of the
// request's seven write columns. An append open is defined the same way before its load: the
// definitions are the only layout of its row.
//
//   yvedefi(open, 0); yvedefd(open, &timestamp); yvedefd(open, &value); yvedefe(open);
//   yoeload(open);                       // open->observation is now the row to fill
//   ... fill the row ...; yoeaddl(&add);
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "pieng/engine.h"
#include "pieng/picall.h"
#include "pieng/table.h"
#include "support/messages.h"
#include "support/transcode.h"

namespace {

// The write columns, in the order of the request's column descriptors.
enum WriteColumn { colTag, colTimestamp, colValue, colStatus, colQuestionable, colAnnotated, colSubstituted };
constexpr std::string_view WriteColumns[] = {"Tag",          "Timestamp", "Value",      "Status",
                                             "Questionable", "Annotated", "Substituted"};
constexpr uint32_t writeColumnCount = 7;
static_assert(std::size(WriteColumns) == writeColumnCount);

constexpr uint32_t unknownVariableCount = 0xFFFFFFFFu;  // what yoeopen leaves for a create
constexpr uint32_t writeCodeValues = 5;
constexpr double dayLength = 86400.0;
// Host datetimes, seconds from 1960-01-01: 1970-01-01 00:00:00.001 and 9999-12-31 23:59:59.
constexpr double earliestTime = 315619200.001;
constexpr double latestTime = 253717919999.0;
constexpr uint64_t statusTextUnits = columnTextUnits - 1;  // and the NUL


bool isCharacter(const NameDesc* d) { return d->type == nameTypeCharacter || d->type == nameTypeLong; }
bool isNumeric8(const NameDesc* d) { return d->type == nameTypeNumeric && d->length == 8; }
bool isDateOrTimeClass(uint8_t timeClass) { return timeClass >= 15 && timeClass <= 19; }


// A code of its own, without arguments.
void issueCode(StatusCode code) {
  setMessageArgs({});
  hostCall<hostIssueStatus>(0, code);
}

char* poolName(HostPool* pool, const char* text, uint16_t length, bool* failed) {
  if (!text) return nullptr;
  char* copy = poolStrDup(pool, text, length);
  if (!copy) *failed = true;
  return copy;
}

double numberAt(const uint8_t* row, const NameDesc* d) {
  double v;
  std::memcpy(&v, row + d->rowOffset, sizeof v);
  return v;
}

// The refusal of a variable that would be read past the row, with its name, offset and the
// row's length as arguments.
StatusCode refuseOutsideRow(const NameDesc* variable, uint64_t rowLength) {
  const auto offset = static_cast<int32_t>(variable->rowOffset > INT32_MAX ? INT32_MAX : variable->rowOffset);
  const auto length = static_cast<int32_t>(rowLength > INT32_MAX ? INT32_MAX : rowLength);
  char name[256] = {};  // the host's name has no terminator
  if (variable->name) std::memcpy(name, variable->name, std::min<size_t>(variable->nameLength, sizeof name - 1));
  setMessageArgs({textArg(name), intArg(offset), intArg(length)});
  return statusVariableOutsideRow;
}

// Every defined variable is read at its offset: its slot must end within the row.
StatusCode insideRow(const PIOpenTable* t, uint32_t rowLength) {
  for (uint32_t i = 0; i < t->definedCount; ++i) {
    const NameDesc* d = &t->hostColumns[i];
    if (uint64_t{d->rowOffset} + slotBytes(*d) > rowLength) return refuseOutsideRow(d, rowLength);
  }
  return statusOk;
}

// A character variable's value: its bytes without trailing blanks; a long variable's by its
// length field.
std::string_view textAt(const uint8_t* row, const NameDesc* d) {
  const uint8_t* slot = row + d->rowOffset;
  if (d->type != nameTypeLong) {
    const char* bytes = reinterpret_cast<const char*>(slot);
    return {bytes, static_cast<size_t>(trimmedLength(bytes, d->length))};
  }
  const char* bytes = nullptr;
  int32_t length = 0;
  std::memcpy(&bytes, slot, sizeof bytes);
  std::memcpy(&length, slot + 8, sizeof length);
  return bytes && length > 0 ? std::string_view(bytes, static_cast<size_t>(length)) : std::string_view();
}

// A text value into a write column, cut to limit UTF-16 units; a cut is counted for the note at
// close, its length in UTF-16 units as the read side counts it.
StatusCode putText(PIOpenTable* t, std::string_view value, char16_t* target, uint64_t limit) {
  StatusCode rc = nativeToWide(value.data(), value.size(), target, statusTextUnits);
  if (rc != statusOk && rc != statusTranscodeFull) return rc;
  auto units = static_cast<uint64_t>(wideLength(target));
  if (rc == statusOk && units <= limit) return statusOk;
  uint64_t cut = units < limit ? units : limit;
  if (cut > 0 && target[cut - 1] >= 0xD800 && target[cut - 1] <= 0xDBFF) --cut;  // no half pair
  target[cut] = 0;
  noteTextCut(t, units);
  return statusOk;
}

// A time as written: days of a date variable become seconds, and the archive's range is kept.
StatusCode writtenTime(const NameDesc* d, double* time) {
  if (d->timeClass == timeClassDate) *time *= dayLength;
  if (!(*time > earliestTime)) return statusTimeTooEarly;
  if (*time > latestTime) return statusTimeTooLate;
  return statusOk;
}

// One observation into the write columns; 0 or the code that refuses it.
StatusCode fillWriteColumns(PIOpenTable* t, PIColumnDesc* c) {
  auto* row = static_cast<const uint8_t*>(t->info.rowBuffer);
  NameDesc* const* v = t->hostColumnList;

  c[colTag].text[0] = 0;
  std::u16string_view ok = u"OK";
  ok.copy(c[colStatus].text, ok.size());
  c[colStatus].text[ok.size()] = 0;
  c[colQuestionable].number = c[colAnnotated].number = c[colSubstituted].number = 0;

  double time = numberAt(row, v[colTimestamp]);
  if (!std::isfinite(time)) return statusTimestampMissing;
  if (StatusCode rc = writtenTime(v[colTimestamp], &time)) return rc;
  c[colTimestamp].number = time;

  const NameDesc* value = v[colValue];
  if (isCharacter(value)) {
    if (StatusCode rc = putText(t, textAt(row, value), c[colValue].text, t->options.dbmaxText)) return rc;
  } else {
    double number = numberAt(row, value);
    if (t->writeValueClass == PI_CLASS_TIMESTAMP && std::isfinite(number))
      if (StatusCode rc = writtenTime(value, &number)) return rc;
    c[colValue].number = number;
  }

  if (const NameDesc* status = v[colStatus]) {
    if (isCharacter(status)) {
      std::string_view text = textAt(row, status);
      if (!text.empty())
        if (StatusCode rc = putText(t, text, c[colStatus].text, statusTextUnits)) return rc;
    } else if (numberAt(row, status) == 0) {
      std::u16string_view bad = u"Bad";
      bad.copy(c[colStatus].text, bad.size());
      c[colStatus].text[bad.size()] = 0;
    }
  }
  if (const NameDesc* questionable = v[colQuestionable]) {
    double number = numberAt(row, questionable);
    if (std::isfinite(number)) c[colQuestionable].number = number != 0 ? 1 : 0;
  }
  // Annotated and Substituted are the archive's to set: they stay 0.
  return statusOk;
}

}  // namespace

uint32_t yvedefi(HostOpenRecord* open, uint32_t mode) {
  traceEnter("yvedefi");
  PIOpenTable* t = tableOf(open);
  if (!t) return statusOutOfMemory;
  uint32_t announced = open->variableCount;
  // A host that never replaced the open's unknown count gets room for the write columns.
  uint32_t capacity = announced == unknownVariableCount ? writeColumnCount : announced;
  if (capacity == 0) capacity = 1;
  t->hostColumns = static_cast<NameDesc*>(
      objCall<poolAlloc>(t->pool, uint64_t{capacity} * sizeof(NameDesc), poolZeroFill));
  t->hostColumnList = static_cast<NameDesc**>(
      objCall<poolAlloc>(t->pool, writeColumnCount * sizeof(NameDesc*), poolZeroFill));
  t->variableCapacity = t->hostColumns ? capacity : 0;
  t->columnListCapacity = t->hostColumnList ? writeColumnCount : 0;
  t->definedCount = 0;
  t->writeValueClass = PI_CLASS_UNKNOWN;
  // A buffer made for an earlier definition is too small for a later one.
  t->info.rowBuffer = nullptr;
  t->rowBufferBytes = 0;
  t->info.rowLength = 0;
  open->observationLength = 0;
  if (!t->hostColumns || !t->hostColumnList) return statusOutOfMemory;
  return mode & defineModeBit3 ? statusDefineModeBit3 : statusOk;
}

uint32_t yvedefd(HostOpenRecord* open, const NameDesc* variable) {
  traceEnter("yvedefd");
  PIOpenTable* t = tableOf(open);
  if (!t || !t->hostColumns || !t->hostColumnList || !variable) return statusOutOfMemory;
  if (t->definedCount >= t->variableCapacity) {
    const auto announced = static_cast<int32_t>(t->variableCapacity);
    setMessageArgs({intArg(announced)});
    return statusTooManyVariables;
  }
  // The variables may lie in the row in any order: where each lies is checked once the row's
  // length is known (insideRow); here only the length itself must stay countable.
  uint64_t rowEnd = open->observationLength + slotBytes(*variable);
  if (rowEnd > UINT32_MAX) return refuseOutsideRow(variable, rowEnd);

  NameDesc* d = &t->hostColumns[t->definedCount];
  *d = *variable;
  bool failed = false;
  d->name = poolName(t->pool, variable->name, variable->nameLength, &failed);
  d->label = poolName(t->pool, variable->label, variable->labelLength, &failed);
  d->format = poolName(t->pool, variable->format, variable->formatNameLength, &failed);
  d->informat = poolName(t->pool, variable->informat, variable->informatNameLength, &failed);
  if (failed) return statusOutOfMemory;
  if (d->timeClass == timeClassNone && d->format)
    d->timeClass = static_cast<uint8_t>(FormatCategory(d->format));

  const char* name = d->name ? d->name : "";
  size_t nameLength = d->name ? d->nameLength : 0;
  if (sameNoCase(name, nameLength, "Timestamp_GMT")) nameLength = WriteColumns[colTimestamp].size();
  if (d->label && d->labelLength > 0) {
    setMessageArgs({textArg(name, nameLength)});
    hostCall<hostIssueStatus>(0, noteLabelIgnored);
  }
  for (uint32_t j = 0; j < writeColumnCount; ++j)
    if (sameNoCase(name, nameLength, WriteColumns[j])) t->hostColumnList[j] = d;

  open->observationLength = static_cast<uint32_t>(rowEnd);
  if (open->descriptors) open->descriptors[t->definedCount] = d;
  ++t->definedCount;
  return statusOk;
}

uint32_t yvedefe(HostOpenRecord* open) {
  traceEnter("yvedefe");
  PIOpenTable* t = tableOf(open);
  NameDesc* const* v = t ? t->hostColumnList : nullptr;
  const NameDesc* timestamp = v ? v[colTimestamp] : nullptr;
  const NameDesc* value = v ? v[colValue] : nullptr;
  const NameDesc* questionable = v ? v[colQuestionable] : nullptr;
  bool writable = timestamp && value && isNumeric8(timestamp) &&
                  (value->type == nameTypeNumeric || isCharacter(value)) &&
                  (!questionable || isNumeric8(questionable));
  if (!writable) {
    if (!(t && webBridge(t))) issueCode(statusVariablesNotWritable);
    return statusNotWritable;
  }
  if (StatusCode rc = insideRow(t, open->observationLength)) return rc;
  if (!isDateOrTimeClass(timestamp->timeClass)) issueCode(noteTimestampWithoutTimeFormat);
  t->writeValueClass = isCharacter(value)                         ? PI_CLASS_STRING
                       : isDateOrTimeClass(value->timeClass) ? PI_CLASS_TIMESTAMP
                                                                  : PI_CLASS_NUMERIC;
  return statusOk;
}

uint32_t yvenamf(void*) {
  traceEnter("yvenamf");
  return statusOk;
}

uint32_t yoeload(HostOpenRecord* open) {
  traceEnter("yoeload");
  PIOpenTable* t = tableOf(open);
  if (!t) return statusOutOfMemory;
  // The host may have changed the length since yvedefe: the buffer is made for this one.
  if (t->hostColumns)
    if (StatusCode rc = insideRow(t, open->observationLength)) return rc;
  t->info.rowLength = open->observationLength;
  uint64_t bytes = t->info.rowLength > 8 ? t->info.rowLength : 8;
  t->info.rowBuffer = objCall<poolAlloc>(t->pool, bytes, poolZeroFill);
  open->observation = t->info.rowBuffer;
  if (!t->info.rowBuffer) return statusOutOfMemory;
  t->rowBufferBytes = static_cast<uint32_t>(bytes);
  if (!(t->info.openMode & openCreate)) return statusOk;
  if (!boundBridgeVector || !t->libref) return statusNoBridge;

  PIRequest& r = t->request;
  r.connection = t->libref->bridgeConnection;
  r.op = CREATE_TAG;
  r.flags = t->options.gmt ? uint32_t{REQ_GMT} : 0u;
  r.tagName = t->memberName ? bridgeText(t, t->memberName, tagBufferUnits) : nullptr;
  r.descriptor = t->options.description ? bridgeText(t, t->options.description, 0) : nullptr;
  r.valueClass = t->writeValueClass;
  if ((t->memberName && !r.tagName) || (t->options.description && !r.descriptor)) {
    issueCode(statusOutOfMemory);
    return statusNotWritable;
  }

  BridgeCall call(piExecuteCreate);
  boundBridgeVector->ExecutePIRequest(&r, call.status());
  if (!call.done()) return call.fail(statusNotWritable);
  t->info.observations = 0;
  return statusOk;
}

uint32_t yoeaddl(HostAddRequest* request) {
  PIOpenTable* t = tableOf(request ? request->open : nullptr);
  if (!t) return statusNoWriteColumns;
  traceRowEnter(++t->rowTraceCount, "yoeaddl");
  PIRequest& r = t->request;
  // Columns 0 to 6 are written whatever the bridge said it made: fewer are refused.
  if (!r.columns || r.columnCount < writeColumnCount || !t->info.rowBuffer) return statusNoWriteColumns;
  if (t->writeValueClass == PI_CLASS_UNKNOWN || !boundBridgeVector) return statusNotWritable;
  if (StatusCode rc = fillWriteColumns(t, r.columns)) return rc;

  r.writeCode = writeCodeValues;
  BridgeCall call(piWriteRow);
  boundBridgeVector->WriteToPIRequest(&r, call.status());
  if (call.done(call.statusEmpty(), ++t->readTraceCount)) {
    ++t->rowsRead;
    ++t->rowsWritten;
    ++t->info.observations;
    return statusOk;
  }
  // The archive's word for a time before its start.
  if (std::u16string_view(call.text()) == u"@MIN") return statusTimeTooEarly;
  return call.fail(statusWriteFailed);
}

uint32_t yoeupd(HostAddRequest* request) {
  traceEnter("yoeupd");
  return yoeaddl(request);
}
