#!/usr/bin/env bash
# Installs what is missing, builds and tests.
#   run-tests.sh          quick: the release build and its suite (no workflow, browser or
#                         install tests), a few minutes on two cores
#   run-tests.sh --full   everything CI runs: the whole suite in the release build, again with
#                         address and undefined-behaviour sanitizers, then every fuzz target
#                         for FUZZ_SECONDS (default 60) seconds
# Ends with one verdict line; the status is 0 only if every stage passed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
full=0
[[ "${1:-}" == "--full" ]] && full=1

if ((full)); then "$root/scripts/install-deps.sh" --full; else "$root/scripts/install-deps.sh" --test; fi || exit 1

failed=()
stage() { # name command...
  local name=$1; shift
  echo "==> $name"
  "$@" || failed+=("$name")
}
jobs=$(nproc)

# Tests on explicitly: run-example.sh builds the same directory without them.
if ! "$root/scripts/build.sh" "$root/build" -DCHECK_INPUTS_TESTS=ON; then
  echo "VERDICT: FAILED (release build)"; exit 1
fi
if ((full)); then
  stage "release suite" ctest --test-dir "$root/build" --output-on-failure -j"$jobs"
  if "$root/scripts/build.sh" "$root/build-sanitize" -DCHECK_INPUTS_SANITIZE=ON; then
    # The workflow, report and install tests run the same scripts in both builds: once is enough.
    stage "sanitizer suite" ctest --test-dir "$root/build-sanitize" --output-on-failure -j"$jobs" -LE full
  else
    failed+=("sanitizer build")
  fi
  stage "fuzz targets" "$root/fuzz/run_fuzz.sh" "${FUZZ_SECONDS:-60}"
else
  stage "release suite" ctest --test-dir "$root/build" --output-on-failure -j"$jobs" -LE full
fi

if ((${#failed[@]})); then
  echo "VERDICT: FAILED ($(IFS=,; echo "${failed[*]}" | sed 's/,/, /g'))"
  exit 1
fi
if ((full)); then echo "VERDICT: PASSED (full: release, sanitizers, fuzzing)"; else echo "VERDICT: PASSED (quick: release suite)"; fi
