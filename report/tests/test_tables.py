import json
import math

import pytest

from conftest import write_table
from cireport import columns, tables


def test_undefined_texts_are_missing_and_numbers_read_back_as_printed(tmp_path):
    path = str(tmp_path / "t.phased_stats.txt.gz")
    texts = ["0.113176", "nan", "-nan", "1e-05", "-0", "inf", "NA", "2.5e+06", "0"]
    write_table(path, columns.PHASED_STATS, [(f"rs{i}", t, t, t) for i, t in enumerate(texts)])
    df = tables.read_table(path, columns.PHASED_STATS)
    for i, text in enumerate(texts):
        value = df["r2"].iat[i]
        if text in ("nan", "-nan", "NA"):
            assert math.isnan(value), text
            assert tables.format_value(value) == "NA"
        else:
            # What the page shows is the text of the table.
            assert tables.format_value(value) == text
    assert df["snpID"].iat[1] == "rs1"


def test_counts_print_as_integers_and_ids_stay_text(tmp_path):
    path = str(tmp_path / "q.sample_qc.txt.gz")
    write_table(path, columns.SAMPLE_QC, [("007", "NA", 1234567, "0.1", "0.2", 0, "NA", 0, "NA", "NA",
                                           1234560, 400000, "0.03", "NA", "0.01", "400012", "NA")])
    df = tables.read_table(path, columns.SAMPLE_QC)
    assert (df["FID"].iat[0], df["IID"].iat[0]) == ("007", "NA")
    assert tables.format_value(df["nLRR"].iat[0], "nLRR") == "1234567"
    assert math.isnan(df["rImputed"].iat[0])
    assert tables.format_value(df["nHet"].iat[0], "nHet") == "400000"
    assert math.isnan(df["contamination"].iat[0])


@pytest.mark.parametrize("header, chrom", [
    (["snpID", "AF", "AFimp", "r2"], False),          # another table's header
    (["chrom", "snpID", "AF", "AFphased", "r2"], False),  # a genome table read as a run's
    (["snpID", "AF", "AFphased", "r2"], True),         # a run's table read as a genome's
])
def test_wrong_header_is_refused_with_the_file_named(tmp_path, header, chrom):
    path = str(tmp_path / "x.txt.gz")
    write_table(path, header, [])
    with pytest.raises(tables.TableError, match="x.txt.gz"):
        tables.read_table(path, columns.PHASED_STATS, chrom_column=chrom)


def test_text_in_a_number_column_is_refused(tmp_path):
    path = str(tmp_path / "x.txt.gz")
    write_table(path, columns.PHASED_STATS, [("rs1", "0.1", "abc", "1")])
    with pytest.raises(tables.TableError):
        tables.read_table(path, columns.PHASED_STATS)


@pytest.mark.parametrize("lines, status, error, warnings", [
    (["====> Checking bim file: a.bim", "WARNING: 3 variants have r2<0.9 vs. bed file genotypes",
      "Finished check_inputs; total time = 0.1 sec"], "passed", None, 1),
    # The error follows the progress dots on their line.
    (["..........ERROR: LRR file line 1000 only contains 3 tokens; expected 5"], "failed",
     "ERROR: LRR file line 1000 only contains 3 tokens; expected 5", 0),
    (["====> Checking LRR and theta files: a b", "WARNING: 1 samples have >0.1 missing LRR "], "incomplete", None, 1),
])
def test_console_log(tmp_path, lines, status, error, warnings):
    path = tmp_path / "run.log"
    path.write_text("\n".join(lines) + "\n")
    log = tables.RunLog(str(path))
    assert (log.status, log.error, len(log.warnings)) == (status, error, warnings)


RECORD = ('{"status": "error", "exitStatus": 1, "error": "ERROR: sample header line 1 must begin with:\\nFID IID",'
          ' "errorFile": "", "checking": "", "samples": 4, "variants": null, "variantsInBgen": null,'
          ' "warnings": [{"kind": "# of # x", "counts": [2, 9], "text": "WARNING: 2 of 9 x"}]}')


@pytest.mark.parametrize("record, status, error, warnings, samples", [
    # The record is what the run says: its error whole, its warnings, its counts; the console
    # only gives the .bim's path.
    (RECORD, "failed", "ERROR: sample header line 1 must begin with:\nFID IID", ["WARNING: 2 of 9 x"], 4),
    # Half a record (a run killed while writing it, by a writer other than check_inputs): the console.
    (RECORD[:40], "passed", None, ["WARNING: 3 variants have r2<0.9 vs. bed file genotypes"], 7),
])
def test_run_record_beside_the_log(tmp_path, record, status, error, warnings, samples):
    (tmp_path / "run.log").write_text("====> Checking bim file: a.bim\nRead sample info for 7 samples\n"
                                      "WARNING: 3 variants have r2<0.9 vs. bed file genotypes\n"
                                      "Finished check_inputs; total time = 0.1 sec\n")
    (tmp_path / "run.run_record.json").write_text(record)
    log = tables.RunLog(str(tmp_path / "run.log"))
    assert (log.status, log.error, log.warnings, log.sample_count, log.bim_path) == (
        status, error, warnings, samples, "a.bim")


@pytest.mark.parametrize("text", [
    "chrom\tstatus\texit\tvariants\twarnings\terror\n1\tpass\t0\t400\t3\t\n2\tfail\t1\t0\t0\tERROR: x y\n",
    "1\tpass\t0\t400\t3\n2\tfail\t1\t0\t0\tERROR: x y\n",
])
def test_workflow_summary_with_or_without_header(tmp_path, text):
    path = tmp_path / "summary.tsv"
    path.write_text(text)
    rows = tables.read_summary(str(path))
    assert [(r["chrom"], r["status"], r["error"]) for r in rows] == [("1", "pass", ""), ("2", "fail", "ERROR: x y")]


def test_counted_warnings_from_the_record_as_from_the_console(tmp_path):
    from cireport import attention
    text = ["WARNING: 12 of 80 SNP x genotypingSet pairs have high LRR missingness >=0.1 and <1",
            "WARNING: 3 of 40 variants have r2<0.9 vs. imputed dosages",
            "WARNING: 1 of 20 variants have r2<0.9 vs. imputed dosages",  # a second BGEN file adds up
            "WARNING: 0 of 0 variants have r2<0.9 vs. imputed dosages",
            "WARNING: 2 samples have >0.1 missing LRR "]
    (tmp_path / "console.log").write_text("\n".join(text) + "\n")
    from_console = attention.counted_warnings(str(tmp_path / "console.log"))
    records = [{"kind": "# of # SNP x genotypingSet pairs have high LRR missingness >=0.1 and <1", "counts": [12, 80]},
               {"kind": "# of # variants have r2<0.9 vs. imputed dosages", "counts": [3, 40]},
               {"kind": "# of # variants have r2<0.9 vs. imputed dosages", "counts": [1, 20]},
               {"kind": "# of # variants have r2<0.9 vs. imputed dosages", "counts": [0, 0]},
               {"kind": "# samples have >0.1 missing LRR ", "counts": [2]}]
    for w, t in zip(records, text):
        w["text"] = t
    # The console says nothing: what is counted comes from the record.
    (tmp_path / "run.log").write_text("")
    (tmp_path / "run.run_record.json").write_text(json.dumps({"status": "finished", "warnings": records}))
    from_record = attention.counted_warnings(str(tmp_path / "run.log"))
    assert from_record == from_console
    assert sorted(v[:2] for v in from_record.values()) == [(4, 60), (12, 80)]
