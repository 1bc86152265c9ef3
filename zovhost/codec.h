// Session text codecs of the stand-in host: one converter between a session encoding and
// UTF-16 (char16_t, host byte order), over ICU, plus the per-encoding facts the host publishes
// (longest character, case-fold table).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/status.h"

struct UConverter;

namespace zov {

enum class Encoding { latin1, utf8, shiftJis };  // the three session encodings we offer
enum class Direction { sessionToWide, wideToSession };

class SessionCodec {
  struct Key {  // lets open() use make_unique while nobody else can construct
    explicit Key() = default;
  };

 public:
  // nullptr if ICU cannot open or set up the converter.
  static std::unique_ptr<SessionCodec> open(Encoding encoding, Direction direction);

  SessionCodec(Key, Encoding encoding, Direction direction, UConverter* converter);
  ~SessionCodec();
  SessionCodec(const SessionCodec&) = delete;
  SessionCodec& operator=(const SessionCodec&) = delete;

  // Converts `bytes` bytes of source into target, which has `capacity` bytes of room; never
  // writes past capacity, *written = bytes written. On the wide side buffers hold whole,
  // 2-byte aligned UTF-16 units: an odd source length fails, an odd capacity loses its last
  // byte. Every call starts from a fresh converter state and flushes at the end.
  //   statusOk                    all converted
  //   statusTranscodeFull         target full: the longest prefix of whole characters
  //   statusTranscodeSubstituted  all converted, some characters replaced (0x1A towards
  //                               latin1 and shiftJis, U+FFFD towards UTF-8 and UTF-16)
  //   statusTranscodeFailed       anything else, buffers too large for ICU included
  // Full takes precedence over substituted.
  uint32_t convert(const void* source, size_t bytes, void* target, size_t capacity,
                   size_t* written);

 private:
  struct Closer {
    void operator()(UConverter* converter) const;
  };

  size_t wholeSessionPrefix(const uint8_t* text, size_t length) const;

  std::unique_ptr<UConverter, Closer> converter_;  // ICU converter, one direction used
  Encoding encoding_;                              // session side
  Direction direction_;                            // which way convert() goes
  std::array<bool, 256> leadByte_{};               // shiftJis: bytes that start two-byte characters
  bool substituted_ = false;                       // set by our ICU callbacks during convert()
};

// Most bytes one character takes in the session encoding.
int maxCharBytes(Encoding encoding);

// The ICU converter name behind the encoding.
const char* icuName(Encoding encoding);

// Entry b is the lowercase of byte b when b is a whole character whose lowercase is one byte in
// the same encoding, else b itself.
void caseFoldTable(Encoding encoding, uint8_t table[256]);

}  // namespace zov
