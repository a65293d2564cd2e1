#!/usr/bin/env bash
# Builds a two-chromosome cohort from the real 1000 Genomes genotypes Debian ships
# (bio-eagle-examples: chromosome 21; shapeit4-example: chromosome 20's first 4 Mb), the way a
# user prepares one: array calls as a PLINK fileset (plink 1.9, minor allele first), phasing by
# SHAPEIT4 (20) and Eagle (21) into VCF, haplotypes converted by bcftools, imputation by Beagle
# against a reference panel, BGEN by plink2, intensities made from the calls.
#   tests/realdata/build_cohort.sh OUT_DIR [SEED] [--theta-one-way]
# Writes OUT_DIR/data/ and OUT_DIR/config.yaml (the workflow's config, paths relative to OUT_DIR);
# the tools' intermediate files stay in OUT_DIR/work/. Deterministic for a given SEED.
set -euo pipefail

out=$(mkdir -p "$1" && cd "$1" && pwd)
seed=${2:-1}
# --theta-one-way: every variant's theta oriented alike (for comparison with such simulators).
intensityOptions=("${@:3}")
here=$(cd "$(dirname "$0")" && pwd)
EAGLE_EX=${EAGLE_EXAMPLES:-/usr/share/doc/bio-eagle/examples}
S4_EX=${SHAPEIT4_EXAMPLES:-/usr/share/doc/shapeit4/examples/test}
PY=${PYTHON3:-/usr/bin/python3}
eagle=$(command -v bio-eagle || command -v eagle || echo /usr/lib/debian-med/bin/eagle)
for tool in bcftools plink1.9 plink2 shapeit4 beagle "$eagle"; do
  command -v "$tool" > /dev/null || { echo "build_cohort: $tool is not installed (scripts/install-deps.sh --full)" >&2; exit 1; }
done
for f in "$EAGLE_EX/EUR_test.bed.gz" "$S4_EX/unphased.vcf.gz"; do
  [[ -r $f ]] || { echo "build_cohort: $f is missing (bio-eagle-examples, shapeit4-example)" >&2; exit 1; }
done
w=$out/work
data=$out/data
rm -rf "$w" "$data"
mkdir -p "$w" "$data/phased" "$data/imputed"
cd "$w"
log() { "$@" > "$w/last.log" 2>&1 || { cat "$w/last.log" >&2; echo "build_cohort: failed: $*" >&2; exit 1; }; }

# The packages compress their example files; the tools want them plain or bgzipped.
for f in bed bim fam; do zcat "$EAGLE_EX/EUR_test.$f.gz" > "eur.$f"; done

# The cohort: the samples of both packages (178), FID/IID and sex from the eagle fileset.
bcftools query -l "$S4_EX/unphased.vcf.gz" > s20.txt
awk 'NR == FNR { s[$1]; next } ($2 in s) { print $1, $2 }' s20.txt eur.fam > cohort.keep
awk '{ print $2, $2, $1, $2 }' cohort.keep > ids20.txt
awk '{ print $1, $2, $5 }' eur.fam > sex.txt
# The other 201 samples of chromosome 21 are its imputation panel.
awk 'NR == FNR { s[$2]; next } !($2 in s) { print $1, $2 }' cohort.keep eur.fam > panel21.keep

# Chromosome 20's array: common SNPs with an rsID, one in 6 (about 1,500 over 3 Mb).
bcftools view -S <(cut -d' ' -f2 cohort.keep) -m2 -M2 -v snps -q 0.01:minor -i 'ID!="."' \
  "$S4_EX/unphased.vcf.gz" -Ou 2>/dev/null | bcftools view -H | awk 'NR % 6 == 1 { print $3 }' > sites20.txt
bcftools view -S <(cut -d' ' -f2 cohort.keep) -i "ID=@sites20.txt" "$S4_EX/unphased.vcf.gz" -Oz -o a20.vcf.gz 2>/dev/null
# plink 1.9's --cm-map reads HapMap-style maps (position, rate, cM).
zcat "$S4_EX/chr20.b37.gmap.gz" | awk 'NR == 1 { print "position COMBINED_rate(cM/Mb) Genetic_Map(cM)"; next }
  { print $1, 0, $3 }' > map_chr20.txt
log plink1.9 --vcf a20.vcf.gz --double-id --make-bed --out a20_ids
log plink1.9 --bfile a20_ids --update-ids ids20.txt --make-bed --out a20_fid
log plink1.9 --bfile a20_fid --update-sex sex.txt --cm-map map_chr20.txt 20 --make-bed --out a20

# Chromosome 21's array: the eagle fileset's chromosome 21 (its column 3 in Morgans: centimorgans
# like chromosome 20's, as plink writes them after --cm-map).
log plink1.9 --bfile eur --chr 21 --keep cohort.keep --make-bed --out a21_m
awk 'BEGIN { OFS = "\t" } { $3 = $3 * 100; print }' a21_m.bim > a21_cm.bim
cp a21_m.bed a21_cm.bed; cp a21_m.fam a21_cm.fam
log plink1.9 --bfile a21_cm --make-bed --out a21
log plink1.9 --bfile a20 --bmerge a21 --make-bed --out array

# Intensities from the calls, failed probes made missing calls, the sample information file.
"$PY" "$here/make_intensities.py" --bfile array --out "$data/cohort" --seed "$seed" "${intensityOptions[@]}"

# REF alleles as a reference panel has them: chromosome 20's from the 1000 Genomes VCF,
# chromosome 21's from the whole eagle fileset (its A2), so cohort and panel agree.
bcftools query -f '%ID\t%REF\n' a20.vcf.gz > ref_alleles.txt
awk '$1 == 21 { print $2 "\t" $6 }' eur.bim >> ref_alleles.txt
for c in 20 21; do
  log plink2 --bfile "$data/cohort" --chr $c --ref-allele force ref_alleles.txt 2 1 \
    --export vcf bgz id-paste=iid --out g$c
  bcftools index -f g$c.vcf.gz
  # Beagle's map: PLINK format from the .bim's own centimorgans.
  awk -v c=$c '$1 == c { print $1, $2, $3, $4 }' "$data/cohort.bim" > plink$c.map
done

# Phasing: SHAPEIT4 with the 300-sample reference panel (20; one thread: with more its result
# varies from run to run), Eagle on the cohort alone (21).
log shapeit4 --input g20.vcf.gz --map "$S4_EX/chr20.b37.gmap.gz" --region 20 \
  --reference "$S4_EX/reference.vcf.gz" --seed "$seed" --thread 1 --output p20.vcf.gz
awk 'BEGIN { print "chr position COMBINED_rate(cM/Mb) Genetic_Map(cM)" } { print $1, $4, 0, $3 }' plink21.map > eaglemap21.txt
log "$eagle" --vcf g21.vcf.gz --geneticMapFile eaglemap21.txt --outPrefix p21 --numThreads 2 --vcfOutFormat z
# Haplotypes as check_inputs reads them: bcftools writes the IID twice; ID_1 becomes the FID.
for c in 20 21; do
  bcftools convert --hapsample h$c --vcf-ids p$c.vcf.gz 2>/dev/null
  mv h$c.hap.gz "$data/phased/chr$c.haps.gz"
  awk 'NR == FNR { fid[$2] = $1; next } FNR <= 2 { print; next } { $1 = fid[$2]; print }' \
    cohort.keep h$c.samples > "$data/phased/chr$c.sample"
done

# Imputation panel of chromosome 21: the other 201 samples, phased by Eagle likewise.
log plink2 --bfile eur --chr 21 --keep panel21.keep --ref-allele force ref_alleles.txt 2 1 \
  --export vcf bgz id-paste=iid --out panel21
log "$eagle" --vcf panel21.vcf.gz --geneticMapFile eaglemap21.txt --outPrefix ref21 --numThreads 2 --vcfOutFormat z
# Imputation by Beagle; BGEN v1.2 8-bit by plink2, whose .sample carries FID 0 and the IID,
# which the sample information file's ID_imp matches.
log beagle gt=g20.vcf.gz ref="$S4_EX/reference.vcf.gz" map=plink20.map out=i20 seed="$seed" nthreads=2
log beagle gt=g21.vcf.gz ref=ref21.vcf.gz map=plink21.map out=i21 seed="$seed" nthreads=2
for c in 20 21; do
  log plink2 --vcf i$c.vcf.gz dosage=DS --export bgen-1.2 bits=8 --out "$data/imputed/chr$c"
done

cat > "$out/config.yaml" <<EOF
sample_info: data/cohort.sample_info.txt
bfile: data/cohort
lrr: data/cohort.lrr.txt.gz
theta: data/cohort.theta.txt.gz
haps: data/phased/chr{chrom}
bgen:
  - data/imputed/chr{chrom}.bgen
genetic_position_unit: centimorgan
out: out
EOF
