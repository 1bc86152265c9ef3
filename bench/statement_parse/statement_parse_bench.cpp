// How the zovhost statement parser scales with a statement's options: a print of one table with
// N options, cut into statements and words and its table reference read, as a script runs it.
//
//   out/release/bench/statement_parse_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <string>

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

}  // namespace

BENCHMARK_MAIN();
