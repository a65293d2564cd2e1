#ifndef SNPCOUNTS_HPP
#define SNPCOUNTS_HPP

// Ours, beside the run record: the exact counts behind snp_stats' missing fractions, one row per
// (variant, set) in the same order: snpID, genotypingSet, setSize, missLRR, missTheta, missGeno.
// The Python steps read these instead of multiplying 6-digit fractions back by set sizes.

#include <string>
#include <vector>

#include "FileUtils.hpp"
#include "Types.hpp"

inline constexpr const char *snpCountsColumns[] = {"snpID",   "genotypingSet", "setSize",
                                                   "missLRR", "missTheta",     "missGeno"};

class SnpCounts {
public:
  // Opens the table when counts are wanted; otherwise every call does nothing.
  SnpCounts(bool wanted, const std::string &file);
  bool wanted() const { return on; }
  // One variant's rows from its tallies, one per set in set order (each with missingLRR,
  // missingTheta and missingGeno).
  template <class Tally>
  void add(const std::string &snpStr, const std::vector<std::string> &setNames, const std::vector<double> &setSizes,
           const std::vector<Tally> &sets) {
    if (!on) return;
    for (size_t s = 0; s < setNames.size(); s++)
      addRow(snpStr, setNames[s], (uint64) setSizes[s], sets[s].missingLRR, sets[s].missingTheta, sets[s].missingGeno);
  }
  void close();

private:
  bool on;
  FileUtils::AutoGzOfstream fout;
  std::string row;
  void addRow(const std::string &snpStr, const std::string &set, uint64 size, uint64 lrr, uint64 theta, uint64 geno);
};

#endif
