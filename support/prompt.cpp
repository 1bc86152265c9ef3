// The connection prompt dialog on the host's window services: a modal window with one row per
// shown field (labels aligned, entries to their right), OK and Cancel at the bottom right, an
// event loop that ends on the host's commands, and the validator behind OK.
#include "support/prompt.h"

#include <algorithm>
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/engine.h"
#include "support/decode.h"
#include "support/engine.h"
#include "support/messages.h"
#include "support/options.h"
#include "support/transcode.h"

namespace {

constexpr uint32_t windowStyle = 0x400010u;
constexpr uint32_t controlArrayFlags = 0x2002u;  // zero-filled
constexpr uint32_t valueBlockFlags = 0x2004u;
// Text bytes without the terminator: the buffers filled under this limit and under captionCapacity
// are declared one byte larger and zeroed, so a full-length text still ends in a zero.
constexpr int32_t messageCapacity = 255;
constexpr int32_t captionCapacity = 200;
constexpr int32_t errorCapacity = 256;
constexpr int32_t margin = 10;  // pixels around and between the controls
// A refused over-long value: the field's label without its colon, and the limit.
constexpr char tooLongFormat[] = "%.*s takes at most %u bytes.";

// ---- records of the host read by offset ----

uint32_t readU32(const void* record, size_t offset) {
  // The host's records are reached by byte offset alone, so each access copies through memcpy.
  // That works for a field at any alignment and breaks no aliasing rule, which a cast to uint32_t*
  // would not guarantee.
  uint32_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
  return value;
}
void writeU32(void* record, size_t offset, uint32_t value) {
  std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof value);
}
// Read, change, write back: bits outside the mask keep the value the host gave them. clearBits
// does the same in the other direction, so use these two rather than writeU32 where only some bits
// of a word are the dialog's.
void setBits(void* record, size_t offset, uint32_t bits) {
  writeU32(record, offset, readU32(record, offset) | bits);
}
void clearBits(void* record, size_t offset, uint32_t bits) {
  writeU32(record, offset, readU32(record, offset) & ~bits);
}
void* readPointer(const void* record, size_t offset) {
  void* value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
  return value;
}
void writePointer(void* record, size_t offset, const void* value) {
  std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof value);
}

// The current task's window system; NULL when the host runs without a task.
void* currentWindowSystem() {
  // The host context is tested first, as contextWord can only be asked once there is one. Each gap
  // on the way (no context, no-task mode, no current task) gives NULL, which promptDialog turns
  // into statusPromptFailed before it opens anything.
  if (!hostContext || contextWord<uintptr_t>(ctxNoTaskMode) != 0) return nullptr;
  const auto* task = contextWord<const uint8_t*>(ctxCurrentTask);
  return task ? readPointer(task, taskWindowSystemOffset) : nullptr;
}

// ---- controls ----

template <class Fn>
Fn controlOp(HostControl* control, int op) {
  // The table slot is cast to whatever function type the caller names, and the compiler can't
  // check the match. Each op constant must therefore be used with its own Fn type, as in
  // controlExtent with ControlExtentFn.
  return reinterpret_cast<Fn>(control->ops[op]);
}

// The attributes of one control, gathered before it is made.
struct AttributeList {
  // add() does not test for room, so a control may be given at most 12 attributes. The fullest one
  // here is a text entry with 8: x, y, help, width, text, mask and the two entry sizes. Count
  // again when describeEntry gains one.
  HostWindowAttribute items[12];
  int32_t count = 0;

  HostWindowAttribute& add(uint16_t attribute, uint32_t kind) {
    HostWindowAttribute& a = items[count++];
    // The whole record is cleared before its kind is set, so the members that the chosen value
    // kind doesn't use reach the host as zeros rather than as stack remains.
    a = HostWindowAttribute{};
    a.attribute = attribute;
    a.valueKind = kind;
    return a;
  }
  void integer(uint16_t attribute, int64_t value) { add(attribute, valueInteger).integer = value; }
  void flag(uint16_t attribute) { add(attribute, valueBoolean).flag = 1; }
  void byte(uint16_t attribute, char value) {
    add(attribute, valueByte).byte = static_cast<uint8_t>(value);
  }
  void pointer(uint16_t attribute, const void* value) {
    add(attribute, valuePointer).pointer = value;
  }
  void text(uint16_t attribute, const char* value, uint64_t length) {
    HostWindowAttribute& a = add(attribute, valueText);
    // A NULL text becomes an empty one, whatever length came with it, so a field without a label
    // can be passed straight in. The list keeps the pointer only: the text must live until
    // makeControl has been called.
    a.length = value ? length : 0;
    a.data = value ? value : "";
  }
  void list(uint16_t attribute, const HostListItem* items, uint64_t n) {
    HostWindowAttribute& a = add(attribute, valueList);
    a.length = n;
    a.data = items;
  }
  void at(int32_t x, int32_t y) {
    integer(attrX, x);
    integer(attrY, y);
  }
};

// Succeeds only when the host reports no negative status and also delivered a control. Entries and
// labels pass no handler; the two buttons pass promptOk or promptCancel and get the dialog state
// through attrHandlerData.
bool makeControl(HostControl** control, void* pane, int32_t kind, AttributeList& attributes,
                 HostControlHandler handler) {
  *control = nullptr;
  int32_t rc = hostCall<hostCreateControl>(control, pane, 0, kind, attributes.items,
                                           attributes.count, handler);
  return rc >= 0 && *control;
}

bool extentOf(HostControl* control, int32_t* width, int32_t* height) {
  *width = *height = 0;
  return controlOp<ControlExtentFn>(control, controlExtent)(control, 0, 0, width, height) == 0;
}

// A control made only to learn its size, then taken off the pane again.
bool measureControl(void* pane, int32_t kind, AttributeList& attributes, int32_t* width,
                    int32_t* height) {
  HostControl* control = nullptr;
  if (!makeControl(&control, pane, kind, attributes, nullptr)) return false;
  // The control is removed even when its extent could not be read, and a failed removal counts as
  // failure too: otherwise a leftover measuring control would stay on the pane among the real
  // ones.
  bool measured = extentOf(control, width, height);
  bool removed = controlOp<ControlRemoveFn>(control, controlRemove)(control) == 0;
  return measured && removed;
}

void focusControl(HostControl* control) {
  if (control) controlOp<ControlFocusFn>(control, controlFocus)(control);
}

// The caller fills in the attribute and value kind first, since the record is both the question
// and the place for the answer. The op takes the control's object, unlike the extent, focus and
// remove ops, which take the control itself.
bool readAttribute(HostControl* control, HostWindowAttribute* record) {
  return controlOp<ControlReadAttributesFn>(control, controlReadAttributes)(control->object,
                                                                           record, 1) == 0;
}

// ---- values ----

// Values may be secrets: nothing entered is left behind in released pool memory.
void wipe(void* block, size_t n) {
  // Writing through a volatile pointer keeps the compiler from dropping the stores, which it could
  // otherwise do because the block is released right after and never read again.
  auto* p = static_cast<volatile uint8_t*>(block);
  for (size_t i = 0; i < n; ++i) p[i] = 0;
}

void releaseValue(HostPool* pool, PromptField* field) {
  if (field->value) {
    // valueLength is both the number of bytes to wipe and the size given back to the pool, so it
    // must stay exactly what readValue allocated. Clearing pointer and length afterwards makes a
    // second release of the same field harmless.
    wipe(field->value, field->valueLength);
    objCall<poolRelease>(pool, static_cast<void*>(field->value), size_t{field->valueLength}, 0u);
  }
  field->value = nullptr;
  field->valueLength = 0;
}

// Hidden fields are passed over because the dialog never reads a value into them: whatever they
// hold was put there by the caller and stays the caller's.
void releaseValues(PromptDialogState* state) {
  for (int32_t i = 0; i < state->fieldCount; ++i)
    if (!state->fields[i].hidden) releaseValue(state->pool, &state->fields[i]);
}

// Copies one shown field's control into its value. *tooLong: set to the field's index when its
// text is longer than the field takes (the value then stays empty).
StatusCode readValue(PromptDialogState* state, int32_t index, int32_t* tooLong) {
  PromptField& field = state->fields[index];
  // The value of an earlier OK goes first. After a refused OK the dialog stays open and every
  // shown field is read again, so without this each further try would leave the former text behind
  // in the pool.
  releaseValue(state->pool, &field);
  if (!field.control) return statusPromptFailed;
  HostWindowAttribute record{};
  const char* text;
  uint64_t length;
  if (field.kind == 'B') {
    record.attribute = attrChecked;
    record.valueKind = valueBoolean;
    if (!readAttribute(field.control, &record)) return statusPromptFailed;
    // A checkbox always yields one byte, "1" or "0", so its value is never empty and an unchecked
    // box can be told from a text field left blank.
    text = record.flag ? "1" : "0";
    length = 1;
  } else {
    record.attribute = attrText;
    record.valueKind = valueText;
    if (!readAttribute(field.control, &record)) return statusPromptFailed;
    text = static_cast<const char*>(record.data);
    length = text ? record.length : 0;
    // A limit of 0 means no limit. Only the first field that is too long is remembered, and the
    // answer is still statusOk: this is a mistake the user can mend, so promptOk shows a message
    // instead of ending the dialog.
    if (field.maxValueLength && length > field.maxValueLength) {
      if (*tooLong < 0) *tooLong = index;
      return statusOk;
    }
  }
  if (length == 0) return statusOk;
  // The block holds exactly the text's bytes and no terminator. Readers must go by valueLength;
  // getPromptValue makes the copy that can be used as a C string.
  auto* copy = static_cast<char*>(objCall<poolAlloc>(state->pool, size_t(length), valueBlockFlags));
  if (!copy) return statusOutOfMemory;
  std::memcpy(copy, text, size_t(length));
  field.value = copy;
  field.valueLength = static_cast<uint32_t>(length);
  return statusOk;
}

int32_t tooLongText(const PromptField& field, char* error) {
  // Trailing colons and blanks are cut in any mix, so "Password :" (10 bytes) goes into the
  // message as its first 8, "Password". The count is passed as the precision of %.*s, so the label
  // itself is neither changed nor copied.
  int32_t n = field.label ? static_cast<int32_t>(field.labelLength) : 0;
  while (n > 0 && (field.label[n - 1] == ':' || field.label[n - 1] == ' ')) --n;
  int32_t length = hostCall<hostFormatString>(error, errorCapacity, tooLongFormat, n,
                                              field.label ? field.label : "", field.maxValueLength);
  return std::clamp(length, 0, errorCapacity);
}

// A button's way out of the dialog: the loop sees the command that ";END;" becomes.
void endDialog() {
  // The loop reads state->result when it meets the resulting command, so callers must set the
  // result before they come here. A result set later could be missed.
  hostCall<hostSubmitCommand>(";END;", 5, 0, 0);
  hostCall<hostRunCommands>(currentWindowSystem());
}

// ---- geometry ----

// Width in characters: from the measured label when there is a measure, else from the label's
// length and the widest entry.
int32_t dialogColumns(int32_t pixels, int32_t charWidth, uint32_t longestLength,
                      uint32_t widestEntry) {
  // Twice the label's width in characters, kept within 30 to 60: a label of 200 pixels at 8 pixels
  // a character gives 50 columns, one of 80 pixels gives 20 and is raised to 30.
  if (pixels > 0 && charWidth > 0) return std::clamp(2 * pixels / charWidth, 30, 60);
  // Without a measure, a label of 20 characters and an entry of 30 give 20 + 30 + 6 = 56 columns.
  // A sum outside 46 to 69 is not clamped but replaced by 45, so a sum of 80 makes the window
  // narrower, not wider. The 64-bit sum can't wrap.
  int64_t sum = int64_t{longestLength} + widestEntry + 6;
  return sum > 45 && sum < 70 ? static_cast<int32_t>(sum) : 45;
}

// Two and a quarter rows for each field, rounded down, plus four: 3 fields give 27 / 4 + 4 = 10
// rows, and no fields at all still give 4.
int32_t dialogRows(int32_t shown) { return 9 * shown / 4 + 4; }

// Counts the shown fields and finds, among the shown text and choice fields, the longest label
// and the widest second entry size. Hidden fields take no part in the dialog's size.
void scanFields(PromptDialogState* state, uint32_t* widestEntry) {
  // The counts kept in the state are used well beyond the window's size: allocateLayout sizes the
  // control array by shownCount and the label measure needs longestLabel. The scan must therefore
  // run before promptLayoutFields.
  state->shownCount = 0;
  state->longestLabel = -1;
  *widestEntry = 0;
  for (int32_t i = 0; i < state->fieldCount; ++i) {
    const PromptField& field = state->fields[i];
    if (field.hidden) continue;
    ++state->shownCount;
    // A checkbox counts as a row but not towards the label column, because it carries its label as
    // its own text. Of two labels equally long the first is kept.
    if (field.kind != 'T' && field.kind != 'C') continue;
    if (state->longestLabel < 0 ||
        field.labelLength > state->fields[state->longestLabel].labelLength)
      state->longestLabel = i;
    *widestEntry = std::max(*widestEntry, field.entrySize2);
  }
}

void setUpWindow(HostWindow* window, const void* display) {
  uint16_t displayValue = 0;
  if (display)
    std::memcpy(&displayValue, static_cast<const uint8_t*>(display) + displayValueOffset,
                sizeof displayValue);
  writeU32(window, windowDisplayOffset, displayValue);
  writeU32(window, windowWord536Offset, 0);
  setBits(window, windowWord552Offset, 1u << 2);
  setBits(window, windowStateOffset, 1u << 12);
}

// Runs until a command ends the dialog; answers the dialog's result.
int32_t eventLoop(void* windowSystem, PromptDialogState* state) {
  for (;;) {
    clearBits(state->window, windowStateOffset, 1u);
    int32_t event = hostCall<hostWindowWaitEvent>(state->window);
    // A failed wait and a close command both answer 1, the value promptCancel sets, so callers see
    // one kind of cancellation. Only the end commands hand on state->result, which may be 0, 1 or
    // a status from a failed read.
    if (event < 0) return 1;  // the window is gone: as closed
    if (event == windowEventCommand) {
      int32_t command = hostCall<hostCurrentCommand>(windowSystem);
      if (command == commandEnd || command == commandEndAlso) return state->result;
      if (command == commandClose) return 1;
    } else if (event == windowEventToParent) {
      auto* parent = static_cast<HostWindow*>(readPointer(state->window, windowParentOffset));
      if (parent) hostCall<hostWindowWaitEvent>(parent);
    }
  }
}

// Everything between the modal begin and the modal end; what it made is recorded in state for
// promptDialog to release on every path.
// The window sized to the fields: a row each, and columns for the longest label and the
// widest entry.
void sizeWindow(HostWindow* window, PromptDialogState* state, int32_t charWidth) {
  uint32_t widestEntry = 0;
  scanFields(state, &widestEntry);
  int32_t pixels = 0;
  uint32_t longestLength = 0;
  if (state->longestLabel >= 0) {
    const PromptField& longest = state->fields[state->longestLabel];
    longestLength = longest.labelLength;
    pixels = hostCall<hostTextWidth>(window, longest.label ? longest.label : "",
                                     static_cast<int32_t>(longest.labelLength));
    const auto* traceFlags = contextWord<const uint8_t*>(ctxTraceFlags);
    if (traceFlags && traceFlags[traceRoutinesByte])
      hostCall<hostTrace>("DEEBUG: pixels = %d", pixels);
  }
  // Rows come before columns in this call. When no text or choice field is shown, pixels and
  // longestLength are still 0 and the width falls back to 45 columns.
  hostCall<hostWindowSetSize>(window, 0, 0, dialogRows(state->shownCount),
                              dialogColumns(pixels, charWidth, longestLength, widestEntry));
}

// The window's one pane (state->pane), set as the window's; 0 or the host's status.
uint32_t makePane(HostWindow* window, PromptDialogState* state) {
  void* pane = nullptr;
  if (hostCall<hostWindowCreatePane>(window, &pane, 1, 1, 999, 999, 0) != 0 || !pane)
    return statusPromptFailed;
  // Recorded in the state as well as in the window, because promptEvent later needs the pane to
  // forward field events and has nothing but the state to find it by.
  state->pane = pane;
  setBits(pane, paneFlagsOffset, 1u << 23);
  writePointer(window, windowPaneOffset, pane);
  return hostCall<hostWindowSetPane>(window, pane);
}

// promptEvent attached to the window as the handler of its events; 0 or the host's status.
uint32_t attachHandler(void* handlerRecord, HostWindow* window, PromptDialogState* state) {
  void* callback = nullptr;
  auto** env = contextWord<void**>(ctxModuleEnv);
  uint32_t rc = hostCall<hostCreateCallback>(reinterpret_cast<void*>(&promptEvent), &callback,
                                             env ? env[3] : nullptr, moduleHandle);
  if (rc != 0) return rc;
  return hostCall<hostWindowAttachHandler>(handlerRecord, window, callback,
                                           static_cast<void*>(state), 1);
}

// The order matters: metrics give the character size, the size and pane must be set before the
// client area is asked for, and the controls are placed from that area. Any failure returns at
// once; promptDialog does the cleaning up, so nothing is released here.
int32_t runDialog(void* windowSystem, PromptDialogState* state, void* handlerRecord) {
  const void* display = hostCall<hostDisplayInfo>(windowSystem);
  HostWindow* window = nullptr;
  uint32_t rc = hostCall<hostWindowCreate>(windowSystem, &window, windowStyle, state->title, 0);
  if (rc != 0 || !window) return rc ? static_cast<int32_t>(rc) : statusPromptFailed;
  // Stored as soon as the window exists, since promptDialog destroys only what it finds in the
  // state. A return before this line would leave nothing to destroy, one after it is covered.
  state->window = window;
  setUpWindow(window, display);
  if ((rc = hostCall<hostWindowMetrics>(window)) != 0) return static_cast<int32_t>(rc);
  int32_t charWidth = static_cast<int32_t>(readU32(window, windowCharWidthOffset));
  int32_t charHeight = static_cast<int32_t>(readU32(window, windowCharHeightOffset));

  sizeWindow(window, state, charWidth);
  if ((rc = makePane(window, state)) != 0) return static_cast<int32_t>(rc);
  void* pane = state->pane;

  uint32_t client[9] = {};
  if ((rc = hostCall<hostWindowClientSize>(window, client)) != 0) return static_cast<int32_t>(rc);
  // The client area comes in character cells and the layout works in pixels: 10 rows at 16 pixels
  // make a height of 160. The same is done for the width with the character width.
  int32_t height = static_cast<int32_t>(client[2]) * charHeight;
  int32_t width = static_cast<int32_t>(client[3]) * charWidth;
  if ((rc = promptLayoutFields(pane, height, width, state)) != 0) return static_cast<int32_t>(rc);
  if ((rc = promptLayoutButtons(pane, height, width, state)) != 0) return static_cast<int32_t>(rc);
  if ((rc = hostCall<hostWindowShow>(window)) != 0) return static_cast<int32_t>(rc);

  if ((rc = attachHandler(handlerRecord, window, state)) != 0) return static_cast<int32_t>(rc);
  // The fields are laid out before the buttons, so slot 0 is the first shown field. With no field
  // shown it would be the OK button, and the focus is left where the host put it.
  if (state->shownCount > 0) focusControl(state->controls[0]);
  return eventLoop(windowSystem, state);
}

}  // namespace

// Fills only the members it is given a value for and leaves the rest as found, so the field should
// start zeroed. Label, help and default are copied into the pool; maxValueLength, hidden and the
// entry sizes are for the caller to set.
StatusCode setPromptField(HostPool* pool, PromptField* field, char kind, char mask,
                          int32_t labelNumber, int32_t helpNumber, const char* defaultText,
                          int32_t choiceCount, const PromptChoice* choices) {
  field->kind = kind;
  field->mask = mask;
  struct Text {
    int32_t number;
    const char** text;
    uint32_t* length;
  };
  for (const Text& t : {Text{labelNumber, &field->label, &field->labelLength},
                        Text{helpNumber, &field->help, &field->helpLength}}) {
    // Message number 0 means the field has no such text: the pointer stays as it was, and
    // promptLayoutFields then leaves out the help attribute.
    if (t.number == 0) continue;
    char text[messageCapacity + 1] = {};
    int32_t n = hostCall<hostMessageText>(text, messageCapacity, engineCatalog,
                                          static_cast<uint32_t>(t.number));
    n = std::clamp(n, 0, messageCapacity);
    char* copy = poolStrDup(pool, text, static_cast<uint32_t>(n));
    if (!copy) return statusOutOfMemory;
    *t.text = copy;
    *t.length = static_cast<uint32_t>(n);
  }
  if (defaultText) {
    auto n = static_cast<uint32_t>(std::strlen(defaultText));
    char* copy = poolStrDup(pool, defaultText, n);
    if (!copy) return statusOutOfMemory;
    field->defaultText = copy;
    field->defaultLength = n;
  }
  if (kind == 'C') {
    if (choiceCount > 0 && choices) {
      // The choices are not copied, only pointed at, so the table and its texts must live until
      // the dialog is over.
      field->choices = choices;
      field->choiceCount = static_cast<uint32_t>(choiceCount);
    } else {
      // A choice field without choices becomes a text entry, so the user can still type a value
      // rather than face an empty list. Code that looks at field->kind afterwards sees 'T'.
      field->kind = 'T';
    }
  }
  return statusOk;
}

StatusCode getPromptValue(HostPool* pool, const PromptField* field, char** out) {
  *out = nullptr;
  // An empty value is not an error: the answer is statusOk with *out left NULL. Callers must test
  // the pointer, not just the status.
  if (!field || !field->value || field->valueLength == 0) return statusOk;
  char* copy = poolStrDup(pool, field->value, field->valueLength);
  if (!copy) return statusOutOfMemory;
  *out = copy;
  return statusOk;
}

void releasePromptValues(HostPool* pool, PromptField* fields, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (!fields[i].hidden) releaseValue(pool, &fields[i]);
}

// Accepts whatever was entered, so with this validator the only refusal inside the dialog is the
// length limit checked by readValue. The port is looked at by readRows, when the dialog has
// already closed.
int32_t acceptPromptValues(PromptField*, char*, int32_t*, int32_t*) { return 0; }

int32_t promptDialog(HostPool* pool, PromptValidator validator, const char* const* title,
                     PromptField* fields, int32_t count) {
  void* windowSystem = currentWindowSystem();
  // A count of 0 is allowed and gives a dialog with buttons only; a positive count needs a field
  // table. The tests come before the modal begin, so a refusal here leaves nothing to undo.
  if (!windowSystem || !pool || count < 0 || (count > 0 && !fields)) return statusPromptFailed;
  PromptDialogState state{};
  state.pool = pool;
  state.title = title && *title ? *title : "";
  state.fields = fields;
  state.validator = validator;
  state.fieldCount = count;
  state.result = 1;  // a dialog ended by anything but OK was cancelled
  state.longestLabel = -1;
  // The record lives in this frame and not in runDialog's, because the window holds a handler
  // attached with it and is destroyed only after runDialog has returned.
  alignas(8) uint8_t handlerRecord[windowHandlerRecordSize] = {};

  hostCall<hostModalBegin>(windowSystem, 1);
  int32_t rc = runDialog(windowSystem, &state, handlerRecord);
  // The controls go before their window, and both before the modal state ends. runDialog returns
  // here on every path, so the begin above always meets its end.
  if (state.window) {
    hostCall<hostControlsDestroy>(state.window);
    hostCall<hostWindowDestroy>(state.window);
  }
  hostCall<hostModalEnd>(windowSystem);

  // The controls went with the window, so the pointers kept in the caller's fields would dangle.
  // The arrays are released only now, since promptEvent could use state->controls for as long as
  // the window lived.
  for (int32_t i = 0; i < count; ++i) fields[i].control = nullptr;
  if (state.controls) objCall<poolRelease>(pool, static_cast<void*>(state.controls), size_t(-1), 0u);
  if (state.listItems) objCall<poolRelease>(pool, static_cast<void*>(state.listItems), size_t(-1), 0u);
  // Values survive only a confirmed dialog. On result 0 they belong to the caller, who must wipe
  // or release them; otherwise what was typed, possibly a password, is wiped here.
  if (rc != 0) releaseValues(&state);
  return rc;
}

namespace {

// Room for the controls of the shown fields and for the items of every choice list shown;
// *items is NULL when there is no choice list.
bool allocateLayout(PromptDialogState* state, HostListItem** items) {
  HostPool* pool = state->pool;
  // Two slots beyond the shown fields are for OK and Cancel, which promptLayoutButtons appends to
  // the same array without testing for room.
  size_t slots = size_t(state->shownCount) + 2;
  state->controls = static_cast<HostControl**>(
      objCall<poolAlloc>(pool, slots * sizeof(HostControl*) + 16, controlArrayFlags));
  if (!state->controls) return false;
  state->controlCount = 0;

  // One block serves all the choice lists. With lists of 3 and 2 choices it has 5 items:
  // describeEntry fills 0 to 2 for the first, moves the pointer on, and the second starts at 3.
  // Both loops must count the same fields.
  size_t itemCount = 0;
  for (int32_t i = 0; i < state->fieldCount; ++i)
    if (!state->fields[i].hidden && state->fields[i].kind == 'C')
      itemCount += state->fields[i].choiceCount;
  *items = nullptr;
  if (itemCount) {
    *items = static_cast<HostListItem*>(
        objCall<poolAlloc>(pool, itemCount * sizeof(HostListItem), valueBlockFlags));
    if (!*items) return false;
    state->listItems = *items;
  }
  return true;
}

// The longest label's size: it sets where every entry starts, so the entries line up.
bool measureLongestLabel(void* pane, const PromptDialogState* state, int32_t* width,
                         int32_t* height) {
  const PromptField* longest =
      state->longestLabel >= 0 ? &state->fields[state->longestLabel] : nullptr;
  // With no text or choice field shown an empty label is measured. Its height still matters, as a
  // checkbox in the first row takes it for the row step.
  AttributeList measuring;
  measuring.at(margin, margin);
  measuring.text(attrText, longest ? longest->label : "", longest ? longest->labelLength : 0);
  measuring.flag(attrLabel);
  return measureControl(pane, controlLabel, measuring, width, height);
}

// The kind and attributes of a field's entry control at x: a text entry, a choice list (its
// items taken from *items on) or a checkbox. False for a field of another kind.
bool describeEntry(const PromptField& field, int32_t x, int32_t width, HostListItem** items,
                   AttributeList& entry, int32_t* kind) {
  switch (field.kind) {
    case 'T':
      *kind = controlTextEntry;
      // The entry fills what is left of the row, less the right margin: in a pane 400 wide with x
      // at 100 it gets 290.
      entry.integer(attrWidth, width - x - margin);
      if (field.defaultText) entry.text(attrText, field.defaultText, field.defaultLength);
      if (field.mask) entry.byte(attrMask, field.mask);
      if (field.entrySize1) entry.integer(attrEntrySize1, field.entrySize1);
      if (field.entrySize2) entry.integer(attrEntrySize2, field.entrySize2);
      return true;
    case 'C':
      *kind = controlChoiceList;
      entry.integer(attrWidth, width - x - margin);
      entry.flag(attrChoiceList);
      for (uint32_t c = 0; c < field.choiceCount; ++c)
        (*items)[c] = HostListItem{field.choices[c].length, {}, field.choices[c].text};
      entry.list(attrListItems, *items, field.choiceCount);
      *items += field.choiceCount;
      if (field.defaultText) entry.text(attrText, field.defaultText, field.defaultLength);
      return true;
    case 'B':
      *kind = controlCheckbox;
      entry.integer(attrWidth, width - margin);
      entry.text(attrText, field.label, field.labelLength);
      // Only a default of exactly "1" ticks the box, the same text readValue gives for a ticked
      // one. Any other default, such as "yes", leaves it clear.
      if (field.defaultLength == 1 && field.defaultText[0] == '1') entry.flag(attrChecked);
      return true;
    default:
      return false;
  }
}

}  // namespace

// Must run after scanFields and before promptLayoutButtons: it needs the shown count and creates
// the array the buttons are added to. On failure the controls made so far stay on the pane until
// promptDialog destroys them with the window.
StatusCode promptLayoutFields(void* pane, int32_t height, int32_t width, PromptDialogState* state) {
  HostListItem* items = nullptr;
  if (!allocateLayout(state, &items)) return statusPromptFailed;
  int32_t labelWidth = 0, labelHeight = 0;
  if (!measureLongestLabel(pane, state, &labelWidth, &labelHeight)) return statusPromptFailed;

  int32_t y = margin, step = 0;
  for (int32_t i = 0; i < state->fieldCount; ++i) {
    PromptField& field = state->fields[i];
    if (field.hidden) continue;
    int32_t x = margin;
    int32_t rowLabelHeight = labelHeight;
    if (field.kind == 'T' || field.kind == 'C') {
      AttributeList label;
      label.at(margin, y);
      label.text(attrText, field.label, field.labelLength);
      label.flag(attrLabel);
      HostControl* labelControl = nullptr;
      if (!makeControl(&labelControl, pane, controlLabel, label, nullptr)) return statusPromptFailed;
      int32_t unusedWidth = 0;
      // Only the first row is measured. Its step then serves all rows, which keeps them evenly
      // spaced and spares the host two calls per field.
      if (step == 0 && !extentOf(labelControl, &unusedWidth, &rowLabelHeight))
        return statusPromptFailed;
      // Labels start at the margin, so this is where the longest one ends: with a width of 90,
      // every text and choice entry starts at 100. A checkbox keeps x at the margin.
      x = labelWidth + margin;
    }
    AttributeList entry;
    entry.at(x, y);
    if (field.help) entry.text(attrHelp, field.help, field.helpLength);
    int32_t kind = 0;
    if (!describeEntry(field, x, width, &items, entry, &kind)) return statusPromptFailed;
    HostControl* control = nullptr;
    if (!makeControl(&control, pane, kind, entry, nullptr)) return statusPromptFailed;
    field.control = control;
    state->controls[state->controlCount++] = control;
    if (step == 0) {
      int32_t controlWidth = 0, controlHeight = 0;
      if (!extentOf(control, &controlWidth, &controlHeight)) return statusPromptFailed;
      // The taller of label and control plus a quarter: heights of 16 and 20 give 25, so rows lie
      // at 10, 35, 60 and so on.
      step = std::max(rowLabelHeight, controlHeight) * 5 / 4;
    }
    y += step;
  }
  return statusOk;
}

StatusCode promptLayoutButtons(void* pane, int32_t height, int32_t width,
                               PromptDialogState* state) {
  char okCaption[captionCapacity + 1] = {}, cancelCaption[captionCapacity + 1] = {};
  int32_t okLength = std::clamp(
      hostCall<hostMessageText>(okCaption, captionCapacity, buttonCaptionCatalog, okCaptionNumber), 0,
      captionCapacity);
  int32_t cancelLength = std::clamp(hostCall<hostMessageText>(cancelCaption, captionCapacity,
                                                              buttonCaptionCatalog,
                                                              cancelCaptionNumber),
                                    0, captionCapacity);
  int32_t cancelWidth = 0, cancelHeight = 0, okWidth = 0, okHeight = 0;
  AttributeList measureCancel, measureOk;
  // The measuring buttons are put at the far corner of the client area and removed again; their
  // place has no effect on the size that is read.
  measureCancel.at(width, height);
  measureCancel.text(attrText, cancelCaption, static_cast<uint64_t>(cancelLength));
  measureOk.at(width, height);
  measureOk.text(attrText, okCaption, static_cast<uint64_t>(okLength));
  if (!measureControl(pane, controlButton, measureCancel, &cancelWidth, &cancelHeight) ||
      !measureControl(pane, controlButton, measureOk, &okWidth, &okHeight))
    return statusPromptFailed;

  // Each button leaves half its own width free to its right. In a pane of 400 by 200, a Cancel of
  // 60 by 20 and an OK 40 wide give y = 175, Cancel at 310 and OK at 250, which ends 20 short of
  // Cancel.
  int32_t y = height - 5 * cancelHeight / 4;
  int32_t cancelX = width - 3 * cancelWidth / 2;
  int32_t okX = cancelX - 3 * okWidth / 2;
  struct Button {
    int32_t x;
    const char* caption;
    int32_t length;
    HostControlHandler handler;
  };
  for (const Button& b : {Button{okX, okCaption, okLength, &promptOk},
                          Button{cancelX, cancelCaption, cancelLength, &promptCancel}}) {
    AttributeList button;
    button.at(b.x, y);
    button.text(attrText, b.caption, static_cast<uint64_t>(b.length));
    button.pointer(attrHandlerData, state);
    HostControl* control = nullptr;
    if (!makeControl(&control, pane, controlButton, button, b.handler)) return statusPromptFailed;
    state->controls[state->controlCount++] = control;
  }
  return statusOk;
}

int32_t promptCancel(void* data) {
  static_cast<PromptDialogState*>(data)->result = 1;
  endDialog();
  return 0;
}

// Reads all shown fields, then checks them, then either ends the dialog with result 0 or shows a
// message and leaves it open. After a refusal state->result is still 1, so closing the window then
// counts as a cancel.
int32_t promptOk(void* data) {
  auto* state = static_cast<PromptDialogState*>(data);
  int32_t tooLong = -1;
  for (int32_t i = 0; i < state->fieldCount; ++i) {
    if (state->fields[i].hidden) continue;
    StatusCode rc = readValue(state, i, &tooLong);
    if (rc != 0) {
      // An OK with a value missing would hand the engine an empty password: fail instead.
      releaseValues(state);
      state->result = static_cast<int32_t>(rc);
      endDialog();
      return 0;
    }
  }
  char error[errorCapacity] = {};
  // errorLength goes in as the room in the buffer and comes back as the text's length. It is
  // clamped before use, so a validator that reports more than 256 can't make the message box read
  // past the buffer.
  int32_t errorLength = errorCapacity, index = 0, verdict;
  if (tooLong >= 0) {
    // A field that is too long was left without a value, so the validator is not called: it would
    // judge an empty field. Verdict 1 shows the message as a warning, any other non-zero verdict
    // as an error.
    verdict = 1;
    index = tooLong;
    errorLength = tooLongText(state->fields[tooLong], error);
  } else {
    verdict = state->validator ? state->validator(state->fields, error, &errorLength, &index) : 0;
  }
  if (verdict == 0) {
    state->result = 0;
    endDialog();
    return 0;
  }
  HostTextPair text{static_cast<uint64_t>(std::clamp(errorLength, 0, errorCapacity)), error};
  hostCall<hostMessageBox>(state->window, state->title, &text,
                           verdict == 1 ? messageBoxWarning : messageBoxError);
  // The index comes from the validator and may lie outside the table. A hidden field has no
  // control, which focusControl passes over.
  if (index >= 0 && index < state->fieldCount) focusControl(state->fields[index].control);
  return 0;
}

int32_t promptEvent(void* data, int32_t event) {
  auto* state = static_cast<PromptDialogState*>(data);
  if (event == windowEventFieldEnter || event == windowEventFieldLeave)
    hostCall<hostForwardFieldEvent>(state->pane, state->controls, state->controlCount,
                                    event == windowEventFieldEnter ? 1 : 0);
  return 0;
}

// ---- an engine's connection prompt as a table ------------------------------------------------

namespace {

constexpr int32_t promptTextCapacity = 255;
constexpr uint64_t choiceTextMax = 256;

// A code of the prompt is issued here; the prompt then fails with statusPromptFailedCode.
StatusCode promptFailure(StatusCode code) {
  // Gives the host the precise code and the caller the general one. A code marked as already
  // issued is not reported a second time.
  if (code != statusAlreadyIssued) hostCall<hostIssueStatus>(0, code);
  return statusPromptFailedCode;
}

// The port as typed: empty 0, the default port stored as 0, else a whole number up to 65535.
StatusCode promptedPort(const char* text, uint32_t* port) {
  int32_t length = text ? static_cast<int32_t>(trimmedLength(text, byteLength(text))) : 0;
  if (length == 0) {
    *port = 0;
    return statusOk;
  }
  int32_t used = 0, value = 0;
  // The number must use up the whole trimmed text, so "1414x" is refused rather than read as 1414.
  // The range is tested after that: 70000 is a number, but gets the out-of-range code.
  if (hostCall<hostTextToInt>(text, length, 0, &used, &value) != statusOk || used != length)
    return statusPortNotNumber;
  if (value < 0 || value > 65535) return statusPortOutOfRange;
  *port = value == static_cast<int32_t>(promptDefaultPort) ? 0 : static_cast<uint32_t>(value);
  return statusOk;
}

// One value back into the record, bounded as its option is.
StatusCode takeValue(HostPool* pool, const PromptField& field, const PromptRowShape& row, char** target) {
  char* value = nullptr;
  // An emptied field gives a NULL value, which is stored below like any other: clearing an entry
  // in the dialog clears the option. On an error the target keeps its former value.
  if (StatusCode rc = getPromptValue(pool, &field, &value)) return rc;
  if (value && row.limit && std::strlen(value) > static_cast<size_t>(row.limit)) {
    // The arguments for the message are set before the code is returned, because promptFailure
    // issues it later with nothing but the code in hand.
    setMessageArgs({textArg(row.option), intArg(row.limit)});
    wipeText(value);
    return statusOptionTooLong;
  }
  if (row.secret) wipeText(*target);
  *target = value;
  return statusOk;
}

bool shown(const PromptRowShape& row, bool web) { return web || !row.webOnly; }

StatusCode readRows(HostPool* valuePool, const PromptRowShape* rows, const PromptTarget* targets,
                    const PromptField* fields, size_t count, bool web, const ServerChoices& servers) {
  for (size_t i = 0; i < count; ++i) {
    // A row that was not shown has no value to read. Skipping it keeps the target as it was;
    // reading it would replace the target with NULL.
    if (!shown(rows[i], web)) continue;
    // A port row has a number as its target, so its text goes to a local pointer first and only
    // the converted value is stored.
    if (targets[i].port) {
      char* port = nullptr;
      if (StatusCode rc = takeValue(valuePool, fields[i], rows[i], &port)) return rc;
      if (StatusCode rc = promptedPort(port, targets[i].port)) return rc;
      continue;
    }
    if (StatusCode rc = takeValue(valuePool, fields[i], rows[i], targets[i].text)) return rc;
    // The default server's choice names no server: the bridge picks its default, and the
    // display name says so.
    char* value = *targets[i].text;
    if (rows[i].kind == 'C' && !web && value && servers.defaultChoice &&
        equalIgnoringCase(value, static_cast<int32_t>(std::strlen(value)), servers.defaultChoice,
                          static_cast<int32_t>(std::strlen(servers.defaultChoice))))
      *targets[i].text = nullptr;
  }
  return statusOk;
}

StatusCode showRows(HostPool* pool, HostPool* valuePool, const PromptRowShape* rows, const PromptTarget* targets,
                    size_t count, bool web, uint32_t titleNumber,
                    StatusCode (*listServers)(HostPool*, ServerChoices*)) {
  char title[promptTextCapacity + 1];
  catalogText(titleNumber, title, promptTextCapacity);
  const char* titleText = title;

  ServerChoices servers;
  // Server names are wanted only for a choice list, and with web set a 'C' row is shown as a text
  // entry instead. A failing list ends the prompt before any dialog opens.
  if (!web && listServers)
    if (StatusCode rc = listServers(pool, &servers)) return rc;

  auto* fields = static_cast<PromptField*>(objCall<poolAlloc>(pool, sizeof(PromptField) * count, poolZeroFill));
  if (!fields) return statusOutOfMemory;
  for (size_t i = 0; i < count; ++i) {
    const PromptRowShape& row = rows[i];
    char portText[16];
    const char* value = nullptr;
    if (targets[i].port) {
      // A stored 0 is shown as the default port, and promptedPort turns the default port back into
      // 0, so a prompt confirmed without a change leaves the record as it was.
      uint32_t port = *targets[i].port ? *targets[i].port : promptDefaultPort;
      // The buffer is used anew for every row. That works because setPromptField copies the
      // default text into the pool before the next turn.
      portText[decimalText(static_cast<int32_t>(port), portText)] = 0;
      value = portText;
    } else {
      value = *targets[i].text;
    }
    char kind = row.kind == 'C' && web ? 'T' : row.kind;
    bool choices = kind == 'C';
    if (StatusCode rc = setPromptField(pool, &fields[i], kind, row.mask, row.label, row.help, value,
                                       choices ? int32_t(servers.count) : 0, choices ? servers.choices : nullptr))
      return rc;
    fields[i].maxValueLength = static_cast<uint32_t>(row.limit);
    // Hidden rows are still filled in, so fields, rows and targets keep the same index; readRows
    // depends on that.
    fields[i].hidden = shown(row, web) ? 0 : 1;
  }

  int32_t result = promptDialog(pool, acceptPromptValues, &titleText, fields, static_cast<int32_t>(count));
  StatusCode rc = statusOk;
  if (result == 1) {
    rc = statusPromptCancelled;
  } else if (result != 0) {
    if (result != -1) hostCall<hostIssueStatus>(0, static_cast<StatusCode>(result));
    rc = statusPromptFailedCode;
  } else {
    rc = readRows(valuePool, rows, targets, fields, count, web, servers);
    if (rc) rc = promptFailure(rc);
  }
  // Runs after readRows has copied the values out, and before runPromptRows deletes the pool. Both
  // the typed text and the default are wiped, as the default is a copy of the secret the record
  // already held.
  for (size_t i = 0; i < count; ++i) {
    if (!rows[i].secret) continue;
    if (fields[i].value) wipeSecret(fields[i].value, fields[i].valueLength);
    if (fields[i].defaultText) wipeSecret(const_cast<char*>(fields[i].defaultText), fields[i].defaultLength);
  }
  return rc;
}

}  // namespace

// Expects names one after another, each ended by a zero unit, with a leading newline marking the
// default. It appends at out->count, so a fresh call needs a zero count there. On an error the
// choices made so far stay in the pool.
StatusCode serverChoicesOf(HostPool* pool, const char16_t* names, size_t bufferUnits, int32_t count,
                           ServerChoices* out) {
  auto* choices = static_cast<PromptChoice*>(objCall<poolAlloc>(pool, sizeof(PromptChoice) * size_t(count), poolZeroFill));
  if (!choices) return statusOutOfMemory;
  out->choices = choices;
  char marker[promptTextCapacity + 1];
  uint32_t markerLength = catalogText(msgDefaultServer, marker, promptTextCapacity);
  size_t at = 0;
  // Ends at the announced count or at the end of the buffer, whichever comes first, so a last name
  // without its zero unit is still taken and nothing past the buffer is read.
  for (int32_t i = 0; i < count && at < bufferUnits; ++i) {
    const char16_t* name = names + at;
    size_t units = 0;
    while (at + units < bufferUnits && name[units]) ++units;
    at += units + 1;
    bool isDefault = units > 0 && name[0] == u'\n';
    // The newline is only a mark, so it is stepped over. The position of the next name was worked
    // out above with the mark included and is not affected.
    if (isDefault) ++name, --units;
    char text[choiceTextMax + 1];
    StatusCode rc = wideToNative(name, units, text, choiceTextMax);
    // A name too long for the buffer is kept in its shortened form rather than failing the prompt;
    // other conversion errors end it.
    if (rc != statusOk && rc != statusTranscodeFull) return rc;
    uint32_t length = static_cast<uint32_t>(std::strlen(text));
    // Room for a blank and the marker. A default server "QM1" with a marker of 9 bytes makes a
    // choice of 3 + 10 = 13 bytes in a block of 14, the last one being the terminator.
    uint32_t extra = isDefault ? 1 + markerLength : 0;
    auto* copy = static_cast<char*>(objCall<poolAlloc>(pool, size_t(length) + extra + 1, poolZeroFill));
    if (!copy) return statusOutOfMemory;
    std::memcpy(copy, text, length);
    if (isDefault) {
      copy[length] = ' ';
      std::memcpy(copy + length + 1, marker, markerLength);
      // Points at the text with its marker, since that is what the list shows and what readRows
      // gets back when the user picks it.
      out->defaultChoice = copy;
    }
    out->choices[out->count].text = copy;
    out->choices[out->count].length = length + extra;
    ++out->count;
  }
  return statusOk;
}

// Two pools are in play: what the dialog needs goes into the one made here and ends with it, while
// accepted values are copied into valuePool and outlive the call.
StatusCode runPromptRows(HostPool* valuePool, const PromptRowShape* rows, const PromptTarget* targets, size_t count,
                         bool web, uint32_t titleNumber, StatusCode (*listServers)(HostPool*, ServerChoices*)) {
  // The dialog's labels, choices and values live in a pool of their own for its length.
  HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
  if (!pool) {
    hostCall<hostIssueStatus>(0, statusNoPool);
    return promptFailure(statusOutOfMemory);
  }
  StatusCode rc = showRows(pool, valuePool, rows, targets, count, web, titleNumber, listServers);
  hostCall<hostPoolDelete>(pool);
  // These three need no more reporting: showRows has either succeeded, been cancelled or already
  // issued the precise code. Any other code comes from one of its early returns and is issued
  // here.
  if (rc == statusOk || rc == statusPromptCancelled || rc == statusPromptFailedCode) return rc;
  return promptFailure(rc);
}
