#!/usr/bin/env bash
# Benchmark of check_inputs against the cost floor of its inputs.
#
# Generates a cohort with simulate_cohort (gzip-compressed matrices) at M and 4 x M variants
# of N samples, and the wide shapes of biobank sample counts (300,000 x 100 and 600,000 x 50),
# then on each: measures the floor (zlib inflating every gzip input and the BGEN blocks,
# deflating the output tables' text at the default level), the same work with the engines the
# tool uses (ISA-L inflate, libdeflate members; the BGEN blocks still with zlib) and
# check_inputs end to end. Prints
# wall and CPU seconds, MB/s of input text, the ratio run/floor, peak resident memory and the
# cost per matrix entry, and appends one line per run to the results file; then the cost per
# entry of every shape against the first. Then times the genome-wide splitter on each LRR
# matrix against inflating it. Each line names the thread count: CHECK_INPUTS_THREADS as
# given to this script (passed on to check_inputs), or "default" when it is unset; --threads
# lists several counts ("default" among them), each measured on every shape in the same turns,
# and then prints the CPU and wall time of each count against the first. Then times the splitter
# as the workflow runs it (--fast, --threads T for each of --split-threads, default "1 4") on the
# gzip LRR matrix and a BGZF copy of it, against the one-core ISA-L inflate of the same file.
#
# Usage: bench/run_bench.sh [--samples N] [--variants M] [--sets S] [--bgen-files B]
#                           [--sizes "1 4"] [--wide "300000x100 600000x50"] [--repeat K]
#                           [--threads "1 2"] [--split-threads "1 4"] [--build-dir DIR]
#                           [--data-dir DIR] [--results FILE]
# --wide lists the wide shapes as SAMPLESxVARIANTS; --wide "" skips them for a quick run.
# The run and the floor of every size are measured K times (default 5), in turns, and the
# fastest of each is reported: on a shared machine the fastest run is the one least disturbed.
# With --build-dir the binaries found there are used as they are; otherwise the tool is built
# in Release mode into build-bench/. Generated cohorts are kept in the data directory (default
# bench/results/data) and reused: the simulator writes the same bytes for the same options.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

samples=2000 variants=20000 sets=3 bgenFiles=2 sizes="1 4" wide="300000x100 600000x50" repeat=5
buildDir="" dataDir="$root/bench/results/data" results="$root/bench/results/results.txt"
threadCounts=${CHECK_INPUTS_THREADS:-default} splitThreads="1 4"
while (($#)); do
  case "$1" in
    --samples) samples=$2; shift 2 ;;
    --variants) variants=$2; shift 2 ;;
    --sets) sets=$2; shift 2 ;;
    --bgen-files) bgenFiles=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --wide) wide=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --threads) threadCounts=$2; shift 2 ;;
    --split-threads) splitThreads=$2; shift 2 ;;
    --build-dir) buildDir=$2; shift 2 ;;
    --data-dir) dataDir=$2; shift 2 ;;
    --results) results=$2; shift 2 ;;
    -h|--help) sed -n '2,29p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 1 ;;
  esac
done

if [[ -z "$buildDir" ]]; then
  buildDir="$root/build-bench"
  cmake -S "$root" -B "$buildDir" -DCMAKE_BUILD_TYPE=Release -DCHECK_INPUTS_TESTS=OFF >/dev/null
  cmake --build "$buildDir" -j2 --target check_inputs simulate_cohort bench_tool split_genome >/dev/null
fi
checkInputs="$buildDir/check_inputs" simulate="$buildDir/simulate_cohort" tool="$buildDir/bench_tool"
for b in "$checkInputs" "$simulate" "$tool"; do
  [[ -x "$b" ]] || { echo "missing binary: $b" >&2; exit 1; }
done
mkdir -p "$dataDir" "$(dirname "$results")"

commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [[ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]]; then commit="$commit+dirty"; fi
# Binaries from elsewhere need not be those of this commit: say where they came from.
if [[ "$buildDir" != "$root/build-bench" ]]; then commit="$commit bin=$buildDir"; fi

# Field value from "key=value key=value" text.
field() { sed -n "s|.*\b$1=\([^ ]*\).*|\1|p" <<<"$2" | tail -n 1; }
# Smallest value of a field over the lines of a text (the largest for maxrss_kb).
best() {
  sed -n "s|.*\b$1=\([^ ]*\).*|\1|p" <<<"$2" | sort -g | { if [[ $1 == maxrss_kb ]]; then tail -n 1; else head -n 1; fi; }
}

for t in $threadCounts; do
  [[ $t == default || $t =~ ^[1-9][0-9]*$ ]] || { echo "bad thread count in --threads: $t" >&2; exit 1; }
done
# check_inputs with a thread count, "default" leaving the variable unset.
withThreads() {
  if [[ $1 == default ]]; then env -u CHECK_INPUTS_THREADS "${@:2}"; else CHECK_INPUTS_THREADS=$1 "${@:2}"; fi
}

# The shapes, samples x variants: the sizes of the default cohort, then the wide ones.
shapes=()
for k in $sizes; do shapes+=("$samples $((variants * k))"); done
for w in $wide; do
  [[ $w =~ ^([0-9]+)x([0-9]+)$ ]] || { echo "bad shape in --wide: $w (SAMPLESxVARIANTS)" >&2; exit 1; }
  shapes+=("${BASH_REMATCH[1]} ${BASH_REMATCH[2]}")
done

# The cohort of each shape, generated once.
dirs=() Ns=() Ms=()
for shape in "${shapes[@]}"; do
  read -r N M <<<"$shape"
  dir="$dataDir/n${N}_m${M}_s${sets}_b${bgenFiles}"
  # A rebuilt simulator may write different files.
  if [[ ! -f "$dir/done" || "$simulate" -nt "$dir/done" ]]; then
    rm -rf "$dir" && mkdir -p "$dir"
    echo "Generating cohort: $N samples, $M variants, $sets sets, $bgenFiles BGEN files in $dir"
    "$simulate" --samples "$N" --variants "$M" --sets "$sets" --bgen-files "$bgenFiles" --gzip-matrices \
      --out-dir "$dir" >"$dir/command.txt" 2>/dev/null
    touch "$dir/done"
  fi
  dirs+=("$dir") Ns+=("$N") Ms+=("$M")
done

# The run and the floor on one cohort: sets cmd, out, bgens and floorArgs.
setUp() {
  read -r -a cmd <"$1/command.txt"
  cmd[0]=$checkInputs
  out=${cmd[1]}
  bgens=("${cmd[@]:7}")
  floorArgs=(--gz "${cmd[4]}" --gz "${cmd[5]}" --gz "${cmd[6]}.haps.gz")
  for b in "${bgens[@]}"; do floorArgs+=(--bgen "$b"); done
  local table
  for table in snp_stats sample_stats phased_stats imputed_stats; do floorArgs+=(--deflate "$out.$table.txt.gz"); done
}

# Every repeat measures every size, run then floor, so that a slow spell of the machine falls
# on all of them alike rather than on one size.
declare -A runs
floors=() isalFloors=()
for ((r = 1; r <= repeat; r++)); do
  for i in "${!dirs[@]}"; do
    setUp "${dirs[$i]}"
    for t in $threadCounts; do
      one=$(withThreads "$t" "$tool" run "${cmd[@]}" 2>&1 >"${dirs[$i]}/check_inputs.log")
      status=$(field status "$one")
      if [[ "$status" != 0 ]]; then
        echo "check_inputs failed with status $status; see ${dirs[$i]}/check_inputs.log" >&2
        exit 1
      fi
      runs[$i,$t]="${runs[$i,$t]:-}$one"$'\n'
    done
    floors[$i]="${floors[$i]:-}$("$tool" floor "${floorArgs[@]}" | tail -n 1)"$'\n'
    isalFloors[$i]="${isalFloors[$i]:-}$("$tool" floor --engine isal "${floorArgs[@]}" | tail -n 1)"$'\n'
  done
done

declare -A perEntry runCpus runWalls
for t in $threadCounts; do
  for i in "${!dirs[@]}"; do
    setUp "${dirs[$i]}"
    N=${Ns[$i]} M=${Ms[$i]}
    # Fastest wall and CPU of the repeats for both; the largest resident memory of the runs.
    run=${runs[$i,$t]} floor=${floors[$i]}
    runCpu=$(awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } if (NF) print "cpu=" v["user"] + v["sys"] }' <<<"$run")
    run="wall=$(best wall "$run") cpu=$(best cpu "$runCpu") maxrss_kb=$(best maxrss_kb "$run")"
    floor="wall=$(best wall "$floor") cpu=$(best cpu "$floor") text_bytes=$(best text_bytes "$floor")"
    isalFloor=${isalFloors[$i]}
    isalFloor="wall=$(best wall "$isalFloor") cpu=$(best cpu "$isalFloor")"

    # Input text: the inflated gzip inputs and BGEN blocks, plus every plain input file.
    plainBytes=$(cat "${cmd[2]}" "${cmd[3]}".{bed,bim,fam} "${cmd[6]}.sample" "${bgens[@]/%.bgen/.sample}" | wc -c)
    textBytes=$(($(field text_bytes "$floor") + plainBytes))

    line=$(awk -v commit="$commit" -v threads="$t" -v N="$N" -v M="$M" -v S="$sets" -v B="$bgenFiles" -v bytes="$textBytes" \
      -v wall="$(field wall "$run")" -v cpu="$(field cpu "$run")" -v repeat="$repeat" \
      -v rss="$(field maxrss_kb "$run")" -v fwall="$(field wall "$floor")" -v fcpu="$(field cpu "$floor")" \
      -v iwall="$(field wall "$isalFloor")" -v icpu="$(field cpu "$isalFloor")" \
      -v date="$(date -u +%Y-%m-%dT%H:%M:%SZ)" 'BEGIN {
        entries = 2 * N * M;
        rssLimit = 64 * 1024 * 1024 + 300 * M + 200 * N;
        printf "%s commit=%s threads=%s N=%d M=%d sets=%d bgen=%d repeat=%d input_MB=%.1f", date, commit, threads, N, M, S, B, repeat, bytes / 1e6;
        printf " run_wall=%.2f run_cpu=%.2f run_MB/s=%.1f floor_wall=%.2f floor_cpu=%.2f floor_MB/s=%.1f", \
          wall, cpu, bytes / 1e6 / wall, fwall, fcpu, bytes / 1e6 / fwall;
        printf " ratio_wall=%.2f ratio_cpu=%.2f", wall / fwall, cpu / fcpu;
        printf " isal_floor_wall=%.2f isal_floor_cpu=%.2f ratio_wall_isal=%.2f ratio_cpu_isal=%.2f", \
          iwall, icpu, wall / iwall, cpu / icpu;
        printf " ns/entry_cpu=%.1f peak_rss_MiB=%.1f rss_limit_MiB=%.1f\n", \
          cpu * 1e9 / entries, rss / 1024, rssLimit / 1048576 }')
    echo "$line"
    echo "$line" >>"$results"
    perEntry[$i,$t]=$(field ns/entry_cpu "$line")
    runCpus[$i,$t]=$(field run_cpu "$line") runWalls[$i,$t]=$(field run_wall "$line")
  done

  # Every shape against the first (the default cohort): the cost of an entry should not grow
  # with the number of samples.
  for i in "${!dirs[@]}"; do
    ((i > 0)) || continue
    awk -v s0="${Ns[0]}x${Ms[0]}" -v c0="${perEntry[0,$t]}" -v s1="${Ns[$i]}x${Ms[$i]}" -v c1="${perEntry[$i,$t]}" -v threads="$t" \
      'BEGIN { printf "per-entry CPU cost (threads=%s): %.1f ns at %s, %.1f ns at %s (ratio %.2f)\n", threads, c0, s0, c1, s1, c1 / c0 }'
  done
done

# Each thread count against the first, shape by shape: what more threads cost in CPU and save
# in wall time.
read -r -a counts <<<"$threadCounts"
for t in "${counts[@]:1}"; do
  for i in "${!dirs[@]}"; do
    awk -v t0="${counts[0]}" -v t="$t" -v shape="${Ns[$i]}x${Ms[$i]}" -v c0="${runCpus[$i,${counts[0]}]}" -v c="${runCpus[$i,$t]}" \
      -v w0="${runWalls[$i,${counts[0]}]}" -v w="${runWalls[$i,$t]}" \
      'BEGIN { printf "threads=%s against threads=%s at %s: CPU %.2f, wall %.2f\n", t, t0, shape, c / c0, w / w0 }'
  done
done

# The genome-wide splitter (workflow/) on each cohort's LRR matrix as the workflow runs it:
# gzip pieces at the fast level, with --threads T for each of --split-threads, against the
# one-core ISA-L inflate floor of the same file (floor_x: the split's speed over the floor's).
# The same on a BGZF copy of the matrix (bgzip, when installed), whose blocks the splitter
# inflates on several threads. Skipped with a --build-dir that lacks the splitter.
splitter="$buildDir/split_genome"
if [[ -x "$splitter" ]]; then
  for i in "${!dirs[@]}"; do
    setUp "${dirs[$i]}"
    matrices=("gzip ${cmd[4]}")
    if command -v bgzip >/dev/null; then
      bgzf="${dirs[$i]}/lrr.bgzf.txt.gz"
      [[ -s "$bgzf" && "$bgzf" -nt "${cmd[4]}" ]] || zcat "${cmd[4]}" | bgzip -@ 4 >"$bgzf"
      matrices+=("bgzf $bgzf")
    fi
    for entry in "${matrices[@]}"; do
      read -r kind matrix <<<"$entry"
      for t in $splitThreads; do
        splits="" inflates=""
        for ((r = 1; r <= repeat; r++)); do
          splits+=$("$tool" run "$splitter" matrix "${cmd[3]}.bim" "$matrix" "${dirs[$i]}/split.{chrom}.txt.gz" \
            --fast --threads "$t" 2>&1 >/dev/null)$'\n'
          inflates+=$("$tool" floor --engine isal --gz "$matrix" | tail -n 1)$'\n'
        done
        rm -f "${dirs[$i]}"/split.*.txt.gz
        line=$(awk -v commit="$commit" -v N="${Ns[$i]}" -v M="${Ms[$i]}" -v kind="$kind" -v t="$t" \
          -v bytes="$(best text_bytes "$inflates")" -v wall="$(best wall "$splits")" -v fwall="$(best wall "$inflates")" \
          -v date="$(date -u +%Y-%m-%dT%H:%M:%SZ)" 'BEGIN {
            # Tiny files (the smoke test) inflate in less than the timer shows.
            if (wall < 0.001) wall = 0.001; if (fwall < 0.001) fwall = 0.001;
            printf "%s commit=%s split_genome N=%d M=%d input=%s threads=%d matrix_MB=%.1f split_wall=%.2f split_MB/s=%.1f", \
              date, commit, N, M, kind, t, bytes / 1e6, wall, bytes / 1e6 / wall;
            printf " isal_inflate_wall=%.2f isal_inflate_MB/s=%.1f floor_x=%.2f\n", fwall, bytes / 1e6 / fwall, fwall / wall }')
        echo "$line"
        echo "$line" >>"$results"
      done
    done
  done
fi
echo "results appended to $results"
