#!/usr/bin/env bash
# The misaligned-row notes (summary.tsv) on cohorts whose theta runs either way with the .bim's
# first allele, variant by variant, as on real arrays: simulated cohorts (5 chromosomes) with
# theta = 1 - theta on a random half of the matrix's lines, clean ones (seeds 1 2 3) and ones
# with LRR rows shifted on chromosomes 2 and 5 and theta rows on 3 (seeds 101 102 103, the
# simulator's --plant and truth file). For each chromosome it prints the best theta and LRR
# run's score and first .bim line, with the alignment code of this tree and with that of a base
# revision (--base, default 0eeff41, the last one whose theta test assumed one orientation for a
# whole chromosome), both on the same per-chromosome tables of one workflow run.
#
# Usage: bench/misalignment_orientation.sh [--samples N] [--variants M] [--seeds "1 2 3"]
#                                          [--planted-seeds "101 102 103"] [--share F] [--base REV] [--work DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

samples=1000 variants=2500 seeds="1 2 3" plantedSeeds="101 102 103" share=0.5 base=0eeff41
work="$root/bench/results/misalignment_orientation"
while (($#)); do
  case "$1" in
    --samples) samples=$2; shift 2 ;;
    --variants) variants=$2; shift 2 ;;
    --seeds) seeds=$2; shift 2 ;;
    --planted-seeds) plantedSeeds=$2; shift 2 ;;
    --share) share=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 1 ;;
  esac
done

build="$root/build"
[[ -x "$build/simulate_cohort" && -x "$build/check_inputs" && -x "$build/split_genome" ]] ||
  ./scripts/build.sh build >/dev/null
rm -rf "$work" && mkdir -p "$work/base/cireport"
# The base revision's package, for the "before" column.
for f in __init__.py alignment.py attention.py files.py; do
  git -C "$root" show "$base:report/cireport/$f" >"$work/base/cireport/$f"
done

cohort() {
  local name=$1 seed=$2
  shift 2
  local dir="$work/$name"
  mkdir -p "$dir"
  (cd "$dir" && "$build/simulate_cohort" --chromosomes 5 --samples "$samples" --variants "$variants" --sets 2 \
    --bgen-files 1 --gzip-matrices --seed "$seed" --out-dir data --prefix c --check-out out "$@" >config.yaml)
  # theta = 1 - theta on a random share of the lines.
  /usr/bin/python3 - "$dir/data/c.theta.txt.gz" "$seed" "$share" <<'EOF'
import gzip, random, sys
path, seed, share = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
rng = random.Random(seed)
rows = gzip.open(path, "rt").read().splitlines()
with gzip.open(path, "wt", compresslevel=1) as f:
    for row in rows:
        if rng.random() < share:
            row = " ".join(v if v == "NA" else "%g" % (1 - float(v)) for v in row.split())
        f.write(row + "\n")
EOF
  printf 'check_inputs: "%s"\nsplit_genome: "%s"\nlrr_summary: "%s"\n' "$build/check_inputs" "$build/split_genome" \
    "$build/lrr_summary" >>"$dir/config.yaml"
  local start=$SECONDS
  (cd "$dir" && snakemake out/summary.tsv -s "$root/workflow/Snakefile" --configfile config.yaml --cores 2 -q \
    >workflow.log 2>&1) || { echo "workflow failed on $name: see $dir/workflow.log" >&2; exit 1; }
  echo "$name: workflow $((SECONDS - start)) s"
}

for seed in $seeds; do cohort "clean$seed" "$seed"; done
for seed in $plantedSeeds; do cohort "planted$seed" "$seed" --plant lrr-shift:2,theta-shift:3,lrr-shift:5; done

score() {
  /usr/bin/python3 - "$1" "$work" "$seeds" "$plantedSeeds" <<'EOF'
import gzip, os, statistics, sys
package, work, seeds, planted = sys.argv[1], sys.argv[2], sys.argv[3].split(), sys.argv[4].split()
sys.path.insert(0, package)
from cireport import alignment, attention
print(f"\n== alignment code of {package}")
print("cohort\tchrom\ttruth\ttheta best (line, score)\tLRR best (line, score)\tnotes")
for name in [f"clean{s}" for s in seeds] + [f"planted{s}" for s in planted]:
    d = f"{work}/{name}"
    truth = {}
    if os.path.exists(f"{d}/data/c.truth.tsv"):
        for line in open(f"{d}/data/c.truth.tsv").read().splitlines()[1:]:
            kind, chrom, _, _, at, _ = line.split("\t")
            truth.setdefault(chrom, []).append(f"{kind} {at}")
    sizes = attention.set_sizes(f"{d}/data/c.sample_info.txt")
    chroms = [c for c in ("1", "2", "3", "4", "5")]
    tables = {}
    for c in chroms:
        with gzip.open(f"{d}/out/chr{c}/check_inputs.snp_stats.txt.gz", "rt") as f:
            tables[c] = [line.rstrip("\n").split("\t") for line in f]
    lines = attention.bim_lines(f"{d}/data/c.bim", chroms)
    notes = attention.misaligned_notes(tables.items(), sizes, lines)
    parsed = {c: alignment.parse_rows(t, sizes) for c, t in tables.items()}
    evidence = {c: alignment.variant_evidence(r) for c, r in parsed.items()}
    rate = statistics.median(alignment.deficit_rate(v) for v in evidence.values())
    differ = [alignment.differ_rates(v) for v in evidence.values()]
    differ = (statistics.median(x[0] for x in differ), statistics.median(x[1] for x in differ))
    extra = {}
    if hasattr(alignment, "theta_fail_rate"):
        extra = {"aligned_rate": statistics.median(alignment.theta_fail_rate(v) for v in evidence.values())}
    for c in chroms:
        v = evidence[c]
        best = lambda seg: f"{lines.get((c, v[seg[0]]['snp']), '?')}, {seg[2]:.0f}" if seg else "none"
        theta = alignment.best_segment(alignment.theta_scores(v, **extra))
        lrr = alignment.best_segment(alignment.lrr_scores(v, rate, differ))
        print(f"{name}\t{c}\t{'; '.join(truth.get(c, [])) or '-'}\t{best(theta)}\t{best(lrr)}\t"
              f"{'; '.join(notes.get(c, [])) or '-'}")
EOF
}
score "$work/base"
score "$root/report"
