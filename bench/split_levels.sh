#!/usr/bin/env bash
# The genome-wide splitter's time and disk by the compression of its outputs: the LRR matrix of
# a simulated genome-wide cohort split by chromosome into plain text, gzip at the stream layer's
# fast level and at its default level (the workflow's split_compression: none, fast, default).
# Each is run K times in turns and the fastest kept (the machine is shared); prints, and appends
# to the results file, one line per level: wall and CPU seconds and the bytes of the split files.
#
# Usage: bench/split_levels.sh [--samples N] [--variants M] [--chromosomes C] [--repeat K]
#                              [--build-dir DIR] [--data-dir DIR] [--results FILE]
# The binaries are taken from the build directory (default build/, built in Release mode by
# scripts/build.sh). The cohort is kept in the data directory and reused.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

samples=2000 variants=20000 chromosomes=3 repeat=3
buildDir="$root/build" dataDir="$root/bench/results/split_data" results="$root/bench/results/split_levels.txt"
while (($#)); do
  case "$1" in
    --samples) samples=$2 ;;
    --variants) variants=$2 ;;
    --chromosomes) chromosomes=$2 ;;
    --repeat) repeat=$2 ;;
    --build-dir) buildDir=$2 ;;
    --data-dir) dataDir=$2 ;;
    --results) results=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
mkdir -p "$dataDir" "$(dirname "$results")"

prefix="$dataDir/g${samples}x${variants}x${chromosomes}"
if [[ ! -e "$prefix.lrr.txt.gz" ]]; then
  "$buildDir/simulate_cohort" --samples "$samples" --variants "$variants" --chromosomes "$chromosomes" --sets 3 \
    --bgen-files 2 --gzip-matrices --out-dir "$dataDir" --prefix "$(basename "$prefix")" >/dev/null
fi
matrixBytes=$(stat -c %s "$prefix.lrr.txt.gz")
variantsTotal=$(wc -l <"$prefix.bim")
out="$dataDir/split"
mkdir -p "$out"

declare -A wall cpu bytes
for ((r = 1; r <= repeat; r++)); do
  for level in none fast default; do
    case $level in
      none) template="$out/chr{chrom}.lrr.txt" opts=() ;;
      fast) template="$out/chr{chrom}.lrr.txt.gz" opts=(--fast) ;;
      default) template="$out/chr{chrom}.lrr.txt.gz" opts=() ;;
    esac
    rm -f "$out"/chr*
    /usr/bin/time -o "$out/times" -f "%e %U %S" "$buildDir/split_genome" matrix "$prefix.bim" "$prefix.lrr.txt.gz" \
      "$template" "${opts[@]}" >/dev/null
    read -r w u s <"$out/times"
    rm "$out/times"
    if [[ -z "${wall[$level]:-}" ]] || awk -v a="$w" -v b="${wall[$level]}" 'BEGIN { exit !(a < b) }'; then
      wall[$level]=$w
      cpu[$level]=$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')
    fi
    bytes[$level]=$(cat "$out"/chr* | wc -c)
  done
done
rm -rf "$out"

commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
for level in none fast default; do
  line=$(awk -v date="$(date -u +%Y-%m-%dT%H:%M:%SZ)" -v commit="$commit" -v level="$level" -v N="$samples" \
    -v M="$variantsTotal" -v inBytes="$matrixBytes" -v wall="${wall[$level]}" -v cpu="${cpu[$level]}" \
    -v bytes="${bytes[$level]}" -v plainWall="${wall[none]}" -v plainBytes="${bytes[none]}" 'BEGIN {
      printf "%s commit=%s split_genome_matrix level=%s N=%d M=%d input_gz_MB=%.1f wall=%.2f cpu=%.2f", date, commit, level, N, M, inBytes / 1e6, wall, cpu;
      printf " out_MB=%.1f wall_vs_plain=%.2f bytes_vs_plain=%.3f\n", bytes / 1e6, wall / (plainWall > 0 ? plainWall : 0.01), bytes / plainBytes }')
  echo "$line"
  echo "$line" >>"$results"
done
echo "results appended to $results"
