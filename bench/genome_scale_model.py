"""Per-step cost fits of the genome-wide workflow from its rules' benchmark files, and the
extrapolation to a biobank (bench/genome_scale.sh runs the workflow and then this).

Each run directory holds sizes.tsv (samples, sets, matrix bytes), out/summary.tsv (variants per
chromosome, which were checked) and out/benchmarks/ (one file per job: s, max_rss in MB). Each
step's seconds and max_rss are fitted as a + sum(b_k x_k) over the sizes that drive it (SIZES),
coefficients kept >= 0 (a size whose coefficient comes out negative is dropped and the fit
redone), so that no fit extrapolates below its intercept."""

import argparse
import csv
import glob
import heapq
import math
import os

import numpy as np

# The sizes each step's time and memory follow: entries (samples x variants, of the step's
# chromosome for a check), rows of the per-variant tables (variants x sets), the largest
# chromosome's rows (what the merge and the report hold at once at most), samples. A matrix's
# rows are streamed: the split's memory follows the row's length (samples).
SIZES = {
    "split_plink": (("entries",), ("samples",)),
    "split_lrr": (("entries",), ("samples",)),
    "split_theta": (("entries",), ("samples",)),
    "check": (("entries", "rows", "samples"), ("rows", "samples")),
    "y_lrr_summary": (("y_entries", "samples"), ("samples",)),
    "sex_check": (("samples", "x_entries"), ("samples",)),
    "merge": (("rows", "samples"), ("chrom_rows", "samples")),
    "report": (("rows", "samples"), ("rows", "samples")),
    "verdict": ((), ()),
}


def read_tsv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def run_points(run):
    """(step, sizes, seconds, max_rss MB) of every job of one run."""
    size = read_tsv(os.path.join(run, "sizes.tsv"))[0]
    n, sets = int(size["samples"]), int(size["sets"])
    summary = read_tsv(os.path.join(run, "out", "summary.tsv"))
    variants = {r["chrom"]: int(r["variants"]) for r in summary}
    total = sum(variants.values())
    x_v = variants.get("X", 0)
    y_v = variants.get("Y", 0)
    whole = {"samples": n, "entries": n * total, "rows": total * sets, "x_entries": n * x_v, "y_entries": n * y_v,
             "chrom_rows": max(variants.values()) * sets}
    bench = os.path.join(run, "out", "benchmarks")
    points = []
    for path in sorted(glob.glob(os.path.join(bench, "*.tsv")) + glob.glob(os.path.join(bench, "check", "*.tsv"))):
        row = read_tsv(path)[-1]
        name = os.path.basename(path)[: -len(".tsv")]
        sizes = dict(whole)
        if os.path.basename(os.path.dirname(path)) == "check":
            chrom = name[len("chr"):]
            name = "check"
            sizes.update(entries=n * variants[chrom], rows=variants[chrom] * sets)
        rss = float(row["max_rss"]) if row["max_rss"] not in ("", "NA", "-") else float("nan")
        points.append((name, sizes, float(row["s"]), rss))
    return points, variants


def fit(points, names):
    """Coefficients (intercept, then one per name) >= 0 by least squares, dropping negatives."""
    if not points:
        return {"a": float("nan")}
    ys = np.array([p[1] for p in points])
    keep = list(names)
    while True:
        x = np.array([[1.0] + [p[0][k] for k in keep] for p in points])
        coef, *_ = np.linalg.lstsq(x, ys, rcond=None)
        negative = [k for k, c in zip(keep, coef[1:]) if c < 0]
        if not negative:
            break
        keep = [k for k in keep if k not in negative]
    out = {"a": max(0.0, coef[0])}
    out.update({k: c for k, c in zip(keep, coef[1:])})
    return out


def predict(model, sizes):
    return model["a"] + sum(c * sizes[k] for k, c in model.items() if k != "a")


def lpt(jobs, slots):
    """Makespan of the jobs, largest first, each on the first free slot (the wrapper's order)."""
    free = [0.0] * max(1, slots)
    for t in sorted(jobs, reverse=True):
        heapq.heapreplace(free, free[0] + t)
    return max(free)


def target_chromosomes(variants, count, largest_share):
    """The target's variants per chromosome, as the simulator lays a genome out: autosomes from
    1 down to half of chromosome 1's size, then X (half), Y (a tenth), XY (a twentieth) and MT (a
    fortieth), the largest (chromosome 1) holding largest_share of the genome."""
    autosomes = max(1, count - 4)
    weights = {str(k + 1): 1 - 0.5 * k / max(1, autosomes - 1) for k in range(autosomes)}
    weights.update(list({"X": 0.5, "Y": 0.1, "XY": 0.05, "MT": 0.025}.items())[: count - autosomes])
    rest = sum(weights.values()) - weights["1"]
    out = {c: (1 - largest_share) * variants * w / rest for c, w in weights.items()}
    out["1"] = largest_share * variants
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("runs", nargs="+")
    p.add_argument("--target", default="488000x805000x100x26")
    p.add_argument("--node-cores", type=int, default=16)
    p.add_argument("--split-threads", type=int, default=4)
    p.add_argument("--check-threads", type=int, default=4)
    p.add_argument("--largest-share", type=float, default=0.081,
                   help="share of the target's variants on its largest chromosome (0.081: chromosome 1 of an array)")
    a = p.parse_args()
    points = []
    for run in a.runs:
        points += run_points(run)[0]
    n, v, sets, chroms = (int(x) for x in a.target.split("x"))
    # The workflow checks the autosomes and X; Y, XY and MT are split alone.
    checked = {c for c in target_chromosomes(v, chroms, a.largest_share) if c not in ("Y", "XY", "MT")}

    print(f"\nFits (seconds and max_rss MB against each step's sizes; {len(a.runs)} runs, {len(points)} jobs):")
    models = {}
    for step, (time_sizes, mem_sizes) in SIZES.items():
        pts = [(s, t, m) for name, s, t, m in points if name == step]
        if not pts:
            continue
        time_m = fit([(s, t) for s, t, _ in pts], time_sizes)
        mem_m = fit([(s, m) for s, _, m in pts if m == m], mem_sizes)
        models[step] = (time_m, mem_m)
        terms = lambda m, unit: " + ".join([f"{m['a']:.3g}"] + [f"{c:.3g} {unit}/{k}" for k, c in m.items() if k != "a"])
        print(f"  {step:14s} s = {terms(time_m, 's')}\n  {'':14s} MB = {terms(mem_m, 'MB')}")

    per_chrom = target_chromosomes(v, chroms, a.largest_share)
    total = sum(per_chrom.values())
    whole = {"samples": n, "entries": n * total, "rows": total * sets, "chrom_rows": max(per_chrom.values()) * sets,
             "x_entries": n * per_chrom.get("X", 0), "y_entries": n * per_chrom.get("Y", 0)}

    def cost(step, sizes=whole):
        return tuple(predict(m, sizes) for m in models[step]) if step in models else (0.0, 0.0)

    checks = {c: cost("check", dict(whole, entries=n * m, rows=m * sets)) for c, m in per_chrom.items() if c in checked}
    splits = {s: cost(s) for s in ("split_plink", "split_lrr", "split_theta")}
    y_sum, sex, merge, report, verdict = (cost(s) for s in ("y_lrr_summary", "sex_check", "merge", "report", "verdict"))
    split_wall = max(t for t, _ in splits.values())
    slots = max(1, a.node_cores // a.check_threads)
    node_checks = lpt([t for t, _ in checks.values()] + [y_sum[0]], slots)
    cluster_checks = max([t for t, _ in checks.values()] + [y_sum[0]])
    tail = max(merge[0], sex[0]) + report[0] + verdict[0]
    node = split_wall + node_checks + tail
    cluster = split_wall + cluster_checks + tail

    print(f"\nTarget: {n} samples x {v} variants, {sets} sets, {chroms} chromosomes "
          f"(largest {max(per_chrom.values()):.0f} variants)")
    print("  step            minutes   peak MB")
    for name, (t, m) in [*splits.items(), ("check (largest)", max(checks.values())), ("y_lrr_summary", y_sum),
                         ("sex_check", sex), ("merge", merge), ("report", report)]:
        print(f"  {name:16s} {t / 60:7.1f}   {m:8.0f}")
    print(f"  checks, all     {sum(t for t, _ in checks.values()) / 60:7.1f}   (job-minutes)")
    print(f"\nOne node of {a.node_cores} cores: {node / 60:.0f} min ({node / 3600:.2f} h): split {split_wall / 60:.0f}, "
          f"checks {node_checks / 60:.0f} ({slots} at once, {a.check_threads} threads each, largest first), "
          f"merge/sex check/report {tail / 60:.0f}")
    print(f"Cluster (a node per job): {cluster / 60:.0f} min ({cluster / 3600:.2f} h): split {split_wall / 60:.0f}, "
          f"largest check {cluster_checks / 60:.0f}, merge/sex check/report {tail / 60:.0f}")
    print("\nAssumptions: every cost linear in its sizes above, as fitted on these runs (a step's time at the"
          f" measured threads: split {a.split_threads}, check {a.check_threads}, and as fast on the node as here);"
          " the three splits side by side, then the checks and the Y summary on the node's slots, then the merge"
          " and the sex check side by side, the report, the verdict; the gzip matrices' text per entry as the"
          " simulator's; no waiting for a cluster's queue; the disk keeps up.")


if __name__ == "__main__":
    main()
