// The matrix pass: one read front to back, each row to its chromosome's file, line ends and all.

#include <cstring>
#include <memory>
#include <string_view>

#include "SplitJobs.hpp"

using FileUtils::AutoGzIfstream;
using FileUtils::AutoGzOfstream;
using FileUtils::GzipLevel;

void splitter::splitMatrix(const std::string &bimFile, const std::string &matrixFile, const std::vector<Block> &blocks,
                 GzipLevel level) {
  const uint64_t expected = lineTotal(blocks);
  AutoGzIfstream fin;
  fin.openOrExit(matrixFile);
  std::vector<char> buffer(1 << 20);
  size_t b = 0;            // block of the current row
  uint64_t row = 0;        // rows begun so far; the current one is row - 1
  bool atLineStart = true; // the next byte begins a row
  std::unique_ptr<AutoGzOfstream> fout; // the wanted chromosome's file, while in its block
  std::string outFile;

  auto closeBlock = [&]() {
    if (fout) finish(*fout, outFile);
    fout.reset();
  };
  // A new row begins: past the end of its block, the next block (and file) begins.
  auto beginRow = [&]() {
    row++;
    while (b < blocks.size() && row > blocks[b].first + blocks[b].count) {
      closeBlock();
      b++;
    }
    if (b < blocks.size() && row == blocks[b].first + 1 && blocks[b].wanted) {
      outFile = outputName(blocks[b].output);
      creating(blocks[b].output);
      fout.reset(new AutoGzOfstream);
      fout->openOrExit(outFile, level);
    }
  };

  for (;;) {
    std::streamsize got = fin.readBlock(buffer.data(), (std::streamsize) buffer.size());
    if (got <= 0) break;
    const char *p = buffer.data(), *end = p + got;
    while (p < end) {
      if (atLineStart) {
        beginRow();
        atLineStart = false;
      }
      const char *nl = (const char *) memchr(p, '\n', end - p);
      const char *stop = nl ? nl + 1 : end;
      if (fout) *fout << std::string_view(p, stop - p);
      if (nl) atLineStart = true;
      p = stop;
    }
  }
  fin.close();
  closeBlock();
  if (row != expected) {
    // Rows are matched by position only: where they run out (or go on) is all that is known,
    // and a row missing (or extra) anywhere before it shifts every later one.
    std::string where;
    if (row < expected) {
      size_t k = 0;
      while (k + 1 < blocks.size() && row >= blocks[k].first + blocks[k].count) k++;
      where = "the rows run out in chromosome " + blocks[k].chrom + " (line " + std::to_string(row + 1) + " of " +
              bimFile + " has none)";
    } else {
      where = "the rows go on past the last line of " + bimFile +
              (blocks.empty() ? std::string() : " (chromosome " + blocks.back().chrom + ")");
    }
    fail(matrixFile + " has " + std::to_string(row) + " rows; " + bimFile + " has " + std::to_string(expected) +
         " lines, one per variant, and every line needs its row: " + where +
         "; a row missing or extra anywhere shifts every row after it, so the whole matrix is affected");
  }
}
