# The genome-wide fileset and matrices cut by chromosome, every chromosome of the .bim in one pass
# per file. Kept between runs (keep_split), so that fixing one chromosome's files re-checks that
# chromosome alone; keep_split: false leaves the checked chromosomes' to Snakemake as temporary
# files, removed once every check has read them. A split stopped or failed removes only its own
# files (split_genome does, and Snakemake too): the other complete splits stay.


# A per-chromosome fileset is read where it lies: nothing of it split.
if not PER_CHROM["bfile"]:

    rule split_plink:
        # First of the splits (a quick pass over the .bed): kept whichever matrix's split fails.
        priority: 1
        input:
            multiext(config["bfile"], ".bed", ".bim", ".fam"),
        output:
            split_outputs([".bed", ".bim", ".fam"]),
        params:
            tool=SPLIT_GENOME,
            # A function: Snakemake would read the {chrom} of a text as a wildcard.
            args=lambda w: ["plink", config["bfile"], SPLIT] + SPLIT_CHROM_OPTS
            + (["--centimorgans"] if UNIT == "centimorgan" else []),
        log:
            f"{OUT}/logs/split_plink.log",
        benchmark:
            benchmark("split_plink")
        threads: 1
        resources:
            mem_mb=resource("split_plink", "mem_mb"),
            runtime=resource("split_plink", "runtime"),
        shell:
            "{params.tool:q} {params.args:q} > {log:q} 2>&1" + on_failure("the split")



# The per-chromosome .bims end to end: the genome-wide .bim of the merge, the report and a
# genome-wide matrix's split.
if PER_CHROM["bfile"]:

    rule genome_bim:
        input:
            [per_chromosome(config["bfile"], NAME[c]) + ".bim" for c in BIM_CODES],
        output:
            BIM,
        threads: 1
        resources:
            mem_mb=100,
            runtime=10,
        shell:
            "cat {input:q} > {output:q}"


rule split_matrix:
    input:
        bim=BIM,
        matrix=lambda w: config[w.matrix],
    output:
        split_outputs([".{matrix}" + MATRIX_SUFFIX]),
    params:
        tool=SPLIT_GENOME,
        args=lambda w, input: ["matrix", BIM, config[w.matrix],
                               f"{SPLIT}." + w.matrix + MATRIX_SUFFIX] + SPLIT_CHROM_OPTS + SPLIT_LEVEL,
    log:
        f"{OUT}/logs/split_{{matrix}}.log",
    benchmark:
        benchmark("split_{matrix}")
    # The pieces compressed on helper threads (a BGZF matrix also inflated on several): the same
    # bytes for every count, so a scheduler that gives the job fewer changes nothing but its time.
    threads: SPLIT_THREADS
    resources:
        mem_mb=resource("split_matrix", "mem_mb"),
        runtime=resource("split_matrix", "runtime"),
    shell:
        "{params.tool:q} {params.args:q} --threads {threads} > {log:q} 2>&1" + on_failure("the split")
