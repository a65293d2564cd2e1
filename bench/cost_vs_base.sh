#!/usr/bin/env bash
# check_inputs of this tree against the binary of a base revision, on one benchmark cohort: the two
# run in turns, R times each, and the fastest wall and CPU time of each are compared; the four
# specified tables must be byte-identical. The base is built from `git archive` into
# build-bench-base/REV once and reused. Called by the accuracy benchmarks for their cost line.
#
# Usage: bench/cost_vs_base.sh BASE_REV TARGET_PERCENT REPEAT BUILD_DIR DATA_DIR SAMPLES VARIANTS
# (BUILD_DIR holds this tree's check_inputs, simulate_cohort and bench_tool.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=$1 target=$2 repeat=$3 buildDir=$4 dataDir=$5 samples=$6 variants=$7
checkInputs="$buildDir/check_inputs" simulate="$buildDir/simulate_cohort" tool="$buildDir/bench_tool"

baseDir="$root/build-bench-base/$(git -C "$root" rev-parse --short "$base")"
if [[ ! -x "$baseDir/build/check_inputs" ]]; then
  echo "Building the base revision $base in $baseDir"
  rm -rf "$baseDir" && mkdir -p "$baseDir/src"
  git -C "$root" archive "$base" | tar -x -C "$baseDir/src"
  cmake -S "$baseDir/src" -B "$baseDir/build" -DCMAKE_BUILD_TYPE=Release -DCHECK_INPUTS_TESTS=OFF >/dev/null
  cmake --build "$baseDir/build" -j2 --target check_inputs >/dev/null
fi

shape="$dataDir/n${samples}_m${variants}_s3_b2"
if [[ ! -f "$shape/done" || "$simulate" -nt "$shape/done" ]]; then
  rm -rf "$shape" && mkdir -p "$shape"
  echo "Generating cohort: $samples samples, $variants variants, 3 sets, 2 BGEN files in $shape"
  "$simulate" --samples "$samples" --variants "$variants" --sets 3 --bgen-files 2 --gzip-matrices \
    --out-dir "$shape" >"$shape/command.txt" 2>/dev/null
  touch "$shape/done"
fi
read -r -a cmd <"$shape/command.txt"
field() { sed -n "s|.*\b$1=\([^ ]*\).*|\1|p" <<<"$2" | tail -n 1; }
best() { sed -n "s|.*\b$1=\([^ ]*\).*|\1|p" <<<"$2" | sort -g | head -n 1; }
newRuns="" baseRuns=""
for ((r = 1; r <= repeat; r++)); do
  for which in base new; do
    bin=$checkInputs
    [[ $which == base ]] && bin="$baseDir/build/check_inputs"
    cmd[0]=$bin
    cmd[1]="$shape/$which.check"
    one=$("$tool" run "${cmd[@]}" 2>&1 >"$shape/$which.log")
    [[ $(field status "$one") == 0 ]] || { echo "check_inputs ($which) failed; see $shape/$which.log" >&2; exit 1; }
    one="wall_s=$(field wall "$one") cpu_s=$(awk -v u="$(field user "$one")" -v s="$(field sys "$one")" 'BEGIN { print u + s }')"
    if [[ $which == base ]]; then baseRuns+="$one"$'\n'; else newRuns+="$one"$'\n'; fi
  done
done
# The specified tables must not change.
for table in snp_stats sample_stats phased_stats imputed_stats; do
  cmp -s "$shape/base.check.$table.txt.gz" "$shape/new.check.$table.txt.gz" \
    || { echo "$table differs from the base revision's" >&2; exit 1; }
done
echo
echo "== Cost: $samples samples x $variants variants (gzip matrices), fastest of $repeat runs each"
bw=$(best wall_s "$baseRuns") bc=$(best cpu_s "$baseRuns") nw=$(best wall_s "$newRuns") nc=$(best cpu_s "$newRuns")
awk -v bw="$bw" -v bc="$bc" -v nw="$nw" -v nc="$nc" -v base="$base" -v target="$target" 'BEGIN {
  printf "base %s: wall %.3f s, cpu %.3f s\n", substr(base, 1, 10), bw, bc
  printf "this tree:   wall %.3f s, cpu %.3f s\n", nw, nc
  printf "extra: wall %+.1f %%, cpu %+.1f %% (target at most +%s %%)\n", 100 * (nw / bw - 1), 100 * (nc / bc - 1), target
}'
echo "the four specified tables are byte-identical to the base revision's"
