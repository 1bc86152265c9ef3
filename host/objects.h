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
// The UTF-16 formatter. record: {context object or NULL, 0}. %s takes a UTF-16 text, %hs an
// 8-bit one; the numeric directives are printf's. out holds capacity + 1 units.
// Our choice: the kernel comes first, then the record.
struct FormatContext {
  void* object;  // names the kernel to format with; NULL for the module's own
  void* zero;
};
static_assert(sizeof(FormatContext) == 16);
ZOV_HOST_METHOD(kernelFormat, HostKernel, 231, uint32_t, const FormatContext* context,
                const char16_t* format, uint64_t formatLength, char16_t* out, uint64_t capacity,
                uint64_t* units, va_list args);

// ---- HostThread ----------------------------------------------------------------------------
ZOV_HOST_METHOD(threadWaitMethod, HostThread, 14, uint32_t, void* word1, void* word2, void* word3,
                uint8_t flag, int32_t milliseconds);

// ---- HostJournal ---------------------------------------------------------------------------
// Our choice: a journal made by the host carries journalMark in its word 1.
inline constexpr uint64_t journalMark = 0x66666666u;
ZOV_HOST_WORD(journalMarkWord, HostJournal, 1, uint64_t);
ZOV_HOST_METHOD(journalDestroy, HostJournal, 2, void);
ZOV_HOST_METHOD(journalFormatMessage, HostJournal, 4, uint32_t, const char16_t* format,
                uint64_t formatLength, char16_t* out, uint64_t capacity, uint64_t* outLength,
                va_list args);
// Our choice: (status, out, capacity in units, &units written, arguments of the status).
ZOV_HOST_METHOD(journalStatusText, HostJournal, 6, uint32_t, uint32_t status, char16_t* out,
                uint64_t capacity, uint64_t* units, va_list args);
// Our choice: logStatus takes the further arguments as one va_list.
ZOV_HOST_METHOD(journalLogStatus, HostJournal, 7, void, int32_t severity, uint32_t status,
                va_list args);
// Our choice: answers 0 when it has a status, and stores the last logged status in *reported.
ZOV_HOST_METHOD(journalLastStatus, HostJournal, 15, uint32_t, uint32_t* reported);

// ---- KernelPool ----------------------------------------------------------------------------
// Our choice of argument lists, after HostPool's; flag 0x80000000 gives zero-filled memory.
// realloc takes a NULL block as a fresh allocation and zero-fills growth under the flag.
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
ZOV_HOST_WORD(nlsKernel, HostNls, 5, HostKernel*);
ZOV_HOST_METHOD(nlsEncodingInfo, HostNls, 13, uint32_t, uint32_t encodingId, EncodingInfo* info);
// Our choice (20): a converter from the encoding to UTF-16, destroyed through its word 2.
ZOV_HOST_METHOD(nlsCreateDecoder, HostNls, 20, HostTranscoder*, uint32_t encodingId,
                HostJournal* journal);
ZOV_HOST_METHOD(nlsUpcaseChar, HostNls, 31, char16_t, char16_t unit, int32_t one);
ZOV_HOST_METHOD(nlsLowcaseChar, HostNls, 32, char16_t, char16_t unit, int32_t one);
struct HostNumberConverter { void* words[64]; };
ZOV_HOST_WORD(nlsNumberConverter, HostNls, 124, HostNumberConverter*);
// Written by the modules: the character-class extension once loaded.
inline constexpr int nlsClassExtensionWord = 149;
// Our choice (150): non-zero when the unit is in one of the categories of the mask.
ZOV_HOST_METHOD(nlsCharClass, HostNls, 150, int32_t, char16_t unit, uint32_t mask);

// Number converter entries: text to i32 (49), to double (50), JSON integer (37), JSON double (35).
ZOV_HOST_METHOD(numberToInt32, HostNumberConverter, 49, uint32_t, const char16_t* text,
                uint64_t length, int32_t zero, int32_t* value, uint64_t* aux);
ZOV_HOST_METHOD(numberToDouble, HostNumberConverter, 50, uint32_t, const char16_t* text,
                uint64_t length, int32_t zero, double* value, uint64_t* aux);
ZOV_HOST_METHOD(numberJsonInteger, HostNumberConverter, 37, uint32_t, const char16_t* text,
                uint64_t units, int32_t zero, int64_t* value, uint64_t* aux);
ZOV_HOST_METHOD(numberJsonDouble, HostNumberConverter, 35, uint32_t, const char16_t* text,
                uint64_t units, double* value, uint64_t* aux);

// Encoding ids. UTF-16 and UTF-8 are the host's; the two others are our choice.
enum HostEncodingId : uint32_t {
  encodingLatin1 = 1,
  encodingUtf8 = 20,
  encodingUtf16 = 25,
  encodingShiftJis = 40,
};

// The session encoding record (HostContext word 33).
inline constexpr size_t sessionToWideOffset = 164856;  // HostTranscoder*: session -> UTF-16
inline constexpr size_t wideToSessionOffset = 164864;  // HostTranscoder*: UTF-16 -> session
inline constexpr size_t sessionEncodingRecordSize = 164872;

// ---- HostTranscoder ------------------------------------------------------------------------
// 64 bytes, first u32 36; passed fresh to every conversion into the session encoding.
struct ConversionState {
  uint32_t words[16];
};
static_assert(sizeof(ConversionState) == 64);
inline constexpr uint32_t conversionStateTag = 36;
ZOV_HOST_METHOD(transcoderDestroy, HostTranscoder, 2, void);
ZOV_HOST_METHOD(transcoderConvert, HostTranscoder, 4, uint32_t, const void* source, size_t bytes,
                void* target, size_t capacity, size_t* written, ConversionState* state);
