// Scripting and inspection of the native AF bridge stand-in zovafnat, for tests that run in the
// process the module is loaded into. The module exports zovafnatControl, which returns its one
// control table; the state it scripts is the module's, shared with every caller of the
// bridgeVector.
//
//   void* symbol = nullptr;
//   host.findSymbol(module, zovafnatControlSymbol, &symbol);
//   const ZovafnatControl* control = reinterpret_cast<ZovafnatControlFn>(symbol)();
//   control->reset();
//   control->failOperation(4, u"database offline", 1);  // the next ConnectAFDatabase fails
//   control->failAction(GET_NEXT_ROW, u"read error", -1);
#pragma once

#include <cstdint>

inline constexpr const char* zovafnatControlSymbol = "zovafnatControl";
inline constexpr int32_t afInitCallWord = -1;  // NativeAFCall::word of a call of INIT_bridgeVector

// One recorded call, with its arguments as the engine passed them on entry. Texts are copies
// owned by the module (NULL where the engine passed NULL), valid until clearCalls or reset.
// A field that the operation does not take stays 0 or NULL. Passwords are never kept.
struct NativeAFCall {
  int32_t word;               // bridgeVector word, 0..8, or afInitCallWord
  uint32_t statusGiven;       // 1 when a status buffer was passed
  uint32_t handleGiven;       // 1 when a server or database handle other than NULL was passed
  // ConnectAFServer.
  const char16_t* host;
  char16_t csrfMarker;        // the unit right after the host text's NUL
  int32_t port;
  const char16_t* server;
  const char16_t* domain;
  const char16_t* user;
  uint32_t passwordUnits;     // the password's length in UTF-16 units; its text is never kept
  // ConnectAFDatabase: the name as passed in.
  const char16_t* database;
  // GetAFServerList.
  uint32_t namesGiven;        // 1 when a names buffer was passed
  uint32_t countGiven;        // 1 when the count and total pointers were passed
  // ExecuteAFAction and FreeAFAction: the engine's fields of the action record on entry.
  uint32_t action;            // AFActionCode
  uint32_t table;             // AFTableKind
  uint32_t flags;
  uint32_t dataModel;
  int32_t searchBy;
  uint32_t children;
  uint32_t boundary;
  uint32_t summaryTypes;
  uint32_t calculationBasis;
  uint32_t count;
  int32_t maxTextLength;
  uint32_t limitTsData;
  uint32_t columnsGiven;      // 1 when the columns pointer was set
  uint32_t serverHandleGiven;
  uint32_t databaseHandleGiven;
  const void* serverHandle;   // as passed; compare only, never followed
  const void* databaseHandle;
  double createdTime;         // host datetimes as the engine set them
  double modifiedTime;
  const char16_t* name;
  const char16_t* guid;
  const char16_t* path;
  const char16_t* category;
  const char16_t* templateName;
  const char16_t* attribute;
  const char16_t* description;
  const char16_t* filter;
  const char16_t* startTime;
  const char16_t* endTime;
  const char16_t* interval;
  // GET_NEXT_ROW, after the bridge answered: bit i set when it wrote column i (i < 64).
  uint64_t filledColumns;
};

// A column of a table kind, as GET_VARS describes it. type: AFColumnType.
struct NativeAFColumn {
  const char16_t* name;
  uint32_t type;
  int32_t length;   // characters of character and GUID columns; 8 for the others
  uint32_t flags;   // AFColumnFlags
};

// One value of a row: value for numeric and datetime columns, text for character and GUID ones.
struct NativeAFCell {
  double value;
  const char16_t* text;
};

// afWholeTexts: each text as the row holds it, up to the end of the text buffer, whatever
// length the column was given.
enum AFUnbounded : uint32_t { afUnboundedNames = 1, afUnboundedTexts = 2, afWholeTexts = 4 };

struct ZovafnatControl {
  // The default servers, databases, columns and rows; no scripted behaviour, no recorded calls.
  // Handles and tables that callers still hold stay valid.
  void (*reset)();

  // Scripts for the next call of INIT_bridgeVector only.
  void (*emptyWords)(uint32_t mask);       // bit n leaves word n NULL
  void (*failInit)(const char16_t* text);  // return NULL; a NULL text leaves the status empty

  // The operation of the word (0..8) fails with the text (cut to 4096 units; NULL or empty: no
  // text): count > 0 for the next count calls, -1 for every call, 0 ends the script. A failing
  // operation does nothing else, except that the disconnects still release their handle.
  void (*failOperation)(int32_t word, const char16_t* text, int32_t count);
  // The same for one action of ExecuteAFAction (AFActionCode); a failing CLOSE_TABLE still
  // releases the table.
  void (*failAction)(uint32_t action, const char16_t* text, int32_t count);

  // The servers GetAFServerList reports, in order; the default one first. A NULL list empties it.
  void (*setServers)(const char16_t* const* names, int32_t count);

  // The columns of a table kind (1..8): the first defaultCount are its default columns
  // (HIDEOPTVARS=YES). Clears the kind's rows.
  void (*setColumns)(uint32_t kind, const NativeAFColumn* columns, int32_t count, int32_t defaultCount);
  // One more row of the kind: one cell per column, in column order. 0; -1 for a bad kind.
  int32_t (*addRow)(uint32_t kind, const NativeAFCell* cells);
  int32_t (*rowCount)(uint32_t kind);

  // Recorded calls, oldest first.
  int32_t (*callCount)();
  const NativeAFCall* (*call)(int32_t index);  // NULL outside 0 .. callCount - 1
  void (*clearCalls)();

  // A bridge that writes to the end of the engine's arrays (afUnbounded bits): names of all
  // columnNameUnits units at GET_VARS, texts over the whole afColumnTextBytes buffer at each
  // row, neither with a NUL; or whole texts. 0 ends it; reset too.
  void (*writeUnbounded)(uint32_t bits);
  // GET_NVARS answers count for every kind, whatever its columns; -1 ends it; reset too.
  void (*answerColumnCount)(int64_t count);

  // What callers hold: server and database handles not yet disconnected, tables not closed.
  int32_t (*liveServers)();
  int32_t (*liveDatabases)();
  int32_t (*liveTables)();
};

extern "C" {
using ZovafnatControlFn = const ZovafnatControl* (*)();
}
