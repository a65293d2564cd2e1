#ifndef SIMULATOR_PLANTER_HPP
#define SIMULATOR_PLANTER_HPP

// The faults of an accuracy benchmark planted into the cohort, and the truth file that lists them.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Options.hpp"
#include "Random.hpp"
#include "Samples.hpp"

namespace simulator {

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
    // The swaps, once the phased list is known: two samples' lines exchanged in it, per chromosome.
    std::map<std::string, std::vector<std::pair<int, int>>> swaps; // chromosome -> lines of the phased list

    // The next sample not taken that fits: 0 anyone, 1 a male, 2 a female, 3 one in the phased list.
    int take(int want, const std::string &item, const char *what);
    void row(const std::string &kind, const std::string &chrom, const Sample *x, const std::string &line,
             const std::string &value);

  public:
    std::vector<int> phasedAt; // by sample: its line in the phased list, -1 if not listed

    Planter(const Options &o, SampleSets &s);

    // The planted samples: the intensity faults, listed as before in listFile too, then the
    // sex-chromosome kinds (a karyotype from the sex it changes, so that only the planted
    // sample's values change).
    void plantSamples(const std::string &listFile);
    // Two samples' lines exchanged in the phased list, per swap; needs the phased list.
    void plantSwaps();
    // The phased list as chromosome chr's .sample file gives it.
    std::vector<Listed> phasedListing(const std::string &chr) const;
    // The row of chromosome chr's `matrix` (lrr or theta) that is left out, from 0, or -1 for
    // none; `before` is the count of .bim lines before the chromosome.
    long long shiftRow(const std::string &matrix, const std::string &chr, uint64_t rowsOfChr, uint64_t before);
    // The truth file whenever anything was planted; a stale one of an earlier run removed.
    void writeTruth(const std::string &path) const;
  };

} // namespace simulator

#endif
