// The PI filter expression built from SELECT, MINVAL and MAXVAL: option nodes made directly
// (any double, NaNs, infinities and subnormals included) through ParseTableOptions. A built
// expression must fit its buffer, be whole (balanced, no dangling AND) and carry each limit
// as a number that reads back as the limit.
// Input: FuzzedDataProvider bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/hostcall.h"
#include "fuzz/fuzz_host.h"
#include "host/services.h"
#include "pieng/engine.h"
#include "pieng/table.h"
#include "support/transcode.h"

namespace {

// Draws a handful of options from the input, lays them out as a linked list in a pool of its own,
// and hands an open table carrying that list to ParseTableOptions. What comes back is judged only
// when parsing succeeds, a filter text exists and the input gave no FILTER option. The limits
// drawn for the list are kept beside it, so that checkLimit can compare them with the numbers in
// the expression. Each run ends by deleting the table's pool and letting endInput compare the live
// counts.
struct Node {
  std::string name;
  std::string text;  // used when isText
  bool isText;
  double number;
};

// Keeps tail on the slot that the next node must fill, first head and then each node's next. The
// zero fill leaves the last next null, which ends the list; no nodes at all gives a null list.
OptionNode* makeList(HostPool* pool, const std::vector<Node>& nodes) {
  OptionNode* head = nullptr;
  OptionNode** tail = &head;
  for (const Node& n : nodes) {
    auto* o = static_cast<OptionNode*>(objCall<poolAlloc>(pool, sizeof(OptionNode), poolZeroFill));
    o->pool = pool;
    o->name = poolStrDup(pool, n.name.data(), static_cast<uint32_t>(n.name.size()));
    o->text = n.isText ? poolStrDup(pool, n.text.data(), static_cast<uint32_t>(n.text.size())) : nullptr;
    // A text option carries the missing value's exact bits as its number, and a number option
    // carries a null text.
    if (n.isText)
      std::memcpy(&o->number, &hostMissingBits, 8);
    else
      o->number = n.number;
    *tail = o;
    tail = &o->next;
  }
  return head;
}

double pickNumber(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    // Any 64-bit pattern, which is how NaNs and odd payloads get in.
    case 0: return std::bit_cast<double>(in.ConsumeIntegral<uint64_t>());
    case 1: return static_cast<double>(in.ConsumeIntegral<int32_t>());
    case 2: return in.ConsumeFloatingPoint<double>();
    // Scales a small whole number by a power of two to reach both ends of the range: 3 with -1
    // gives 1.5, 64 with -1080 gives the smallest subnormal, and 32767 with 1030 overflows to
    // infinity.
    default: return std::ldexp(static_cast<double>(in.ConsumeIntegral<int16_t>()), in.ConsumeIntegralInRange(-1080, 1030));
  }
}

// The number after "op " in the expression, read back.
void checkLimit(const std::string& expression, const char* op, double limit) {
  size_t at = expression.find(op);
  fuzzCheck(at != std::string::npos, "a given limit is not in the expression");
  const char* from = expression.c_str() + at + std::strlen(op);
  char* end = nullptr;
  double read = std::strtod(from, &end);
  // The number must run right up to the closing parenthesis: in "('.' >= 1.5)" strtod reads 1.5
  // and stops on the ')'.
  fuzzCheck(end != from && *end == ')', "a limit is not a whole number text");
  // Sixteen decimals at most below 1e15: a limit is kept to 1e-16 or to 14 significant digits.
  fuzzCheck(std::fabs(read - limit) <= std::max(std::fabs(limit) * 1e-14, 1e-16), "a limit reads back as another number");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzHost& f = fuzzHost();
  FuzzedDataProvider in(data, size);
  static const char* const selects[] = {"ALL", "GOOD", "OK", "BAD", "ERROR", "SNAPSHOT", "SNAP", "good"};
  static const char* const minNames[] = {"MINVAL", "MIN", "minval"};
  static const char* const maxNames[] = {"MAXVAL", "MAX", "Max"};
  std::vector<Node> nodes;
  bool selectGiven = in.ConsumeBool();
  if (selectGiven) nodes.push_back({"SELECT", selects[in.ConsumeIntegralInRange(0, 7)], true, 0});
  bool minGiven = in.ConsumeBool(), maxGiven = in.ConsumeBool();
  // Both limits are drawn before the option names; changing the order of draws changes what a
  // saved input means.
  double minValue = minGiven ? pickNumber(in) : 0, maxValue = maxGiven ? pickNumber(in) : 0;
  if (minGiven) nodes.push_back({minNames[in.ConsumeIntegralInRange(0, 2)], "", false, minValue});
  if (maxGiven) nodes.push_back({maxNames[in.ConsumeIntegralInRange(0, 2)], "", false, maxValue});
  // One input in eight brings its own FILTER text. The flag is kept because such a text need not
  // have the shape checked below.
  bool filterGiven = in.ConsumeIntegralInRange(0, 7) == 0;
  if (filterGiven) nodes.push_back({"FILTER", in.ConsumeRandomLengthString(1200), true, 0});
  if (in.ConsumeIntegralInRange(0, 7) == 0) nodes.push_back({"START", "*-1d", true, 0});
  if (in.ConsumeIntegralInRange(0, 15) == 0) nodes.push_back({"COUNT", "", false, pickNumber(in)});

  HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
  HostPool* listPool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
  auto* t = static_cast<PIOpenTable*>(objCall<poolAlloc>(pool, sizeof(PIOpenTable), poolZeroFill));
  t->pool = pool;
  t->memberName = poolStrDup(pool, "SINUSOID", 8);
  t->memberCopy.openMode = openInput;
  t->memberCopy.options = makeList(listPool, nodes);
  // An empty list has no node that refers to listPool, so it is deleted here. Otherwise nothing in
  // this function deletes it, and it must be gone after ParseTableOptions or endInput reports a
  // pool left alive.
  if (!t->memberCopy.options) hostCall<hostPoolDelete>(listPool);
  if (ParseTableOptions(t, nullptr) == statusOk && t->options.filterText && !filterGiven) {
    const char* filter = t->options.filterText;
    // The bounded length turns a missing terminator into a failed check instead of a read past the
    // buffer.
    size_t n = strnlen(filter, filterBufferBytes);
    fuzzCheck(n < filterBufferBytes, "filter expression not terminated in its buffer");
    std::string e(filter, n);
    int depth = 0;
    for (char c : e) {
      // Counts open parentheses: "(()" ends at 1 and fails below, while "())" drops to -1 and
      // fails at once.
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      fuzzCheck(depth >= 0, "filter expression closes what it did not open");
    }
    fuzzCheck(depth == 0 && !e.empty() && e.front() == '(' && e.back() == ')', "filter expression is not whole");
    fuzzCheck(e.find("AND )") == std::string::npos && e.rfind(" AND") != e.size() - 4, "dangling AND");
    // Only finite limits are looked for; a NaN or an infinity has no number text to compare.
    if (minGiven && std::isfinite(minValue)) checkLimit(e, "('.' >= ", minValue);
    if (maxGiven && std::isfinite(maxValue)) checkLimit(e, "('.' <= ", maxValue);
  }
  hostCall<hostPoolDelete>(pool);
  f.endInput();
  return 0;
}
