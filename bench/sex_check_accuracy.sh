#!/usr/bin/env bash
# Accuracy of the genome-wide workflow's sex check (genome.sex_check.tsv) and the cost of what it
# adds to check_inputs (the expected-heterozygosity sum).
#
# Accuracy: simulates N samples (default 2,000; 3 genotyping sets) on chromosome 1 with the sex
# chromosomes (--variants M on chromosome 1, default 5,000: X has M/2, Y M/10) and plants 10
# recorded-sex mismatches, 3 XXY, 3 X0 and 5 losses of Y at cell fractions 0.2 to 0.6, runs the
# workflow and prints, per planted kind, how many samples got their call, every other sample's
# non-concordant calls, each loss of Y's estimated fraction against the planted one, and the
# robust z of each planted loss of Y and of the lowest other man on Y's LRR. Targets: every
# planted sample its call, no other sample a non-concordant one, fractions within 10 points.
# Over several cohorts (--seeds, default "1 2 3 4 5": different draws), then summed up. The
# simulator's arrays are as real ones (its default: theta orientation random per variant, LRR
# levels per sample, batch shifts, failing probes) unless --sim-options says otherwise (e.g.
# "--no-realism" for the idealised arrays of the older simulator, to set figures side by side).
#
# Cost: on the default benchmark shape (that of bench/run_bench.sh: 2,000 x 20,000, 3 sets, 2 BGEN
# files, gzip matrices) times check_inputs of this tree against the binary of a base revision
# (default: 70a3311, the last revision without the sex check), built from `git archive`, with
# bench/cost_vs_base.sh: the two run in turns, R times each (default 5), and the fastest wall and
# CPU time of each are compared (target: at most 2 % more). The four specified tables must be
# byte-identical.
#
# --levels SD gives every sample an LRR level of its own, as DNA quality does on real arrays
# (on top of the realistic simulator's own levels): each sample's LRR column shifted by a normal draw of SD SD.
#
# Usage: bench/sex_check_accuracy.sh [--samples N] [--variants M] [--seeds "S ..."] [--repeat R]
#                                    [--levels SD] [--base REV] [--data-dir DIR] [--no-cost] [--no-accuracy]
#                                    [--sim-options "..."]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

samples=2000 variants=5000 seeds="1 2 3 4 5" repeat=5 base="" cost=1 accuracy=1 levels="" simOptions=""
dataDir="$root/bench/results/data"
while (($#)); do
  case "$1" in
    --samples) samples=$2; shift 2 ;;
    --variants) variants=$2; shift 2 ;;
    --seeds) seeds=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --levels) levels=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --data-dir) dataDir=$2; shift 2 ;;
    --no-cost) cost=0; shift ;;
    --no-accuracy) accuracy=0; shift ;;
    --sim-options) simOptions=$2; shift 2 ;;
    -h|--help) sed -n '2,29p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 1 ;;
  esac
done

buildDir="$root/build-bench"
cmake -S "$root" -B "$buildDir" -DCMAKE_BUILD_TYPE=Release -DCHECK_INPUTS_TESTS=OFF >/dev/null
cmake --build "$buildDir" -j2 --target check_inputs simulate_cohort split_genome lrr_summary bench_tool >/dev/null
checkInputs="$buildDir/check_inputs" simulate="$buildDir/simulate_cohort" tool="$buildDir/bench_tool"
mkdir -p "$dataDir"

# --- Accuracy -------------------------------------------------------------------------------
if [[ $accuracy == 1 ]]; then
  results=()
  for seed in $seeds; do
    # The simulator's options in the name: a cohort of other options is another cohort.
    acc="$dataDir/sex_check_n${samples}_m${variants}_seed${seed}${simOptions:+_${simOptions//[^a-z0-9]/}}${levels:+_levels$levels}"
    if [[ ! -f "$acc/done" || "$simulate" -nt "$acc/done" ]]; then
      rm -rf "$acc" && mkdir -p "$acc"
      echo "Generating planted cohort: $samples samples, seed $seed in $acc"
      # shellcheck disable=SC2086 # $simOptions is a list of options
      (cd "$acc" && "$simulate" --chromosomes 1 --sex-chromosomes --samples "$samples" --variants "$variants" \
        --sets 3 --gzip-matrices --seed "$seed" --plant sex-mismatch:10,xxy:3,x0:3,loss-of-y:5:0.2-0.6 $simOptions \
        --out-dir data --prefix cohort --check-out results/cohort >cohort.yaml 2>/dev/null)
      if [[ -n $levels ]]; then
        /usr/bin/python3 - "$acc/data/cohort.lrr.txt.gz" "$levels" "$seed" <<'LEVELS'
import gzip, os, random, sys
path, sd, seed = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
rng, levels = random.Random(seed), None
with gzip.open(path, "rt") as f, gzip.open(path + ".tmp", "wt", compresslevel=1) as g:
    for line in f:
        w = line.rstrip("\n").split("\t")
        levels = levels or [rng.gauss(0, sd) for _ in w]
        g.write("\t".join(x if x == "NA" else "%.3f" % (float(x) + l) for x, l in zip(w, levels)) + "\n")
os.replace(path + ".tmp", path)
LEVELS
      fi
      touch "$acc/done"
    fi
    # The workflow with this tree's binaries; only the sex check and what it needs run again.
    rm -f "$acc/results/cohort/genome.sex_check.tsv"
    (cd "$acc" && PATH="$buildDir:$PATH" snakemake -s "$root/workflow/Snakefile" --configfile cohort.yaml \
      --config check_inputs="$checkInputs" split_genome="$buildDir/split_genome" lrr_summary="$buildDir/lrr_summary" \
      --cores 2 -- "results/cohort/genome.sex_check.tsv" >snakemake.log 2>&1) \
      || { echo "the workflow failed; see $acc/snakemake.log" >&2; exit 1; }
    results+=("$acc")
  done
  /usr/bin/python3 - "${results[@]}" <<'EOF'
import csv, math, sys

def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))

CALL = {"sex_mismatch": "mismatch", "XXY": "XXY", "X0": "X0", "loss_of_Y": "loss_of_Y"}
all_ok = True
totals = {k: [0, 0] for k in CALL}
total_false, total_others, worst = 0, 0, 0.0
for d in sys.argv[1:]:
    truth = rows(f"{d}/data/cohort.truth.tsv")
    table = {r["IID"]: r for r in rows(f"{d}/results/cohort/genome.sex_check.tsv")}
    planted = {t["IID"]: t for t in truth if t["kind"] in CALL}
    print(f"\n== Sex check accuracy: {d}")
    print(f"{len(table)} samples; planted: " + ", ".join(f"{k} {sum(t['kind'] == k for t in truth)}" for k in CALL))
    ok = True
    for kind, call in CALL.items():
        of_kind = [t for t in truth if t["kind"] == kind]
        got = [t for t in of_kind if table[t["IID"]]["call"] == call]
        totals[kind][0] += len(got)
        totals[kind][1] += len(of_kind)
        missed = [f"{t['IID']} ({table[t['IID']]['call']})" for t in of_kind if table[t["IID"]]["call"] != call]
        print(f"{kind}: {len(got)} of {len(of_kind)} called {call}" + (f"; missed: {', '.join(missed)}" if missed else ""))
        ok &= not missed
    others = [r for iid, r in table.items() if iid not in planted]
    false = [f"{r['IID']} ({r['call']})" for r in others if r["call"] != "concordant"]
    total_false += len(false)
    total_others += len(others)
    print(f"other samples with a non-concordant call: {len(false)} of {len(others)}" + (f": {', '.join(false)}" if false else ""))
    ok &= not false
    # Loss of Y: the fraction, and how far below the men of its set each planted sample lies, on
    # Y's LRR against the sample's autosomal level as the check judges it (where the table has it).
    def y(r):
        level = r.get("autosomal_meanLRR", "NA")
        return float(r["Y_medianLRR"]) - (float(level) if level != "NA" else 0.0)
    men = {}
    for r in others:
        if r["inferred_sex"] == "male" and r["Y_medianLRR"] != "NA":
            men.setdefault(r["genotypingSet"], []).append(y(r))
    def z(r):
        m = sorted(men[r["genotypingSet"]]); c = m[len(m) // 2]
        mad = sorted(abs(x - c) for x in m)[len(m) // 2] * 1.4826
        return (y(r) - c) / mad
    for t in (t for t in truth if t["kind"] == "loss_of_Y"):
        r = table[t["IID"]]
        est = float(r["loss_of_Y_fraction"]) if r["loss_of_Y_fraction"] != "NA" else math.nan
        err = abs(est - float(t["value"])) if not math.isnan(est) else math.nan
        if not math.isnan(err):
            worst = max(worst, err)
        print(f"loss of Y {t['IID']}: planted {float(t['value']):.2f}, estimated {r['loss_of_Y_fraction']}"
              f" (error {100 * err:.1f} points), call {r['call']}, robust z {z(r):.2f}")
        ok &= not math.isnan(err) and err <= 0.10
    lowest = min((z(r) for r in others if r["inferred_sex"] == "male" and r["Y_medianLRR"] != "NA"), default=math.nan)
    print(f"lowest other man's robust z on Y LRR: {lowest:.2f} (loss of Y is called below -3.5)")
    print("accuracy targets met" if ok else "ACCURACY TARGETS MISSED")
    all_ok &= ok
if len(sys.argv) > 2:
    print(f"\n== Over {len(sys.argv) - 1} cohorts: " + ", ".join(f"{k} {a} of {b}" for k, (a, b) in totals.items())
          + f"; other samples non-concordant {total_false} of {total_others}; largest loss-of-Y fraction error "
          f"{100 * worst:.1f} points; " + ("every target met" if all_ok else "TARGETS MISSED"))
EOF
fi

# --- Cost -----------------------------------------------------------------------------------
[[ $cost == 1 ]] || exit 0
base=${base:-70a3311}
"$root/bench/cost_vs_base.sh" "$base" 2 "$repeat" "$buildDir" "$dataDir" 2000 20000
