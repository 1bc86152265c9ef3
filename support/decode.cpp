// Decoding of encoded values through the host's decoding service "ZOVXOMI ".
#include "support/decode.h"

#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"

// Turns an encoded secret into plain text in the caller's own buffer. decodeValue works in a
// short-lived pool, copies the result back and clears the service's copy through wipeSecret, whose
// volatile writes the compiler has to carry out.
void wipeSecret(void* block, size_t bytes) {
  if (!block) return;
  volatile unsigned char* p = static_cast<volatile unsigned char*>(block);
  for (size_t i = 0; i < bytes; ++i) p[i] = 0;
}

StatusCode decodeValue(char* text, int32_t* length) {
  const uint8_t attributes[40] = {};
  KernelPool* pool = kernel ? objCall<kernelCreatePool>(kernel, attributes, nullptr, "ZZOVDEC")
                            : nullptr;
  if (!pool) return statusOutOfMemory;  // an encoded password must not pass as plain text

  StatusCode rc = hostCall<hostBindExtensionVector>(decodeVectorCode, decodeVectorName, 2);
  if (rc != statusOk || !hostHas<hostDecode>()) {
    objCall<kernelPoolDestroy>(pool);
    return rc != statusOk ? rc : statusUnsupported;
  }

  char* decoded = nullptr;
  int32_t decodedLength = 0;
  int32_t answer = hostCall<hostDecode>(pool, text, *length, &decoded, &decodedLength);
  // Only -1 becomes the refusal code; another nonzero answer is passed on as the status.
  if (answer != 0) {
    objCall<kernelPoolDestroy>(pool);
    return answer == -1 ? statusDecodeRefused : static_cast<StatusCode>(answer);
  }
  rc = statusOk;
  if (decoded && decodedLength >= 1) {
    // The caller's buffer holds the encoded length plus its terminator.
    if (decodedLength <= *length) {
      // Clearing the whole encoded length first leaves no encoded tail: with 24 bytes decoded to
      // 8, bytes 8 to 23 end up zero.
      std::memset(text, 0, static_cast<size_t>(*length));
      std::memcpy(text, decoded, static_cast<size_t>(decodedLength));
      *length = decodedLength;
    } else {
      rc = statusDecodeRefused;
    }
    wipeSecret(decoded, static_cast<size_t>(decodedLength));
    objCall<kernelPoolFree>(pool, decoded);
  }
  objCall<kernelPoolDestroy>(pool);
  return rc;
}
