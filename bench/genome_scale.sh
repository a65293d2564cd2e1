#!/usr/bin/env bash
# The genome-wide workflow's cost by step, measured on scaled simulated cohorts and extrapolated
# to a biobank. Each shape (samples x array variants x genotyping sets) is simulated genome-wide
# (--chromosomes autosomes, default 3, then X, Y, XY, MT; gzip matrices: the fits are per job,
# so few chromosomes of many entries measure more than many small ones) and run through the workflow; every rule's
# benchmark: file (seconds, max_rss) is read, each step's cost fitted as a linear function of its
# size (bench/genome_scale_model.py: which sizes, and the assumptions of the extrapolation), and
# the biobank's wall time and peak memory printed for one node of K cores and for a cluster.
# The default shapes vary samples, variants and sets apart from a base shape and take a few
# minutes.
#
# Usage: bench/genome_scale.sh [--shapes "8000x3000x3 32000x3000x3 8000x12000x3 8000x3000x30"]
#          [--target 488000x805000x100x26] [--node-cores 16] [--cores 4] [--split-threads 4]
#          [--check-threads 4] [--chromosomes 3] [--work DIR] [--build-dir DIR] [--keep]
#   A shape is SAMPLESxVARIANTSxSETS, VARIANTS being the simulator's --variants (chromosome 1's;
#   the others fewer); the target is SAMPLESxVARIANTSxSETSxCHROMOSOMES, VARIANTS over the genome.
#   --cores: cores of each measured run (this machine); --node-cores: the node of the forecast.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

shapes="8000x3000x3 32000x3000x3 8000x12000x3 8000x3000x30" chromosomes=3 target=488000x805000x100x26 nodeCores=16 cores=4
splitThreads=4 checkThreads=4 work="$root/bench/results/genome_scale" build="$root/build" keep=0
while (($#)); do
  case "$1" in
    --shapes) shapes=$2; shift 2 ;;
    --target) target=$2; shift 2 ;;
    --node-cores) nodeCores=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --split-threads) splitThreads=$2; shift 2 ;;
    --check-threads) checkThreads=$2; shift 2 ;;
    --chromosomes) chromosomes=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
for tool in simulate_cohort check_inputs split_genome lrr_summary; do
  [[ -x "$build/$tool" ]] || { echo "ERROR: $build/$tool is not built (scripts/build.sh build)" >&2; exit 1; }
done
python=/usr/bin/python3
mkdir -p "$work"
runs=()
for shape in $shapes; do
  IFS=x read -r n v s <<<"$shape"
  dir="$work/$shape"
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && "$build/simulate_cohort" --samples "$n" --variants "$v" --sets "$s" --chromosomes "$chromosomes" \
    --sex-chromosomes --gzip-matrices --seed 7 --out-dir data --prefix c --check-out out >config.yaml 2>sim.log)
  printf 'check_inputs: "%s"\nsplit_genome: "%s"\nlrr_summary: "%s"\ncheck_inputs_report: "%s"\n' \
    "$build/check_inputs" "$build/split_genome" "$build/lrr_summary" "$root/report/check_inputs_report" >>"$dir/config.yaml"
  printf 'split_threads: %s\ncheck_threads: %s\n' "$splitThreads" "$checkThreads" >>"$dir/config.yaml"
  # The sizes the fits use: samples, genotyping sets, the matrices' bytes (variants per chromosome
  # come from summary.tsv).
  printf 'samples\tsets\tlrr_bytes\ttheta_bytes\n%s\t%s\t%s\t%s\n' "$(wc -l <"$dir/data/c.fam")" \
    "$(awk 'NR > 1 {print $4}' "$dir/data/c.sample_info.txt" | sort -u | wc -l)" \
    "$(stat -c %s "$dir/data/c.lrr.txt.gz")" "$(stat -c %s "$dir/data/c.theta.txt.gz")" >"$dir/sizes.tsv"
  start=$(date +%s)
  (cd "$dir" && snakemake -s "$root/workflow/Snakefile" --configfile config.yaml --cores "$cores" -q \
    >workflow.log 2>&1) || { echo "ERROR: the workflow failed on $shape ($dir/workflow.log)" >&2; exit 1; }
  echo "$shape: workflow $(($(date +%s) - start)) s" >&2
  runs+=("$dir")
  ((keep)) || rm -rf "$dir/data" "$dir/out/split"
done
echo "Machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 2^20}' /proc/meminfo)," \
  "$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo); measured with --cores $cores," \
  "split_threads $splitThreads, check_threads $checkThreads"
"$python" "$root/bench/genome_scale_model.py" --target "$target" --node-cores "$nodeCores" \
  --split-threads "$splitThreads" --check-threads "$checkThreads" "${runs[@]}"
