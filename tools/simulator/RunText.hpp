#ifndef SIMULATOR_RUN_TEXT_HPP
#define SIMULATOR_RUN_TEXT_HPP

// What the simulator prints once the cohort is written: the check_inputs command that checks a
// one-chromosome cohort, or the workflow config of a genome-wide one.

#include <string>
#include <vector>

#include "Options.hpp"

namespace simulator {

  void printCommand(const Options &o, const std::string &base, const std::string &matrixSuffix,
                    const std::vector<std::string> &bgenNames);
  // The config of workflow/Snakefile for the genome-wide cohort.
  void printConfig(const Options &o, const std::string &base, const std::string &matrixSuffix,
                   const std::vector<std::string> &chromosomes);

} // namespace simulator

#endif
