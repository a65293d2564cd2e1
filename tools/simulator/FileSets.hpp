#ifndef SIMULATOR_FILE_SETS_HPP
#define SIMULATOR_FILE_SETS_HPP

// The files a cohort is written to: the array's fileset and matrices, and each chromosome's
// phased and imputed files.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GenomePlan.hpp"
#include "Options.hpp"
#include "Samples.hpp"
#include "Writers.hpp"

namespace simulator {

  // The array data of every chromosome: one fileset and one matrix pair.
  struct ArrayFiles {
    std::string matrixSuffix;
    writers::FileSink bed, bim, lrr, theta;
    ArrayFiles(const std::string &base, bool gz);
    void close();
  };

  // The phased and imputed data of one chromosome, files named from base.
  struct ChromosomeFiles {
    writers::FileSink haps;
    std::vector<std::unique_ptr<writers::FileSink>> bgens;
    std::vector<bool> bgenPhased;
    std::vector<std::string> bgenNames;
    uint64_t bgenVariants = 0;

    // BGEN headers need their variant counts up front.
    // phasedListing: the phased list as this chromosome's .sample file gives it (swaps planted).
    ChromosomeFiles(const Options &o, const std::string &base, const SampleSets &s,
                    const std::vector<VariantPlan> &plan, const std::vector<Listed> &phasedListing);
    void close();
  };

} // namespace simulator

#endif
