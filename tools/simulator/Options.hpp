#ifndef SIMULATOR_OPTIONS_HPP
#define SIMULATOR_OPTIONS_HPP

// The simulator's command line: what the user asked for, checked before anything is written.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace simulator {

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
    // Arrays as real ones are (--no-realism: the older, idealised arrays, byte for byte).
    bool realism = true;
    // ID schemes and allele coding users meet in the phased and imputed files.
    std::string imputedIds = "rsid"; // rsid, chrpos (C:POS:REF:ALT) or chrpos-chr (chrC:POS:REF:ALT)
    bool refAltCoding = false;       // phased and imputed alleles REF first; the .bim minor first
    bool fid0 = false;               // ID_1 0 in the phased and imputed .sample files (plink2)
    bool iidTwice = false;           // ID_1 = ID_2 = IID in the phased .sample files (bcftools)
  };

  // Reads the command line; prints the usage and exits on --help or on any error.
  Options parseOptions(int argc, char **argv);

  // "ERROR: " + msg and the usage on standard error's and output's usual places, then exit 1:
  // for faults found after the options (a cohort that cannot hold what was asked).
  [[noreturn]] void fail(const std::string &msg);

} // namespace simulator

#endif
