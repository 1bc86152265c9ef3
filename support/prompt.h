// The connection prompt dialog: an engine describes its connection values as PromptFields, the
// dialog shows them in a modal window with OK and Cancel, and hands the entered texts back.
// An engine's connection prompt is a table of PromptRows over its library record, which
// runConnectionPrompt turns into fields, shows and reads back.
//
//   constexpr PromptRow<Library> rows[] = {{"HOST", 'T', 0, 75, 76, 253, true, false, &Library::host}, ...};
//   if (StatusCode rc = runConnectionPrompt(library, rows, web, titleNumber, listServers)) ...
//
//   PromptField* f = ... zero-filled array of 3 ...;
//   setPromptField(pool, &f[0], 'T', 0, 75, 76, host, 0, nullptr);
//   f[0].maxValueLength = 253;
//   if (promptDialog(pool, acceptPromptValues, &title, f, 3) == 0) getPromptValue(pool, &f[0], &host);
//   releasePromptValues(pool, f, 3);
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/objects.h"
#include "host/services.h"
#include "host/status.h"

struct PromptChoice {
  const char* text;  // session encoding, not terminated
  uint32_t length;   // bytes
};
static_assert(sizeof(PromptChoice) == 16);

struct PromptField {
  uint32_t hidden;           // non-zero: neither shown nor read back
  const char* label;         // pool copy, terminated
  uint32_t labelLength;      // bytes
  char kind;                 // 'T' text entry, 'C' choice list, 'B' checkbox
  char mask;                 // shown for each typed character, 0 for none
  uint32_t entrySize1;       // host's entry size, 0 for none
  uint32_t entrySize2;       // host's second entry size, 0 for none; widens the dialog
  const char* help;          // pool copy, terminated, or NULL
  uint32_t helpLength;       // bytes
  const PromptChoice* choices;  // the choices of a 'C' field, the caller's
  uint32_t choiceCount;      // entries in choices
  const char* defaultText;   // shown at the start: pool copy, terminated, or NULL
  uint32_t defaultLength;    // bytes
  char* value;               // entered text, set on OK: valueLength bytes, not terminated
  uint32_t valueLength;      // bytes
  HostControl* control;      // the control made for the field while the dialog lives
  uint32_t maxValueLength;   // longest value taken, bytes; 0 takes any length
};

// 0 accepts; 1 refuses with a warning, any other value with an error. errorLength: 256 in,
// the text's length out; fieldIndex: 0 in, the field to give the focus out.
using PromptValidator = int32_t (*)(PromptField* fields, char* errorText, int32_t* errorLength,
                                    int32_t* fieldIndex);

// What the dialog's handlers share while it lives.
struct PromptDialogState {
  HostPool* pool;             // the caller's: values and the dialog's blocks
  HostWindow* window;         // NULL until made
  void* pane;                 // NULL until made
  int32_t result;             // 0 OK, 1 Cancel, or the failure a handler met
  const char* title;          // the caller's title text
  PromptField* fields;        // the caller's fields
  PromptValidator validator;
  HostControl** controls;     // shown fields' controls, then OK, then Cancel
  int32_t controlCount;       // entries filled in controls
  int32_t fieldCount;         // entries in fields
  int32_t shownCount;         // fields not hidden
  int32_t longestLabel;       // index of the shown text or choice field with the longest label, -1 none
  HostListItem* listItems;    // choice items of all shown choice fields, one block
};

StatusCode setPromptField(HostPool* pool, PromptField* field, char kind, char mask,
                          int32_t labelNumber, int32_t helpNumber, const char* defaultText,
                          int32_t choiceCount, const PromptChoice* choices);
// out: a terminated, zero-filled pool copy of the value, or NULL when the field has none.
StatusCode getPromptValue(HostPool* pool, const PromptField* field, char** out);
// Wipes and releases the shown fields' values, once the caller has taken its copies.
void releasePromptValues(HostPool* pool, PromptField* fields, int32_t count);
int32_t acceptPromptValues(PromptField* fields, char* errorText, int32_t* errorLength,
                           int32_t* fieldIndex);
// 0 OK and accepted, 1 cancelled or closed, else a failure status. title points to the title
// text's pointer. After anything but 0 the fields hold no values.
int32_t promptDialog(HostPool* pool, PromptValidator validator, const char* const* title,
                     PromptField* fields, int32_t count);

StatusCode promptLayoutFields(void* pane, int32_t height, int32_t width, PromptDialogState* state);
StatusCode promptLayoutButtons(void* pane, int32_t height, int32_t width, PromptDialogState* state);
int32_t promptOk(void* state);
int32_t promptCancel(void* state);
int32_t promptEvent(void* state, int32_t event);

// ---- an engine's connection prompt as a table ------------------------------------------------

inline constexpr StatusCode statusPromptFailedCode = 0x80201047u;
inline constexpr StatusCode statusPromptCancelled = 0x80201048u;
inline constexpr StatusCode statusPortNotNumber = 0x80201049u;
inline constexpr StatusCode statusPortOutOfRange = 0x8020104Au;
inline constexpr uint32_t promptDefaultPort = 443;  // shown when no port was given, stored as 0
inline constexpr uint32_t msgDefaultServer = 8;  // follows the bridge's default server's name

// The servers a native bridge offers, as the choices of the server row.
struct ServerChoices {
  PromptChoice* choices = nullptr;
  uint32_t count = 0;
  const char* defaultChoice = nullptr;  // the text of the bridge's default server, or NULL
};
// The bridge's list of count names in a buffer of units (each NUL-ended; the one that begins
// with LF is the default, shown as its name, a blank and message 8) as choices in the pool.
StatusCode serverChoicesOf(HostPool* pool, const char16_t* names, size_t units, int32_t count, ServerChoices* out);

// What a row shows and where its value goes, without the record's type.
struct PromptRowShape {
  const char* option;  // the option the value stands for, named when it is too long
  char kind;           // 'T' text; 'C' the bridge's servers (a text entry with the web bridge)
  char mask;           // shown for each typed character, 0 for none
  int32_t label;       // message numbers of engineCatalog
  int32_t help;
  int32_t limit;       // longest value taken, bytes; 0 any
  bool webOnly;        // shown with the web bridge only
  bool secret;         // wiped once taken, and the value it replaces wiped
};
struct PromptTarget {
  char** text;         // the record's text, or NULL for the port
  uint32_t* port;      // the record's port: shown as its decimal text, read back as a port
};

// One field of an engine's prompt over its library record.
template <class Record>
struct PromptRow {
  PromptRowShape shape;
  char* Record::*text;         // the record's text; NULL with port
  uint32_t Record::*port = nullptr;
};

// The dialog over shaped rows: fields in row order, the values read back into the targets
// (values in valuePool), the secrets wiped. 0, statusPromptCancelled, or statusPromptFailedCode
// once the cause is issued.
StatusCode runPromptRows(HostPool* valuePool, const PromptRowShape* rows, const PromptTarget* targets, size_t count,
                         bool web, uint32_t titleNumber, StatusCode (*listServers)(HostPool*, ServerChoices*));

template <class Record>
StatusCode runConnectionPrompt(Record* record, std::span<const PromptRow<Record>> rows, bool web,
                               uint32_t titleNumber, StatusCode (*listServers)(HostPool*, ServerChoices*)) {
  constexpr size_t maxRows = 16;
  PromptRowShape shapes[maxRows];
  PromptTarget targets[maxRows];
  size_t n = rows.size() < maxRows ? rows.size() : maxRows;
  for (size_t i = 0; i < n; ++i) {
    shapes[i] = rows[i].shape;
    targets[i] = {rows[i].text ? &(record->*rows[i].text) : nullptr,
                  rows[i].port ? &(record->*rows[i].port) : nullptr};
  }
  return runPromptRows(record->pool, shapes, targets, n, web, titleNumber, listServers);
}
