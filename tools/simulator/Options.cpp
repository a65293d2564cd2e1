/*
 * Turns the command line into an Options value, and ends the program with a message, the usage
 * text and status 1 when a value or a combination is refused. parseOptions reads the arguments
 * from left to right, and small parsers check each value as it is met. Rules that tie options
 * together wait until the loop is done, so the options may come in any order. The one-argument
 * fail lets code that runs after the parsing stop in the same way, under the program name kept in
 * PROG.
 */
#include "Options.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <set>

namespace simulator {

  namespace {

    // Goes to standard output after an error as well as for --help; only the error message itself
    // goes to standard error.
    void usage(const char *prog) {
      std::cout << "Usage: " << prog << " [options]\n"
                << "  --samples N            samples (default 2000)\n"
                << "  --variants M           array variants (default 20000)\n"
                << "  --sets S               genotyping sets (default 3)\n"
                << "  --bgen-files B         BGEN files, each covering one stretch of the chromosome (default 2)\n"
                << "  --extra-variants R     imputed-only variants per array variant (default 0.5)\n"
                << "  --bgen-coding C        unphased, phased or mixed: alternating by file (default mixed)\n"
                << "  --gzip-matrices        write LRR and theta gzip-compressed (default plain text)\n"
                << "  --seed S               random seed (default 1)\n"
                << "  --out-dir DIR          directory for the files, created if missing (default .)\n"
                << "  --prefix P             file name prefix (default cohort)\n"
                << "  --chr C                chromosome name (default 22)\n"
                << "  --chromosomes K        genome-wide cohort of chromosomes 1..K, --variants array variants on\n"
                << "                         chromosome 1, fewer on later ones (down to about half);\n"
                << "                         one fileset and matrix pair for all, haplotypes and BGEN files per\n"
                << "                         chromosome (P.chrC.*); prints the workflow config instead of a command\n"
                << "  --centimorgans         genetic positions of the .bim in centimorgans (default Morgans)\n"
                << "  --sex-chromosomes      with --chromosomes: X, Y, XY (the pseudo-autosomal parts) and MT after\n"
                << "                         chromosome K, as plink2 orders them; .fam sex 1 (male) or 2 (female),\n"
                << "                         about half each; males hemizygous on X (homozygous calls, LRR about 0.4\n"
                << "                         lower), called on Y; females' Y calls mostly missing, Y LRR about -2;\n"
                << "                         MT homozygous. Haplotypes and BGEN files for X (a male's two haplotypes\n"
                << "                         equal), none for Y, XY and MT; genetic positions 0 on Y and MT\n"
                << "  --contaminate F:K[,F:K...]\n"
                << "                         K samples, each with a fraction F (0 to 0.5) of another sample's DNA:\n"
                << "                         its theta is (1 - F) x its own cluster centre + F x the other sample's,\n"
                << "                         plus the usual noise (its calls and LRR stay its own)\n"
                << "  --wavy K[:A]           K samples whose LRR carries a wave of amplitude A (default 0.15) and\n"
                << "                         wavelength 1 Mb, at a random phase\n"
                << "  --noisy-baf K[:S]      K samples whose theta scatters with SD S around the cluster centres\n"
                << "                         (default 0.1; everyone else 0.03)\n"
                << "                         Planted samples are distinct and chosen at random by the seed; every other\n"
                << "                         sample's data are the bytes written without planting. They are listed in\n"
                << "                         DIR/P.planted.txt: FID, IID, kind (contaminated, wavy, noisy), value\n"
                << "  --plant ITEM[,ITEM...] faults for an accuracy benchmark, each ITEM one of\n"
                << "                         swap:C         two samples' IDs exchanged in chromosome C's phased .sample\n"
                << "                         lrr-shift:C    chromosome C's LRR rows shifted by one line from a random\n"
                << "                                        row r on (line r carries row r+1, ..., the last row twice)\n"
                << "                         theta-shift:C  the same for theta\n"
                << "                         sex-mismatch:K K samples whose .fam sex is the opposite of their data\n"
                << "                         xxy:K          K males with XXY (female-like X, male Y)\n"
                << "                         x0:K           K females with X0 (one X, no Y)\n"
                << "                         loss-of-y:K[:LO-HI]  K males with mosaic loss of Y in a fraction of cells\n"
                << "                                        spread evenly from LO to HI (default 0.2-0.6)\n"
                << "                         The sex kinds need --sex-chromosomes; items may repeat (swap:1,swap:3).\n"
                << "                         Whatever is planted (these and the intensity faults) is listed in\n"
                << "                         DIR/P.truth.tsv: kind, chrom, FID, IID, line (of a shift's first\n"
                << "                         misaligned row in the .bim, from 1), value; NA where not applicable\n"
                << "  --no-realism           the older, idealised arrays (the bytes written before the options below):\n"
                << "                         theta falls as copies of the .bim's first allele rise on every variant,\n"
                << "                         every sample at LRR level 0, no batch shifts, no failing probes, variant\n"
                << "                         IDs that restart on each chromosome. By default the arrays look as real\n"
                << "                         ones do: theta's A allele is the .bim's first allele (the minor one) for\n"
                << "                         about half the variants and its B allele for the others; each sample has\n"
                << "                         its own LRR level (SD 0.05) and spread (LRR SD 0.12 to 0.26); each\n"
                << "                         genotyping set shifts each variant's theta clusters and LRR a little;\n"
                << "                         0.3 % of the array's probes fail (call, LRR and theta missing together in\n"
                << "                         90 % of the samples); variant IDs are unique genome-wide\n"
                << "  --imputed-ids S        the BGEN files' variant IDs: rsid (the array's rsID, . for imputed-only\n"
                << "                         variants; default), chrpos (C:POS:REF:ALT) or chrpos-chr\n"
                << "                         (chrC:POS:REF:ALT), as imputation servers write them, the alleles in the\n"
                << "                         BGEN file's order\n"
                << "  --ref-alt-coding       phased and imputed files name each variant's alleles REF first (REF the\n"
                << "                         major allele of about 85 % of the variants, the minor one of the others)\n"
                << "                         while the .bim names the minor allele first. Default: the haplotypes\n"
                << "                         code the .bim's first allele 1, the BGEN files name it first but for\n"
                << "                         15 % of the array variants\n"
                << "  --fid0                 ID_1 0 in the phased and imputed .sample files, as plink2 exports them\n"
                << "  --iid-twice            the IID as ID_1 too in the phased .sample files, as bcftools convert\n"
                << "                         --hapsample writes them\n"
                << "  --check-out PREFIX     output prefix in the printed check_inputs command, or output\n"
                << "                         directory in the printed config (default DIR/P.check)\n"
                << "Every run lists the array's variants made bad by design in DIR/P.bad_variants.tsv: chrom,\n"
                << "line (in the .bim, from 1), snpID, kind (failing_probe, bad_clusters: heterozygous and\n"
                << "homozygous theta clusters trading places, set_missingness: many missing calls in one set,\n"
                << "large_lrr: frequent LRR below -2, scrambled_phase: haplotypes of random samples), set (of\n"
                << "set_missingness, else NA); one row per fault\n";
    }

    // The pointer is kept, not the text, which holds because argv lasts as long as the program.
    // The literal stands in until parseOptions has run.
    const char *PROG = "simulate_cohort"; // argv[0], for errors found after the options

    // Does not return, and the parsers rely on it: the code after a failed test takes the value as
    // good, without an else branch.
    [[noreturn]] void fail(const char *prog, const std::string &msg) {
      std::cerr << "ERROR: " << msg << std::endl;
      usage(prog);
      std::exit(1);
    }

    uint64_t parseCount(const char *prog, const std::string &opt, const std::string &val, uint64_t lo, uint64_t hi) {
      char *end = nullptr;
      unsigned long long v = std::strtoull(val.c_str(), &end, 10);
      // strtoull would accept "-1" and wrap it to 18446744073709551615, hence the test for a minus
      // sign. Text left over after the digits, as in "12x", leaves end short of the terminator and
      // is refused too. Both bounds are inclusive.
      if (val.empty() || *end != '\0' || val[0] == '-' || v < lo || v > hi)
        fail(prog, opt + " needs an integer from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got " + val);
      return v;
    }

    double parseFraction(const char *prog, const std::string &opt, const std::string &val, double lo, double hi) {
      char *end = nullptr;
      const double v = std::strtod(val.c_str(), &end);
      // The range test is written as a negation so that NaN, which strtod accepts as "nan", is
      // refused: it compares false with both bounds.
      if (val.empty() || *end != '\0' || !(v >= lo && v <= hi))
        fail(prog, opt + " needs a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got " + val);
      return v;
    }

    // K or K:X, X a number within [lo, hi].
    uint64_t parseCountAnd(const char *prog, const std::string &opt, const std::string &val, double &x, double lo,
                           double hi) {
      // Without a colon x is left as the caller passed it, which keeps the default already in
      // Options. "5:0.3" sets x to 0.3 and returns 5; "5:" fails, as the part after the colon is
      // empty. With no colon the substr below runs to the end of the text.
      const size_t colon = val.find(':');
      if (colon != std::string::npos) x = parseFraction(prog, opt, val.substr(colon + 1), lo, hi);
      return parseCount(prog, opt, val.substr(0, colon), 0, 10000000);
    }

    // Splits one item at its first colon and checks its shape and numbers. Whether its chromosome
    // is in the cohort is left to parseOptions, since the options that decide that may not have
    // been read yet.
    PlantItem parsePlantItem(const char *prog, const std::string &item) {
      PlantItem p;
      const size_t colon = item.find(':');
      p.kind = item.substr(0, colon);
      // A missing argument becomes an empty one, which each branch refuses: the chromosome kinds
      // by their own test, the others in parseCount.
      const std::string arg = colon == std::string::npos ? "" : item.substr(colon + 1);
      const std::string opt = "--plant " + p.kind;
      if (p.kind == "swap" || p.kind == "lrr-shift" || p.kind == "theta-shift") {
        // An empty chrom must not get through here: parseOptions takes it as the sign of a kind
        // that has a count instead.
        if (arg.empty()) fail(prog, "--plant " + item + ": " + p.kind + " needs a chromosome, as in " + p.kind + ":1");
        p.chrom = arg;
      } else if (p.kind == "sex-mismatch" || p.kind == "xxy" || p.kind == "x0") {
        p.count = parseCount(prog, opt, arg, 1, 10000000);
      } else if (p.kind == "loss-of-y") {
        // For "loss-of-y:10:0.2-0.6" arg is "10:0.2-0.6", so the second colon is at 2, the count
        // is 10 and r is "0.2-0.6", split at its dash into 0.2 and 0.6. Without a second colon lo
        // and hi keep PlantItem's defaults.
        const size_t range = arg.find(':');
        p.count = parseCount(prog, opt, arg.substr(0, range), 1, 10000000);
        if (range != std::string::npos) {
          const std::string r = arg.substr(range + 1);
          // The first dash is the separator, so a fraction cannot be written with a negative
          // exponent: "1e-1-0.5" would give "1e" as its lower end, which parseFraction refuses.
          const size_t dash = r.find('-');
          if (dash == std::string::npos) fail(prog, "--plant " + item + ": loss-of-y's fractions are LO-HI, as in 0.2-0.6");
          p.lo = parseFraction(prog, opt, r.substr(0, dash), 0.01, 0.99);
          // The lower end just read is the least value allowed here, so equal ends pass and a
          // reversed range is refused.
          p.hi = parseFraction(prog, opt, r.substr(dash + 1), p.lo, 0.99);
        }
      } else
        fail(prog, "--plant " + item + ": unknown kind " + p.kind +
                       "; the kinds are swap, lrr-shift, theta-shift, sex-mismatch, xxy, x0 and loss-of-y");
      return p;
    }

  } // namespace

  void fail(const std::string &msg) { fail(PROG, msg); }

  // An option given again replaces its earlier value, except for --contaminate and --plant, whose
  // items add up over all their uses.
  Options parseOptions(int argc, char **argv) {
    Options o;
    const char *prog = argv[0];
    PROG = prog;
    bool chrGiven = false;
    for (int a = 1; a < argc; a++) {
      std::string opt = argv[a];
      if (opt == "--help" || opt == "-h") {
        // Ends at once with status 0, so arguments after it are not looked at, while a bad one
        // before it has already failed.
        usage(prog);
        std::exit(0);
      }
      // Switches without a value must be dealt with before the next argument is taken as one. The
      // nested conditional picks the field itself, not a copy, so the assignment sets it. A new
      // switch has to be added to the test and to the choice.
      if (opt == "--gzip-matrices" || opt == "--centimorgans" || opt == "--sex-chromosomes") {
        (opt == "--gzip-matrices" ? o.gzMatrices : opt == "--centimorgans" ? o.centimorgans : o.sexChromosomes) = true;
        continue;
      }
      if (opt == "--no-realism" || opt == "--ref-alt-coding" || opt == "--fid0" || opt == "--iid-twice") {
        // The only switch that turns something off, so it cannot share the assignment of true
        // below.
        if (opt == "--no-realism") o.realism = false;
        else (opt == "--ref-alt-coding" ? o.refAltCoding : opt == "--fid0" ? o.fid0 : o.iidTwice) = true;
        continue;
      }
      // An unknown word at the very end also lands here, as it is not yet known which options
      // exist; that is why the message names both causes.
      if (a + 1 >= argc) fail(prog, "unknown option or missing value: " + opt);
      // Taken whatever it looks like: in "--prefix --seed" the prefix becomes "--seed". An unknown
      // option also takes a value first and is refused at the end of the chain.
      std::string val = argv[++a];
      if (opt == "--samples") o.N = parseCount(prog, opt, val, 1, 10000000);
      else if (opt == "--variants") o.M = parseCount(prog, opt, val, 1, 100000000);
      else if (opt == "--sets") o.sets = parseCount(prog, opt, val, 1, 1000);
      else if (opt == "--bgen-files") o.bgenFiles = parseCount(prog, opt, val, 1, 1000);
      else if (opt == "--seed") o.seed = parseCount(prog, opt, val, 0, UINT64_MAX);
      else if (opt == "--out-dir") o.outDir = val;
      else if (opt == "--prefix") o.prefix = val;
      else if (opt == "--chr") {
        o.chr = val;
        // Noted separately because o.chr has a default, so its value cannot show whether the
        // option was given.
        chrGiven = true;
      } else if (opt == "--chromosomes") o.chromosomes = parseCount(prog, opt, val, 1, 1000);
      else if (opt == "--check-out") o.checkOut = val;
      else if (opt == "--contaminate") {
        // The test is <= so that an empty list or a trailing comma yields one empty item, which is
        // refused and not passed over. "0.1:5,0.2:3" has 11 characters: the first comma is at 5,
        // so at becomes 6; then no comma is found, comma is 11, at becomes 12 and the loop ends.
        for (size_t at = 0; at <= val.size();) {
          const size_t comma = std::min(val.find(',', at), val.size());
          const std::string item = val.substr(at, comma - at);
          const size_t colon = item.find(':');
          if (colon == std::string::npos) fail(prog, "--contaminate needs F:K items, got " + item);
          // The fraction comes before the count here, the other way round from --wavy and
          // --noisy-baf.
          o.contaminate.push_back({parseFraction(prog, opt, item.substr(0, colon), 0, 0.5),
                                   parseCount(prog, opt, item.substr(colon + 1), 0, 10000000)});
          at = comma + 1;
        }
      } else if (opt == "--plant") {
        // Split as for --contaminate. Commas separate items before any colon is looked at, and an
        // empty item fails as an unknown kind.
        for (size_t at = 0; at <= val.size();) {
          const size_t comma = std::min(val.find(',', at), val.size());
          o.plants.push_back(parsePlantItem(prog, val.substr(at, comma - at)));
          at = comma + 1;
        }
      } else if (opt == "--wavy") o.wavy = parseCountAnd(prog, opt, val, o.waveAmplitude, 0, 10);
      else if (opt == "--noisy-baf") o.noisy = parseCountAnd(prog, opt, val, o.noisyThetaSd, 0, 1);
      else if (opt == "--extra-variants") {
        char *end = nullptr;
        // Stored before it is checked, which does no harm because a refusal ends the program. As
        // in parseFraction, the negated range test also refuses NaN. 0 is allowed and plans no
        // imputed-only variants.
        o.extraPerArrayVariant = std::strtod(val.c_str(), &end);
        if (val.empty() || *end != '\0' || !(o.extraPerArrayVariant >= 0 && o.extraPerArrayVariant <= 100))
          fail(prog, "--extra-variants needs a number from 0 to 100, got " + val);
      } else if (opt == "--imputed-ids") {
        // The spelling has to be checked here: writeBgenBlock treats whatever is not "rsid" as a
        // position ID, so a misspelt value would change the files without a message.
        if (val != "rsid" && val != "chrpos" && val != "chrpos-chr")
          fail(prog, "--imputed-ids must be rsid, chrpos or chrpos-chr, got " + val);
        o.imputedIds = val;
      } else if (opt == "--bgen-coding") {
        // ChromosomeFiles compares with "phased" and "mixed" alone, so any other word would pass
        // for unphased.
        if (val != "unphased" && val != "phased" && val != "mixed")
          fail(prog, "--bgen-coding must be unphased, phased or mixed, got " + val);
        o.bgenCoding = val;
      } else
        fail(prog, "unknown option: " + opt);
    }
    // With more sets than samples at least one set would have no sample, and a variant's missing
    // calls could be planned for it without effect.
    if ((uint64_t) o.sets > o.N) fail(prog, "--sets cannot exceed --samples");
    if (chrGiven && o.chromosomes) fail(prog, "--chr names the one chromosome; a genome-wide cohort names them 1..K");
    if (o.sexChromosomes && !o.chromosomes) fail(prog, "--sex-chromosomes needs a genome-wide cohort (--chromosomes K)");
    // Adds up the samples that planting takes, across the intensity faults, the karyotype and sex
    // kinds and two for each swap. The total must stay below N, so that at least one sample is
    // left over: with 2000 samples 1999 may be planted. A run that plants nothing passes even with
    // a single sample.
    uint64_t planted = o.wavy + o.noisy;
    for (const auto &c : o.contaminate) planted += c.second;
    // The chromosomes of the cohort, and those with phased files.
    std::vector<std::string> all, phased;
    // The names must match those cohortChromosomes gives, where zero chromosomes likewise means
    // the single one of --chr and the pseudo-autosomal kind is called XY.
    if (!o.chromosomes) all.push_back(o.chr);
    for (int c = 1; c <= o.chromosomes; c++) all.push_back(std::to_string(c));
    if (o.sexChromosomes) all.push_back("X");
    // Copied at this point on purpose: X is already in, while Y, XY and MT are added to all
    // afterwards and so stay out of the phased list.
    phased = all;
    if (o.sexChromosomes)
      for (const char *c : {"Y", "XY", "MT"}) all.push_back(c);
    // Used only to tell the user which chromosomes could have been named.
    std::string names;
    for (const std::string &c : all) names += (names.empty() ? "" : ", ") + c;
    // Keyed by kind and chromosome, so lrr-shift:3 and theta-shift:3 may go together, as may
    // shifts on different chromosomes. The same pair twice is refused because
    // ChromosomeWriter::write takes one left-out row per matrix.
    std::set<std::string> shifted;
    // Checked after the loop because --chromosomes and --sex-chromosomes, which decide what an
    // item may name, can follow --plant on the command line.
    for (const PlantItem &p : o.plants) {
      // Rebuilt from the parsed parts for the messages, so a loss-of-y item appears without its
      // range.
      const std::string item = "--plant " + p.kind + ":" + (p.chrom.empty() ? std::to_string(p.count) : p.chrom);
      if (p.chrom.empty()) {
        if (!o.sexChromosomes) fail(prog, item + " needs --sex-chromosomes");
        planted += p.count;
      } else if (std::find(all.begin(), all.end(), p.chrom) == all.end()) {
        fail(prog, item + ": chromosome " + p.chrom + " is not in the cohort (" + names + ")");
      } else if (p.kind == "swap") {
        // Y, XY and MT are in the cohort but have no phased .sample file in which two IDs could be
        // exchanged.
        if (std::find(phased.begin(), phased.end(), p.chrom) == phased.end())
          fail(prog, item + ": chromosome " + p.chrom + " has no phased .sample file");
        // Each swap counts two samples of its own: swap:1,swap:3 takes four.
        planted += 2;
      } else if (!shifted.insert(p.kind + ":" + p.chrom).second) {
        fail(prog, item + " given twice: one shift per matrix and chromosome");
      }
    }
    // Each contaminant is a sample left clean.
    if (planted > 0 && planted >= o.N) fail(prog, "more planted samples than the cohort can spare");
    // Filled in last because it is built from the output directory and prefix, which may be given
    // after any other option. --out-dir d with --prefix p gives d/p.check.
    if (o.checkOut.empty()) o.checkOut = o.outDir + "/" + o.prefix + ".check";
    return o;
  }

} // namespace simulator
