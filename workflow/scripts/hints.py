"""What to do about a chromosome's check_inputs ERROR line: hint lines for the summary's notes
and the terminal. check_inputs' console says what is wrong as it always has; the hint reads the
file it is about (the haps line the ERROR names, the BGEN headers, the .bim's column 3) to name
the token, the ID or the file, and the fix.

    hints(error, haps, bgens, bim, unit) -> [one-line hint, ...]
"""

import gzip
import re

import preflight

HAPS_LINE = re.compile(r"^ERROR: haps\.gz file line (\d+) (has wrong length|has sample (\d+) incorrectly formatted"
                       r"|contains snpID not in bim file)")
PHASED_FIX = ("a phased VCF/BCF given as phased_vcf is converted with these handled; by hand: bcftools convert "
              "--hapsample with --vcf-ids, '*' stripped from the tokens")


def haps_line(path, number):
    """The fields of line `number` (1-based) of a gzipped haps file, None when it has none."""
    try:
        with gzip.open(path, "rt", encoding=preflight.ENCODING, errors=preflight.ERRORS, newline="\n") as f:
            for n, line in enumerate(f, 1):
                if n == number:
                    return line.rstrip("\n").split(" ")
    except (OSError, EOFError):
        return None
    return None


def haps_hint(match, haps):
    number = int(match.group(1))
    path = haps + ".haps.gz"
    fields = haps_line(path, number)
    if not fields or len(fields) < 2:
        return None
    where = f"{path} line {number} (ID {fields[1]})"
    if match.group(2).startswith("contains"):
        return (f"hint: {where}: the ID is not in the .bim (IDs like CHROM:POS_REF_ALT come from bcftools convert "
                f"without --vcf-ids); {PHASED_FIX}")
    tokens = fields[5:]
    if match.group(3):
        k = int(match.group(3))
        bad = " ".join(tokens[2 * k - 2:2 * k])
        return f"hint: {where}: sample {k}'s haplotypes are {bad!r}, must be two of 0 and 1; {PHASED_FIX}"
    odd = next(((i, t) for i, t in enumerate(tokens) if t not in ("0", "1")), None)
    if odd:
        return (f"hint: {where}: token {odd[1]!r} (haplotype {odd[0] + 1}) is not 0 or 1, each haplotype one "
                f"character after one blank; {PHASED_FIX}")
    try:
        with open(haps + ".sample", "rb") as f:
            samples = max(sum(1 for line in f if line.strip()) - 2, 0)
    except OSError:
        return f"hint: {where}: {len(tokens)} haplotypes"
    return (f"hint: {where}: {len(tokens)} haplotypes for the {samples} samples of {haps}.sample (two each): "
            "the two files do not belong together")


def hints(error, haps, bgens, bim, unit):
    found = []
    m = HAPS_LINE.match(error)
    if m:
        found.append(haps_hint(m, haps))
    elif error.startswith("ERROR: bgen file required to use 8-bit coding"):
        found += ["hint: " + p for p in map(preflight.bgen_problem, bgens) if p]
    elif error.startswith("ERROR: column 3 must contain genetic map coordinates in Morgan units"):
        _, top = preflight.bim_codes_and_maxpos(bim)
        if unit == "morgan" and top > preflight.MAX_MORGANS:
            found.append(f"hint: column 3 reaches {top:g}, more than any chromosome's length in Morgans: the "
                         "positions look like centimorgans; set genetic_position_unit: centimorgan")
    return [h for h in found if h]
