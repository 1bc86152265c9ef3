// LIBNAME steps both engines take the same way: the web host from the environment, the server
// taken from the LIBNAME path, the display name of a deferred library, and fixed UTF-16 buffers
// for the connection texts.
//
//   if (StatusCode rc = serverFromPath(pool, path, length, 128, statusPathTooLong, &server)) ...
//   WideText<serverTextUnits> wide;
//   if (StatusCode rc = wide.from(server)) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/engine.h"
#include "host/objects.h"
#include "host/status.h"
#include "support/decode.h"
#include "support/engine.h"
#include "support/messages.h"
#include "support/transcode.h"

// What an engine tells the shared LIBNAME frame (yhelasg, support/shell.h): its record and the
// steps that differ.
struct LibraryAssignment {
  size_t recordBytes;        // the engine's library record, LibraryBase first
  StatusCode hashLibref;     // issued for a libref that begins with "#"
  uint32_t deferredMessage;  // catalog text handed back as a deferred library's name
  // Before anything else: 0 goes on; else the answer, its messages issued already.
  StatusCode (*refuse)(const EngineInstance* engine, const OptionNode* options);
  // Takes the option list over (and releases it); a code to issue, or 0.
  StatusCode (*parse)(LibraryBase* library, OptionNode* options, const char* path, uint32_t pathLength);
  bool (*deferred)(const LibraryBase* library);
  StatusCode (*connect)(LibraryBase* library);  // issues its own codes; the answer
};

// In web mode a library without HOST takes ZOV_PI_WEB_API_HOST as if it were the option:
// *host stays as it is when the variable is unset or empty; a value longer than maxLength is
// refused as the option would be (statusOptionTooLong, "HOST" and the limit).
StatusCode webHostFromEnvironment(HostPool* pool, int32_t maxLength, char** host);

// The LIBNAME path as the server when it has at most limit bytes; else tooLong with the
// limit as argument. Nothing for an empty path.
StatusCode serverFromPath(HostPool* pool, const char* path, uint32_t pathLength, int32_t limit,
                          StatusCode tooLong, char** server);

// Room for a catalog text (catalogText in support/messages.h), its terminator not counted.
inline constexpr int32_t catalogTextMax = 255;

// The display name of a deferred library: the catalog text, copied into the pool.
StatusCode deferredDisplayName(HostPool* pool, uint32_t message, const char** out);

// A library's failed connect: rc issued unless its messages are out already (statusAlreadyIssued),
// the libref as the message argument; the assignment's answer.
StatusCode connectFailure(const LibraryBase* library, StatusCode rc);

// A text of a library record in a fixed UTF-16 buffer: the bridge is told of Units units, one
// more unit always ends what it wrote.
template <size_t Units>
struct WideText {
  char16_t units[Units + 1] = {};
  // room: units the text may take, so that its NUL (and a marker) stay inside Units.
  StatusCode from(const char* text, size_t room = Units - 1) {
    return nativeToWide(text, text ? std::strlen(text) : 0, units, room);
  }
  void seal() { units[Units] = 0; }
  size_t length() const {
    size_t n = 0;
    while (n < Units && units[n]) ++n;
    return n;
  }
};

// A wide copy of a secret, wiped on every way out of its scope.
template <size_t Units>
struct SecretWideText : WideText<Units> {
  ~SecretWideText() { wipeSecret(this->units, sizeof this->units); }
};
