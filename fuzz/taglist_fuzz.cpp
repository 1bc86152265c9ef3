// TAGLIST host tables: any variables (names, types, widths, formats) and rows through
// PrepareTagList, with the native or the web bridge's time texts, joined or not. The list
// must end with its zero entry, every tag and time text must be within its buffer, and the
// host table must be closed on every way out unless it is joined.
// Input: FuzzedDataProvider bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "fuzz/fuzz_host.h"
#include "host/services.h"
#include "pieng/engine.h"
#include "pieng/table.h"
#include "support/transcode.h"
#include "zovhost/hosttables.h"

namespace {

EngineInstance engine{};
// Linked to the engine once at setup, so a change of engine.webMode reaches PrepareTagList through
// the libref.
LibrefConnection library{};

// Counts units up to the first NUL but gives up at limit + 1, so a result above the limit means no
// NUL was found in time. With a limit of 4, a text of 4 gives 4 and anything longer gives 5.
size_t units(const char16_t* text, size_t limit) {
  size_t n = 0;
  while (n <= limit && text[n]) ++n;
  return n;
}

// The range includes choices.size() itself, and that extra index stands for a random string of up
// to 40 bytes. With the 12 variable names, 0 to 11 choose a name and 12 the random text.
std::string pick(FuzzedDataProvider& in, const std::vector<std::string>& choices) {
  size_t i = in.ConsumeIntegralInRange<size_t>(0, choices.size());
  return i < choices.size() ? choices[i] : in.ConsumeRandomLengthString(40);
}

// Case 0 takes any bit pattern, so NaNs, infinities and denormals occur as well as ordinary
// numbers.
double pickNumber(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return std::bit_cast<double>(in.ConsumeIntegral<uint64_t>());
    case 1: return 2.0e9 + in.ConsumeIntegralInRange(-1000000000, 1000000000);  // datetimes near now
    case 2: return in.ConsumeIntegralInRange(-800000, 3000000);                 // dates
    default: return zov::hostMissing;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzHost& f = fuzzHost([](FuzzHost&) {
    library.engine = &engine;
    zov::liveHostTables(zov::Host::current());
  });
  FuzzedDataProvider in(data, size);
  static const std::vector<std::string> names = {"TAG", "START_TIME", "START", "END_TIME", "END", "INTERVAL_TIME",
                                                 "INTERVAL", "INTERVAL_COUNT", "COUNT", "tag", "Value", "X"};
  static const std::vector<std::string> formats = {"", "DATETIME20.", "DATE9.", "TIME8.", "BEST12.", "E8601DZ.",
                                                   "YYMMDD10.", "HHMM.", "$CHAR20.", "8.2"};
  engine.webMode = in.ConsumeBool();
  longMemberNames = in.ConsumeBool();
  bool join = in.ConsumeBool();

  std::vector<zov::HostTableVariable> variables;
  size_t count = in.ConsumeIntegralInRange<size_t>(1, 8);
  for (size_t i = 0; i < count; ++i) {
    auto type = static_cast<zov::HostVarType>(
        std::vector<uint8_t>{nameTypeNumeric, nameTypeCharacter, nameTypeLong}[in.ConsumeIntegralInRange(0, 2)]);
    // Numeric variables have a fixed width of 8. The others are mostly worth testing near the tag
    // and time limits, so a coin decides between a narrow range and one reaching far past them.
    uint32_t length = type == zov::numType ? 8 : in.ConsumeIntegralInRange<uint32_t>(1, in.ConsumeBool() ? 40 : 2000);
    variables.emplace_back(pick(in, names), type, length, pick(in, formats));
  }
  std::vector<zov::HostTableRow> rows;
  size_t rowCount = in.ConsumeIntegralInRange<size_t>(0, 64);
  // Stops early once the input is used up; a spent provider would only repeat the same values for
  // the remaining rows.
  for (size_t r = 0; r < rowCount && in.remaining_bytes(); ++r) {
    zov::HostTableRow row;
    for (const auto& v : variables) {
      if (v.type == zov::numType) {
        row.emplace_back(pickNumber(in));
      } else {
        std::string s = in.ConsumeBool() ? pick(in, {"SINUSOID", "sinusoid", "CDT158", "2024-03-01T00:00:00Z",
                                                     "*-1d", "t", "  BA:TEMP.1  "})
                                         : std::string(in.ConsumeIntegralInRange<size_t>(0, 1100), 'P');
        // Only ever shortens: 1100 characters in a variable of width 40 become 40, while a shorter
        // text stays as it is.
        s.resize(std::min<size_t>(s.size(), v.length));
        row.emplace_back(s);
      }
    }
    rows.push_back(std::move(row));
  }
  // Drawn independently of the table defined below, so it may carry blanks or a where clause, or
  // name a table that does not exist.
  std::string reference = pick(in, {"WORK.TAGS", " work . tags ", "TAGS", "WORK.TAGS(where=(x>1))", "LONGLIBREF.TAGS",
                               "WORK.TAGS_WITH_A_MEMBER_NAME_OF_33B", "WORK.NOSUCH"});
  try {
    // A definition the host refuses ends the input here, before a pool or an open table exists
    // that would need releasing.
    zov::defineTable(f.host, "WORK", "TAGS", variables, rows);
  } catch (const std::invalid_argument&) {
    f.endInput();
    return 0;
  }

  HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
  // Zero-filled, so whatever is not set below starts as null or 0.
  auto* t = static_cast<PIOpenTable*>(objCall<poolAlloc>(pool, sizeof(PIOpenTable), poolZeroFill));
  t->libref = &library;
  t->pool = pool;
  t->traceOn = 1;
  t->options.tagListTable = poolStrDup(pool, reference.data(), static_cast<uint32_t>(reference.size()));
  t->options.tagListJoin = join ? 1 : 0;
  StatusCode rc = PrepareTagList(t);
  if (rc == statusOk) {
    fuzzCheck(t->tagCount > 0 && t->request.tagList, "an accepted list without tags");
    for (uint32_t i = 0; i < t->tagCount; ++i) {
      const TagListEntry& e = t->request.tagList[i];
      fuzzCheck(e.tag && units(e.tag, tagBufferUnits) <= tagBufferUnits, "tag past its buffer");
      for (const char16_t* time : {e.startTime, e.endTime, e.interval})
        if (time) fuzzCheck(units(time, timeTextUnits) <= timeTextUnits, "time text past its limit");
    }
    // The array has one entry more than tagCount: with 3 tags, entries 0 to 2 are used and entry 3
    // must have a null tag.
    fuzzCheck(t->request.tagList[t->tagCount].tag == nullptr, "list without its zero entry");
    fuzzCheck(t->longestTag <= tagTextBytes, "longest tag past the tag bytes");
    // A joined list may keep its table open until closeTagTable, so the count is tested here only
    // without a join.
    if (!join) fuzzCheck(zov::liveHostTables(f.host) == 0, "TAGLIST table left open");
  } else {
    fuzzCheck(zov::liveHostTables(f.host) == 0, "TAGLIST table left open after a failure");
  }
  // Called on success and failure alike, also when the table is already closed, and before the
  // pool that holds t is deleted.
  closeTagTable(t);
  fuzzCheck(zov::liveHostTables(f.host) == 0, "TAGLIST table left open after its close");
  hostCall<hostPoolDelete>(pool);
  // Removes the table so that the next input can define WORK.TAGS with other variables.
  zov::dropTable(f.host, "WORK", "TAGS");
  f.endInput();
  return 0;
}
