#ifndef COHORT_HPP
#define COHORT_HPP

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "BedFile.hpp"
#include "Indexes.hpp"
#include "OutputTables.hpp"
#include "SampleQc.hpp"
#include "Types.hpp"

// What the sample and array checks learn about the cohort and every later check reads, built up
// in run order: the sample info check fills the sample indexes and sets, the bim check the
// variant indexes, and the driver opens the .bed file (which keeps the cohort's numbers of
// samples and variants) and sizes the per-sample sums, which the intensity, phased and BGEN
// checks add to.
struct CohortContext {
  explicit CohortContext(std::string outPrefix) : out{std::move(outPrefix)} {}
  CohortContext(const CohortContext &) = delete; // IDpairs reads this context's index
  CohortContext &operator=(const CohortContext &) = delete;

  OutputNames out;

  // Samples, by fam index.
  IdIndex IDpairToFamInd, IDimpToFamInd;
  IdKeys IDpairs{IDpairToFamInd}; // the ID pairs in fam index order
  std::vector<std::string> genotypingSetNames;
  std::vector<int> famIndToGenotypingSet;

  // Array variants, by bim index.
  std::vector<std::string> snpStrs;
  IdIndex snpStrToBimInd, posA1A2ToBimInd;
  std::vector<uint64> chromosomeStarts; // bim indexes where the chromosome code changes

  BedFile bed;    // M variants of N samples once the driver has opened it
  SampleQc qc{0}; // sized for N by the driver once N is known
};

#endif
