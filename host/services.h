// The host's services: slot N of service vector V, with its C signature. Modules call them with
// hostCall<name>(...) (frame/hostcall.h); the stand-in host installs functions of these types.
//
// Varargs conventions: message arguments are (const void* data, uint64_t size) pairs after an
// int32_t count: a text with its length plus one, an integer by address with size 4.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/call.h"
#include "host/objects.h"
#include "host/status.h"

struct HostToken;       // an option-text token (host/engine.h)
struct HostWindow;      // a window of the host's window system (window records below)
struct HostOptionValue; // value buffer of hostGetOption

// ---- vector 0: process services --------------------------------------------------------
ZOV_HOST_SERVICE(hostTrace, 0, 3, void, const char* format, ...);
// Our choice: the handle stands for function where a service takes a callback; a window's
// handler function is a HostEventHandler.
ZOV_HOST_SERVICE(hostCreateCallback, 0, 76, uint32_t, void* function, void** handle,
                 void* moduleEnvWord3, void* moduleHandle);
// Module loading. Our choice: the four slots map in the order load, entry, symbol, unload.
ZOV_HOST_SERVICE(hostUnloadModule, 0, 78, uint32_t, void* module, int32_t zero);
ZOV_HOST_SERVICE(hostModuleEntry, 0, 81, uint32_t, void* module, void** entry);
ZOV_HOST_SERVICE(hostBindExtensionVector, 0, 84, uint32_t, uint32_t code, const char* name8,
                 int32_t two);
// name is NUL-terminated, at most nameCapacity bytes; kind 1 (module record) or 5 (symbols).
ZOV_HOST_SERVICE(hostLoadModule, 0, 85, uint32_t, void** module, const char* name,
                 int32_t nameCapacity, int32_t kind, int32_t zero, void* loadingContext);
ZOV_HOST_SERVICE(hostSetMessageArgs, 0, 144, void, int32_t count, ...);
// Our choice: the value is copied without terminator, at most capacity bytes; *length is the
// number of bytes copied. Returns 0 when the variable is set.
ZOV_HOST_SERVICE(hostGetEnv, 0, 316, uint32_t, const char* name, int32_t nameLength, char* buffer,
                 int32_t capacity, int32_t* length);
ZOV_HOST_SERVICE(hostTextToInt, 0, 320, uint32_t, const char* text, int32_t length, int32_t flag,
                 int32_t* used, int32_t* value);

// ---- vector 1: text services ------------------------------------------------------------
ZOV_HOST_SERVICE(hostCompareNoCase, 1, 44, int32_t, const char* a, const char* b, int32_t n);
// Our choice (1.45): 1 when equal ignoring case by the multibyte session's rules.
ZOV_HOST_SERVICE(hostEqualNoCaseMbcs, 1, 45, int32_t, const char* a, int32_t lengthA,
                 const char* b, int32_t lengthB);
// Our choice (1.46): upper-cases length bytes in place by the session's rules.
ZOV_HOST_SERVICE(hostUpcase, 1, 46, void, char* text, int32_t length);
ZOV_HOST_SERVICE(hostFindSymbol, 1, 96, uint32_t, void* module, const char* symbol,
                 void** address);

// ---- window records (vectors 8, 41, 210) ------------------------------------------------
// A window and a pane are host records that callers read and write by byte offset. Our choice:
// their data words are u32, the words at windowParentOffset and windowPaneOffset pointers.
inline constexpr size_t windowParentOffset = 8;        // HostWindow*: the window's parent
inline constexpr size_t windowPaneOffset = 32;         // void*: the pane shown in the window
inline constexpr size_t windowStateOffset = 56;        // bit 0 cleared before a wait; dialogs set bit 12
inline constexpr size_t windowDisplayOffset = 176;     // the display record's u16 (displayValueOffset)
inline constexpr size_t windowCharWidthOffset = 180;   // i32: character width, pixels
inline constexpr size_t windowCharHeightOffset = 184;  // i32: character height, pixels
inline constexpr size_t windowWord536Offset = 536;     // dialogs set it to 0
inline constexpr size_t windowWord552Offset = 552;     // dialogs set bit 2
inline constexpr size_t windowRecordSize = 560;        // our choice: bytes a window record has at least
inline constexpr size_t paneFlagsOffset = 64;          // dialogs set bit 23
inline constexpr size_t paneRecordSize = 72;           // our choice: bytes a pane record has at least
inline constexpr size_t displayValueOffset = 20;       // u16 in the hostDisplayInfo record

// Events of hostWindowWaitEvent and commands of hostCurrentCommand. Our choice of meaning:
// 10 / 11 a field gains / loses the focus, 3029 a dialog's ";END;" ran, 3001 the window closed.
enum HostWindowEvent : int32_t {
  windowEventFieldEnter = 10,
  windowEventFieldLeave = 11,
  windowEventToParent = 1005,  // to be waited for on the parent window
  windowEventCommand = 1024,   // hostCurrentCommand tells which
};
enum HostCommand : int32_t {
  commandClose = 3001,
  commandEnd = 3029,
  commandEndAlso = 3030,
};
enum HostMessageBoxStyle : int32_t { messageBoxError = 16, messageBoxWarning = 48 };
// Captions of a dialog's buttons: messages of the host's catalog 578.
inline constexpr uint32_t buttonCaptionCatalog = 578;
inline constexpr uint32_t okCaptionNumber = 65;
inline constexpr uint32_t cancelCaptionNumber = 66;

enum HostControlKind : int32_t {
  controlTextEntry = 1,
  controlLabel = 2,
  controlChoiceList = 3,
  controlButton = 7,
  controlCheckbox = 9,
};

// Control attributes and the kinds of their values.
enum HostAttribute : uint16_t {
  attrListItems = 24,    // list: HostListItem records
  attrHandlerData = 26,  // pointer: what the control's handler receives
  attrX = 37,            // integer, pixels
  attrY = 38,            // integer, pixels
  attrWidth = 39,        // integer, pixels
  attrText = 43,         // text
  attrMask = 58,         // byte: shown for each typed character
  attrChoiceList = 62,   // boolean 1 on choice lists
  attrEntrySize1 = 69,   // integer
  attrEntrySize2 = 70,   // integer
  attrHelp = 75,         // text
  attrChecked = 100,     // boolean: checkbox state
  attrLabel = 118,       // boolean 1 on labels
};
enum HostValueKind : uint32_t {
  valueByte = 0,
  valueText = 1,
  valueInteger = 9,
  valuePointer = 15,
  valueBoolean = 18,
  valueList = 23,
};

// One attribute of a control. Our choice: the value's first part at byte 16, the pointer that
// follows a length (text) or a count (list) at byte 24.
struct HostWindowAttribute {
  uint16_t attribute;  // HostAttribute
  uint8_t pad2[2];
  uint32_t valueKind;  // HostValueKind
  uint32_t zero;
  uint8_t pad12[4];
  union {
    int64_t integer;      // valueInteger
    uint8_t byte;         // valueByte
    uint16_t flag;        // valueBoolean
    const void* pointer;  // valuePointer
    uint64_t length;      // valueText: bytes; valueList: items
  };
  const void* data;       // valueText: the text, not terminated; valueList: the items
};
static_assert(sizeof(HostWindowAttribute) == 32);
static_assert(offsetof(HostWindowAttribute, valueKind) == 4);
static_assert(offsetof(HostWindowAttribute, zero) == 8);
static_assert(offsetof(HostWindowAttribute, integer) == 16);
static_assert(offsetof(HostWindowAttribute, data) == 24);

struct HostListItem {
  uint32_t length;   // bytes
  uint8_t pad4[4];
  const char* text;  // not terminated
};
static_assert(sizeof(HostListItem) == 16);

// The texts of hostMessageBox.
struct HostTextPair {
  uint64_t length;   // bytes
  const char* text;  // not terminated
};
static_assert(sizeof(HostTextPair) == 16);

// What hostCreateControl makes: the control's object in word 0, its operations in word 2.
struct HostControl {
  void* object;       // first argument of controlReadAttributes
  void* word1;
  void* const* ops;   // HostControlOp -> function
};
static_assert(offsetof(HostControl, ops) == 16);
enum HostControlOp : int { controlReadAttributes = 1, controlRemove = 5, controlExtent = 7, controlFocus = 10 };
// Our choice of the operations' argument lists; each answers 0 or a failure status.
using ControlReadAttributesFn = uint32_t (*)(void* object, HostWindowAttribute* records,
                                             int32_t count);
using ControlRemoveFn = uint32_t (*)(HostControl* control);
using ControlExtentFn = uint32_t (*)(HostControl* control, int32_t zero1, int32_t zero2,
                                     int32_t* width, int32_t* height);
using ControlFocusFn = uint32_t (*)(HostControl* control);

// Our choice: a control's handler receives the control's attrHandlerData; a window's handler
// the state given to hostWindowAttachHandler and the event. Both answer 0.
using HostControlHandler = int32_t (*)(void* handlerData);
using HostEventHandler = int32_t (*)(void* state, int32_t event);
inline constexpr size_t windowHandlerRecordSize = 32;  // our choice: kept by the caller while attached

// ---- vector 8: controls -----------------------------------------------------------------
ZOV_HOST_SERVICE(hostControlsDestroy, 8, 9, uint32_t, HostWindow* window);
// record: 36 bytes, zeroed by the caller; u32 word 2 receives rows, word 3 columns.
ZOV_HOST_SERVICE(hostWindowClientSize, 8, 78, uint32_t, HostWindow* window, uint32_t* record);
// Negative on failure. Our choice: typed attribute records and handler; the host copies both.
ZOV_HOST_SERVICE(hostCreateControl, 8, 142, int32_t, HostControl** control, void* pane,
                 int32_t zero, int32_t kind, HostWindowAttribute* attributes, int32_t count,
                 HostControlHandler handler);

// ---- vector 39: memory, messages and log ------------------------------------------------
ZOV_HOST_SERVICE(hostPoolCreate, 39, 32, HostPool*, int32_t zero, int32_t blockSize,
                 uint32_t flags);
// oldSize may be -1. Growth is zero-filled when flags ask for it; NULL when out of memory.
ZOV_HOST_SERVICE(hostPoolRealloc, 39, 34, void*, HostPool* pool, void* block, int64_t oldSize,
                 size_t size, uint32_t flags);
ZOV_HOST_SERVICE(hostPoolDelete, 39, 35, void, HostPool* pool);
// Our choice: value->buffer receives the text, *valueLength is its capacity in, length out.
ZOV_HOST_SERVICE(hostGetOption, 39, 56, uint32_t, const char* name, int32_t nameLength,
                 int32_t, int32_t, int32_t, HostOptionValue* value, int32_t* valueLength,
                 int32_t, int32_t);
// Our choice: the arguments follow as for hostSetMessageArgs (count, then pairs).
ZOV_HOST_SERVICE(hostPrintMessage, 39, 70, void, uint32_t catalog, uint32_t number,
                 int32_t count, ...);
ZOV_HOST_SERVICE(hostMessageText, 39, 74, int32_t, char* buffer, int32_t capacity,
                 uint32_t catalog, uint32_t number);
ZOV_HOST_SERVICE(hostFormatString, 39, 79, int32_t, char* buffer, int32_t capacity,
                 const char* format, ...);
ZOV_HOST_SERVICE(hostLog, 39, 89, void, const char* format, ...);
ZOV_HOST_SERVICE(hostStatusText, 39, 104, int32_t, int32_t zero, char* buffer, uint32_t code,
                 int32_t capacity, int32_t, int32_t);
ZOV_HOST_SERVICE(hostIssueStatus, 39, 130, uint32_t, int32_t zero, uint32_t status);
// Our choice (39.140): binds the journal's messages to a source name; returns the journal to use.
ZOV_HOST_SERVICE(hostJournalSetSource, 39, 140, HostJournal*, HostJournal* journal,
                 const char* source);
// Our choice: display is a host record whose u16 at byte 20 the dialog copies.
ZOV_HOST_SERVICE(hostDisplayInfo, 39, 253, const void*, void* windowSystem);
// Our choice (39.260, 39.261): format lookup and formatting of one value, blank-padded.
ZOV_HOST_SERVICE(hostFindFormat, 39, 260, void*, void* formatSystem, const char* name,
                 int32_t nameLength, char kind);
ZOV_HOST_SERVICE(hostFormatValue, 39, 261, uint32_t, void* format, int32_t width,
                 int32_t decimals, double value, char* target, int32_t targetBytes);

// ---- vector 40: option-text tokens (our choice: first, next, text, number in slot order) ---
ZOV_HOST_SERVICE(hostTokenNumber, 40, 8, uint32_t, HostToken* token, double* value,
                 int32_t type);
// buffer must hold tokenTextCapacity bytes.
ZOV_HOST_SERVICE(hostTokenText, 40, 13, int32_t, HostToken* token, char* buffer, int32_t three);
ZOV_HOST_SERVICE(hostTokenFirst, 40, 31, HostToken*, void* optionText);
ZOV_HOST_SERVICE(hostTokenNext, 40, 36, HostToken*, void* optionText, HostToken* token,
                 int32_t zero);
inline constexpr int32_t tokenTextCapacity = 16000;

// ---- vector 41: windows -----------------------------------------------------------------
ZOV_HOST_SERVICE(hostWindowDestroy, 41, 4, uint32_t, HostWindow* window);
// Our choice: returns the event number, or a negative value when the window is gone.
ZOV_HOST_SERVICE(hostWindowWaitEvent, 41, 9, int32_t, HostWindow* window);
// Our choice: writes the character size at windowCharWidthOffset and windowCharHeightOffset.
ZOV_HOST_SERVICE(hostWindowMetrics, 41, 10, uint32_t, HostWindow* window);
ZOV_HOST_SERVICE(hostModalEnd, 41, 39, void, void* windowSystem);
// callback: a handle of hostCreateCallback; handlerRecord: windowHandlerRecordSize bytes.
ZOV_HOST_SERVICE(hostWindowAttachHandler, 41, 42, uint32_t, void* handlerRecord,
                 HostWindow* window, void* callback, void* state, int32_t one);
ZOV_HOST_SERVICE(hostWindowSetPane, 41, 49, uint32_t, HostWindow* window, void* pane);
ZOV_HOST_SERVICE(hostWindowSetSize, 41, 61, uint32_t, HostWindow* window, int32_t, int32_t,
                 int32_t rows, int32_t columns);
ZOV_HOST_SERVICE(hostWindowCreatePane, 41, 62, uint32_t, HostWindow* window, void** pane,
                 int32_t, int32_t, int32_t, int32_t, int32_t);
ZOV_HOST_SERVICE(hostWindowShow, 41, 65, uint32_t, HostWindow* window);
ZOV_HOST_SERVICE(hostModalBegin, 41, 72, void, void* windowSystem, int32_t one);
ZOV_HOST_SERVICE(hostWindowCreate, 41, 73, uint32_t, void* windowSystem, HostWindow** window,
                 uint32_t style, const char* title, int32_t zero);

// ---- vector 48: libraries and host tables -----------------------------------------------
ZOV_HOST_SERVICE(hostFindLibrary, 48, 31, void*, uint64_t librefId, const void* request,
                 int32_t one);
// Our choice (48.32): request is a zeroed HostNameCheck (host/engine.h); 0 when valid.
ZOV_HOST_SERVICE(hostCheckName, 48, 32, uint32_t, void* request);
// Host tables read for TAGLIST. Our choice: slots 48.40 to 48.51 in this order.
ZOV_HOST_SERVICE(hostParseTableSpec, 48, 40, uint32_t, int32_t one, const char* text,
                 int32_t length, void* memberRequest, int32_t one2);
ZOV_HOST_SERVICE(hostTableOpen, 48, 41, uint32_t, void** table, void* memberRequest);
ZOV_HOST_SERVICE(hostFindVar, 48, 42, uint32_t, void* table, const char* name, int32_t length,
                 int32_t* variable, int32_t zero);
// Our choice: *descriptor receives a host-owned descriptor laid out as a NameDesc.
ZOV_HOST_SERVICE(hostVarInfo, 48, 43, uint32_t, void* table, int32_t variable,
                 const void** descriptor);
ZOV_HOST_SERVICE(hostTableInfo, 48, 44, uint32_t, void* table, int32_t op, void* answer);
ZOV_HOST_SERVICE(hostTableCheck, 48, 45, uint32_t, void* table);
ZOV_HOST_SERVICE(hostReadStatus, 48, 46, uint32_t, void* readRequest, uint32_t status,
                 int32_t one);
ZOV_HOST_SERVICE(hostTablePoint, 48, 47, uint32_t, void* readRequest);
ZOV_HOST_SERVICE(hostGetCharValue, 48, 48, uint32_t, void* table, int32_t variable,
                 int32_t capacity, char* bytes);
ZOV_HOST_SERVICE(hostGetNumValue, 48, 49, uint32_t, void* table, int32_t variable,
                 double* value);
ZOV_HOST_SERVICE(hostTableClose, 48, 50, uint32_t, void* table, int32_t one);
ZOV_HOST_SERVICE(hostTableFree, 48, 51, uint32_t, void* table, int32_t zero);

// ---- vector 210: field events and message boxes -----------------------------------------
// Our choice: controls typed as the handles hostCreateControl made.
ZOV_HOST_SERVICE(hostForwardFieldEvent, 210, 23, uint32_t, void* pane, HostControl** controls,
                 int32_t count, int32_t entering);
// texts: one HostTextPair; title NUL-terminated. Our choice of argument order and of the
// answer: the button pressed, 1 for OK.
ZOV_HOST_SERVICE(hostMessageBox, 210, 31, int32_t, HostWindow* window, const char* title,
                 const HostTextPair* texts, int32_t style);

// ---- vector 401: commands ---------------------------------------------------------------
ZOV_HOST_SERVICE(hostSubmitCommand, 401, 4, uint32_t, const char* text, int32_t length,
                 int32_t, int32_t);
ZOV_HOST_SERVICE(hostRunCommands, 401, 10, uint32_t, void* windowSystem);
ZOV_HOST_SERVICE(hostCurrentCommand, 401, 11, int32_t, void* windowSystem);

// ---- vector 436: text measures ----------------------------------------------------------
// Our choice: pixel width of length bytes of text in the window's font; <= 0 when unknown.
ZOV_HOST_SERVICE(hostTextWidth, 436, 8, int32_t, HostWindow* window, const char* text,
                 int32_t length);

// ---- vector 516: the decoding service, bound by name --------------------------------------
inline constexpr uint32_t decodeVectorCode = 0x20204;
inline constexpr char decodeVectorName[] = "ZOVXOMI ";
// -1: the text cannot be decoded. On 0 with *decodedLength >= 1 the block is in the pool.
ZOV_HOST_SERVICE(hostDecode, 516, 34, int32_t, KernelPool* pool, const char* text,
                 int32_t length, char** decoded, int32_t* decodedLength);

// ---- host option values -----------------------------------------------------------------
struct HostOptionValue {
  char* buffer;       // receives the option's value text
  int64_t capacity;   // bytes
};
