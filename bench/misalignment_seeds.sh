#!/usr/bin/env bash
# Where the misaligned-row notes place a shift, over many simulated cohorts (the simulator's
# realistic arrays by default): per seed one chromosome (1,000 samples in 2 sets, 600 variants),
# its check_inputs tables healthy, with the LRR rows shifted by a line from a random line on, and
# with the theta rows shifted from another; the three read as one genome's chromosomes, as the
# workflow's merge step reads them (the healthy rates the chromosomes' medians). Prints per seed
# the truth's lines and the notes' lines, then the share of shifts placed within +-2 lines and
# the healthy chromosomes with a note, with the alignment code of this tree and of a base
# revision (--base, default main's b66003c) on the same tables. --inserted: a row inserted instead
# of one dropped (line r carries a copy of row r-1, each later line the row before it, the last
# row left out).
#
# Usage: bench/misalignment_seeds.sh [--seeds "1 2 ... 24"] [--inserted] [--base REV] [--sim-options "..."]
#                                    [--work DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

seeds=$(seq -s ' ' 1 24) base=b66003c simOptions="" inserted=0 work="$root/bench/results/misalignment_seeds"
while (($#)); do
  case "$1" in
    --seeds) seeds=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --inserted) inserted=1; shift ;;
    --sim-options) simOptions=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 1 ;;
  esac
done

build="$root/build"
[[ -x "$build/simulate_cohort" && -x "$build/check_inputs" ]] || ./scripts/build.sh build >/dev/null
rm -rf "$work" && mkdir -p "$work/base/cireport"
for f in __init__.py alignment.py attention.py files.py; do
  git -C "$root" show "$base:report/cireport/$f" >"$work/base/cireport/$f"
done

for seed in $seeds; do
  d="$work/seed$seed"
  mkdir -p "$d"
  # shellcheck disable=SC2086
  "$build/simulate_cohort" --samples 1000 --variants 600 --sets 2 --bgen-files 1 --seed "$seed" --out-dir "$d" \
    --prefix c $simOptions >/dev/null
  run() {
    "$build/check_inputs" "$d/$1" "$d/c.sample_info.txt" "$d/c" "$d/c.lrr.txt" "$d/c.theta.txt" "$d/c.phased" \
      "$d/c.imputed1.bgen" >"$d/$1.log" || { echo "check_inputs failed: $d/$1.log" >&2; exit 1; }
  }
  run healthy
  # Lines drawn from the seed, away from both ends; line r carries row r+1 from there on.
  read -r lrrLine thetaLine < <(/usr/bin/python3 -c "import random; r = random.Random($seed); print(r.randint(20, 560), r.randint(20, 560))")
  echo "$lrrLine $thetaLine" >"$d/truth"
  for m in lrr theta; do
    line=$lrrLine; [[ $m == theta ]] && line=$thetaLine
    cp "$d/c.$m.txt" "$d/c.$m.kept"
    if ((inserted)); then
      awk -v r="$line" 'NR == r { print prev; n++ } n++ < 600 { print } { prev = $0 }' "$d/c.$m.kept" >"$d/c.$m.txt"
    else
      awk -v r="$line" 'NR == r { next } { print; last = $0 } END { print last }' "$d/c.$m.kept" >"$d/c.$m.txt"
    fi
    run "$m"
    mv "$d/c.$m.kept" "$d/c.$m.txt"
  done
done

score() {
  /usr/bin/python3 - "$1" "$work" "$seeds" <<'PY'
import gzip, sys
package, work, seeds = sys.argv[1], sys.argv[2], sys.argv[3].split()
sys.path.insert(0, package)
from cireport import attention
within, shifts, healthy_noted = 0, 0, 0
print(f"\n== alignment code of {package}")
print("seed\tLRR truth\tLRR note\ttheta truth\ttheta note\thealthy note")
for seed in seeds:
    d = f"{work}/seed{seed}"
    truth = dict(zip(("LRR", "theta"), map(int, open(f"{d}/truth").read().split())))
    tables = {}
    for c, name in (("1", "healthy"), ("2", "lrr"), ("3", "theta")):
        with gzip.open(f"{d}/{name}.snp_stats.txt.gz", "rt") as f:
            tables[c] = [line.rstrip("\n").split("\t") for line in f]
    snps = [f[0] for f in tables["1"][1:]]
    lines = {(c, snp): k for c in tables for k, snp in enumerate(dict.fromkeys(snps), 1)}
    notes = attention.misaligned_notes(tables.items(), attention.set_sizes(f"{d}/c.sample_info.txt"), lines)
    placed = {}
    for chrom, matrix in (("2", "LRR"), ("3", "theta")):
        shifts += 1
        text = "; ".join(notes.get(chrom, []))
        start = f"{matrix} rows misaligned from .bim line "
        other = "theta" if matrix == "LRR" else "LRR"
        if start in text and f"{other} rows misaligned" not in text:
            placed[matrix] = int(text.split(start)[1].split()[0])
            within += abs(placed[matrix] - truth[matrix]) <= 2
        else:
            placed[matrix] = text or "none"
    healthy_noted += "1" in notes
    print(f"{seed}\t{truth['LRR']}\t{placed['LRR']}\t{truth['theta']}\t{placed['theta']}\t"
          f"{'; '.join(notes.get('1', [])) or '-'}")
print(f"shifts placed within +-2 lines: {within} of {shifts}; healthy chromosomes with a note: "
      f"{healthy_noted} of {len(seeds)}")
PY
}
score "$work/base"
score "$root/report"
