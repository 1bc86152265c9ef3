// The PISYSTEM engine as the engine core sees it: its EngineSpec (a PI bridge, zovpinet or the
// native zovpinat, with words 0 to 17 checked; TAGLIST takes a clause), its routine table and
// attribute record. The start, the end and the LIBNAME routines are the core's
// (support/engine.cpp, support/shell.h).
#include <cstddef>
#include <iterator>

#include "pieng/engine.h"
#include "support/opentable.h"

// Gives the engine core what it needs to run this engine: EngineEntry passes piEngineSpec to
// startEngine, and the spec leads to the routine table, the attribute record and three callbacks.
// The variables here are shared state, reached by the core through addresses in the spec. The
// bridge pointer is set through setBoundVector and is null until then; row reading, rewinding and
// closing call the bridge through it.
PIBridgeVector* boundBridgeVector = nullptr;
uint32_t longMemberNames = 1;
EngineVector engineVector = {};

namespace {

// Value initialisation zeroes every field that is not assigned here. Being constexpr, the record
// is complete before any code runs.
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

// The working copy. The spec carries both this record and the constant one, so the defaults stay
// available whatever happens to the copy.
EngineAttributes attributes = defaultAttributes;

// The engine's routine table, in slot order.
const EngineRoutine routines[] = {
    routineAt<YhetermFn>(EngineSlot::yheterm, &yheterm),
    routineAt<YhelasgFn>(EngineSlot::yhelasg, &yhelasg),
    routineAt<YheldasFn>(EngineSlot::yheldas, &yheldas),
    routineAt<YhelparFn>(EngineSlot::yhelpar, &yhelpar<piEngineSpec>),
    routineAt<DescribeEngineOptionsFn>(EngineSlot::DescribeEngineOptions, &DescribeEngineOptions<piEngineSpec>),
    routineAt<YdedclsFn>(EngineSlot::ydedcls, &ydedcls),
    routineAt<YdedelFn>(EngineSlot::ydedel, &ydedel),
    routineAt<YdedopnFn>(EngineSlot::ydedopn, &ydedopn),
    routineAt<YdedrdFn>(EngineSlot::ydedrd, &ydedrd),
    routineAt<YdernmFn>(EngineSlot::ydernm, &ydernm),
    routineAt<YdexistFn>(EngineSlot::ydexist, &ydexist),
    routineAt<YoeclosFn>(EngineSlot::yoeclos, &yoeclos),
    routineAt<YoeopenFn>(EngineSlot::yoeopen, &yoeopen),
    routineAt<YoeparsFn>(EngineSlot::yoepars, &yoepars<piEngineSpec>),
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

// The core passes the vector untyped, and the cast checks nothing, so the pointer must really be a
// PIBridgeVector.
void setBoundVector(void* vector) { boundBridgeVector = static_cast<PIBridgeVector*>(vector); }

// The downcast holds because this engine's library records are LibrefConnection objects; a record
// of another type must not come here.
void releaseLibraryRecord(EngineInstance* engine, LibraryBase* library) {
  releaseLibrary(engine, static_cast<LibrefConnection*>(library));
}

// Fits ydedcls to the callback's void signature, so no result of the close reaches the core.
void closeListing(OpenTableBase* listing) { ydedcls(listing); }

}  // namespace

const EngineAttributes* engineAttributes = &attributes;

// The values are positional and must follow the member order of EngineSpec. The routine table
// above already uses this object as a template argument, so it has to be declared in a header
// before it is defined here.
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
    &defaultAttributes,
    &longMemberNames,
    &setBoundVector,
    &releaseLibraryRecord,
    &closeListing,
    true,
    "TAGLIST",
    &libnameAssignment,
    "Vantrel to the PI System",
    &libnameOptionSpecs,
    &datasetOptionSpecs,
};

// C linkage keeps the exported name unmangled, so it can be looked up by that plain name. The
// first argument is ignored.
extern "C" uint32_t EngineEntry(void*, EngineRegistration* registration) {
  return startEngine(piEngineSpec, registration);
}
