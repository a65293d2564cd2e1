#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, address and undefined-behaviour sanitizers) into
# build-fuzz/ and runs each for SECONDS (default 60) on its seed corpus, JOBS at a time
# (default 2). Usage: fuzz/run_fuzz.sh [SECONDS] [TARGET...]
# New corpus entries, crash artifacts and logs go under build-fuzz/; the seeds in
# fuzz/corpus/ are only read. Exit status 1 if any target reported a problem.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
jobs=${JOBS:-2}
targets=("$@")
if ((${#targets[@]} == 0)); then
  # Every fuzz_NAME.cpp, as fuzz/CMakeLists.txt builds them.
  for source in "$root"/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name#fuzz_}")
  done
fi

build="$root/build-fuzz"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCHECK_INPUTS_FUZZ=ON -DCHECK_INPUTS_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target $(printf 'fuzz_%s ' "${targets[@]}")

run_one() {
  local t=$1 work="$build/fuzz-work/$1"
  mkdir -p "$work/corpus" "$work/artifacts"
  # The first directory receives new inputs; the committed seeds are read only.
  if "$build/fuzz/fuzz_$t" "$work/corpus" "$root/fuzz/corpus/$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" >"$work/log" 2>&1; then
    echo "fuzz_$t: $(grep -E '^Done [0-9]+ runs' "$work/log" || echo done)"
  else
    echo "fuzz_$t: FAILED, see $work/log and $work/artifacts/"
    tail -n 40 "$work/log"
    return 1
  fi
}
export -f run_one
export build root seconds

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
