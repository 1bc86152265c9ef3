// The host-record side of an open table, shared by both engines and working on OpenTableBase:
// the open's one way out (OpenFrame), the TableInfo it starts with and writes back, the host
// column layout, text into a row field with the cut-text counters and the text a row repeats,
// positioning, and the answers to information requests. An engine's differences come in as a TableSpec, tables of
// rows and hooks.
//
//   OpenFrame frame(piTableSpec, member);              // yoeopen's first line
//   if (!library) return frame.leave(statusNoConnection);
//   auto* t = static_cast<Table*>(frame.allocate(sizeof(Table)));
//   if (!t) return frame.leave(statusOutOfMemory);
//   ... if (rc) return frame.fail(rc); ...
//   fillTableInfo(t, member, library, "VIRTUAL ", spec);  writeBack(t, open, member);
//   return frame.succeed();
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/hostcall.h"
#include "host/engine.h"
#include "host/objects.h"
#include "host/services.h"
#include "host/status.h"
#include "support/engine.h"

// ---- codes --------------------------------------------------------------------------------
inline constexpr StatusCode noteTextsCut = 0x201075u;  // count, first row (8 bytes), longest (4)

// ---- what an engine's tables differ in ------------------------------------------------------

struct TableSpec {
  uint32_t recordId;          // XO_LRID of every table
  StatusCode openFailed;      // yoeopen's answer once a failure's messages are out
  StatusCode passThrough;     // a failure code yoeopen answers as it is, issuing nothing; 0 none
  // What the engine made beyond the record on a failed open (bridge state, tables); or NULL.
  void (*undoOpen)(OpenTableBase* open);
  // The label as the table's own text (XO_SLABEL, and XO_SALL's label); NULL: the engine has
  // none, so XO_SLABEL is refused and XO_SALL takes only the data set type.
  StatusCode (*setLabel)(OpenTableBase* open, const char* labelRecord);
};

// ---- opening --------------------------------------------------------------------------------

// Deletes the pool of the member request's option list and clears the word, so the host never
// keeps a list that the engine was to release; nothing when there is none.
void releaseTableOptions(MemberRequest* member);

// The one way out of yoeopen. Every exit releases the option list (the options parser has
// done so already when it ran); leave() answers a code as it is, fail() takes the failure path:
// the engine's undo, the record back to its pool, the Exit line whatever the quiet bit says,
// the code issued unless its messages are out, and the engine's openFailed as the answer.
class OpenFrame {
 public:
  OpenFrame(const TableSpec& tables, MemberRequest* member);
  ~OpenFrame();
  OpenFrame(const OpenFrame&) = delete;
  OpenFrame& operator=(const OpenFrame&) = delete;

  bool traceOn() const { return traceOn_; }
  // The record of bytes, zero-filled from the open's pool, with pool and traceOn set and the
  // member request copied; NULL when out of memory. A failed open gives it back.
  OpenTableBase* allocate(size_t bytes);

  uint32_t leave(StatusCode code);
  uint32_t fail(StatusCode code);
  // The failure path's undo and release, with the code answered as it is and nothing issued.
  uint32_t abandon(StatusCode code);
  uint32_t succeed();

 private:
  void undo();
  const TableSpec& spec_;
  MemberRequest* member_;
  OpenTableBase* record_ = nullptr;
  size_t recordBytes_ = 0;
  bool traceOn_;
};

// The TableInfo of an open, as the host first sees it: names and modes from the member request,
// the library's libref and engine names, "DATA    ", missing dates, no rows yet.
void fillTableInfo(OpenTableBase* open, const MemberRequest* member, const LibraryBase* library,
                   const char dataSetType[8], const TableSpec& spec);
// The open's names and label into the member request; the handle, counts, type, label and the
// two counters' addresses into the host's open record.
void writeBack(OpenTableBase* open, HostOpenRecord* record, MemberRequest* member);

// ---- host columns --------------------------------------------------------------------------

// Pool memory of at least bytes, zero-filled; a smaller block made by an earlier description
// is replaced (it stays in the pool until the close).
template <class T>
StatusCode ensureBlock(HostPool* pool, T** block, uint32_t* have, uint32_t bytes) {
  if (*block && *have >= bytes) return statusOk;
  void* made = objCall<poolAlloc>(pool, bytes, poolZeroFill);
  if (!made) return statusOutOfMemory;
  *block = static_cast<T*>(made);
  *have = bytes;
  return statusOk;
}

inline constexpr uint32_t hostListCapacity = 0xFFFFFFFFu;  // the host sized its own list
// Room for n columns: the host's descriptor list when it gave one (else one from the pool its
// open record names, else the open's) and the descriptors; an earlier, smaller pair is replaced.
// The caller hands the list to the host (record->descriptors) once the description is made.
StatusCode allocateHostColumns(OpenTableBase* open, HostOpenRecord* record, uint32_t n);

// The bridge's column name (at most units, maybe without a NUL) as a pool copy of at most 32
// bytes; a longer name is cut.
StatusCode columnNameCopy(HostPool* pool, const char16_t* name, size_t units, const char** copy);

enum class HostChoice { left, wanted, unwanted };

// One pass over the columns of a description: the running row offset and long-value total.
struct ColumnLayout {
  OpenTableBase* table;
  HostOpenRecord* open;
  SelectionCallbackFn select;
  void* context;
  uint32_t offset = 0;      // bytes of the row so far
  uint32_t longTotal = 0;   // bytes of the long-value area so far

  VariableMapEntry* entry(uint32_t columnNumber) const {
    return open->variableMap ? &open->variableMap[columnNumber - 1] : nullptr;
  }
  // The descriptor's type, offset and length into its variable map entry, marked described.
  void mapColumn(const NameDesc* d) const;
  // The host's selection callback on the column: left as it is (below 0), wanted, or not.
  HostChoice choice(const NameDesc* d) const;
  void advance(const NameDesc& d) { offset += slotBytes(d); }
  bool longCharacters() const { return (open->flags824 & openLongCharColumns) != 0; }
};

// Descriptors at the layout's offset (the caller maps and advances): a plain number, a
// DATETIME22.3 time, a "$" text of length bytes, long when mayBeLong and the host asks for long
// character columns.
void describeNumeric(ColumnLayout& l, NameDesc* d, const char* name, uint32_t column);
void describeDatetime(ColumnLayout& l, NameDesc* d, const char* name, uint32_t column);
void describeCharacter(ColumnLayout& l, NameDesc* d, const char* name, uint32_t column, uint32_t length,
                       bool mayBeLong);

// ---- rows ----------------------------------------------------------------------------------

// The longest column text the cores take in one piece, UTF-16 units.
inline constexpr size_t columnTextUnitsMax = 32768;

// A long value's slot: the pointer into the long-value area, then its length.
void setLongSlot(char* row, const NameDesc* d, char* value, uint32_t length);
// A bridge text of at most capacity units: its length up to a NUL or the array's end.
size_t boundedTextLength(const char16_t* text, size_t capacity);
// UTF-16 of units into a blank-padded field; a text that fills its whole array of capacity
// units has no NUL inside it and is read no further (at most columnTextUnitsMax units).
StatusCode textIntoField(const char16_t* text, size_t units, size_t capacity, char* field, uint32_t bytes,
                         uint32_t* length);
// One character value (d a character or long column) of a text array of capacity units; field
// is the row slot or a buffer of the engine's own for a value the row does not keep. A cut value
// the row keeps is counted (truncatedValues, firstTruncatedRow, longestTruncated), not refused.
StatusCode storeText(OpenTableBase* open, const char16_t* text, size_t capacity, const NameDesc* d, char* row,
                     char* field, uint32_t* length);
// A text of units the row keeps cut at its field: counted for the note at close.
void noteTextCut(OpenTableBase* open, size_t units);

// What a character column's field holds from the row before, so that a text the next row
// repeats (an attribute's columns over its values) is not converted again. Zero-filled, it
// holds nothing; lastText has room for the column's capacity units.
struct RepeatedText {
  char16_t* lastText;             // the text last converted into the field
  uint32_t lastUnits;             // its units without the NUL
  uint32_t lastFull;              // 1: it did not fit its field
  uint32_t cached;                // 1 while the field holds the conversion of lastText
};
// Units of text before its NUL (at most capacity), and whether they and the NUL are those of
// last. Whole blocks of the array are read at once: eight units, or four without SSE2.
inline size_t textAgainst(const char16_t* text, const char16_t* last, size_t capacity, bool* same) {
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

// One value of a character column into the row's own field, as storeText puts it there; a text
// equal to the row before's, or one the bridge says it left as it was (kept), is in the field
// already and only counts again when cut. A long column goes through storeText. Inline: it runs
// for every text column of every row.
inline StatusCode storeRepeatedText(OpenTableBase* t, RepeatedText& repeated, const char16_t* text, size_t capacity,
                                    bool kept, const NameDesc* d, char* row) {
  if (d->type == nameTypeLong) {
    uint32_t length = 0;
    return storeText(t, text, capacity, d, row, row + d->rowOffset, &length);
  }
  bool same = repeated.cached && kept;
  const size_t units = same ? repeated.lastUnits : textAgainst(text, repeated.lastText, capacity, &same);
  if (!repeated.cached || !same) {
    repeated.cached = 0;
    uint32_t length = 0;
    const StatusCode rc = textIntoField(text, units, capacity, row + d->rowOffset, d->length, &length);
    if (rc != statusOk && rc != statusTranscodeFull) return rc;
    std::memcpy(repeated.lastText, text, units * sizeof(char16_t));
    if (units < capacity) repeated.lastText[units] = 0;
    repeated.lastUnits = static_cast<uint32_t>(units);
    repeated.lastFull = rc == statusTranscodeFull;
    repeated.cached = 1;
  }
  if (repeated.lastFull) noteTextCut(t, repeated.lastUnits);
  return statusOk;
}

inline constexpr double daySeconds = 86400.0;  // a date column counts days
// A time value as its column counts it: days for a date format (finite values only).
double columnTime(double seconds, const NameDesc* d);
// A rewind's fresh start: rows read, cut-text counters and the per-row trace counters.
void resetReadCounters(OpenTableBase* open);
// The cut texts of the open, once, at close: noteTextsCut with count, first row and longest.
void reportTextsCut(const OpenTableBase* open);

// One positioning op of yoepnt and what it answers; rewinds: the engine's rewind decides.
struct PositionOp {
  uint32_t op;
  const char* name;
  StatusCode result;
  bool rewinds;
};
struct PositionRules {
  const PositionOp* ops;
  size_t count;
  const char* namedText;    // traced before a named op's name at its Exit line
  const char* unknownText;  // traced before an unknown op's number
  StatusCode unknownResult;
  StatusCode (*rewind)(OpenTableBase* open);  // also resets the counters it keeps
};
// yoepnt on the open: the per-row Enter line on the shared counter, then the op by the table.
StatusCode positionTable(OpenTableBase* open, uint32_t op, const PositionRules& rules);

// yoeropn: the open-mode word of the member copy becomes mode.
void reopenTable(OpenTableBase* open, uint32_t mode);
// yoenote's trace: on the open's per-row counter when countOn is given, else a plain Enter.
void traceNote(OpenTableBase* countOn);

// ---- information requests ------------------------------------------------------------------

// yoeinfo on the open: each XO_ op answered from TableInfo or set into it; the label through
// the TableSpec's setLabel. Unknown ops and a missing buffer: statusUnsupported.
StatusCode answerInfo(OpenTableBase* open, int32_t op, void* buffer, const TableSpec& spec);
// yoeinfs and yoeinfr of both engines: a table has no extended information to size or release,
// so the size is 0 and only the Enter line is traced.
uint32_t yoeinfs(void* unused, uint64_t* out);
uint32_t yoeinfr(void* unused);
