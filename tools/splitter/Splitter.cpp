// Splits genome-wide inputs of check_inputs into one set per chromosome, driven by
// column 1 of the genome-wide .bim:
//
//   split_genome plink BFILE OUT_TEMPLATE [options]        -> OUT.bim, OUT.bed, OUT.fam
//   split_genome matrix BIM MATRIX OUT_TEMPLATE [options]  -> OUT (one matrix)
//
// OUT_TEMPLATE holds "{chrom}", replaced by each chromosome's name. A matrix is read
// once, front to back, whatever the number of chromosomes: its rows follow the .bim
// lines, and every chromosome is one block of lines, so each output is opened when its
// block begins and finished when it ends. Output names ending in .gz are compressed.
//
// The .bim lines and .bed rows are copied verbatim (column 3 divided by 100 with
// --centimorgans, as decimal text), so a per-chromosome run of check_inputs sees exactly
// the lines a hand-split fileset would give it.
//
// Every output name is known before the first is opened: none may lead to an input or to
// another output, and a run that does not complete removes those it created. This file reads
// the command line and runs the jobs of SplitJobs.hpp.

#include "Splitter.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "SplitJobs.hpp"
#include "WorkThreads.hpp"

using FileUtils::GzipLevel;
using namespace splitter;

namespace {

  void usage() {
    std::cout << "Usage: split_genome plink BFILE OUT_TEMPLATE [options]\n"
              << "       split_genome matrix BIM MATRIX OUT_TEMPLATE [options]\n"
              << "Splits genome-wide inputs of check_inputs by chromosome (column 1 of the .bim),\n"
              << "whose variants must form one block of lines per chromosome. OUT_TEMPLATE holds\n"
              << "{chrom}; plink writes OUT_TEMPLATE.bim/.bed/.fam, matrix writes OUT_TEMPLATE\n"
              << "(gzip-compressed when it ends in .gz). The matrix needs one row per .bim line.\n"
              << "Options:\n"
              << "  --chrom C        write chromosome C only (repeatable; default every chromosome)\n"
              << "  --centimorgans   plink: column 3 of the .bim is in centimorgans; divide it by 100\n"
              << "  --fast           matrix: compress a .gz output at the fast level (larger, several\n"
              << "                   times quicker to write than the default level)\n"
              << "  --threads N      matrix: N threads at most at work (default 1): a gzip matrix is\n"
              << "                   read ahead and the .gz outputs compressed on helper threads, a\n"
              << "                   bgzip matrix inflated on several; the outputs are the same bytes\n"
              << "                   (more than 64 work as 64)\n";
  }

  void split(const std::vector<std::string> &args) {
    std::vector<std::string> positional, wanted;
    bool centimorgans = false, fast = false;
    int threads = 0; // not given
    for (size_t a = 0; a < args.size(); a++) {
      const std::string &arg = args[a];
      if (arg == "--help" || arg == "-h") {
        usage();
        return;
      } else if (arg == "--centimorgans") centimorgans = true;
      else if (arg == "--fast") fast = true;
      else if (arg == "--chrom" && a + 1 < args.size()) wanted.push_back(args[++a]);
      else if (arg == "--threads" && a + 1 < args.size()) {
        const std::string &n = args[++a];
        threads = n.size() <= 4 && !n.empty() && n.find_first_not_of("0123456789") == std::string::npos ? std::stoi(n) : 0;
        if (threads < 1) fail("--threads needs a whole number from 1 to 9999, not \"" + n + "\"");
      }
      else if (arg.rfind("--", 0) == 0) {
        usage();
        fail("unknown option or missing value: " + arg);
      } else positional.push_back(arg);
    }
    const bool plink = !positional.empty() && positional[0] == "plink" && positional.size() == 3;
    const bool matrix = !positional.empty() && positional[0] == "matrix" && positional.size() == 4;
    if (!plink && !matrix) {
      usage();
      fail("expected plink BFILE OUT_TEMPLATE or matrix BIM MATRIX OUT_TEMPLATE");
    }
    const std::string &outTemplate = positional.back();
    if (outTemplate.find("{chrom}") == std::string::npos)
      fail("the output template " + outTemplate + " must hold {chrom}");
    if (matrix && centimorgans) fail("--centimorgans applies to the .bim of split_genome plink");
    if (plink && fast) fail("--fast applies to the .gz output of split_genome matrix");
    if (plink && threads) fail("--threads applies to split_genome matrix");
    // The main thread routes the rows; one helper reads ahead; the rest compress. Past 64
    // threads nothing is left to share out, and each would be started for every output.
    threads = std::min(threads, 64);
    WorkThreads::setCount(std::max(threads, 1));
    WorkThreads::setEncodeHelpers(std::max(threads - 2, 1));

    const std::string bimFile = plink ? positional[1] + ".bim" : positional[1];
    std::vector<Block> blocks = readBlocks(bimFile, wanted);
    planOutputs(blocks, outTemplate, plink);
    if (plink)
      refuseOverlaps({bimFile, positional[1] + ".bed", positional[1] + ".fam"});
    else
      refuseOverlaps({bimFile, positional[2]});
    publishOutputs();
    if (plink) {
      splitBed(positional[1], blocks);
      splitBim(bimFile, blocks, centimorgans);
    } else
      splitMatrix(bimFile, positional[2], blocks, fast ? GzipLevel::Fast : GzipLevel::Default);
  }

} // namespace

int splitter::run(const std::vector<std::string> &args) {
  // A failure ends the process through exit() (no unwinding) outside the fuzz build.
  static const bool removalAtExit = std::atexit(removeCreatedOutputs) == 0;
  (void) removalAtExit;
  try {
    split(args);
  } catch (...) {
    removeCreatedOutputs();
    forgetOutputs();
    throw;
  }
  // Complete: its outputs stay, whatever comes next.
  forgetOutputs();
  return 0;
}
