"""What the report and the workflow's scripts share about files: the bytes of the inputs kept as
they are, and outputs that must not be one of the inputs."""

import gzip
import os

# Every text file is read as UTF-8 with the bytes that are not UTF-8 kept (as lone surrogates),
# so that an identifier of any bytes check_inputs accepts is read, matched and written back as it
# was, and shown escaped (shown()).
ENCODING = "utf-8"
ERRORS = "surrogateescape"


def open_text(path):
    """A text input as check_inputs opens it: gzip when its name ends in .gz, else plain."""
    if path.endswith(".gz"):
        return gzip.open(path, "rt", encoding=ENCODING, errors=ERRORS, newline="\n")
    return open(path, encoding=ENCODING, errors=ERRORS, newline="\n")


def read_sample_info(path):
    """The sample information file's header and rows (fields split; blank lines left out), the
    one reader of it for the sex check, the merge, the report and the workflow's conversions."""
    with open_text(path) as f:
        header = f.readline().split()
        return header, [line.split() for line in f if line.strip()]


def shown(text):
    """The text for a page, a plot or a message: bytes that are not UTF-8 as \\xNN."""
    return str(text).encode(ENCODING, ERRORS).decode(ENCODING, "backslashreplace")


def output_that_is_an_input(outputs, inputs):
    """(output, input) for the first output that is the same file as an input (the same device
    and inode: through symbolic and hard links), else None. Paths that do not exist are skipped."""
    seen = {}
    for path in inputs:
        try:
            st = os.stat(path)
        except OSError:
            continue
        seen.setdefault((st.st_dev, st.st_ino), path)
    for path in outputs:
        try:
            st = os.stat(path)
        except OSError:
            continue
        if (st.st_dev, st.st_ino) in seen:
            return path, seen[(st.st_dev, st.st_ino)]
    return None


def same_file_error(output, source, what):
    """The ERROR line for an output that is an input: what = the tool's own name for its inputs."""
    return (f"ERROR: {shown(output)}: is the same file as {shown(source)}, one of the {what} (through a "
            "link or the same path): not overwritten; choose another output")
