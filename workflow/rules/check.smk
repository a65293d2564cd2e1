# check_inputs on one chromosome ({chrom} is its name, chrom_names, which the templates take).
# A chromosome whose check fails does not stop the others: the job succeeds with the outcome in
# its status file and every table its header alone, and its count of failed checks (a parameter)
# makes the next run check it again.


rule check:
    input:
        plink=plink_of,
        lrr=matrix_input("lrr"),
        theta=matrix_input("theta"),
        given=chromosome_files,
    output:
        tables=[check_file("{chrom}", t + ".txt.gz") for t in CHECK_TABLES],
        log=check_file("{chrom}", "log"),
        record=check_file("{chrom}", "run_record.json"),
        status=check_file("{chrom}", "status.tsv"),
    params:
        check_inputs=CHECK_INPUTS,
        failed_checks=failed_checks,
        failed_checks_file=lambda w: check_file(w.chrom, "failed_checks"),
        table_names=list(CHECK_TABLES),
        table_headers=CHECK_TABLES,
        code=lambda w: CODE_OF[w.chrom],
        prefix=lambda w: check_file(w.chrom, "")[:-1],
        sample_info=config["sample_info"],
        bfile=lambda w: fileset_of(CODE_OF[w.chrom]),
        haps=lambda w: per_chromosome(HAPS, w.chrom),
        bgen=lambda w: [per_chromosome(t, w.chrom) for t in BGEN],
        unit=UNIT,
    log:
        f"{OUT}/logs/check/chr{{chrom}}.log",
    benchmark:
        benchmark("check/chr{chrom}")
    threads: CHECK_THREADS
    resources:
        mem_mb=resource("check", "mem_mb"),
        runtime=resource("check", "runtime"),
    script:
        "../scripts/check_chromosome.py"
