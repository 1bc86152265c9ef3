// Scripting and inspection of the native PI bridge stand-in zovpinat, for tests that run in the
// process the module is loaded into. The module exports zovpinatControl, which returns its one
// control table; the state it scripts is the module's, shared with every caller of the
// bridgeVector.
//
//   void* symbol = nullptr;
//   host.findSymbol(module, zovpinatControlSymbol, &symbol);
//   const ZovpinatControl* control = reinterpret_cast<ZovpinatControlFn>(symbol)();
//   control->reset();
//   control->failOperation(4, u"archive offline", 1);  // the next ExecutePIRequest fails
#pragma once

#include <cstdint>

inline constexpr const char* zovpinatControlSymbol = "zovpinatControl";
inline constexpr int32_t initCallWord = -1;  // NativeCall::word of a call of INIT_bridgeVector
inline constexpr int32_t recordedCallLimit = 100000;  // later calls are not recorded

// A TAGLIST entry as the engine passed it.
struct NativeTagEntry {
  const char16_t* tag;
  const char16_t* startTime;  // NULL when the engine gave none; likewise below
  const char16_t* endTime;
  const char16_t* interval;
  uint32_t intervalCount;
};

// One recorded call, with its arguments as the engine passed them on entry. Texts are copies
// owned by the module (NULL where the engine passed NULL), valid until clearCalls or reset.
// A field that the operation does not take stays 0 or NULL.
struct NativeCall {
  int32_t word;          // bridgeVector word, 0..16, or initCallWord
  uint32_t statusGiven;  // 1 when a status buffer was passed
  // The request of words 4 to 11.
  uint32_t requestGiven;  // 1 when a request was passed
  uint32_t op;            // PIRequestOp
  uint32_t flags;         // PIRequestFlags
  uint32_t writeCode;
  uint32_t intervalCount;
  uint32_t calculationBasis;
  uint32_t timeType;
  uint32_t median;
  uint32_t valueClass;
  const char16_t* nameFilter;
  const char16_t* tagName;     // also the tag of DeleteTag, RenameTag and TagExists
  const char16_t* newTagName;  // also RenameTag's new name
  const char16_t* startTime;
  const char16_t* endTime;
  const char16_t* interval;
  const char16_t* filterExpression;
  const char16_t* descriptor;  // also SetTagDescriptor's text
  int32_t tagListCount;        // entries before the NULL tag; -1 without a tag list
  const NativeTagEntry* tagList;
  // ConnectPIServer.
  const char16_t* host;
  char16_t csrfMarker;  // the unit right after the host text's NUL
  uint32_t port;
  const char16_t* server;
  const char16_t* collectiveMember;
  const char16_t* domain;
  const char16_t* user;
  uint32_t passwordGiven;  // 1 when the password was not empty; its text is never kept
  uint32_t passwordUnits;  // its length in UTF-16 units
  // The rest.
  uint32_t connectionGiven;  // 1 when a connection handle other than NULL was passed
  uint32_t namesGiven;       // GetPIServerList: 1 when a names buffer was passed
  uint32_t asciiCharBytes;   // GetMaxColumnLengths
  uint32_t maxCharBytes;
  const char16_t* piTime;  // PITimeToZOVTime
  double datetime;         // ZOVTimeToPITime
  int32_t capacity;        // ZOVTimeToPITime
};

// A point to add to the archive. NULL texts are empty.
struct NativePoint {
  const char16_t* name;
  const char16_t* pointType;   // "Float32", "Float64", "Int16", "Int32", "String", "Timestamp"...
  const char16_t* pointClass;  // NULL gives "classic"
  const char16_t* descriptor;
  const char16_t* engUnits;
  const char16_t* pointSource;
  double creationDate;  // host datetime; a NaN gives the current "now"
  double changeDate;
};

// One recorded value.
struct NativeValue {
  double datetime;         // host datetime
  double number;           // numeric and timestamp points
  const char16_t* text;    // text points
  const char16_t* status;  // NULL, empty or "OK": a good value; else a bad value's state
  uint32_t questionable;
  uint32_t annotated;
  uint32_t substituted;
};

struct ZovpinatControl {
  // The default archive and "now", no scripted behaviour, no recorded calls. Connections and
  // requests that callers still hold stay valid.
  void (*reset)();

  // Scripts for the next call of INIT_bridgeVector only.
  void (*emptyWords)(uint32_t mask);       // bit n leaves word n NULL
  void (*failInit)(const char16_t* text);  // return NULL; a NULL text leaves the status empty

  // The operation of the word fails with the text (cut to 4096 units; NULL or empty: no text):
  // count > 0 for the next count calls, -1 for every call, 0 ends the script. A failing
  // operation does nothing else, except that ExecutePIRequest and FreePIRequest still release
  // the request and DisconnectPIServer the connection; TagExists answers 0.
  void (*failOperation)(int32_t word, const char16_t* text, int32_t count);

  // The time that "*" stands for.
  void (*setNow)(double datetime);
  double (*now)();

  // Recorded calls, oldest first.
  int32_t (*callCount)();
  const NativeCall* (*call)(int32_t index);  // NULL outside 0 .. callCount - 1
  void (*clearCalls)();

  // The archive. Names are compared ignoring case.
  void (*clearPoints)();
  int32_t (*addPoint)(const NativePoint* point);  // 0; -1 for a taken or invalid name
  int32_t (*addValue)(const char16_t* tag, const NativeValue* value);  // 0; -1 no such point
  int32_t (*valueCount)(const char16_t* tag);                          // -1 no such point
  // 0 with the value; -1 no such point or value. Texts stay valid until the archive changes.
  int32_t (*getValue)(const char16_t* tag, int32_t index, NativeValue* out);
  int32_t (*getPoint)(const char16_t* tag, NativePoint* out);  // 0; -1 no such point

  // What callers hold: connections not yet disconnected, requests not yet freed.
  int32_t (*liveConnections)();
  int32_t (*liveRequests)();
};

extern "C" {
using ZovpinatControlFn = const ZovpinatControl* (*)();
}
