// Engine start and end of the PISYSTEM engine: its EngineSpec (a PI bridge, zovpinet or the
// native zovpinat, with words 0 to 17 checked), its routine table and attribute record. The
// steps themselves are the core's (support/engine.cpp).
#include <cstddef>
#include <iterator>

#include "pieng/engine.h"
#include "support/opentable.h"

// Holds the engine's process-wide state and the spec through which the core starts and ends it.
// EngineEntry and yheterm pass the same piEngineSpec to startEngine and endEngine. Between them
// the core works through the spec's callbacks: resetState restores the defaults, applyNameLimits
// switches long member names off, and setBoundVector stores the bridge pointer that the table
// routines call through.
PIBridgeVector* boundBridgeVector = nullptr;
// Starts at 1, the value resetState restores; applyNameLimits sets it to 0 together with the flag
// in attributes.
uint32_t longMemberNames = 1;
EngineVector engineVector = {};

namespace {

// Fields not assigned here stay zero. resetState copies this record whole, so a new default needs
// to be added in this place alone.
constexpr EngineAttributes defaultAttributes = [] {
  EngineAttributes a{};
  a.field00 = 7;
  a.field02 = 5;
  a.field08 = 18;
  a.field0A = 13;
  a.field0C = 7;
  a.field0E = 3;
  a.field14 = 32;
  a.defaultServerPathMax = 128;
  a.field22 = 1;
  a.field24 = 512;
  a.nameLimit26 = 32;
  a.field28 = 256;
  a.nameLimit2A = 32;
  a.nameLimit2C = 32;
  a.field2E = 32767;
  a.field34 = 32;
  a.field40 = 0x7FFFFFFFFFFFFFFF;
  a.flags48 = 0x30;
  return a;
}();

// The copy that changes at run time; applyNameLimits edits it while defaultAttributes stays as
// built.
EngineAttributes attributes = defaultAttributes;

// The engine's routine table, in slot order.
const EngineRoutine routines[] = {
    routineAt<YhetermFn>(EngineSlot::yheterm, &yheterm),
    routineAt<YhelasgFn>(EngineSlot::yhelasg, &yhelasg),
    routineAt<YheldasFn>(EngineSlot::yheldas, &yheldas),
    routineAt<YhelparFn>(EngineSlot::yhelpar, &yhelpar),
    routineAt<DescribeEngineOptionsFn>(EngineSlot::DescribeEngineOptions, &DescribeEngineOptions),
    routineAt<YdedclsFn>(EngineSlot::ydedcls, &ydedcls),
    routineAt<YdedelFn>(EngineSlot::ydedel, &ydedel),
    routineAt<YdedopnFn>(EngineSlot::ydedopn, &ydedopn),
    routineAt<YdedrdFn>(EngineSlot::ydedrd, &ydedrd),
    routineAt<YdernmFn>(EngineSlot::ydernm, &ydernm),
    routineAt<YdexistFn>(EngineSlot::ydexist, &ydexist),
    routineAt<YoeclosFn>(EngineSlot::yoeclos, &yoeclos),
    routineAt<YoeopenFn>(EngineSlot::yoeopen, &yoeopen),
    routineAt<YoeparsFn>(EngineSlot::yoepars, &yoepars),
    routineAt<YoeropnFn>(EngineSlot::yoeropn, &yoeropn),
    routineAt<YvedefdFn>(EngineSlot::yvedefd, &yvedefd),
    routineAt<YvedefiFn>(EngineSlot::yvedefi, &yvedefi),
    routineAt<YvedefeFn>(EngineSlot::yvedefe, &yvedefe),
    routineAt<YveprjlFn>(EngineSlot::yveprjl, &yveprjl),
    routineAt<YveprjdFn>(EngineSlot::yveprjd, &yveprjd),
    routineAt<YveprjeFn>(EngineSlot::yveprje, &yveprje),
    routineAt<YvenamfFn>(EngineSlot::yvenamf, &yvenamf),
    routineAt<Yoeaddl2Fn>(EngineSlot::yoeaddl2, &yoeaddl),
    routineAt<YoeaddlFn>(EngineSlot::yoeaddl, &yoeaddl),
    routineAt<YoegetFn>(EngineSlot::yoeget, &yoeget),
    routineAt<YoeinfoFn>(EngineSlot::yoeinfo, &yoeinfo),
    routineAt<YoeloadFn>(EngineSlot::yoeload, &yoeload),
    routineAt<YoenoteFn>(EngineSlot::yoenote, &yoenote),
    routineAt<YoepntFn>(EngineSlot::yoepnt, &yoepnt),
    routineAt<YoeupdFn>(EngineSlot::yoeupd, &yoeupd),
    routineAt<YoeinfsFn>(EngineSlot::yoeinfs, &yoeinfs),
    routineAt<YoeinfrFn>(EngineSlot::yoeinfr, &yoeinfr),
    routineAt<Ydedrd2Fn>(EngineSlot::ydedrd2, &ydedrd2),
};

// Undoes applyNameLimits by copying the whole record, which also drops any other change made to
// attributes. The bound bridge vector and engineVector are left alone.
void resetState() {
  attributes = defaultAttributes;
  longMemberNames = 1;
}

// The three limits equal their defaults, so straight after resetState the effective changes are
// longMemberNames and the flag. Both must change together, or the variable and the attribute
// record would disagree.
void applyNameLimits() {
  longMemberNames = 0;
  attributes.nameLimit26 = 32;
  attributes.nameLimit2A = 32;
  attributes.nameLimit2C = 32;
  // The complement is computed as an int, hence the cast back to 16 bits; the other flag bits keep
  // their values.
  attributes.flags48 &= static_cast<uint16_t>(~attrFlagLongNames);
}

// Row reading and closing use this pointer directly, and detachTables skips freeing requests while
// it is null.
void setBoundVector(void* vector) { boundBridgeVector = static_cast<PIBridgeVector*>(vector); }

void releaseLibraryRecord(EngineInstance* engine, LibraryBase* library) {
  releaseLibrary(engine, static_cast<LibrefConnection*>(library));
}

void closeListing(OpenTableBase* listing) { ydedcls(listing); }

}  // namespace

// Points at the working copy, so readers see the effect of applyNameLimits and resetState but
// cannot write through it.
const EngineAttributes* engineAttributes = &attributes;

// Values are matched to EngineSpec members by position, so a new one must go in at its member's
// place. std::size keeps the routine count in step with the table.
const EngineSpec piEngineSpec = {
    "PISYSTEM",
    "zovpeng",
    {"zovpinet", 1, true},
    {"zovpinat", 5, false},
    bridgeOperationWords + 1,  // the operations and the engine's callback word
    bridgeOperationWords,
    offsetof(PIBridgeVector, maskFpe),
    routines,
    std::size(routines),
    &engineVector,
    &attributes,
    &resetState,
    &applyNameLimits,
    &setBoundVector,
    &releaseLibraryRecord,
    &closeListing,
    true,
};

extern "C" uint32_t EngineEntry(void*, EngineRegistration* registration) {
  return startEngine(piEngineSpec, registration);
}

// The host's handle arrives untyped and must be an EngineInstance, since the cast does not check
// it.
uint32_t yheterm(void* instance) { return endEngine(piEngineSpec, static_cast<EngineInstance*>(instance)); }
