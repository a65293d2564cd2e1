#ifndef SIMULATOR_CHROMOSOME_WRITER_HPP
#define SIMULATOR_CHROMOSOME_WRITER_HPP

// One chromosome's data, variant by variant: the true haplotypes, and from them the array's calls
// and intensities (IntensityModel.cpp) and the phased and imputed data (DosageModel.cpp).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "FileSets.hpp"
#include "GenomePlan.hpp"
#include "Options.hpp"
#include "Random.hpp"
#include "Samples.hpp"

namespace simulator {

  // Writes one chromosome's variants. The true haplotypes carry A1 (1) or A2 (0); the
  // array, the phased and the imputed data are all derived from them.
  class ChromosomeWriter {
    const Options &o;
    const SampleSets &s;
    const std::string chr;
    const Kind kind;
    Rng &rng;
    Rng &real; // realism's draws, apart from the main stream
    ArrayFiles &array;
    ChromosomeFiles *files; // none for Y, XY and MT
    std::vector<std::array<int, 2>> truth, hapsRow;
    std::vector<int> geno;
    std::vector<std::string> lrrRow, thetaRow;
    std::vector<double> thetaShift, lrrShift; // by set, of the variant written
    long long row = 0, rows = 0, lrrSkip = -1, thetaSkip = -1; // array rows; shifted matrices' rows left out

    void writeArrayRows(const VariantPlan &v);
    void writeHapsLine(const VariantPlan &v);
    void writeBgenBlock(const VariantPlan &v);

  public:
    ChromosomeWriter(const Options &o, const SampleSets &s, const std::string &chr, Kind kind, Rng &rng, Rng &real,
                     ArrayFiles &array, ChromosomeFiles *files);

    // Returns the number of array variants written. lrrShift, thetaShift: the row, from 0, that a
    // shifted matrix leaves out (-1: none).
    uint64_t write(const std::vector<VariantPlan> &plan, long long lrrShift = -1, long long thetaShift = -1);
  };

} // namespace simulator

#endif
