#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into ./build-fuzz, or $REELWRIGHT_FUZZ_DIR,
# and runs each for a while, one after the other, on one core.
# Usage: scripts/fuzz.sh [seconds-per-target] [target...]   (60 s; every fuzz/*.cpp by default;
# a target is named as its file: events_json, picture_file, movie_reader, cli_arguments)
#
# The checked-in seeds (tests/data/fuzz/<target>/) are only read: each target fuzzes a working
# corpus in build-fuzz/fuzz-corpus/<target>/, seeded from them and kept between runs. Crashes,
# leaks, hangs and out-of-memory inputs land in build-fuzz/fuzz-findings/<target>/, the full
# log in build-fuzz/fuzz-findings/<target>.log. Exit status 1 when any run found something.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELWRIGHT_FUZZ_DIR:-$root/build-fuzz}
seconds=${1:-60}
(($#)) && shift
targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in "$root"/fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

# Longest input per target: a few KB covers every structure of the format and keeps runs fast.
max_len() {
  case $1 in
    events_json) echo 16384 ;;
    picture_file) echo 8192 ;;
    movie_reader) echo 32768 ;;
    cli_arguments) echo 512 ;;
    *) echo 4096 ;;
  esac
}
# A movie input decodes up to a few hundred pictures; the others are milliseconds.
timeout_for() { case $1 in movie_reader) echo 25 ;; *) echo 10 ;; esac; }

# REELWRIGHT_FUZZ_NO_BUILD=1 runs the targets as last built (while another build runs there).
if [[ -z ${REELWRIGHT_FUZZ_NO_BUILD:-} ]]; then
  CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root" -B "$build" -G Ninja -DREELWRIGHT_FUZZ=ON >/dev/null
  cmake --build "$build" --target "${targets[@]/#/fuzz_}"
fi

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
summary=()
for target in "${targets[@]}"; do
  corpus=$build/fuzz-corpus/$target
  findings=$build/fuzz-findings/$target
  log=$build/fuzz-findings/$target.log
  mkdir -p "$corpus" "$findings"
  cp -n "$root/tests/data/fuzz/$target"/* "$corpus"/ 2>/dev/null || true
  dict=()
  [[ -f $root/fuzz/$target.dict ]] && dict=(-dict="$root/fuzz/$target.dict")
  before=$(ls "$findings" | sort)
  echo "== $target: ${seconds} s"
  start=$(date +%s.%N)
  # One process, one core: -jobs is left at its default of a single in-process run.
  set +e
  "$build/fuzz/fuzz_$target" "$corpus" "${dict[@]}" \
    -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout="$(timeout_for "$target")" \
    -rss_limit_mb=2048 -malloc_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 \
    >"$log" 2>&1
  rc=$?
  set -e
  wall=$(echo "$(date +%s.%N) - $start" | bc)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  new=$(comm -13 <(echo "$before") <(ls "$findings" | sort) | tr '\n' ' ')
  if [[ -z $execs ]]; then  # stopped by a finding before the final statistics
    execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
    rate=$(grep -o 'exec/s: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  fi
  ((rc == 0)) || status=1
  [[ -n $new ]] && status=1
  line=$(printf '%-14s %10s execs %7.1f s %7s exec/s  findings: %s' "$target" "${execs:-?}" "$wall" "${rate:-?}" "${new:-none}")
  ((rc == 0)) || line+="  (exit $rc, see $log)"
  echo "$line"
  summary+=("$line")
done
echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
