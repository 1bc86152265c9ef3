// How a statement's options scale: the zovhost statement parser cutting a print of one table
// with N options into statements and words, and the engines' option hook building the list of
// N options as yhelpar does, one option per call.
//
//   out/release/bench/statement_parse_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <string>

#include "frame/module.h"
#include "support/optparse.h"
#include "zovhost/host.h"
#include "zovhost/script.h"

namespace {

// print pi.SINUSOID(o1='v1' o2='v2' ...) obs=10;  with `options` options.
std::string printStatement(int64_t options) {
  std::string text = "print pi.SINUSOID(";
  for (int64_t i = 0; i < options; ++i)
    text += "option" + std::to_string(i) + "='value " + std::to_string(i) + "' ";
  return text + ") obs=10;";
}

void parseStatement(benchmark::State& state) {
  const std::string script = printStatement(state.range(0));
  for (auto _ : state) {
    auto statements = zov::splitStatements(script);
    zov::TableReference ref;
    std::string failure = zov::parseTableReference(statements.at(0).rest[0], &ref);
    benchmark::DoNotOptimize(failure);
    benchmark::DoNotOptimize(ref);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(script.size()));
  state.counters["bytes"] = static_cast<double>(script.size());
}
BENCHMARK(parseStatement)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);

// The options of one LIBNAME, each through parseOptionText, then released.
void engineOptionList(benchmark::State& state) {
  static zov::Host host;
  static bool started = (mcn_main(host.context(), &host), true);
  benchmark::DoNotOptimize(started);
  std::string text;
  for (int64_t i = 0; i < state.range(0); ++i)
    text += "option" + std::to_string(i) + "='value " + std::to_string(i) + "' ";
  for (auto _ : state) {
    void* optionText = host.makeOptionText(text);
    OptionNode* list = nullptr;
    while (!host.optionTextAtEnd(optionText)) {
      uint32_t used = 0;
      if (parseOptionText(optionText, &used, &list, "TAGLIST") != statusOk || used == 0) break;
      host.advanceOptionText(optionText, static_cast<int32_t>(used));
    }
    releaseOptionList(list, secretOptionNames);
  }
  state.counters["options"] = static_cast<double>(state.range(0));
}
BENCHMARK(engineOptionList)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

uint32_t benchEntry(void*) { return 0; }

}  // namespace

// The program carries the module frame that the option hook runs in.
ZOV_MODULE("zovbench", moduleKindEngine, benchEntry, 0x42454E43u, "zovbench");

BENCHMARK_MAIN();
