// Conversions between the session encoding and UTF-16 through the session's transcoders, and
// pool copies of texts.
#include "support/transcode.h"

#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"

namespace {

// The offset picks the direction, session to wide or back. Null means there is no session encoding
// record or no transcoder in it.
HostTranscoder* sessionTranscoder(size_t offset) {
  auto* record = contextWord<const uint8_t*>(ctxSessionEncoding);
  HostTranscoder* transcoder = nullptr;
  if (record) std::memcpy(&transcoder, record + offset, sizeof transcoder);
  return transcoder;
}

// written is zeroed first, so callers can use it even when no transcoder exists. Sizes are in
// bytes on both sides, including for UTF-16.
StatusCode convert(size_t transcoderOffset, const void* source, size_t bytes, void* target,
                   size_t capacity, size_t* written, bool freshState) {
  *written = 0;
  HostTranscoder* transcoder = sessionTranscoder(transcoderOffset);
  if (!transcoder) return statusTranscodeFailed;
  // A new state for each call keeps one conversion from affecting the next; without freshState the
  // transcoder gets null instead.
  ConversionState state{{conversionStateTag}};
  return objCall<transcoderConvert>(transcoder, source, bytes, target, capacity, written,
                                    freshState ? &state : nullptr);
}

void logConversionFailure(StatusCode rc) {
  // Before the kernel is set there is no journal to write to, so the failure shows only in the
  // returned status.
  if (kernel) journalLog(objWord<kernelDefaultJournal>(kernel), 4, rc);
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// After the transcoder reported substitutions, convert again one character at a time and put
// '?' for each character that had no equivalent. Looking at the output bytes instead would
// also hit real characters that share the substitution byte (0xFD is a letter in Latin-1).
StatusCode convertMarkingSubstitutions(const char16_t* text, uint64_t units, char* target,
                                       uint64_t capacity, size_t* written) {
  size_t at = 0;
  for (uint64_t i = 0; i < units;) {
    // A surrogate pair is one character and must be converted whole: 0xD83D 0xDE00 gives width 2
    // and at most one '?'. An unpaired surrogate goes alone with width 1.
    uint64_t width = (isHighSurrogate(text[i]) && i + 1 < units && isLowSurrogate(text[i + 1])) ? 2 : 1;
    size_t n = 0;
    // Each character gets the space left after the bytes already kept, so at never passes
    // capacity.
    StatusCode rc = convert(wideToSessionOffset, text + i, width * 2, target + at,
                            capacity - at, &n, true);
    if (rc == statusTranscodeSubstituted) {
      // The substitution may have produced no bytes, so room for the '?' has to be checked
      // separately.
      if (at == capacity) {
        *written = at;
        return statusTranscodeFull;
      }
      // Overwrites whatever the transcoder put here: n is not added, so its substitution bytes are
      // dropped.
      target[at++] = '?';
    } else if (rc == statusOk) {
      at += n;
    } else {
      *written = at + (rc == statusTranscodeFull ? n : 0);
      // When the target is full, bytes written for the current character still count; after other
      // failures only the earlier characters do.
      return rc;
    }
    i += width;
  }
  *written = at;
  return statusOk;
}

// UTF-16 -> session into capacity bytes: 0, full or another failure; substituted characters
// arrive as '?' and count as success.
StatusCode toSession(const char16_t* text, uint64_t units, char* target, uint64_t capacity,
                     size_t* written) {
  StatusCode rc = convert(wideToSessionOffset, text, units * 2, target, capacity, written, true);
  // A full target does not say whether its prefix holds substitutions: look for their bytes.
  bool maybeSubstituted =
      rc == statusTranscodeSubstituted ||
      (rc == statusTranscodeFull && (std::memchr(target, 0x1A, *written) || std::memchr(target, 0xFD, *written)));
  // The second pass starts again at the beginning of target and replaces the first result, status
  // included. A real 0xFD letter in a full target costs only this extra pass, since it converts
  // without a substitution.
  if (maybeSubstituted) rc = convertMarkingSubstitutions(text, units, target, capacity, written);
  return rc;
}

}  // namespace

// The target needs targetBytes + 1 bytes, because the terminator goes after the text even when all
// targetBytes are used. A text that does not fit is cut, terminated and reported as
// statusTranscodeFull, so callers can still use it.
StatusCode wideToNative(const char16_t* text, uint64_t units, char* target, uint64_t targetBytes) {
  target[0] = 0;
  size_t written = 0;
  StatusCode rc = toSession(text, units, target, targetBytes, &written);
  if (rc != statusOk && rc != statusTranscodeFull) {
    logConversionFailure(rc);
    return statusConversionFailed;
  }
  target[written] = 0;
  return rc;
}

// Measures the text itself, so it must be NUL-terminated; the overload taking units has no such
// need.
StatusCode wideToNativeField(const char16_t* text, char* field, uint64_t fieldBytes,
                             uint32_t* length) {
  return wideToNativeField(text, static_cast<uint64_t>(wideLength(text)), field, fieldBytes,
                           length);
}

// Fills a fixed-width field: blanks follow the text and there is no terminator. "abc" in an 8-byte
// field gives three bytes, five blanks and length 3. A cut text fills the field and returns
// statusTranscodeFull; on other failures length stays 0 and no blanks are added.
StatusCode wideToNativeField(const char16_t* text, uint64_t units, char* field,
                             uint64_t fieldBytes, uint32_t* length) {
  if (length) *length = 0;
  size_t written = 0;
  StatusCode rc = toSession(text, units, field, fieldBytes, &written);
  if (rc != statusOk && rc != statusTranscodeFull) {
    logConversionFailure(rc);
    return statusConversionFailed;
  }
  std::memset(field + written, ' ', fieldBytes - written);
  if (length) *length = static_cast<uint32_t>(written);
  return rc;
}

// Remembers one converted value, so a column repeating its text skips the transcoder. The
// transcoder and field width are part of the match because either can change the resulting bytes.
StatusCode wideToNativeField(ColumnTextMemo* memo, const void* column, const char16_t* text,
                             uint64_t units, char* field, uint64_t fieldBytes, uint32_t* length) {
  const void* transcoder = sessionTranscoder(wideToSessionOffset);
  const bool memoSized = units <= columnMemoUnits;
  // The size test comes first and the unit counts must agree before memcmp, which keeps the
  // compare inside the memo's text.
  if (memoSized && memo->column == column && memo->transcoder == transcoder &&
      memo->units == units && memo->fieldBytes == fieldBytes &&
      std::memcmp(memo->text, text, units * sizeof(char16_t)) == 0) {
    std::memcpy(field, memo->bytes, memo->written);
    // fieldBytes matched, so written cannot exceed it and the subtraction cannot wrap.
    std::memset(field + memo->written, ' ', fieldBytes - memo->written);
    if (length) *length = memo->written;
    return statusOk;
  }
  uint32_t written = 0;
  StatusCode rc = wideToNativeField(text, units, field, fieldBytes, &written);
  if (length) *length = written;
  // Only complete conversions are kept, which is why a hit can return statusOk outright. A cut or
  // oversized value leaves the previous entry in place.
  if (rc == statusOk && memoSized && written <= columnMemoBytes && transcoder) {
    memo->column = column;
    memo->transcoder = transcoder;
    memo->fieldBytes = fieldBytes;
    memo->units = static_cast<uint32_t>(units);
    memo->written = written;
    std::memcpy(memo->text, text, units * sizeof(char16_t));
    std::memcpy(memo->bytes, field, written);
  }
  return rc;
}

// targetUnits leaves out the terminator, so the target needs one unit more. Null or empty text
// gives an empty string and success.
StatusCode nativeToWide(const char* text, uint64_t bytes, char16_t* target, uint64_t targetUnits) {
  target[0] = 0;
  if (!text || bytes == 0) return statusOk;
  size_t written = 0;
  StatusCode rc = convert(sessionToWideOffset, text, bytes, target, targetUnits * 2, &written, false);
  if (rc != statusOk && rc != statusTranscodeFull) {
    logConversionFailure(rc);
    return statusConversionFailed;
  }
  // written counts bytes, so half of it is the unit index: 10 bytes put the terminator at unit 5.
  target[written / 2] = 0;
  return rc;
}

// Null text gives null, but empty text gives an empty, terminated block, so callers can tell them
// apart. Three bytes of text get an 8-byte block: six for units, two for the terminator.
char16_t* nativeToWideDup(HostPool* pool, const char* text, uint64_t bytes) {
  if (!text) return nullptr;
  auto* block = static_cast<char16_t*>(objCall<poolAlloc>(pool, size_t(2 * bytes + 2), 6u));
  if (!block) return nullptr;
  block[0] = 0;
  if (bytes == 0) return block;
  // Each byte gives at most one unit, so 2 x bytes always leaves room for the terminator.
  size_t written = 0;
  StatusCode rc = convert(sessionToWideOffset, text, bytes, block, size_t(2 * bytes), &written, false);
  if (rc == statusOk) {
    block[written / 2] = 0;
    return block;
  }
  if (rc != statusTranscodeFull) logConversionFailure(rc);
  // The block is not released here on failure; it stays with the pool.
  return nullptr;
}

// n is the byte count to copy, so the text needs no terminator. The block has one byte more, which
// this function does not write itself.
char* poolStrDup(HostPool* pool, const char* text, uint32_t n) {
  if (!text) return nullptr;
  auto* copy = static_cast<char*>(objCall<poolAlloc>(pool, size_t(n) + 1, 6u));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

char16_t* poolWideDup(HostPool* pool, const char16_t* text, int32_t n) {
  // n counts units, not bytes, and a negative count is treated like a missing text. With n of 5
  // the block is 12 bytes, of which 10 are copied.
  if (!text || n < 0) return nullptr;
  auto* copy = static_cast<char16_t*>(objCall<poolAlloc>(pool, 2 * size_t(n) + 2, 6u));
  if (copy) std::memcpy(copy, text, 2 * size_t(n));
  return copy;
}
