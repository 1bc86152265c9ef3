// The engine shell over the EngineSpec (support/shell.h).
#include "support/shell.h"

#include <cstring>

#include "frame/hostcall.h"
#include "host/services.h"
#include "support/library.h"
#include "support/options.h"
#include "support/optparse.h"
#include "support/trace.h"

namespace {
// Sizes both stack arrays in describeEngineOptions and is the limit handed to the engine's fill
// functions; raise it if a table outgrows it.
constexpr size_t optionSpecsMax = 64;  // more than either engine's tables show
}  // namespace

uint32_t yheterm(void* instance) {
  auto* engine = static_cast<EngineInstance*>(instance);
  // The spec is reached through the instance, so a null one leaves nothing to end and counts as
  // success.
  if (!engine) {
    traceEnter("yheterm");
    return statusOk;
  }
  return endEngine(*engine->spec, engine);
}

// Runs in stages that share rc: find or make the library, parse, connect, hand back the name. A
// stage runs only while rc is statusOk; success returns from inside the last one, and any later
// failure falls through to the common cleanup. The instance must not be null, since its spec
// supplies every step.
uint32_t yhelasg(void* instance, LibrefRequest* libref, void*, const char** physicalName,
                 uint32_t* physicalNameLength, OptionNode* options, uint32_t* flags) {
  traceEnter("yhelasg");
  auto* engine = static_cast<EngineInstance*>(instance);
  const LibraryAssignment& steps = *engine->spec->libnameSteps;
  // The option list is ours to release on every way out; the engine's parse takes it over.
  OptionNode* unread = options;
  // A refusal comes before any library is looked up or made, so only the option list has to be
  // released.
  if (StatusCode rc = steps.refuse(engine, options)) {
    releaseOptionList(unread, secretOptionNames);
    return rc;
  }
  if (flags) *flags |= 0x20;

  const char* path = physicalName ? *physicalName : nullptr;
  uint32_t pathLength = physicalNameLength ? *physicalNameLength : 0;
  StatusCode rc = statusOk;
  LibraryBase* c = nullptr;
  // A libref starting with '#' gets the engine's own message and no record; c stays null, which is
  // fine because the later stages test rc first.
  if (libref->librefName[0] == '#') {
    hostCall<hostIssueStatus>(0, steps.hashLibref);
    rc = statusAssignFailed;
  } else if (!(c = findLibrary(engine, libref))) {
    rc = newLibrary(engine, libref, steps.recordBytes, &c);
  }

  if (rc == statusOk) {
    // Cleared before the parse, not after it: the parse owns the list even when it fails, and the
    // cleanup below would otherwise release it twice.
    unread = nullptr;
    if (StatusCode parsed = steps.parse(c, options, path, pathLength)) {
      // The precise cause is issued to the host here, while the caller gets the general
      // statusAssignFailed.
      hostCall<hostIssueStatus>(0, parsed);
      rc = statusAssignFailed;
    }
  }
  bool deferred = rc == statusOk && steps.deferred(c);
  if (rc == statusOk && !deferred) rc = steps.connect(c);

  if (rc == statusOk) {
    const char* shown = c->displayName;
    // An unconnected library shows a text built from the engine's deferred message. A failure to
    // build it fails the whole assignment.
    if (deferred) rc = deferredDisplayName(c->pool, steps.deferredMessage, &shown);
    if (rc == statusOk) {
      if (physicalName) *physicalName = shown ? shown : "";
      if (physicalNameLength) *physicalNameLength = shown ? static_cast<uint32_t>(std::strlen(shown)) : 0;
      return statusOk;
    }
  }

  releaseOptionList(unread, secretOptionNames);
  // Looks the library up again by libref, so a record that existed before this call is released
  // too. Its status is dropped so that rc keeps the original failure.
  yheldas(engine, libref);
  traceExit("yhelasg", rc);
  return rc;
}

uint32_t yheldas(void* instance, LibrefRequest* libref) {
  traceEnter("yheldas");
  auto* engine = static_cast<EngineInstance*>(instance);
  LibraryBase* library = findLibrary(engine, libref);
  if (!library) return statusAssignFailed;
  engine->spec->releaseLibrary(engine, library);
  return statusOk;
}

StatusCode parseLibnameOption(const EngineSpec& spec, void* optionText, uint32_t* tokensUsed,
                              OptionNode** listHead) {
  traceEnter("yhelpar");
  return parseOptionText(optionText, tokensUsed, listHead, spec.clauseOption);
}

uint32_t parseMemberOption(void* optionText, uint32_t* tokensUsed, MemberRequest* member, YhelparFn yhelpar) {
  traceEnter("yoepars");
  // Without a member there is no list to add to, so the option is reported as taking no tokens.
  if (!member) {
    if (tokensUsed) *tokensUsed = 0;
    return statusOk;
  }
  // The first two arguments are null because the yhelpar template ignores them.
  return yhelpar(nullptr, nullptr, optionText, tokensUsed, &member->options);
}

uint32_t describeEngineOptions(const EngineSpec& spec, int32_t kind, void* out) {
  OptSpec libname[optionSpecsMax];
  OptSpec dataset[optionSpecsMax];
  // Each function fills its array up to the limit and returns the count, which tells
  // describeOptions how many entries are set.
  size_t libnameCount = spec.libnameOptionSpecs(libname, optionSpecsMax);
  size_t datasetCount = spec.datasetOptionSpecs(dataset, optionSpecsMax);
  return describeOptions(kind, out, spec.description, libname, libnameCount, dataset, datasetCount);
}
