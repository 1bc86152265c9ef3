#!/usr/bin/env bash
# Builds the fuzz targets in out/fuzz (clang, libFuzzer, ASan + UBSan) and runs each for a
# fixed time from its seeds in fuzz/corpus, printing executions, coverage and features. New
# inputs go to out/fuzz/corpus/<target>, never into the seeds; a finding stops the script with
# the crashing input in out/fuzz/findings/.
#
#   fuzz/fuzz.sh SECONDS [PARALLEL] [TARGET...]     (targets: json url isotime options filter taglist
#                                                    afpages guid afvalues afoptions)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/fuzz.sh SECONDS [PARALLEL] [TARGET...]}
parallel=${2:-1}
shift $(( $# >= 2 ? 2 : 1 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(json url isotime options filter taglist afpages guid afvalues afoptions)

cmake -S . -B out/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOV_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build out/fuzz --target fuzz_targets -j "$(nproc)" > out/fuzz/build.log 2>&1 ||
  { tail -40 out/fuzz/build.log; exit 1; }

mkdir -p out/fuzz/findings out/fuzz/logs
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

runOne() {  # runOne TARGET: one campaign, its log in out/fuzz/logs
  local t=$1 work="out/fuzz/corpus/$1"
  mkdir -p "$work"
  out/fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
      -print_final_stats=1 -artifact_prefix="out/fuzz/findings/$t-" "$work" "fuzz/corpus/$t" \
      > "out/fuzz/logs/$t.log" 2>&1
}

status=0
pending=()
for t in "${targets[@]}"; do
  runOne "$t" & pending+=("$!:$t")
  if [ ${#pending[@]} -ge "$parallel" ]; then
    entry=${pending[0]}; pending=("${pending[@]:1}")
    wait "${entry%%:*}" || { echo "fuzz: ${entry#*:} found a fault, see out/fuzz/logs/${entry#*:}.log"; status=1; }
  fi
done
for entry in "${pending[@]}"; do
  wait "${entry%%:*}" || { echo "fuzz: ${entry#*:} found a fault, see out/fuzz/logs/${entry#*:}.log"; status=1; }
done

printf '%-9s %12s %10s %8s %8s %7s\n' target executions exec/s cov ft corpus
for t in "${targets[@]}"; do
  log="out/fuzz/logs/$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | grep -E 'cov: ' | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<< "$last")
  printf '%-9s %12s %10s %8s %8s %7s\n' "$t" "${runs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}"
done
exit $status
