// The connection prompt dialog through the stand-in host's scripted windows: the dialog's size
// and layout, what OK, Cancel and the host's commands give back, the validator and the fields'
// length limits, failures unwinding, and the terminal rendition fed through a pipe and a pty.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "frame/hostcall.h"
#include "host/engine.h"
#include "host/services.h"
#include "support/messages.h"
#include "support/prompt.h"
#include "tests/common/host_fixture.h"
#include "zovhost/windows.h"

namespace {

// Label and default are only pointed to, so the caller's strings must outlive the field.
// Everything not set here is zero: no help, not hidden, no length limit and no value.
PromptField textField(const char* label, const char* defaultText = nullptr, char mask = 0) {
  PromptField f{};
  f.kind = 'T';
  f.label = label;
  f.labelLength = static_cast<uint32_t>(std::strlen(label));
  f.mask = mask;
  f.defaultText = defaultText;
  f.defaultLength = defaultText ? static_cast<uint32_t>(std::strlen(defaultText)) : 0;
  return f;
}

// Points into the vector's storage, so the vector has to stay alive and unchanged for as long as
// the field is used.
PromptField choiceField(const char* label, const std::vector<PromptChoice>& choices,
                        const char* defaultText = nullptr) {
  PromptField f = textField(label, defaultText);
  f.kind = 'C';
  f.choices = choices.data();
  f.choiceCount = static_cast<uint32_t>(choices.size());
  return f;
}

// The state travels as text: a default of "1" shows the box ticked, and the value read back is "1"
// or "0".
PromptField checkbox(const char* label, const char* defaultText = nullptr) {
  PromptField f = textField(label, defaultText);
  f.kind = 'B';
  return f;
}

// Goes by valueLength and not by a terminator, and keeps a missing value apart from an empty one.
std::string valueOf(const PromptField& f) {
  return f.value ? std::string(f.value, f.valueLength) : std::string("<none>");
}

// A validator that refuses its first call as a case says and accepts the later ones.
struct Refusal {
  // What the first call returns. Left at 0, refuseOnce accepts at once and merely counts its
  // calls, which ValuesLongerThanTheFieldTakesAreRefused makes use of.
  int32_t verdict = 0;
  int32_t index = 0;
  std::string text;
  int calls = 0;
  // The index starts at -1 so that the 0 handed in by the dialog can be told from never having
  // been called.
  int32_t lengthOnEntry = 0, indexOnEntry = -1;
} refusal;

// errorLength works both ways: it brings in the room for the text, 256 in these tests, and takes
// back the length written. The text is copied without a terminator and has to fit that room.
int32_t refuseOnce(PromptField*, char* errorText, int32_t* errorLength, int32_t* fieldIndex) {
  if (refusal.calls++ > 0) return 0;
  refusal.lengthOnEntry = *errorLength;
  refusal.indexOnEntry = *fieldIndex;
  std::memcpy(errorText, refusal.text.data(), refusal.text.size());
  *errorLength = static_cast<int32_t>(refusal.text.size());
  *fieldIndex = refusal.index;
  return refusal.verdict;
}

// Never lets an OK through, whatever the values are, so a dialog using it can only end by a cancel
// or a close.
int32_t refuseAlways(PromptField*, char* errorText, int32_t* errorLength, int32_t* fieldIndex) {
  ++refusal.calls;
  std::memcpy(errorText, "no", 2);
  *errorLength = 2;
  *fieldIndex = 0;
  return 2;
}

// Refuses an empty user name (field 2), as an engine's validator would.
int32_t needUser(PromptField* fields, char* errorText, int32_t* errorLength, int32_t* fieldIndex) {
  // Expects at least three fields, as the user name's position is fixed.
  if (fields[2].valueLength) return 0;
  const char text[] = "A user name is needed.";
  // One byte less than the array, so the terminator is not counted as part of the message.
  std::memcpy(errorText, text, sizeof text - 1);
  *errorLength = sizeof text - 1;
  *fieldIndex = 2;
  return 1;
}

// Each test gets a fresh pool for its values, queues the user's steps with script(), and then
// calls run(). Window and control records can still be read after the dialog has gone.
class Prompt : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    pool = hostCall<hostPoolCreate>(0, 4096, 0x8002u);
    // refusal is a global shared by all tests, so what an earlier one left in it has to be
    // cleared.
    refusal = Refusal{};
  }
  // Values that a test did not release individually go with the pool.
  void TearDown() override { hostCall<hostPoolDelete>(pool); }

  // Steps must be queued before run() is called, because promptDialog returns only once the dialog
  // has ended.
  zov::WindowScript& script() { return zov::windowScript(host); }

  // Answers 0 for an accepted OK, 1 for a cancelled dialog, and otherwise a status code squeezed
  // into an int32_t, which some tests cast back to compare.
  int32_t run(std::vector<PromptField>& fields, PromptValidator validator = acceptPromptValues) {
    const char* text = title;
    return promptDialog(pool, validator, &text, fields.data(), static_cast<int32_t>(fields.size()));
  }

  // Whatever became of the dialog, nothing of it is left and the host saw no misuse.
  void expectUnwound(const std::vector<PromptField>& fields) {
    EXPECT_EQ(script().modalDepth(), 0);
    EXPECT_EQ(script().liveWindows(), 0u);
    EXPECT_EQ(script().liveControls(), 0u);
    // The dialog stores its controls in the caller's fields, so it has to clear them again or they
    // would point at destroyed ones.
    for (const PromptField& f : fields) EXPECT_EQ(f.control, nullptr);
    // Compared with an empty list and not just tested for emptiness, so a failure prints the
    // recorded problems.
    EXPECT_EQ(script().problems(), std::vector<std::string>{});
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
  }

  // Turns the indices of a window's inputs into records. The pointers refer into the script's own
  // list, so do not run another dialog while holding them.
  std::vector<const zov::ControlRecord*> entries(size_t window) {
    std::vector<const zov::ControlRecord*> out;
    for (size_t c : script().inputs(window)) out.push_back(&script().controls()[c]);
    return out;
  }

  HostPool* pool = nullptr;
  const char* title = "Connect";
};

TEST_F(Prompt, SetPromptFieldCopiesCatalogTextsAndDefaults) {
  const std::vector<PromptChoice> servers = {{"SRV1", 4}, {"SRV2", 4}};
  struct Case {
    char kind;
    char mask;
    // Catalog message numbers; a help number of 0 leaves the field without help text.
    int32_t label, help;
    const char* defaultText;
    int32_t choiceCount;
    const PromptChoice* choices;
    // A choice field without choices turns into a text field, as the last case shows with 'C'
    // going in and 'T' coming out.
    char kindAfter;
    std::string labelText, helpText;
  };
  const std::vector<Case> cases = {
      {'T', 0, 75, 76, "localhost", 0, nullptr, 'T', "Host:", "Name of the PI Web API host."},
      {'T', '*', 85, 0, nullptr, 0, nullptr, 'T', "Password:", ""},
      {'C', 0, 79, 80, "SRV2", 2, servers.data(), 'C', "Server:", "The PI Data Archive server to read."},
      {'C', 0, 79, 80, "SRV2", 0, nullptr, 'T', "Server:", "The PI Data Archive server to read."},
  };
  for (const Case& c : cases) {
    PromptField f{};
    ASSERT_EQ(setPromptField(pool, &f, c.kind, c.mask, c.label, c.help, c.defaultText,
                             c.choiceCount, c.choices), 0u);
    EXPECT_EQ(f.kind, c.kindAfter) << c.labelText;
    EXPECT_EQ(f.mask, c.mask);
    EXPECT_EQ(std::string(f.label, f.labelLength), c.labelText);
    EXPECT_EQ(f.label[f.labelLength], 0) << "a terminated copy";
    EXPECT_EQ(f.help ? std::string(f.help, f.helpLength) : std::string(), c.helpText);
    EXPECT_EQ(f.defaultText ? std::string(f.defaultText, f.defaultLength) : std::string(),
              c.defaultText ? c.defaultText : "");
    if (c.defaultText) {
      EXPECT_NE(f.defaultText, c.defaultText) << "the field's own copy";
    }
    EXPECT_EQ(f.choiceCount, c.kindAfter == 'C' ? 2u : 0u);
  }

  PromptField f{};
  host.failPoolAlloc(2);  // the help text's copy
  EXPECT_EQ(setPromptField(pool, &f, 'T', 0, 75, 76, nullptr, 0, nullptr), statusOutOfMemory);
}

TEST_F(Prompt, GetPromptValueGivesATerminatedCopyOrNothing) {
  // The X lies behind the value's length of 3 and must not turn up in the copy.
  char entered[] = "bobX";
  PromptField f = textField("User:");
  // Starts non-null, so the null expected below has to be written by getPromptValue.
  char* out = entered;
  EXPECT_EQ(getPromptValue(pool, &f, &out), 0u);
  EXPECT_EQ(out, nullptr) << "no value, no text";

  f.value = entered;
  f.valueLength = 3;
  ASSERT_EQ(getPromptValue(pool, &f, &out), 0u);
  EXPECT_STREQ(out, "bob");

  // out still holds "bob" from the call before, so the null after the failure shows that no stale
  // text is handed out.
  host.failPoolAlloc(1);
  EXPECT_EQ(getPromptValue(pool, &f, &out), statusOutOfMemory);
  EXPECT_EQ(out, nullptr);
}

// Width from the measured longest label, or from its length and the widest entry; a row per
// shown field. Hidden fields count for nothing.
TEST_F(Prompt, DialogSizeFollowsTheShownFields) {
  struct Spec {
    size_t labelLength;
    bool hidden = false;
    uint32_t entrySize2 = 0;
    char kind = 'T';
  };
  struct Case {
    const char* name;
    std::vector<Spec> fields;
    int32_t pixelsPerByte;  // 0: the host has no measure
    int32_t columns, rows;
    size_t measuredLength;  // 0: nothing measured
  };
  // Without a measure, the widths fit label length plus entry size plus 6, used from 46 to 69,
  // with 45 otherwise: 30 + 14 + 6 gives 50 and 63 + 6 gives 69, but 40 + 24 + 6 is 70 and falls
  // back to 45.
  const std::vector<Case> cases = {
      {"no measure, short label", {{20}}, 0, 45, 6, 20},
      {"no measure, sum 50", {{30, false, 14}}, 0, 50, 6, 30},
      {"no measure, sum 70", {{40, false, 24}}, 0, 45, 6, 40},
      {"no measure, sum 69", {{63}}, 0, 69, 6, 63},
      {"no measure, sum 46", {{40}}, 0, 46, 6, 40},
      {"no measure, sum 45", {{39}}, 0, 45, 6, 39},
      {"150 pixels", {{15}}, 10, 37, 6, 15},
      {"400 pixels", {{40}}, 10, 60, 6, 40},
      {"80 pixels", {{8}}, 10, 30, 6, 8},
      {"hidden longest label", {{15}, {40, true}}, 10, 37, 6, 15},
      {"hidden widest entry", {{20}, {30, true, 14}}, 0, 45, 6, 20},
      {"four shown", {{5}, {6}, {7}, {8}}, 0, 45, 13, 8},
      {"four shown, two hidden", {{5}, {60, true}, {6}, {7}, {61, true}, {8}}, 0, 45, 13, 8},
      {"seven shown", {{1}, {1}, {1}, {1}, {1}, {1}, {1}}, 0, 45, 19, 1},
      {"checkbox only", {{20, false, 0, 'B'}}, 10, 45, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t perByte = c.pixelsPerByte;
    // Scripts a fixed width per byte. The measured cases fit a quarter of the pixels, held between
    // 30 and 60: 150 gives 37, 400 would give 100 and becomes 60, 80 would give 20 and becomes 30.
    script().setTextWidth([perByte](std::string_view t) {
      return perByte * static_cast<int32_t>(t.size());
    });
    std::vector<std::string> labels;
    // The fields keep pointers into these strings, and a short string stores its characters inside
    // the object itself. Without the reserve, a growing vector would move them and leave earlier
    // labels dangling.
    labels.reserve(c.fields.size());
    std::vector<PromptField> fields;
    for (const Spec& s : c.fields) {
      labels.push_back(std::string(s.labelLength, static_cast<char>('a' + labels.size())));
      PromptField f = textField(labels.back().c_str());
      f.kind = s.kind;
      f.hidden = s.hidden;
      f.entrySize2 = s.entrySize2;
      fields.push_back(f);
    }
    // The script collects over all cases, so only the difference belongs to this one.
    size_t measuredBefore = script().measuredTexts().size();
    ASSERT_EQ(run(fields), 1) << "nobody answers: cancelled";
    const zov::WindowRecord& window = script().windows().back();
    EXPECT_EQ(window.columns, c.columns);
    EXPECT_EQ(window.rows, c.rows);
    size_t shown = 0;
    for (const Spec& s : c.fields) shown += !s.hidden;
    EXPECT_EQ(script().inputs(script().windows().size() - 1).size(), shown);
    const auto& measured = script().measuredTexts();
    // One text is measured per dialog, the longest shown label, even when the host then answers 0.
    // Checkbox labels do not take part, so a dialog with nothing else measures nothing.
    if (c.measuredLength) {
      ASSERT_EQ(measured.size(), measuredBefore + 1);
      EXPECT_EQ(measured.back().size(), c.measuredLength);
    } else {
      EXPECT_EQ(measured.size(), measuredBefore);
    }
    expectUnwound(fields);
  }
}

TEST_F(Prompt, RowsLineUpBesideTheLongestLabelWithButtonsBottomRight) {
  // The measured width is reported as a trace line, which is compared below.
  host.setTrace(true, false);
  script().setDisplayValue(123);
  const std::vector<PromptChoice> servers = {{"A", 1}, {"BB", 2}};
  // The hidden field has by far the longest label; if it took part, the width, the rows and the
  // entries' x positions would all come out differently.
  std::vector<PromptField> fields = {
      textField("Host:", "h1"), textField("Password:", nullptr, '*'),
      choiceField("Server:", servers, "A"), textField("Hidden label, the longest of all:"),
      checkbox("Remember me", "1")};
  fields[0].help = "Name of the host.";
  fields[0].helpLength = 17;
  fields[1].entrySize1 = 5;
  fields[1].entrySize2 = 7;
  fields[3].hidden = 1;
  // Enters and leaves a field before cancelling, which yields the two field events checked at the
  // end.
  script().event(windowEventFieldEnter).event(windowEventFieldLeave).pressCancel();
  ASSERT_EQ(run(fields), 1);

  const zov::WindowRecord& window = script().windows().at(0);
  EXPECT_EQ(window.title, "Connect");
  EXPECT_EQ(window.style, 0x400010u);
  EXPECT_TRUE(window.shown && window.hasPane && window.handlerAttached);
  EXPECT_EQ(window.columns, 30);  // "Password:" measures 72 pixels
  EXPECT_EQ(window.rows, 13);
  EXPECT_EQ(host.traceLines(), std::vector<std::string>{"DEEBUG: pixels = 72"});
  EXPECT_EQ(script().windowWord(0, windowDisplayOffset), 123u);
  EXPECT_TRUE(script().windowWord(0, windowWord552Offset) & (1u << 2));
  EXPECT_TRUE(script().windowWord(0, windowStateOffset) & (1u << 12));
  EXPECT_TRUE(script().paneWord(0, paneFlagsOffset) & (1u << 23));

  // Pane 240 x 208 pixels; labels 8 pixels a byte, entries 24 high: rows 30 apart.
  auto shown = entries(0);
  ASSERT_EQ(shown.size(), 4u);
  // The longest shown label, "Password:", has 9 bytes of 8 pixels, and a gap of 10 follows:
  // entries start at 82 and, with 10 kept free on the right, are 240 - 82 - 10 = 148 wide.
  const int64_t entryX = 9 * 8 + 10;
  struct Expect {
    int32_t kind;
    int64_t x, y, width;
    std::string label;
  };
  // The checkbox carries its own label, so it starts at the left margin and not at the entry
  // column. It sits at 100, the fourth row, because the hidden field before it takes up none.
  const std::vector<Expect> expected = {
      {controlTextEntry, entryX, 10, 240 - entryX - 10, "Host:"},
      {controlTextEntry, entryX, 40, 240 - entryX - 10, "Password:"},
      {controlChoiceList, entryX, 70, 240 - entryX - 10, "Server:"},
      {controlCheckbox, 10, 100, 230, "Remember me"},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].label);
    EXPECT_EQ(shown[i]->kind, expected[i].kind);
    EXPECT_EQ(shown[i]->number(attrX), expected[i].x);
    EXPECT_EQ(shown[i]->number(attrY), expected[i].y);
    EXPECT_EQ(shown[i]->number(attrWidth), expected[i].width);
    EXPECT_EQ(script().labelOf(script().inputs(0)[i]), expected[i].label);
  }
  EXPECT_EQ(shown[0]->text, "h1");
  EXPECT_EQ(shown[0]->attribute(attrHelp)->text, "Name of the host.");
  EXPECT_EQ(shown[1]->number(attrMask), '*');
  EXPECT_EQ(shown[1]->number(attrEntrySize1), 5);
  EXPECT_EQ(shown[1]->number(attrEntrySize2), 7);
  // Without help text the attribute is missing altogether and not merely empty.
  EXPECT_EQ(shown[1]->attribute(attrHelp), nullptr);
  EXPECT_EQ(shown[2]->number(attrChoiceList), 1);
  EXPECT_EQ(shown[2]->attribute(attrListItems)->items, (std::vector<std::string>{"A", "BB"}));
  EXPECT_TRUE(shown[3]->checked);

  // The script keeps records of removed controls, so those used only for measuring have to be told
  // apart from the ones that stayed.
  std::vector<const zov::ControlRecord*> buttons, removed;
  for (const zov::ControlRecord& c : script().controls()) {
    if (c.removed) removed.push_back(&c);
    else if (c.kind == controlButton) buttons.push_back(&c);
    if (c.kind == controlLabel && !c.removed) {
      EXPECT_EQ(c.number(attrLabel), 1);
    }
  }
  EXPECT_EQ(removed.size(), 3u) << "the measuring label and the two measured buttons";
  ASSERT_EQ(buttons.size(), 2u);
  // OK 48 x 24, Cancel 80 x 24: both at 208 - 30; Cancel at 240 - 120, OK 72 to its left.
  EXPECT_EQ(buttons[0]->text, "OK");
  EXPECT_EQ(buttons[0]->number(attrX), 48);
  EXPECT_EQ(buttons[1]->text, "Cancel");
  EXPECT_EQ(buttons[1]->number(attrX), 120);
  for (const auto* b : buttons) {
    EXPECT_EQ(b->number(attrY), 178);
    EXPECT_TRUE(b->hasHandler);
    EXPECT_NE(b->attribute(attrHandlerData)->pointer, nullptr);
  }

  ASSERT_FALSE(window.focusHistory.empty());
  EXPECT_EQ(window.focusHistory[0], script().inputs(0)[0]) << "the first shown field";
  // Field events reach the host with the shown fields' controls, then OK, then Cancel.
  ASSERT_EQ(script().fieldEvents().size(), 2u);
  // Starts from the shown inputs and adds the two buttons. They are found by address, because the
  // removed measuring buttons are of the same kind and must not match.
  std::vector<size_t> order = script().inputs(0);
  for (size_t c = 0; c < script().controls().size(); ++c)
    if (&script().controls()[c] == buttons[0]) order.push_back(c);
  for (size_t c = 0; c < script().controls().size(); ++c)
    if (&script().controls()[c] == buttons[1]) order.push_back(c);
  EXPECT_EQ(script().fieldEvents()[0].controls, order);
  EXPECT_TRUE(script().fieldEvents()[0].entering);
  EXPECT_FALSE(script().fieldEvents()[1].entering);
  expectUnwound(fields);
}

TEST_F(Prompt, OkHandsBackWhatWasEntered) {
  const std::vector<PromptChoice> servers = {{"SRV1", 4}, {"SRV2", 4}};
  // Text owned by the test, placed in a hidden field to show that the dialog neither replaces nor
  // releases it.
  char callerValue[] = "kept";
  std::vector<PromptField> fields = {
      textField("Host:", "old"), textField("User name:"), textField("Secret:"),
      choiceField("Server:", servers, "SRV1"), checkbox("Ticked"), checkbox("Left", "0"),
      textField("Password:", nullptr, '*')};
  fields[2].hidden = 1;
  fields[2].value = callerValue;
  fields[2].valueLength = 4;
  // Positions count the shown inputs only: with the hidden field skipped, tick(3) reaches
  // fields[4], "Ticked". The other steps find their field by its label.
  script().type(1, "bob").type("Password:", "pw").type("Server:", "SRV2").tick(3).pressOk();
  ASSERT_EQ(run(fields), 0);

  EXPECT_EQ(valueOf(fields[0]), "old") << "an untouched entry gives its default";
  EXPECT_EQ(valueOf(fields[1]), "bob");
  EXPECT_EQ(fields[2].value, callerValue) << "a hidden field is not read back";
  EXPECT_EQ(valueOf(fields[3]), "SRV2");
  EXPECT_EQ(valueOf(fields[4]), "1");
  EXPECT_EQ(valueOf(fields[5]), "0");
  EXPECT_EQ(valueOf(fields[6]), "pw");
  char* user = nullptr;
  ASSERT_EQ(getPromptValue(pool, &fields[1], &user), 0u);
  EXPECT_STREQ(user, "bob");
  // Taken after getPromptValue, whose extra copy is not among the blocks released next.
  size_t blocks = host.liveBlocks();
  releasePromptValues(pool, fields.data(), static_cast<int32_t>(fields.size()));
  EXPECT_EQ(host.liveBlocks(), blocks - 6) << "the six values read back";
  EXPECT_EQ(fields[6].value, nullptr);
  // The release skips the hidden field, whose value was never allocated from the pool.
  EXPECT_EQ(fields[2].value, callerValue);
  EXPECT_EQ(script().submittedCommands(), std::vector<std::string>{";END;"});
  // Every scripted step was used up, so the dialog did not end early.
  EXPECT_EQ(script().pendingSteps(), 0u);
  expectUnwound(fields);
}

// Anything but an accepted OK ends with 1 and leaves no values, also after a refused OK.
TEST_F(Prompt, CancelCloseAndOtherCommands) {
  using Steps = std::function<void(zov::WindowScript&)>;
  struct Case {
    const char* name;
    Steps steps;
    PromptValidator validator;
    int32_t result;
    size_t parentWaits;
  };
  // Cancel, command 3001, command 3030 and a script that runs dry all end with 1. Commands 3010
  // and 1 change nothing, and an event for the parent causes one wait there before the dialog goes
  // on to its OK.
  const std::vector<Case> cases = {
      {"Cancel", [](auto& s) { s.type(0, "x").pressCancel(); }, acceptPromptValues, 1, 0},
      {"command 3001", [](auto& s) { s.type(0, "x").command(commandClose); }, acceptPromptValues, 1, 0},
      {"nobody answers", [](auto&) {}, acceptPromptValues, 1, 0},
      {"refused, then Cancel",
       [](auto& s) { s.type(0, "secret").pressOk().answerMessageBox().pressCancel(); },
       refuseAlways, 1, 0},
      {"other commands go on", [](auto& s) { s.command(3010).command(1).pressOk(); },
       acceptPromptValues, 0, 0},
      {"event for the parent", [](auto& s) { s.event(windowEventToParent).pressOk(); },
       acceptPromptValues, 0, 1},
      {"command 3030 before any button", [](auto& s) { s.command(commandEndAlso); },
       acceptPromptValues, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PromptField> fields = {textField("Password:", "pw", '*'), textField("User:", "u")};
    size_t waitsBefore = script().parentWaits();
    c.steps(script());
    EXPECT_EQ(run(fields, c.validator), c.result);
    EXPECT_EQ(script().parentWaits() - waitsBefore, c.parentWaits);
    if (c.result != 0) {
      EXPECT_EQ(fields[0].value, nullptr);
      EXPECT_EQ(fields[1].value, nullptr);
      // In the refused case the OK had already read the values into the pool, so the cancel
      // afterwards has to release them.
      EXPECT_EQ(host.liveBlocks(), 0u);
    } else {
      EXPECT_EQ(valueOf(fields[0]), "pw");
      // Released by hand because the pool is shared by all cases and the later cancelled ones
      // expect no live block.
      objCall<poolRelease>(pool, static_cast<void*>(fields[0].value), size_t(-1), 0u);
      objCall<poolRelease>(pool, static_cast<void*>(fields[1].value), size_t(-1), 0u);
    }
    expectUnwound(fields);
  }
}

TEST_F(Prompt, RefusedValuesShowTheValidatorsMessageAndTheDialogGoesOn) {
  struct Case {
    int32_t verdict, index;
    int32_t style;
    int focusField;  // -1: the focus stays
  };
  // Only a verdict of 1 gives a warning; 2 and -1 both give an error box. The focus moves only to
  // an index that names one of the three fields, so 7 and -1 leave it where it was.
  const std::vector<Case> cases = {
      {1, 2, messageBoxWarning, 2},
      {2, 0, messageBoxError, 0},
      {-1, 7, messageBoxError, -1},
      {1, -1, messageBoxWarning, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verdict * 100 + c.index);
    // Set anew for each case, which also puts the call counter back to 0.
    refusal = Refusal{c.verdict, c.index, "Server is needed."};
    std::vector<PromptField> fields = {textField("Host:", "h"), textField("Port:"),
                                       textField("Server:")};
    size_t boxesBefore = script().messageBoxes().size();
    // The first OK is refused and its message box answered; the Server entry is then filled in,
    // and the second OK passes.
    script().pressOk().answerMessageBox(1).type(2, "SRV").pressOk();
    ASSERT_EQ(run(fields, refuseOnce), 0);

    EXPECT_EQ(refusal.calls, 2);
    EXPECT_EQ(refusal.lengthOnEntry, 256);
    EXPECT_EQ(refusal.indexOnEntry, 0);
    ASSERT_EQ(script().messageBoxes().size(), boxesBefore + 1);
    const zov::MessageBoxRecord& box = script().messageBoxes().back();
    EXPECT_EQ(box.title, "Connect");
    EXPECT_EQ(box.text, "Server is needed.");
    EXPECT_EQ(box.style, c.style);
    size_t window = script().windows().size() - 1;
    // The first element is the focus given when the dialog opens, so a second one can only come
    // from the refusal.
    const auto& focus = script().windows()[window].focusHistory;
    if (c.focusField >= 0) {
      ASSERT_EQ(focus.size(), 2u);
      EXPECT_EQ(script().labelOf(focus[1]), fields[static_cast<size_t>(c.focusField)].label);
    } else {
      EXPECT_EQ(focus.size(), 1u) << "only the first field's initial focus";
    }
    EXPECT_EQ(valueOf(fields[2]), "SRV") << "the second OK read the entries again";
    expectUnwound(fields);
  }
}

TEST_F(Prompt, ValuesLongerThanTheFieldTakesAreRefused) {
  std::vector<PromptField> fields = {textField("Host:"), textField("Password:", nullptr, '*')};
  fields[0].maxValueLength = 5;
  fields[1].maxValueLength = 4;
  // Six bytes exceed the first limit of 5, while four bytes under a limit of 4 pass: the limit
  // itself is still allowed.
  script().type(0, "abcdef").type(1, "1234").pressOk().answerMessageBox();
  script().type(0, "abcde").pressOk();
  ASSERT_EQ(run(fields, refuseOnce), 0);

  ASSERT_EQ(script().messageBoxes().size(), 1u);
  // The message names the field by its label without the closing colon.
  EXPECT_EQ(script().messageBoxes()[0].text, "Host takes at most 5 bytes.");
  EXPECT_EQ(script().messageBoxes()[0].style, messageBoxWarning);
  const auto& focus = script().windows()[0].focusHistory;
  ASSERT_EQ(focus.size(), 2u);
  EXPECT_EQ(script().labelOf(focus[1]), "Host:");
  EXPECT_EQ(refusal.calls, 1) << "the validator sees only values within their limits";
  EXPECT_EQ(valueOf(fields[0]), "abcde");
  EXPECT_EQ(valueOf(fields[1]), "1234");
  expectUnwound(fields);
}

TEST_F(Prompt, AValueThatCannotBeStoredFailsTheDialog) {
  // Round 1 fails the first value; round 2 fails the second, when the first is already stored and
  // has to be released again.
  for (int nth : {1, 2}) {
    SCOPED_TRACE(nth);
    std::vector<PromptField> fields = {textField("User:", "bob"),
                                       textField("Password:", "pw", '*')};
    // The failure is armed by a step inside the running dialog, so the allocations made while
    // building it do not use it up.
    script().run([this, nth] { host.failPoolAlloc(nth); }).pressOk();
    EXPECT_EQ(run(fields), static_cast<int32_t>(statusOutOfMemory));
    EXPECT_EQ(fields[0].value, nullptr);
    EXPECT_EQ(fields[1].value, nullptr) << "no OK with an empty password";
    EXPECT_EQ(host.liveBlocks(), 0u);
    expectUnwound(fields);
  }
}

TEST_F(Prompt, FailuresUnwindTheModalStateAndTheWindow) {
  struct Case {
    const char* name;
    zov::WindowCall call;
    // Which call of that kind fails, counted from 1. For the two fields below, the controls are 1
    // for measuring, 2 and 3 for Host, 4 and 5 for Server, 6 and 7 for the measured buttons, 8 for
    // OK and 9 for Cancel.
    int nth;
    uint32_t result;
  };
  // Controls in order: measuring label, then label and entry per text field, two measured
  // buttons, OK, Cancel.
  const std::vector<Case> cases = {
      {"window", zov::WindowCall::createWindow, 1, statusOutOfMemory},
      {"pane", zov::WindowCall::createPane, 1, statusPromptFailed},
      {"measuring label", zov::WindowCall::createControl, 1, statusPromptFailed},
      {"first entry", zov::WindowCall::createControl, 3, statusPromptFailed},
      {"choice list", zov::WindowCall::createControl, 5, statusPromptFailed},
      {"Cancel button", zov::WindowCall::createControl, 9, statusPromptFailed},
      {"show", zov::WindowCall::showWindow, 1, statusOutOfMemory},
      {"handler", zov::WindowCall::attachHandler, 1, statusOutOfMemory},
  };
  const std::vector<PromptChoice> servers = {{"SRV1", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PromptField> fields = {textField("Host:"), choiceField("Server:", servers)};
    script().failAt(c.call, c.nth);
    EXPECT_EQ(static_cast<uint32_t>(run(fields)), c.result);  // a dialog shown would give 1
    // Disarms the failure, so a case whose call was never reached cannot disturb the next one.
    script().failAt(c.call, 0);
    EXPECT_EQ(host.liveBlocks(), 0u) << "control array and choice items released";
    expectUnwound(fields);
  }

  // Without a task the dialog gives up before it creates a window, so there is nothing to take
  // down.
  host.setNoTask(true);
  std::vector<PromptField> fields = {textField("Host:")};
  size_t windowsBefore = script().windows().size();
  EXPECT_EQ(static_cast<uint32_t>(run(fields)), statusPromptFailed);
  EXPECT_EQ(script().windows().size(), windowsBefore);
  expectUnwound(fields);
}

// ---- the terminal rendition ----

std::string readAll(int fd) {
  // Collects until the end of the stream, which a pipe reports only after its last write end is
  // closed; the caller has to close its own first.
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

// Reuses the windows fixture but has the host talk to file descriptors, so the same promptDialog
// call is answered by lines of text.
class PromptTerminal : public Prompt {
 protected:
  // Runs the dialog with the lines as the terminal's input; answers the captured output.
  std::string runWithInput(std::vector<PromptField>& fields, PromptValidator validator,
                           const std::string& input, int32_t* result) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    // The whole input is written before the dialog starts, and the output is read only after it
    // ends. Nobody drains the pipes in between, so both must stay small enough for a pipe's
    // buffer.
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // With the write end closed, the dialog reads an end of input after the last line and does not
    // wait forever. EndOfInputCancels depends on this.
    close(in[1]);
    zov::setTerminalMode(host, in[0], out[1]);
    *result = run(fields, validator);
    // Puts the host back to its scripted windows before the descriptors are closed.
    zov::setTerminalMode(host, -1, -1);
    // Must come before readAll, which would otherwise wait for an end that never comes.
    close(out[1]);
    std::string output = readAll(out[0]);
    close(in[0]);
    close(out[0]);
    return output;
  }
};

TEST_F(PromptTerminal, AsksForEachFieldAndAgainForARefusedOne) {
  const std::vector<PromptChoice> servers = {{"SRV1", 4}, {"SRV2", 4}};
  std::vector<PromptField> fields = {
      textField("Host:", "localhost"), choiceField("Server:", servers, "SRV1"),
      textField("User name:"), textField("Password:", "oldpw", '*')};
  fields[0].help = "Name of the host.";
  fields[0].helpLength = 17;
  int32_t result = -1;
  // Line by line: "?" shows the help for Host, an empty line takes localhost, "2" picks SRV2, an
  // empty line leaves the user name blank, "s3cret" is the password, and after needUser's refusal
  // "bob" answers the repeated question.
  std::string output =
      runWithInput(fields, needUser, "?\n\n2\n\ns3cret\nbob\n", &result);
  ASSERT_EQ(result, 0) << output;

  EXPECT_EQ(valueOf(fields[0]), "localhost");
  EXPECT_EQ(valueOf(fields[1]), "SRV2");
  EXPECT_EQ(valueOf(fields[2]), "bob");
  EXPECT_EQ(valueOf(fields[3]), "s3cret");
  for (const char* shown : {"Connect\n", "Host: [localhost] ", "Name of the host.\n",
                            "  1) SRV1\n", "  2) SRV2\n", "Server: [SRV1] ",
                            "Password: [unchanged] ", "Warning: A user name is needed.\n"})
    EXPECT_NE(output.find(shown), std::string::npos) << shown << "\n" << output;
  // The first question for the user name; a second one has to follow it after the refusal.
  size_t firstUser = output.find("User name: ");
  ASSERT_NE(firstUser, std::string::npos);
  EXPECT_NE(output.find("User name: ", firstUser + 1), std::string::npos) << "asked again";
  EXPECT_EQ(output.find("Password:", output.find("Warning:")), std::string::npos)
      << "only the refused field is asked again";
  EXPECT_EQ(output.find("s3cret"), std::string::npos);
  EXPECT_EQ(output.find("oldpw"), std::string::npos) << "a masked default is not shown";
  expectUnwound(fields);
}

TEST_F(PromptTerminal, EndOfInputCancels) {
  std::vector<PromptField> fields = {textField("Host:"), textField("Password:", nullptr, '*')};
  int32_t result = -1;
  // The input ends after the first answer, at the password question. The answer already given for
  // Host is dropped as well.
  runWithInput(fields, acceptPromptValues, "host1\n", &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(fields[0].value, nullptr);
  expectUnwound(fields);
}

// A UTF-8 terminal and a Latin-1 session: the prompt is shown in UTF-8 and answers are taken
// into Latin-1; an answer the session cannot hold is asked for again, a masked one without
// showing what was typed.
TEST_F(PromptTerminal, AnswersAreTakenFromTheTerminalsEncoding) {
  ASSERT_TRUE(host.setLocaleEncoding("UTF-8"));
  // The label is in the session's Latin-1, where the umlaut is the single byte FC; on the terminal
  // it is expected as the two bytes C3 BC.
  std::vector<PromptField> fields = {textField("Benutzer f\xFCr PI:"), textField("Password:", nullptr, '*')};
  int32_t result = -1;
  std::string output = runWithInput(
      fields, acceptPromptValues, "\xE6\x97\xA5\nJ\xC3\xBCrgen\n\xE6\x97\xA5x\np\xC3\xA4ssword\n", &result);
  ASSERT_EQ(result, 0) << output;
  EXPECT_EQ(valueOf(fields[0]), "J\xFCrgen");
  EXPECT_EQ(valueOf(fields[1]), "p\xE4ssword");
  for (const char* shown :
       {"Benutzer f\xC3\xBCr PI: ",
        "That answer cannot be taken: the character U+65E5 (\xE6\x97\xA5) is not in the session encoding latin1",
        "That answer cannot be taken: the answer holds a character that is not in the session encoding latin1.\n"})
    EXPECT_NE(output.find(shown), std::string::npos) << shown << "\n" << output;
  // First and last match being the same means the character occurs exactly once, in the message
  // for the unmasked field.
  EXPECT_EQ(output.find("\xE6\x97\xA5"), output.rfind("\xE6\x97\xA5")) << "the masked one is not shown";
  expectUnwound(fields);
}

// On a real terminal the line discipline echoes what is typed: the ordinary entry shows up in
// the terminal's output, the masked one must not.
TEST_F(PromptTerminal, MaskedEntryIsNotEchoedOnATerminal) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    if (master >= 0) close(master);
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);

  // The user: waits for each prompt, then types the answer. Gives up (closing the terminal,
  // which ends the dialog's input) if a prompt never comes.
  std::string seen;
  // Runs beside the dialog because run() blocks until its questions are answered. It appends to
  // seen, so the main thread must leave that string alone until the join.
  std::thread user([&] {
    const std::vector<std::pair<std::string, std::string>> answers = {
        {"Host: ", "piweb.example\n"}, {"Password: ", "s3cret\n"}};
    for (const auto& [prompt, answer] : answers) {
      // Searches everything received so far, since a prompt may arrive split over several reads.
      // Waiting for it also matters for the password: a terminal echoes input as it arrives, so an
      // answer typed too early could be shown.
      while (seen.find(prompt) == std::string::npos) {
        pollfd p{master, POLLIN, 0};
        char buffer[512];
        // Waits at most 20 seconds for output, so a prompt that never comes ends this thread and
        // does not hang it.
        ssize_t n = poll(&p, 1, 20000) > 0 ? read(master, buffer, sizeof buffer) : -1;
        if (n <= 0) return;
        seen.append(buffer, static_cast<size_t>(n));
      }
      if (write(master, answer.data(), answer.size()) < 0) return;
    }
  });
  std::vector<PromptField> fields = {textField("Host:"), textField("Password:", nullptr, '*')};
  zov::setTerminalMode(host, terminal, terminal);
  int32_t result = run(fields);
  zov::setTerminalMode(host, -1, -1);
  // Only after the thread has ended may seen and the master side be used here.
  user.join();
  // What the terminal still has to show after the last prompt.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  // The master was switched to non-blocking just before: the terminal side is still open, so a
  // blocking read would wait here once the output is used up.
  char buffer[512];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) seen.append(buffer, static_cast<size_t>(n));
  close(terminal);
  close(master);

  ASSERT_EQ(result, 0) << seen;
  EXPECT_EQ(valueOf(fields[0]), "piweb.example");
  EXPECT_EQ(valueOf(fields[1]), "s3cret");
  // Shows that echo works on this terminal at all; without it, the missing password below would
  // prove nothing.
  EXPECT_NE(seen.find("piweb.example"), std::string::npos) << "the terminal echoes: " << seen;
  EXPECT_EQ(seen.find("s3cret"), std::string::npos) << seen;
  expectUnwound(fields);
}

}  // namespace

// ---- an engine's prompt as a table of rows --------------------------------------------------

struct Library {
  HostPool* pool;
  char* server;
  char* database;
  char* password;
  // 0 stands for no port of its own: entering the default 443 is stored as 0, while 8443 is stored
  // as it is.
  uint32_t port;
};
using Row = PromptRow<Library>;
// The order of the rows is the order of the fields, and script positions depend on it. On the web,
// PORT is position 0 and SERVER 1; natively PORT is hidden and SERVER becomes 0. PORT leaves the
// text member null and names the numeric one, as its value is a number.
constexpr Row libraryRows[] = {
    {{"PORT", 'T', 0, 77, 78, 0, true, false}, nullptr, &Library::port},
    {{"SERVER", 'C', 0, 88, 89, 16, false, false}, &Library::server},
    {{"DATABASE", 'T', 0, 90, 91, 8, false, false}, &Library::database},
    {{"PASSWORD", 'T', '*', 85, 86, 16, false, true}, &Library::password},
};

// A copy of the default choice, so the test can still compare it after the dialog and its pool are
// gone.
std::string defaultServer;
StatusCode twoServers(HostPool* pool, ServerChoices* out) {
  // Two names, each ended by a NUL, with a newline between them. The size passed on is that of the
  // whole array, 12 units including the literal's own terminator.
  static const char16_t names[] = u"SRV1\0\nSRV2\0";
  StatusCode rc = serverChoicesOf(pool, names, std::size(names), 2, out);
  // The choice may be null, which must not reach the string assignment.
  defaultServer = out->defaultChoice ? out->defaultChoice : "";
  return rc;
}

// Runs the whole connection prompt from the row table, with a record that already holds a
// password, and checks what comes back in that record.
class PromptRows : public Prompt {
 protected:
  void SetUp() override {
    Prompt::SetUp();
    library.pool = pool;
    std::strcpy(oldPassword, "old-secret");
    // The record points at the fixture's own array, so the old bytes can still be inspected after
    // the record has received a new password.
    library.password = oldPassword;
  }
  // Replaces the base class's run() for these tests: the fields are made from the rows, so the
  // caller has none to pass.
  StatusCode run(bool web) {
    return runConnectionPrompt<Library>(&library, libraryRows, web, 87, &twoServers);
  }
  std::string text(const char* value) const { return value ? value : "<none>"; }
  Library library{};
  char oldPassword[16];
};

// The rows in order, the web-only row hidden natively; the server list's default choice names
// no server; the secret replaces the old one, which is wiped.
TEST_F(PromptRows, NativeRowsReadBackIntoTheRecord) {
  char mark[256];
  catalogText(msgDefaultServer, mark, 255);
  // The list marks its default entry with a catalog text behind the server's name, so the expected
  // label is built from the same text. SRV2, the second name supplied, is the one offered as
  // default.
  const std::string defaultChoice = std::string("SRV2 ") + mark;
  for (const std::string& chosen : {std::string("SRV1"), defaultChoice}) {
    SCOPED_TRACE(chosen);
    // A value no row enters, so finding it unchanged afterwards shows that the hidden row left the
    // record alone.
    library.port = 8443;
    script().type(0, chosen).type(1, "DB1").type(2, "pw").pressOk();
    ASSERT_EQ(run(false), statusOk);
    EXPECT_EQ(defaultServer, defaultChoice);
    EXPECT_EQ(text(library.server), chosen == "SRV1" ? "SRV1" : "<none>") << "the default names no server";
    EXPECT_EQ(text(library.database), "DB1");
    EXPECT_EQ(text(library.password), "pw");
    EXPECT_EQ(library.port, 8443u) << "a hidden row is not read back";
  }
  EXPECT_EQ(oldPassword[0], 0) << "the replaced secret is wiped";
  EXPECT_EQ(host.livePools(), 1u) << "only the test's pool: the dialog's own went";
  expectUnwound({});
}

TEST_F(PromptRows, OutcomesOfTheWebRows) {
  struct Case {
    const char* label;
    std::string port, database;
    StatusCode code;
    std::vector<uint32_t> issued;
    uint32_t portAfter;
  };
  // A refused port, either above the range like 70000 or not a number like "44x", issues exactly
  // one message and leaves the old port of 5 in the record.
  const std::vector<Case> cases = {
      {"default port stored as none", "443", "DB", statusOk, {}, 0},
      {"a port", "8443", "DB", statusOk, {}, 8443},
      {"port out of range", "70000", "DB", statusPromptFailedCode, {statusPortOutOfRange}, 5},
      {"port not a number", "44x", "DB", statusPromptFailedCode, {statusPortNotNumber}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the messages issued by earlier cases, so the list below holds this round's alone.
    host.clearRecordings();
    library.port = 5;
    // Position 0 is the port here, since the web rows show it.
    script().type(0, c.port).type(1, "SRV9").type(2, c.database).pressOk();
    EXPECT_EQ(run(true), c.code);
    std::vector<uint32_t> issued;
    for (const auto& s : host.issued()) issued.push_back(s.code);
    EXPECT_EQ(issued, c.issued);
    EXPECT_EQ(library.port, c.portAfter);
    if (c.code == statusOk) {
      EXPECT_EQ(text(library.server), "SRV9") << "the server row is a text entry";
    }
  }
  // A cancel has a status of its own, apart from the one for a failed prompt.
  script().pressCancel();
  EXPECT_EQ(run(true), statusPromptCancelled);
  // The fields belonged to the prompt and are gone, so only the windows and the host's own records
  // are left to check.
  expectUnwound({});
}
