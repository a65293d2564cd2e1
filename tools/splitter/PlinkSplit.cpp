// The plink pass: the .bed rows of each wanted chromosome under the .bed header, the .fam beside
// them, and the .bim lines (column 3 converted with --centimorgans).

#include <algorithm>
#include <fstream>

#include "BedFile.hpp"
#include "BimText.hpp"
#include "SplitJobs.hpp"

using FileUtils::AutoGzIfstream;
using FileUtils::AutoGzOfstream;

namespace {

  // The source is opened before the output is marked as created, so a missing source does not
  // cause a file already at the output's path to be removed.
  void copyFile(const std::string &from, size_t output) {
    const std::string &to = splitter::outputName(output);
    std::ifstream in(from, std::ios::binary);
    if (!in) splitter::fail("Unable to open file: " + from);
    splitter::creating(output);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) splitter::fail("Unable to open file: " + to);
    out << in.rdbuf();
    if (!out.flush()) splitter::fail("Unable to write file: " + to);
  }

}

// Relies on the counts readBlocks took from this same .bim: each block begins at the line where
// the one before it ended. The .bim is the third name planOutputs gives a block, hence output + 2.
void splitter::splitBim(const std::string &bimFile, const std::vector<Block> &blocks, bool centimorgans) {
  AutoGzIfstream fin;
  fin.openOrExit(bimFile);
  std::string line;
  for (const Block &b : blocks) {
    AutoGzOfstream fout;
    if (b.wanted) {
      creating(b.output + 2);
      fout.openOrExit(outputName(b.output + 2));
    }
    for (uint64_t k = 0; k < b.count; k++) {
      // Lines of an unwanted block are read too and dropped; skipping them would hand its lines to
      // the next block.
      getline(fin, line);
      if (b.wanted) fout << (centimorgans ? withCentimorgansConverted(line) : line) << '\n';
    }
    if (b.wanted) finish(fout, outputName(b.output + 2));
  }
  fin.close();
}

// The size must match the .fam and .bim.
void splitter::splitBed(const std::string &bfile, const std::vector<Block> &blocks) {
  const std::string bedFile = bfile + ".bed", famFile = bfile + ".fam";
  const BedShape shape{lineTotal(blocks), (uint64_t) AutoGzIfstream::lineCount(famFile)};
  BedFile bed;
  uint64_t size = 0;
  // No case falls into the next, as fail does not return.
  switch (bed.tryOpen(bedFile, shape, size)) {
  case BedFault::Unopened: fail("Unable to open file: " + bedFile);
  case BedFault::Size:
    fail(bedFile + " has " + std::to_string(size) + " bytes; " + std::to_string(shape.M) + " variants of " +
         std::to_string(shape.N) + " samples (" + std::to_string(shape.rowBytes()) + " bytes a row) need " +
         std::to_string(shape.fileBytes()));
  case BedFault::Magic: fail(bedFile + " does not begin with the 3 bytes of a variant-major PLINK .bed file");
  case BedFault::None: break;
  }

  // Whole rows, about 1 MiB at a time, by position: a block not wanted is not read at all.
  const uint64_t rowBytes = shape.rowBytes();
  // With 125000 bytes a row this is 8 rows. The inner maximum avoids a division by zero when there
  // are no samples; the outer one keeps a row longer than 1 MiB from giving 0 rows, with which the
  // loop below would never advance.
  const uint64_t rowsPerRead = std::max<uint64_t>(1, (1 << 20) / std::max<uint64_t>(rowBytes, 1));
  std::vector<uchar> buffer(rowsPerRead * rowBytes);
  for (const Block &b : blocks) {
    if (!b.wanted) continue;
    const std::string &outFile = outputName(b.output);
    creating(b.output);
    std::ofstream fout(outFile, std::ios::binary | std::ios::trunc);
    if (!fout) fail("Unable to open file: " + outFile);
    fout.write((const char *) BED_MAGIC, sizeof BED_MAGIC);
    for (uint64_t done = 0; done < b.count;) {
      // The last read of a block is cut to what is left, so 20 rows at 8 a read go as 8, 8 and 4
      // and none of the next chromosome's rows slip in.
      const uint64_t rows = std::min(rowsPerRead, b.count - done);
      if (!bed.readRows(buffer.data(), b.first + done, rows)) fail("Unable to read file: " + bedFile);
      fout.write((const char *) buffer.data(), (std::streamsize) (rows * rowBytes));
      done += rows;
    }
    // The flush brings out a write error still hidden in the stream's buffer while the run can
    // still fail.
    if (!fout.flush()) fail("Unable to write file: " + outFile);
    copyFile(famFile, b.output + 1);
  }
}
