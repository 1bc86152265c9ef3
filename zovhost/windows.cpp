// The stand-in host's window system: windows, panes and controls as records that the modules
// read and write by offset, everything they did with them recorded, and a user behind the
// dialogs: the script of a test, else the terminal, else nobody (the window is closed).
#include "zovhost/windows.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include "host/services.h"
#include "zovhost/state.h"

namespace zov {

namespace {
// The "no such index" answer of the lookups below. It is also stored as it is in the recordings: a
// message box over an unknown window, or a forwarded event naming an unknown control, keeps npos
// in its record.
constexpr size_t npos = static_cast<size_t>(-1);
constexpr size_t cellBytes = 1024;  // room of a window's or pane's record
// Modules write these records by offset, so a record larger than its cell would be written past
// its end.
static_assert(windowRecordSize <= cellBytes && paneRecordSize <= cellBytes);
// The waits numbered 1 to 1000 answer a close command; wait 1001 records a problem and answers -1.
// Creating a window starts the count again.
constexpr int idleWaitLimit = 1000;  // closes a dialog ignores before its window counts as gone
}  // namespace

// The state behind all the window services. A window is one index into windows, windowCells and
// paneOfWindow, a control one index into controls and controlCells, so each group has to grow
// together. Nothing is erased from these: destroying only sets a flag, which keeps every index and
// handle good and lets a late use be reported as a problem instead of touching freed memory.
struct WindowScript::Impl {
  // The address of bytes is the window handle and the key in windowOf. Cells sit behind unique_ptr
  // so that this address stays put while the vector of windows grows.
  struct WindowCell {
    alignas(8) uint8_t bytes[cellBytes] = {};  // the record the modules see
    HostEventHandler handler = nullptr;        // attached by hostWindowAttachHandler
    void* handlerState = nullptr;
    bool terminalStarted = false;              // the title was written
    std::vector<size_t> ask;                   // terminal: entries to ask for next; empty: all
  };
  // The address of bytes is the pane handle and the key in paneWindow, which leads back to the
  // window that owns it.
  struct PaneCell {
    alignas(8) uint8_t bytes[cellBytes] = {};
  };
  // The address of face is the control handle. The record the script sees lives apart from it, in
  // controls at the same index.
  struct ControlCell {
    HostControl face{};                        // the handle the modules hold
    HostControlHandler handler = nullptr;
  };
  // The handle given out is the address of this cell. Attaching a handler looks the cell up by
  // that address and takes function from it.
  struct CallbackCell {
    void* function = nullptr;
    void* env = nullptr;
    void* module = nullptr;
  };
  // What a step uses: type and tick go by field, typeLabel by the label in text, press by the
  // caption in text; command, event and answer carry number, and run carries action. An answer
  // step is meant for a message box, which takes it off the front of the script itself.
  enum class StepKind { type, typeLabel, tick, press, command, event, answer, run };
  struct Step {
    StepKind kind = StepKind::run;
    int field = 0;
    std::string text;   // label, caption
    std::string value;  // what is typed
    bool on = true;
    int32_t number = 0;
    std::function<void()> action;
  };

  // Configuration.
  int32_t charWidth = 8, charHeight = 16;        // pixels
  // When empty, a text is as wide as its bytes times charWidth.
  std::function<int32_t(std::string_view)> measure;
  alignas(8) uint8_t display[64] = {};           // the hostDisplayInfo record
  // A countdown of 1 fails the next such call; at 0 the call works again, so each setting causes
  // one failure.
  std::map<WindowCall, int> failures;            // call -> countdown
  int inFd = -1, outFd = -1;                     // terminal rendition when inFd >= 0
  bool sayNoTerminal = false;                    // a dialog nobody can answer says so in the log

  std::deque<Step> steps;

  // Recordings.
  std::vector<WindowRecord> windows;
  std::vector<ControlRecord> controls;
  std::vector<MessageBoxRecord> boxes;
  std::vector<FieldEventRecord> fieldEvents;
  std::vector<std::string> measured;
  std::vector<std::string> submitted;
  std::vector<std::string> problems;
  size_t parentWaits = 0;
  int modal = 0;

  // The objects behind the records, alive until the host goes.
  std::vector<std::unique_ptr<WindowCell>> windowCells;  // by window index
  std::vector<PaneCell*> paneOfWindow;                   // by window index, NULL without pane
  std::vector<std::unique_ptr<PaneCell>> paneCells;
  std::vector<std::unique_ptr<ControlCell>> controlCells;  // by control index
  std::vector<std::unique_ptr<CallbackCell>> callbacks;
  WindowCell root;                                       // every dialog's parent
  // From the handles modules hold to indexes. The root is in none of these maps, so it is refused
  // wherever a dialog's own window is expected.
  std::unordered_map<const void*, size_t> windowOf, paneWindow, controlOf;

  // Commands: submitted text waits for hostRunCommands, which turns it into commands for the
  // next waits.
  std::vector<std::string> queued;
  // Commands ready to be delivered, oldest first; each wait or button press takes at most one.
  std::deque<int32_t> pending;
  // Stays as it is after delivery, so the module can ask for it with hostCurrentCommand once the
  // wait has told it that a command came.
  int32_t currentCommand = 0;
  int idleWaits = 0;

  // The display record is zero except for this value, 96 until setDisplayValue overwrites it.
  Impl() {
    const uint16_t dpi = 96;
    std::memcpy(display + displayValueOffset, &dpi, sizeof dpi);
  }

  void problem(std::string text) { problems.push_back(std::move(text)); }

  // The reference stays good while further steps are added, since a deque does not move its
  // elements when it grows at the end.
  Step& addStep(StepKind kind) {
    steps.emplace_back();
    steps.back().kind = kind;
    return steps.back();
  }

  // Counts down only while the setting is above zero. After failAt(call, 2) the first call takes 2
  // to 1 and works, the second takes 1 to 0 and fails, and later ones find 0 and work.
  bool fails(WindowCall call) {
    auto it = failures.find(call);
    if (it == failures.end() || it->second <= 0) return false;
    return --it->second == 0;
  }

  // Turns a handle into an index without reading through it, so a wrong or null pointer becomes a
  // recorded problem and npos. A destroyed window is refused in the same way, with its own
  // message.
  size_t windowIndex(const void* window, const char* service) {
    auto it = windowOf.find(window);
    if (it == windowOf.end()) {
      problem(std::string(service) + ": not a window of this host");
      return npos;
    }
    if (windows[it->second].destroyed) {
      problem(std::string(service) + ": the window was destroyed");
      return npos;
    }
    return it->second;
  }

  // As windowIndex, for controls. A control that was removed but not destroyed still passes, so
  // callers that care have to look at removed themselves.
  size_t controlIndex(const void* control, const char* operation) {
    auto it = controlOf.find(control);
    if (it == controlOf.end()) {
      problem(std::string(operation) + ": not a control of this host");
      return npos;
    }
    if (controls[it->second].destroyed) {
      problem(std::string(operation) + ": the control was destroyed");
      return npos;
    }
    return it->second;
  }

  // Only records the mismatch; the service goes on with this host's own state.
  void checkSystem(const void* windowSystem, const char* service) {
    if (windowSystem != hostState().windowSystem)
      problem(std::string(service) + ": not this host's window system");
  }

  // Empty when the catalog has no entry under that number. The script's pressOk and pressCancel
  // and the terminal all get their captions here, so they look for the same button text.
  std::string caption(uint32_t number) const {
    const auto& catalog = hostState().catalog;
    auto it = catalog.find({buttonCaptionCatalog, number});
    return it == catalog.end() ? std::string() : it->second;
  }

  // The controls a user can fill in, in the order they were created. Field numbers of script steps
  // count within this list as it stands when the step is played, so removing an entry moves the
  // later ones down by one.
  std::vector<size_t> inputs(size_t window) const {
    std::vector<size_t> out;
    for (size_t c : windows[window].controls) {
      const ControlRecord& r = controls[c];
      if (!r.removed && (r.kind == controlTextEntry || r.kind == controlChoiceList ||
                         r.kind == controlCheckbox))
        out.push_back(c);
    }
    return out;
  }

  // An entry's label is the label on its row, to its left.
  std::string labelOf(size_t control) const {
    // Controls other than text entries and choice lists answer their own text, so a checkbox is
    // found by its own caption.
    const ControlRecord& r = controls[control];
    if (r.kind != controlTextEntry && r.kind != controlChoiceList) return r.text;
    // The row must match exactly: for an entry at x 120, y 40, a label at x 10, y 40 fits and one
    // at y 44 does not. With several on the row the first created wins, not the nearest.
    int64_t x = r.number(attrX), y = r.number(attrY);
    for (size_t c : windows[r.window].controls) {
      const ControlRecord& l = controls[c];
      if (l.kind == controlLabel && !l.removed && l.number(attrY) == y && l.number(attrX) < x)
        return l.text;
    }
    return std::string();
  }

  size_t findButton(size_t window, const std::string& text) const {
    for (size_t c : windows[window].controls)
      if (controls[c].kind == controlButton && controls[c].live() && controls[c].text == text)
        return c;
    return npos;
  }

  // Makes the oldest pending command the current one; false, with the current one untouched, when
  // none waits.
  bool takeCommand() {
    if (pending.empty()) return false;
    currentCommand = pending.front();
    pending.pop_front();
    return true;
  }

  // Reports a close command and nothing more. The window stays alive until the module destroys it.
  int32_t closeWindow() {
    currentCommand = commandClose;
    return windowEventCommand;
  }

  // Presses a button as the user would: its handler gets the button's handler data.
  int32_t press(size_t window, const std::string& text) {
    // The caption must match exactly, and the button must be live.
    size_t c = findButton(window, text);
    if (c == npos) {
      problem("no button \"" + text + "\" to press");
      return 0;
    }
    const AttributeRecord* data = controls[c].attribute(attrHandlerData);
    if (HostControlHandler handler = controlCells[c]->handler)
      handler(data ? const_cast<void*>(data->pointer) : nullptr);
    // A handler ends its dialog by submitting a command and running the queue, which leaves it in
    // pending; it is taken here, so the same wait already answers it. Without one the answer is 0
    // and the dialog stays open, as when the input was refused.
    return takeCommand() ? windowEventCommand : 0;
  }

  // The entry a step means, or npos after recording why there is none. Field 0 is the first entry
  // still present; a label picks the first entry carrying it.
  size_t entry(size_t window, const Step& step) {
    std::vector<size_t> entries = inputs(window);
    if (step.kind == StepKind::typeLabel) {
      for (size_t c : entries)
        if (labelOf(c) == step.text) return c;
      problem("no entry labelled \"" + step.text + "\"");
      return npos;
    }
    if (step.field < 0 || static_cast<size_t>(step.field) >= entries.size()) {
      problem("no entry " + std::to_string(step.field));
      return npos;
    }
    return entries[static_cast<size_t>(step.field)];
  }

  // Plays one step and gives the answer for the module's wait: 0 when nothing happened that the
  // dialog must act on, otherwise the event. A step that does not fit the window records a problem
  // and also answers 0, so the dialog goes on to the next step.
  int32_t apply(size_t window, Step& step) {
    switch (step.kind) {
      case StepKind::type:
      case StepKind::typeLabel: {
        size_t c = entry(window, step);
        if (c == npos) return 0;
        if (controls[c].kind == controlCheckbox) {
          problem("typing into a checkbox");
          return 0;
        }
        // Changes the record alone and calls no handler; the module finds the new text when it
        // reads the control's text attribute.
        controls[c].text = step.value;
        return 0;
      }
      case StepKind::tick: {
        size_t c = entry(window, step);
        if (c == npos) return 0;
        if (controls[c].kind != controlCheckbox) {
          problem("ticking what is not a checkbox");
          return 0;
        }
        controls[c].checked = step.on;
        return 0;
      }
      case StepKind::press:
        return press(window, step.text);
      case StepKind::command:
        // Sets the current command directly, without the queue of submitted commands.
        currentCommand = step.number;
        return windowEventCommand;
      case StepKind::event: {
        // The attached handler hears the event first, then the wait answers the same number. The
        // cell reference holds even if the handler creates windows, because cells do not move.
        WindowCell& cell = *windowCells[window];
        if (cell.handler) cell.handler(cell.handlerState, step.number);
        return step.number;
      }
      case StepKind::answer:
        problem("no message box to answer");
        return 0;
      case StepKind::run:
        step.action();
        return 0;
    }
    return 0;
  }

  // One wait of a dialog. Commands already pending come first, then the script, then the terminal,
  // and with none of these the window is closed. Since the script goes before the terminal, a
  // terminal takes over once the steps are used up.
  int32_t nextEvent(size_t window) {
    if (takeCommand()) return windowEventCommand;
    if (!steps.empty()) {
      // The step leaves the queue before it is played, because its action or a handler it calls
      // may add steps or open a message box that looks at the front of the script.
      Step step = std::move(steps.front());
      steps.pop_front();
      return apply(window, step);
    }
    if (inFd >= 0) return terminalStep(window);
    // Said on the first unanswered wait only; the count starts again with the next window, so each
    // new dialog can say it once.
    if (sayNoTerminal && idleWaits == 0)
      hostState().addLog(3, "No terminal is there to ask on (standard input is not one, or it holds the "
                            "script): the prompt is closed unanswered.");
    // Stops a dialog that ignores the close command from looping forever: the -1 is the same
    // answer a wait gives for a window that does not exist.
    if (++idleWaits > idleWaitLimit) {
      problem("the dialog went on after its window was closed");
      return -1;
    }
    return closeWindow();
  }

  // ---- the terminal rendition ----

  // Session text, shown in the terminal's encoding.
  void write(std::string_view session) const {
    // Without a converter the session's bytes go out unchanged.
    LocaleText* shown = hostState().shown.get();
    writeShown(shown ? shown->toLocale(session) : std::string(session));
  }

  // Text already in the terminal's encoding.
  void writeShown(std::string_view text) const {
    // Falls back to standard error when no output descriptor was set. The loop carries on after
    // partial writes and interrupted calls; any other failure drops the rest silently, as a prompt
    // has nobody to report it to.
    int fd = outFd >= 0 ? outFd : STDERR_FILENO;
    while (!text.empty()) {
      ssize_t n = ::write(fd, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Writes the prompt and reads one line; a masked line is read with the echo off, which is
  // switched off before the prompt so that nothing typed after it can be echoed.
  std::optional<std::string> readLine(const std::string& prompt, bool masked) const {
    termios saved{};
    // Echo is changed only for a masked line on a real terminal whose settings could be read,
    // since those settings are needed to put it back. Input from a pipe is read plainly.
    bool quiet = masked && isatty(inFd) && tcgetattr(inFd, &saved) == 0;
    if (quiet) {
      termios silent = saved;
      silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // If the switch fails, quiet turns false, and neither the restoring nor the extra line break
      // below takes place.
      quiet = tcsetattr(inFd, TCSANOW, &silent) == 0;
    }
    write(prompt);
    std::string line;
    // Tells an empty line from the end of the input: a bare Enter gives "", while an end before
    // any byte gives nullopt. A last line without a line break still counts as an answer.
    bool any = false;
    for (;;) {
      char c;
      // One byte a read, so that whatever follows the line break stays in the descriptor for the
      // next prompt or another reader.
      ssize_t n = ::read(inFd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      any = true;
      if (c == '\n') break;
      line += c;
    }
    if (quiet) {
      tcsetattr(inFd, TCSANOW, &saved);
      write("\n");  // the Enter that was not echoed
    }
    if (!any) return std::nullopt;
    // Lines ending in CR LF lose the CR too, so "abc\r\n" answers "abc".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  // The writes go through a volatile pointer because the compiler could otherwise drop them, the
  // text not being read again.
  static void wipe(std::string& text) {
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
  }

  // A typed answer from the terminal's encoding into the session's; false after saying that it
  // cannot be held (a masked answer's character is not shown).
  bool inSession(std::string* line, bool masked) const {
    LocaleText* shown = hostState().shown.get();
    // With no converter the typed bytes are taken as session text.
    if (!shown) return true;
    std::string session;
    TextProblem problem;
    bool ok = shown->toSession(*line, &session, &problem, masked);
    // A masked answer is cleared from the caller's string whether or not the conversion worked;
    // the converted text replaces it only on success.
    if (masked) wipe(*line);
    if (!ok) {
      std::string why = problem.character && masked
                            ? std::string("the answer holds a character that is not in the session encoding ") +
                                  encodingName(shown->session())
                            : problem.what;
      writeShown("That answer cannot be taken: " + why + ".\n");
      return false;
    }
    *line = std::move(session);
    if (masked) wipe(session);
    return true;
  }

  // Asks for one entry until it gets an answer; false at the end of the input.
  bool ask(size_t control) {
    ControlRecord& r = controls[control];
    std::string label = labelOf(control);
    if (label.empty()) label = "Value:";
    const AttributeRecord* help = r.attribute(attrHelp);
    const AttributeRecord* maskAttr = r.attribute(attrMask);
    bool masked = maskAttr && maskAttr->number != 0;
    std::vector<std::string> items;
    // Choices are shown numbered from 1, which is what a typed number refers to further down.
    if (const AttributeRecord* list = r.attribute(attrListItems)) items = list->items;
    for (size_t k = 0; k < items.size(); ++k)
      write("  " + std::to_string(k + 1) + ") " + items[k] + "\n");
    for (;;) {
      std::string prompt = label;
      // The brackets show what a bare Enter keeps. A masked entry only says that it holds
      // something, never what.
      if (r.kind == controlCheckbox) prompt += r.checked ? " [y]" : " [n]";
      else if (masked) prompt += r.text.empty() ? "" : " [unchanged]";
      else if (!r.text.empty()) prompt += " [" + r.text + "]";
      prompt += " ";
      std::optional<std::string> line = readLine(prompt, masked);
      if (!line) return false;
      // An answer that cannot be converted has already been explained on the terminal, so the same
      // prompt comes again.
      if (!inSession(&*line, masked)) continue;
      // A question mark is a request for help only where the entry has help text; elsewhere it is
      // an ordinary answer.
      if (*line == "?" && help && !help->text.empty()) {
        write(help->text + "\n");
        continue;
      }
      if (line->empty()) return true;  // keeps what the entry holds
      if (r.kind == controlCheckbox) {
        const std::string& a = *line;
        if (a == "y" || a == "Y" || a == "yes" || a == "1") r.checked = true;
        else if (a == "n" || a == "N" || a == "no" || a == "0") r.checked = false;
        else {
          write("Answer y or n.\n");
          continue;
        }
        return true;
      }
      size_t pick = 0;
      // Only digits, and fewer than six of them, so stoul can neither throw nor overflow. With
      // three items "2" takes the second; "0", "7" or any other text is stored as typed and left
      // for the dialog to judge.
      if (!items.empty() && line->find_first_not_of("0123456789") == std::string::npos &&
          line->size() < 6)
        pick = std::stoul(*line);
      r.text = pick >= 1 && pick <= items.size() ? items[pick - 1] : *line;
      if (masked) wipe(*line);
      return true;
    }
  }

  // One wait at the terminal is one full pass: ask for the entries, then press OK. A dialog that
  // refuses the input gets 0, and its next wait starts another pass.
  int32_t terminalStep(size_t window) {
    WindowCell& cell = *windowCells[window];
    std::string ok = caption(okCaptionNumber), cancel = caption(cancelCaptionNumber);
    if (findButton(window, ok) == npos) return closeWindow();  // nothing to answer with
    if (!cell.terminalStarted) {
      // The title is written once per window, not again on each pass after a refusal.
      cell.terminalStarted = true;
      write(windows[window].title + "\n");
    }
    std::vector<size_t> entries = cell.ask.empty() ? inputs(window) : cell.ask;
    // Cleared before asking, so a pass after this one covers all entries again unless the refusal
    // below names one.
    cell.ask.clear();
    for (size_t c : entries) {
      if (ask(c)) continue;
      write("\n");  // the input ended: the user gives up
      // At the end of the input the Cancel button is pressed so that the dialog's own handler
      // runs. If there is none, or it gives no command, the window is closed instead.
      if (findButton(window, cancel) != npos && press(window, cancel) == windowEventCommand)
        return windowEventCommand;
      return closeWindow();
    }
    const std::vector<size_t>& focus = windows[window].focusHistory;
    // The history is never shortened, so its length before the press separates a focus move made
    // by this refusal from earlier ones.
    size_t focusBefore = focus.size();
    if (press(window, ok) == windowEventCommand) return windowEventCommand;
    // Refused: ask again for the entry the dialog pointed at, or for all of them.
    if (focus.size() > focusBefore && controls[focus.back()].live()) cell.ask = {focus.back()};
    return 0;
  }
};

// ---- records ----

const AttributeRecord* ControlRecord::attribute(uint16_t id) const {
  // The first of several attributes with the same id wins; NULL when the control has none.
  for (const AttributeRecord& a : attributes)
    if (a.id == id) return &a;
  return nullptr;
}

// The fallback applies only when the attribute is absent, not when it is there with another kind
// of value.
int64_t ControlRecord::number(uint16_t id, int64_t otherwise) const {
  const AttributeRecord* a = attribute(id);
  return a ? a->number : otherwise;
}

namespace {

// Good only between installWindowServices, which puts a WindowScript there, and releaseWindows.
WindowScript::Impl& system() {
  return static_cast<WindowScript*>(hostState().windows.get())->impl();
}

// Copies bytes, so the offset needs no alignment. With cells of 1024 bytes the last readable word
// is at 1020; from 1021 on the answer is 0.
uint32_t readU32(const uint8_t* bytes, size_t offset) {
  uint32_t value = 0;
  if (offset + sizeof value <= cellBytes) std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// Texts and list items are copied, so the record does not depend on the caller's array afterwards;
// a pointer value is kept as the bare pointer. An unknown kind is reported but still recorded with
// its id and kind.
AttributeRecord recordAttribute(WindowScript::Impl& w, const HostWindowAttribute& a) {
  AttributeRecord r;
  r.id = a.attribute;
  r.kind = a.valueKind;
  switch (a.valueKind) {
    case valueByte: r.number = a.byte; break;
    case valueBoolean: r.number = a.flag; break;
    case valueInteger: r.number = a.integer; break;
    case valuePointer: r.pointer = a.pointer; break;
    case valueText:
      if (a.data) r.text.assign(static_cast<const char*>(a.data), a.length);
      break;
    case valueList: {
      const auto* items = static_cast<const HostListItem*>(a.data);
      // A null list gives no items, while an item with null text gives an empty string, so the
      // numbering of the others is kept.
      for (uint64_t i = 0; items && i < a.length; ++i)
        r.items.emplace_back(items[i].text ? items[i].text : "", items[i].text ? items[i].length : 0);
      break;
    }
    default:
      w.problem("attribute " + std::to_string(a.attribute) + " of unknown value kind " +
                std::to_string(a.valueKind));
  }
  return r;
}

// ---- control operations ----

uint32_t readAttributesOp(void* object, HostWindowAttribute* records, int32_t count) {
  // Fills the records in place, choosing by the attribute id the caller set in each. Texts are not
  // copied out: data points into the control's record, so it holds only until the entry's text
  // changes or the creation of another control moves the records.
  WindowScript::Impl& w = system();
  size_t c = w.controlIndex(object, "read attributes");
  if (c == npos) return statusUnsupported;
  const ControlRecord& r = w.controls[c];
  for (int32_t i = 0; i < count; ++i) {
    HostWindowAttribute& out = records[i];
    // Text and checked state come from the live record, not from the attributes given at creation,
    // so the module sees what was typed or ticked. Both are answered even if the control was
    // created without them.
    if (out.attribute == attrText) {
      out.valueKind = valueText;
      out.length = r.text.size();
      out.data = r.text.data();
      continue;
    }
    if (out.attribute == attrChecked) {
      out.valueKind = valueBoolean;
      out.flag = r.checked ? 1 : 0;
      continue;
    }
    const AttributeRecord* a = r.attribute(out.attribute);
    // Stops at the first attribute the control lacks; the records before it are already filled.
    if (!a) {
      w.problem("read of attribute " + std::to_string(out.attribute) + " the control lacks");
      return statusUnsupported;
    }
    out.valueKind = a->kind;
    if (a->kind == valuePointer) out.pointer = a->pointer;
    else if (a->kind == valueText) {
      out.length = a->text.size();
      out.data = a->text.data();
    } else {
      out.integer = a->number;
    }
  }
  return 0;
}

uint32_t removeOp(HostControl* control) {
  WindowScript::Impl& w = system();
  size_t c = w.controlIndex(control, "remove");
  if (c == npos) return statusUnsupported;
  // A removed control drops out of the entries and button searches, yet its attributes can still
  // be read until it is destroyed.
  w.controls[c].removed = true;
  return 0;
}

// Sizes in pixels from the character size. At 8 by 16 a label "Name:" is 5 * 8 = 40 wide and 16
// high, and a button "OK" is (2 + 4) * 8 = 48 wide and 24 high. Other kinds take their width
// attribute, 0 without one, and add 4 or 8 to the height.
uint32_t extentOp(HostControl* control, int32_t, int32_t, int32_t* width, int32_t* height) {
  WindowScript::Impl& w = system();
  size_t c = w.controlIndex(control, "extent");
  if (c == npos) return statusUnsupported;
  const ControlRecord& r = w.controls[c];
  int32_t bytes = static_cast<int32_t>(r.text.size());
  int32_t wide = 0, high = w.charHeight;
  switch (r.kind) {
    case controlLabel: wide = bytes * w.charWidth; break;
    case controlButton: wide = (bytes + 4) * w.charWidth; high = w.charHeight * 3 / 2; break;
    case controlCheckbox: wide = static_cast<int32_t>(r.number(attrWidth, 0)); high += 4; break;
    default: wide = static_cast<int32_t>(r.number(attrWidth, 0)); high += 8; break;
  }
  if (width) *width = wide;
  if (height) *height = high;
  return 0;
}

// The history kept here is how the terminal learns which entry a refused dialog points at. Focus
// on a removed control is reported but recorded all the same.
uint32_t focusOp(HostControl* control) {
  WindowScript::Impl& w = system();
  size_t c = w.controlIndex(control, "focus");
  if (c == npos) return statusUnsupported;
  if (w.controls[c].removed) w.problem("focus on a removed control");
  w.windows[w.controls[c].window].focusHistory.push_back(c);
  return 0;
}

// One table shared by all controls. Slots not set here stay null, and each operation number has to
// be below 16.
void* const* controlOps() {
  static void* ops[16] = {};
  ops[controlReadAttributes] = reinterpret_cast<void*>(&readAttributesOp);
  ops[controlRemove] = reinterpret_cast<void*>(&removeOp);
  ops[controlExtent] = reinterpret_cast<void*>(&extentOp);
  ops[controlFocus] = reinterpret_cast<void*>(&focusOp);
  return ops;
}

// ---- vector 41: windows ----

void modalBeginService(void* windowSystem, int32_t) {
  enterService(hostModalBegin::vector, "hostModalBegin");
  WindowScript::Impl& w = system();
  w.checkSystem(windowSystem, "hostModalBegin");
  ++w.modal;
}

void modalEndService(void* windowSystem) {
  enterService(hostModalEnd::vector, "hostModalEnd");
  WindowScript::Impl& w = system();
  w.checkSystem(windowSystem, "hostModalEnd");
  // The depth is not put back to zero, so an end too many also stays visible in modalDepth.
  if (--w.modal < 0) w.problem("hostModalEnd without hostModalBegin");
}

uint32_t windowCreateService(void* windowSystem, HostWindow** window, uint32_t style,
                             const char* title, int32_t) {
  enterService(hostWindowCreate::vector, "hostWindowCreate");
  WindowScript::Impl& w = system();
  w.checkSystem(windowSystem, "hostWindowCreate");
  // Cleared first, so the caller holds no stale handle when the creation fails.
  if (window) *window = nullptr;
  if (w.fails(WindowCall::createWindow)) return statusOutOfMemory;
  auto cell = std::make_unique<WindowScript::Impl::WindowCell>();
  // Each window names the root as its parent; the module may read that pointer and wait on it,
  // which windowWaitEventService recognizes.
  const void* parent = w.root.bytes;
  std::memcpy(cell->bytes + windowParentOffset, &parent, sizeof parent);
  WindowRecord record;
  record.title = title ? title : "";
  record.style = style;
  // Taken before the three vectors grow, so it is the index all of them give this window.
  size_t index = w.windows.size();
  w.windowOf[cell->bytes] = index;
  if (window) *window = reinterpret_cast<HostWindow*>(cell->bytes);
  w.windows.push_back(std::move(record));
  w.windowCells.push_back(std::move(cell));
  w.paneOfWindow.push_back(nullptr);
  w.idleWaits = 0;
  return 0;
}

uint32_t windowMetricsService(HostWindow* window) {
  enterService(hostWindowMetrics::vector, "hostWindowMetrics");
  WindowScript::Impl& w = system();
  size_t i = w.windowIndex(window, "hostWindowMetrics");
  if (i == npos) return statusUnsupported;
  uint8_t* bytes = w.windowCells[i]->bytes;
  // The character size reaches the record only here, so a later setCharSize shows after the next
  // call of this service.
  std::memcpy(bytes + windowCharWidthOffset, &w.charWidth, 4);
  std::memcpy(bytes + windowCharHeightOffset, &w.charHeight, 4);
  return 0;
}

uint32_t windowSetSizeService(HostWindow* window, int32_t, int32_t, int32_t rows,
                              int32_t columns) {
  enterService(hostWindowSetSize::vector, "hostWindowSetSize");
  WindowScript::Impl& w = system();
  size_t i = w.windowIndex(window, "hostWindowSetSize");
  if (i == npos) return statusUnsupported;
  w.windows[i].rows = rows;
  w.windows[i].columns = columns;
  return 0;
}

uint32_t windowCreatePaneService(HostWindow* window, void** pane, int32_t, int32_t, int32_t,
                                 int32_t, int32_t) {
  enterService(hostWindowCreatePane::vector, "hostWindowCreatePane");
  WindowScript::Impl& w = system();
  if (pane) *pane = nullptr;
  size_t i = w.windowIndex(window, "hostWindowCreatePane");
  if (i == npos) return statusUnsupported;
  if (w.fails(WindowCall::createPane)) return statusOutOfMemory;
  auto cell = std::make_unique<WindowScript::Impl::PaneCell>();
  // A window may get more than one pane. Each stays known here and can take controls, while
  // paneOfWindow, and so paneWord, follows the newest.
  w.paneWindow[cell->bytes] = i;
  w.paneOfWindow[i] = cell.get();
  if (pane) *pane = cell->bytes;
  w.paneCells.push_back(std::move(cell));
  return 0;
}

uint32_t windowSetPaneService(HostWindow* window, void* pane) {
  enterService(hostWindowSetPane::vector, "hostWindowSetPane");
  WindowScript::Impl& w = system();
  size_t i = w.windowIndex(window, "hostWindowSetPane");
  if (i == npos) return statusUnsupported;
  auto it = w.paneWindow.find(pane);
  // A pane of another window is refused just like an unknown one.
  if (it == w.paneWindow.end() || it->second != i) {
    w.problem("hostWindowSetPane: not a pane of this window");
    return statusUnsupported;
  }
  w.windows[i].hasPane = true;
  return 0;
}

uint32_t windowShowService(HostWindow* window) {
  enterService(hostWindowShow::vector, "hostWindowShow");
  WindowScript::Impl& w = system();
  size_t i = w.windowIndex(window, "hostWindowShow");
  if (i == npos) return statusUnsupported;
  if (w.fails(WindowCall::showWindow)) return statusOutOfMemory;
  w.windows[i].shown = true;
  return 0;
}

uint32_t windowAttachHandlerService(void*, HostWindow* window, void* callback, void* state,
                                    int32_t) {
  enterService(hostWindowAttachHandler::vector, "hostWindowAttachHandler");
  WindowScript::Impl& w = system();
  size_t i = w.windowIndex(window, "hostWindowAttachHandler");
  if (i == npos) return statusUnsupported;
  // The handle is compared with the known cells before anything is read through it, so a raw
  // function pointer passed by mistake is reported instead of called.
  auto known = std::find_if(w.callbacks.begin(), w.callbacks.end(),
                            [&](const auto& c) { return c.get() == callback; });
  if (known == w.callbacks.end()) {
    w.problem("hostWindowAttachHandler: not a callback of hostCreateCallback");
    return statusUnsupported;
  }
  if (w.fails(WindowCall::attachHandler)) return statusOutOfMemory;
  w.windowCells[i]->handler = reinterpret_cast<HostEventHandler>((*known)->function);
  w.windowCells[i]->handlerState = state;
  w.windows[i].handlerAttached = true;
  return 0;
}

int32_t windowWaitEventService(HostWindow* window) {
  enterService(hostWindowWaitEvent::vector, "hostWindowWaitEvent");
  WindowScript::Impl& w = system();
  // A wait on the parent is counted and answered at once with 0; it uses up neither a script step
  // nor an idle wait.
  if (window == reinterpret_cast<HostWindow*>(w.root.bytes)) {
    ++w.parentWaits;
    return 0;
  }
  size_t i = w.windowIndex(window, "hostWindowWaitEvent");
  return i == npos ? -1 : w.nextEvent(i);
}

uint32_t windowDestroyService(HostWindow* window) {
  enterService(hostWindowDestroy::vector, "hostWindowDestroy");
  WindowScript::Impl& w = system();
  size_t i = w.windowIndex(window, "hostWindowDestroy");
  if (i == npos) return statusUnsupported;
  // The window's controls go with it. Cells and records are kept, so later calls with these
  // handles are reported and the recordings can still be read.
  for (size_t c : w.windows[i].controls) w.controls[c].destroyed = true;
  w.windows[i].destroyed = true;
  return 0;
}

// ---- vector 8: controls ----

uint32_t controlsDestroyService(HostWindow* window) {
  enterService(hostControlsDestroy::vector, "hostControlsDestroy");
  WindowScript::Impl& w = system();
  size_t i = w.windowIndex(window, "hostControlsDestroy");
  if (i == npos) return statusUnsupported;
  // The window itself stays usable after this; only its controls are refused from now on.
  for (size_t c : w.windows[i].controls) w.controls[c].destroyed = true;
  w.windows[i].controlsDestroyed = true;
  return 0;
}

uint32_t windowClientSizeService(HostWindow* window, uint32_t* record) {
  enterService(hostWindowClientSize::vector, "hostWindowClientSize");
  WindowScript::Impl& w = system();
  size_t i = w.windowIndex(window, "hostWindowClientSize");
  if (i == npos || !record) return statusUnsupported;
  // Fills the third and fourth words with the rows and columns from hostWindowSetSize and leaves
  // the others untouched.
  record[2] = static_cast<uint32_t>(w.windows[i].rows);
  record[3] = static_cast<uint32_t>(w.windows[i].columns);
  return 0;
}

int32_t createControlService(HostControl** control, void* pane, int32_t, int32_t kind,
                             HostWindowAttribute* attributes, int32_t count,
                             HostControlHandler handler) {
  enterService(hostCreateControl::vector, "hostCreateControl");
  WindowScript::Impl& w = system();
  if (control) *control = nullptr;
  auto it = w.paneWindow.find(pane);
  if (it == w.paneWindow.end() || w.windows[it->second].destroyed) {
    w.problem("hostCreateControl: not a pane of a live window");
    return -1;
  }
  // Comes after the check of the pane, so a call with a wrong pane does not use up the countdown
  // set by failAt.
  if (w.fails(WindowCall::createControl)) return -1;
  ControlRecord record;
  record.window = it->second;
  record.kind = kind;
  record.hasHandler = handler != nullptr;
  for (int32_t i = 0; attributes && i < count; ++i)
    record.attributes.push_back(recordAttribute(w, attributes[i]));
  // The starting text and tick are lifted out of the attributes into fields of their own, which
  // typing then changes while the attributes keep what the module passed.
  if (const AttributeRecord* text = record.attribute(attrText)) record.text = text->text;
  record.checked = record.number(attrChecked, 0) != 0;

  auto cell = std::make_unique<WindowScript::Impl::ControlCell>();
  // The object points back at the handle itself, so operations that get the object and those that
  // get the control both find it in controlOf.
  cell->face.object = &cell->face;
  cell->face.ops = controlOps();
  cell->handler = handler;
  size_t index = w.controls.size();
  w.controlOf[&cell->face] = index;
  w.windows[record.window].controls.push_back(index);
  if (control) *control = &cell->face;
  w.controls.push_back(std::move(record));
  w.controlCells.push_back(std::move(cell));
  return 0;
}

// ---- vector 0.76, 39.253, 436: callbacks, display, text measure ----

uint32_t createCallbackService(void* function, void** handle, void* env, void* module) {
  enterService(hostCreateCallback::vector, "hostCreateCallback");
  WindowScript::Impl& w = system();
  auto cell = std::make_unique<WindowScript::Impl::CallbackCell>();
  cell->function = function;
  cell->env = env;
  cell->module = module;
  if (handle) *handle = cell.get();
  w.callbacks.push_back(std::move(cell));
  return 0;
}

const void* displayInfoService(void* windowSystem) {
  enterService(hostDisplayInfo::vector, "hostDisplayInfo");
  WindowScript::Impl& w = system();
  w.checkSystem(windowSystem, "hostDisplayInfo");
  return w.display;
}

int32_t textWidthService(HostWindow* window, const char* text, int32_t length) {
  enterService(hostTextWidth::vector, "hostTextWidth");
  WindowScript::Impl& w = system();
  // Called for its report only: the text is measured even when the window is unknown.
  w.windowIndex(window, "hostTextWidth");
  // A null text or a length of zero or less measures as empty. By default "Password" gives 8 * 8 =
  // 64.
  std::string measured(text ? text : "", text && length > 0 ? static_cast<size_t>(length) : 0);
  w.measured.push_back(measured);
  return w.measure ? w.measure(measured) : static_cast<int32_t>(measured.size()) * w.charWidth;
}

// ---- vector 210: field events and message boxes ----

uint32_t forwardFieldEventService(void* pane, HostControl** controls, int32_t count,
                                  int32_t entering) {
  enterService(hostForwardFieldEvent::vector, "hostForwardFieldEvent");
  WindowScript::Impl& w = system();
  auto it = w.paneWindow.find(pane);
  if (it == w.paneWindow.end()) {
    w.problem("hostForwardFieldEvent: not a pane of this host");
    return statusUnsupported;
  }
  FieldEventRecord record;
  record.window = it->second;
  record.entering = entering != 0;
  for (int32_t i = 0; controls && i < count; ++i) {
    auto c = w.controlOf.find(controls[i]);
    // An unknown control keeps its place as npos, so the positions match the caller's array.
    record.controls.push_back(c == w.controlOf.end() ? npos : c->second);
  }
  w.fieldEvents.push_back(std::move(record));
  return 0;
}

int32_t messageBoxService(HostWindow* window, const char* title, const HostTextPair* texts,
                          int32_t style) {
  enterService(hostMessageBox::vector, "hostMessageBox");
  WindowScript::Impl& w = system();
  MessageBoxRecord record;
  record.window = w.windowIndex(window, "hostMessageBox");
  record.title = title ? title : "";
  if (texts && texts->text) record.text.assign(texts->text, texts->length);
  record.style = style;
  // The answer when the script gives none. The box never waits for the user.
  record.answer = 1;
  // Only the very next step counts: an answer behind another step is left where it is. A box
  // answered by the script is not shown on the terminal.
  if (!w.steps.empty() && w.steps.front().kind == WindowScript::Impl::StepKind::answer) {
    record.answer = w.steps.front().number;
    w.steps.pop_front();
  } else if (w.inFd >= 0) {
    w.write((style == messageBoxError ? "Error: " : "Warning: ") + record.text + "\n");
  }
  w.boxes.push_back(record);
  return record.answer;
}

// ---- vector 401: commands ----

uint32_t submitCommandService(const char* text, int32_t length, int32_t, int32_t) {
  enterService(hostSubmitCommand::vector, "hostSubmitCommand");
  WindowScript::Impl& w = system();
  std::string command(text ? text : "", text && length > 0 ? static_cast<size_t>(length) : 0);
  // Kept twice: submitted is the lasting record for the script, queued is emptied by
  // hostRunCommands.
  w.submitted.push_back(command);
  w.queued.push_back(std::move(command));
  return 0;
}

uint32_t runCommandsService(void* windowSystem) {
  enterService(hostRunCommands::vector, "hostRunCommands");
  WindowScript::Impl& w = system();
  w.checkSystem(windowSystem, "hostRunCommands");
  for (const std::string& command : w.queued) {
    // Running the queue does not deliver anything yet; the command waits in pending for the
    // current button press or the next wait.
    if (command == ";END;") w.pending.push_back(commandEnd);
    else w.problem("command not known to this host: " + command);
  }
  w.queued.clear();
  return 0;
}

int32_t currentCommandService(void* windowSystem) {
  enterService(hostCurrentCommand::vector, "hostCurrentCommand");
  WindowScript::Impl& w = system();
  w.checkSystem(windowSystem, "hostCurrentCommand");
  return w.currentCommand;
}

}  // namespace

// ---- the script's face ----

WindowScript::WindowScript() : impl_(std::make_unique<Impl>()) {}
WindowScript::~WindowScript() = default;

// Steps are only queued here and played one per wait of a dialog, in the order they were added; a
// field number is checked when its turn comes.
WindowScript& WindowScript::type(int field, std::string text) {
  Impl::Step& step = impl_->addStep(Impl::StepKind::type);
  step.field = field;
  step.value = std::move(text);
  return *this;
}
WindowScript& WindowScript::type(const std::string& label, std::string text) {
  Impl::Step& step = impl_->addStep(Impl::StepKind::typeLabel);
  step.text = label;
  step.value = std::move(text);
  return *this;
}
WindowScript& WindowScript::tick(int field, bool on) {
  Impl::Step& step = impl_->addStep(Impl::StepKind::tick);
  step.field = field;
  step.on = on;
  return *this;
}
// The caption is looked up when the step is added, so a later change of the catalog does not reach
// it.
WindowScript& WindowScript::pressOk() { return press(impl_->caption(okCaptionNumber)); }
WindowScript& WindowScript::pressCancel() { return press(impl_->caption(cancelCaptionNumber)); }
WindowScript& WindowScript::press(const std::string& caption) {
  Impl::Step& step = impl_->addStep(Impl::StepKind::press);
  step.text = caption;
  return *this;
}
WindowScript& WindowScript::command(int32_t number) {
  Impl::Step& step = impl_->addStep(Impl::StepKind::command);
  step.number = number;
  return *this;
}
WindowScript& WindowScript::event(int32_t number) {
  Impl::Step& step = impl_->addStep(Impl::StepKind::event);
  step.number = number;
  return *this;
}
WindowScript& WindowScript::answerMessageBox(int32_t answer) {
  Impl::Step& step = impl_->addStep(Impl::StepKind::answer);
  step.number = answer;
  return *this;
}
// The action runs inside the module's wait, which then answers 0, so it can inspect or change
// things while the dialog is open.
WindowScript& WindowScript::run(std::function<void()> action) {
  Impl::Step& step = impl_->addStep(Impl::StepKind::run);
  step.action = std::move(action);
  return *this;
}
// Zero at the end shows that the dialogs used up the whole script.
size_t WindowScript::pendingSteps() const { return impl_->steps.size(); }

void WindowScript::setCharSize(int32_t width, int32_t height) {
  impl_->charWidth = width;
  impl_->charHeight = height;
}
// Affects hostTextWidth only; the extents of controls still go by the character size.
void WindowScript::setTextWidth(std::function<int32_t(std::string_view)> measure) {
  impl_->measure = std::move(measure);
}
void WindowScript::setDisplayValue(uint16_t value) {
  std::memcpy(impl_->display + displayValueOffset, &value, sizeof value);
}
// Replaces an earlier countdown for the same call; zero or less switches the failure off.
void WindowScript::failAt(WindowCall call, int nth) { impl_->failures[call] = nth; }

const std::vector<WindowRecord>& WindowScript::windows() const { return impl_->windows; }
const std::vector<ControlRecord>& WindowScript::controls() const { return impl_->controls; }
const std::vector<MessageBoxRecord>& WindowScript::messageBoxes() const { return impl_->boxes; }
const std::vector<FieldEventRecord>& WindowScript::fieldEvents() const {
  return impl_->fieldEvents;
}
const std::vector<std::string>& WindowScript::measuredTexts() const { return impl_->measured; }
const std::vector<std::string>& WindowScript::submittedCommands() const {
  return impl_->submitted;
}
size_t WindowScript::parentWaits() const { return impl_->parentWaits; }
const std::vector<std::string>& WindowScript::problems() const { return impl_->problems; }
std::vector<size_t> WindowScript::inputs(size_t window) const { return impl_->inputs(window); }
std::string WindowScript::labelOf(size_t control) const { return impl_->labelOf(control); }
// The word is read from the record as the module left it, also after the window was destroyed. An
// index that does not exist throws std::out_of_range.
uint32_t WindowScript::windowWord(size_t window, size_t offset) const {
  return readU32(impl_->windowCells.at(window)->bytes, offset);
}
uint32_t WindowScript::paneWord(size_t window, size_t offset) const {
  const Impl::PaneCell* pane = impl_->paneOfWindow.at(window);
  // Reads 0 for a window without a pane, the same as for an unwritten word.
  return pane ? readU32(pane->bytes, offset) : 0;
}
int WindowScript::modalDepth() const { return impl_->modal; }
size_t WindowScript::liveWindows() const {
  return static_cast<size_t>(std::count_if(impl_->windows.begin(), impl_->windows.end(),
                                           [](const WindowRecord& r) { return !r.destroyed; }));
}
size_t WindowScript::liveControls() const {
  return static_cast<size_t>(std::count_if(impl_->controls.begin(), impl_->controls.end(),
                                           [](const ControlRecord& r) { return r.live(); }));
}

// ---- the host's side ----

WindowScript& windowScript(Host& host) {
  return *static_cast<WindowScript*>(host.state().windows.get());
}

// A negative inFd turns the terminal off, and a negative outFd sends the prompts to standard
// error. The descriptors are only borrowed; nothing here closes them.
void setTerminalMode(Host& host, int inFd, int outFd) {
  WindowScript::Impl& w = windowScript(host).impl();
  w.inFd = inFd;
  w.outFd = outFd;
}

void setNoTerminal(Host& host) { windowScript(host).impl().sayNoTerminal = true; }

void installWindowServices(Host::State& s) {
  auto script = std::make_shared<WindowScript>();
  // The script's address doubles as the window system handle that modules pass back and
  // checkSystem compares. This is a plain pointer; the shared pointer next to it keeps the object
  // alive.
  s.windowSystem = script.get();
  s.windows = script;
  s.install<hostModalBegin>(&modalBeginService);
  s.install<hostModalEnd>(&modalEndService);
  s.install<hostWindowCreate>(&windowCreateService);
  s.install<hostWindowMetrics>(&windowMetricsService);
  s.install<hostWindowSetSize>(&windowSetSizeService);
  s.install<hostWindowCreatePane>(&windowCreatePaneService);
  s.install<hostWindowSetPane>(&windowSetPaneService);
  s.install<hostWindowShow>(&windowShowService);
  s.install<hostWindowAttachHandler>(&windowAttachHandlerService);
  s.install<hostWindowWaitEvent>(&windowWaitEventService);
  s.install<hostWindowDestroy>(&windowDestroyService);
  s.install<hostControlsDestroy>(&controlsDestroyService);
  s.install<hostWindowClientSize>(&windowClientSizeService);
  s.install<hostCreateControl>(&createControlService);
  s.install<hostCreateCallback>(&createCallbackService);
  s.install<hostDisplayInfo>(&displayInfoService);
  s.install<hostTextWidth>(&textWidthService);
  s.install<hostForwardFieldEvent>(&forwardFieldEventService);
  s.install<hostMessageBox>(&messageBoxService);
  s.install<hostSubmitCommand>(&submitCommandService);
  s.install<hostRunCommands>(&runCommandsService);
  s.install<hostCurrentCommand>(&currentCommandService);
}

// Drops the host's hold on the script and with it, unless it is shared elsewhere, every record,
// handle and callback. No window service may run after this, since each reaches its state through
// this pointer.
void releaseWindows(Host::State& s) {
  s.windows.reset();
  s.windowSystem = nullptr;
}

}  // namespace zov
