// The host context: the array of words that mcn_main receives and every module keeps.
//
// Word 0 points to the service vectors (indexed by vector number, each an array of function
// pointers indexed by slot); word 1 points to the busy bytes, byte V being 1 while a module is
// inside a call into vector V. The other words the modules read are named below.
#pragma once

#include <cstddef>
#include <cstdint>

struct HostKernel;

// Words of the host context that the modules read.
enum HostContextWord : int {
  ctxServiceVectors = 0,  // void*** : vector number -> slot -> function
  ctxBusyBytes = 1,       // uint8_t* : one byte per vector number
  ctxCurrentTask = 4,     // current task object; absent when ctxNoTaskMode is set
  ctxCaseFoldTable = 6,   // const uint8_t[256]: session case folding
  ctxCharClassTable = 8,  // const uint32_t[256]: session character classes (our choice of width)
  ctxNlsState = 13,       // HostNlsState*
  ctxModuleEnv = 24,      // module environment record
  ctxSessionEncoding = 33,// HostSessionEncoding*
  ctxTraceFlags = 40,     // const uint8_t*: trace switches
  ctxRuntimeInfo = 62,    // HostRuntimeInfo*
  ctxKernel = 82,         // HostKernel*
  ctxNoTaskMode = 95,     // non-zero: no current task
};

// Number of words in the context, and the largest vector and slot numbers in use.
// Our choice: the context and every vector are sized generously and fixed here.
inline constexpr int hostContextWords = 128;
inline constexpr int hostVectorCount = 1024;  // the decoding service is vector 516
inline constexpr int hostVectorSlots = 512;

struct HostContext {
  void* words[hostContextWords];
};
static_assert(sizeof(HostContext) == hostContextWords * 8);

// Trace switch bytes inside the ctxTraceFlags array.
inline constexpr int traceRoutinesByte = 55;     // engine routines: Enter/Exit lines
inline constexpr int traceBridgeCallsByte = 81;  // bridge calls: PICall lines

// ctxSessionEncoding points to a record whose u32 at byte 44 is the session encoding id.
inline constexpr int sessionEncodingIdOffset = 44;

// ctxNlsState: word 3 points to a record whose byte 0x48 is non-zero in a multibyte session.
inline constexpr int nlsStateDetailWord = 3;
inline constexpr int nlsMultibyteOffset = 0x48;

// ctxRuntimeInfo: word 98 points to a u32 that the module support library copies at start.
inline constexpr int runtimeInfoValueWord = 98;
