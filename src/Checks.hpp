#ifndef CHECKS_HPP
#define CHECKS_HPP

#include <cstdio>
#include <string>
#include <vector>

#include "BedFile.hpp"
#include "FileUtils.hpp"
#include "SampleQc.hpp"
#include "Indexes.hpp"
#include "Types.hpp"

// Each check reads its input once, prints its section, and either returns or ends the run.
// Those that visit (sample, variant) pairs also add to the per-sample quality sums.

// SampleInfoCheck.cpp
// The ID pairs in fam index order are the keys of IDpairToFamInd (IdKeys).
void checkSampleInfo(IdIndex &IDpairToFamInd, IdIndex &IDimpToFamInd, std::vector<std::string> &genotypingSetNames,
                     std::vector<int> &famIndToGenotypingSet, const char *sampleInfoFile);
void checkFam(const std::string &famFile, const IdKeys &IDpairs);

// BimBedCheck.cpp
void checkBim(std::vector<std::string> &snpStrs, IdIndex &snpStrToBimInd, IdIndex &posA1A2ToBimInd,
              const std::string &bimFile);
// BedFile.cpp: openCheckBed and the row readers.

// IntensityCheck.cpp
void checkLRRtheta(const char *outPrefix, const char *lrrFile, const char *thetaFile,
                   const std::vector<std::string> &genotypingSetNames, const std::vector<int> &famIndToGenotypingSet,
                   const IdKeys &IDpairs, const std::vector<std::string> &snpStrs, uint64 M, uint64 N,
                   FILE *finBed, SampleQc &qc);

// SampleFile.cpp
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

// PhasedCheck.cpp
void checkHapsSample(const std::string &phasedStatsFile, const char *hapsSamplePrefix,
                     const IdIndex &IDpairToFamInd, const IdIndex &snpStrToBimInd,
                     uint64 M, uint64 N, FILE *finBed, SampleQc &qc);

// BgenCheck.cpp
void checkBgenSample(std::vector<int> &bimSnpFound, FileUtils::AutoGzOfstream &foutImputedStats, const char *bgenFile,
                     const IdIndex &IDpairToFamInd, const IdIndex &IDimpToFamInd,
                     const IdIndex &posA1A2ToBimInd, uint64 M, uint64 N, FILE *finBed,
                     SampleQc &qc, SampleFileMemo *sampleFiles = nullptr);

#endif
