// Decoding of an encoded option value (the password) through the host's decoding service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/status.h"

inline constexpr StatusCode statusDecodeRefused = 0x8017210Au;  // the service could not decode

// text holds *length bytes plus room for a terminator; on success it holds the plain text
// and *length its length (the caller terminates). An encoded value is never used as given:
// when the service cannot run, the result is a failure and the text is left untouched.
StatusCode decodeValue(char* text, int32_t* length);

// Overwrites a secret before its memory goes back to a pool; the compiler may not drop it.
void wipeSecret(void* block, size_t bytes);

// A secret as given (encoded or plain) decoded into a copy of at most Max bytes, wiped when the
// copy goes out of scope on whatever path. The given text stays as it was, so a later use
// decodes the same text again rather than a plain one.
//
//   DecodedSecret<nameTextMax> secret;
//   if (StatusCode rc = secret.decode(c->password, statusOptionTooLong)) return rc;
//   use(secret.text());
template <int32_t Max>
class DecodedSecret {
 public:
  DecodedSecret() = default;
  DecodedSecret(const DecodedSecret&) = delete;
  DecodedSecret& operator=(const DecodedSecret&) = delete;
  ~DecodedSecret() { wipeSecret(text_, sizeof text_); }

  // tooLong is the caller's code for a given text longer than Max.
  StatusCode decode(const char* given, StatusCode tooLong) {
    int32_t length = given ? static_cast<int32_t>(std::strlen(given)) : 0;
    if (length > Max) return tooLong;
    std::memcpy(text_, given ? given : "", static_cast<size_t>(length));
    StatusCode rc = decodeValue(text_, &length);
    text_[rc == statusOk ? length : 0] = 0;
    return rc;
  }
  const char* text() const { return text_; }

 private:
  char text_[Max + 1] = {};
};
