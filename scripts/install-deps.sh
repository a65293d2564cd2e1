#!/usr/bin/env bash
# Installs the Debian packages the build needs; with --test also those of the quick test
# suite, with --full those of everything CI runs.
# Quick and silent when everything is already present.
set -euo pipefail

# ISA-L inflates the gzip inputs, libdeflate compresses the tables; zlib stays for BGEN blocks.
# snakemake runs the genome-wide workflow (python3-jsonschema validates its config); Debian's
# python3 with matplotlib, pandas and jinja2 (its first screen's template) the report.
# bcftools, plink2 and tabix turn phased and imputed VCF/BCF into the workflow's inputs; plink 1.9
# is the tool the all-zero genetic map advice names (--cm-map).
packages=(g++ cmake make zlib1g-dev libboost-iostreams-dev libisal-dev libdeflate-dev
  snakemake python3-jsonschema python3 python3-matplotlib python3-pandas python3-jinja2
  bcftools plink2 tabix plink1.9)
if [[ "${1:-}" == "--test" || "${1:-}" == "--full" ]]; then
  # plink2 and bgzip (tabix) write the files of the interop tests; pytest tests the report tool.
  packages+=(libgtest-dev plink2 tabix python3-pytest)
fi
if [[ "${1:-}" == "--full" ]]; then
  # clang builds the fuzz targets, and its libFuzzer and sanitizer runtimes are only
  # recommended by clang, so they are named here; chromium renders the report in its test;
  # dpkg-dev gives cpack the shared-library dependencies of the Debian package; multiqc reads
  # the report's MultiQC files in their test.
  packages+=(clang libclang-rt-14-dev chromium dpkg-dev multiqc)
  # The SLURM profile's test starts a one-node cluster: SLURM with accounting through slurmdbd
  # over MariaDB, munge for its authentication.
  packages+=(slurm-wlm slurmdbd slurm-wlm-mysql-plugin munge mariadb-server)
  # The real-genotype test: 1000 Genomes genotypes shipped as the examples of Eagle and
  # SHAPEIT4, phased, imputed and converted by the field's tools.
  packages+=(bio-eagle bio-eagle-examples shapeit4 shapeit4-example beagle plink1.9 bcftools python3-numpy)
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
