// What the REST library uses beyond frame/hostcall.h: trace switches and the host missing value.
//
//   uint32_t rc = tableCall<qkerestSubmitRequest>(instance, &request);
//   if (traceOn(traceRoutinesByte)) hostCall<hostTrace>("restApiGet: Enter, URL=%s", url8);
#pragma once

#include <bit>
#include <cstdint>

#include "frame/hostcall.h"
#include "host/engine.h"

// The host's trace switch at byte `which` of HostContext word 40.
inline bool traceOn(int which) {
  const auto* flags = contextWord<const uint8_t*>(ctxTraceFlags);
  return flags && flags[which];
}

inline double hostMissingValue() { return std::bit_cast<double>(hostMissingBits); }
inline bool isHostMissing(double value) {
  return std::bit_cast<uint64_t>(value) == hostMissingBits;
}
