// The control table of zovpinat, exported as zovpinatControl.
#include "nativebridge/control.h"

#include <cmath>
#include <string>

#include "nativebridge/state.h"
#include "nativebridge/text.h"

namespace nat {
namespace {

// Lets a test script and inspect the module through a table of plain function pointers. The
// setters write failure scripts, the clock and archive contents into the one moduleState(), and
// the readers take recorded calls, points and samples back out of it. Readers hand out pointers
// into that state instead of copies, so a caller must finish with them before it clears or changes
// what they point into. Lookups that fail answer -1 or NULL.
void reset() { resetModule(); }

// Replaces the whole mask rather than adding to it: 5 selects words 0 and 2, and a following call
// with 1 leaves only word 0 selected.
void emptyWords(uint32_t mask) { moduleState().init.emptyWordsMask = mask; }

// The failure is a flag of its own, so a NULL or empty text still makes the call fail.
void failInit(const char16_t* text) {
  moduleState().init.fails = true;
  moduleState().init.text = view(text);
}

void failOperation(int32_t word, const char16_t* text, int32_t count) {
  // A word outside the table is ignored without a report. That includes initCallWord (-1), whose
  // failures are scripted through failInit.
  if (word < 0 || word >= bridgeOperationWords) return;
  moduleState().failures[word].set(text, count);
}

void setNow(double datetime) { moduleState().now = datetime; }
double now() { return moduleState().now; }

// The cast cannot overflow as long as recording stops at recordedCallLimit.
int32_t callCount() { return static_cast<int32_t>(moduleState().calls.size()); }

const NativeCall* call(int32_t index) {
  auto& calls = moduleState().calls;
  if (index < 0 || static_cast<size_t>(index) >= calls.size()) return nullptr;
  return &calls[static_cast<size_t>(index)].call;
}

void clearCalls() { moduleState().calls.clear(); }

void clearPoints() { moduleState().archive.clear(); }

int32_t addPoint(const NativePoint* in) {
  Archive& archive = moduleState().archive;
  // The null test must come first because the other two read in->name. A taken name is refused, so
  // an existing point and its samples are never overwritten.
  if (!in || !validPointName(view(in->name)) || archive.find(view(in->name))) return -1;
  Point p;
  p.name = view(in->name);
  p.pointType = view(in->pointType);
  // Only NULL selects the default; an empty class text is stored as empty.
  p.pointClass = in->pointClass ? view(in->pointClass) : u"classic";
  p.descriptor = view(in->descriptor);
  p.engUnits = view(in->engUnits);
  p.pointSource = view(in->pointSource);
  p.creator = p.changer = u"piadmin";
  // Each date is defaulted on its own, and only by NaN, so 0 is kept as a real date.
  p.creationDate = std::isnan(in->creationDate) ? moduleState().now : in->creationDate;
  p.changeDate = std::isnan(in->changeDate) ? moduleState().now : in->changeDate;
  archive.add(std::move(p));
  return 0;
}

int32_t addValue(const char16_t* tag, const NativeValue* in) {
  Point* p = moduleState().archive.find(view(tag));
  if (!p || !in) return -1;
  Sample s;
  s.time = in->datetime;
  s.number = in->number;
  s.text = view(in->text);
  std::u16string_view status = view(in->status);
  // A good sample keeps an empty state, however it was given: NULL, empty, "OK" or "ok". Other
  // texts become the state as they stand.
  if (!status.empty() && !equalIgnoringCase(status, u"OK")) s.state = status;
  s.questionable = in->questionable;
  s.annotated = in->annotated;
  s.substituted = in->substituted;
  insertSample(*p, std::move(s));
  return 0;
}

// An existing point without samples gives 0, which tells it apart from the -1 of an unknown tag.
int32_t valueCount(const char16_t* tag) {
  Point* p = moduleState().archive.find(view(tag));
  return p ? static_cast<int32_t>(p->samples.size()) : -1;
}

int32_t getValue(const char16_t* tag, int32_t index, NativeValue* out) {
  Point* p = moduleState().archive.find(view(tag));
  if (!p || !out || index < 0 || static_cast<size_t>(index) >= p->samples.size()) return -1;
  // Must stay a reference: the texts handed out below point into the stored sample, and a local
  // copy would leave them dangling on return. The initialiser follows the field order of
  // NativeValue.
  const Sample& s = p->samples[static_cast<size_t>(index)];
  *out = {s.time,         s.number,    s.text.c_str(), s.good() ? u"OK" : s.state.c_str(),
          s.questionable, s.annotated, s.substituted};
  return 0;
}

int32_t getPoint(const char16_t* tag, NativePoint* out) {
  Point* p = moduleState().archive.find(view(tag));
  if (!p || !out) return -1;
  *out = {p->name.c_str(),     p->pointType.c_str(),   p->pointClass.c_str(), p->descriptor.c_str(),
          p->engUnits.c_str(), p->pointSource.c_str(), p->creationDate,       p->changeDate};
  return 0;
}

int32_t liveConnections() { return static_cast<int32_t>(liveConnectionCount()); }
int32_t liveRequests() { return static_cast<int32_t>(liveRequestCount()); }

// Designated initialisers must keep the declaration order of ZovpinatControl, so a new entry goes
// at the same place in both.
const ZovpinatControl controlTable = {
    .reset = reset,
    .emptyWords = emptyWords,
    .failInit = failInit,
    .failOperation = failOperation,
    .setNow = setNow,
    .now = now,
    .callCount = callCount,
    .call = call,
    .clearCalls = clearCalls,
    .clearPoints = clearPoints,
    .addPoint = addPoint,
    .addValue = addValue,
    .valueCount = valueCount,
    .getValue = getValue,
    .getPoint = getPoint,
    .liveConnections = liveConnections,
    .liveRequests = liveRequests,
};

}  // namespace
}  // namespace nat

// C linkage keeps the name unmangled, so that a lookup by zovpinatControlSymbol finds it, and
// default visibility exports it even when the module is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) const ZovpinatControl* zovpinatControl() {
  return &nat::controlTable;
}
