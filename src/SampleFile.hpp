#ifndef SAMPLEFILE_HPP
#define SAMPLEFILE_HPP

#include <string>
#include <vector>

#include "Indexes.hpp"
#include "Types.hpp"

// The .sample files of the phased and BGEN inputs: each sample's fam index, -1 for one in no
// other file.
std::vector<int> getFamInds(const std::string &sampleFile, const IdIndex &IDpairToFamInd,
                            const IdIndex &IDimpToFamInd, bool checkIDimp);
// The samples of a .sample file that getFamInds found in no other file (-1).
uint64 countNotInFam(const std::vector<int> &famInds);

// The BGEN files of a run often share one .sample file under many names (one per chromosome):
// getFamInds with imputation IDs, or, for a file whose bytes are those of the file before, that
// file's result and warning again without a lookup.
class SampleFileMemo {
public:
  std::vector<int> getFamInds(const std::string &sampleFile, const IdIndex &IDpairToFamInd,
                              const IdIndex &IDimpToFamInd);

private:
  std::string bytes; // of the file before; empty: none kept
  std::vector<int> famInds;
};

#endif
