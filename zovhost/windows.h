// The stand-in host's window system: an in-memory window system that records every window,
// pane and control with its attributes, driven by a script of user actions in tests, or
// rendered on a terminal by the command line.
//
//   zov::windowScript(host).type(0, "piweb.example").type("Password:", "s3cret").pressOk();
//   ... run the dialog ...
//   EXPECT_EQ(zov::windowScript(host).windows()[0].rows, 13);
//
// A dialog waits for events (hostWindowWaitEvent); each wait takes the next step of the script.
// With no step left the terminal rendition runs when it is on, else the window is closed
// (command 3001): a dialog nobody can answer is cancelled.
//
// Control sizes (extent), with the character size of setCharSize (8 x 16 at the start):
//   label: its bytes x character width, character height;
//   button: (bytes + 4) x character width, character height x 3 / 2;
//   text entry and choice list: its width attribute, character height + 8;
//   checkbox: its width attribute, character height + 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zov {

class Host;

// One attribute as a control was made with it.
struct AttributeRecord {
  uint16_t id = 0;                  // attribute number
  uint32_t kind = 0;                // value kind
  int64_t number = 0;               // integer, byte or boolean values
  std::string text;                 // text values
  std::vector<std::string> items;   // list values
  const void* pointer = nullptr;    // pointer values
};

struct ControlRecord {
  size_t window = 0;                // index into windows()
  int32_t kind = 0;                 // 1 text entry, 2 label, 3 choice list, 7 button, 9 checkbox
  std::vector<AttributeRecord> attributes;  // as made
  bool hasHandler = false;
  std::string text;                 // its text now: as made, typed, or chosen
  bool checked = false;             // checkbox state now
  bool removed = false;             // taken off the pane by its remove operation
  bool destroyed = false;           // by hostControlsDestroy or with its window

  const AttributeRecord* attribute(uint16_t id) const;  // NULL when not made with it
  int64_t number(uint16_t id, int64_t otherwise = -1) const;
  bool live() const { return !removed && !destroyed; }
};

struct WindowRecord {
  std::string title;
  uint32_t style = 0;
  int32_t rows = 0, columns = 0;    // hostWindowSetSize, characters
  bool hasPane = false;             // a pane was made and set in it
  bool shown = false;
  bool handlerAttached = false;
  bool controlsDestroyed = false;
  bool destroyed = false;
  std::vector<size_t> controls;     // indices into controls(), in the order made
  std::vector<size_t> focusHistory; // controls given the focus, in order
};

struct MessageBoxRecord {
  size_t window = 0;
  std::string title, text;
  int32_t style = 0;                // 16 error, 48 warning
  int32_t answer = 0;               // what the box answered
};

// One hostForwardFieldEvent call.
struct FieldEventRecord {
  size_t window = 0;
  std::vector<size_t> controls;     // the array handed over, as indices into controls()
  bool entering = false;
};

// Window services that tests can make fail.
enum class WindowCall { createWindow, createPane, createControl, showWindow, attachHandler };

class WindowScript {
 public:
  WindowScript();
  ~WindowScript();
  WindowScript(const WindowScript&) = delete;
  WindowScript& operator=(const WindowScript&) = delete;

  // ---- steps: user actions, taken one per wait of the dialog ----
  // field: the n-th entry (text entry, choice list or checkbox) of the window, from 0.
  WindowScript& type(int field, std::string text);
  WindowScript& type(const std::string& label, std::string text);  // the entry with that label
  WindowScript& tick(int field, bool on = true);
  WindowScript& pressOk();      // the button captioned with message 578/65
  WindowScript& pressCancel();  // 578/66
  WindowScript& press(const std::string& caption);
  WindowScript& command(int32_t number);  // event 1024 with this current command
  WindowScript& event(int32_t number);    // given to the window's handler, then returned
  // Answers the message box the previous step raised (without this step a box answers 1).
  WindowScript& answerMessageBox(int32_t answer = 1);
  WindowScript& run(std::function<void()> action);  // e.g. failure injection between steps
  size_t pendingSteps() const;

  // ---- configuration ----
  void setCharSize(int32_t width, int32_t height);  // pixels
  // Pixel width of a text; <= 0 means the host has no measure. Default: bytes x char width.
  void setTextWidth(std::function<int32_t(std::string_view)> measure);
  void setDisplayValue(uint16_t value);             // the display record's u16 at byte 20
  void failAt(WindowCall call, int nth);            // the nth next call fails; 0 turns it off

  // ---- recordings ----
  const std::vector<WindowRecord>& windows() const;
  const std::vector<ControlRecord>& controls() const;
  const std::vector<MessageBoxRecord>& messageBoxes() const;
  const std::vector<FieldEventRecord>& fieldEvents() const;
  const std::vector<std::string>& measuredTexts() const;     // hostTextWidth calls
  const std::vector<std::string>& submittedCommands() const;
  size_t parentWaits() const;                                // waits on a dialog's parent
  // Steps that did not fit the window, calls on objects that are gone, modal imbalance.
  const std::vector<std::string>& problems() const;
  std::vector<size_t> inputs(size_t window) const;  // the window's entries, in order
  std::string labelOf(size_t control) const;        // the label beside an entry
  uint32_t windowWord(size_t window, size_t offset) const;  // u32 of the window's record
  uint32_t paneWord(size_t window, size_t offset) const;    // u32 of its pane's record
  int modalDepth() const;
  size_t liveWindows() const;
  size_t liveControls() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The live host's window system.
WindowScript& windowScript(Host& host);

// Renders dialogs on a terminal once the script has no step left: each entry is asked for in
// turn on outFd and read from inFd, a masked entry without echo. inFd -1 turns it off.
void setTerminalMode(Host& host, int inFd, int outFd);
// Without a terminal: a dialog that the script does not answer says in the log that nobody can.
void setNoTerminal(Host& host);

}  // namespace zov
