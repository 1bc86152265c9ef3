// The host's side of the engine interface: the records it builds for each engine routine, the
// order in which it calls them, and the rows of an open table read back from its observation.
#include "zovhost/driver.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Needs a compiler with GCC's target attributes and cpu builtins on x86-64. The build itself need
// not enable AVX2, because the choice among the scans is made at run time in textLength.
#define ZOV_WIDE_BLANK_SCAN 1
#endif

#include "host/services.h"
#include "zovhost/host.h"
#include "zovhost/state.h"
#include "zovhost/widebytes.h"

namespace zov {
namespace {

// The top bit marks the codes report() issues. An answer such as 0x801 (end of rows) or 0x403809
// (no such member) lacks it and goes back to the caller silently.
constexpr uint32_t noteFlag = 0x80000000u;

// Leaves no terminator: "x" in an 8-byte field becomes x and seven blanks, and text longer than
// the field is cut at width.
void blankPadded(const std::string& text, char* field, size_t width) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(text.size(), width));
}

// A null text counts as empty. For text of blanks only, find_last_not_of answers npos, and npos +
// 1 wraps to 0, so the result is empty.
std::string trimmed(const char* text, size_t length) {
  std::string s(text ? text : "", text ? length : 0);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

std::string upper(std::string s) {
  // The cast to unsigned char comes first because toupper is undefined for the negative values a
  // plain char can hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The open's pool, made as the engines make theirs. Our choice (host/gaps.h).
constexpr int32_t openPoolBlock = 1024;
constexpr uint32_t openPoolFlags = 0x8002;

// Looks the pointer up without following it, so it may be asked about a pool that has already been
// deleted.
bool poolAlive(HostPool* pool) { return pool && hostState().pools.count(pool) != 0; }

// Copies each string out of the descriptor, so the column stays readable after close() has ended
// the pool. A null name, format or label becomes an empty string.
TableColumn columnOf(const NameDesc& d, const VariableMapEntry& map) {
  TableColumn c;
  c.number = d.columnNumber;
  if (d.name) c.name.assign(d.name, d.nameLength);
  c.type = d.type;
  // For a long value this counts characters, not bytes in the row; longBytes is the limit that
  // viewValue applies.
  c.length = d.type == nameTypeLong ? d.longMaxChars : d.length;
  if (d.format) c.format.assign(d.format, d.formatNameLength);
  c.formatWidth = d.formatWidth;
  c.formatDecimals = d.formatDecimals;
  if (d.label) c.label.assign(d.label, d.labelLength);
  c.timeClass = d.timeClass;
  c.rowOffset = d.rowOffset;
  c.longSlotOffset = d.longSlotOffset;
  c.longBytes = d.longBytes;
  c.longKind = d.longKind;
  c.wanted = (map.flags & varMapUnwanted) == 0;
  return c;
}

// Bytes of the row a column's value occupies, its long value's length field included.
uint32_t slotEnd(const TableColumn& c) {
  // A long value takes two places in the row, an 8-byte pointer and a length field, and the
  // farther end counts. With rowOffset 16, longSlotOffset 24 and longKind 4 that is max(24, 28) =
  // 28.
  if (c.type == nameTypeLong) return std::max(c.rowOffset + 8, c.longSlotOffset + c.longKind);
  return c.rowOffset + (c.type == nameTypeNumeric ? 8 : c.length);
}

}  // namespace

// Both vector and slot index the host's tables directly, so they must lie inside them. The busy
// byte belongs to the whole vector, not to the one slot.
void* hostServiceFunction(Host& host, uint32_t vector, uint32_t slot, uint8_t** busy) {
  auto* vectors = static_cast<void***>(host.context()->words[ctxServiceVectors]);
  *busy = static_cast<uint8_t*>(host.context()->words[ctxBusyBytes]) + vector;
  return vectors[vector][slot];
}

namespace {
// The length of a padded field without its trailing blanks; a wide field padded far past a
// short text is stepped over eight blanks at a time.
size_t unpaddedLength(const char* text, size_t length) {
#if defined(__SSE2__)
  // Sixteen at a time first: the last of them that is no blank ends the text.
  const __m128i blanks = _mm_set1_epi8(' ');
  while (length >= 32) {  // a field padded far: thirty-two blanks a step while they last
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + length - 16));
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + length - 32));
    // The mask is 0xFFFF only if both halves are blank at every position. Otherwise the loop stops
    // with length unchanged and the 16-byte loop finds the exact end.
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(high, blanks), _mm_cmpeq_epi8(low, blanks));
    if (_mm_movemask_epi8(both) != 0xFFFF) break;
    length -= 32;
  }
  while (length >= 16) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + length - 16));
    // Inverting turns the blank bits into text bits, and the mask drops the upper half that the
    // inversion has set.
    const unsigned text16 = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(units, blanks))) & 0xFFFFu;
    // The highest set bit is the last byte that is no blank. For "ABC" and 13 blanks text16 is 7,
    // clz gives 29, and 0 + (31 - 29) + 1 = 3. The test for zero must come first, as clz of 0 is
    // undefined.
    if (text16) return length - 16 + static_cast<size_t>(31 - __builtin_clz(text16)) + 1;
    length -= 16;
  }
#endif
  constexpr uint64_t eightBlanks = 0x2020202020202020ull;
  // Takes what the 16-byte loop left, or the whole field where SSE2 is not built in. All eight
  // bytes of the pattern are alike, so byte order does not matter. An all-blank field ends at
  // length 0.
  while (length >= 8) {
    uint64_t word;
    std::memcpy(&word, text + length - 8, sizeof word);
    if (word != eightBlanks) break;
    length -= 8;
  }
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

#if defined(ZOV_WIDE_BLANK_SCAN)
// The same with 32 bytes a compare where the processor has them: the value columns of a
// table are thousands of blanks wide around a short text, and each row is scanned whole.
__attribute__((target("avx2"))) unsigned blankBits32(const char* at) {
  // An unaligned load, since a column may start at any offset in the row.
  const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i blanks = _mm256_set1_epi8(' ');
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(units, blanks)));
}

// May run only after the processor has been found to have AVX2, because the whole function is
// compiled for it. It gives the same length as unpaddedLength.
__attribute__((target("avx2"))) size_t unpaddedLengthAvx2(const char* text, size_t length) {
  while (length >= 128) {
    const char* at = text + length - 128;
    // The AND of the four masks keeps all its bits only if all 128 bytes are blank; one other byte
    // ends the coarse steps, and the 32-byte loop then locates it.
    if ((blankBits32(at) & blankBits32(at + 32) & blankBits32(at + 64) & blankBits32(at + 96)) !=
        0xFFFFFFFFu)
      break;
    length -= 128;
  }
  while (length >= 32) {
    const unsigned text32 = ~blankBits32(text + length - 32);
    // If the last byte that is no blank is at index 4 of this block, clz gives 27 and the block
    // adds 31 - 27 + 1 = 5 bytes.
    if (text32) return length - 32 + static_cast<size_t>(31 - __builtin_clz(text32)) + 1;
    length -= 32;
  }
  // Fewer than 32 bytes are left here, and the narrower scan finishes them.
  return unpaddedLength(text, length);
}

// Asked once, when the program's statics are initialised, so that a text column costs only a test
// of this flag.
const bool blankScanAvx2 = __builtin_cpu_supports("avx2");
#endif

// Takes the widest scan the processor has. The length must not depend on which one runs, or the
// same row would read differently on different machines.
size_t textLength(const char* text, size_t length) {
#if defined(ZOV_WIDE_BLANK_SCAN)
  if (haveWideBytes()) return unpaddedLength64(text, length);
  if (blankScanAvx2) return unpaddedLengthAvx2(text, length);
#endif
  return unpaddedLength(text, length);
}
}  // namespace

// Does no bounds check of its own: the column must lie inside the row, which is what inRow()
// tells. The view borrows its text and copies nothing.
ValueView viewValue(const TableColumn& column, const unsigned char* row) {
  ValueView view;
  const unsigned char* slot = row + column.rowOffset;
  if (column.type == nameTypeNumeric) {
    double value;
    // Copied rather than read through a cast pointer, because the slot need not be aligned for a
    // double.
    std::memcpy(&value, slot, sizeof value);
    if (std::isfinite(value)) {  // the host's missing value is among the others
      view.kind = ValueView::isNumber;
      view.number = value;
    }
    return view;
  }
  view.kind = ValueView::isText;
  const char* text = reinterpret_cast<const char*>(slot);
  size_t length = column.length;
  if (column.type == nameTypeLong) {
    // The slot of a long value holds a pointer to the text, not the text itself.
    std::memcpy(&text, slot, sizeof text);
    int64_t n64 = 0;
    const unsigned char* field = row + column.longSlotOffset;
    // The length field is signed and 2, 4 or 8 bytes wide; any longKind other than 2 or 8 is read
    // as 4 bytes. Widening to 64 bits keeps the sign for the clamp below.
    if (column.longKind == 2) {
      int16_t n;
      std::memcpy(&n, field, 2);
      n64 = n;
    } else if (column.longKind == 8) {
      std::memcpy(&n64, field, 8);
    } else {
      int32_t n;
      std::memcpy(&n, field, 4);
      n64 = n;
    }
    // With longBytes 200, a length field of 250 gives 200 and one of -1 gives 0. A null pointer
    // gives an empty text. Trailing blanks of a long value are kept, unlike those of a fixed
    // column.
    length = text ? static_cast<size_t>(std::clamp<int64_t>(n64, 0, column.longBytes)) : 0;
  } else {
    // A field of blanks only comes out as a text of length 0, not as missing.
    length = textLength(text, length);
  }
  view.text = text;
  view.length = length;
  return view;
}

// Into the row's own value, so that a text column keeps its string from row to row.
void decodeValue(const TableColumn& column, const unsigned char* row, TableValue* out) {
  const ValueView view = viewValue(column, row);
  if (view.kind == ValueView::isNumber) {
    *out = view.number;
  } else if (view.kind == ValueView::isMissing) {
    *out = std::monostate{};
  } else {
    // get_if answers null when the value is a number or missing, and only then is a new string
    // made. Otherwise assign() reuses the storage of the row before.
    auto* kept = std::get_if<std::string>(out);
    if (!kept) kept = &out->emplace<std::string>();
    kept->assign(view.text, view.length);
  }
}

EngineDriver::EngineDriver(Host& host) : host_(host) {}

EngineDriver::~EngineDriver() { terminate(); }

namespace {
// What the host does with a slot the engine left empty: answers "unsupported" for it.
template <class Fn>
struct EmptySlot;
// Takes the function pointer type apart so that answer() has exactly the signature the caller
// expects. Only routines that return uint32_t match; another return type does not compile.
template <class... Args>
struct EmptySlot<uint32_t (*)(Args...)> {
  static uint32_t answer(Args...) { return statusUnsupported; }
};
}  // namespace

// Never answers null, even before a start when there is no vector, so callers call the result
// unchecked. Fn must be the slot's true type, since the cast cannot verify it.
template <class Fn>
Fn EngineDriver::routine(EngineSlot slot) const {
  void* routine = vector_ ? vector_->slots[static_cast<int>(slot)] : nullptr;
  return routine ? reinterpret_cast<Fn>(routine) : &EmptySlot<Fn>::answer;
}

// Hands the code back so that a caller can return it in the same statement. Each call with a
// failure code issues it again, so a code should pass through here once.
uint32_t EngineDriver::report(uint32_t code) {
  if (code & noteFlag) callService<hostIssueStatus>(host_, 0, code);
  return code;
}

// On an engine already started this answers 0 and ignores both arguments.
uint32_t EngineDriver::start(const std::string& module, bool withBridge) {
  if (started()) return 0;
  uint32_t rc = host_.loadModule(module, 1, &module_);
  if (rc != 0) return rc;
  void* entry = nullptr;
  rc = host_.moduleEntry(module_, &entry);
  if (rc == 0) {
    EngineRegistration registration{};
    int32_t status = withBridge ? 0 : engineStartNoBridge;
    // Points at a local, so it is good only until the entry returns.
    registration.status = &status;
    rc = reinterpret_cast<EngineEntryFn>(entry)(nullptr, &registration);
    vector_ = registration.vector;
    // started() tests instance_, so it is set only when the entry succeeded.
    instance_ = rc == 0 ? registration.instance : nullptr;
    attributes_ = registration.attributes;
  }
  // Reached when the module was loaded but its entry was not found or failed. Everything taken
  // from the registration is dropped along with the module, leaving the driver ready for another
  // start.
  if (rc != 0) {
    host_.unloadModule(module_);
    module_ = nullptr;
    vector_ = nullptr;
    attributes_ = nullptr;
    return report(rc);
  }
  return 0;
}

size_t EngineDriver::memberNameLimit() const {
  constexpr size_t longest = 32767;  // MemberRequest::longNameLength
  // The attribute record's limit counts only when it is there, long names are off and it is not 0.
  // A limit of 32 gives 32 with the flag clear and 32767 with it set.
  if (!attributes_ || (attributes_->flags48 & attrFlagLongNames) || attributes_->nameLimit26 == 0)
    return longest;
  return attributes_->nameLimit26;
}

// module_ stays null, which is how terminate() knows not to unload. There is no attribute record
// either, so memberNameLimit() answers its longest.
void EngineDriver::attach(EngineVector* vector, void* instance) {
  if (started()) return;
  vector_ = vector;
  instance_ = instance;
}

uint32_t EngineDriver::terminate() {
  if (!started()) return 0;
  // The host closes its tables and deassigns its libraries before it ends the engine.
  closeTables(nullptr);
  while (!assigned_.empty()) deassign(assigned_.back());
  // Runs while the module is still loaded, since the routine's code lies in it.
  uint32_t rc = routine<YhetermFn>(EngineSlot::yheterm)(instance_);
  instance_ = nullptr;
  vector_ = nullptr;
  attributes_ = nullptr;
  if (module_) host_.unloadModule(module_);
  module_ = nullptr;
  return report(rc);
}

// Asks the host for the library's identity each time instead of keeping a copy in the driver.
LibrefRequest EngineDriver::librefRequest(const std::string& libref) {
  LibrefRequest request{};
  blankPadded(libref, request.librefName, sizeof request.librefName);
  request.librefId = host_.defineLibrary(libref)->identity;
  return request;
}

// Fills the short name for every member, cut to its field if need be, and adds the long name only
// when the field cannot hold it all.
void EngineDriver::fillMemberRequest(const std::string& libref, const std::string& member,
                                     MemberRequest* out) {
  *out = MemberRequest{};
  LibrefRequest request = librefRequest(libref);
  std::memcpy(out->librefName, request.librefName, 8);
  out->librefId = request.librefId;
  size_t shortLength = std::min<size_t>(member.size(), sizeof out->memberName);
  out->memberNameLength = static_cast<int16_t>(shortLength);
  blankPadded(member, out->memberName, sizeof out->memberName);
  if (member.size() > sizeof out->memberName) {
    // Borrowed, not copied. That is why open() passes the table's own memberName_, which lives as
    // long as the request.
    out->longName = member.data();
    // The length field is 16 bits and signed, so 32767 is the most it can carry.
    out->longNameLength = static_cast<int16_t>(std::min<size_t>(member.size(), 32767));
    out->flags |= memberHasLongName;
  }
  std::memcpy(out->memberType, "DATA    ", 8);
}

uint32_t EngineDriver::assign(const std::string& libref, const std::string& path,
                              const std::string& options, std::string* shown) {
  if (!started()) return statusAssignFailed;
  OptionNode* list = nullptr;
  void* text = host_.makeOptionText(options);
  auto yhelpar = routine<YhelparFn>(EngineSlot::yhelpar);
  while (!host_.optionTextAtEnd(text)) {
    uint32_t used = 0;
    // Takes one option per call and adds it to list; used says how much text it consumed.
    uint32_t rc = yhelpar(nullptr, nullptr, text, &used, &list);
    if (rc != 0) {
      // The list is the host's: it goes with the statement.
      if (list) callService<hostPoolDelete>(host_, list->pool);
      return report(rc);
    }
    // Without this stop, a call that consumes nothing would repeat forever on the same text.
    if (used == 0) break;
    host_.advanceOptionText(text, static_cast<int32_t>(used));
  }

  // Noted before the engine is called, so that assigning a libref again does not list it twice.
  bool known = std::find(assigned_.begin(), assigned_.end(), libref) != assigned_.end();
  LibrefRequest request = librefRequest(libref);
  const char* physical = path.empty() ? nullptr : path.c_str();
  uint32_t length = static_cast<uint32_t>(path.size());
  uint32_t flags = 0;
  // The path and its length go by address because the engine may put its own physical name in
  // their place, which is what shown receives.
  uint32_t rc = routine<YhelasgFn>(EngineSlot::yhelasg)(instance_, &request, nullptr, &physical, &length,
                                                       list, &flags);
  if (rc != 0) {
    // A failed assignment releases the library, a reused one too.
    assigned_.erase(std::remove(assigned_.begin(), assigned_.end(), libref), assigned_.end());
    host_.dropLibrary(libref);
    return report(rc);
  }
  if (shown) *shown = physical ? std::string(physical, length) : std::string();
  if (!known) assigned_.push_back(libref);
  return 0;
}

uint32_t EngineDriver::deassign(const std::string& libref) {
  if (!started()) return statusAssignFailed;
  // Comes before yheldas, so that each table's yoeclos runs while its library is still assigned.
  closeTables(&libref);
  LibrefRequest request = librefRequest(libref);
  uint32_t rc = routine<YheldasFn>(EngineSlot::yheldas)(instance_, &request);
  assigned_.erase(std::remove(assigned_.begin(), assigned_.end(), libref), assigned_.end());
  host_.dropLibrary(libref);
  return report(rc);
}

uint32_t EngineDriver::listDirectory(const std::string& libref, Listing* listing) {
  *listing = Listing{};
  if (!started()) return statusNotEngineLibrary;
  LibrefRequest request = librefRequest(libref);
  void* handle = nullptr;
  MemberAttribute* descriptions = nullptr;
  DirectoryRequest directory{&request, &handle, &descriptions};
  uint32_t rc = routine<YdedopnFn>(EngineSlot::ydedopn)(instance_, &directory);
  // The open answers a code of its own for success, not 0. Any other code ends the listing here,
  // with no rows read and no ydedcls call.
  if (rc != statusListingOpened) return report(rc);
  for (const MemberAttribute* d = descriptions; d; d = d->next)
    listing->labels.push_back(trimmed(d->text, d->textLength));

  auto ydedrd = routine<YdedrdFn>(EngineSlot::ydedrd);
  for (;;) {
    MemberName name{};
    char type[8];
    MemberAttribute* values = nullptr;
    rc = ydedrd(handle, &name, type, &values);
    if (rc != 0) break;
    ListedMember member;
    // The name's length is held to the size of its field, so a larger count cannot read past it.
    member.name.assign(name.name, std::min<size_t>(name.length, sizeof name.name));
    member.type.assign(type, 8);
    for (const MemberAttribute* v = values; v; v = v->next)
      member.attributes.push_back(trimmed(v->text, v->textLength));
    listing->members.push_back(std::move(member));
  }
  // Reaching the end is the normal way out and becomes 0. After a failure the members read so far
  // stay in the listing, and the directory is closed in both cases.
  if (rc == statusEndOfFile) rc = 0;
  report(rc);
  routine<YdedclsFn>(EngineSlot::ydedcls)(handle);
  return rc;
}

uint32_t EngineDriver::exists(const std::string& libref, const std::string& member) {
  if (!started()) return statusNotEngineLibrary;
  MemberRequest request;
  fillMemberRequest(libref, member, &request);
  return report(routine<YdexistFn>(EngineSlot::ydexist)(instance_, &request));
}

uint32_t EngineDriver::remove(const std::string& libref, const std::string& member) {
  if (!started()) return statusNoConnection;
  MemberRequest request;
  fillMemberRequest(libref, member, &request);
  MemberDeleteRequest del{&request};
  return report(routine<YdedelFn>(EngineSlot::ydedel)(instance_, &del));
}

uint32_t EngineDriver::rename(const std::string& libref, const std::string& member,
                              const std::string& newName) {
  if (!started()) return statusNoConnection;
  MemberRequest oldRequest, newRequest;
  fillMemberRequest(libref, member, &oldRequest);
  // Each request may point into its own name string, and both strings outlive the call.
  fillMemberRequest(libref, newName, &newRequest);
  MemberRenameRequest request{&oldRequest, &newRequest};
  return report(routine<YdernmFn>(EngineSlot::ydernm)(instance_, &request));
}

void EngineDriver::closeTables(const std::string* libref) {
  // Walks a copy, because close() takes the table out of tables_ and would upset a loop over the
  // list itself.
  for (OpenedTable* t : std::vector<OpenedTable*>(tables_))
    if (!libref || t->libref() == *libref) t->close();
}

uint32_t EngineDriver::open(const std::string& libref, const std::string& member,
                            const OpenRequest& how, std::unique_ptr<OpenedTable>* table) {
  // Closes whatever table the caller's pointer still held, before anything new is opened.
  table->reset();
  if (!started()) return statusNoConnection;
  auto t = std::make_unique<OpenedTable>(OpenedTable::Key{}, *this, libref);
  t->memberName_ = member;
  fillMemberRequest(libref, t->memberName_, &t->member_);
  t->member_.openMode = how.mode | (how.quiet ? openQuiet : 0u);
  // Held in upper case to match selectColumn, which raises the offered name before comparing.
  for (const std::string& name : how.deselect) t->deselect_.push_back(upper(name));
  // One pool serves both the member request and the open record. Until pool_ is set further down,
  // each failing path must delete it by hand, as the table's destructor sees a closed table and
  // does nothing.
  HostPool* pool = callService<hostPoolCreate>(host_, 0, openPoolBlock, openPoolFlags);
  if (!pool) return report(statusOutOfMemory);
  t->member_.pool = pool;
  t->record_.pool = pool;
  if (how.longCharColumns) t->record_.flags824 |= openLongCharColumns;

  // The member reference's options, one at a time, as the host's parser hands them over.
  uint32_t rc = 0;
  if (!how.options.empty()) {
    void* text = host_.makeOptionText(how.options);
    auto yoepars = routine<YoeparsFn>(EngineSlot::yoepars);
    while (rc == 0 && !host_.optionTextAtEnd(text)) {
      uint32_t used = 0;
      rc = yoepars(nullptr, nullptr, text, &used, &t->member_);
      if (rc == 0 && used == 0) break;
      if (rc == 0) host_.advanceOptionText(text, static_cast<int32_t>(used));
    }
  }
  // The options have a pool of their own. It is noted before yoeopen, since the engine may end it
  // during that call.
  HostPool* listPool = t->member_.options ? t->member_.options->pool : nullptr;
  if (rc != 0) {
    // The list is still the host's: it goes with the statement.
    if (listPool) callService<hostPoolDelete>(host_, listPool);
    callService<hostPoolDelete>(host_, pool);
    return report(rc);
  }

  rc = routine<YoeopenFn>(EngineSlot::yoeopen)(instance_, &t->record_, &t->member_, nullptr);
  if (rc != 0) {
    // Once yoeopen ran the list is the engine's; one that did not serve the request left it.
    if (rc == statusUnsupported && poolAlive(listPool)) callService<hostPoolDelete>(host_, listPool);
    callService<hostPoolDelete>(host_, pool);
    return report(rc);
  }
  // From here isOpen() is true, and destroying the table calls yoeclos and ends the pool.
  t->pool_ = pool;
  // The open record keeps the address of this storage, so the map must not be resized while the
  // table is open.
  t->map_.assign(t->variableCount(), VariableMapEntry{});
  t->record_.variableMap = t->map_.data();
  tables_.push_back(t.get());
  *table = std::move(t);
  return 0;
}

// ---- OpenedTable ---------------------------------------------------------------------------

OpenedTable::~OpenedTable() { close(); }

uint32_t OpenedTable::variableCount() const {
  // 0xFFFFFFFF means the count is unknown. It becomes 0, so the map is left empty and not sized to
  // four billion entries.
  return record_.variableCount == 0xFFFFFFFFu ? 0 : record_.variableCount;
}

std::string OpenedTable::dataSetType() const { return std::string(record_.dataSetType, 8); }

std::string OpenedTable::label() const {
  return trimmed(record_.label, std::min<size_t>(record_.labelLength, sizeof record_.label));
}

// Called by yveprjl for the columns it offers, with the table as context. The name is recorded
// even when its number falls outside the map and the answer is -1.
int32_t OpenedTable::selectColumn(void* context, const char* name, int32_t nameLength,
                                  VariableMapEntry*, int32_t columnNumber) {
  auto* t = static_cast<OpenedTable*>(context);
  std::string shown(name ? name : "", name && nameLength > 0 ? nameLength : 0);
  t->offered_.push_back(shown);
  if (columnNumber < 1 || static_cast<size_t>(columnNumber) > t->map_.size()) return -1;
  // With "value" deselected, an offered "Value" is raised to "VALUE", matches and is marked.
  // Numbers start at 1, so column 1 is map entry 0.
  if (std::find(t->deselect_.begin(), t->deselect_.end(), upper(shown)) != t->deselect_.end())
    t->map_[columnNumber - 1].flags |= varMapUnwanted;
  return 0;
}

uint32_t OpenedTable::describe() {
  if (!isOpen()) return statusNoConnection;
  // Cleared first, so that a failing call leaves no columns from an earlier describe().
  offered_.clear();
  columns_.clear();
  inRow_.clear();
  // The order matters: the selection marks the map, then yveprje gives the row length, and a
  // failure skips the later calls.
  uint32_t rc = driver_.routine<YveprjlFn>(EngineSlot::yveprjl)(&record_, &selectColumn, this);
  if (rc == 0) rc = driver_.routine<YveprjeFn>(EngineSlot::yveprje)(&record_, &rowLength_);
  if (rc == 0) rc = driver_.routine<YveprjdFn>(EngineSlot::yveprjd)(nullptr);
  if (rc != 0) return driver_.report(rc);
  if (!record_.descriptors) return 0;
  // Entries without a descriptor are skipped, so a position in columns_ can differ from the column
  // number less one.
  for (uint32_t i = 0; i < map_.size(); ++i)
    if (const NameDesc* d = record_.descriptors[i]) columns_.push_back(columnOf(*d, map_[i]));
  // A value outside the row the engine said it delivers is not read.
  for (const TableColumn& c : columns_) inRow_.push_back(c.wanted && slotEnd(c) <= rowLength_);
  return 0;
}

uint32_t OpenedTable::readInPlace() {
  // Dropped before the read, so that after the end or a failure inRow() answers false for every
  // column.
  observation_ = nullptr;
  if (!isOpen()) return statusNoConnection;
  HostGetRequest request{};
  request.open = &record_;
  request.op = XO_GETSEQ;
  uint32_t rc = driver_.routine<YoegetFn>(EngineSlot::yoeget)(&request);
  if (rc != 0) return driver_.report(rc);
  observation_ = static_cast<const unsigned char*>(request.observation);
  return 0;
}

uint32_t OpenedTable::read(TableRow* row) {
  uint32_t rc = readInPlace();
  if (rc != 0) {
    // The end of the rows empties the row just as a failure does; readInPlace() has already
    // reported the code.
    row->clear();
    return rc;
  }
  // Keeps the values already there, which lets decodeValue reuse their strings.
  row->resize(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (inRow(i))
      decodeValue(columns_[i], observation_, &(*row)[i]);
    else
      (*row)[i] = std::monostate{};
  }
  return 0;
}

uint32_t OpenedTable::point(PointOp op) {
  if (!isOpen()) return statusNoConnection;
  HostPointRequest request{};
  request.open = &record_;
  request.op = op;
  return driver_.report(driver_.routine<YoepntFn>(EngineSlot::yoepnt)(&request));
}

// The buffer goes to the engine untouched, so it must be what the op expects.
uint32_t OpenedTable::info(int32_t op, void* buffer) {
  if (!isOpen()) return statusNoConnection;
  return driver_.report(driver_.routine<YoeinfoFn>(EngineSlot::yoeinfo)(&record_, op, buffer));
}

uint32_t OpenedTable::infoSize(uint64_t* out) {
  if (!isOpen()) return statusNoConnection;
  return driver_.report(driver_.routine<YoeinfsFn>(EngineSlot::yoeinfs)(&record_, out));
}

uint32_t OpenedTable::infoRelease() {
  if (!isOpen()) return statusNoConnection;
  return driver_.report(driver_.routine<YoeinfrFn>(EngineSlot::yoeinfr)(&record_));
}

// A second call answers 0 and does nothing, so an explicit close and the destructor can both run.
uint32_t OpenedTable::close(uint32_t closeMode) {
  if (!isOpen()) return 0;
  // Comes before the pool is deleted, as the engine may still need what it keeps there. The pool
  // goes even if this call fails.
  uint32_t rc = driver_.routine<YoeclosFn>(EngineSlot::yoeclos)(&record_, closeMode);
  // Everything the engine kept for the open lives in its pool, which the host ends.
  callService<hostPoolDelete>(driver_.host_, pool_);
  pool_ = nullptr;
  // These pointed to what the engine kept for the open. The columns are copies and stay readable.
  record_.descriptors = nullptr;
  record_.handle = nullptr;
  auto& tables = driver_.tables_;
  tables.erase(std::remove(tables.begin(), tables.end(), this), tables.end());
  return driver_.report(rc);
}

}  // namespace zov
