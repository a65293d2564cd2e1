/*
 * Turns the first column of a .bim into the list of chromosome blocks that the later passes cut
 * by. One read of the file extends the last block or opens a new one, and a map from name to block
 * index catches a name that returns and later resolves the requested names. Names are vetted when
 * their block opens, since they become part of output file names.
 */
#include <algorithm>
#include <cstdio>
#include <map>

#include "SplitJobs.hpp"
#include "Tokens.hpp"

using FileUtils::AutoGzIfstream;

namespace {

  // Safe as part of a file name: no directory parts, nothing hidden.
  bool usableName(const std::string &chrom) {
    return !chrom.empty() && chrom[0] != '.' && chrom.find('/') == std::string::npos;
  }

  // A NUL would cut the file name short (several chromosomes into one file); the other
  // control characters make names no one can type or see.
  bool isControl(char c) { return (unsigned char) c < 0x20 || c == 0x7f; }

  std::string printable(const std::string &name) {
    std::string out;
    for (char c : name) {
      if (!isControl(c)) {
        out += c;
        continue;
      }
      // Room for the backslash, the x, two hex digits and the closing NUL; the cast through
      // unsigned char keeps a negative char to two digits.
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", (unsigned) (unsigned char) c);
      out += hex;
    }
    return out;
  }

  // Column 1, a word as check_inputs reads it, so that the blocks are its chromosomes.
  std::string firstWord(const std::string &line) {
    const char *p = line.data(), *tokBegin, *tokEnd;
    if (!nextToken(p, p + line.size(), tokBegin, tokEnd)) return std::string();
    return std::string(tokBegin, tokEnd - tokBegin);
  }

}

std::vector<splitter::Block> splitter::readBlocks(const std::string &bimFile, const std::vector<std::string> &wanted) {
  std::vector<Block> blocks;
  std::map<std::string, size_t> blockOf;
  AutoGzIfstream fin;
  fin.openOrExit(bimFile);
  std::string line;
  uint64_t lineNo = 0;
  while (getline(fin, line)) {
    lineNo++;
    const std::string chrom = firstWord(line);
    // An empty name never matches here, because none is ever stored as a block, so a blank line
    // always reaches the refusal below.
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
    // Tested before usableName so that the message can show the name with its control characters
    // spelled out.
    if (std::any_of(chrom.begin(), chrom.end(), isControl))
      fail("chromosome name \"" + printable(chrom) + "\" in line " + std::to_string(lineNo) + " of " + bimFile +
           " holds a control character and cannot be part of a file name");
    if (!usableName(chrom))
      fail("chromosome name \"" + chrom + "\" in line " + std::to_string(lineNo) + " of " + bimFile +
           " cannot be part of a file name");
    blockOf[chrom] = blocks.size();
    blocks.push_back({chrom, lineNo - 1, 1, wanted.empty(), 0});
  }
  fin.close();
  for (const std::string &c : wanted) {
    auto b = blockOf.find(c);
    if (b == blockOf.end()) fail("chromosome " + c + " is not in " + bimFile);
    // A name requested twice just sets the flag again.
    blocks[b->second].wanted = true;
  }
  return blocks;
}

uint64_t splitter::lineTotal(const std::vector<Block> &blocks) {
  // Blocks leave no gaps, so the end of the last one is the number of lines: 3 + 2 = 5 in the
  // example above.
  return blocks.empty() ? 0 : blocks.back().first + blocks.back().count;
}
