// Host objects the modules call. A host object is an array of words; word N is either a method
// (called with the object first) or a data word. Methods and words are declared with the
// descriptors of host/call.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "host/call.h"

// Every host object has this shape; the host keeps its own state behind the words.
inline constexpr int hostObjectWords = 256;

struct HostKernel { void* words[hostObjectWords]; };
struct HostJournal { void* words[hostObjectWords]; };
struct KernelPool { void* words[hostObjectWords]; };
struct HostNls { void* words[hostObjectWords]; };
struct HostTranscoder { void* words[hostObjectWords]; };
struct HostThread { void* words[hostObjectWords]; };
// A host memory pool: word 0 allocates, word 1 releases.
struct HostPool { void* words[2]; };

// ---- HostPool ------------------------------------------------------------------------------
// Allocation flags: 2 or 6 give zero-filled memory.
inline constexpr uint32_t poolZeroFill = 2;
ZOV_HOST_METHOD(poolAlloc, HostPool, 0, void*, size_t size, uint32_t flags);
// size may be (size_t)-1 when the caller does not know it.
ZOV_HOST_METHOD(poolRelease, HostPool, 1, void, void* block, size_t size, uint32_t flags);

// ---- HostKernel ----------------------------------------------------------------------------
ZOV_HOST_METHOD(kernelCreateJournal, HostKernel, 5, HostJournal*, const void* attributes,
                int32_t zero, const char* name);
ZOV_HOST_METHOD(kernelCreatePool, HostKernel, 6, KernelPool*, const void* attributes40,
                HostJournal* journal, const char* name);
ZOV_HOST_METHOD(kernelLoadExtension, HostKernel, 9, void*, const char16_t* name, int32_t length,
                HostJournal* journal);
ZOV_HOST_METHOD(kernelCurrentThread, HostKernel, 11, HostThread*, void* word1, void* word2,
                void* word3);
ZOV_HOST_WORD(kernelDefaultJournal, HostKernel, 26, HostJournal*);
ZOV_HOST_WORD(kernelNls, HostKernel, 27, HostNls*);
ZOV_HOST_WORD(kernelMainThread, HostKernel, 180, HostThread*);

// ---- HostThread ----------------------------------------------------------------------------
ZOV_HOST_METHOD(threadWaitMethod, HostThread, 14, uint32_t, void* word1, void* word2, void* word3,
                uint8_t flag, int32_t milliseconds);

// ---- HostJournal ---------------------------------------------------------------------------
ZOV_HOST_METHOD(journalDestroy, HostJournal, 2, void);
// Our choice: logStatus takes the further arguments as one va_list.
ZOV_HOST_METHOD(journalLogStatus, HostJournal, 7, void, int32_t severity, uint32_t status,
                va_list args);
ZOV_HOST_METHOD(journalLastStatus, HostJournal, 15, uint32_t);

// ---- KernelPool ----------------------------------------------------------------------------
// Our choice of argument lists; flag 0x80000000 gives zero-filled memory.
inline constexpr uint32_t kernelPoolZeroFill = 0x80000000u;
ZOV_HOST_METHOD(kernelPoolDestroy, KernelPool, 2, void);
ZOV_HOST_METHOD(kernelPoolAlloc, KernelPool, 3, void*, size_t size, uint32_t flags);
ZOV_HOST_METHOD(kernelPoolFree, KernelPool, 4, void, void* block);
ZOV_HOST_METHOD(kernelPoolRealloc, KernelPool, 5, void*, void* block, size_t size, uint32_t flags);

// ---- HostNls -------------------------------------------------------------------------------
struct EncodingInfo {
  uint8_t bytes[20];
  uint8_t maxCharBytes;  // most bytes one character takes in the encoding
  uint8_t rest[43];
};
static_assert(offsetof(EncodingInfo, maxCharBytes) == 20);
ZOV_HOST_METHOD(nlsEncodingInfo, HostNls, 13, uint32_t, uint32_t encodingId, EncodingInfo* info);

// ---- HostTranscoder ------------------------------------------------------------------------
// 64 bytes, first u32 36; passed fresh to every conversion into the session encoding.
struct ConversionState {
  uint32_t words[16];
};
static_assert(sizeof(ConversionState) == 64);
inline constexpr uint32_t conversionStateTag = 36;
ZOV_HOST_METHOD(transcoderConvert, HostTranscoder, 4, uint32_t, const void* source, size_t bytes,
                void* target, size_t capacity, size_t* written, ConversionState* state);
