#!/usr/bin/env bash
# Installs what is missing, builds and tests.
#   run-tests.sh          quick: the release build and its suite (no workflow, browser or
#                         install tests), a few minutes on two cores
#   run-tests.sh --full   everything CI runs: the whole suite in the release build, again with
#                         address and undefined-behaviour sanitizers (2 threads), the unit and
#                         end-to-end tests with ThreadSanitizer (4 threads), then every fuzz
#                         target for FUZZ_SECONDS (default 60) seconds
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
    # With helper threads, so the sanitizers see them too.
    stage "sanitizer suite" env CHECK_INPUTS_THREADS=2 \
      ctest --test-dir "$root/build-sanitize" --output-on-failure -j"$jobs" -LE full
  else
    failed+=("sanitizer build")
  fi
  # Data races: the tests built around the helper threads (ctest label threads, see
  # tests/CMakeLists.txt), with four threads working at once; the whole suite under
  # ThreadSanitizer would not fit CI's time. A run that ends on an error exits with its helpers
  # still there, on purpose: no leak reports.
  if "$root/scripts/build.sh" "$root/build-tsan" -DCHECK_INPUTS_TSAN=ON; then
    stage "thread sanitizer suite" env CHECK_INPUTS_THREADS=4 TSAN_OPTIONS="halt_on_error=1 report_thread_leaks=0" \
      ctest --test-dir "$root/build-tsan" --output-on-failure -j"$jobs" -LE full -L threads
  else
    failed+=("thread sanitizer build")
  fi
  stage "fuzz targets" "$root/fuzz/run_fuzz.sh" "${FUZZ_SECONDS:-60}"
else
  stage "release suite" ctest --test-dir "$root/build" --output-on-failure -j"$jobs" -LE full
fi

if ((${#failed[@]})); then
  echo "VERDICT: FAILED ($(IFS=,; echo "${failed[*]}" | sed 's/,/, /g'))"
  exit 1
fi
if ((full)); then echo "VERDICT: PASSED (full: release, sanitizers, thread sanitizer, fuzzing)"; else echo "VERDICT: PASSED (quick: release suite)"; fi
