#!/usr/bin/env bash
# Installs what is missing, builds, and runs check_inputs on the example cohort.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DCHECK_INPUTS_TESTS=OFF
"$root/build/check_inputs" || true
