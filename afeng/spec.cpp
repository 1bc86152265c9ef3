// The PIAF engine's EngineSpec: its name, the AF bridge modules (zovafnet, or the native
// zovafnat) with words 0 to 9 checked, its attribute record and the hooks the core calls.
#include "afeng/engine.h"

#include "frame/hostcall.h"
#include "host/services.h"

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
EngineVector afEngineVector = {};
void* boundAFBridgeVector = nullptr;  // the AF bridge's vector once a bind succeeded

void resetState() { attributes = defaultAttributes; }

void applyNameLimits() {
  attributes.nameLimit26 = 32;
  attributes.nameLimit2A = 32;
  attributes.nameLimit2C = 32;
  attributes.flags48 &= static_cast<uint16_t>(~attrFlagLongNames);
  attributes.longMemberNames = 0;
}

void setBoundVector(void* vector) { boundAFBridgeVector = vector; }

// Until the AF library record exists, a library is its shared front alone.
void releaseLibrary(EngineInstance* engine, LibraryBase* library) {
  unlinkLibrary(engine, library);
  hostCall<hostPoolDelete>(library->pool);
}

void closeListing(OpenTableBase* listing) { hostCall<hostPoolDelete>(listing->pool); }

}  // namespace

const EngineSpec afEngineSpec = {
    "PIAF    ",
    "zovaeng",
    {"zovafnet", 1, true},
    {"zovafnat", 5, false},
    afBridgeOperationWords + 1,  // the operations and the engine's callback word
    afCallbackWord,
    afMaskFpeOffset,
    nullptr,
    0,
    &afEngineVector,
    &attributes,
    &resetState,
    &applyNameLimits,
    &setBoundVector,
    &releaseLibrary,
    &closeListing,
};
