#!/usr/bin/env bash
# Installs the Debian packages the build (and, with --test, the test suite) needs.
# Quick and silent when everything is already present.
set -euo pipefail

packages=(g++ cmake make zlib1g-dev libboost-iostreams-dev)
if [[ "${1:-}" == "--test" ]]; then
  # plink2 and bgzip (tabix) write the files of the interop tests; clang builds the fuzz
  # targets, and its libFuzzer and sanitizer runtimes are only recommended by clang, so they
  # are named here.
  packages+=(libgtest-dev plink2 tabix clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
