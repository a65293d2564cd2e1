#!/usr/bin/env bash
# Configures and builds into the given directory (default: build) in Release mode.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builddir=${1:-"$root/build"}
shift || true
cmake -S "$root" -B "$builddir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$builddir" -j"$(nproc)"
