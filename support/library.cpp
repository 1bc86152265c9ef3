// LIBNAME steps shared by both engines (support/library.h).
#include "support/library.h"

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "support/messages.h"
#include "support/options.h"
#include "support/optparse.h"
#include "support/trace.h"

namespace {
constexpr char webHostVariable[] = "ZOV_PI_WEB_API_HOST";
constexpr int32_t webHostBufferMax = 1024;  // room to see that a value is too long
}  // namespace

StatusCode webHostFromEnvironment(HostPool* pool, int32_t maxLength, char** host) {
  if (maxLength <= 0 || maxLength >= webHostBufferMax) return statusUnsupported;
  // One byte more than the limit: a longer value is seen as such, never cut into another host.
  char value[webHostBufferMax + 1] = {};
  int32_t length = 0;
  if (hostCall<hostGetEnv>(webHostVariable, static_cast<int32_t>(sizeof webHostVariable - 1), value,
                           maxLength + 1, &length) != statusOk ||
      length <= 0)
    return statusOk;
  if (length > maxLength) length = maxLength + 1;
  value[length] = 0;
  char* copy = nullptr;
  StatusCode rc = getOptString(pool, "HOST", value, &copy, maxLength);
  if (rc == statusOk && copy) *host = copy;
  return rc;
}

StatusCode serverFromPath(HostPool* pool, const char* path, uint32_t pathLength, int32_t limit,
                          StatusCode tooLong, char** server) {
  if (!path || pathLength == 0) return statusOk;
  if (pathLength > static_cast<uint32_t>(limit)) {
    setMessageArgs({intArg(limit)});
    return tooLong;
  }
  char* copy = poolStrDup(pool, path, pathLength);
  if (!copy) return statusOutOfMemory;
  *server = copy;
  return statusOk;
}

StatusCode deferredDisplayName(HostPool* pool, uint32_t message, const char** out) {
  char text[catalogTextMax + 1];
  uint32_t n = catalogText(message, text, catalogTextMax);
  const char* copy = poolStrDup(pool, text, n);
  if (!copy) return statusOutOfMemory;
  *out = copy;
  return statusOk;
}

StatusCode connectFailure(const LibraryBase* library, StatusCode rc) {
  if (rc != statusAlreadyIssued) hostCall<hostIssueStatus>(0, rc);
  char libref[9] = {};
  std::memcpy(libref, library->librefName, 8);
  setMessageArgs({textArg(libref, 8)});
  return statusAssignFailed;
}

uint32_t assignLibrary(const LibraryAssignment& steps, void* instance, LibrefRequest* libref,
                       const char** physicalName, uint32_t* physicalNameLength, OptionNode* options,
                       uint32_t* flags) {
  traceEnter("yhelasg");
  auto* engine = static_cast<EngineInstance*>(instance);
  // The option list is ours to release on every way out; the engine's parse takes it over.
  OptionNode* unread = options;
  if (StatusCode rc = steps.refuse(engine, options)) {
    releaseOptionList(unread, secretOptionNames);
    return rc;
  }
  if (flags) *flags |= 0x20;

  const char* path = physicalName ? *physicalName : nullptr;
  uint32_t pathLength = physicalNameLength ? *physicalNameLength : 0;
  StatusCode rc = statusOk;
  LibraryBase* c = nullptr;
  if (libref->librefName[0] == '#') {
    hostCall<hostIssueStatus>(0, steps.hashLibref);
    rc = statusAssignFailed;
  } else if (!(c = findLibrary(engine, libref))) {
    rc = newLibrary(engine, libref, steps.recordBytes, &c);
  }

  if (rc == statusOk) {
    unread = nullptr;
    if (StatusCode parsed = steps.parse(c, options, path, pathLength)) {
      hostCall<hostIssueStatus>(0, parsed);
      rc = statusAssignFailed;
    }
  }
  bool deferred = rc == statusOk && steps.deferred(c);
  if (rc == statusOk && !deferred) rc = steps.connect(c);

  if (rc == statusOk) {
    const char* shown = c->displayName;
    if (deferred) rc = deferredDisplayName(c->pool, steps.deferredMessage, &shown);
    if (rc == statusOk) {
      if (physicalName) *physicalName = shown ? shown : "";
      if (physicalNameLength) *physicalNameLength = shown ? static_cast<uint32_t>(std::strlen(shown)) : 0;
      return statusOk;
    }
  }

  releaseOptionList(unread, secretOptionNames);
  steps.release(engine, libref);
  traceExit("yhelasg", rc);
  return rc;
}

uint32_t parseMemberOption(void* optionText, uint32_t* tokensUsed, MemberRequest* member, YhelparFn yhelpar) {
  traceEnter("yoepars");
  if (!member) {
    if (tokensUsed) *tokensUsed = 0;
    return statusOk;
  }
  return yhelpar(nullptr, nullptr, optionText, tokensUsed, &member->options);
}
