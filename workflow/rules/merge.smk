# The summary and the merged tables: every table of every checked chromosome is an input (the
# merge reads those of the chromosomes that passed), so a lost or damaged one is rebuilt first.


rule merge:
    input:
        status=every_check_file("status.tsv"),
        logs=every_check_file("log"),
        records=every_check_file("run_record.json"),
        tables=[f for t in CHECK_TABLES for f in every_check_file(t + ".txt.gz")],
        bim=BIM,
        # Set sizes, for the misaligned-row notes of the summary.
        sample_info=config["sample_info"],
    output:
        summary=f"{OUT}/summary.tsv",
        tables=expand(f"{OUT}/genome.{{table}}.txt.gz", table=columns.TABLES),
    params:
        chromosomes=CODES,
        names={c: NAME[c] for c in CODES},
        not_checked={c: (UNCHECKED_KINDS[kind(c)], VARIANTS[c]) for c in UNCHECKED},
        # The genome-wide intensity statistics take these alone (X is the sex check's).
        autosomes=[c for c in CHECKED if kind(c) == "autosome"],
        out=OUT,
    log:
        f"{OUT}/logs/merge.log",
    benchmark:
        benchmark("merge")
    threads: 1
    resources:
        mem_mb=resource("merge", "mem_mb"),
        runtime=resource("merge", "runtime"),
    script:
        "../scripts/merge_tables.py"
