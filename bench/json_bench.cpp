// A recorded-values page as PI Web API sends it (3,000 values by default) parsed into the
// document tree through the stand-in host's qkejson and read item by item by path, beside
// RapidJSON's own DOM parse of the same text; and read item by item as it is parsed, at 3,000
// and at 150,000 values (an AF page), whose cost an item is the same. The host runs in this
// process.
//
//   build/bench/json_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <string>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "rest/json.h"
#include "zovhost/host.h"

namespace {
uint32_t benchEntry(void*) { return 0; }
}  // namespace

// The frame needs an entry, and benchEntry only answers 0. main starts the frame with mcn_main
// before it takes anything from kernel.
ZOV_MODULE("zovbench", moduleKindEngine, benchEntry, 0x42454E43u, "zovbench");

namespace {

// Both pointers are set once by main, after mcn_main and before the benchmarks run. The benchmarks
// use them unchecked, which holds because main returns 1 when the extension does not load.
QkejsonExtension* qkejson = nullptr;
HostJournal* journal = nullptr;

// Items of a recorded reply, one second apart, the values varying a little.
std::string recordedPage(int count) {
  std::string page = R"({"Links":{},"Items":[)";
  char item[256];
  for (int i = 0; i < count; ++i) {
    // One item comes to about 150 characters, well inside the 256 of the buffer. Item 3661 is
    // stamped 01:01:01; the hour wraps at 24, so from item 86,400 on a page repeats its stamps
    // within the same day. Values run from 1.5000 to 25.5000 in steps of 0.25 and start again
    // every 97 items.
    std::snprintf(item, sizeof item,
                  R"(%s{"Timestamp":"2024-03-01T%02d:%02d:%02dZ","Value":%.4f,)"
                  R"("UnitsAbbreviation":"","Good":true,"Questionable":false,)"
                  R"("Substituted":false,"Annotated":false})",
                  i ? "," : "", i / 3600 % 24, i / 60 % 60, i % 60, 1.5 + (i % 97) * 0.25);
    page += item;
  }
  return page + "]}";
}

// Keeps just the page made last, so a benchmark's repeated calls with one count do not build it
// again. A call with another count overwrites the text behind every reference handed out before;
// each benchmark therefore takes its reference once and finishes with it before the next one
// starts.
const std::u16string& pageText(int count) {
  static std::u16string text;
  // No count is -1, so the first call builds the page whatever it asks for.
  static int made = -1;
  if (made != count) {
    const std::string page = recordedPage(count);
    // Widening char by char gives correct UTF-16 only because recordedPage writes nothing but
    // ASCII.
    text.assign(page.begin(), page.end());
    made = count;
  }
  return text;
}

// The caller owns the tree and releases it with jsonFree. A failed parse ends the program, so that
// it cannot pass for a fast one.
JsonNode* parsePage(const std::u16string& text) {
  JsonNode* root = nullptr;
  if (jsonParse(qkejson, journal, text.data(), text.size(), &root) != 0) std::abort();
  return root;
}

// "{Items[i]}" without the host's formatter, so that the lookups are what is measured.
void itemPath(int i, char16_t* out) {
  static constexpr char16_t head[] = u"{Items[";
  int n = 0;
  // The view is made from a pointer and so stops at the NUL; looping over the array itself would
  // copy the terminator into the middle of the path. For i = 42 the result is {Items[42]}, 11
  // units and a NUL; the longest index of 10 digits needs 20 units, and readAll gives 32.
  for (char16_t c : std::u16string_view(head)) out[n++] = c;
  char digits[12];
  int length = std::snprintf(digits, sizeof digits, "%d", i);
  for (int k = 0; k < length; ++k) out[n++] = static_cast<char16_t>(digits[k]);
  out[n++] = u']';
  out[n++] = u'}';
  out[n] = 0;
}

// What the recorded-values reader takes of each item.
int readAll(JsonNode* root, int count) {
  int good = 0;
  char16_t path[32];
  char16_t stamp[64];
  for (int i = 0; i < count; ++i) {
    itemPath(i, path);
    JsonNode* item = nullptr;
    double value = 0;
    uint32_t flags[4] = {};
    // Only this first lookup starts at the root and depends on the index; the six after it start
    // at the item found. The chain stops at the first failure and aborts, so a time is reported
    // only when every member of every item was read.
    if (jsonFindNode(root, path, &item) != 0 ||
        jsonGetStringCopy(item, u"{Timestamp}", stamp, 63) != 0 ||
        jsonGetDouble(item, u"{Value}", &value) != 0 ||
        jsonGetBoolean(item, u"{Good}", &flags[0]) != 0 ||
        jsonGetBoolean(item, u"{Questionable}", &flags[1]) != 0 ||
        jsonGetBoolean(item, u"{Substituted}", &flags[2]) != 0 ||
        jsonGetBoolean(item, u"{Annotated}", &flags[3]) != 0)
      std::abort();
    good += flags[0];
    // The value is not used otherwise, and without this the compiler could drop work whose result
    // nobody reads.
    benchmark::DoNotOptimize(value);
  }
  return good;
}

void TreeParse(benchmark::State& state) {
  const std::u16string& text = pageText(static_cast<int>(state.range(0)));
  // The release of the tree is inside the timed loop, so the figure is for parsing and freeing
  // together.
  for (auto _ : state) jsonFree(parsePage(text));
  // Bytes are those of the UTF-16 text, two a unit: twice what the same ASCII page takes as UTF-8.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * 2));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void TreeParseAndReadAll(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::u16string& text = pageText(count);
  for (auto _ : state) {
    JsonNode* root = parsePage(text);
    benchmark::DoNotOptimize(readAll(root, count));
    jsonFree(root);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// Per item this stays flat from 3,000 to 30,000 items when lookups are linear.
void TreeReadAll(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  // The tree is built once, outside the loop, and read again on each pass, so parsing and freeing
  // stay out of the time.
  JsonNode* root = parsePage(pageText(count));
  for (auto _ : state) benchmark::DoNotOptimize(readAll(root, count));
  jsonFree(root);
  state.SetItemsProcessed(state.iterations() * count);
}

// The host's parser calling callbacks that keep nothing: the floor under TreeParse.
uint32_t ignore0(void*) { return 0; }
uint32_t ignoreBoolean(void*, uint8_t) { return 0; }
uint32_t ignoreText(void*, const char16_t*, uint64_t, uint32_t) { return 0; }

void HostParserOnly(benchmark::State& state) {
  const std::u16string& text = pageText(static_cast<int>(state.range(0)));
  const uint8_t poolAttributes[40] = {};
  // One pool serves the parsers of all iterations, so creating it is not timed. It is destroyed
  // after the loop, when each parser is already gone.
  KernelPool* pool = objCall<kernelCreatePool>(kernel, poolAttributes, journal, nullptr);
  JsonParseContext context{};
  // The order is positional: five callbacks without data, then the boolean one, then the two that
  // receive text.
  context.callbacks = {&ignore0, &ignore0, &ignore0, &ignore0,
                       &ignore0, &ignoreBoolean, &ignoreText, &ignoreText};
  JsonParserAttrs attributes{};
  attributes.inputEncoding = encodingUtf16;
  attributes.options = jsonParserOptions;
  attributes.pool = pool;
  attributes.journal = journal;
  // The attributes hold only the address of context, so context has to stay in place while the
  // parsers run.
  attributes.context = &context;
  for (auto _ : state) {
    HostJsonParser* parser = objCall<qkejsonNewParser>(qkejson, &attributes, journal, 0);
    // The length here is in bytes, size() * 2, where jsonParse in parsePage is given units. The
    // text goes in whole; the call after it brings no data and has 1 as its last argument, and its
    // result is the one that decides whether the parse succeeded.
    objCall<qkejsonParse>(parser, text.data(), text.size() * 2, 0);
    if (objCall<qkejsonParse>(parser, nullptr, 0, 1) != 0) std::abort();
    objCall<jsonParserDestroy>(parser);
  }
  objCall<kernelPoolDestroy>(pool);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The items of the page read as they are parsed, by the eight member paths of a value object
// (the AF bridge's reading of its value pages): the host's parser and the bridge's matching.
struct ItemsTaken {
  // Slot i belongs to path i of ItemsParse, as items.paths and items.found are given side by side.
  JsonNode* found[8] = {};
  int64_t good = 0;
};

uint32_t takeItem(void* context, JsonNode*) {
  auto* taken = static_cast<ItemsTaken*>(context);
  // Slots 0 and 1 are {Good} and {Timestamp} by their places in texts, so reordering texts means
  // changing these indexes too. The null test covers an item in which a path matched nothing.
  const JsonNode* good = taken->found[0];
  taken->good += good && good->type == JSON_BOOLEAN && good->value.boolean;
  benchmark::DoNotOptimize(taken->found[1]);
  return 0;
}

void ItemsParse(benchmark::State& state) {
  const std::u16string& text = pageText(static_cast<int>(state.range(0)));
  // The values of this page are plain numbers, so {Value{Name}} and {Value{Value}} find no member
  // here; they are still among the eight paths that the reader is given.
  static const char16_t* const texts[8] = {u"{Good}",         u"{Timestamp}",     u"{Value}",
                                           u"{Value{Name}}",  u"{Value{Value}}",  u"{Questionable}",
                                           u"{Substituted}",  u"{Annotated}"};
  JsonCompiledPath paths[8];
  // Compiled once before the loop, so the time holds the matching but not the compiling of the
  // paths.
  for (int i = 0; i < 8; ++i) jsonCompilePath(texts[i], &paths[i]);
  ItemsTaken taken;
  JsonItemReader items{&takeItem, &taken};
  items.paths = paths;
  items.pathCount = 8;
  items.found = taken.found;
  for (auto _ : state) {
    JsonNode* document = nullptr;
    if (jsonParseItems(qkejson, journal, text.data(), text.size(), &items, &document) != 0)
      std::abort();
    jsonFree(document);
  }
  benchmark::DoNotOptimize(taken.good);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

using WideDocument = rapidjson::GenericDocument<rapidjson::UTF16<char16_t>>;

template <class Document, class Text>
int readAllRapid(const Document& document, const Text& names) {
  int good = 0;
  // The array is looked up once and then indexed directly, whereas readAll searches from the root
  // for every item.
  const auto& items = document[names.items];
  for (rapidjson::SizeType i = 0; i < items.Size(); ++i) {
    const auto& item = items[i];
    // RapidJSON finds a member by comparing names in turn, and treats a missing one as a failed
    // assertion, not as an error to return. The names must therefore be those that recordedPage
    // writes.
    benchmark::DoNotOptimize(item[names.timestamp].GetString());
    benchmark::DoNotOptimize(item[names.value].GetDouble());
    good += item[names.good].GetBool();
    benchmark::DoNotOptimize(item[names.questionable].GetBool());
    benchmark::DoNotOptimize(item[names.substituted].GetBool());
    benchmark::DoNotOptimize(item[names.annotated].GetBool());
  }
  return good;
}

// Ch has to be the document's own character type, since RapidJSON compares keys in the encoding of
// the document; hence one set of names for each width.
template <class Ch>
struct Names {
  const Ch* items;
  const Ch* timestamp;
  const Ch* value;
  const Ch* good;
  const Ch* questionable;
  const Ch* substituted;
  const Ch* annotated;
};
constexpr Names<char16_t> wideNames{u"Items", u"Timestamp", u"Value", u"Good",
                                    u"Questionable", u"Substituted", u"Annotated"};
constexpr Names<char> narrowNames{"Items", "Timestamp", "Value", "Good",
                                  "Questionable", "Substituted", "Annotated"};

// The same UTF-16 text as the tree gets.
void RapidDomUtf16(benchmark::State& state) {
  const std::u16string& text = pageText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Made anew on each pass, so the document's allocations and their release are timed, as the
    // tree's are in TreeParseAndReadAll.
    WideDocument document;
    document.Parse(text.c_str());  // NUL-terminated: the sized form is broken for UTF-16
    if (document.HasParseError()) std::abort();
    benchmark::DoNotOptimize(readAllRapid(document, wideNames));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void RapidDomUtf16ParseOnly(benchmark::State& state) {
  const std::u16string& text = pageText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    WideDocument document;
    document.Parse(text.c_str());
    benchmark::DoNotOptimize(document.HasParseError());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * 2));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The page as it comes off the wire.
void RapidDomUtf8(benchmark::State& state) {
  // Taken straight from recordedPage, since pageText keeps only the widened form.
  const std::string text = recordedPage(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError()) std::abort();
    benchmark::DoNotOptimize(readAllRapid(document, narrowNames));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Times are for a whole page; the items per second that each benchmark sets are what compares
// across page sizes.
BENCHMARK(HostParserOnly)->Arg(3000)->Arg(150000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ItemsParse)->Arg(3000)->Arg(150000)->Unit(benchmark::kMicrosecond);
BENCHMARK(TreeParse)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(TreeParseAndReadAll)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(TreeReadAll)->Arg(3000)->Arg(30000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RapidDomUtf16ParseOnly)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RapidDomUtf16)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RapidDomUtf8)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Initialize takes the benchmark flags out of argv, so whatever is left after it is unknown and
  // ends the program.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The host is declared before everything taken from it and lives to the end of main, past the
  // release of the extension below.
  zov::Host host;
  mcn_main(host.context(), &host);
  journal = objWord<kernelDefaultJournal>(kernel);
  qkejson = static_cast<QkejsonExtension*>(
      objCall<kernelLoadExtension>(kernel, qkejsonName, 7, journal));
  if (!qkejson) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  objCall<qkejsonDestroy>(qkejson);
  return 0;
}
