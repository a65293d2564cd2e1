#!/usr/bin/env bash
# Accuracy and cost of the per-sample intensity QC columns (.sample_qc.txt.gz: sdBAFhet,
# contamination, lrrAutocorr).
#
# Accuracy: simulates N samples x M variants (default 2,000 x 20,000) with K samples planted at
# each contamination fraction 0, 2, 5, 10 and 20 % (K = 10), plus wavy and noisy samples
# (5 each), runs check_inputs and prints, per planted fraction, the estimates (mean, min, max,
# largest error), whether they stay within +-1.5 percentage points and increase with the
# fraction, the clean samples' spread, and the ranks of the wavy samples on lrrAutocorr and of the
# noisy ones on sdBAFhet (1 = highest of the cohort).
#
# Cost: on the default benchmark shape (that of bench/run_bench.sh: N x M, 3 sets, 2 BGEN files,
# gzip matrices) times check_inputs of this tree against the binary of a base revision (default:
# 6423eec, the last revision without the intensity QC), built from `git archive` into a directory of its own; the two run
# in turns, R times each (default 5), and the fastest wall and CPU time of each are compared.
#
# Usage: bench/intensity_qc_accuracy.sh [--samples N] [--variants M] [--per-fraction K]
#                                       [--repeat R] [--base REV] [--data-dir DIR] [--no-cost]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

samples=2000 variants=20000 perFraction=10 repeat=5 base="" cost=1
dataDir="$root/bench/results/data"
while (($#)); do
  case "$1" in
    --samples) samples=$2; shift 2 ;;
    --variants) variants=$2; shift 2 ;;
    --per-fraction) perFraction=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --data-dir) dataDir=$2; shift 2 ;;
    --no-cost) cost=0; shift ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 1 ;;
  esac
done

buildDir="$root/build-bench"
cmake -S "$root" -B "$buildDir" -DCMAKE_BUILD_TYPE=Release -DCHECK_INPUTS_TESTS=OFF >/dev/null
cmake --build "$buildDir" -j2 --target check_inputs simulate_cohort bench_tool >/dev/null
checkInputs="$buildDir/check_inputs" simulate="$buildDir/simulate_cohort" tool="$buildDir/bench_tool"
mkdir -p "$dataDir"

# --- Accuracy -------------------------------------------------------------------------------
fractions="0 0.02 0.05 0.1 0.2"
plant=""
for f in $fractions; do plant="${plant:+$plant,}$f:$perFraction"; done
acc="$dataDir/intensity_qc_n${samples}_m${variants}_k${perFraction}"
if [[ ! -f "$acc/done" || "$simulate" -nt "$acc/done" ]]; then
  rm -rf "$acc" && mkdir -p "$acc"
  echo "Generating planted cohort: $samples samples, $variants variants in $acc"
  "$simulate" --samples "$samples" --variants "$variants" --gzip-matrices --out-dir "$acc" \
    --contaminate "$plant" --wavy 5 --noisy-baf 5 >"$acc/command.txt" 2>/dev/null
  touch "$acc/done"
fi
read -r -a cmd <"$acc/command.txt"
cmd[0]=$checkInputs
"${cmd[@]}" >"$acc/check_inputs.log"
echo
echo "== Accuracy: $samples samples x $variants variants, $perFraction samples per planted fraction"
python3 - "$acc/cohort.planted.txt" "${cmd[1]}.sample_qc.txt.gz" "$fractions" <<'EOF'
import csv, gzip, math, statistics, sys

planted_file, qc_file, fractions = sys.argv[1], sys.argv[2], [float(f) for f in sys.argv[3].split()]
with open(planted_file) as f:
    planted = {r["IID"]: (r["kind"], float(r["value"])) for r in csv.DictReader(f, delimiter="\t")}
with gzip.open(qc_file, "rt") as f:
    rows = list(csv.DictReader(f, delimiter="\t"))
num = lambda x: float("nan") if x == "NA" else float(x)

ok = True
means = []
print(f"{'planted':>8} {'n':>3} {'mean':>8} {'min':>8} {'max':>8} {'max|err|':>9}  within 1.5 pp")
for frac in fractions:
    est = [num(r["contamination"]) for r in rows if planted.get(r["IID"]) == ("contaminated", frac)]
    err = max(abs(e - frac) for e in est)
    within = all(abs(e - frac) <= 0.015 for e in est)
    ok &= within
    means.append(statistics.mean(est))
    print(f"{frac:8.3f} {len(est):3d} {means[-1]:8.4f} {min(est):8.4f} {max(est):8.4f} {err:9.4f}  {'yes' if within else 'NO'}")
increasing = all(a < b for a, b in zip(means, means[1:]))
ok &= increasing
print(f"mean estimates increase with the planted fraction: {'yes' if increasing else 'NO'}")

clean = [r for r in rows if r["IID"] not in planted]
c = sorted(num(r["contamination"]) for r in clean)
print(f"clean samples ({len(c)}): contamination median {statistics.median(c):.4f}, "
      f"1st-99th percentile {c[len(c) // 100]:.4f} .. {c[-1 - len(c) // 100]:.4f}, max {c[-1]:.4f}, "
      f"above 0.03: {sum(x > 0.03 for x in c)}")

def ranks(column, kind):
    order = sorted(rows, key=lambda r: -num(r[column]))
    rank = {r["IID"]: i + 1 for i, r in enumerate(order)}
    mine = sorted(rank[i] for i, (k, _) in planted.items() if k == kind)
    top = list(range(1, len(mine) + 1))
    clean_max = max(num(r[column]) for r in clean)
    planted_min = min(num(r[column]) for r in rows if planted.get(r["IID"], ("",))[0] == kind)
    print(f"{kind} samples on {column}: ranks {mine} (first {len(mine)}: {'yes' if mine == top else 'NO'}); "
          f"lowest planted {planted_min:.4f}, highest clean {clean_max:.4f}")
    return mine == top
ok &= ranks("lrrAutocorr", "wavy")
ok &= ranks("sdBAFhet", "noisy")
print("accuracy targets met" if ok else "ACCURACY TARGETS MISSED")
EOF

# --- Cost -----------------------------------------------------------------------------------
[[ $cost == 1 ]] || exit 0
base=${base:-6423eec}
"$root/bench/cost_vs_base.sh" "$base" 10 "$repeat" "$buildDir" "$dataDir" "$samples" "$variants"
