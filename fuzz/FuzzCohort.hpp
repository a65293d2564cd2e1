#ifndef FUZZCOHORT_HPP
#define FUZZCOHORT_HPP

// The small consistent cohort that the targets of the later readers check their input
// against: written once per process, and read by the real checks to build the indexes.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Checks.hpp"
#include "FuzzSupport.hpp"
#include "Writers.hpp"

namespace fuzzsupport {

  // 5 samples in two genotyping sets (every other one with an imputation ID), 3 variants.
  const int COHORT_N = 5, COHORT_M = 3;

  // The context of a run over the cohort: a target sets the .bed handle and fresh sums for each
  // input (see startInput) and writes its tables under scratchFile("out").
  struct CohortState : CohortContext {
    writers::Cohort cohort;
    std::vector<std::string> args; // the seven arguments of a run over it

    CohortState() : CohortContext(scratchFile("out")) {
      cohort = writers::Cohort::simple(COHORT_N, COHORT_M, {"A", "B"});
      std::string dir = scratchFile("cohort");
      if (system(("mkdir -p '" + dir + "'").c_str()) != 0) abort();
      args = cohort.write(dir);
      // The cohort is valid: any early end here is a broken harness.
      if (runCheck([&] {
            checkSampleInfo(*this, args[1].c_str());
            checkBim(*this, args[2] + ".bim");
          }) != 0)
        abort();
    }

    std::string bedFile() const { return args[2] + ".bed"; }
    uint64 samples() const { return IDpairs.size(); }
    uint64 variants() const { return snpStrs.size(); }
    // A fresh .bed handle at the first row and fresh per-sample sums for the next input.
    void startInput() {
      bed.open(bedFile(), variants(), samples());
      qc = SampleQc(samples());
    }
  };

  inline CohortState &cohortState() {
    static CohortState state;
    return state;
  }

}

#endif
