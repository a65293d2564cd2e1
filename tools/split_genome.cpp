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

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FileUtils.hpp"
#include "RunExit.hpp"

using FileUtils::AutoGzIfstream;
using FileUtils::AutoGzOfstream;

namespace {

  // Outputs written so far, removed when the run ends early (here or in the stream layer):
  // a refused input leaves no per-chromosome file that looks usable.
  std::vector<std::string> written;
  bool succeeded = false;

  void removeUnfinished() {
    if (!succeeded)
      for (const std::string &f : written) std::remove(f.c_str());
  }

  [[noreturn]] void fail(const std::string &message) {
    std::cerr << "ERROR: " << message << std::endl;
    endRun(1);
  }

  void usage() {
    std::cout << "Usage: split_genome plink BFILE OUT_TEMPLATE [options]\n"
              << "       split_genome matrix BIM MATRIX OUT_TEMPLATE [options]\n"
              << "Splits genome-wide inputs of check_inputs by chromosome (column 1 of the .bim),\n"
              << "whose variants must form one block of lines per chromosome. OUT_TEMPLATE holds\n"
              << "{chrom}; plink writes OUT_TEMPLATE.bim/.bed/.fam, matrix writes OUT_TEMPLATE\n"
              << "(gzip-compressed when it ends in .gz). The matrix needs one row per .bim line.\n"
              << "Options:\n"
              << "  --chrom C        write chromosome C only (repeatable; default every chromosome)\n"
              << "  --centimorgans   plink: column 3 of the .bim is in centimorgans; divide it by 100\n";
  }

  struct Block {
    std::string chrom;
    uint64_t first, count; // 0-based first .bim line and number of lines
    bool wanted;
  };

  // A token of a .bim line: fields are separated by blanks and tabs.
  bool isBlank(char c) { return c == ' ' || c == '\t'; }

  // Start and length of the k-th token (0-based); length 0 when the line has fewer.
  std::pair<size_t, size_t> tokenSpan(const std::string &line, int k) {
    size_t i = 0;
    for (;;) {
      while (i < line.size() && isBlank(line[i])) i++;
      size_t start = i;
      while (i < line.size() && !isBlank(line[i])) i++;
      if (k-- == 0 || start == i) return {start, i - start};
    }
  }

  // Safe as part of a file name: no directory parts, nothing hidden.
  bool usableName(const std::string &chrom) {
    return !chrom.empty() && chrom[0] != '.' && chrom.find('/') == std::string::npos &&
           chrom.find('\r') == std::string::npos;
  }

  std::string instantiate(const std::string &templ, const std::string &chrom) {
    const std::string key = "{chrom}";
    std::string out = templ;
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + chrom.size()))
      out.replace(at, key.size(), chrom);
    return out;
  }

  // Chromosome blocks of a .bim, in file order. Refuses a chromosome that comes back after
  // another one began: its rows could not be cut out of the matrices in one pass.
  std::vector<Block> readBlocks(const std::string &bimFile, const std::vector<std::string> &wanted) {
    std::vector<Block> blocks;
    std::map<std::string, size_t> blockOf;
    AutoGzIfstream fin;
    fin.openOrExit(bimFile);
    std::string line;
    uint64_t lineNo = 0;
    while (getline(fin, line)) {
      lineNo++;
      auto span = tokenSpan(line, 0);
      std::string chrom = line.substr(span.first, span.second);
      if (!blocks.empty() && blocks.back().chrom == chrom) {
        blocks.back().count++;
        continue;
      }
      if (chrom.empty()) fail("line " + std::to_string(lineNo) + " of " + bimFile + " has no chromosome (column 1)");
      auto seen = blockOf.find(chrom);
      if (seen != blockOf.end()) {
        const Block &b = blocks[seen->second];
        fail("chromosomes of " + bimFile + " are not contiguous: chromosome " + chrom + " (lines " +
             std::to_string(b.first + 1) + "-" + std::to_string(b.first + b.count) + ") appears again in line " +
             std::to_string(lineNo) + " after chromosome " + blocks.back().chrom + "; sort the fileset by chromosome");
      }
      if (!usableName(chrom))
        fail("chromosome name \"" + chrom + "\" in line " + std::to_string(lineNo) + " of " + bimFile +
             " cannot be part of a file name");
      blockOf[chrom] = blocks.size();
      blocks.push_back({chrom, lineNo - 1, 1, wanted.empty()});
    }
    fin.close();
    for (const std::string &c : wanted) {
      auto b = blockOf.find(c);
      if (b == blockOf.end()) fail("chromosome " + c + " is not in " + bimFile);
      blocks[b->second].wanted = true;
    }
    return blocks;
  }

  uint64_t lineTotal(const std::vector<Block> &blocks) {
    return blocks.empty() ? 0 : blocks.back().first + blocks.back().count;
  }

  void finish(AutoGzOfstream &out, const std::string &file) {
    if (!out) fail("Unable to write file: " + file);
    out.close();
  }

  // Column 3 in Morgans from centimorgans, as decimal text: the point moves two places, so
  // the result reads as the exact value over 100 (no binary rounding in between). Text that
  // is no plain number is left as it is, for check_inputs to judge.
  std::string centimorgansToMorgans(const std::string &cm) {
    size_t i = 0;
    std::string sign;
    if (i < cm.size() && (cm[i] == '-' || cm[i] == '+')) sign = cm[i++];
    size_t intStart = i;
    while (i < cm.size() && isdigit((unsigned char) cm[i])) i++;
    std::string intPart = cm.substr(intStart, i - intStart), fracPart;
    if (i < cm.size() && cm[i] == '.') {
      size_t fracStart = ++i;
      while (i < cm.size() && isdigit((unsigned char) cm[i])) i++;
      fracPart = cm.substr(fracStart, i - fracStart);
    }
    if (intPart.empty() && fracPart.empty()) return cm;
    if (i < cm.size()) {
      // Scientific notation: the exponent takes the division.
      if (cm[i] != 'e' && cm[i] != 'E') return cm;
      char *end = nullptr;
      long e = std::strtol(cm.c_str() + i + 1, &end, 10);
      if (end == cm.c_str() + i + 1 || *end != '\0' || e < -100000 || e > 100000) return cm;
      return cm.substr(0, i + 1) + std::to_string(e - 2);
    }
    if (intPart.size() < 3) intPart.insert(0, 3 - intPart.size(), '0');
    std::string morganInt = intPart.substr(0, intPart.size() - 2);
    size_t nonZero = morganInt.find_first_not_of('0');
    morganInt = nonZero == std::string::npos ? "0" : morganInt.substr(nonZero);
    return sign + morganInt + "." + intPart.substr(intPart.size() - 2) + fracPart;
  }

  std::string withCentimorgansConverted(const std::string &line) {
    auto span = tokenSpan(line, 2);
    if (span.second == 0) return line;
    return line.substr(0, span.first) + centimorgansToMorgans(line.substr(span.first, span.second)) +
           line.substr(span.first + span.second);
  }

  void splitBim(const std::string &bimFile, const std::vector<Block> &blocks, const std::string &outTemplate,
                bool centimorgans) {
    AutoGzIfstream fin;
    fin.openOrExit(bimFile);
    std::string line;
    for (const Block &b : blocks) {
      AutoGzOfstream fout;
      std::string outFile = instantiate(outTemplate, b.chrom) + ".bim";
      if (b.wanted) {
        written.push_back(outFile);
        fout.openOrExit(outFile);
      }
      for (uint64_t k = 0; k < b.count; k++) {
        getline(fin, line);
        if (b.wanted) fout << (centimorgans ? withCentimorgansConverted(line) : line) << '\n';
      }
      if (b.wanted) finish(fout, outFile);
    }
    fin.close();
  }

  void copyFile(const std::string &from, const std::string &to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) fail("Unable to open file: " + from);
    written.push_back(to);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) fail("Unable to open file: " + to);
    out << in.rdbuf();
    if (!out.flush()) fail("Unable to write file: " + to);
  }

  // The .bed header and each chromosome's rows; the size must match the .fam and .bim.
  void splitBed(const std::string &bfile, const std::vector<Block> &blocks, const std::string &outTemplate) {
    const std::string bedFile = bfile + ".bed", famFile = bfile + ".fam";
    const uint64_t samples = (uint64_t) AutoGzIfstream::lineCount(famFile);
    const uint64_t rowBytes = (samples + 3) / 4, variants = lineTotal(blocks);
    std::ifstream fin(bedFile, std::ios::binary);
    if (!fin) fail("Unable to open file: " + bedFile);
    fin.seekg(0, std::ios::end);
    const uint64_t size = (uint64_t) fin.tellg();
    fin.seekg(0);
    char header[3] = {0, 0, 0};
    fin.read(header, 3);
    if (size != 3 + rowBytes * variants)
      fail(bedFile + " has " + std::to_string(size) + " bytes; " + std::to_string(variants) + " variants of " +
           std::to_string(samples) + " samples (" + std::to_string(rowBytes) + " bytes a row) need " +
           std::to_string(3 + rowBytes * variants));
    if (header[0] != 0x6c || header[1] != 0x1b || header[2] != 0x01)
      fail(bedFile + " does not begin with the 3 bytes of a variant-major PLINK .bed file");

    // Whole rows, about 1 MiB at a time.
    const uint64_t rowsPerRead = std::max<uint64_t>(1, (1 << 20) / std::max<uint64_t>(rowBytes, 1));
    std::vector<char> buffer(rowsPerRead * rowBytes);
    for (const Block &b : blocks) {
      if (!b.wanted) {
        fin.seekg((std::streamoff) (b.count * rowBytes), std::ios::cur);
        continue;
      }
      std::string outFile = instantiate(outTemplate, b.chrom) + ".bed";
      written.push_back(outFile);
      std::ofstream fout(outFile, std::ios::binary | std::ios::trunc);
      if (!fout) fail("Unable to open file: " + outFile);
      fout.write(header, 3);
      for (uint64_t done = 0; done < b.count;) {
        uint64_t rows = std::min(rowsPerRead, b.count - done);
        if (!fin.read(buffer.data(), (std::streamsize) (rows * rowBytes))) fail("Unable to read file: " + bedFile);
        fout.write(buffer.data(), (std::streamsize) (rows * rowBytes));
        done += rows;
      }
      if (!fout.flush()) fail("Unable to write file: " + outFile);
      copyFile(famFile, instantiate(outTemplate, b.chrom) + ".fam");
    }
  }

  // One pass over the matrix: rows go to their chromosome's file, line ends and all.
  void splitMatrix(const std::string &bimFile, const std::string &matrixFile, const std::vector<Block> &blocks,
                   const std::string &outTemplate) {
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
        outFile = instantiate(outTemplate, blocks[b].chrom);
        written.push_back(outFile);
        fout.reset(new AutoGzOfstream);
        fout->openOrExit(outFile);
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
    if (row != expected)
      fail(matrixFile + " has " + std::to_string(row) + " rows; " + bimFile + " has " + std::to_string(expected) +
           " lines, one per variant, and every line needs its row");
  }

} // namespace

int main(int argc, char **argv) {
  std::atexit(removeUnfinished);
  std::vector<std::string> positional, wanted;
  bool centimorgans = false;
  for (int a = 1; a < argc; a++) {
    std::string arg = argv[a];
    if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else if (arg == "--centimorgans") centimorgans = true;
    else if (arg == "--chrom" && a + 1 < argc) wanted.push_back(argv[++a]);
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

  const std::string bimFile = plink ? positional[1] + ".bim" : positional[1];
  const std::vector<Block> blocks = readBlocks(bimFile, wanted);
  if (plink) {
    splitBed(positional[1], blocks, outTemplate);
    splitBim(bimFile, blocks, outTemplate, centimorgans);
  } else
    splitMatrix(bimFile, positional[2], blocks, outTemplate);
  succeeded = true;
  return 0;
}
