"""Phased and imputed data delivered as VCF/BCF, turned into what check_inputs reads.

    vcf_inputs.py imputed --bim CHR.bim --vcf IN.vcf.gz --out STEM --sample-info FILE [--dosage DS|GP]
    vcf_inputs.py phased  --bim CHR.bim --vcf IN.bcf    --out STEM --fam CHR.fam

Only the array's positions are read (bcftools view -R with an index, -T without), so an imputation
server's 40 million variants cost what the array's few hundred thousand cost. The VCF is read by
bcftools and plink2 alone:

- imputed: the array positions' biallelic records -> plink2 --export bgen-1.2 bits=8 (dosages from
  DS or GP) -> STEM.bgen + STEM.sample;
- phased: IDs set to the .bim's (matched by position and alleles, either order), records at no
  array variant dropped -> bcftools convert --hapsample --vcf-ids -> STEM.haps.gz + STEM.sample.

The .sample IDs are mapped to the cohort: a VCF sample named by an IID (or FID_IID) of the .fam or
the sample information file gets that sample's FID and IID; one named by an ID_imp keeps it as
ID_2 (check_inputs finds BGEN samples by ID_imp too). Every output is written under a temporary
name and renamed when complete. Failures: one line "ERROR: ..." naming the file, exit status 1.
"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

ENCODING, ERRORS = "utf-8", "surrogateescape"
CODE_ALIASES = {"23": "X", "24": "Y", "25": "XY", "26": "MT", "M": "MT"}


class Failure(Exception):
    pass


def bare(code):
    c = code[3:] if code.lower().startswith("chr") else code
    return CODE_ALIASES.get(c.upper(), c.upper())


def bim_variants(bim):
    """(code, [(pos, a1, a2, id)]) of a one-chromosome .bim."""
    rows, codes = [], set()
    with open(bim, encoding=ENCODING, errors=ERRORS) as f:
        for n, line in enumerate(f, 1):
            fields = line.split()
            if len(fields) < 6:
                raise Failure(f"{bim} line {n}: fewer than 6 columns")
            codes.add(fields[0])
            rows.append((int(fields[3]), fields[4], fields[5], fields[1]))
    if len({bare(c) for c in codes}) > 1:
        raise Failure(f"{bim}: holds several chromosomes ({', '.join(sorted(codes))}); give one chromosome's .bim")
    if not rows:
        raise Failure(f"{bim}: no variants")
    return next(iter(codes)), rows


def run(cmd, what, stdout=None):
    try:
        done = subprocess.run(cmd, stdout=stdout if stdout is not None else subprocess.PIPE,
                              stderr=subprocess.PIPE)
    except FileNotFoundError:
        raise Failure(f"{cmd[0]}: not found (install it, or name it with --bcftools/--plink2)")
    if done.returncode != 0:
        err = done.stderr.decode(ENCODING, "backslashreplace").strip().splitlines()
        last = next((line for line in reversed(err) if line.strip() and not line.startswith("[W::")), "")
        raise Failure(f"{what}: {cmd[0]} failed (status {done.returncode}){': ' + last if last else ''}")
    return done.stdout


def vcf_contigs(bcftools, vcf):
    header = run([bcftools, "view", "-h", vcf], f"{vcf}: reading its header").decode(ENCODING, ERRORS)
    contigs = re.findall(r"^##contig=<ID=([^,>]+)", header, re.M)
    samples = header.rstrip("\n").rsplit("\n", 1)[-1].split("\t")[9:]
    if not contigs:
        # No contig lines: the first record's chromosome.
        first = run([bcftools, "query", "-f", "%CHROM\n", vcf], f"{vcf}: reading its records").split(b"\n", 1)[0]
        contigs = [first.decode(ENCODING, ERRORS)] if first else []
    return contigs, samples


def contig_for(code, contigs, vcf):
    exact = [c for c in contigs if c == code]
    if exact:
        return exact[0]
    same = [c for c in contigs if bare(c) == bare(code)]
    if not same:
        raise Failure(f"{vcf}: no chromosome {code} among its contigs ({', '.join(contigs[:5])}"
                      f"{', ...' if len(contigs) > 5 else ''}); is {{chrom}} in the template right?")
    return same[0]


def indexed(vcf):
    return any(os.path.exists(vcf + ext) for ext in (".csi", ".tbi"))


def write_targets(path, contig, rows):
    with open(path, "w", encoding=ENCODING, errors=ERRORS) as f:
        for pos in sorted({r[0] for r in rows}):
            f.write(f"{contig}\t{pos}\n")


def array_records(bcftools, vcf, contig, rows, tmp, fmt="b"):
    """The VCF's biallelic records at the array's positions, as a temporary BCF (or VCF)."""
    targets = os.path.join(tmp, "targets.tsv")
    write_targets(targets, contig, rows)
    # -R jumps through the index; -T streams the file when there is none.
    where = ["-R", targets] if indexed(vcf) else ["-T", targets]
    out = os.path.join(tmp, "array." + ("bcf" if fmt == "b" else "vcf.gz"))
    run([bcftools, "view", *where, "-m2", "-M2", "-O" + fmt, "-o", out, vcf], f"{vcf}: selecting the array's positions")
    return out


def read_id_table(path, id_columns, header):
    """[(FID, IID, extra...)] of a .fam (no header) or a sample information file (header), gzip or not."""
    opener = gzip.open if path.endswith(".gz") else open
    rows = []
    with opener(path, "rt", encoding=ENCODING, errors=ERRORS) as f:
        for n, line in enumerate(f):
            if header and n == 0:
                continue
            fields = line.split()
            if len(fields) >= id_columns:
                rows.append(fields[:id_columns])
    return rows


def map_samples(samples, cohort):
    """Each VCF sample name -> (ID_1, ID_2) for the .sample file, and the count not matched. cohort:
    [(FID, IID, ID_imp or None)]."""
    by_iid, by_fid_iid, by_imp = {}, {}, {}
    for fid, iid, imp in cohort:
        by_iid.setdefault(iid, []).append((fid, iid))
        by_fid_iid[f"{fid}_{iid}"] = (fid, iid)
        if imp is not None and imp != "NA":
            by_imp[imp] = (fid, iid)
    mapped, unmatched = [], 0
    for s in samples:
        if len(by_iid.get(s, ())) == 1:
            mapped.append(by_iid[s][0])
        elif s in by_fid_iid:
            mapped.append(by_fid_iid[s])
        elif s in by_imp:
            mapped.append(by_imp[s])
        else:
            mapped.append((s, s))
            unmatched += 1
    return mapped, unmatched


def write_sample(path, ids, extra_header=""):
    with open(path, "w", encoding=ENCODING, errors=ERRORS) as f:
        f.write("ID_1 ID_2 missing\n0 0 0\n")
        for a, b in ids:
            f.write(f"{a} {b} 0\n")


def publish(pairs):
    """Renames the complete temporary outputs into place."""
    for tmp, final in pairs:
        os.replace(tmp, final)


def array_part(args, tmp):
    """The .bim's variants, the VCF's samples and contig, and its records at the array's positions."""
    code, rows = bim_variants(args.bim)
    contigs, samples = vcf_contigs(args.bcftools, args.vcf)
    contig = contig_for(code, contigs, args.vcf)
    return rows, samples, contig, array_records(args.bcftools, args.vcf, contig, rows, tmp)


def imputed(args, tmp):
    _, samples, _, sub = array_part(args, tmp)
    stem = os.path.join(tmp, "imputed")
    dosage = "dosage=" + args.dosage
    run([args.plink2, "--bcf", sub, dosage, "--allow-extra-chr", "--threads", str(args.threads),
         "--export", "bgen-1.2", "bits=8", "ref-first", "--out", stem], f"{args.vcf}: writing BGEN")
    cohort = [(r[0], r[1], r[2]) for r in read_id_table(args.sample_info, 3, header=True)]
    ids, unmatched = map_samples(samples, cohort)
    write_sample(stem + ".fixed.sample", ids)
    publish([(stem + ".bgen", args.out + ".bgen"), (stem + ".fixed.sample", args.out + ".sample")])
    return len(samples), unmatched


def phased(args, tmp):
    rows, samples, contig, sub = array_part(args, tmp)
    # The .bim's IDs by position and alleles, either order: phasing tools write REF/ALT.
    ann = os.path.join(tmp, "ids.tsv")
    with open(ann, "w", encoding=ENCODING, errors=ERRORS) as f:
        for pos, a1, a2, snp in sorted(rows):
            f.write(f"{contig}\t{pos}\t{a1}\t{a2}\t{snp}\n")
            if a1 != a2:
                f.write(f"{contig}\t{pos}\t{a2}\t{a1}\t{snp}\n")
    run(["bgzip", "-f", ann], f"{ann}: compressing")
    run(["tabix", "-s1", "-b2", "-e2", ann + ".gz"], f"{ann}: indexing")
    cleared = os.path.join(tmp, "cleared.bcf")
    run([args.bcftools, "annotate", "-x", "ID", "-Ob", "-o", cleared, sub], f"{args.vcf}: clearing IDs")
    named = os.path.join(tmp, "named.bcf")
    run([args.bcftools, "annotate", "-a", ann + ".gz", "-c", "CHROM,POS,REF,ALT,ID", "-Ob", "-o", named, cleared],
        f"{args.vcf}: setting the .bim's IDs")
    kept = os.path.join(tmp, "kept.bcf")
    run([args.bcftools, "view", "-e", 'ID="."', "-Ob", "-o", kept, named], f"{args.vcf}: keeping the array's variants")
    stem = os.path.join(tmp, "phased")
    run([args.bcftools, "convert", "--hapsample", stem, "--vcf-ids", kept], f"{args.vcf}: writing haplotypes")
    # bcftools writes "0*"/"1*" when it does not take a genotype for phased (on SHAPEIT4's and
    # Eagle's output too): the haplotype codes are the VCF's, in its order, which is all the
    # check uses (its r2 does not depend on the phase). Anything else but 0 and 1 (missing,
    # a third allele) cannot be a haplotype code.
    hap, haps = stem + ".hap.gz", stem + ".haps.gz"
    with gzip.open(hap, "rb") as fin, gzip.open(haps, "wb", compresslevel=1) as fout:
        for line in fin:
            fields = line.rstrip(b"\n").split(b" ", 5)
            codes = fields[5].replace(b"*", b"") if len(fields) == 6 else b""
            bad = codes.translate(None, b"01 ")
            if bad or len(fields) < 6:
                snp = fields[1].decode(ENCODING, "backslashreplace") if len(fields) > 1 else "?"
                token = next((t for t in codes.split() if t not in (b"0", b"1")), b"").decode(ENCODING, "backslashreplace")
                raise Failure(f"{args.vcf}: variant {snp}: genotype code {token!r} is not a haplotype code (0 or 1); "
                              "phased data must be complete and biallelic")
            fout.write(b" ".join(fields[:5]) + b" " + codes + b"\n")
    cohort = [(r[0], r[1], None) for r in read_id_table(args.fam, 2, header=False)]
    ids, unmatched = map_samples(samples, cohort)
    write_sample(stem + ".fixed.sample", ids)
    publish([(haps, args.out + ".haps.gz"), (stem + ".fixed.sample", args.out + ".sample")])
    return len(samples), unmatched


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("kind", choices=["imputed", "phased"])
    p.add_argument("--bim", required=True)
    p.add_argument("--vcf", required=True)
    p.add_argument("--out", required=True, help="output stem")
    p.add_argument("--sample-info", help="imputed: the sample information file")
    p.add_argument("--fam", help="phased: the chromosome's .fam")
    p.add_argument("--dosage", choices=["DS", "GP"], default="DS")
    p.add_argument("--bcftools", default="bcftools")
    p.add_argument("--plink2", default="plink2")
    p.add_argument("--threads", type=int, default=1)
    args = p.parse_args(argv)
    if args.kind == "imputed" and not args.sample_info:
        p.error("imputed needs --sample-info")
    if args.kind == "phased" and not args.fam:
        p.error("phased needs --fam")
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    tmp = tempfile.mkdtemp(prefix=".vcf_inputs.", dir=os.path.dirname(os.path.abspath(args.out)))
    try:
        n, unmatched = (imputed if args.kind == "imputed" else phased)(args, tmp)
    except Failure as e:
        print(f"ERROR: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"ERROR: {e.filename or args.out}: {e.strerror}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"{args.out}: {n} samples ({n - unmatched} matched to the cohort)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
