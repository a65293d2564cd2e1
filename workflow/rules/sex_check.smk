# The sex check (ours): X from its check's per-sample table, Y from its split LRR matrix.

rule y_lrr_summary:
    input:
        fam=lambda w: fileset_of(Y_CODES[0]) + ".fam",
        lrr=lambda w: matrix_of(Y_CODES[0], "lrr"),
    output:
        Y_SUMMARY,
    params:
        tool=lambda w: tool("lrr_summary", "lrr_summary"),
    log:
        f"{OUT}/logs/y_lrr_summary.log",
    benchmark:
        benchmark("y_lrr_summary")
    threads: 1
    resources:
        mem_mb=resource("y_lrr_summary", "mem_mb"),
        runtime=resource("y_lrr_summary", "runtime"),
    shell:
        "{params.tool:q} {input.fam:q} {input.lrr:q} {output:q} > {log:q} 2>&1" + on_failure("lrr_summary")


rule sex_check:
    input:
        sample_info=config["sample_info"],
        fam=FAM,
        x_status=x_outputs("status.tsv"),
        # Read when X's check passed (its status says), a header alone otherwise.
        x_qc=x_outputs("sample_qc.txt.gz"),
        y=[Y_SUMMARY] if Y_CODES else [],
        # The sample's own LRR level: the sums table beside each autosome's status.
        autosomes=[check_file(NAME[c], "status.tsv") for c in CHECKED if kind(c) == "autosome"],
        autosome_sums=[check_file(NAME[c], "sample_qc_sums.txt.gz") for c in CHECKED if kind(c) == "autosome"],
    output:
        f"{OUT}/genome.sex_check.tsv",
    params:
        x_qc=(x_outputs("sample_qc.txt.gz") or [None])[0],
        y_summary=Y_SUMMARY if Y_CODES else None,
    log:
        f"{OUT}/logs/sex_check.log",
    benchmark:
        benchmark("sex_check")
    threads: 1
    resources:
        mem_mb=resource("sex_check", "mem_mb"),
        runtime=resource("sex_check", "runtime"),
    script:
        "../scripts/sex_check.py"
