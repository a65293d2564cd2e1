#ifndef CHECKS_HPP
#define CHECKS_HPP

#include <string>
#include <vector>

#include "BedFile.hpp"
#include "Cohort.hpp"
#include "ErrorPolicy.hpp"
#include "FileUtils.hpp"
#include "SampleFile.hpp"
#include "Types.hpp"

// Each check reads its input once, prints its section, and either returns or ends the run
// (ErrorPolicy). Those that visit (sample, variant) pairs also add to the per-sample quality sums (c.qc).

// SampleInfoCheck.cpp
// Fills the sample indexes and genotyping sets of c.
void checkSampleInfo(CohortContext &c, const char *sampleInfoFile);

// FamCheck.cpp
void checkFam(const std::string &famFile, const IdKeys &IDpairs);

// BimCheck.cpp
// Fills the variant indexes of c.
void checkBim(CohortContext &c, const std::string &bimFile);
// BedFile.cpp: BedFile::open and the row readers.

// IntensityCheck.cpp
void checkLRRtheta(CohortContext &c, const char *lrrFile, const char *thetaFile);

// PhasedCheck.cpp
void checkHapsSample(CohortContext &c, const char *hapsSamplePrefix);

// BgenCheck.cpp
void checkBgenSample(CohortContext &c, std::vector<int> &bimSnpFound, FileUtils::AutoGzOfstream &foutImputedStats,
                     const char *bgenFile, SampleFileMemo *sampleFiles = nullptr);

#endif
