#!/usr/bin/env bash
# Accuracy of the genome-wide workflow's flags (summary notes, the report's flag lists) on
# simulated cohorts with planted faults, and their rates on clean cohorts.
#
# Every cohort has 5 autosomes and, with a simulator that writes them, the sex chromosomes; the
# simulator's arrays are as real ones (its default: theta orientation random per variant, LRR
# levels per sample, batch shifts, failing probes) unless --sim-options says otherwise (e.g.
# "--no-realism" for the idealised arrays of the older simulator, to set figures side by side).
# Runs the workflow on:
# - clean cohorts (one per seed, default seeds 1 2 3): the share of samples and of array
#   variants flagged, and the chromosomes with status attention (target: none); with the
#   simulator's list of its bad variants by design (PREFIX.bad_variants.tsv), the flagged
#   variants split into those (how many of each kind were flagged) and false flags, by reason;
# - planted cohorts (one per planted seed, default 101 102 103): two samples swapped in
#   chromosome 1's and in chromosome 4's phased .sample file, LRR rows shifted by one line on
#   chromosomes 2 and 5, theta rows on chromosome 3;
# - an intensity cohort: contaminated, wavy and noisy samples (--contaminate/--wavy/--noisy-baf)
#   and a swap on chromosome 2 (kept apart from the shifts: a shifted theta matrix spoils every
#   sample's genome-wide contamination estimate, which is a consequence, not a false flag).
# With a simulator that has --plant (its truth file PREFIX.truth.tsv) it plants with it, sex
# kinds included when --sex-chromosomes is there; otherwise the swaps and shifts are planted here
# the same way (line r carries row r + 1 from a random r on, the chromosome's last row repeated).
#
# Scoring, per fault kind: a truth row is recalled when the flagged-samples list has that sample
# with that chrom, or, for a shift, when the summary's notes name that chromosome's matrix
# misaligned from a .bim line within +-2 of the truth's, or, when the note gives a range of
# possible first lines, with the truth's line in it. Precision: of the flags of the kind's
# own reasons (per-chromosome sample flags for swaps, the notes for shifts, the contamination,
# noisy-BAF and LRR-wave flags), the share that hit a planted fault.
#
# Usage: bench/qc_accuracy.sh [--samples N] [--variants M] [--seeds "1 2 3"]
#                             [--planted-seeds "101 102 103"] [--work DIR] [--sim-options "..."]
#   (M array variants on chromosome 1, fewer on the others: 5 autosomes, 4 x M in all, and the
#   sex chromosomes: X M/2, Y M/10, XY M/20, MT M/40)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

samples=1000 variants=2500 seeds="1 2 3" plantedSeeds="101 102 103" work="$root/bench/results/qc_accuracy" simOptions=""
while (($#)); do
  case "$1" in
    --samples) samples=$2; shift 2 ;;
    --variants) variants=$2; shift 2 ;;
    --seeds) seeds=$2; shift 2 ;;
    --planted-seeds) plantedSeeds=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --sim-options) simOptions=$2; shift 2 ;;
    -h|--help) sed -n '2,34p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 1 ;;
  esac
done

build="$root/build"
[[ -x "$build/simulate_cohort" && -x "$build/check_inputs" && -x "$build/split_genome" ]] ||
  ./scripts/build.sh build >/dev/null
sim="$build/simulate_cohort"
# The help text in a variable: grep -q in a pipe would end the simulator early (SIGPIPE), which
# pipefail counts as a failure.
help=$("$sim" --help 2>&1 || true)
have_plant=0 have_sex=0
[[ $help == *--plant* ]] && have_plant=1
[[ $help == *--sex-chromosomes* ]] && have_sex=1
rm -rf "$work" && mkdir -p "$work"
# The sex chromosomes in every cohort when the simulator writes them; the sex kinds are planted
# only where --plant is (an older simulator's sex chromosomes stay clean).
sex=""
((have_sex)) && sex="--sex-chromosomes"

# cohort NAME SEED [simulator options...]: simulates into $work/NAME (with the sex chromosomes
# and --sim-options).
cohort() {
  local name=$1 seed=$2
  shift 2
  local dir="$work/$name"
  mkdir -p "$dir"
  # shellcheck disable=SC2086 # $sex and $simOptions are lists of options
  (cd "$dir" && "$sim" --chromosomes 5 --samples "$samples" --variants "$variants" --sets 3 --bgen-files 2 \
    --gzip-matrices --seed "$seed" --out-dir data --prefix c --check-out out $sex $simOptions "$@" >config.yaml)
}

run_workflow() {
  local dir="$work/$1"
  printf 'check_inputs: "%s"\nsplit_genome: "%s"\ncheck_inputs_report: "%s"\n' "$build/check_inputs" "$build/split_genome" \
    "$root/report/check_inputs_report" >>"$dir/config.yaml"
  local start=$SECONDS
  (cd "$dir" && snakemake -s "$root/workflow/Snakefile" --configfile config.yaml --cores 2 -q >workflow.log 2>&1) ||
    { echo "workflow failed on $1: see $dir/workflow.log" >&2; exit 1; }
  echo "$1: workflow $((SECONDS - start)) s"
}

# Plants swaps and shifts into $work/NAME/data (when the simulator cannot) and writes the truth file.
plant_here() {
  /usr/bin/python3 - "$work/$1/data" "$2" "$3" <<'EOF'
import gzip, os, random, sys
data, seed, items = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(",")
rng = random.Random(seed)
chroms = [line.split(None, 1)[0] for line in open(f"{data}/c.bim")]
truth_path = f"{data}/c.truth.tsv"
truth = open(truth_path).read().splitlines()[1:] if os.path.exists(truth_path) else []
for item in items:
    kind, chrom = item.split(":")
    if kind == "swap":
        path = f"{data}/c.chr{chrom}.phased.sample"
        lines = open(path).read().splitlines(keepends=True)
        a, b = rng.sample(range(2, len(lines)), 2)
        fa, fb = lines[a].split(), lines[b].split()
        lines[a], lines[b] = lines[b], lines[a]
        open(path, "w").writelines(lines)
        truth += [f"swap\t{chrom}\t{fa[0]}\t{fa[1]}\tNA\t{fb[1]}", f"swap\t{chrom}\t{fb[0]}\t{fb[1]}\tNA\t{fa[1]}"]
    else:
        matrix = kind.split("-")[0]
        path = f"{data}/c.{matrix}.txt.gz"
        rows = gzip.open(path, "rb").read().splitlines(keepends=True)
        idx = [i for i, c in enumerate(chroms) if c == chrom]
        r = rng.randrange(idx[0], idx[-1])
        rows[r:idx[-1]] = rows[r + 1:idx[-1] + 1]
        with gzip.open(path, "wb", compresslevel=1) as f:
            f.writelines(rows)
        truth.append(f"{matrix}_shift\t{chrom}\tNA\tNA\t{r + 1}\tNA")
with open(truth_path, "w") as f:
    f.write("kind\tchrom\tFID\tIID\tline\tvalue\n" + "".join(t + "\n" for t in truth))
EOF
}

# The intensity kinds' planted list as truth rows, when the simulator writes no truth file.
truth_from_planted() {
  local data="$work/$1/data"
  [[ -f "$data/c.truth.tsv" ]] && return
  awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; print "kind\tchrom\tFID\tIID\tline\tvalue"; next }
              { print $col["kind"] "\tgenome\t" $col["FID"] "\t" $col["IID"] "\tNA\t" $col["value"] }' \
    "$data/c.planted.txt" >"$data/c.truth.tsv"
}

for seed in $seeds; do
  cohort "clean$seed" "$seed"
  run_workflow "clean$seed"
done

shifts="swap:1,lrr-shift:2,theta-shift:3,swap:4,lrr-shift:5"
((have_plant && have_sex)) && shifts="$shifts,sex-mismatch:3,xxy:2,x0:2,loss-of-y:4"
for seed in $plantedSeeds; do
  if ((have_plant)); then
    cohort "planted$seed" "$seed" --plant "$shifts"
  else
    cohort "planted$seed" "$seed"
    plant_here "planted$seed" "$seed" "$shifts"
  fi
  run_workflow "planted$seed"
done

if ((have_plant)); then
  cohort intensity 202 --contaminate 0.05:5,0.1:5 --wavy 5 --noisy-baf 5 --plant swap:2
else
  cohort intensity 202 --contaminate 0.05:5,0.1:5 --wavy 5 --noisy-baf 5
  truth_from_planted intensity
  plant_here intensity 102 swap:2
fi
run_workflow intensity

/usr/bin/python3 - "$work" "$seeds" "$plantedSeeds" <<'EOF'
import csv, re, sys
work, seeds, planted_seeds = sys.argv[1], sys.argv[2].split(), sys.argv[3].split()

def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))

def designed_scores(seed, variants, bim):
    """The flagged variants against the simulator's listing of its bad variants by design (an
    older simulator writes none): how many of those were flagged, per kind, and the flagged ones
    it does not list (false flags, the rate the 1 % target is about), by reason."""
    path = f"{work}/clean{seed}/data/c.bad_variants.tsv"
    try:
        listed = rows(path)
    except FileNotFoundError:
        print("  (no list of designed bad variants from this simulator)")
        return
    kinds = {}
    for r in listed:
        kinds.setdefault((r["chrom"], r["snpID"]), set()).add(r["kind"])
    flagged = {(r["chrom"], r["variant"]): r for r in variants}
    by_kind = {}
    for key, ks in kinds.items():
        for k in ks:
            n = by_kind.setdefault(k, [0, 0])
            n[0] += 1
            n[1] += key in flagged
    recall = ", ".join(f"{k} {hit} of {n}" for k, (n, hit) in sorted(by_kind.items()))
    designed = sum(1 for key in flagged if key in kinds)
    false = [r for key, r in flagged.items() if key not in kinds]
    print(f"  of them designed faults {designed} (flagged of the designed: {recall}); "
          f"false {len(false)} of {bim} ({100 * len(false) / bim:.2f} %)")
    reasons = {}
    for r in false:
        for reason in r["reason"].split("; "):
            reason = re.sub(r" \[.*\]$", "", reason)
            reasons[reason] = reasons.get(reason, 0) + 1
    if reasons:
        print("  false flags by reason: " + ", ".join(f"{r} {n}" for r, n in sorted(reasons.items(), key=lambda x: -x[1])))


print("\n== Clean cohorts (targets: <= 0.5 % of samples, <= 1 % of variants, no attention)")
for seed in seeds:
    out = f"{work}/clean{seed}/out"
    fam = sum(1 for _ in open(f"{work}/clean{seed}/data/c.fam"))
    bim = sum(1 for _ in open(f"{work}/clean{seed}/data/c.bim"))
    samples = {(r["FID"], r["IID"]) for r in rows(f"{out}/report.flagged_samples.tsv")}
    variants = rows(f"{out}/report.flagged_variants.tsv")
    attention = [r["chrom"] for r in rows(f"{out}/summary.tsv") if r["status"] == "attention"]
    print(f"seed {seed}: samples flagged {len(samples)} of {fam} ({100 * len(samples) / fam:.2f} %), "
          f"variants flagged {len(variants)} of {bim} ({100 * len(variants) / bim:.2f} %), "
          f"attention on {', '.join(attention) or 'no chromosome'}")
    designed_scores(seed, variants, bim)

# The note's first line and, when it gives one, the last of its range of possible first lines.
MISALIGNED = re.compile(r"(LRR|theta) rows misaligned from \.bim line (\d+) \([^()]*?"
                        r"(?:; the first misaligned line between \d+ and (\d+))?\)")


def placed(line, first, last):
    """A planted first line is placed by a note when in its range, or within 2 of its one line."""
    return first <= line <= last if last is not None else abs(first - line) <= 2


REASONS = {"contaminated": "DNA contamination", "wavy": "LRR waves", "noisy": "noisy BAF"}
SEX_CALLS = {"sex_mismatch": "mismatch", "XXY": "XXY", "X0": "X0", "loss_of_Y": "loss_of_Y"}
print("\n== Planted faults: recall and precision per kind")
stats = {}
for name in [f"planted{s}" for s in planted_seeds] + ["intensity"]:
    out = f"{work}/{name}/out"
    truth = rows(f"{work}/{name}/data/c.truth.tsv")
    flags = rows(f"{out}/report.flagged_samples.tsv")
    notes = []
    for r in rows(f"{out}/summary.tsv"):
        for m in MISALIGNED.finditer(r.get("notes", "")):
            notes.append((r["chrom"], m.group(1).lower() + "_shift", int(m.group(2)),
                          int(m.group(3)) if m.group(3) else None))
    flagged = {(r["IID"], r["chrom"]) for r in flags}
    for t in truth:
        s = stats.setdefault(t["kind"], {"n": 0, "hit": 0, "flags": 0, "true": 0})
        s["n"] += 1
        if t["kind"].endswith("_shift"):
            s["hit"] += any(c == t["chrom"] and k == t["kind"] and placed(int(t["line"]), first, last)
                            for c, k, first, last in notes)
        else:
            s["hit"] += (t["IID"], t["chrom"]) in flagged
    # Precision: the flags of each kind's own reasons.
    swaps = {(t["IID"], t["chrom"]) for t in truth if t["kind"] == "swap"}
    per_chrom = {(r["IID"], r["chrom"]) for r in flags if r["chrom"] != "genome" and "swap?" in r["reason"]}
    if "swap" in stats:
        stats["swap"]["flags"] += len(per_chrom)
        stats["swap"]["true"] += len(per_chrom & swaps)
    for c, k, first, last in notes:
        s = stats.setdefault(k, {"n": 0, "hit": 0, "flags": 0, "true": 0})
        s["flags"] += 1
        s["true"] += any(t["kind"] == k and t["chrom"] == c and placed(int(t["line"]), first, last) for t in truth)
    # The sex check's flags name their call: each call is its kind's own reason; an undetermined
    # sample is a flag no kind owns, so it counts as a false one for every sex kind planted.
    sex_flags = [(r["IID"], r["reason"][len("sex check: "):].split(":")[0]) for r in flags
                 if r["reason"].startswith("sex check: ")]
    for kind, call in SEX_CALLS.items():
        if kind in stats:
            hits = {iid for iid, c in sex_flags if c in (call, "undetermined")}
            planted = {t["IID"] for t in truth if t["kind"] == kind}
            stats[kind]["flags"] += len(hits)
            stats[kind]["true"] += len(hits & planted)
    for kind, reason in REASONS.items():
        if kind in stats:
            hits = {r["IID"] for r in flags if r["reason"].startswith(reason)}
            planted = {t["IID"] for t in truth if t["kind"] == kind}
            stats[kind]["flags"] += len(hits)
            stats[kind]["true"] += len(hits & planted)
for kind, s in stats.items():
    precision = f"{100 * s['true'] / s['flags']:.0f} % ({s['true']} of {s['flags']})" if s["flags"] else "n/a"
    recall = f"{100 * s['hit'] / s['n']:.0f} % ({s['hit']} of {s['n']})" if s["n"] else "n/a"
    print(f"{kind:14s} recall {recall:18s} precision {precision}")
EOF
