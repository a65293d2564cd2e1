#!/usr/bin/env bash
# The workflow's sex check on cohorts of other shapes, cut from the planted cohorts that
# bench/sex_check_accuracy.sh leaves in its data directory (run it first): the men alone, the
# first 96 men (a study of men), the women alone, each genotyping set alone, and the first 12, 15
# and 19 samples of the sample information file. Each part is judged from the whole cohort's
# tables (X's sample_qc, Y's LRR summary, chromosome 1's sums) as the workflow would judge a
# cohort of that shape, and every sample whose call differs from its call in the whole cohort
# (which the accuracy benchmark scores against the truth) is printed. Target: none.
#
# Usage: bench/sex_check_shapes.sh [--data-dir DIR]   (default: bench/results/data)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dataDir="$root/bench/results/data"
while (($#)); do
  case "$1" in
    --data-dir) dataDir=$2; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 1 ;;
  esac
done
cohorts=("$dataDir"/sex_check_n*_seed*/results/cohort/genome.sex_check.tsv)
[[ -e ${cohorts[0]} ]] || { echo "no cohort of bench/sex_check_accuracy.sh in $dataDir" >&2; exit 1; }

/usr/bin/python3 - "$root" "${cohorts[@]}" <<'EOF'
import csv, io, os, sys, tempfile
from collections import Counter

root = sys.argv[1]
sys.path.insert(0, os.path.join(root, "workflow", "scripts"))
import sex_check  # noqa: E402

all_ok = True
for table_path in sys.argv[2:]:
    out = os.path.dirname(table_path)
    d = os.path.dirname(os.path.dirname(out))
    with open(table_path, newline="") as f:
        whole = {r["IID"]: r["call"] for r in csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE)}
    fam = os.path.join(d, "data", "cohort.fam")
    with open(fam) as f:
        sex = {w[1]: w[4] for w in (line.split() for line in f)}
    with open(os.path.join(d, "data", "cohort.sample_info.txt")) as f:
        info = f.readlines()
    at = info[0].split().index("genotypingSet")
    rows = info[1:]
    men = [r for r in rows if sex[r.split()[1]] == "1"]
    parts = {"men": men, "first 96 men": men[:96], "women": [r for r in rows if sex[r.split()[1]] == "2"],
             "first 12": rows[:12], "first 15": rows[:15], "first 19": rows[:19]}
    for s in dict.fromkeys(r.split()[at] for r in rows):
        parts[f"set {s} alone"] = [r for r in rows if r.split()[at] == s]
    print(f"\n== Sex check on parts of {d}")
    with tempfile.TemporaryDirectory() as tmp:
        for name, part in parts.items():
            part_info = os.path.join(tmp, "info.txt")
            with open(part_info, "w") as f:
                f.writelines([info[0]] + part)
            got = sex_check.run(part_info, fam, os.path.join(out, "chrX", "check_inputs.sample_qc.txt.gz"),
                                os.path.join(out, "sex_check", "chrY.lrr_summary.tsv"), os.path.join(tmp, "out.tsv"),
                                [os.path.join(out, "chr1", "check_inputs.sample_qc_sums.txt.gz")], log=io.StringIO())
            differ = [f"{r['IID']} ({whole[r['IID']]} -> {r['call']})" for r in got if r["call"] != whole[r["IID"]]]
            calls = Counter(r["call"] for r in got)
            print(f"{name}: {len(got)} samples, calls " + ", ".join(f"{c} {n}" for c, n in calls.items())
                  + f"; differing from the whole cohort's: {len(differ)}" + (f": {', '.join(differ)}" if differ else ""))
            all_ok &= not differ
print("\nevery part's calls as in its whole cohort" if all_ok else "\nPARTS DIFFER FROM THEIR COHORTS")
EOF
