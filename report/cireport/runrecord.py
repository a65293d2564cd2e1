"""The run record check_inputs writes when asked (CHECK_INPUTS_RUN_RECORD=1): how the run ended,
its first error and the file it names, its warnings with their counts, N, M and the variants found
in BGEN. What the Python steps learn from a run; the console is for people."""

import json
import os

from .files import ENCODING, ERRORS

SUFFIX = ".run_record.json"
STATUSES = ("finished", "error", "hard stop")


def path_for(prefix):
    return prefix + SUFFIX


def beside_log(log_path):
    """The record of the run whose console is log_path, when the two share a prefix
    (PREFIX.log, as the workflow names them)."""
    base, ext = os.path.splitext(log_path)
    return path_for(base) if ext == ".log" else None


def read(path):
    """The record as a dict, or None when there is none or it is not a whole record (a run
    killed before it wrote one)."""
    if not path:
        return None
    try:
        with open(path, encoding=ENCODING, errors=ERRORS) as f:
            record = json.load(f)
    except (OSError, ValueError):
        return None
    if not isinstance(record, dict) or record.get("status") not in STATUSES:
        return None
    return record


def minimal(exit_status, error):
    """The record of a check that ended without one of its own (stopped before check_inputs ran,
    or check_inputs killed)."""
    return {"status": "error", "exitStatus": exit_status, "error": error, "errorFile": "", "checking": "",
            "samples": None, "variants": None, "variantsInBgen": None, "warnings": []}


def write(path, record):
    partial = path + ".partial"
    with open(partial, "w", encoding=ENCODING, errors=ERRORS, newline="\n") as f:
        json.dump(record, f, indent=2, ensure_ascii=False)
        f.write("\n")
    os.replace(partial, path)


def one_line_error(record):
    """The first error on one line: its further lines stripped and joined by a blank."""
    lines = (record.get("error") or "").split("\n")
    return " ".join([lines[0]] + [line.strip() for line in lines[1:] if line.strip()])


def counted(record):
    """(count, out of, the rest of the text) for each warning that reads "A of B ..."."""
    out = []
    for w in record.get("warnings", []):
        counts, kind = w.get("counts", []), w.get("kind", "")
        if kind.startswith("# of # ") and len(counts) >= 2:
            a, b = counts[0], counts[1]
            prefix = f"WARNING: {a} of {b} "
            text = w["text"][len(prefix):] if w["text"].startswith(prefix) else kind[len("# of # "):]
            out.append((int(a), int(b), text))
    return out
