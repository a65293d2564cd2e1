# The report of the merged tables, then the verdict. The report covers what passed and names
# what failed, so it runs before the verdict; it reads the run's chromosomes only (those of the
# summary), each chromosome's log and per-sample table declared here.

rule report:
    input:
        summary=f"{OUT}/summary.tsv",
        tables=rules.merge.output.tables,
        sex_check=SEX_CHECK,
        bim=BIM,
        logs=every_check_file("log"),
        sample_qc=every_check_file("sample_qc.txt.gz"),
    output:
        html=f"{REPORT_NAME}.html",
        samples=f"{REPORT_NAME}.flagged_samples.tsv",
        variants=f"{REPORT_NAME}.flagged_variants.tsv",
        extra=[REPORT_NAME + s for s in REPORT_EXTRA_SUFFIXES],
    params:
        tool=REPORT,
        out=OUT,
        options=report_options(),
    log:
        f"{OUT}/logs/report.log",
    benchmark:
        benchmark("report")
    threads: 1
    resources:
        mem_mb=resource("report", "mem_mb"),
        runtime=resource("report", "runtime"),
    shell:
        "{params.tool:q} --genome {params.out:q} --bim {input.bim:q} --out {output.html:q} {params.options:q}"
        " > {log:q} 2>&1" + on_failure("the report")


# Succeeds when every checked chromosome passed (fail_on: attention: and had no notes); its
# inputs are what it judges, so it runs again whenever they change.
rule verdict:
    input:
        summary=f"{OUT}/summary.tsv",
        report=rules.report.output.html,
    output:
        f"{OUT}/all_chromosomes_passed",
    params:
        python=PYTHON,
        script=f"{SCRIPTS}/verdict.py",
        fail_on=config["fail_on"],
    log:
        f"{OUT}/logs/verdict.log",
    benchmark:
        benchmark("verdict")
    threads: 1
    resources:
        mem_mb=100,
        runtime=5,
    shell:
        "{params.python:q} {params.script:q} --fail-on {params.fail_on} {input.summary:q} {output:q} 2> {log:q}"
        " || {{ status=$?; cat {log:q} >&2; exit $status; }}"
