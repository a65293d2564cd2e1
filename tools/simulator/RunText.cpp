/*
 * Prints to standard output how to check the finished cohort, either as one command line or as
 * YAML settings. Both functions build the file names from the same base and matrix suffix, so
 * these must match the names the files were written under.
 */
#include "RunText.hpp"

#include <iostream>

#include "TextFormat.hpp"

namespace simulator {

  void printCommand(const Options &o, const std::string &base, const std::string &matrixSuffix,
                    const std::vector<std::string> &bgenNames) {
    std::cout << "check_inputs " << o.checkOut << " " << base << ".sample_info.txt " << base << " " << base
              << ".lrr" << matrixSuffix << " " << base << ".theta" << matrixSuffix << " " << base << ".phased";
    // The BGEN files come last because their number varies.
    for (const std::string &b : bgenNames) std::cout << " " << b;
    std::cout << std::endl;
  }

  void printConfig(const Options &o, const std::string &base, const std::string &matrixSuffix,
                   const std::vector<std::string> &chromosomes) {
    // The braces are printed as they stand, so one pattern covers all chromosomes.
    const std::string chromBase = base + ".chr{chrom}";
    std::cout << "sample_info: " << yamlQuoted(base + ".sample_info.txt") << "\n"
              << "bfile: " << yamlQuoted(base) << "\n"
              << "lrr: " << yamlQuoted(base + ".lrr" + matrixSuffix) << "\n"
              << "theta: " << yamlQuoted(base + ".theta" + matrixSuffix) << "\n"
              << "haps: " << yamlQuoted(chromBase + ".phased") << "\n"
              << "bgen:\n";
    // File numbers start at 1: two files give .imputed1.bgen and .imputed2.bgen.
    for (int b = 0; b < o.bgenFiles; b++)
      std::cout << "  - " << yamlQuoted(chromBase + ".imputed" + std::to_string(b + 1) + ".bgen") << "\n";
    std::cout << "chromosomes: [";
    // The separator precedes every entry but the first, so an empty list prints as [].
    for (size_t c = 0; c < chromosomes.size(); c++) std::cout << (c ? ", " : "") << yamlQuoted(chromosomes[c]);
    std::cout << "]\n"
              << "genetic_position_unit: " << (o.centimorgans ? "centimorgan" : "morgan") << "\n"
              << "out: " << yamlQuoted(o.checkOut) << std::endl;
  }

} // namespace simulator
