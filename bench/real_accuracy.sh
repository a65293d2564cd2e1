#!/usr/bin/env bash
# Accuracy of the genome-wide workflow's flags on the real-genotype cohort
# (tests/realdata/build_cohort.sh: 178 samples of 1000 Genomes, chromosomes 20 and 21, phased by
# SHAPEIT4 and Eagle, imputed by Beagle, intensities made from the calls with random theta
# orientation), one cohort per seed (the seed drives the intensities, the phasing and the plants).
#
# Per seed: the clean cohort's share of samples and of variants flagged and its chromosomes with
# status attention or a note (targets: at most 0.5 %, 1 %, none); samples with an almost all
# homozygous chromosome in the real calls (a true loss of heterozygosity) are left out of the
# sample share. Then a copy with two samples swapped in chromosome 21's phased .sample, two in
# chromosome 20's BGEN .sample, LRR rows shifted by one line on chromosome 20 and theta rows on
# 21: recall and precision per kind over the seeds (a swap found: both samples flagged on that
# chromosome; a shift found: the note names that matrix with the planted line in its range of
# possible first lines (within +-2 of its line when it gives none);
# precision: of the per-chromosome sample flags of that source, and of that matrix's notes). A third copy keeps chromosome 20's phased .sample as bcftools writes it (the
# IID as ID_1): found when that chromosome gets attention with a note naming the file. No sex
# chromosome in these genotypes: no sex mismatch is planted. --theta-one-way orients every
# variant's theta alike, as a simulator without random orientation does (for comparison).
#
# Usage: bench/real_accuracy.sh [--seeds "1 2 3"] [--work DIR] [--build-dir DIR] [--theta-one-way]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

seeds="1 2 3" work="$root/bench/results/real_accuracy" build="$root/build" extra=()
while (($#)); do
  case "$1" in
    --seeds) seeds=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --theta-one-way) extra+=(--theta-one-way); shift ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 1 ;;
  esac
done

[[ -x "$build/check_inputs" && -x "$build/split_genome" && -x "$build/lrr_summary" ]] ||
  "$root/scripts/build.sh" "$build" >/dev/null
# shellcheck disable=SC2086 # the seeds are a list
/usr/bin/python3 "$root/tests/realdata/realcohort.py" bench --build-dir "$build" --work "$work" --seeds $seeds "${extra[@]}"
