// Decoding of an encoded option value (the password) through the host's decoding service.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/status.h"

inline constexpr StatusCode statusDecodeRefused = 0x8017210Au;  // the service could not decode

// text holds *length bytes plus room for a terminator; on success it holds the plain text
// and *length its length (the caller terminates). An encoded value is never used as given:
// when the service cannot run, the result is a failure and the text is left untouched.
StatusCode decodeValue(char* text, int32_t* length);

// Overwrites a secret before its memory goes back to a pool; the compiler may not drop it.
void wipeSecret(void* block, size_t bytes);
