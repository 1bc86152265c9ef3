// The module frame and the module support library: what every module of the system carries.
//
// A module names itself once, in one of its own sources:
//   ZOV_MODULE("zovpeng ", moduleKindEngine, EngineEntry, 0x50454E47u, "zovpeng");
// and gets mcn_main / qkvercn1 and the three module globals from the frame.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/context.h"
#include "host/module.h"
#include "host/objects.h"
#include "host/status.h"

// Module globals, written once by mcn_main.
extern HostContext* hostContext;  // the host context given to mcn_main
extern void* moduleHandle;        // the host's handle of this module
extern HostKernel* kernel;        // HostContext word 82, copied at start

// The two exports.
extern "C" ImageInformation* mcn_main(HostContext* context, void* moduleHandle);
extern "C" void qkvercn1(void* buffer);

// What one module says about itself; defined by ZOV_MODULE in the module's own source.
extern ModuleRecord moduleRecord;    // the module's static module record
extern const char moduleShortName[]; // 7 or 8 characters: the module's identification text

#define ZOV_MODULE(name8, kind, entryFunction, value, shortText)                             \
  ModuleRecord moduleRecord = {0,    0xFFFF, 1024, 1024, {name8[0], name8[1], name8[2],        \
                               name8[3], name8[4], name8[5], name8[6], name8[7]}, 0,          \
                               reinterpret_cast<void*>(&(entryFunction)), kind, 9683, value, 15}; \
  extern const char moduleShortName[] = shortText

// ---- module support library: start and primitives -----------------------------------------

void moduleSupportInit();
uint32_t moduleRuntimeValue();  // the u32 copied by moduleSupportInit (0 when absent)

int equalIgnoringCase(const char* a, int32_t lengthA, const char* b, int32_t lengthB);
// Whole names alike but for case, through the host's byte compare; a NULL b matches nothing.
bool sameNoCase(const char* a, size_t length, std::string_view b);
bool sameNoCase(const char* a, size_t length, const char* b);
// Two terminated names alike but for case in the session's encoding; NULL matches nothing.
bool namesEqual(const char* a, const char* b);
int decimalText(int32_t value, char* buffer);
int findByte(const char* buffer, int32_t length, char c);
void copyBlankPadded(const char* source, int32_t sourceLength, char* field, int32_t width);
int64_t trimmedLength(const char* text, int64_t length);
int64_t wideFind(const char16_t* text, int64_t length, const char16_t* needle, int64_t needleLength);
uint32_t threadWait(void* thread, void* word1, void* word2, void* word3, uint8_t flag,
                    int32_t milliseconds);
void journalLog(HostJournal* journal, int32_t severity, uint32_t status, ...);

int64_t byteLength(const char* text);
int64_t wideLength(const char16_t* text);
int allBytesEqual(char c, const char* buffer, int32_t n);
int allWideEqual(char16_t c, const char16_t* buffer, int64_t n);
void wideFill(char16_t* destination, char16_t c, int64_t n);
