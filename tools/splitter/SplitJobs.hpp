#ifndef SPLITJOBS_HPP
#define SPLITJOBS_HPP

// The jobs of a split, in the order a run takes them: the chromosome blocks of the .bim
// (Blocks.cpp), the outputs named, refused and recorded as they are created (Outputs.cpp),
// then one of the two passes (PlinkSplit.cpp, MatrixSplit.cpp). Splitter.cpp reads the command
// line and runs them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FileUtils.hpp"

namespace splitter {

  // Prints the ERROR line on standard error and ends the run with status 1.
  [[noreturn]] void fail(const std::string &message);

  struct Block {
    std::string chrom;
    uint64_t first, count; // 0-based first .bim line and number of lines
    bool wanted;
    size_t output; // wanted: its first output (.bed, .fam, .bim of plink; the matrix)
  };

  // Chromosome blocks of a .bim, in file order, the wanted ones marked (all when wanted is
  // empty). Refuses a chromosome that comes back after another one began: its rows could not
  // be cut out of the matrices in one pass.
  std::vector<Block> readBlocks(const std::string &bimFile, const std::vector<std::string> &wanted);
  uint64_t lineTotal(const std::vector<Block> &blocks);

  // Names every output, in a fixed order, before any is opened.
  void planOutputs(std::vector<Block> &blocks, const std::string &outTemplate, bool plink);
  const std::string &outputName(size_t output);
  // Before anything is written: an output that is one of the inputs would be truncated while it
  // is read (and then removed as an unfinished output); two outputs that are one file would
  // leave one chromosome under both names.
  void refuseOverlaps(const std::vector<std::string> &inputs);
  // Makes the planned outputs the ones removeCreatedOutputs removes; forgetOutputs keeps them.
  void publishOutputs();
  void forgetOutputs();
  // Marked before the open: a signal in between removes a file about to be truncated anyway.
  void creating(size_t output);

  // The closing checks of an output stream.
  void finish(FileUtils::AutoGzOfstream &out, const std::string &file);

  // plink: the .bed rows of each wanted block, the .fam copied beside them; the .bim lines.
  void splitBed(const std::string &bfile, const std::vector<Block> &blocks);
  void splitBim(const std::string &bimFile, const std::vector<Block> &blocks, bool centimorgans);
  // matrix: one pass, rows to their chromosome's file.
  void splitMatrix(const std::string &bimFile, const std::string &matrixFile, const std::vector<Block> &blocks,
                   FileUtils::GzipLevel level);

}

#endif
