// The stand-in host's kernel object and what it makes: journals, kernel pools, the
// national-language object, threads and the session transcoders.
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <mutex>
#include <string>
#include <thread>

#include <sys/mman.h>

#include "zovhost/decimal.h"
#include "zovhost/state.h"

namespace zov {
namespace {

// ---- journals ----

void journalDestroyImpl(HostJournal* face) {
  Host::State& s = hostState();
  auto* impl = implOf<JournalImpl>(face);
  if (!impl || !impl->owned) return;  // the default journal lives with the kernel
  if (!s.journals.erase(face)) s.violations.push_back("destroy of an unknown journal");
}

uint32_t journalFormatImpl(HostJournal*, const char16_t* format, uint64_t formatLength,
                           char16_t* out, uint64_t capacity, uint64_t* outLength, va_list args) {
  return formatWide(format, formatLength, out, capacity, outLength, args);
}

uint32_t journalStatusTextImpl(HostJournal*, uint32_t status, char16_t* out, uint64_t capacity,
                               uint64_t* units, va_list) {
  std::string text = statusMessage(hostState(), status, {});
  uint64_t n = 0;
  for (; n < text.size() && n < capacity; ++n) out[n] = static_cast<unsigned char>(text[n]);
  if (out) out[n] = 0;
  if (units) *units = n;
  return 0;
}

void journalLogStatusImpl(HostJournal* face, int32_t severity, uint32_t status, va_list) {
  Host::State& s = hostState();
  auto* impl = implOf<JournalImpl>(face);
  if (!impl) return;
  impl->lastStatus = status;
  s.journalEntries.push_back({impl->name, severity, status});
  s.addLog(severity >= 4 ? 1 : 3, statusMessage(s, status, {}), impl->name + ": ");
}

uint32_t journalLastStatusImpl(HostJournal* face, uint32_t* reported) {
  auto* impl = implOf<JournalImpl>(face);
  if (impl && impl->holdsLine) {
    impl->holdsLine = false;
    hostState().addLog(1, impl->heldLine, impl->heldSource);
  }
  if (reported) *reported = impl ? impl->lastStatus : 0;
  return 0;
}

void fillJournal(JournalImpl& journal, std::string name, bool owned) {
  journal.name = std::move(name);
  journal.owned = owned;
  journal.cell.impl = &journal;
  HostJournal& f = journal.cell.face;
  setWord<journalMarkWord>(f, journalMark);
  setMethod<journalDestroy>(f, &journalDestroyImpl);
  setMethod<journalFormatMessage>(f, &journalFormatImpl);
  setMethod<journalStatusText>(f, &journalStatusTextImpl);
  setMethod<journalLogStatus>(f, &journalLogStatusImpl);
  setMethod<journalLastStatus>(f, &journalLastStatusImpl);
}

// ---- kernel pools ----

void kernelPoolDestroyImpl(KernelPool* face) {
  Host::State& s = hostState();
  if (!s.kernelPools.erase(face)) s.violations.push_back("destroy of an unknown kernel pool");
}

void* kernelPoolAllocImpl(KernelPool* face, size_t size, uint32_t flags) {
  Host::State& s = hostState();
  auto* pool = implOf<KernelPoolImpl>(face);
  if (!pool || !s.kernelPools.count(face)) return nullptr;
  if (s.countdown(s.failPoolAllocAt)) return nullptr;
  return pool->store.allocate(size, flags & kernelPoolZeroFill);
}

void kernelPoolFreeImpl(KernelPool* face, void* block) {
  auto* pool = implOf<KernelPoolImpl>(face);
  if (block && (!pool || !pool->store.release(block)))
    hostState().violations.push_back("free of a block the kernel pool does not hold");
}

void* kernelPoolReallocImpl(KernelPool* face, void* block, size_t size, uint32_t flags) {
  Host::State& s = hostState();
  auto* pool = implOf<KernelPoolImpl>(face);
  if (!pool || !s.kernelPools.count(face)) return nullptr;
  if (s.countdown(s.failPoolAllocAt)) return nullptr;
  bool known = true;
  void* grown = pool->store.reallocate(block, size, flags & kernelPoolZeroFill, &known);
  if (!known) s.violations.push_back("realloc of a block the kernel pool does not hold");
  return grown;
}

// ---- kernel ----

HostJournal* createJournalImpl(HostKernel*, const void*, int32_t, const char* name) {
  Host::State& s = hostState();
  auto journal = std::make_unique<JournalImpl>();
  fillJournal(*journal, name ? name : "", true);
  HostJournal* face = &journal->cell.face;
  s.journals.emplace(face, std::move(journal));
  return face;
}

KernelPool* createPoolImpl(HostKernel*, const void*, HostJournal*, const char* name) {
  Host::State& s = hostState();
  if (s.countdown(s.failKernelPoolCreateAt)) return nullptr;
  auto pool = std::make_unique<KernelPoolImpl>();
  pool->name = name ? name : "";
  pool->cell.impl = pool.get();
  KernelPool& f = pool->cell.face;
  setMethod<kernelPoolDestroy>(f, &kernelPoolDestroyImpl);
  setMethod<kernelPoolAlloc>(f, &kernelPoolAllocImpl);
  setMethod<kernelPoolFree>(f, &kernelPoolFreeImpl);
  setMethod<kernelPoolRealloc>(f, &kernelPoolReallocImpl);
  KernelPool* face = &pool->cell.face;
  s.kernelPools.emplace(face, std::move(pool));
  return face;
}

void* loadExtensionImpl(HostKernel*, const char16_t* name, int32_t length, HostJournal* journal) {
  return loadHostExtension(hostState(), name, length, journal);
}

HostThread* currentThreadImpl(HostKernel*, void*, void*, void*) {
  Host::State& s = hostState();
  return s.threadMode == ThreadMode::current ? &s.currentThread.cell.face : nullptr;
}

uint32_t threadWaitImpl(HostThread*, void*, void*, void*, uint8_t flag, int32_t milliseconds) {
  Host::State& s = hostState();
  s.waits.push_back({flag, milliseconds});
  if (s.sleepOnWait && milliseconds > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  return 0;
}

uint32_t kernelFormatImpl(HostKernel*, const FormatContext*, const char16_t* format,
                          uint64_t formatLength, char16_t* out, uint64_t capacity,
                          uint64_t* units, va_list args) {
  return formatWide(format, formatLength, out, capacity, units, args);
}

// ---- national-language object ----

uint32_t encodingInfoImpl(HostNls*, uint32_t encodingId, EncodingInfo* info) {
  if (!info) return statusUnsupported;
  std::memset(info, 0, sizeof *info);
  switch (encodingId) {
    case encodingLatin1: info->maxCharBytes = 1; return 0;
    case encodingUtf8: info->maxCharBytes = static_cast<uint8_t>(maxCharBytes(Encoding::utf8)); return 0;
    case encodingShiftJis: info->maxCharBytes = 2; return 0;
    default: return statusUnsupported;
  }
}

uint32_t decoderConvertImpl(HostTranscoder* face, const void* source, size_t bytes, void* target,
                            size_t capacity, size_t* written, ConversionState*);
void decoderDestroyImpl(HostTranscoder* face) {
  Host::State& s = hostState();
  if (!s.decoders.erase(face)) s.violations.push_back("destroy of an unknown decoder");
}

HostTranscoder* createDecoderImpl(HostNls*, uint32_t encodingId, HostJournal*) {
  Host::State& s = hostState();
  if (s.countdown(s.failDecoderCreateAt)) return nullptr;
  Encoding encoding;
  switch (encodingId) {
    case encodingUtf8: encoding = Encoding::utf8; break;
    case encodingLatin1: encoding = Encoding::latin1; break;
    case encodingShiftJis: encoding = Encoding::shiftJis; break;
    default: return nullptr;
  }
  auto decoder = std::make_unique<TranscoderImpl>();
  decoder->codec = SessionCodec::open(encoding, Direction::sessionToWide);
  if (!decoder->codec) return nullptr;
  decoder->owned = true;
  decoder->cell.impl = decoder.get();
  setMethod<transcoderConvert>(decoder->cell.face, &decoderConvertImpl);
  setMethod<transcoderDestroy>(decoder->cell.face, &decoderDestroyImpl);
  HostTranscoder* face = &decoder->cell.face;
  s.decoders.emplace(face, std::move(decoder));
  return face;
}

char16_t upcaseCharImpl(HostNls*, char16_t unit, int32_t) {
  return static_cast<char16_t>(u_toupper(unit) <= 0xFFFF ? u_toupper(unit) : unit);
}
char16_t lowcaseCharImpl(HostNls*, char16_t unit, int32_t) {
  return static_cast<char16_t>(u_tolower(unit) <= 0xFFFF ? u_tolower(unit) : unit);
}

// Category bits of the character-class mask, by ICU's general category.
uint32_t categoryBit(int8_t category) {
  switch (category) {
    case U_UPPERCASE_LETTER: return 1u << 0;
    case U_LOWERCASE_LETTER: return 1u << 1;
    case U_TITLECASE_LETTER: return 1u << 2;
    case U_NON_SPACING_MARK: return 1u << 3;
    case U_COMBINING_SPACING_MARK: return 1u << 4;
    case U_ENCLOSING_MARK: return 1u << 5;
    case U_DECIMAL_DIGIT_NUMBER: return 1u << 6;
    case U_LETTER_NUMBER: return 1u << 7;
    case U_OTHER_NUMBER: return 1u << 8;
    case U_SPACE_SEPARATOR: return 1u << 9;
    case U_LINE_SEPARATOR: return 1u << 10;
    case U_PARAGRAPH_SEPARATOR: return 1u << 11;
    case U_CONTROL_CHAR: return 1u << 12;
    case U_FORMAT_CHAR: return 1u << 13;
    case U_SURROGATE: return 1u << 14;
    case U_PRIVATE_USE_CHAR: return 1u << 15;
    case U_UNASSIGNED: return 1u << 16;
    case U_MODIFIER_LETTER: return 1u << 17;
    case U_OTHER_LETTER: return 1u << 18;
    case U_CONNECTOR_PUNCTUATION: return 1u << 19;
    case U_DASH_PUNCTUATION: return 1u << 20;
    case U_START_PUNCTUATION: return 1u << 21;
    case U_END_PUNCTUATION: return 1u << 22;
    case U_INITIAL_PUNCTUATION: return 1u << 23;
    case U_FINAL_PUNCTUATION: return 1u << 24;
    case U_OTHER_PUNCTUATION: return 1u << 25;
    case U_MATH_SYMBOL: return 1u << 26;
    case U_CURRENCY_SYMBOL: return 1u << 27;
    case U_MODIFIER_SYMBOL: return 1u << 28;
    case U_OTHER_SYMBOL: return 1u << 29;
    default: return 0;
  }
}

int32_t charClassImpl(HostNls*, char16_t unit, uint32_t mask) {
  uint32_t bits = categoryBit(u_charType(unit));
  if ((unit >= u'A' && unit <= u'F') || (unit >= u'a' && unit <= u'f')) bits |= 1u << 30;
  return (bits & mask) != 0;
}

#if defined(__SSE2__)
// The value of the eight units at p, or -1 when one of them is no digit.
int64_t eightDigits(const char16_t* p) {
  const __m128i units = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                      _mm_set1_epi16(u'0'));
  // Less '0', a digit is 0 to 9 and anything else above 9, as unsigned 16 bits.
  const __m128i above = _mm_subs_epu16(units, _mm_set1_epi16(9));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())) != 0xFFFF) return -1;
  const __m128i pairs = _mm_madd_epi16(units, _mm_setr_epi16(10, 1, 10, 1, 10, 1, 10, 1));
  const __m128i quads = _mm_madd_epi16(_mm_packs_epi32(pairs, pairs),
                                       _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
  const auto high = static_cast<uint32_t>(_mm_cvtsi128_si32(quads));
  const auto low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(quads, 4)));
  return int64_t{high} * 10000 + low;
}
#endif

// The digits at p, taken on to *value (which wraps past 19 digits); answers how many.
int takeDigits(const char16_t*& p, const char16_t* end, uint64_t* value) {
  const char16_t* const from = p;
  uint64_t v = *value;
#if defined(__SSE2__)
  for (int64_t eight; end - p >= 8 && (eight = eightDigits(p)) >= 0; p += 8)
    v = v * 100000000 + static_cast<uint64_t>(eight);
#endif
  for (; p < end; ++p) {
    const unsigned digit = static_cast<unsigned>(*p) - u'0';
    if (digit > 9) break;
    v = v * 10 + digit;
  }
  *value = v;
  return static_cast<int>(p - from);
}

// A plain decimal ("-12.375": a sign, digits, then a point and digits) of at most 19 digits,
// as from_chars reads it, by nearestDouble; false for any other text and for what that cannot
// settle.
bool plainDecimal(const char16_t* text, uint64_t length, double* value) {
  const char16_t* p = text;
  const char16_t* const end = text + length;
  const bool negative = *p == u'-';
  p += negative;
  uint64_t significand = 0;
  const int wholeDigits = takeDigits(p, end, &significand);
  if (wholeDigits == 0) return false;
  int fractionDigits = 0;
  if (p < end && *p == u'.') {
    ++p;
    fractionDigits = takeDigits(p, end, &significand);
    if (fractionDigits == 0) return false;
  }
  return p == end && wholeDigits + fractionDigits <= 19 &&
         nearestDouble(significand, fractionDigits, negative, value);
}

// Number texts in UTF-16: the whole text must be a number; aux receives the units used.
// Values too small for a double come back as their nearest value; too large is refused.
template <class T>
uint32_t parseWideNumber(const char16_t* text, uint64_t length, T* value, uint64_t* aux) {
  if (aux) *aux = 0;
  if (!text || length == 0 || length > 4096) return statusNotANumber;
  if constexpr (std::is_same_v<T, double>) {
    if (plainDecimal(text, length, value)) {
      if (aux) *aux = length;
      return 0;
    }
  }
  // The plain decimal texts of every JSON number: strtod's reading, without its locale.
  if (length < 64) {
    char digits[64];
    uint64_t i = 0;
#if defined(__SSE2__)
    // Eight units at a time while none of them stops the narrowing.
    const __m128i high = _mm_set1_epi16(static_cast<int16_t>(0xFF80));
    const __m128i plus = _mm_set1_epi16(u'+');
    const __m128i blank = _mm_set1_epi16(u' ');
    for (; i + 8 <= length; i += 8) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      const __m128i stop = _mm_or_si128(
          _mm_xor_si128(_mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128()),
                        _mm_set1_epi16(-1)),
          _mm_or_si128(_mm_cmpeq_epi16(units, plus), _mm_cmpeq_epi16(units, blank)));
      if (_mm_movemask_epi8(stop)) break;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(digits + i), _mm_packus_epi16(units, units));
    }
#endif
    for (; i < length; ++i) {
      const char16_t unit = text[i];
      if (unit >= 128 || unit == u'+' || unit == u' ') break;
      digits[i] = static_cast<char>(unit);
    }
    T v{};
    if (i == length) {
      auto [end, error] = std::from_chars(digits, digits + i, v);
      if (error == std::errc() && end == digits + i) {
        *value = v;
        if (aux) *aux = length;
        return 0;
      }
    }
  }
  std::string narrow(length, '\0');
  for (uint64_t i = 0; i < length; ++i) {
    if (text[i] > 127 || text[i] == 0) return statusNotANumber;
    narrow[i] = static_cast<char>(text[i]);
  }
  char* end = nullptr;
  errno = 0;
  if constexpr (std::is_floating_point_v<T>) {
    double v = std::strtod(narrow.c_str(), &end);
    if (end != narrow.c_str() + length || (errno == ERANGE && std::isinf(v))) return statusNotANumber;
    *value = v;
  } else {
    long long v = std::strtoll(narrow.c_str(), &end, 10);
    if (end != narrow.c_str() + length || errno == ERANGE || v < std::numeric_limits<T>::min() ||
        v > std::numeric_limits<T>::max())
      return statusNotANumber;
    *value = static_cast<T>(v);
  }
  if (aux) *aux = length;
  return 0;
}

uint32_t toInt32Impl(HostNumberConverter*, const char16_t* text, uint64_t length, int32_t,
                     int32_t* value, uint64_t* aux) {
  return parseWideNumber(text, length, value, aux);
}
uint32_t toDoubleImpl(HostNumberConverter*, const char16_t* text, uint64_t length, int32_t,
                      double* value, uint64_t* aux) {
  return parseWideNumber(text, length, value, aux);
}
uint32_t jsonIntegerImpl(HostNumberConverter*, const char16_t* text, uint64_t units, int32_t,
                         int64_t* value, uint64_t* aux) {
  return parseWideNumber(text, units, value, aux);
}
uint32_t jsonDoubleImpl(HostNumberConverter*, const char16_t* text, uint64_t units,
                        double* value, uint64_t* aux) {
  const HandedNumber& handed = handedNumber;
  if (text && text == handed.text && units == handed.units) {
    *value = handed.value;
    if (aux) *aux = units;
    return 0;
  }
  return parseWideNumber(text, units, value, aux);
}

// ---- session transcoders ----

uint32_t convertWith(TranscoderImpl* impl, const void* source, size_t bytes, void* target,
                     size_t capacity, size_t* written) {
  Host::State& s = hostState();
  if (written) *written = 0;
  if (!impl || !impl->codec) return statusTranscodeFailed;
  if (s.countdown(s.failTranscoderAt)) return statusTranscodeFailed;
  size_t n = 0;
  uint32_t rc = impl->codec->convert(source, bytes, target, capacity, &n);
  if (written) *written = n;
  return rc;
}

uint32_t sessionConvertImpl(HostTranscoder* face, const void* source, size_t bytes, void* target,
                            size_t capacity, size_t* written, ConversionState*) {
  return convertWith(implOf<TranscoderImpl>(face), source, bytes, target, capacity, written);
}

uint32_t decoderConvertImpl(HostTranscoder* face, const void* source, size_t bytes, void* target,
                            size_t capacity, size_t* written, ConversionState*) {
  return convertWith(implOf<TranscoderImpl>(face), source, bytes, target, capacity, written);
}

}  // namespace

// Unwritten bytes are 0xCD so that a read of them shows; past the first 64 KiB a block is left
// as it comes, as filling a reply buffer of megabytes costs more than the read that fills it.
constexpr size_t fillBytes = 65536;

void fillFresh(void* block, size_t from, size_t to, bool zeroFill) {
  if (zeroFill) {
    std::memset(static_cast<char*>(block) + from, 0, to - from);
  } else if (fillsFreshBlocks && from < fillBytes) {
    std::memset(static_cast<char*>(block) + from, 0xCD, std::min(to, fillBytes) - from);
  }
}

// ---- large blocks ----
//
// A reply grows by doubling from 64 KiB, and a long read asks for one reply after another.
// The allocator copies a heap block on each growth, and maps a block of tens of megabytes
// afresh for every reply, page fault by page fault. So blocks of a megabyte, and blocks that
// grow past 128 KiB, are mapped here: with room of at least 2 MiB (address space only: a page
// counts once it is touched), grown by remapping or into a kept mapping rather than copied at
// each step, and advised for huge pages from their first 2 MiB. Small pages cost a fault
// each, and on a virtual machine that shadows page tables that is about 2.5 ms a megabyte,
// against 0.1 to 1.6 ms in huge pages. The last few freed mappings are kept for the next
// blocks, so that the next reply lands in memory already touched. Smaller blocks stay in the
// heap, which serves them without a system call. Sanitizer builds leave every block to the
// allocator, whose checks see only its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool mapsLargeBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool mapsLargeBlocks = false;
#else
constexpr bool mapsLargeBlocks = true;
#endif
#else
constexpr bool mapsLargeBlocks = true;
#endif

namespace {

constexpr size_t largeBlockBytes = size_t{1} << 20;   // from here a new block is mapped
constexpr size_t growingBlockBytes = size_t{128} << 10;  // and a block that grows to this
constexpr size_t leastRoom = size_t{2} << 20;         // a mapping's room, and its grain
constexpr size_t keptMappings = 4;
constexpr size_t keptBytesLimit = size_t{256} << 20;
// A new block takes a kept mapping at most this many times its room, so that a small block
// does not hold the mapping of the last large reply.
constexpr size_t keptFitFactor = 4;

struct Mapping {
  void* at;
  size_t bytes;
};

// Freed mappings waiting for the next blocks.
std::mutex keptLock;
Mapping kept[keptMappings];
size_t keptCount = 0;

size_t roomFor(size_t size) {
  return size <= leastRoom ? leastRoom : (size + leastRoom - 1) / leastRoom * leastRoom;
}

// Every mapping holds at least leastRoom, one huge page.
void advise(void* at, size_t bytes) {
#ifdef MADV_HUGEPAGE
  ::madvise(at, bytes, MADV_HUGEPAGE);
#else
  (void)at;
  (void)bytes;
#endif
}

// The smallest kept mapping that holds bytes and at most largest; {NULL, 0} when none.
Mapping takeKept(size_t bytes, size_t largest) {
  std::lock_guard<std::mutex> hold(keptLock);
  size_t best = keptCount;
  for (size_t i = 0; i < keptCount; ++i)
    if (kept[i].bytes >= bytes && kept[i].bytes <= largest &&
        (best == keptCount || kept[i].bytes < kept[best].bytes))
      best = i;
  if (best == keptCount) return {nullptr, 0};
  const Mapping m = kept[best];
  kept[best] = kept[--keptCount];
  return m;
}

// A mapping of at least size bytes; *fresh when it was never used (its bytes are zero).
Mapping takeMapping(size_t size, bool* fresh) {
  const size_t bytes = roomFor(size);
  Mapping m = takeKept(bytes, keptFitFactor * bytes);
  *fresh = m.at == nullptr;
  if (m.at) return m;
  void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return {nullptr, 0};
  advise(at, bytes);
  return {at, bytes};
}

void giveMapping(Mapping m) {
  {
    std::lock_guard<std::mutex> hold(keptLock);
    size_t keptBytes = m.bytes;
    for (size_t i = 0; i < keptCount; ++i) keptBytes += kept[i].bytes;
    if (keptCount < keptMappings && keptBytes <= keptBytesLimit) {
      kept[keptCount++] = m;
      return;
    }
  }
  ::munmap(m.at, m.bytes);
}

}  // namespace

void* BlockStore::allocate(size_t size, bool zeroFill) {
  if (mapsLargeBlocks && size >= largeBlockBytes) {
    bool fresh = false;
    const Mapping m = takeMapping(size, &fresh);
    if (!m.at) return nullptr;
    if (!fresh || !zeroFill) fillFresh(m.at, 0, size, zeroFill);
    blocks[m.at] = Block{size, m.bytes};
    return m.at;
  }
  void* block = std::malloc(size ? size : 1);
  if (!block) return nullptr;
  fillFresh(block, 0, size, zeroFill);
  blocks[block] = Block{size, 0};
  return block;
}

void BlockStore::free(void* block, const Block& b) {
  if (b.mapped)
    giveMapping({block, b.mapped});
  else
    std::free(block);
}

bool BlockStore::release(void* block) {
  auto it = blocks.find(block);
  if (it == blocks.end()) return false;
  const Block b = it->second;
  blocks.erase(it);
  free(block, b);
  return true;
}

void* BlockStore::reallocate(void* block, size_t size, bool zeroFill, bool* known) {
  *known = true;
  if (!block) return allocate(size, zeroFill);
  auto it = blocks.find(block);
  if (it == blocks.end()) {
    *known = false;
    return nullptr;
  }
  const Block old = it->second;
  void* grown = nullptr;
  size_t mapped = 0;
  if (old.mapped && size <= old.mapped) {  // within its room
    grown = block;
    mapped = old.mapped;
  } else if (old.mapped) {
    // A kept mapping that holds the new size costs one copy and no faults; else the block's
    // own mapping grows, its pages moved, not copied.
    const size_t bytes = roomFor(size);
    const Mapping m = takeKept(bytes, SIZE_MAX);
    if (m.at) {
      std::memcpy(m.at, block, old.size);
      giveMapping({block, old.mapped});
      grown = m.at;
      mapped = m.bytes;
    } else {
      grown = ::mremap(block, old.mapped, bytes, MREMAP_MAYMOVE);
      if (grown == MAP_FAILED) return nullptr;
      advise(grown, bytes);
      mapped = bytes;
    }
  } else if (mapsLargeBlocks && size >= growingBlockBytes) {
    // Out of the heap into a mapping: the one copy of this block.
    bool fresh = false;
    const Mapping m = takeMapping(size, &fresh);
    if (!m.at) return nullptr;
    std::memcpy(m.at, block, std::min(old.size, size));
    std::free(block);
    grown = m.at;
    mapped = m.bytes;
  } else {
    grown = std::realloc(block, size ? size : 1);
    if (!grown) return nullptr;
  }
  blocks.erase(it);
  // A kept mapping may hold bytes of its own past the old size: zero fill writes over them.
  if (size > old.size) fillFresh(grown, old.size, size, zeroFill);
  blocks[grown] = Block{size, mapped};
  return grown;
}

BlockStore::~BlockStore() {
  for (auto& [block, b] : blocks) free(block, b);
}

void installObjects(Host::State& s) {
  if (!s.defaultJournal) {
    s.defaultJournal = std::make_unique<JournalImpl>();
    fillJournal(*s.defaultJournal, "default journal", false);
  }
  HostKernel& k = s.kernel.face;
  s.kernel.impl = &s;
  setMethod<kernelCreateJournal>(k, &createJournalImpl);
  setMethod<kernelCreatePool>(k, &createPoolImpl);
  setMethod<kernelLoadExtension>(k, &loadExtensionImpl);
  setMethod<kernelCurrentThread>(k, &currentThreadImpl);
  setMethod<kernelFormat>(k, &kernelFormatImpl);
  setWord<kernelDefaultJournal>(k, &s.defaultJournal->cell.face);
  setWord<kernelNls>(k, s.nlsPresent ? &s.nls.face : nullptr);
  setWord<kernelMainThread>(k, s.threadMode == ThreadMode::none ? nullptr : &s.mainThread.cell.face);

  HostNls& n = s.nls.face;
  s.nls.impl = &s;
  setWord<nlsKernel>(n, &k);
  setMethod<nlsEncodingInfo>(n, &encodingInfoImpl);
  setMethod<nlsCreateDecoder>(n, &createDecoderImpl);
  setMethod<nlsUpcaseChar>(n, &upcaseCharImpl);
  setMethod<nlsLowcaseChar>(n, &lowcaseCharImpl);
  setMethod<nlsCharClass>(n, &charClassImpl);
  setWord<nlsNumberConverter>(n, &s.numberConverter);
  setMethod<numberToInt32>(s.numberConverter, &toInt32Impl);
  setMethod<numberToDouble>(s.numberConverter, &toDoubleImpl);
  setMethod<numberJsonInteger>(s.numberConverter, &jsonIntegerImpl);
  setMethod<numberJsonDouble>(s.numberConverter, &jsonDoubleImpl);

  for (ThreadImpl* t : {&s.currentThread, &s.mainThread}) {
    t->cell.impl = t;
    setMethod<threadWaitMethod>(t->cell.face, &threadWaitImpl);
  }
  for (TranscoderImpl* t : {s.toWide.get(), s.toSession.get()}) {
    if (!t) continue;
    t->cell.impl = t;
    setMethod<transcoderConvert>(t->cell.face, &sessionConvertImpl);
  }
}

void releaseObjects(Host::State& s) {
  s.pools.clear();
  s.kernelPools.clear();
  s.journals.clear();
  s.decoders.clear();
}

}  // namespace zov
