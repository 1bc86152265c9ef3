// The PIAF engine as the engine core sees it: its EngineSpec (an AF bridge, zovafnet or the
// native zovafnat, with words 0 to 9 checked; IDLIST takes a clause), its routine table and
// attribute record. The start, the end and the LIBNAME routines are the core's
// (support/engine.cpp, support/shell.h).
#include <iterator>

#include "afeng/engine.h"

namespace af {

AFBridgeVector* boundAFBridgeVector = nullptr;
EngineVector afEngineVector = {};

namespace {

constexpr EngineAttributes defaultAttributes = [] {
  EngineAttributes a{};
  a.field00 = 6;
  a.field02 = 0;
  a.field08 = 92;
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
  a.field2E = 4000;
  a.field34 = 32;
  a.field40 = 0x7FFFFFFFFFFFFFFF;
  a.flags48 = 0x30;
  a.longMemberNames = 1;
  return a;
}();

EngineAttributes attributes = defaultAttributes;

// The engine's routine table, in slot order. The engine is read only: no write routines.
const EngineRoutine routines[] = {
    routineAt<YhetermFn>(EngineSlot::yheterm, &yheterm),
    routineAt<YhelasgFn>(EngineSlot::yhelasg, &yhelasg),
    routineAt<YheldasFn>(EngineSlot::yheldas, &yheldas),
    routineAt<YhelparFn>(EngineSlot::yhelpar, &yhelpar<afEngineSpec>),
    routineAt<DescribeEngineOptionsFn>(EngineSlot::DescribeEngineOptions, &DescribeEngineOptions<afEngineSpec>),
    routineAt<YdedclsFn>(EngineSlot::ydedcls, &ydedcls),
    routineAt<YdedopnFn>(EngineSlot::ydedopn, &ydedopn),
    routineAt<YdedrdFn>(EngineSlot::ydedrd, &ydedrd),
    routineAt<YdexistFn>(EngineSlot::ydexist, &ydexist),
    routineAt<YoeclosFn>(EngineSlot::yoeclos, &yoeclos),
    routineAt<YoeopenFn>(EngineSlot::yoeopen, &yoeopen),
    routineAt<YoeparsFn>(EngineSlot::yoepars, &yoepars<afEngineSpec>),
    routineAt<YoeropnFn>(EngineSlot::yoeropn, &yoeropn),
    routineAt<YveprjlFn>(EngineSlot::yveprjl, &yveprjl),
    routineAt<YveprjdFn>(EngineSlot::yveprjd, &yveprjd),
    routineAt<YveprjeFn>(EngineSlot::yveprje, &yveprje),
    routineAt<YvenamfFn>(EngineSlot::yvenamf, &yvenamf),
    routineAt<YoegetFn>(EngineSlot::yoeget, &yoeget),
    routineAt<YoeinfoFn>(EngineSlot::yoeinfo, &yoeinfo),
    routineAt<YoenoteFn>(EngineSlot::yoenote, &yoenote),
    routineAt<YoepntFn>(EngineSlot::yoepnt, &yoepnt),
    routineAt<YoeinfsFn>(EngineSlot::yoeinfs, &yoeinfs),
    routineAt<YoeinfrFn>(EngineSlot::yoeinfr, &yoeinfr),
    routineAt<Ydedrd2Fn>(EngineSlot::ydedrd2, &ydedrd2),
};

void setBoundVector(void* vector) { boundAFBridgeVector = static_cast<AFBridgeVector*>(vector); }

void releaseLibraryRecord(EngineInstance* engine, LibraryBase* library) {
  releaseLibrary(engine, static_cast<LibrefConnection*>(library));
}

// A listing is its library's record: none is ever detached.
void closeListing(OpenTableBase*) {}

}  // namespace

const EngineAttributes* afEngineAttributes = &attributes;

const EngineSpec afEngineSpec = {
    "PIAF    ",
    "zovaeng",
    {"zovafnet", 1, true},
    {"zovafnat", 5, false},
    afBridgeOperationWords + 1,  // the operations and the engine's callback word
    afCallbackWord,
    afMaskFpeOffset,
    routines,
    std::size(routines),
    &afEngineVector,
    &attributes,
    &defaultAttributes,
    &attributes.longMemberNames,  // the record's own word: the host reads it too
    &setBoundVector,
    &releaseLibraryRecord,
    &closeListing,
    false,
    "IDLIST",
    &libnameAssignment,
    "Vantrel to the PI System Asset Framework",
    &libnameOptionSpecs,
    &datasetOptionSpecs,
};

uint32_t EngineEntry(void*, EngineRegistration* registration) {
  return startEngine(afEngineSpec, registration);
}

}  // namespace af
