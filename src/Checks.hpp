#ifndef CHECKS_HPP
#define CHECKS_HPP

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BedFile.hpp"
#include "FileUtils.hpp"
#include "SampleQc.hpp"
#include "Types.hpp"

// Each check reads its input once, prints its section, and either returns or ends the run.
// Those that visit (sample, variant) pairs also add to the per-sample quality sums.

// SampleInfoCheck.cpp
void checkSampleInfo(std::vector<std::string> &IDpairs, std::map<std::string, int> &IDpairToFamInd,
                     std::map<std::string, int> &IDimpToFamInd, std::vector<std::string> &genotypingSetNames,
                     std::vector<int> &famIndToGenotypingSet, const char *sampleInfoFile);
void checkFam(const std::string &famFile, const std::vector<std::string> &IDpairs);

// BimBedCheck.cpp
void checkBim(std::vector<std::string> &snpStrs, std::map<std::string, int> &snpStrToBimInd,
              std::map<std::string, int> &posA1A2ToBimInd, const std::string &bimFile);
// BedFile.cpp: openCheckBed and the row readers.

// IntensityCheck.cpp
void checkLRRtheta(const char *outPrefix, const char *lrrFile, const char *thetaFile,
                   const std::vector<std::string> &genotypingSetNames, const std::vector<int> &famIndToGenotypingSet,
                   const std::vector<std::string> &IDpairs, const std::vector<std::string> &snpStrs, uint64 M, uint64 N,
                   FILE *finBed, SampleQc &qc);

// SampleFile.cpp
std::vector<int> getFamInds(const std::string &sampleFile, const std::map<std::string, int> &IDpairToFamInd,
                            const std::map<std::string, int> &IDimpToFamInd, bool checkIDimp);
// The samples of a .sample file that getFamInds found in no other file (-1).
uint64 countNotInFam(const std::vector<int> &famInds);

// PhasedCheck.cpp
void checkHapsSample(const std::string &phasedStatsFile, const char *hapsSamplePrefix,
                     const std::map<std::string, int> &IDpairToFamInd, const std::map<std::string, int> &snpStrToBimInd,
                     uint64 M, uint64 N, FILE *finBed, SampleQc &qc);

// BgenCheck.cpp
void checkBgenSample(std::vector<int> &bimSnpFound, FileUtils::AutoGzOfstream &foutImputedStats, const char *bgenFile,
                     const std::map<std::string, int> &IDpairToFamInd, const std::map<std::string, int> &IDimpToFamInd,
                     const std::map<std::string, int> &posA1A2ToBimInd, uint64 M, uint64 N, FILE *finBed,
                     SampleQc &qc);

#endif
