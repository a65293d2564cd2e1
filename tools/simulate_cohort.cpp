// Over 400 lines: one program, one streaming pass whose parts share the options, plan and random stream.
// Writes a consistent cohort in every input format of check_inputs: for one
// chromosome, with the command line that checks it, or genome-wide (one PLINK
// fileset and one pair of matrices for every chromosome, haplotypes and BGEN
// files per chromosome, and with --sex-chromosomes X, Y, XY and MT as an array has
// them), with the workflow config that checks it. The files are
// streamed variant by variant, so large cohorts need little memory, and they
// depend only on the options: the same seed gives the same bytes.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Writers.hpp"

using namespace writers;

namespace {

  // A fault of --plant: kind, and its chromosome or its count (and loss of Y's fractions).
  struct PlantItem {
    std::string kind, chrom;
    uint64_t count = 0;
    double lo = 0.2, hi = 0.6;
  };

  struct Options {
    uint64_t N = 2000, M = 20000;
    int sets = 3, bgenFiles = 2;
    double extraPerArrayVariant = 0.5; // imputed-only variants per array variant
    std::string bgenCoding = "mixed";  // unphased, phased, or mixed (alternating by file)
    bool gzMatrices = false;
    uint64_t seed = 1;
    std::string outDir = ".", prefix = "cohort", chr = "22", checkOut;
    int chromosomes = 0; // 0: one chromosome named chr; else genome-wide, chromosomes 1..n
    bool centimorgans = false;
    bool sexChromosomes = false; // X, Y, XY and MT after chromosomes 1..n
    // Planted intensity faults (none by default): {fraction, samples} for contamination, and
    // {samples, amplitude or theta SD} for LRR waves and noisy BAF.
    std::vector<std::pair<double, uint64_t>> contaminate;
    uint64_t wavy = 0, noisy = 0;
    double waveAmplitude = 0.15, noisyThetaSd = 0.1;
    std::vector<PlantItem> plants;
  };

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
              << "  --check-out PREFIX     output prefix in the printed check_inputs command, or output\n"
              << "                         directory in the printed config (default DIR/P.check)\n";
  }

  const char *PROG = "simulate_cohort"; // argv[0], for errors found after the options

  [[noreturn]] void fail(const char *prog, const std::string &msg) {
    std::cerr << "ERROR: " << msg << std::endl;
    usage(prog);
    std::exit(1);
  }

  uint64_t parseCount(const char *prog, const std::string &opt, const std::string &val, uint64_t lo, uint64_t hi) {
    char *end = nullptr;
    unsigned long long v = std::strtoull(val.c_str(), &end, 10);
    if (val.empty() || *end != '\0' || val[0] == '-' || v < lo || v > hi)
      fail(prog, opt + " needs an integer from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got " + val);
    return v;
  }

  double parseFraction(const char *prog, const std::string &opt, const std::string &val, double lo, double hi) {
    char *end = nullptr;
    const double v = std::strtod(val.c_str(), &end);
    if (val.empty() || *end != '\0' || !(v >= lo && v <= hi))
      fail(prog, opt + " needs a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got " + val);
    return v;
  }

  // K or K:X, X a number within [lo, hi].
  uint64_t parseCountAnd(const char *prog, const std::string &opt, const std::string &val, double &x, double lo,
                         double hi) {
    const size_t colon = val.find(':');
    if (colon != std::string::npos) x = parseFraction(prog, opt, val.substr(colon + 1), lo, hi);
    return parseCount(prog, opt, val.substr(0, colon), 0, 10000000);
  }

  PlantItem parsePlantItem(const char *prog, const std::string &item) {
    PlantItem p;
    const size_t colon = item.find(':');
    p.kind = item.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : item.substr(colon + 1);
    const std::string opt = "--plant " + p.kind;
    if (p.kind == "swap" || p.kind == "lrr-shift" || p.kind == "theta-shift") {
      if (arg.empty()) fail(prog, "--plant " + item + ": " + p.kind + " needs a chromosome, as in " + p.kind + ":1");
      p.chrom = arg;
    } else if (p.kind == "sex-mismatch" || p.kind == "xxy" || p.kind == "x0") {
      p.count = parseCount(prog, opt, arg, 1, 10000000);
    } else if (p.kind == "loss-of-y") {
      const size_t range = arg.find(':');
      p.count = parseCount(prog, opt, arg.substr(0, range), 1, 10000000);
      if (range != std::string::npos) {
        const std::string r = arg.substr(range + 1);
        const size_t dash = r.find('-');
        if (dash == std::string::npos) fail(prog, "--plant " + item + ": loss-of-y's fractions are LO-HI, as in 0.2-0.6");
        p.lo = parseFraction(prog, opt, r.substr(0, dash), 0.01, 0.99);
        p.hi = parseFraction(prog, opt, r.substr(dash + 1), p.lo, 0.99);
      }
    } else
      fail(prog, "--plant " + item + ": unknown kind " + p.kind +
                     "; the kinds are swap, lrr-shift, theta-shift, sex-mismatch, xxy, x0 and loss-of-y");
    return p;
  }

  Options parseOptions(int argc, char **argv) {
    Options o;
    const char *prog = argv[0];
    PROG = prog;
    bool chrGiven = false;
    for (int a = 1; a < argc; a++) {
      std::string opt = argv[a];
      if (opt == "--help" || opt == "-h") {
        usage(prog);
        std::exit(0);
      }
      if (opt == "--gzip-matrices" || opt == "--centimorgans" || opt == "--sex-chromosomes") {
        (opt == "--gzip-matrices" ? o.gzMatrices : opt == "--centimorgans" ? o.centimorgans : o.sexChromosomes) = true;
        continue;
      }
      if (a + 1 >= argc) fail(prog, "unknown option or missing value: " + opt);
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
        chrGiven = true;
      } else if (opt == "--chromosomes") o.chromosomes = parseCount(prog, opt, val, 1, 1000);
      else if (opt == "--check-out") o.checkOut = val;
      else if (opt == "--contaminate") {
        for (size_t at = 0; at <= val.size();) {
          const size_t comma = std::min(val.find(',', at), val.size());
          const std::string item = val.substr(at, comma - at);
          const size_t colon = item.find(':');
          if (colon == std::string::npos) fail(prog, "--contaminate needs F:K items, got " + item);
          o.contaminate.push_back({parseFraction(prog, opt, item.substr(0, colon), 0, 0.5),
                                   parseCount(prog, opt, item.substr(colon + 1), 0, 10000000)});
          at = comma + 1;
        }
      } else if (opt == "--plant") {
        for (size_t at = 0; at <= val.size();) {
          const size_t comma = std::min(val.find(',', at), val.size());
          o.plants.push_back(parsePlantItem(prog, val.substr(at, comma - at)));
          at = comma + 1;
        }
      } else if (opt == "--wavy") o.wavy = parseCountAnd(prog, opt, val, o.waveAmplitude, 0, 10);
      else if (opt == "--noisy-baf") o.noisy = parseCountAnd(prog, opt, val, o.noisyThetaSd, 0, 1);
      else if (opt == "--extra-variants") {
        char *end = nullptr;
        o.extraPerArrayVariant = std::strtod(val.c_str(), &end);
        if (val.empty() || *end != '\0' || !(o.extraPerArrayVariant >= 0 && o.extraPerArrayVariant <= 100))
          fail(prog, "--extra-variants needs a number from 0 to 100, got " + val);
      } else if (opt == "--bgen-coding") {
        if (val != "unphased" && val != "phased" && val != "mixed")
          fail(prog, "--bgen-coding must be unphased, phased or mixed, got " + val);
        o.bgenCoding = val;
      } else
        fail(prog, "unknown option: " + opt);
    }
    if ((uint64_t) o.sets > o.N) fail(prog, "--sets cannot exceed --samples");
    if (chrGiven && o.chromosomes) fail(prog, "--chr names the one chromosome; a genome-wide cohort names them 1..K");
    if (o.sexChromosomes && !o.chromosomes) fail(prog, "--sex-chromosomes needs a genome-wide cohort (--chromosomes K)");
    uint64_t planted = o.wavy + o.noisy;
    for (const auto &c : o.contaminate) planted += c.second;
    // The chromosomes of the cohort, and those with phased files.
    std::vector<std::string> all, phased;
    if (!o.chromosomes) all.push_back(o.chr);
    for (int c = 1; c <= o.chromosomes; c++) all.push_back(std::to_string(c));
    if (o.sexChromosomes) all.push_back("X");
    phased = all;
    if (o.sexChromosomes)
      for (const char *c : {"Y", "XY", "MT"}) all.push_back(c);
    std::string names;
    for (const std::string &c : all) names += (names.empty() ? "" : ", ") + c;
    std::set<std::string> shifted;
    for (const PlantItem &p : o.plants) {
      const std::string item = "--plant " + p.kind + ":" + (p.chrom.empty() ? std::to_string(p.count) : p.chrom);
      if (p.chrom.empty()) {
        if (!o.sexChromosomes) fail(prog, item + " needs --sex-chromosomes");
        planted += p.count;
      } else if (std::find(all.begin(), all.end(), p.chrom) == all.end()) {
        fail(prog, item + ": chromosome " + p.chrom + " is not in the cohort (" + names + ")");
      } else if (p.kind == "swap") {
        if (std::find(phased.begin(), phased.end(), p.chrom) == phased.end())
          fail(prog, item + ": chromosome " + p.chrom + " has no phased .sample file");
        planted += 2;
      } else if (!shifted.insert(p.kind + ":" + p.chrom).second) {
        fail(prog, item + " given twice: one shift per matrix and chromosome");
      }
    }
    // Each contaminant is a sample left clean.
    if (planted > 0 && planted >= o.N) fail(prog, "more planted samples than the cohort can spare");
    if (o.checkOut.empty()) o.checkOut = o.outDir + "/" + o.prefix + ".check";
    return o;
  }

  // splitmix64: tiny, fast and the same on every platform, unlike the
  // standard library's distributions.
  class Rng {
    uint64_t s;

  public:
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL) {}
    uint64_t next() {
      uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      return z ^ (z >> 31);
    }
    double uniform() { return (next() >> 11) * 0x1.0p-53; }
    uint64_t below(uint64_t n) { return next() % n; }
    bool chance(double p) { return uniform() < p; }
    // Near-normal from four uniforms: plain arithmetic keeps it bit-identical everywhere
    // (one draw per statement, since the order of operands is unspecified).
    double normal() {
      double sum = uniform();
      for (int k = 0; k < 3; k++) sum += uniform();
      return (sum - 2.0) * 1.7320508075688772;
    }
  };

  // Fixed-point text with three decimals, much faster than printf for the tens
  // of millions of matrix entries.
  void setFixed3(std::string &out, double x) {
    long long v = std::llround(x * 1000.0);
    char buf[32];
    char *p = buf + sizeof buf;
    bool neg = v < 0;
    unsigned long long u = neg ? -(unsigned long long) v : v;
    for (int d = 0; d < 3; d++) {
      *--p = (char) ('0' + u % 10);
      u /= 10;
    }
    *--p = '.';
    do {
      *--p = (char) ('0' + u % 10);
      u /= 10;
    } while (u);
    if (neg) *--p = '-';
    out.assign(p, buf + sizeof buf - p);
  }

  struct Sample {
    std::string id1, id2, idImp;
    int set;
    bool uniform;
    double missRate, lrrNoise;
    // Sex chromosomes (--sex-chromosomes): the recorded sex, the copies of X, the fraction of
    // cells with a Y (0 without one), the sample's own X and Y LRR offsets, and its rate of
    // heterozygous calls on a single X.
    bool male = false;
    int famSex = 0;
    int xCopies = 2;
    double yCells = 0, xLrrOffset = 0, yLrrOffset = 0, hemiHetRate = 0;
    // Planted faults: none unless asked for.
    int contaminant = -1;
    double contamination = 0, thetaNoise = 0.03, waveAmplitude = 0, wavePhase = 0;
  };

  // A line of a .sample file and the cohort sample it describes (-1: unknown to the cohort).
  struct Listed {
    std::string id1, id2;
    int famInd;
  };

  struct VariantPlan {
    long long pos;
    bool onArray, inHaps, inBgen, swapped;
    int bgenFile;
    std::string id, a1, a2; // a1, a2 in .bim order
    double morgans, freq, imputeQuality;
    bool badClusters, scrambledPhase, largeLRR;
    int failedSet; // -1: none; else a set with many missing genotypes at this variant
  };

  const char BASES[] = "ACGT";

  std::string randomBases(Rng &rng, int len) {
    std::string s;
    for (int i = 0; i < len; i++) s += BASES[rng.below(4)];
    return s;
  }

  template <class T> void shuffle(std::vector<T> &v, Rng &rng) {
    for (size_t i = v.size(); i > 1; i--) std::swap(v[i - 1], v[rng.below(i)]);
  }

  uint8_t probByte(double p) {
    long v = std::lround(p * 255.0);
    return (uint8_t) std::min(255L, std::max(0L, v));
  }

  // The cohort's samples and the two sample lists of the phased and the imputed data, the
  // same on every chromosome.
  struct SampleSets {
    std::vector<Sample> samples;
    std::vector<std::string> setNames;
    std::vector<Listed> phased, imputed;
  };

  // Samples: several genotyping sets, ID_imp real or "NA", both ancestry flags,
  // and a few samples with poor call rates.
  void makeSamples(const Options &o, Rng &rng, SampleSets &s) {
    s.samples.resize(o.N);
    for (int k = 0; k < o.sets; k++) s.setNames.push_back("set" + std::to_string(k + 1));
    for (uint64_t n = 0; n < o.N; n++) {
      Sample &x = s.samples[n];
      x.id1 = "FAM" + std::to_string(n + 1);
      x.id2 = "IND" + std::to_string(n + 1);
      x.idImp = rng.chance(0.8) ? "IMP" + std::to_string(n + 1) : "NA";
      x.set = n < (uint64_t) o.sets ? (int) n : (int) rng.below(o.sets);
      x.uniform = rng.chance(0.85);
      x.missRate = 0.002;
      x.lrrNoise = 0.12 + 0.1 * rng.uniform();
    }
    for (uint64_t k = 0; k < o.N / 200; k++) s.samples[rng.below(o.N)].missRate = 0.15;
  }

  // Sexes from a generator of their own, so that the autosomes are the bytes written without
  // --sex-chromosomes. The offsets and the rate of heterozygous calls on a single X (probes that
  // also bind elsewhere) give the sex clusters a spread, as on real arrays.
  void assignSexes(const Options &o, SampleSets &s) {
    if (!o.sexChromosomes) return;
    Rng rng(o.seed ^ 0x2545F4914F6CDD1DULL);
    for (Sample &x : s.samples) {
      x.male = rng.chance(0.5);
      x.famSex = x.male ? 1 : 2;
      x.xCopies = x.male ? 1 : 2;
      x.yCells = x.male ? 1 : 0;
      x.xLrrOffset = 0.04 * rng.normal();
      x.yLrrOffset = 0.04 * rng.normal();
      x.hemiHetRate = 0.001 + 0.004 * rng.uniform();
    }
  }

  std::string numberText(double value) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", value);
    return buf;
  }

  // The planted faults, drawn from a generator of their own so that the main one, and with it
  // every other sample's data, is that of a run without planting. Samples are taken from one
  // shuffled order, each at most once; each fault adds its rows to the truth file.
  class Planter {
    const Options &o;
    SampleSets &s;
    Rng rng;
    std::vector<int> order;
    std::vector<bool> taken;
    size_t cursor[4] = {0, 0, 0, 0}; // in order, by what is looked for; what it passed stays passed
    std::vector<std::string> rows;

    // The next sample not taken that fits: 0 anyone, 1 a male, 2 a female, 3 one in the phased list.
    int take(int want, const std::string &item, const char *what) {
      for (size_t &i = cursor[want]; i < order.size(); i++) {
        const int n = order[i];
        const Sample &x = s.samples[n];
        if (taken[n] || (want == 1 && !x.male) || (want == 2 && x.male) || (want == 3 && phasedAt[n] < 0)) continue;
        taken[n] = true;
        return n;
      }
      fail(PROG, "more planted samples than the cohort can spare: " + item + " finds no more " + what +
                     " not planted otherwise");
    }

    void row(const std::string &kind, const std::string &chrom, const Sample *x, const std::string &line,
             const std::string &value) {
      rows.push_back(kind + "\t" + chrom + "\t" + (x ? x->id1 + "\t" + x->id2 : "NA\tNA") + "\t" + line + "\t" + value +
                     "\n");
    }

  public:
    std::vector<int> phasedAt; // by sample: its line in the phased list, -1 if not listed

    Planter(const Options &o, SampleSets &s) : o(o), s(s), rng(o.seed ^ 0x5DEECE66DULL), order(o.N), taken(o.N) {
      for (uint64_t n = 0; n < o.N; n++) order[n] = (int) n;
      shuffle(order, rng);
    }

    // The planted samples: the intensity faults, listed as before in listFile too, then the
    // sex-chromosome kinds (a karyotype from the sex it changes, so that only the planted
    // sample's values change).
    void plantSamples(const std::string &listFile) {
      std::vector<int> contaminated, wavy;
      for (const auto &c : o.contaminate)
        for (uint64_t k = 0; k < c.second; k++) {
          const int n = take(0, "--contaminate", "samples");
          s.samples[n].contamination = c.first;
          contaminated.push_back(n);
        }
      for (uint64_t k = 0; k < o.wavy; k++) wavy.push_back(take(0, "--wavy", "samples"));
      std::vector<int> noisy;
      for (uint64_t k = 0; k < o.noisy; k++) noisy.push_back(take(0, "--noisy-baf", "samples"));
      for (const PlantItem &p : o.plants) {
        const std::string item = p.kind + ":" + std::to_string(p.count);
        for (uint64_t k = 0; k < p.count; k++) {
          if (p.kind == "sex-mismatch") {
            Sample &x = s.samples[take(0, item, "samples")];
            x.famSex = x.male ? 2 : 1;
            row("sex_mismatch", "X", &x, "NA", "NA");
          } else if (p.kind == "xxy") {
            Sample &x = s.samples[take(1, item, "males")];
            x.xCopies = 2;
            row("XXY", "X", &x, "NA", "NA");
          } else if (p.kind == "x0") {
            Sample &x = s.samples[take(2, item, "females")];
            x.xCopies = 1;
            row("X0", "X", &x, "NA", "NA");
          } else if (p.kind == "loss-of-y") {
            Sample &x = s.samples[take(1, item, "males")];
            const double f = p.count == 1 ? (p.lo + p.hi) / 2 : p.lo + (p.hi - p.lo) * k / (p.count - 1);
            x.yCells = 1 - f;
            row("loss_of_Y", "Y", &x, "NA", numberText(f));
          }
        }
      }
      // Contaminants: samples not planted, drawn in the order the faults were listed.
      std::vector<int> clean;
      for (int n : order)
        if (!taken[n]) clean.push_back(n);
      std::string list;
      for (int n : contaminated) {
        Sample &x = s.samples[n];
        x.contaminant = clean[rng.below(clean.size())];
        list += x.id1 + "\t" + x.id2 + "\tcontaminated\t" + numberText(x.contamination) + "\t" +
                s.samples[x.contaminant].id2 + "\n";
      }
      for (int n : wavy) {
        Sample &x = s.samples[n];
        x.waveAmplitude = o.waveAmplitude;
        x.wavePhase = 6.283185307179586 * rng.uniform();
        list += x.id1 + "\t" + x.id2 + "\twavy\t" + numberText(o.waveAmplitude) + "\t.\n";
      }
      for (int n : noisy) {
        Sample &x = s.samples[n];
        x.thetaNoise = o.noisyThetaSd;
        list += x.id1 + "\t" + x.id2 + "\tnoisy\t" + numberText(o.noisyThetaSd) + "\t.\n";
      }
      for (int n : contaminated) taken[s.samples[n].contaminant] = true; // kept out of the swaps
      // The truth file lists the intensity faults first.
      std::vector<std::string> sexRows;
      sexRows.swap(rows);
      for (int n : contaminated) row("contaminated", "genome", &s.samples[n], "NA", numberText(s.samples[n].contamination));
      for (int n : wavy) row("wavy", "genome", &s.samples[n], "NA", numberText(o.waveAmplitude));
      for (int n : noisy) row("noisy", "genome", &s.samples[n], "NA", numberText(o.noisyThetaSd));
      rows.insert(rows.end(), sexRows.begin(), sexRows.end());
      if (!list.empty()) writeText(listFile, "FID\tIID\tkind\tvalue\tcontaminant\n" + list);
    }

    // The swaps, once the phased list is known: two samples' lines exchanged in it, per chromosome.
    std::map<std::string, std::vector<std::pair<int, int>>> swaps; // chromosome -> lines of the phased list

    void plantSwaps() {
      phasedAt.assign(o.N, -1);
      for (size_t i = 0; i < s.phased.size(); i++)
        if (s.phased[i].famInd >= 0) phasedAt[s.phased[i].famInd] = (int) i;
      for (const PlantItem &p : o.plants) {
        if (p.kind != "swap") continue;
        const int a = take(3, "swap:" + p.chrom, "samples in the phased list");
        const int b = take(3, "swap:" + p.chrom, "samples in the phased list");
        swaps[p.chrom].push_back({phasedAt[a], phasedAt[b]});
        row("swap", p.chrom, &s.samples[a], "NA", s.samples[b].id2);
        row("swap", p.chrom, &s.samples[b], "NA", s.samples[a].id2);
      }
    }

    // The phased list as chromosome chr's .sample file gives it.
    std::vector<Listed> phasedListing(const std::string &chr) const {
      std::vector<Listed> listing = s.phased;
      auto it = swaps.find(chr);
      if (it != swaps.end())
        for (const auto &ab : it->second) {
          std::swap(listing[ab.first].id1, listing[ab.second].id1);
          std::swap(listing[ab.first].id2, listing[ab.second].id2);
        }
      return listing;
    }

    // The row of chromosome chr's `matrix` (lrr or theta) that is left out, from 0, or -1 for
    // none; `before` is the count of .bim lines before the chromosome.
    long long shiftRow(const std::string &matrix, const std::string &chr, uint64_t rowsOfChr, uint64_t before) {
      for (const PlantItem &p : o.plants)
        if (p.kind == matrix + "-shift" && p.chrom == chr) {
          if (rowsOfChr < 2) fail(PROG, "--plant " + p.kind + ":" + chr + ": chromosome " + chr + " has " +
                                          std::to_string(rowsOfChr) + " array variant; a shift needs two");
          const long long r = (long long) rng.below(rowsOfChr - 1);
          row(matrix + "_shift", chr, nullptr, std::to_string(before + r + 1), "NA");
          return r;
        }
      return -1;
    }

    // The truth file whenever anything was planted; a stale one of an earlier run removed.
    void writeTruth(const std::string &path) const {
      std::string text = "kind\tchrom\tFID\tIID\tline\tvalue\n";
      for (const std::string &r : rows) text += r;
      if (rows.empty()) std::filesystem::remove(path);
      else writeText(path, text);
    }
  };

  void writeSampleInfoAndFam(const std::string &base, const SampleSets &s) {
    std::vector<SampleRow> infoRows;
    for (const Sample &x : s.samples)
      infoRows.push_back({x.id1, x.id2, x.idImp, s.setNames[x.set], x.uniform ? "1" : "0", std::to_string(x.famSex)});
    writeText(base + ".sample_info.txt", sampleInfoText(infoRows));
    writeText(base + ".fam", famText(infoRows));
  }

  // Phased samples: nearly all cohort samples, in another order, plus a few strangers.
  // Imputed samples: about half of those with an ID_imp are listed only by it, as
  // imputation servers return them, plus a few unknown ones.
  void makeSampleLists(const Options &o, Rng &rng, SampleSets &s) {
    for (uint64_t n = 0; n < o.N; n++)
      if (!rng.chance(0.01)) s.phased.push_back({s.samples[n].id1, s.samples[n].id2, (int) n});
    for (uint64_t k = 0; k < std::max<uint64_t>(1, o.N / 500); k++)
      s.phased.push_back({"EXTRA" + std::to_string(k + 1), "EXTRA" + std::to_string(k + 1), -1});
    shuffle(s.phased, rng);

    for (uint64_t n = 0; n < o.N; n++) {
      if (rng.chance(0.01)) continue;
      const Sample &x = s.samples[n];
      if (x.idImp != "NA" && rng.chance(0.5)) s.imputed.push_back({x.idImp, x.idImp, (int) n});
      else s.imputed.push_back({x.id1, x.id2, (int) n});
    }
    for (uint64_t k = 0; k < std::max<uint64_t>(1, o.N / 500); k++)
      s.imputed.push_back({"UNKNOWN" + std::to_string(k + 1), "UNKNOWN" + std::to_string(k + 1), -1});
    shuffle(s.imputed, rng);
  }

  std::vector<std::pair<std::string, std::string>> idPairs(const std::vector<Listed> &list) {
    std::vector<std::pair<std::string, std::string>> ids;
    for (const Listed &l : list) ids.push_back({l.id1, l.id2});
    return ids;
  }

  enum class Kind { Autosome, X, Y, PAR, MT };

  // Where a sex chromosome's variants lie (GRCh37, as plink2's --split-par b37 divides X): X
  // between the pseudo-autosomal parts, XY in them, Y in its male-specific part. Positions are
  // above `after` and below `before`.
  struct Region {
    long long after, before;
  };
  const Region X_REGION = {2699520, 154931044}, PAR1 = {60000, 2699520}, PAR2 = {154931043, 155260561},
               Y_REGION = {2649520, 28800000}, MT_REGION = {0, 16570};

  // Array variants and imputed-only variants interleaved along the chromosome,
  // every position distinct, a Morgan map at 0.6-2 cM/Mb. Autosomes start near 16 Mb with gaps
  // of 50-2049 bases; a region's variants start near its beginning with gaps that fit them in.
  std::vector<VariantPlan> planVariants(const Options &o, uint64_t M, double extraPerArrayVariant, Rng &rng,
                                        const Region *region = nullptr) {
    const uint64_t E = (uint64_t) std::llround(M * extraPerArrayVariant);
    const uint64_t T = M + E;
    std::vector<VariantPlan> plan(T);
    long long pos = 16000000 + (long long) rng.below(100000);
    uint64_t gapDraw = 0; // region: gaps 1..gapDraw
    if (region) {
      const double span = (double) (region->before - region->after - 1);
      if ((double) T > 0.9 * span) fail(PROG, "--variants too large: the sex chromosomes' regions cannot hold them");
      const double meanGap = std::min(1049.5, 0.9 * span / (double) (T + 1));
      gapDraw = (uint64_t) std::max(1.0, 2 * meanGap - 1);
      pos = region->after + 1 + (long long) rng.below(std::max<uint64_t>(1, std::min(100000.0, 0.05 * span)));
    }
    double morgans = pos * 1.2e-8, rate = 1.2e-8;
    uint64_t arrayLeft = M;
    for (uint64_t t = 0; t < T; t++) {
      VariantPlan &v = plan[t];
      if (t) {
        long long gap = region ? 1 + (long long) rng.below(gapDraw) : 50 + (long long) rng.below(2000);
        if (t % 200 == 0) rate = (0.6 + 1.4 * rng.uniform()) * 1e-8;
        pos += gap;
        morgans += gap * rate;
      }
      v.pos = pos;
      v.morgans = morgans;
      v.onArray = rng.below(T - t) < arrayLeft; // selection sampling: exactly M array variants
      if (v.onArray) arrayLeft--;
      v.bgenFile = (int) (t * o.bgenFiles / T);
      double u = rng.uniform();
      v.freq = 0.015 + 0.97 * u * rng.uniform(); // skewed towards rare variants
      v.imputeQuality = rng.chance(0.92) ? 0.995 + 0.005 * rng.uniform() : 0.6 + 0.39 * rng.uniform();
      v.a1 = BASES[rng.below(4)];
      do v.a2 = BASES[rng.below(4)];
      while (v.a2 == v.a1);
      v.failedSet = -1;
      v.badClusters = v.scrambledPhase = v.largeLRR = v.inHaps = v.swapped = false;
      if (v.onArray) {
        v.id = "rs" + std::to_string(100000 + 37 * t + rng.below(37));
        v.inHaps = !rng.chance(0.02);
        v.inBgen = !rng.chance(0.04);
        v.swapped = rng.chance(0.15);
        v.badClusters = rng.chance(0.004);
        v.scrambledPhase = rng.chance(0.003);
        v.largeLRR = rng.chance(0.002);
        if (rng.chance(0.003)) v.failedSet = (int) rng.below(o.sets);
      } else {
        v.inBgen = true;
        if (rng.chance(0.05)) v.a2 = v.a1 + randomBases(rng, 1 + (int) rng.below(3)); // an insertion
      }
    }
    if (region && pos >= region->before) fail(PROG, "--variants too large: the sex chromosomes' regions cannot hold them");
    return plan;
  }

  // The array data of every chromosome: one fileset and one matrix pair.
  struct ArrayFiles {
    std::string matrixSuffix;
    FileSink bed, bim, lrr, theta;
    ArrayFiles(const std::string &base, bool gz)
        : matrixSuffix(gz ? ".txt.gz" : ".txt"), bed(base + ".bed"), bim(base + ".bim"),
          lrr(base + ".lrr" + matrixSuffix, 1), theta(base + ".theta" + matrixSuffix, 1) {
      bed.write(bedHeader());
    }
    void close() {
      bed.close();
      bim.close();
      lrr.close();
      theta.close();
    }
  };

  // The phased and imputed data of one chromosome, files named from base.
  struct ChromosomeFiles {
    FileSink haps;
    std::vector<std::unique_ptr<FileSink>> bgens;
    std::vector<bool> bgenPhased;
    std::vector<std::string> bgenNames;
    uint64_t bgenVariants = 0;

    // BGEN headers need their variant counts up front.
    // phasedListing: the phased list as this chromosome's .sample file gives it (swaps planted).
    ChromosomeFiles(const Options &o, const std::string &base, const SampleSets &s,
                    const std::vector<VariantPlan> &plan, const std::vector<Listed> &phasedListing)
        : haps(base + ".phased.haps.gz", 1) {
      writeText(base + ".phased.sample", sampleFileText(idPairs(phasedListing)));
      std::vector<uint32_t> bgenCounts(o.bgenFiles, 0);
      for (const VariantPlan &v : plan)
        if (v.inBgen) bgenCounts[v.bgenFile]++;
      BgenFileSpec bgenSpec;
      bgenSpec.nSamples = s.imputed.size();
      for (const Listed &l : s.imputed) bgenSpec.sampleIds.push_back(l.id2);
      for (int b = 0; b < o.bgenFiles; b++) {
        std::string name = base + ".imputed" + std::to_string(b + 1);
        bgenNames.push_back(name + ".bgen");
        writeText(name + ".sample", sampleFileText(idPairs(s.imputed)));
        bgens.emplace_back(new FileSink(name + ".bgen"));
        bgens.back()->write(bgenHeaderBytes(bgenSpec, bgenCounts[b]));
        bgenPhased.push_back(o.bgenCoding == "phased" || (o.bgenCoding == "mixed" && b % 2 == 1));
        bgenVariants += bgenCounts[b];
      }
    }
    void close() {
      haps.close();
      for (auto &b : bgens) b->close();
    }
  };

  // Writes one chromosome's variants. The true haplotypes carry A1 (1) or A2 (0); the
  // array, the phased and the imputed data are all derived from them.
  class ChromosomeWriter {
    const Options &o;
    const SampleSets &s;
    const std::string chr;
    const Kind kind;
    Rng &rng;
    ArrayFiles &array;
    ChromosomeFiles *files; // none for Y, XY and MT
    std::vector<std::array<int, 2>> truth, hapsRow;
    std::vector<int> geno;
    std::vector<std::string> lrrRow, thetaRow;
    long long row = 0, rows = 0, lrrSkip = -1, thetaSkip = -1; // array rows; shifted matrices' rows left out

    void writeArrayRows(const VariantPlan &v) {
      static const double THETA_CENTER[3] = {0.96, 0.5, 0.04}; // by copies of A1
      auto centre = [&](int g) {
        if (v.badClusters && g != 2) return THETA_CENTER[g == 1 ? 0 : 1]; // het and hom clusters trade places
        return THETA_CENTER[g];
      };
      // Centimorgans as plink writes them once it has filled in a genetic map.
      // Y and MT as arrays give them: without a genetic map.
      const double morgans = kind == Kind::Y || kind == Kind::MT ? 0 : v.morgans;
      array.bim.write(bimText({{chr, v.id, o.centimorgans ? morgans * 100 : morgans, v.pos, v.a1, v.a2}}));
      for (uint64_t n = 0; n < o.N; n++) {
        const Sample &x = s.samples[n];
        int g = truth[n][0] + truth[n][1];
        if (rng.chance(0.0003)) g = (g + 1 + (int) rng.below(2)) % 3; // calling error
        // A single X gives a few heterozygous calls all the same. Drawn for every sample, so
        // that a karyotype planted later leaves the random stream as it is.
        if (kind == Kind::X && rng.chance(x.hemiHetRate) && x.xCopies == 1 && g != 3) g = 1;
        const bool noY = kind == Kind::Y && x.yCells == 0;
        double miss = noY ? 0.85 : x.missRate + (x.set == v.failedSet ? 0.2 : 0.0);
        if (rng.chance(miss)) g = 3;
        geno[n] = g;

        double th, l, z;
        if (g == 3) {
          th = 0.15 + 0.7 * rng.uniform();
          z = rng.normal();
          l = -0.5 + x.lrrNoise * z;
        } else {
          double c = centre(g);
          if (x.contaminant >= 0) {
            const std::array<int, 2> &h = truth[x.contaminant];
            c = (1 - x.contamination) * c + x.contamination * centre(h[0] + h[1]);
          }
          th = std::min(0.999, std::max(0.001, c + x.thetaNoise * rng.normal()));
          z = rng.normal();
          l = x.lrrNoise * z;
          if (v.largeLRR && rng.chance(0.04)) l = -2.5 - rng.uniform();
        }
        // One X: about 0.4 below two. Y: log2 of the fraction of cells that have it; without a
        // Y, far below and scattered, whatever the call.
        if (kind == Kind::X) l += (x.xCopies == 1 ? -0.4 : 0.0) + x.xLrrOffset;
        else if (kind == Kind::Y) l = noY ? -2.0 + x.yLrrOffset + 3 * x.lrrNoise * z : l + std::log2(x.yCells) + x.yLrrOffset;
        if (x.waveAmplitude > 0) l += x.waveAmplitude * std::sin(6.283185307179586e-6 * (double) v.pos + x.wavePhase);
        // A call missing for want of a Y is no failed probe: its intensities are there.
        const bool bothMissing = g == 3 && rng.chance(0.6) && !noY;
        if (bothMissing || rng.chance(0.0005)) lrrRow[n] = "NA";
        else setFixed3(lrrRow[n], l);
        if (bothMissing || rng.chance(0.0005)) thetaRow[n] = "NA";
        else setFixed3(thetaRow[n], th);
      }
      array.bed.write(bedRow(geno));
      // A shifted matrix leaves one row out and repeats its last: line r carries row r+1, and so on.
      const std::string lrrText = matrixRow(lrrRow), thetaText = matrixRow(thetaRow);
      const int lrrTimes = (row != lrrSkip) + (row + 1 == rows && lrrSkip >= 0);
      const int thetaTimes = (row != thetaSkip) + (row + 1 == rows && thetaSkip >= 0);
      for (int k = 0; k < lrrTimes; k++) array.lrr.write(lrrText);
      for (int k = 0; k < thetaTimes; k++) array.theta.write(thetaText);
      row++;
    }

    void writeHapsLine(const VariantPlan &v) {
      for (size_t i = 0; i < s.phased.size(); i++) {
        int f = s.phased[i].famInd;
        if (f < 0) hapsRow[i] = {rng.chance(v.freq) ? 1 : 0, rng.chance(v.freq) ? 1 : 0};
        else if (v.scrambledPhase) hapsRow[i] = truth[rng.below(o.N)];
        else hapsRow[i] = truth[f];
      }
      // Code 1 is A1, so column 5 (the allele coded 1) is A1.
      files->haps.write(hapsLine(chr, v.id, v.pos, v.a2, v.a1, hapsRow) + "\n");
    }

    void writeBgenBlock(const VariantPlan &v) {
      BgenVariant bv;
      bv.chr = chr;
      bv.pos = (uint32_t) v.pos;
      bv.a1 = v.swapped ? v.a2 : v.a1;
      bv.a2 = v.swapped ? v.a1 : v.a2;
      bv.varId = chr + ":" + std::to_string(v.pos) + ":" + bv.a1 + ":" + bv.a2;
      bv.rsid = v.onArray ? v.id : ".";
      bv.phased = files->bgenPhased[v.bgenFile];
      bv.zlibLevel = 1;
      bv.probs.resize(s.imputed.size());
      for (size_t i = 0; i < s.imputed.size(); i++) {
        int f = s.imputed[i].famInd;
        std::array<int, 2> h = f >= 0 ? truth[f] : std::array<int, 2>{rng.chance(v.freq), rng.chance(v.freq)};
        if (v.swapped) h = {1 - h[0], 1 - h[1]}; // copies of the BGEN file's first allele
        bool sure = rng.chance(v.imputeQuality);
        if (bv.phased) {
          for (int k = 0; k < 2; k++) {
            double e = 0.04 * rng.uniform();
            double p = sure ? (h[k] ? 1.0 - e : e) : rng.uniform();
            bv.probs[i][k] = probByte(p);
          }
        } else {
          double P[3] = {0, 0, 0}; // probabilities of 0, 1, 2 copies of the first allele
          if (sure) {
            int d = h[0] + h[1];
            double e = 0.05 * rng.uniform();
            P[d] = 1.0 - e;
            // Drawn for every genotype off the autosomes: a planted karyotype changes d.
            const bool none = (d == 1 || kind != Kind::Autosome) && rng.chance(0.5);
            P[d == 1 ? (none ? 0 : 2) : 1] = e;
          } else {
            double a = rng.uniform(), b = rng.uniform(), c = rng.uniform(), sum = a + b + c + 1e-12;
            P[0] = a / sum;
            P[1] = b / sum;
            P[2] = c / sum;
          }
          uint8_t b0 = probByte(P[2]), b1 = probByte(P[1]);
          if (b0 + b1 > 255) b1 = (uint8_t) (255 - b0);
          bv.probs[i] = {b0, b1};
        }
      }
      files->bgens[v.bgenFile]->write(bgenVariantBytes(bv));
    }

  public:
    ChromosomeWriter(const Options &o, const SampleSets &s, const std::string &chr, Kind kind, Rng &rng,
                     ArrayFiles &array, ChromosomeFiles *files)
        : o(o), s(s), chr(chr), kind(kind), rng(rng), array(array), files(files), truth(o.N),
          hapsRow(s.phased.size()), geno(o.N), lrrRow(o.N), thetaRow(o.N) {}

    // Returns the number of array variants written. lrrSkip, thetaSkip: the row, from 0, that a
    // shifted matrix leaves out (-1: none).
    uint64_t write(const std::vector<VariantPlan> &plan, long long lrrShift = -1, long long thetaShift = -1) {
      lrrSkip = lrrShift;
      thetaSkip = thetaShift;
      for (const VariantPlan &v : plan) rows += v.onArray;
      uint64_t arrayCount = 0;
      for (const VariantPlan &v : plan) {
        for (uint64_t n = 0; n < o.N; n++) {
          truth[n] = {rng.chance(v.freq) ? 1 : 0, rng.chance(v.freq) ? 1 : 0};
          // One copy (one X, Y, MT): its allele on both haplotypes, as a male's X is phased.
          if ((kind == Kind::X && s.samples[n].xCopies == 1) || kind == Kind::Y || kind == Kind::MT)
            truth[n][1] = truth[n][0];
        }
        if (v.onArray) {
          writeArrayRows(v);
          if (files && v.inHaps) writeHapsLine(v);
          arrayCount++;
        }
        if (files && v.inBgen) writeBgenBlock(v);
      }
      return arrayCount;
    }
  };

  // A YAML string that survives any path: double-quoted, with its two escapes.
  std::string yamlQuoted(const std::string &text) {
    std::string q = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    return q + "\"";
  }

  void printCommand(const Options &o, const std::string &base, const std::string &matrixSuffix,
                    const std::vector<std::string> &bgenNames) {
    std::cout << "check_inputs " << o.checkOut << " " << base << ".sample_info.txt " << base << " " << base
              << ".lrr" << matrixSuffix << " " << base << ".theta" << matrixSuffix << " " << base << ".phased";
    for (const std::string &b : bgenNames) std::cout << " " << b;
    std::cout << std::endl;
  }

  // The config of workflow/Snakefile for the genome-wide cohort.
  void printConfig(const Options &o, const std::string &base, const std::string &matrixSuffix,
                   const std::vector<std::string> &chromosomes) {
    const std::string chromBase = base + ".chr{chrom}";
    std::cout << "sample_info: " << yamlQuoted(base + ".sample_info.txt") << "\n"
              << "bfile: " << yamlQuoted(base) << "\n"
              << "lrr: " << yamlQuoted(base + ".lrr" + matrixSuffix) << "\n"
              << "theta: " << yamlQuoted(base + ".theta" + matrixSuffix) << "\n"
              << "haps: " << yamlQuoted(chromBase + ".phased") << "\n"
              << "bgen:\n";
    for (int b = 0; b < o.bgenFiles; b++)
      std::cout << "  - " << yamlQuoted(chromBase + ".imputed" + std::to_string(b + 1) + ".bgen") << "\n";
    std::cout << "chromosomes: [";
    for (size_t c = 0; c < chromosomes.size(); c++) std::cout << (c ? ", " : "") << yamlQuoted(chromosomes[c]);
    std::cout << "]\n"
              << "genetic_position_unit: " << (o.centimorgans ? "centimorgan" : "morgan") << "\n"
              << "out: " << yamlQuoted(o.checkOut) << std::endl;
  }

} // namespace

int main(int argc, char **argv) {
  const Options o = parseOptions(argc, argv);
  std::error_code made;
  std::filesystem::create_directories(o.outDir, made);
  if (made) {
    std::cerr << "ERROR: cannot create the directory " << o.outDir << ": " << made.message() << "\n";
    return 1;
  }
  Rng rng(o.seed);
  const std::string base = o.outDir + "/" + o.prefix;

  SampleSets s;
  makeSamples(o, rng, s);
  assignSexes(o, s);
  Planter planter(o, s);
  planter.plantSamples(base + ".planted.txt");
  writeSampleInfoAndFam(base, s);
  makeSampleLists(o, rng, s);
  planter.plantSwaps();

  std::vector<std::string> chromosomes;
  if (o.chromosomes == 0) chromosomes.push_back(o.chr);
  for (int c = 1; c <= o.chromosomes; c++) chromosomes.push_back(std::to_string(c));
  const size_t autosomes = chromosomes.size();
  if (o.sexChromosomes)
    for (const char *c : {"X", "Y", "XY", "MT"}) chromosomes.push_back(c);

  ArrayFiles array(base, o.gzMatrices);
  uint64_t arrayTotal = 0, bgenTotal = 0;
  std::vector<std::string> bgenNames;
  for (size_t c = 0; c < chromosomes.size(); c++) {
    const std::string &chr = chromosomes[c];
    const Kind kind = c < autosomes ? Kind::Autosome
                      : chr == "X"  ? Kind::X
                      : chr == "Y"  ? Kind::Y
                      : chr == "XY" ? Kind::PAR
                                    : Kind::MT;
    std::vector<VariantPlan> plan;
    if (kind == Kind::Autosome) {
      // Later chromosomes are shorter, as in a real genome: down to about half of the first.
      plan = planVariants(o, std::max<uint64_t>(1, o.M - c * o.M / (2 * autosomes)), o.extraPerArrayVariant, rng);
    } else if (kind == Kind::X) {
      plan = planVariants(o, std::max<uint64_t>(1, o.M / 2), o.extraPerArrayVariant, rng, &X_REGION);
    } else if (kind == Kind::Y) {
      plan = planVariants(o, std::max<uint64_t>(2, o.M / 10), 0, rng, &Y_REGION);
    } else if (kind == Kind::PAR) {
      // About a fifth in the short second part.
      const uint64_t M = std::max<uint64_t>(2, o.M / 20);
      plan = planVariants(o, M - std::max<uint64_t>(1, M / 5), 0, rng, &PAR1);
      const std::vector<VariantPlan> part2 = planVariants(o, std::max<uint64_t>(1, M / 5), 0, rng, &PAR2);
      plan.insert(plan.end(), part2.begin(), part2.end());
    } else {
      plan = planVariants(o, std::max<uint64_t>(2, std::min<uint64_t>(1000, o.M / 40)), 0, rng, &MT_REGION);
    }
    // Phased and imputed files for the chromosomes the workflow checks.
    std::unique_ptr<ChromosomeFiles> files;
    if (kind == Kind::Autosome || kind == Kind::X)
      files.reset(new ChromosomeFiles(o, o.chromosomes ? base + ".chr" + chr : base, s, plan,
                                      planter.phasedListing(chr)));
    uint64_t rows = 0;
    for (const VariantPlan &v : plan) rows += v.onArray;
    const long long lrrShift = planter.shiftRow("lrr", chr, rows, arrayTotal);
    const long long thetaShift = planter.shiftRow("theta", chr, rows, arrayTotal);
    arrayTotal += ChromosomeWriter(o, s, chr, kind, rng, array, files.get()).write(plan, lrrShift, thetaShift);
    if (files) {
      files->close();
      bgenTotal += files->bgenVariants;
      bgenNames = files->bgenNames;
    }
  }
  array.close();
  planter.writeTruth(base + ".truth.tsv");

  std::cerr << "Wrote " << o.N << " samples, " << arrayTotal << " array variants and " << bgenTotal
            << " imputed variants to " << base << ".*" << std::endl;
  if (o.chromosomes) printConfig(o, base, array.matrixSuffix, chromosomes);
  else printCommand(o, base, array.matrixSuffix, bgenNames);
  return 0;
}
