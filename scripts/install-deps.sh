#!/usr/bin/env bash
# Installs the Debian packages the build (and, with --test, the test suite) needs.
# Quick and silent when everything is already present.
set -euo pipefail

# ISA-L inflates the gzip inputs, libdeflate compresses the tables; zlib stays for BGEN blocks.
# snakemake runs the genome-wide workflow; Debian's python3 with matplotlib and pandas the report.
packages=(g++ cmake make zlib1g-dev libboost-iostreams-dev libisal-dev libdeflate-dev
  snakemake python3 python3-matplotlib python3-pandas)
if [[ "${1:-}" == "--test" ]]; then
  # plink2 and bgzip (tabix) write the files of the interop tests; clang builds the fuzz
  # targets, and its libFuzzer and sanitizer runtimes are only recommended by clang, so they
  # are named here. pytest tests the report tool, chromium renders the report.
  packages+=(libgtest-dev plink2 tabix clang libclang-rt-14-dev python3-pytest chromium)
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
