// The engine shell: the routines both engines' routine tables point at, over the engine's
// EngineSpec. Those the host hands the instance (yheterm, yhelasg, yheldas) find the EngineSpec
// in it; those it calls without one (yhelpar, yoepars, DescribeEngineOptions) are made once per
// EngineSpec.
//
//   routineAt<YhelasgFn>(EngineSlot::yhelasg, &yhelasg),
//   routineAt<YhelparFn>(EngineSlot::yhelpar, &yhelpar<piEngineSpec>),
#pragma once

#include <cstdint>

#include "host/engine.h"
#include "host/status.h"
#include "support/engine.h"

// yheterm: the end of the engine the instance belongs to (endEngine); nothing but the Enter
// line for an empty instance.
uint32_t yheterm(void* instance);
// yhelasg: the record found or made, the options read, the connection unless deferred, and the
// display name handed back, by the EngineSpec's LibraryAssignment. A failure releases the
// option list and the library.
uint32_t yhelasg(void* instance, LibrefRequest* libref, void* unused, const char** physicalName,
                 uint32_t* physicalNameLength, OptionNode* options, uint32_t* flags);
// yheldas: the library's record released through the EngineSpec's releaseLibrary;
// statusAssignFailed when the engine has none for the request.
uint32_t yheldas(void* instance, LibrefRequest* libref);

// One option of the option text onto the list, the EngineSpec's clause option taking its clause.
StatusCode parseLibnameOption(const EngineSpec& spec, void* optionText, uint32_t* tokensUsed,
                              OptionNode** listHead);
// yoepars: the option goes to the member request's list through the engine's yhelpar.
uint32_t parseMemberOption(void* optionText, uint32_t* tokensUsed, MemberRequest* member, YhelparFn yhelpar);
// The EngineSpec's option definitions counted or exported with its description.
uint32_t describeEngineOptions(const EngineSpec& spec, int32_t kind, void* out);

template <const EngineSpec& spec>
uint32_t yhelpar(void*, void*, void* optionText, uint32_t* tokensUsed, OptionNode** listHead) {
  return parseLibnameOption(spec, optionText, tokensUsed, listHead);
}

template <const EngineSpec& spec>
uint32_t yoepars(void*, void*, void* optionText, uint32_t* tokensUsed, MemberRequest* member) {
  return parseMemberOption(optionText, tokensUsed, member, &yhelpar<spec>);
}

template <const EngineSpec& spec>
uint32_t DescribeEngineOptions(void*, void*, int32_t kind, void* out) {
  return describeEngineOptions(spec, kind, out);
}
