// LIBNAME steps shared by both engines (support/library.h).
#include "support/library.h"

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "support/messages.h"
#include "support/options.h"

namespace {
constexpr char webHostVariable[] = "ZOV_PI_WEB_API_HOST";
constexpr int32_t webHostBufferMax = 1024;  // room to see that a value is too long
}  // namespace

StatusCode webHostFromEnvironment(HostPool* pool, int32_t maxLength, char** host) {
  // The buffer must hold maxLength + 1 bytes and a terminator: with the largest limit taken, 1023,
  // the terminator lands on the last of its 1025 bytes.
  if (maxLength <= 0 || maxLength >= webHostBufferMax) return statusUnsupported;
  // One byte more than the limit: a longer value is seen as such, never cut into another host.
  char value[webHostBufferMax + 1] = {};
  int32_t length = 0;
  if (hostCall<hostGetEnv>(webHostVariable, static_cast<int32_t>(sizeof webHostVariable - 1), value,
                           maxLength + 1, &length) != statusOk ||
      length <= 0)
    return statusOk;
  // With a limit of 128, a reported length of 200 becomes 129, still one byte too many, so
  // getOptString refuses it.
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
  // The text lies on the stack, so only the pool copy may be handed out.
  const char* copy = poolStrDup(pool, text, n);
  if (!copy) return statusOutOfMemory;
  *out = copy;
  return statusOk;
}

StatusCode connectFailure(const LibraryBase* library, StatusCode rc) {
  // rc is issued before setMessageArgs replaces the arguments its caller left for it. The libref
  // set afterwards goes with statusAssignFailed, which is returned here and not issued.
  if (rc != statusAlreadyIssued) hostCall<hostIssueStatus>(0, rc);
  char libref[9] = {};
  std::memcpy(libref, library->librefName, 8);
  setMessageArgs({textArg(libref, 8)});
  return statusAssignFailed;
}
