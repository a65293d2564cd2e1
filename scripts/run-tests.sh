#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: in the
# release build, and in a build with address and undefined-behaviour sanitizers;
# then runs every fuzz target for a minute on its corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --test

# Tests on explicitly: run-example.sh builds the same directory without them.
"$root/scripts/build.sh" "$root/build" -DCHECK_INPUTS_TESTS=ON
(cd "$root/build" && ctest --output-on-failure -j"$(nproc)")

"$root/scripts/build.sh" "$root/build-sanitize" -DCHECK_INPUTS_SANITIZE=ON
(cd "$root/build-sanitize" && ctest --output-on-failure -j"$(nproc)")

"$root/fuzz/run_fuzz.sh" "${FUZZ_SECONDS:-60}"
