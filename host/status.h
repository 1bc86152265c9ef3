// Status codes with a meaning fixed by the host, and the packing of message ids.
#pragma once

#include <cstdint>

using StatusCode = uint32_t;

inline constexpr StatusCode statusOk = 0;
inline constexpr StatusCode statusEndOfFile = 0x801;          // end of rows or of a directory
inline constexpr StatusCode statusOutOfMemory = 0x80000803u;
inline constexpr StatusCode statusUnsupported = 0x8000080Bu;
inline constexpr StatusCode statusNoThread = 0x803FC009u;     // no thread to wait on
inline constexpr StatusCode statusTranscodeFull = 0x803FE807u;        // target buffer full
inline constexpr StatusCode statusTranscodeSubstituted = 0x803FE808u; // characters substituted

inline constexpr bool isFailure(StatusCode code) { return (code & 0x80000000u) != 0; }

// A catalog and a message number packed into one id, and into a status code.
inline constexpr uint32_t engineCatalog = 1026;
inline constexpr uint32_t messageId(uint32_t catalog, uint32_t number) {
  return (catalog << 11) | number;
}
inline constexpr StatusCode failureCode(uint32_t catalog, uint32_t number) {
  return 0x80000000u | messageId(catalog, number);
}
inline constexpr uint32_t statusCatalog(StatusCode code) { return (code >> 11) & 0x7FF; }
inline constexpr uint32_t statusNumber(StatusCode code) { return code & 0x7FF; }
static_assert(failureCode(engineCatalog, 4) == 0x80201004u);

// Host codes whose values are our choice.
inline constexpr StatusCode statusNotANumber = 0x80000810u;      // hostTextToInt refused the text
inline constexpr StatusCode statusModuleNotFound = 0x80000811u;  // no such module to load
inline constexpr StatusCode statusSymbolNotFound = 0x80000812u;  // no such entry or export
inline constexpr StatusCode statusTranscodeFailed = 0x803FE801u; // a conversion failed
inline constexpr StatusCode statusBadName = 0x80000813u;         // hostCheckName refused a name
