// Option definition tables and their export into the host's options metadata. Both tables of
// an engine share one pool, made for one description request and deleted whole after it.
#include <algorithm>
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/context.h"
#include "host/services.h"
#include "support/options.h"
#include "support/trace.h"

namespace {

constexpr int32_t tablePoolBlockSize = 1024;
constexpr uint32_t tablePoolFlags = 0x8002;
constexpr int32_t messageTextCapacity = 255;
// The widths and maxima from here on bound every write into a host entry's arrays, so none may
// exceed the size declared in OptMetaEntry.
constexpr int metaFieldWidth = 32;   // names, aliases, pieces, values and text defaults
constexpr int metaTypeWidth = 8;
constexpr int metaAliasesMax = 10;
constexpr int metaPiecesMax = 10;
constexpr int metaValuesMax = 20;
constexpr int32_t metaDescriptionWidth = sizeof(OptMeta::description);

constexpr char bufferFullLine[] =
    "Internal error: Not enough memory allocated for returning the engine's options metadata";
constexpr char noBufferLine[] =
    "Internal error: Memory not allocated for returning the engine's options metadata";

// Memory from here is never freed singly; it goes when the pool is deleted. The zero fill is
// relied on: table counts start at 0, and copied texts get their closing NUL from one extra byte.
template <class T>
T* poolZeroed(HostPool* pool, size_t bytes) {
  return static_cast<T*>(objCall<poolAlloc>(pool, bytes, poolZeroFill));
}

// Decides which member of OptDefault is in use: setDefault writes number for these types and text
// for the others, and addOpt2meta reads back by the same test.
bool numericType(int32_t type) { return type == -2 || type == 4 || type == 5; }

const char* typeWord(int32_t type) {
  switch (type) {
    case -2:
    case 4: return "integer";
    case -1:
    case 2:
    case 3: return "String";
    case 5: return "Integer";
    default: return "";
  }
}

// The id is read as signed, so zero and any id that turns negative count as no message.
bool positive(MessageId id) { return static_cast<int32_t>(id) > 0; }

// A text longer than width is cut, and one that fills the field leaves no room for a NUL: 40
// characters into a field of 32 store 32. A null text counts as length 0. Readers of a field must
// therefore bound their scan, as fieldLength does.
void putText(char* field, int32_t width, const char* text) {
  copyBlankPadded(text, static_cast<int32_t>(text ? strnlen(text, width) : 0), field, width);
}

// A host field: up to its first NUL, without trailing blanks.
int32_t fieldLength(const char* field) {
  return static_cast<int32_t>(trimmedLength(field, strnlen(field, metaFieldWidth)));
}

// One item of splitList: [begin, end) loses trailing, then leading blanks.
void storeItem(char* begin, char* end, char** items, int32_t* count) {
  while (end > begin && end[-1] == ' ') --end;
  *end = 0;
  while (*begin == ' ') ++begin;
  // An item of blanks only has shrunk to an empty string by now and is not counted.
  if (*begin) items[(*count)++] = begin;
}

// Trims the text at both ends, then stores it as a number or as a pool copy: "  abc " gives text
// "abc", length 3 and size 4. The definition is touched only at the end, so a failed conversion or
// allocation leaves it without a default.
StatusCode setDefault(OptDef* def, const char* defaultText, HostPool* pool) {
  char text[optDefaultTextMax + 1];
  size_t length = strnlen(defaultText, optDefaultTextMax);  // longer texts are cut here
  std::memcpy(text, defaultText, length);
  text[length] = 0;
  length = static_cast<size_t>(trimmedLength(text, static_cast<int64_t>(length)));
  const char* start = text;
  while (length && *start == ' ') ++start, --length;
  // An empty or blank text counts as no default: defaultCount stays 0 and addOpt2meta shows none.
  if (!length) return statusOk;

  int32_t number = 0;
  if (numericType(def->type)) {
    int32_t used = 0;
    StatusCode rc = hostCall<hostTextToInt>(start, static_cast<int32_t>(length),
                                            def->type == 4 ? 1 : 0, &used, &number);
    if (rc) return rc;
  }
  auto* value = poolZeroed<OptDefault>(pool, sizeof(OptDefault));
  if (!value) return statusOutOfMemory;
  if (numericType(def->type)) {
    value->number = number;
  } else {
    char* copy = poolZeroed<char>(pool, length + 1);
    if (!copy) return statusOutOfMemory;
    std::memcpy(copy, start, length);
    value->length = static_cast<uint32_t>(length);
    value->size = static_cast<uint32_t>(length + 1);
    value->text = copy;
    value->pool = pool;
  }
  def->defaultValue = value;
  def->defaultFlag = 1;
  def->defaultCount = 1;
  return statusOk;
}

// The host's own DIRECT_SQL entry offers ONCE, which these engines do not take.
void dropDirectSqlOnce(OptMetaEntry& entry) {
  if (!equalIgnoringCase(entry.name, fieldLength(entry.name), "DIRECT_SQL", 10)) return;
  // The host's count is clamped before it indexes the values, since it comes from outside this
  // code.
  int count = std::clamp<int>(entry.valueCount, 0, metaValuesMax);
  // Compacts in place: kept is the next slot to fill and never passes i. NO, ONCE, YES becomes NO,
  // YES with the third slot zeroed and the count 2.
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    if (equalIgnoringCase(entry.values[i], fieldLength(entry.values[i]), "ONCE", 4)) continue;
    if (kept != i) std::memcpy(entry.values[kept], entry.values[i], metaFieldWidth);
    ++kept;
  }
  for (int i = kept; i < count; ++i) std::memset(entry.values[i], 0, metaFieldWidth);
  entry.valueCount = static_cast<int16_t>(kept);
}

// An option is shown only if it has a nonempty first name and a first message and isn't flagged
// hidden.
bool exported(const OptDef& def) {
  return def.nameCount > 0 && def.names[0] && def.names[0][0] && positive(def.firstMessage) &&
         !(def.flags & optFlagHidden);
}

}  // namespace

StatusCode newOptTables(OptTable** libnameTable, OptTable** datasetTable) {
  OptTable** outs[2] = {libnameTable, datasetTable};
  for (OptTable** out : outs)
    if (out) *out = nullptr;
  if (!libnameTable && !datasetTable) return statusOk;  // no table would record the pool

  HostPool* pool = hostCall<hostPoolCreate>(0, tablePoolBlockSize, tablePoolFlags);
  if (!pool) return statusOutOfMemory;
  // Both tables are made before either is handed out, so after a failure the caller sees only null
  // pointers and owns nothing.
  OptTable* made[2] = {};
  for (int i = 0; i < 2; ++i) {
    if (!outs[i]) continue;
    made[i] = poolZeroed<OptTable>(pool, sizeof(OptTable));
    if (!made[i]) {
      hostCall<hostPoolDelete>(pool);
      return statusOutOfMemory;
    }
    made[i]->pool = pool;
  }
  for (int i = 0; i < 2; ++i)
    if (outs[i]) *outs[i] = made[i];
  return statusOk;
}

// The tables themselves lie in the pool, so the pointer is taken from whichever table exists and
// the pool deleted once. Both tables and everything their rows point to are gone afterwards.
void freeOptTables(OptTable* a, OptTable* b) {
  HostPool* pool = a && a->pool ? a->pool : b ? b->pool : nullptr;
  if (pool) hostCall<hostPoolDelete>(pool);
}

// Cuts text at commas and semicolons into trimmed items, skipping empty ones: "A, B;;C" gives A, B
// and C. Items past max are dropped without an error. Without a pool the caller's buffer is cut in
// place and the items point into it, so it must be writable and outlive them.
StatusCode splitList(char* text, char** items, int32_t max, int32_t* count, HostPool* pool) {
  *count = 0;
  if (!text || !*text) return statusOk;
  if (pool) {
    size_t length = std::strlen(text);
    char* copy = poolZeroed<char>(pool, length + 1);
    if (!copy) return statusOutOfMemory;
    std::memcpy(copy, text, length);
    text = copy;
  }
  char* begin = text;
  for (char* at = text; *count < max; ++at) {
    // Noted before the separator is overwritten, because afterwards a cut and the real end of the
    // text both read as 0.
    bool last = *at == 0;
    if (!last && *at != ',' && *at != ';') continue;
    *at = 0;
    storeItem(begin, at, items, count);
    if (last) break;
    begin = at + 1;
  }
  return statusOk;
}

StatusCode defineOpt(OptTable* table, const char* names, uint32_t flags, int32_t type,
                     int32_t reserved, const char* values, const char* defaultText,
                     MessageId textMessage, MessageId firstMessage, MessageId secondMessage) {
  HostPool* pool = table->pool;
  // Growing may move the rows, so a pointer to an earlier row must not be kept across calls. The
  // zero fill matters too: a row without a default text never has its default fields set below.
  if (table->count >= table->capacity) {
    size_t oldBytes = static_cast<size_t>(table->capacity) * sizeof(OptDef);
    size_t newBytes = oldBytes + optTableGrowth * sizeof(OptDef);
    auto* grown = static_cast<OptDef*>(hostCall<hostPoolRealloc>(
        pool, table->items, static_cast<int64_t>(oldBytes), newBytes, poolZeroFill));
    if (!grown) return statusOutOfMemory;
    table->items = grown;
    table->capacity += optTableGrowth;
  }
  // The row is counted before its lists are split, so a failure below leaves a partly filled row
  // in the table; describeOptions then drops the tables without exporting them.
  OptDef* def = &table->items[table->count++];
  def->flags = flags;
  def->type = type;
  def->reserved = reserved;
  def->textMessage = textMessage;
  def->firstMessage = firstMessage;
  def->secondMessage = secondMessage;

  // With a pool, splitList works in its own copy and never writes these texts.
  int32_t n = 0;
  if (StatusCode rc = splitList(const_cast<char*>(names), def->names, optNamesMax, &n, pool))
    return rc;
  def->nameCount = static_cast<int16_t>(n);
  if (StatusCode rc = splitList(const_cast<char*>(values), def->values, optValuesMax, &n, pool))
    return rc;
  def->valueCount = static_cast<int16_t>(n);
  if (n > 0) def->flags |= optFlagHasValues;

  if (defaultText) return setDefault(def, defaultText, pool);
  return statusOk;
}

StatusCode addOpt2meta(OptMeta* meta, const OptDef* def) {
  if (!meta->entries || meta->count < 0 || meta->count >= meta->capacity) {
    hostCall<hostLog>(bufferFullLine);
    return statusOutOfMemory;
  }
  // Cleared first, so nothing the host left in the slot passes for ours.
  OptMetaEntry& entry = meta->entries[meta->count];
  std::memset(&entry, 0, sizeof entry);

  // The first name is the option's own and the rest become aliases: three names give two aliases,
  // copied from names[1] and names[2].
  int names = std::clamp<int>(def->nameCount, 0, optNamesMax);
  putText(entry.name, metaFieldWidth, names ? def->names[0] : nullptr);
  int aliases = std::min(std::max(names - 1, 0), metaAliasesMax);
  for (int i = 0; i < aliases; ++i) putText(entry.aliases[i], metaFieldWidth, def->names[i + 1]);
  entry.aliasCount = static_cast<int16_t>(aliases);

  putText(entry.typeWord, metaTypeWidth, typeWord(def->type));

  static const char* const yesNo[] = {"NO", "YES"};
  const char* const* values = def->values;
  int valueCount = std::clamp<int>(def->valueCount, 0, metaValuesMax);
  // A yes/no option that lists no values of its own is shown with NO and YES.
  if (def->type == optTypeYesNo && valueCount == 0) {
    values = yesNo;
    valueCount = 2;
  }
  for (int i = 0; i < valueCount; ++i) putText(entry.values[i], metaFieldWidth, values[i]);
  entry.valueCount = static_cast<int16_t>(valueCount);

  // Secret wins over marked in the entry, while either of them raises the flag on the whole
  // metadata block.
  if (def->flags & optFlagSecret)
    entry.flags = optMetaSecret;
  else if (def->flags & optFlagMarked)
    entry.flags = optMetaMarked;
  if (def->flags & (optFlagSecret | optFlagMarked)) meta->flags |= optMetaHasSecret;

  if (const OptDefault* value = def->defaultValue; def->defaultCount > 0 && value) {
    if (numericType(def->type)) {
      entry.defaultValue.number = value->number;
      entry.defaultPresent = 1;
    } else if (value->text) {
      auto length = static_cast<int32_t>(value->length);
      // A text of nothing but blanks or NULs is not announced as a default.
      if (!allBytesEqual(' ', value->text, length) && !allBytesEqual('\0', value->text, length)) {
        copyBlankPadded(value->text, length, entry.defaultValue.text, metaFieldWidth);
        entry.defaultPresent = 1;
      }
    }
  }

  // The reported length is clamped before it is used as an index: -1 ends the text at 0 and 300 at
  // 255, the last byte of the buffer.
  char text[messageTextCapacity + 1] = {};
  int32_t length = hostCall<hostMessageText>(text, messageTextCapacity,
                                             statusCatalog(def->textMessage),
                                             statusNumber(def->textMessage));
  text[std::clamp(length, 0, messageTextCapacity)] = 0;
  char* pieces[metaPiecesMax];
  int32_t pieceCount = 0;
  // Without a pool the pieces point into the local text, so they are copied into the entry before
  // this function returns.
  splitList(text, pieces, metaPiecesMax, &pieceCount, nullptr);
  for (int i = 0; i < pieceCount; ++i) putText(entry.pieces[i], metaFieldWidth, pieces[i]);
  entry.pieceCount = static_cast<int16_t>(pieceCount);

  // A missing message leaves its catalog and number at the zeros written when the slot was
  // cleared.
  if (positive(def->firstMessage)) {
    entry.firstCatalog = statusCatalog(def->firstMessage);
    entry.firstNumber = statusNumber(def->firstMessage);
  }
  if (positive(def->secondMessage)) {
    entry.secondCatalog = statusCatalog(def->secondMessage);
    entry.secondNumber = statusNumber(def->secondMessage);
  }
  // Advanced last, so the host's count covers only finished entries.
  ++meta->count;
  return statusOk;
}

// Adds to what the host already put in the block: meta->count on entry is the number of its own
// entries, and new ones follow them. The first entry that can't be added ends the loop.
StatusCode addAllOpts2meta(const char* description, const OptTable* libnameTable,
                           const OptTable* datasetTable, OptMeta* meta) {
  if (routinesTraced()) hostCall<hostTrace>("VANTREL ENGINE: Entering addAllOpts2meta");
  // With no usable buffer the call logs, sets the count to 0 where it can, and still succeeds.
  if (!meta || meta->capacity <= 0 || !meta->entries) {
    hostCall<hostLog>(noBufferLine);
    if (meta) meta->count = 0;
    return statusOk;
  }

  int hostEntries = std::clamp<int>(meta->count, 0, meta->capacity);
  for (int i = 0; i < hostEntries; ++i) dropDirectSqlOnce(meta->entries[i]);

  StatusCode rc = statusOk;
  for (int32_t i = 0; libnameTable && i < libnameTable->count && !rc; ++i)
    if (exported(libnameTable->items[i])) rc = addOpt2meta(meta, &libnameTable->items[i]);

  auto length = static_cast<int32_t>(description ? strnlen(description, metaDescriptionWidth) : 0);
  copyBlankPadded(description, length, meta->description, metaDescriptionWidth);
  meta->descriptionLength = static_cast<uint32_t>(length);

  if (routinesTraced()) hostCall<hostTrace>("VANTREL ENGINE: Exiting addAllOpts2meta with rc=0x%.8x", rc);
  return statusOk;  // a full buffer is reported by the log line alone
}

// Stops at the first failure; the rows defined before it stay in the table.
StatusCode defineOpts(OptTable* table, const OptSpec* specs, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const OptSpec& s = specs[i];
    if (StatusCode rc = defineOpt(table, s.names, s.flags, s.type, 0, s.values, s.defaultText,
                                  s.textMessage, s.firstMessage, s.secondMessage))
      return rc;
  }
  return statusOk;
}

// Builds both tables from the specs, then either counts their rows or exports to the host's block,
// as kind asks. The count is taken before the exported test, so it includes hidden options. An
// unknown kind is refused before any pool is made, and a count request with a null out writes
// nothing.
StatusCode describeOptions(int32_t kind, void* out, const char* description,
                           const OptSpec* libnameSpecs, size_t libnameCount,
                           const OptSpec* datasetSpecs, size_t datasetCount) {
  if (kind != describeOptionsExport && kind != describeOptionsCount) return statusUnsupported;
  OptTable* libname = nullptr;
  OptTable* dataset = nullptr;
  StatusCode rc = newOptTables(&libname, &dataset);
  if (rc) return rc;
  rc = defineOpts(libname, libnameSpecs, libnameCount);
  if (!rc) rc = defineOpts(dataset, datasetSpecs, datasetCount);
  if (!rc && kind == describeOptionsCount && out)
    *static_cast<uint32_t*>(out) = static_cast<uint32_t>(libname->count + dataset->count);
  if (!rc && kind == describeOptionsExport)
    rc = addAllOpts2meta(description, libname, dataset, static_cast<OptMeta*>(out));
  // Reached on success and failure alike once the tables exist. The host's entries hold copies, so
  // nothing they show depends on the pool.
  freeOptTables(libname, dataset);
  return rc;
}
