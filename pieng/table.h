// The record of one open PISYSTEM table and the data-set option values that yoeopen reads
// into it. The part that tables share with directory listings (library, request, alias list)
// is OpenTable of pieng/engine.h, which begins with the core's OpenTableBase (pool, TableInfo,
// member copy, host columns, cut-text counters, trace state); a table
// open allocates the whole PIOpenTable and hands it to the host as the open handle.
//
//   auto* t = static_cast<PIOpenTable*>(objCall<poolAlloc>(pool, sizeof(PIOpenTable), poolZeroFill));
//   ... fill libref, pool, memberName, memberCopy, info ...
//   if (StatusCode rc = ParseTableOptions(t, member)) ...   // the option list is gone either way
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/engine.h"
#include "pieng/engine.h"
#include "support/opentable.h"

// The host's open-mode bits are OpenModeBits of host/engine.h; a table acts on these.
static_assert(openInput == 0x1 && openCreate == 0x2 && openWrite == 0x8);
static_assert(openWriteAlt == 0x10000000 && openWriteMask == 0x10000008 && openQuiet == 0x40000000);

// ---- codes of the data-set options (catalog 1026) ---------------------------------------
inline constexpr StatusCode statusUnknownTableOption = 0x80201017u;  // option name
inline constexpr StatusCode statusReadOptionNoInput = 0x8020101Eu;
inline constexpr StatusCode statusTagFilterNotPoints = 0x8020101Fu;
inline constexpr StatusCode statusTagListWrongTable = 0x80201020u;
inline constexpr StatusCode statusMixedWrongTable = 0x80201021u;
inline constexpr StatusCode statusDescNoCreate = 0x80201022u;
inline constexpr StatusCode statusIntervalWithCount = 0x80201023u;
inline constexpr StatusCode statusCountWithLimits = 0x80201024u;
inline constexpr StatusCode statusFilterWithSelect = 0x80201025u;
inline constexpr StatusCode statusSnapshotWithWindow = 0x80201026u;
inline constexpr StatusCode noteIntervalWithoutWindow = 0x201027u;
inline constexpr StatusCode statusShowIndexFixed = 0x80201028u;
inline constexpr StatusCode statusSelectFixed = 0x80201029u;
inline constexpr StatusCode statusLimitsFixed = 0x8020102Bu;
inline constexpr StatusCode statusCalcBasisNotSummary = 0x8020102Cu;
inline constexpr StatusCode statusTimeTypeNotSummary = 0x8020102Du;
inline constexpr StatusCode statusCountInWebMode = 0x8020102Eu;
inline constexpr StatusCode statusMedianNotSummary = 0x80201030u;
inline constexpr StatusCode statusMedianBad = 0x80201031u;           // the keyword check's args
inline constexpr StatusCode statusFixedNoInput = 0x80201032u;        // table name
inline constexpr StatusCode statusConnectionInWebMode = 0x80201039u;
inline constexpr StatusCode statusConnectionOptions = 0x8020103Au;   // option names, ", "

// ---- limits of the data-set options, bytes -----------------------------------------------
inline constexpr int32_t tableTextMax = 976;     // TAGLIST, DESC, FILTER
inline constexpr int32_t timeTextMax = 128;      // START, END, INTERVAL
inline constexpr int32_t delaySecondsMax = 100;
inline constexpr size_t filterBufferBytes = 128; // the expression built from SELECT, MINVAL, MAXVAL
inline constexpr size_t optionNamesMax = 511;    // PICONNECTION's list of given option names

enum SelectValue : uint32_t { selectAll = 0, selectGood = 1, selectBad = 2, selectSnapshot = 3 };

// The data-set option values of one open; zero (and the two missing limits) when not given.
struct TableOptions {
  char* tagFilter;           // TAGFILTER, at most 1024 bytes, in the open's pool
  char* tagListTable;        // TAGLIST: libref.member(text), at most 976 bytes
  uint32_t tagListJoin;      // TAGLIST_JOIN: 1 YES
  uint32_t count;            // COUNT: interval count, 0 = not given
  char* description;         // DESC, or the member request's label; for a created point
  char* startText;           // START, PI time text, at most 128 bytes
  char* endText;             // END
  char* intervalText;        // INTERVAL
  uint32_t select;           // SelectValue
  uint32_t hideFlags;        // 1: short columns (the library's unless SHOWFLAGS/HIDEFLAGS)
  double minValue;           // MINVAL, or the host missing value
  double maxValue;           // MAXVAL, or the host missing value
  char* filterText;          // FILTER, or the expression built from SELECT/MINVAL/MAXVAL
  uint32_t dbmaxText;        // character column length, 1 to 976 (the library's by default)
  uint32_t gmt;              // 1: times in UTC (the library's TIMEZONE by default)
  uint32_t mixed;            // MIXED: 1 YES
  uint32_t showIndex;        // SHOWINDEX: 1 adds the index column
  uint32_t calculationBasis; // CALCULATION_BASIS 0 to 6
  uint32_t timeType;         // TIME_TYPE 0 Auto, 1 EarliestTime, 2 MostRecentTime
  uint32_t median;           // MEDIAN: a count, or 1 YES / 0 NO
  uint32_t reserved;
};

// What the engine keeps of one bridge column from its first description on.
struct ColumnPlan {
  int32_t bridgeType;  // PIColumnType the bridge reported at the first yveprjl
  uint32_t stored;     // 1: yoeget stores the value in the row; 0: the host does not want it
};

// One open table. The fields after `options` belong to the tag list, column, row and write
// routines; each starts zero and is set only by its owner.
struct PIOpenTable : OpenTable {
  TableOptions options;           // the data-set options of this open
  // Tag lists.
  uint32_t tagCount;              // tags of the request (1 for the member-name tag)
  uint32_t longestTag;            // longest tag, bytes of the session encoding
  NameDesc** joinVariables;       // TAGLIST_JOIN: the TAGLIST table's variables, TAG first, NULL-ended
  HostReadRequest* tagTableRead;  // read request on the TAGLIST table, or NULL
  // Rows (the row count, like the host columns and the long-value area, is OpenTableBase's).
  char16_t* previousTag;          // tag of the row before, for the index column; NUL-terminated
  double previousTimestamp;       // time of the row before, seconds
  double indexValue;              // the index column's value of the current row
  // Writes.
  uint32_t definedCount;          // variables the host defined for a create
  uint32_t writeValueClass;       // PIValueClass of a created point
  uint64_t rowsWritten;           // rows the write routines sent; no rewind clears it
  // Columns.
  ColumnPlan* columnPlan;         // one per bridge column, made by the first yveprjl
  uint32_t indexColumn;           // hostColumns index of _index (= columnCount) when showIndex
  uint32_t firstJoinColumn;       // hostColumns index of the first joined column
  char* joinTag;                  // the row's tag for the join when the Tag column is not stored
  uint32_t joinTagBytes;          // its capacity, bytes
  uint32_t reserved4;
};
static_assert(sizeof(TableInfo) == 704, "the host reads TableInfo whole");
static_assert(sizeof(MemberRequest) == 896, "memberCopy holds the whole member request");

// The open table behind the host's open record; NULL without one.
inline PIOpenTable* tableOf(const HostOpenRecord* open) {
  return open ? static_cast<PIOpenTable*>(open->handle) : nullptr;
}

// The table kinds the option checks know, by the open's member name.
enum class TableKind { connection, points, summary, composite, point };
TableKind tableKindOf(const char* memberName);

// Reads, checks and releases the data-set options of the open (its memberCopy's list); fills
// table->options. Returns 0 or the first failure's code, its message arguments set. The option
// list's pool is deleted on every return, and the option-list words of memberCopy and of the
// host's member request (when given) are cleared.
StatusCode ParseTableOptions(PIOpenTable* table, MemberRequest* hostMember = nullptr);
// For yoeopen's ways out before ParseTableOptions runs: support/opentable.h releaseTableOptions.

// ==== Tag lists and time values (pieng/taglist.cpp) ========================================
//
//   if (StatusCode rc = PrepareTagList(table)) ...  // after ParseTableOptions, not for
//                                                   // PICONNECTION or PIPOINT
//   ...  closeTagTable(table);                      // at close, when TAGLIST_JOIN kept it open

inline constexpr StatusCode noteTagVariableMissing = 0x20107Fu;
inline constexpr StatusCode noteEndWithoutStart = 0x201080u;
inline constexpr StatusCode noteStartWithoutEnd = 0x201081u;
inline constexpr StatusCode statusTagNotCharacter = 0x80201082u;
inline constexpr StatusCode statusCountNotNumeric = 0x80201083u;
inline constexpr StatusCode noteTimeWithoutTimeFormat = 0x201084u;
inline constexpr StatusCode noteVariablesNotCounted = 0x201085u;
inline constexpr StatusCode statusTagListEmpty = 0x80201086u;
inline constexpr StatusCode noteDuplicateTags = 0x201087u;        // count, first row (8 bytes each)
inline constexpr StatusCode noteDuplicatesWhileJoining = 0x201088u;
inline constexpr StatusCode statusPITimeFailed = 0x802010D6u;     // then the bridge's lines
// Our choice: refusals instead of cutting a value that would not fit.
inline constexpr StatusCode statusTagTimeTooLong = 0x802010A0u;   // the value, the limit
inline constexpr StatusCode statusTagListNameTooLong = 0x802010A1u; // "libref"/"member", text, limit

inline constexpr size_t tagTextBytes = 1024;      // a TAG value as read from the host table
// Every tag buffer holds this many units and a NUL, whatever the tag's own length: a bridge
// writes the point's own spelling over it (a wildcard may match a longer name), and no point
// name it delivers is longer than the directory's TAG attribute.
inline constexpr size_t tagBufferUnits = 1024;
inline constexpr size_t timeValueBytes = 128;     // a character time value as read
inline constexpr size_t timeBufferUnits = timeTextUnits + 1;  // ValueToPITime's out buffer
inline constexpr size_t tagListGrowth = 64;       // TagListEntry array growth, entries
inline constexpr size_t tagListLibrefMax = 8;     // bytes
inline constexpr size_t tagListMemberMax = 32;    // bytes

enum FormatCategoryValue : int { categoryNone = 0, categoryDate = 15, categoryTime = 16, categoryDatetime = 18 };

// The category of a format name without width ("DATE", case ignored); 0 for NULL, unknown
// names and names that carry a width ("DATE9.").
int FormatCategory(const char* formatName);

// The value of a TAGLIST variable of the current row as PI time text in out (timeBufferUnits),
// or NULL with out emptied. variable < 0 reads variable -variable negated (intervals). owner
// gives the bridge mode and the trace switch (NULL: native, traced). A character value longer
// than timeTextUnits gives NULL with *refused = statusTagTimeTooLong, its arguments set.
char16_t* ValueToPITime(void* table, int32_t variable, const NameDesc* descriptor, char16_t* out,
                        const PIOpenTable* owner = nullptr, StatusCode* refused = nullptr);

// Fills table->request.tagName or .tagList, tagCount and longestTag, and with TAGLIST_JOIN
// joinVariables and the open TAGLIST table positioned at its first row. 0, a failure code with
// its message arguments set, or a host status.
StatusCode PrepareTagList(PIOpenTable* table);

// One host table read on the request (XO_GETSEQ): 0 with *gotRow, or the read's status. Also
// the join's and the rewind's read.
StatusCode readTagTableRow(HostReadRequest* read, bool* gotRow);
// Closes the TAGLIST table if one is open and forgets the read request.
void closeTagTable(PIOpenTable* table);

// ==== Open, columns, rows and information (pieng/open.cpp, columns.cpp, rows.cpp, info.cpp) ==
//
//   yoeopen(engine, open, member)  ->  open->handle is the PIOpenTable
//   yveprjl(open, select, context); yveprje(open, &rowLength)
//   while (yoeget(&get) == 0) ... get.observation ...;  yoeclos(open, 0)

inline constexpr StatusCode noteSpellingLost = 0x201006u;          // warning: the open goes on
inline constexpr StatusCode statusOpenFailed = 0x8020106Cu;         // yoeopen's answer after a message
inline constexpr StatusCode statusCreateAbandoned = 0x8020106Du;    // the created point was deleted
inline constexpr StatusCode statusNoDescriptor = 0x80201070u;
inline constexpr StatusCode statusLabelRefused = 0x80201071u;
inline constexpr StatusCode noteDeletingAbandoned = 0x201072u;      // point name
inline constexpr StatusCode statusRowsFailed = 0x80201073u;
inline constexpr StatusCode statusTimeWordsHint = 0x802010D8u;      // after a refusal naming a time word
inline constexpr uint32_t msgOnePointRead = 137;
inline constexpr uint32_t msgPointsRead = 138;                      // the count (4 bytes)

inline constexpr size_t labelBytes = 256;
inline constexpr size_t labelUnits = 266;           // a label in UTF-16 for SetTagDescriptor
inline constexpr size_t spellingBytes = 1024;       // the point's own spelling of the member name
inline constexpr uint32_t columnLengthMax = 32767;  // measured character column lengths
inline constexpr double sameTimeSeconds = 0.001;    // _index: rows this close share a timestamp

// What the core's open frame, info answers and columns need of a PISYSTEM table.
extern const TableSpec piTableSpec;
// A new label as the descriptor of the point the table stands for (XO_SLABEL, XO_SALL).
StatusCode setPointLabel(OpenTableBase* table, const char* labelRecord);

// A table that stands for one point, whose label is that point's descriptor.
bool namesOnePoint(const PIOpenTable* table);
// The table's library is bound to the web bridge.
bool webBridge(const PIOpenTable* table);
// A text for the bridge in the table's pool, with room for at least minUnits units (so the
// bridge can write a point's own spelling over it): byte by byte in a multibyte session with
// the web bridge, which takes each byte as one unit, else through the transcoder. NULL when
// out of memory or refused.
char16_t* bridgeText(const PIOpenTable* table, const char* text, size_t minUnits);

// The bridge's text of a column: at most its array, whether or not a NUL ends it there.
size_t columnTextLength(const char16_t* text);

// ==== Writes (pieng/write.cpp) ==============================================================

inline constexpr StatusCode statusNoWriteColumns = 0x80201002u;
inline constexpr StatusCode statusNotWritable = 0x8020106Du;
inline constexpr StatusCode statusWriteFailed = 0x80201074u;
inline constexpr StatusCode statusTimestampMissing = 0x80201079u;
inline constexpr StatusCode statusTimeTooEarly = 0x8020107Au;
inline constexpr StatusCode statusTimeTooLate = 0x8020107Bu;
inline constexpr StatusCode noteTimestampWithoutTimeFormat = 0x20107Cu;
inline constexpr StatusCode noteLabelIgnored = 0x20107Du;             // variable name
inline constexpr StatusCode statusVariablesNotWritable = 0x8020107Eu;
inline constexpr StatusCode statusWriteText = piOperationFailureCode[6];  // then the bridge's lines
inline constexpr StatusCode statusCreateText = createTagFailureCode;     // then the bridge's lines
// Our choice: refusals of variables that would be copied or read outside what was made for them.
inline constexpr StatusCode statusTooManyVariables = 0x8020109Au;     // the count announced
inline constexpr StatusCode statusVariableOutsideRow = 0x8020109Bu;   // name, offset, row length
