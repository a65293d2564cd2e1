"""The inputs of a genome-wide run checked from the config alone, before any split or check.

check(config, chromosomes, names) finds every per-chromosome file the config names and reads each
file's head: the BGEN header (version, layout, compression, bits of the first variant), the .sample
headers, the .bim's codes against the templates, column 3's unit against genetic_position_unit, the
.fam against the sample information file, a .sample shared by the phased and an imputed file. It
returns one list of problems, each naming the file, what is wrong and the fix (the config key, the
plink2 option), so that a run stops once, in seconds, with all of them.

Paths are taken as given: relative ones from the directory snakemake runs in (a missing file's
message says so).
"""

import gzip
import os
import struct
import zlib

ENCODING, ERRORS = "utf-8", "surrogateescape"
# No chromosome is 10 Morgans long (chromosome 1 is about 2.9): larger positions are centimorgans.
MAX_MORGANS = 10.0
SAMPLE_HEADER = (["ID_1", "ID_2", "missing"], ["0", "0", "0"])
SAMPLE_INFO_HEADER = ["ID_1", "ID_2", "ID_imp", "genotypingSet", "inUniformAncestrySet"]
BGEN_FIX = "re-export it with plink2 --bgen FILE ref-first --export bgen-1.2 bits=8"


def _where(path):
    if os.path.isabs(path):
        return ""
    return f" (relative paths are taken from the directory snakemake runs in, {os.getcwd()})"


def missing(path, key):
    return f"{path}: not found{_where(path)}; check the config key {key}"


def open_head(path):
    """A text file for reading its head, gzip or not (told by its first bytes)."""
    with open(path, "rb") as f:
        gz = f.read(2) == b"\x1f\x8b"
    return (gzip.open if gz else open)(path, "rt", encoding=ENCODING, errors=ERRORS)


def text_lines(path, n):
    """The first n lines of a text file, gzip or not, as token lists."""
    lines = []
    with open_head(path) as f:
        for line in f:
            lines.append(line.split())
            if len(lines) == n:
                break
    return lines


def sample_problem(path, what):
    try:
        head = text_lines(path, 2)
    except (OSError, EOFError, zlib.error) as e:
        return f"{path}: cannot be read ({e})"
    for n, expected in enumerate(SAMPLE_HEADER):
        got = head[n][:3] if len(head) > n else []
        if got != expected:
            return (f"{path}: {what} .sample header line {n + 1} is {' '.join(got) or 'missing'!r}, must begin with "
                    f"{' '.join(expected)!r} (an Oxford .sample file, as plink2 --export bgen-1.2 writes it)")
    return None


def bgen_problem(path):
    """What check_inputs would refuse in a BGEN file's header and first variant, else None."""
    try:
        with open(path, "rb") as f:
            head = f.read(8)
            if len(head) < 8:
                return f"{path}: shorter than a BGEN header; {BGEN_FIX}"
            offset, header_len = struct.unpack("<II", head)
            rest = f.read(header_len - 4) if header_len >= 20 else b""
            if len(rest) < 16 or rest[8:12] not in (b"bgen", b"\0\0\0\0"):
                return f"{path}: not a BGEN file (no BGEN header); {BGEN_FIX}"
            flags = struct.unpack("<I", rest[header_len - 8:header_len - 4])[0]
            compression, layout = flags & 3, (flags >> 2) & 0xF
            if layout != 2:
                return f"{path}: BGEN layout {layout} (v1.{1 if layout == 1 else '?'}); check_inputs reads v1.2 (layout 2): {BGEN_FIX}"
            if compression != 1:
                kind = {0: "uncompressed", 2: "zstd-compressed"}.get(compression, "unknown compression")
                return f"{path}: variant blocks {kind}; check_inputs reads zlib: {BGEN_FIX}"
            f.seek(offset + 4)
            bits = first_variant_bits(f, struct.unpack("<I", rest[4:8])[0])
            if bits is not None and bits != 8:
                return f"{path}: {bits}-bit probabilities; check_inputs needs 8-bit: {BGEN_FIX}"
    except OSError as e:
        return f"{path}: cannot be read ({e.strerror})"
    except (struct.error, zlib.error, ValueError, IndexError):
        return f"{path}: damaged BGEN header or first variant; {BGEN_FIX}"
    return None


def first_variant_bits(f, n_samples):
    """Bits per probability of the variant block at f's position (layout 2, zlib), None without one."""
    def take(n):
        b = f.read(n)
        if len(b) < n:
            raise ValueError("short")
        return b

    first = f.read(2)
    if len(first) < 2:
        return None
    take(struct.unpack("<H", first)[0])                  # variant ID
    take(struct.unpack("<H", take(2))[0])                # rsID
    take(struct.unpack("<H", take(2))[0])                # chromosome
    take(4)                                              # position
    alleles = struct.unpack("<H", take(2))[0]
    for _ in range(alleles):
        take(struct.unpack("<I", take(4))[0])
    c, d = struct.unpack("<II", take(8))
    data = zlib.decompressobj().decompress(take(c - 4), 16 + n_samples)
    n = struct.unpack("<I", data[:4])[0]
    return data[4 + 2 + 1 + 1 + n + 1]


def bim_codes_and_maxpos(bim):
    """Column 1 codes in order and the largest column 3 value of a .bim."""
    codes, top = {}, 0.0
    with open(bim, encoding=ENCODING, errors=ERRORS) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 3:
                codes.setdefault(fields[0], None)
                try:
                    top = max(top, abs(float(fields[2])))
                except ValueError:
                    pass
    return list(codes), top


def id_pairs(path, header):
    pairs = []
    with open_head(path) as f:
        for n, line in enumerate(f):
            fields = line.split()
            if (header and n == 0) or len(fields) < 2:
                continue
            pairs.append((fields[0], fields[1]))
    return pairs


def template_problems(key, template, codes, names):
    found = []
    for code in codes:
        name = names.get(code, code)
        path = template.replace("{chrom}", name)
        base = os.path.basename(path).lower()
        if name.lower().startswith("chr") and "chrchr" in base:
            found.append(f"{key}: the template {template} adds chr to the .bim's code {code}, giving {path}; "
                         "write {chrom} without chr, or map the codes with chrom_names")
            break
    return found


def check(config, chromosomes, names, bim_paths=None):
    """Every problem of the config's inputs (a list of one-line texts; empty when all is well).
    chromosomes: the .bim codes the run checks; names: code -> name in templates (chrom_names);
    bim_paths: the .bim file(s) to read (the genome-wide one by default)."""
    problems = []
    sample_info = config.get("sample_info")
    if sample_info and not os.path.exists(sample_info):
        problems.append(missing(sample_info, "sample_info"))
    bfile = config.get("bfile", "")
    if bim_paths is None:
        bim_paths = [bfile.replace("{chrom}", names.get(c, c)) + ".bim" for c in chromosomes] if "{chrom}" in bfile \
            else [bfile + ".bim"]
    for suffix in (".bed", ".fam"):
        for bim in bim_paths:
            p = bim[:-4] + suffix
            if not os.path.exists(p):
                problems.append(missing(p, "bfile"))
    unit = config.get("genetic_position_unit", "morgan")
    for bim in bim_paths:
        if not os.path.exists(bim):
            problems.append(missing(bim, "bfile"))
            continue
        _, top = bim_codes_and_maxpos(bim)
        if unit == "morgan" and top > MAX_MORGANS:
            problems.append(f"{bim}: column 3 reaches {top:g}, more than any chromosome's length in Morgans: "
                            "the positions look like centimorgans; set genetic_position_unit: centimorgan")
    for key in ("lrr", "theta"):
        value = config.get(key)
        if value:
            paths = [value.replace("{chrom}", names.get(c, c)) for c in chromosomes] if "{chrom}" in value else [value]
            problems += [missing(p, key) for p in paths if not os.path.exists(p)]
    fam = bim_paths[0][:-4] + ".fam" if bim_paths else None
    info_ok = bool(sample_info) and os.path.exists(sample_info)
    if info_ok:
        try:
            head = text_lines(sample_info, 1)
        except (OSError, EOFError, zlib.error) as e:
            head = None
            problems.append(f"{sample_info}: cannot be read ({e}); check the config key sample_info")
        if head is not None and (head[0] if head else []) != SAMPLE_INFO_HEADER:
            problems.append(f"{sample_info}: the first line is {' '.join(head[0]) if head else 'missing'!r}, must be the "
                            f"header {' '.join(SAMPLE_INFO_HEADER)!r} (the sample information file, config key sample_info)")
        info_ok = head is not None and head and head[0] == SAMPLE_INFO_HEADER
    if info_ok and fam and os.path.exists(fam):
        info, fam_pairs = set(id_pairs(sample_info, True)), id_pairs(fam, False)
        inside = sum(1 for p in fam_pairs if p in info)
        if fam_pairs and inside < len(fam_pairs):
            problems.append(f"{fam}: {len(fam_pairs) - inside} of its {len(fam_pairs)} samples are not in {sample_info} "
                            "(matched by ID_1 and ID_2 = FID and IID); the two must list the same samples in the same order")

    bgen = config.get("bgen")
    haps, bgens = config.get("haps"), bgen if isinstance(bgen, list) else [bgen] if bgen else []
    if haps:
        problems += template_problems("haps", haps, chromosomes, names)
    for t in bgens:
        problems += template_problems("bgen", t, chromosomes, names)
    for code in chromosomes:
        name = names.get(code, code)
        phased_sample = None
        if haps:
            stem = haps.replace("{chrom}", name)
            for suffix in (".haps.gz", ".sample"):
                if not os.path.exists(stem + suffix):
                    problems.append(missing(stem + suffix, "haps") + f" (chromosome {code})")
            phased_sample = stem + ".sample"
            if os.path.exists(phased_sample):
                p = sample_problem(phased_sample, "phased")
                if p:
                    problems.append(p)
        for t in bgens:
            bgen = t.replace("{chrom}", name)
            sample = bgen[: -len(".bgen")] + ".sample" if bgen.endswith(".bgen") else bgen + ".sample"
            if not os.path.exists(bgen):
                problems.append(missing(bgen, "bgen") + f" (chromosome {code})")
                continue
            p = bgen_problem(bgen)
            if p:
                problems.append(p)
            if not os.path.exists(sample):
                problems.append(f"{sample}: not found beside {bgen}: every .bgen needs its .sample "
                                "(plink2 --export bgen-1.2 writes both)")
            else:
                p = sample_problem(sample, "imputed")
                if p:
                    problems.append(p)
                if phased_sample and os.path.exists(phased_sample) and os.path.samefile(sample, phased_sample):
                    problems.append(f"{sample}: the phased and the imputed data of chromosome {code} share this .sample "
                                    "file: one overwrote the other's; give them different names (haps, bgen)")
    return problems
