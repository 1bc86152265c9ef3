// The host-record side of an open table: the open frame, TableInfo, host columns, row fields,
// positioning and information requests, for both engines.
#include "support/opentable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame/module.h"
#include "support/session.h"
#include "support/trace.h"
#include "support/transcode.h"

// ---- opening --------------------------------------------------------------------------------

void releaseTableOptions(MemberRequest* member) {
  if (!member) return;
  OptionNode* list = member->options;
  // The request forgets its list before the pool goes, so a second call does nothing. OpenFrame
  // relies on this: leave and undo release the options, and its destructor does so again.
  member->options = nullptr;
  if (list && list->pool) hostCall<hostPoolDelete>(list->pool);
}

OpenFrame::OpenFrame(const TableSpec& tables, MemberRequest* member)
    : spec_(tables), member_(member), traceOn_(!(member->openMode & openQuiet)) {
  if (traceOn_) traceEnter("yoeopen");
}

OpenFrame::~OpenFrame() { releaseTableOptions(member_); }

// Takes the zero-filled record from the member's pool and remembers it with its size, so that undo
// can give it back until succeed lets go of it. NULL when the request has no pool or the pool no
// room.
OpenTableBase* OpenFrame::allocate(size_t bytes) {
  HostPool* pool = member_->pool;
  auto* t = pool ? static_cast<OpenTableBase*>(objCall<poolAlloc>(pool, bytes, poolZeroFill)) : nullptr;
  if (!t) return nullptr;
  record_ = t;
  recordBytes_ = bytes;
  t->pool = pool;
  t->traceOn = traceOn_ ? 1 : 0;
  // A bytewise copy: its options pointer is not cleared by releaseTableOptions, so it must not be
  // followed once the options are released.
  std::memcpy(&t->memberCopy, member_, sizeof t->memberCopy);
  return t;
}

// Ends an open without touching a record, tracing an exit or issuing a message; the code goes back
// as given.
uint32_t OpenFrame::leave(StatusCode code) {
  releaseTableOptions(member_);
  return code;
}

void OpenFrame::undo() {
  releaseTableOptions(member_);
  if (OpenTableBase* t = record_) {
    // Cleared first, so that a repeated undo finds nothing. The engine's undoOpen then runs while
    // the record can still be read, and the memory goes back last, with the size it was taken
    // with.
    record_ = nullptr;
    if (spec_.undoOpen) spec_.undoOpen(t);
    objCall<poolRelease>(t->pool, t, recordBytes_, 0u);
  }
}

// Undoes the open and returns the code itself, issuing nothing, where fail issues it and answers
// with the engine's openFailed.
uint32_t OpenFrame::abandon(StatusCode code) {
  undo();
  traceExit("yoeopen", code);
  return code;
}

uint32_t OpenFrame::fail(StatusCode code) {
  undo();
  traceExit("yoeopen", code);
  // The engine's passThrough code reaches the host unchanged and without a message; a passThrough
  // of 0 turns this off. Other codes become openFailed, after being issued unless their messages
  // are out already.
  if (spec_.passThrough && code == spec_.passThrough) return code;
  if (code != statusAlreadyIssued) hostCall<hostIssueStatus>(0, code);
  return spec_.openFailed;
}

uint32_t OpenFrame::succeed() {
  // The record now outlives the frame: undo no longer sees it, while the destructor still releases
  // the member's options.
  record_ = nullptr;
  if (traceOn_) traceExit("yoeopen", statusOk);
  return statusOk;
}

namespace {
constexpr char dataMemberType[] = "DATA    ";
}

void fillTableInfo(OpenTableBase* t, const MemberRequest* m, const LibraryBase* library,
                   const char dataSetType[8], const TableSpec& spec) {
  TableInfo& info = t->info;
  std::memcpy(info.librefName, library->librefName, 8);
  info.memberNameLength = m->memberNameLength;
  std::memcpy(info.memberName, m->memberName, sizeof info.memberName);
  info.longNameLength = m->longNameLength;
  // Only the pointer is copied, so the long name's text must stay in place as long as the record
  // is asked for it.
  info.longName = m->longName;
  std::memcpy(info.memberType, dataMemberType, 8);
  info.field72 = 0;
  info.field80 = 2147483647;
  info.openMode = m->openMode;
  std::memcpy(info.engineName, library->engine->engineName, 8);
  // The missing value is copied as bits, so that no floating-point step can change its pattern.
  std::memcpy(&info.created, &hostMissingBits, 8);
  std::memcpy(&info.modified, &hostMissingBits, 8);
  info.variableCount = 0xFFFFFFFFu;
  info.recordId = spec.recordId;
  std::memcpy(info.dataSetType, dataSetType, 8);
  std::memset(info.label, ' ', sizeof info.label);
  info.labelLength = 0;
  info.observations = -1;
  std::memcpy(&info.shareMode, m->shareWord, 8);
}

// Hands the finished TableInfo back to the host, so it must run after the engine has set the
// label, type and variable count: those are copied by value and later changes do not reach the
// host's records.
void writeBack(OpenTableBase* t, HostOpenRecord* open, MemberRequest* m) {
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
  // These two are addresses inside the record, not copies: the host sees later changes of the
  // counts, and the record must stay in place while the host uses them.
  open->observations = &t->info.observations;
  open->deletedCount = &t->info.deletedCount;
}

// ---- host columns --------------------------------------------------------------------------

namespace {
constexpr char datetimeFormat[] = "DATETIME";
constexpr char characterFormat[] = "$";
constexpr size_t columnNameBytes = 32;
constexpr uint32_t formatWidthMax = 32767;
}  // namespace

// Makes room for n descriptors and n pointers, keeping arrays that are large enough. A larger
// array starts zeroed, without the old contents. With n = 0 one element is allocated but a
// capacity of 0 is noted, so the NULL test at the end still means that memory ran out.
StatusCode allocateHostColumns(OpenTableBase* t, HostOpenRecord* open, uint32_t n) {
  const uint64_t room = n ? n : 1;
  if (!t->hostColumnList && open->descriptors) {
    t->hostColumnList = open->descriptors;
    t->columnListCapacity = hostListCapacity;
  }
  // The list is the host's to read: from the pool its record names for it, else the open's.
  HostPool* listPool = open->pool ? open->pool : t->pool;
  // The host's own list is used while n fits its capacity; beyond that a new one replaces it in
  // the table record only, open->descriptors being left as it is.
  if (!t->hostColumnList || t->columnListCapacity < n) {
    t->hostColumnList = static_cast<NameDesc**>(objCall<poolAlloc>(listPool, room * sizeof(NameDesc*), poolZeroFill));
    t->columnListCapacity = t->hostColumnList ? n : 0;
  }
  if (!t->hostColumns || t->variableCapacity < n) {
    t->hostColumns = static_cast<NameDesc*>(objCall<poolAlloc>(t->pool, room * sizeof(NameDesc), poolZeroFill));
    t->variableCapacity = t->hostColumns ? n : 0;
  }
  return t->hostColumnList && t->hostColumns ? statusOk : statusOutOfMemory;
}

StatusCode columnNameCopy(HostPool* pool, const char16_t* name, size_t units, const char** copy) {
  char text[columnNameBytes + 1];
  size_t n = 0;
  while (n < units && name[n]) ++n;
  StatusCode rc = wideToNative(name, n, text, columnNameBytes);
  // A name that does not fit is accepted cut: 40 ASCII characters give the first 32. Other
  // conversion failures leave *copy untouched.
  if (rc != statusOk && rc != statusTranscodeFull) return rc;
  *copy = poolStrDup(pool, text, static_cast<uint32_t>(std::strlen(text)));
  return *copy ? statusOk : statusOutOfMemory;
}

// Copies the descriptor's final place and size into the host's variable map, so the descriptor
// must be laid out first. A column without a map entry is passed over.
void ColumnLayout::mapColumn(const NameDesc* d) const {
  if (VariableMapEntry* e = entry(d->columnNumber)) {
    e->type = d->type;
    e->rowOffset = d->rowOffset;
    // A long value's size is in longBytes, since its row slot holds just a pointer and a length.
    e->length = d->type == nameTypeLong ? d->longBytes : d->length;
    e->flags |= varMapDescribed;
  }
}

HostChoice ColumnLayout::choice(const NameDesc* d) const {
  VariableMapEntry* e = entry(d->columnNumber);
  if (!select || !e) return HostChoice::wanted;
  // The selector gets the whole map and may mark the entry, which is why the flags are read only
  // after this call. A negative answer means left, whatever the flags say.
  if (select(context, d->name, d->nameLength, open->variableMap, static_cast<int32_t>(d->columnNumber)) < 0)
    return HostChoice::left;
  if (e->flags & varMapUnwanted) return HostChoice::unwanted;
  e->flags |= varMapDescribed;
  return HostChoice::wanted;
}

void describeNumeric(ColumnLayout& l, NameDesc* d, const char* name, uint32_t column) {
  *d = NameDesc{};
  fillNameDesc(d, name, nullptr, column, l.offset, nameTypeNumeric, timeClassNone, 8, nullptr, 0, 0, 1, nullptr, 0, 0);
}

void describeDatetime(ColumnLayout& l, NameDesc* d, const char* name, uint32_t column) {
  *d = NameDesc{};
  // A datetime is an eight-byte number of class datetime, shown and read as DATETIME22.3.
  fillNameDesc(d, name, nullptr, column, l.offset, nameTypeNumeric, timeClassDatetime, 8, datetimeFormat, 22, 3, 0,
               datetimeFormat, 22, 3);
}

void describeCharacter(ColumnLayout& l, NameDesc* d, const char* name, uint32_t column, uint32_t length,
                       bool mayBeLong) {
  *d = NameDesc{};
  // Only the format width is capped: a length of 70000 keeps its 70000 bytes but gets width 32767,
  // where a plain cast to 16 bits would give 4464.
  auto width = static_cast<uint16_t>(std::min(length, formatWidthMax));
  fillNameDesc(d, name, nullptr, column, l.offset, nameTypeCharacter, timeClassNone, length, characterFormat, width,
               0, 0, characterFormat, width, 0);
  // Comes after fillNameDesc, because it replaces the character type set there and lays the column
  // out anew, with the running total of long bytes.
  if (mayBeLong && l.longCharacters()) {
    d->type = nameTypeLong;
    layoutNameDesc(d, static_cast<int32_t>(length), &l.longTotal);
  }
}

// ---- rows ----------------------------------------------------------------------------------

void setLongSlot(char* row, const NameDesc* d, char* value, uint32_t length) {
  // The slot takes the value's address, not its text, so the text must stay put while the row is
  // in use. memcpy is used because row offsets need not be aligned.
  std::memcpy(row + d->rowOffset, &value, sizeof value);
  std::memcpy(row + d->longSlotOffset, &length, sizeof length);
}

// Units before the first NUL, or capacity when there is none; callers take a result equal to
// capacity as an unterminated text.
size_t boundedTextLength(const char16_t* text, size_t capacity) {
  size_t n = 0;
  while (n < capacity && text[n]) ++n;
  return n;
}

// Converts without a table record: unlike storeText it counts no cuts and passes
// statusTranscodeFull on to the caller.
StatusCode textIntoField(const char16_t* text, size_t units, size_t capacity, char* field, uint32_t bytes,
                         uint32_t* length) {
  // A text that fills its whole array has no NUL: it is read no further than that array.
  if (units >= capacity) units = std::min(units, columnTextUnitsMax);
  return wideToNativeField(text, units, field, bytes, length);
}

// Converts one text into field, which may be the column's place in the row, its long value or a
// buffer elsewhere. A cut text still gives statusOk; it is counted through noteTextCut only if the
// row keeps it.
StatusCode storeText(OpenTableBase* t, const char16_t* text, size_t capacity, const NameDesc* d, char* row,
                     char* field, uint32_t* length) {
  bool isLong = d->type == nameTypeLong;
  uint32_t bytes = isLong ? d->longBytes : d->length;
  char* longValue = isLong ? static_cast<char*>(t->longValueArea) + d->longOffset : nullptr;
  // A long column's text cannot go into its row slot. The slot is first pointed at the long value
  // with length 0, so that an empty or failed text leaves a valid empty slot, and the text is sent
  // to the long area.
  if (isLong && field == row + d->rowOffset) {
    setLongSlot(row, d, longValue, 0);
    field = longValue;
  }
  size_t units = boundedTextLength(text, capacity);
  if (units >= capacity) units = std::min(units, columnTextUnitsMax);
  // Without room for the memos the conversion goes on without them, and the next text tries the
  // allocation again.
  if (!t->textMemos && t->pool)
    t->textMemos = static_cast<ColumnTextMemo*>(
        objCall<poolAlloc>(t->pool, columnTextMemos * sizeof(ColumnTextMemo), poolZeroFill));
  // Column numbers start at 1: column 64 takes the last memo, 65 has none. A number of 0 wraps to
  // a huge index and also goes without.
  const uint32_t column = d->columnNumber - 1;
  StatusCode rc = t->textMemos && column < columnTextMemos
                      ? wideToNativeField(&t->textMemos[column], d, text, units, field, bytes, length)
                      : wideToNativeField(text, units, field, bytes, length);
  // Only a value the row keeps counts as cut.
  bool kept = field == row + d->rowOffset || field == longValue;
  if (rc == statusTranscodeFull && kept) {
    noteTextCut(t, units);
  } else if (rc != statusOk && rc != statusTranscodeFull) {
    return rc;
  }
  // The true length is known only after conversion. An empty text needs no update, as a redirected
  // slot already says 0.
  if (field == longValue && *length) setLongSlot(row, d, longValue, *length);
  return statusOk;
}

void noteTextCut(OpenTableBase* t, size_t units) {
  ++t->truncatedValues;
  // rowsRead counts rows already delivered, so a cut after four rows lies in row 5. Rows thus
  // start at 1, which leaves 0 free to mean none; rowsRead must not be raised before the row's
  // texts are stored.
  if (t->firstTruncatedRow == 0) t->firstTruncatedRow = t->rowsRead + 1;
  t->longestTruncated = std::max(t->longestTruncated, static_cast<uint32_t>(units));
}

double columnTime(double seconds, const NameDesc* d) {
  // A date column counts days: 172800 seconds become 2, and 129600 become 1.5, as no rounding is
  // done. Non-finite values skip the division so that a missing value keeps its bits.
  return d->timeClass == timeClassDate && std::isfinite(seconds) ? seconds / daySeconds : seconds;
}

// The cut counters go back together with rowsRead, since firstTruncatedRow is counted from it; a
// later reportTextsCut covers only rows read after this call.
void resetReadCounters(OpenTableBase* t) {
  t->rowsRead = 0;
  t->firstTruncatedRow = 0;
  t->truncatedValues = 0;
  t->longestTruncated = 0;
  t->rowTraceCount = 0;
  t->readTraceCount = 0;
}

void reportTextsCut(const OpenTableBase* t) {
  if (!t->truncatedValues) return;
  auto count = static_cast<int64_t>(t->truncatedValues);
  auto first = static_cast<int64_t>(t->firstTruncatedRow);
  auto longest = static_cast<int32_t>(t->longestTruncated);
  setMessageArgs({int64Arg(count), int64Arg(first), intArg(longest)});
  hostCall<hostIssueStatus>(0, noteTextsCut);
}

StatusCode positionTable(OpenTableBase* t, uint32_t op, const PositionRules& rules) {
  // Counts the call before op is looked up, so t must not be NULL even for an unknown op.
  traceRowEnter(++t->rowTraceCount, "yoepnt");
  const PositionOp* spec = nullptr;
  for (size_t i = 0; i < rules.count; ++i)
    if (rules.ops[i].op == op) spec = &rules.ops[i];
  if (!spec) {
    if (routinesTraced())
      hostCall<hostTrace>(ZOV_TRACE_PREFIX "Enter  %s %d", rules.unknownText, static_cast<int32_t>(op));
    return rules.unknownResult;
  }
  // The engine's rewind decides the result only for an op that rewinds and when the engine has
  // one; otherwise the table's fixed result is the answer.
  StatusCode rc = spec->rewinds && rules.rewind ? rules.rewind(t) : spec->result;
  if (routinesTraced(t)) hostCall<hostTrace>(ZOV_TRACE_PREFIX "Exit   %s %s", rules.namedText, spec->name);
  return rc;
}

void reopenTable(OpenTableBase* t, uint32_t mode) {
  traceEnter("yoeropn");
  // Only the request copy takes the new mode; info.openMode, which answers XO_MODE, keeps the mode
  // of the open.
  if (t) t->memberCopy.openMode = mode;
}

void traceNote(OpenTableBase* countOn) {
  // With a table the call shares rowTraceCount with positionTable, so both use up the same count.
  if (countOn)
    traceRowEnter(++countOn->rowTraceCount, "yoenote");
  else
    traceEnter("yoenote");
}

// ---- information requests ------------------------------------------------------------------

namespace {

enum class Action { copy, memLong, setAll, setType, setLabel, setShare, refuse };

// One information request: copy entries are answered from offset and bytes alone, the others by
// their own branch in answer.
struct InfoSpec {
  int32_t op;
  const char* name;
  Action action;
  size_t offset;  // copy: where the answer lies in TableInfo
  size_t bytes;   // copy: its size
};

// Copies longer than one field, such as XO_MEM and XO_LABEL, start at the length and run on into
// the text, so they depend on the field order of TableInfo. The host's buffer must hold the full
// size listed, as no size is passed in.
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
    // Length and pointer are taken in one copy, which needs longName to lie behind longNameLength
    // as the record expects.
    std::memcpy(out, reinterpret_cast<const char*>(&info) + offsetof(TableInfo, longNameLength), memberLongRecordBytes);
    return;
  }
  const char* name = info.memberName;
  std::memcpy(out, &info.memberNameLength, sizeof info.memberNameLength);
  // The pointer goes 8 bytes in, behind the length and zeroed padding. It points into the
  // TableInfo itself, so the answer is good only while the table record exists.
  std::memcpy(out + 8, &name, sizeof name);
}

StatusCode answer(OpenTableBase* t, const InfoSpec& spec, void* buffer, const TableSpec& tables) {
  TableInfo& info = t->info;
  auto* bytes = static_cast<char*>(buffer);
  switch (spec.action) {
    case Action::copy:
      std::memcpy(buffer, reinterpret_cast<const char*>(&info) + spec.offset, spec.bytes);
      return statusOk;
    case Action::memLong:
      memberLong(info, bytes);
      return statusOk;
    // The buffer is read as a whole TableInfo, but only its data set type and label are taken.
    // Without a setLabel routine the type is still stored and the answer is statusOk, whereas
    // XO_SLABEL alone is then unsupported.
    case Action::setAll:
      std::memcpy(info.dataSetType, bytes + offsetof(TableInfo, dataSetType), sizeof info.dataSetType);
      return tables.setLabel ? tables.setLabel(t, bytes + offsetof(TableInfo, labelLength)) : statusOk;
    case Action::setType:
      std::memcpy(info.dataSetType, bytes, sizeof info.dataSetType);
      return statusOk;
    case Action::setLabel:
      return tables.setLabel ? tables.setLabel(t, bytes) : statusUnsupported;
    case Action::setShare:
      std::memcpy(&info.shareMode, bytes, sizeof info.shareMode);
      return statusOk;
    default:
      return statusUnsupported;
  }
}

}  // namespace

StatusCode answerInfo(OpenTableBase* t, int32_t op, void* buffer, const TableSpec& tables) {
  const InfoSpec* spec = nullptr;
  for (const InfoSpec& s : infoSpecs)
    if (s.op == op) spec = &s;
  if (!spec) {
    if (routinesTraced(t)) hostCall<hostTrace>(ZOV_TRACE_PREFIX "Enter  %s %d", "yoeinfo, op (unsupported):", op);
    return statusUnsupported;
  }
  // Refused requests never touch the buffer and may come without one; for the rest a NULL buffer
  // is answered here, before answer would read or write through it.
  StatusCode rc = spec->action == Action::refuse || buffer ? answer(t, *spec, buffer, tables) : statusUnsupported;
  if (routinesTraced(t)) hostCall<hostTrace>(ZOV_TRACE_PREFIX "Exit   %s %s", "yoeinfo, op: ", spec->name);
  return rc;
}

uint32_t yoeinfs(void*, uint64_t* out) {
  traceEnter("yoeinfs");
  // The host gets a zero word, so it never reads an unset value.
  if (out) *out = 0;
  return statusOk;
}

uint32_t yoeinfr(void*) {
  traceEnter("yoeinfr");
  return statusOk;
}
