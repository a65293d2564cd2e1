// Writes a consistent cohort in every input format of check_inputs: for one
// chromosome, with the command line that checks it, or genome-wide (one PLINK
// fileset and one pair of matrices for every chromosome, haplotypes and BGEN
// files per chromosome, and with --sex-chromosomes X, Y, XY and MT as an array has
// them), with the workflow config that checks it. The files are
// streamed variant by variant, so large cohorts need little memory, and they
// depend only on the options: the same seed gives the same bytes. The jobs live in
// tools/simulator/, one file each.

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ChromosomeWriter.hpp"
#include "FileSets.hpp"
#include "GenomePlan.hpp"
#include "Options.hpp"
#include "Planter.hpp"
#include "Random.hpp"
#include "RunText.hpp"
#include "Samples.hpp"
#include "Writers.hpp"

using namespace simulator;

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
  addSampleRealism(o, s);
  Planter planter(o, s);
  planter.plantSamples(base + ".planted.txt");
  writeSampleInfoAndFam(base, s);
  makeSampleLists(o, rng, s);
  planter.plantSwaps();

  const std::vector<Chromosome> chromosomes = cohortChromosomes(o);
  size_t autosomes = 0;
  std::vector<std::string> names;
  for (const Chromosome &c : chromosomes) {
    autosomes += c.kind == Kind::Autosome;
    names.push_back(c.name);
  }

  ArrayFiles array(base, o.gzMatrices);
  TraitStreams traits(o.seed);
  Rng real(o.seed ^ 0xBB67AE8584CAA73BULL); // realism's draws while writing
  uint64_t arrayTotal = 0, bgenTotal = 0, planned = 0;
  std::vector<std::string> bgenNames;
  std::string badVariants = BAD_VARIANTS_HEADER;
  for (size_t c = 0; c < chromosomes.size(); c++) {
    const std::string &chr = chromosomes[c].name;
    const Kind kind = chromosomes[c].kind;
    const std::vector<VariantPlan> plan = planChromosome(o, c, autosomes, kind, rng, traits, planned);
    planned += plan.size();
    // Phased and imputed files for the chromosomes the workflow checks.
    std::unique_ptr<ChromosomeFiles> files;
    if (kind == Kind::Autosome || kind == Kind::X)
      files.reset(new ChromosomeFiles(o, o.chromosomes ? base + ".chr" + chr : base, s, plan,
                                      planter.phasedListing(chr)));
    uint64_t rows = 0;
    for (const VariantPlan &v : plan) rows += v.onArray;
    badVariants += badVariantRows(plan, chromosomes[c], arrayTotal, s.setNames);
    const long long lrrShift = planter.shiftRow("lrr", chr, rows, arrayTotal);
    const long long thetaShift = planter.shiftRow("theta", chr, rows, arrayTotal);
    arrayTotal += ChromosomeWriter(o, s, chr, kind, rng, real, array, files.get()).write(plan, lrrShift, thetaShift);
    if (files) {
      files->close();
      bgenTotal += files->bgenVariants;
      bgenNames = files->bgenNames;
    }
  }
  array.close();
  planter.writeTruth(base + ".truth.tsv");
  writers::writeText(base + ".bad_variants.tsv", badVariants);

  std::cerr << "Wrote " << o.N << " samples, " << arrayTotal << " array variants and " << bgenTotal
            << " imputed variants to " << base << ".*" << std::endl;
  if (o.chromosomes) printConfig(o, base, array.matrixSuffix, names);
  else printCommand(o, base, array.matrixSuffix, bgenNames);
  return 0;
}
