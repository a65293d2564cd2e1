# Phased and imputed data as phasing tools and imputation servers deliver them (VCF/BCF, one file
# per chromosome), converted by vcf_inputs.py into what check_inputs reads: only the array's
# positions, IDs mapped to the cohort. Kept between runs like the split; a changed VCF or .bim
# converts that chromosome again.


rule phased_vcf:
    input:
        bim=lambda w: fileset_of(CODE_OF[w.chrom]) + ".bim",
        fam=lambda w: fileset_of(CODE_OF[w.chrom]) + ".fam",
        vcf=lambda w: per_chromosome(config["phased_vcf"], w.chrom),
    output:
        haps=f"{OUT}/phased/chr{{chrom}}.haps.gz",
        sample=f"{OUT}/phased/chr{{chrom}}.sample",
    params:
        python=PYTHON,
        script=f"{SCRIPTS}/vcf_inputs.py",
        stem=f"{OUT}/phased/chr{{chrom}}",
    log:
        f"{OUT}/logs/phased_vcf/chr{{chrom}}.log",
    threads: 1
    resources:
        mem_mb=1000,
        runtime=60,
    shell:
        "{params.python:q} {params.script:q} phased --bim {input.bim:q} --fam {input.fam:q} --vcf {input.vcf:q}"
        " --out {params.stem:q} > {log:q} 2>&1" + on_failure("the phased VCF's conversion")


rule imputed_vcf:
    input:
        bim=lambda w: fileset_of(CODE_OF[w.chrom]) + ".bim",
        sample_info=config["sample_info"],
        vcf=lambda w: per_chromosome(IMPUTED_VCF[int(w.k) - 1], w.chrom),
    output:
        bgen=f"{OUT}/imputed/chr{{chrom}}.imputed{{k}}.bgen",
        sample=f"{OUT}/imputed/chr{{chrom}}.imputed{{k}}.sample",
    params:
        python=PYTHON,
        script=f"{SCRIPTS}/vcf_inputs.py",
        stem=f"{OUT}/imputed/chr{{chrom}}.imputed{{k}}",
        dosage=config["imputed_dosage"],
    log:
        f"{OUT}/logs/imputed_vcf/chr{{chrom}}.imputed{{k}}.log",
    threads: 1
    resources:
        mem_mb=2000,
        runtime=120,
    shell:
        "{params.python:q} {params.script:q} imputed --bim {input.bim:q} --sample-info {input.sample_info:q}"
        " --vcf {input.vcf:q} --dosage {params.dosage} --out {params.stem:q} > {log:q} 2>&1"
        + on_failure("the imputed VCF's conversion")
