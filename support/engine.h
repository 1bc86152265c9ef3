// The engine core's records and steps, shared by both engines: the engine instance, the front
// of every library record and of every open-table record, and the EngineSpec through which an
// engine says how it differs (its name, its bridge modules, its vector's shape, its routines,
// its LIBNAME steps and option tables).
//
//   extern const EngineSpec piEngineSpec;           // filled once by the engine
//   return startEngine(piEngineSpec, registration); // EngineEntry
//   ... endEngine(*engine->spec, engine);           // yheterm (support/shell.h)
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/engine.h"
#include "host/objects.h"
#include "host/status.h"
#include "support/transcode.h"

struct EngineSpec;
struct LibraryAssignment;
struct LibraryBase;
struct OpenTableBase;
struct OptSpec;

// ---- codes the core issues (catalog 1026) ------------------------------------------------
inline constexpr StatusCode statusNoPool = 0x80201003u;             // issued when a pool is refused
inline constexpr StatusCode statusBindFailed = 0x80201004u;         // module name
inline constexpr StatusCode statusBridgeInitFailed = 0x80201005u;
inline constexpr StatusCode statusBridgeInitText = 0x80201009u;     // then the bridge's lines
// A failure whose messages are out already: the caller issues nothing more.
inline constexpr StatusCode statusAlreadyIssued = 0xFFFFFFFFu;

// ---- records -----------------------------------------------------------------------------

struct EngineInstance {
  HostPool* pool;                   // the engine pool; deleting it frees the instance
  HostJournal* journal;             // the kernel's default journal
  uint32_t asciiCharBytes;          // 1
  uint32_t maxCharBytes;            // most bytes one session character takes
  char engineName[8];               // blank-padded, no terminator
  void* bridgeModule;               // the loaded bridge module, NULL when none
  LibraryBase* connections;         // assigned libraries, newest first
  uint32_t webMode;                 // 1 when the web bridge was chosen
  uint32_t reserved;
  OpenTableBase* detachedListings;  // listings still open after their library was released
  const EngineSpec* spec;           // how this engine differs, for the routines handed the instance
};

// The front of an engine's library record; the engine adds its option values behind it.
struct LibraryBase {
  LibraryBase* next;                // next record of the engine's list
  EngineInstance* engine;           // the owning engine
  HostPool* pool;                   // the record's own pool: the record and every text in it
  char librefName[8];               // blank-padded
  uint64_t librefId;                // identity word of the host's libref request
  char* displayName;                // shown to the host after a connect; NULL before
  OpenTableBase* directory;         // newest open listing; each names the one before it
  OpenTableBase* tables;            // newest open table; each names the one before it
  void* bridgeConnection;           // the bridge's handle, set once every connect step succeeded
};

// The front of an engine's open-table and listing record: what the host reads of an open
// table and the shared open, column and row steps keep. The engine's own fields follow it.
struct OpenTableBase {
  HostPool* pool;                   // the record's pool (a listing's own one)
  TableInfo info;                   // what the host reads of an open table
  MemberRequest memberCopy;         // the whole member request at open
  char* memberName;                 // the member name the open uses, terminated
  OpenTableBase* nextListing;       // listings: the one opened before it (library's or detached list)
  OpenTableBase* nextTable;         // tables: the library's table opened before it
  // Host columns.
  NameDesc* hostColumns;            // the host's variable descriptors of the open
  NameDesc** hostColumnList;        // their descriptors, as the host reads them
  uint32_t variableCapacity;        // descriptors hostColumns has room for
  uint32_t columnListCapacity;      // pointers hostColumnList has room for; hostListCapacity: the host's
  void* longValueArea;              // values of long character columns of the current row
  uint32_t rowBufferBytes;          // bytes allocated for info.rowBuffer
  uint32_t longValueBytes;          // bytes allocated for longValueArea
  // Rows.
  uint64_t rowsRead;                // rows delivered since the last rewind
  // Cut texts, reported once at close.
  uint64_t firstTruncatedRow;       // first row with a cut text, 0 when none
  uint64_t truncatedValues;         // cut texts so far
  uint32_t longestTruncated;        // longest cut text, UTF-16 units of the bridge's text
  // Trace state.
  uint32_t traceOn;                 // 0 for a quiet open
  uint32_t rowTraceCount;           // calls of the per-row routine so far
  uint32_t readTraceCount;          // bridge row reads so far
  // The last text of each of the first columns and its converted bytes, taken from pool at
  // the first text; NULL before, or when the pool had no room.
  ColumnTextMemo* textMemos;
};
inline constexpr uint32_t columnTextMemos = 64;

// ---- what an engine tells the core -------------------------------------------------------

struct BridgeModuleSpec {
  const char* name;                 // module name, as loaded
  int32_t kind;                     // module kind for hostLoadModule
  bool initIsEntry;                 // the initialiser is the module entry, else INIT_bridgeVector
};

// One routine of the engine vector, its signature checked against the slot's by routineAt.
struct EngineRoutine {
  EngineSlot slot;
  void* routine;
};
template <class Fn>
EngineRoutine routineAt(EngineSlot slot, Fn routine) {
  return {slot, reinterpret_cast<void*>(routine)};
}

struct EngineSpec {
  char engineName[9];               // 8 bytes blank-padded, then a terminator
  const char* moduleName;           // the engine module, traced at start
  BridgeModuleSpec web;             // bound when ZOV_PI_WEB_API is YES
  BridgeModuleSpec native;          // bound otherwise
  int32_t checkedWords;             // vector words 0 .. checkedWords-1 must not be empty
  int32_t callbackWord;             // the word that takes the engine's bridgeMessage
  size_t maskFpeOffset;             // byte offset of the vector's u32 maskFpe
  const EngineRoutine* routines;    // the routine table, in slot order
  size_t routineCount;
  EngineVector* vector;             // the engine's vector, filled at start
  EngineAttributes* attributes;     // the engine's attribute record, handed to the host
  const EngineAttributes* defaultAttributes;  // the record as each start begins with it
  uint32_t* longMemberNames;        // the engine's long-name switch: 1 at start, 0 when the host
                                    // allows no long names
  void (*setBoundVector)(void* vector);  // the engine's global bridge pointer, NULL on failure
  void (*releaseLibrary)(EngineInstance* engine, LibraryBase* library);  // at end, per library
  void (*closeListing)(OpenTableBase* listing);  // at end, each detached one, already unlinked
  bool endTracedWithoutPool;        // a start that made no pool still traces its clean-up
  // LIBNAME statements and the options metadata (support/shell.h).
  const char* clauseOption;         // the one option whose value may go on with "(" ... ")"
  const LibraryAssignment* libnameSteps;  // what yhelasg does the engine's way
  const char* description;          // the engine's text in the options metadata
  // The exported definitions of the LIBNAME and data-set option tables, in export order; how
  // many were written, at most max.
  size_t (*libnameOptionSpecs)(OptSpec* out, size_t max);
  size_t (*datasetOptionSpecs)(OptSpec* out, size_t max);
};

// ---- the steps ---------------------------------------------------------------------------

// EngineEntry: pool, instance, bridge (unless the registration asks for none), routine table.
uint32_t startEngine(const EngineSpec& spec, EngineRegistration* registration);
// yheterm: libraries left, detached listings, the bridge module, the pool, in that order.
uint32_t endEngine(const EngineSpec& spec, EngineInstance* engine);
// Loads the engine's bridge module and returns its checked vector in *vector (NULL on failure).
StatusCode bindBridge(const EngineSpec& spec, EngineInstance* engine, void** vector);
// Logs every empty word among the checked ones; statusBindFailed with the module name when any.
StatusCode checkVector(const EngineSpec& spec, const void* vector, const char* moduleName);

// Library records: the engine's record of the host's libref, in its own pool of recordBytes.
LibraryBase* findLibrary(EngineInstance* engine, const LibrefRequest* libref);
StatusCode newLibrary(EngineInstance* engine, const LibrefRequest* libref, size_t recordBytes,
                      LibraryBase** out);
void unlinkLibrary(EngineInstance* engine, LibraryBase* library);
// Takes a record off a list linked through the given field; nothing when it is not on it.
void unlinkOpen(OpenTableBase** head, OpenTableBase* open, OpenTableBase* OpenTableBase::*link);

// Host column layout: bytes a variable takes in the observation; a number is read as a double
// whatever its length, a long character value is its pointer and length.
uint32_t slotBytes(const NameDesc& d);

// The member name a request gives: its long name when long names are on and the host gives one,
// else its short name, at most shortMemberNameMax bytes. statusTranscodeFull when the name is
// longer than limit bytes; statusMemberNameTooLong (its argument the most) when long names are
// off and the host gives a longer name, which cut would name another member.
inline constexpr uint32_t shortMemberNameMax = 32;
inline constexpr StatusCode statusMemberNameTooLong = 0x80201119u;  // the longest name taken
StatusCode memberNameOf(const MemberRequest* member, bool longNames, uint32_t limit, const char** name,
                        uint32_t* length);

// Secrets: copies are overwritten before their memory goes back.
void wipeText(char* text);
