// Session text codecs over ICU: one conversion call per convert(), with our own callbacks so
// that substitutions can be reported, and a back-off to the last whole character when the
// target fills (ICU splits a character there and keeps the rest for a next call we never make).
#include "zovhost/codec.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace zov {
namespace {

// Context of both callbacks: the codec's substituted_ flag.
void markSubstituted(const void* context) {
  *static_cast<bool*>(const_cast<void*>(context)) = true;
}

bool isSubstitutionReason(UConverterCallbackReason reason) {
  return reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR;
}

void substituteToSession(const void* context, UConverterFromUnicodeArgs* args, const UChar*,
                         int32_t, UChar32, UConverterCallbackReason reason, UErrorCode* status) {
  if (!isSubstitutionReason(reason)) return;
  markSubstituted(context);
  *status = U_ZERO_ERROR;
  ucnv_cbFromUWriteSub(args, 0, status);
}

// Always U+FFFD: ICU's own substitute gives U+001A for a bad single byte in converters that
// have a one-byte substitution character.
void substituteToWide(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* status) {
  if (!isSubstitutionReason(reason)) return;
  markSubstituted(context);
  *status = U_ZERO_ERROR;
  static const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

}  // namespace

void SessionCodec::Closer::operator()(UConverter* converter) const { ucnv_close(converter); }

SessionCodec::SessionCodec(Key, Encoding encoding, Direction direction, UConverter* converter)
    : converter_(converter), encoding_(encoding), direction_(direction) {}

SessionCodec::~SessionCodec() = default;

std::unique_ptr<SessionCodec> SessionCodec::open(Encoding encoding, Direction direction) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(icuName(encoding), &status);
  if (U_FAILURE(status)) return nullptr;
  auto codec = std::make_unique<SessionCodec>(Key{}, encoding, direction, converter);
  if (direction == Direction::wideToSession) {
    // ICU's default here is FC FC; the session substitute is one byte, 0x1A, as for Latin-1.
    if (encoding == Encoding::shiftJis) ucnv_setSubstChars(converter, "\x1A", 1, &status);
    ucnv_setFromUCallBack(converter, substituteToSession, &codec->substituted_, nullptr, nullptr,
                          &status);
    if (encoding == Encoding::shiftJis) {
      UBool starters[256];
      ucnv_getStarters(converter, starters, &status);
      for (int b = 0; b < 256; ++b) codec->leadByte_[b] = starters[b];
    }
  } else {
    ucnv_setToUCallBack(converter, substituteToWide, &codec->substituted_, nullptr, nullptr,
                        &status);
  }
  if (U_FAILURE(status)) return nullptr;
  return codec;
}

// Length of the prefix of ICU's session output that ends on a character boundary.
size_t SessionCodec::wholeSessionPrefix(const uint8_t* text, size_t length) const {
  switch (encoding_) {
    case Encoding::latin1: return length;
    case Encoding::utf8: {
      int32_t kept = static_cast<int32_t>(length);
      U8_TRUNCATE_IF_INCOMPLETE(text, 0, kept);
      return static_cast<size_t>(kept);
    }
    case Encoding::shiftJis: {
      // Trail bytes can look like lead bytes, but a run of lead-capable bytes starts on a
      // boundary and alternates lead, trail: an odd run ends in a lead whose trail is missing.
      size_t run = 0;
      while (run < length && leadByte_[text[length - 1 - run]]) ++run;
      return run % 2 != 0 ? length - 1 : length;
    }
  }
  return length;
}

// Texts are ASCII nearly all through, and ASCII is the same bytes in UTF-8 and Latin-1: a
// leading ASCII run is copied here and only the rest goes through ICU. Both stop at the first
// unit that is not ASCII; they answer how many they copied.
size_t widenAscii(const unsigned char* in, size_t count, char16_t* out) {
  size_t n = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; n + 16 <= count; n += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n));
    if (_mm_movemask_epi8(v) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + 8), _mm_unpackhi_epi8(v, zero));
  }
#endif
  for (; n < count && in[n] < 0x80; ++n) out[n] = in[n];
  return n;
}

size_t narrowAscii(const char16_t* in, size_t count, char* out) {
  size_t n = 0;
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  for (; n + 16 <= count; n += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n + 8));
    const __m128i outside = _mm_and_si128(_mm_or_si128(a, b), high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(outside, zero)) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_packus_epi16(a, b));
  }
  // Most values are short: eight more units at once before the one-by-one tail.
  if (n + 8 <= count) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(a, high), zero)) == 0xFFFF) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n), _mm_packus_epi16(a, a));
      n += 8;
    }
  }
#endif
  for (; n < count && in[n] < 0x80; ++n) out[n] = static_cast<char>(in[n]);
  return n;
}

uint32_t SessionCodec::convert(const void* source, size_t bytes, void* target, size_t capacity,
                               size_t* written) {
  *written = 0;
  if (direction_ == Direction::wideToSession && bytes % 2 != 0) return statusTranscodeFailed;
  if (bytes == 0) return statusOk;
  substituted_ = false;

  // The ASCII run first: what fits of it is whole characters, so a full target ends there too.
  size_t sourceDone = 0, targetDone = 0;
  if (encoding_ != Encoding::shiftJis) {
    if (direction_ == Direction::wideToSession) {
      const size_t units = bytes / 2;
      const size_t n = narrowAscii(static_cast<const char16_t*>(source),
                                   units < capacity ? units : capacity, static_cast<char*>(target));
      sourceDone = n * 2;
      targetDone = n;
    } else {
      const size_t room = capacity / 2;
      const size_t n = widenAscii(static_cast<const unsigned char*>(source),
                                  bytes < room ? bytes : room, static_cast<char16_t*>(target));
      sourceDone = n;
      targetDone = n * 2;
    }
    if (sourceDone == bytes) {
      *written = targetDone;
      return statusOk;
    }
    if (targetDone == capacity - capacity % (direction_ == Direction::wideToSession ? 1 : 2)) {
      *written = targetDone;
      return statusTranscodeFull;
    }
  }

  UConverter* converter = converter_.get();
  ucnv_reset(converter);
  UErrorCode status = U_ZERO_ERROR;
  if (direction_ == Direction::wideToSession) {
    const UChar* from = static_cast<const UChar*>(source) + sourceDone / 2;
    char* start = static_cast<char*>(target);
    char* to = start + targetDone;
    ucnv_fromUnicode(converter, &to, start + capacity, &from,
                     static_cast<const UChar*>(source) + bytes / 2, nullptr, true, &status);
    size_t length = static_cast<size_t>(to - start);
    if (status == U_BUFFER_OVERFLOW_ERROR)
      length = wholeSessionPrefix(reinterpret_cast<const uint8_t*>(start), length);
    *written = length;
  } else {
    const char* from = static_cast<const char*>(source) + sourceDone;
    UChar* start = static_cast<UChar*>(target);
    UChar* to = start + targetDone / 2;
    ucnv_toUnicode(converter, &to, start + capacity / 2, &from,
                   static_cast<const char*>(source) + bytes, nullptr, true, &status);
    size_t units = static_cast<size_t>(to - start);
    // ICU never produces a lone surrogate, so a final lead is half of a split pair.
    if (status == U_BUFFER_OVERFLOW_ERROR && units > 0 && U16_IS_LEAD(start[units - 1])) --units;
    *written = units * 2;
  }

  if (status == U_BUFFER_OVERFLOW_ERROR) return statusTranscodeFull;
  if (U_FAILURE(status)) return statusTranscodeFailed;
  return substituted_ ? statusTranscodeSubstituted : statusOk;
}

// 4, not the 3 ucnv_getMaxCharSize reports: ICU counts bytes per UTF-16 unit, and a
// supplementary character (one surrogate pair) takes U8_MAX_LENGTH bytes.
int maxCharBytes(Encoding encoding) {
  switch (encoding) {
    case Encoding::latin1: return 1;
    case Encoding::utf8: return U8_MAX_LENGTH;
    case Encoding::shiftJis: return 2;
  }
  return 1;
}

const char* icuName(Encoding encoding) {
  switch (encoding) {
    case Encoding::latin1: return "ISO-8859-1";
    case Encoding::utf8: return "UTF-8";
    // The canonical name: the Shift_JIS alias is ambiguous in ICU.
    case Encoding::shiftJis: return "ibm-943_P15A-2003";
  }
  return "";
}

void caseFoldTable(Encoding encoding, uint8_t table[256]) {
  for (int b = 0; b < 256; ++b) {
    bool ascii = b >= 'A' && b <= 'Z';
    // Beyond ASCII only Latin-1 has single-byte letters with a case (U+00C0..U+00DE).
    bool latin = encoding == Encoding::latin1 && b >= 0xC0 && b <= 0xDE && b != 0xD7;
    table[b] = static_cast<uint8_t>(ascii || latin ? b + 0x20 : b);
  }
}

}  // namespace zov
