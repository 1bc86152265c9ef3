// Text between the host session's encoding and UTF-16, through the session's two transcoders,
// and copies of texts into host pools.
//
//   char name[33];
//   if (wideToNative(u"SINUSOID", 8, name, 32) == 0) ...   // name is terminated
#pragma once

#include <cstdint>

#include "host/objects.h"
#include "host/status.h"

// Engine codes of the conversions.
inline constexpr StatusCode statusConversionFailed = 0x80201006u;

// UTF-16 -> session: at most targetBytes bytes, then a terminator (target holds targetBytes+1).
StatusCode wideToNative(const char16_t* text, uint64_t units, char* target, uint64_t targetBytes);
// UTF-16 (NUL-terminated) -> a blank-padded field without terminator; *length = bytes converted.
StatusCode wideToNativeField(const char16_t* text, char* field, uint64_t fieldBytes,
                             uint32_t* length);
// The same for units of text whose length the caller already counted (no NUL needed).
StatusCode wideToNativeField(const char16_t* text, uint64_t units, char* field,
                             uint64_t fieldBytes, uint32_t* length);
// The last short text of one column and the bytes it converted to: a column whose text repeats
// row after row (a tag, a status, an element's path) goes through the transcoder once. A
// zero-filled memo is empty.
inline constexpr uint32_t columnMemoUnits = 32;
inline constexpr uint32_t columnMemoBytes = 96;
struct ColumnTextMemo {
  const void* column;      // whose text it is; NULL: nothing kept
  const void* transcoder;  // the session transcoder that converted it
  uint64_t fieldBytes;
  uint32_t units;
  uint32_t written;        // bytes, not cut
  char16_t text[columnMemoUnits];
  char bytes[columnMemoBytes];
};
// wideToNativeField for the text of column: a text equal to the memo's converts as it did
// then; a short one that converts whole becomes the memo.
StatusCode wideToNativeField(ColumnTextMemo* memo, const void* column, const char16_t* text,
                             uint64_t units, char* field, uint64_t fieldBytes, uint32_t* length);
// Session -> UTF-16: at most targetUnits units, then a terminator (target holds targetUnits+1).
StatusCode nativeToWide(const char* text, uint64_t bytes, char16_t* target, uint64_t targetUnits);
// Session -> a new UTF-16 text in the pool; NULL on failure.
char16_t* nativeToWideDup(HostPool* pool, const char* text, uint64_t bytes);
// Zero-filled, terminated copies into a pool; NULL when text is NULL or memory is short.
char* poolStrDup(HostPool* pool, const char* text, uint32_t n);
char16_t* poolWideDup(HostPool* pool, const char16_t* text, int32_t n);
