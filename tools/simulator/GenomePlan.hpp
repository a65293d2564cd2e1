#ifndef SIMULATOR_GENOME_PLAN_HPP
#define SIMULATOR_GENOME_PLAN_HPP

// The genome plan: which chromosomes the cohort has, where their variants lie (GRCh37), and what
// each variant is (on the array or imputed only, its alleles, frequency and faults).

#include <string>
#include <vector>

#include "Options.hpp"
#include "Random.hpp"

namespace simulator {

  struct VariantPlan {
    long long pos;
    bool onArray, inHaps, inBgen, swapped;
    int bgenFile;
    std::string id, a1, a2; // a1, a2 in .bim order
    double morgans, freq, imputeQuality;
    bool badClusters, scrambledPhase, largeLRR;
    int failedSet; // -1: none; else a set with many missing genotypes at this variant
    // Realism: theta rises with the copies of a1 (a1 is theta's B allele); the probe fails in
    // most samples. REF is the major allele (for --ref-alt-coding).
    bool thetaRisesWithA1 = false, failingProbe = false, refIsMajor = true;
  };

  // The generators of the variants' realism and allele coding: streams of their own, so that
  // the main stream, and with it every call and dosage, is that of a run without them.
  struct TraitStreams {
    Rng realism, coding;
    explicit TraitStreams(uint64_t seed)
        : realism(seed ^ 0x3C6EF372FE94F82BULL), coding(seed ^ 0xA54FF53A5F1D36F1ULL) {}
  };

  enum class Kind { Autosome, X, Y, PAR, MT };

  // Where a sex chromosome's variants lie (GRCh37, as plink2's --split-par b37 divides X): X
  // between the pseudo-autosomal parts, XY in them, Y in its male-specific part. Positions are
  // above `after` and below `before`.
  struct Region {
    long long after, before;
  };
  inline constexpr Region X_REGION = {2699520, 154931044}, PAR1 = {60000, 2699520}, PAR2 = {154931043, 155260561},
                         Y_REGION = {2649520, 28800000}, MT_REGION = {0, 16570};

  struct Chromosome {
    std::string name;
    Kind kind;
  };
  // The cohort's chromosomes in .bim order: 1..K (or the one of --chr), then X, Y, XY and MT.
  std::vector<Chromosome> cohortChromosomes(const Options &o);

  // Array variants and imputed-only variants interleaved along the chromosome,
  // every position distinct, a Morgan map at 0.6-2 cM/Mb. Autosomes start near 16 Mb with gaps
  // of 50-2049 bases; a region's variants start near its beginning with gaps that fit them in.
  // With realism, rsIDs are numbered from idBase, the variants planned before.
  std::vector<VariantPlan> planVariants(const Options &o, uint64_t M, double extraPerArrayVariant, Rng &rng,
                                        TraitStreams &traits, uint64_t idBase, const Region *region = nullptr);
  // The plan of the cohort's chromosome c (from 0) of the given kind, of `autosomes` autosomes;
  // idBase as for planVariants.
  std::vector<VariantPlan> planChromosome(const Options &o, size_t c, size_t autosomes, Kind kind, Rng &rng,
                                          TraitStreams &traits, uint64_t idBase);

  // The designed bad variants of a chromosome's plan as rows of the bad-variants listing (chrom,
  // line, snpID, kind, set; tab-separated): one row per fault that takes effect, `before` the
  // .bim lines before the chromosome, lines from 1 as written before any shift.
  std::string badVariantRows(const std::vector<VariantPlan> &plan, const Chromosome &chromosome, uint64_t before,
                             const std::vector<std::string> &setNames);
  inline const char *BAD_VARIANTS_HEADER = "chrom\tline\tsnpID\tkind\tset\n";

} // namespace simulator

#endif
