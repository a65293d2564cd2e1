// Over 400 lines: the outputs' plan (names, refusals, clean-up) and the passes that fill them share
// the block list and the record of files created; apart they would hand both back and forth.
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
// another output, and a run that does not complete removes those it created.

#include "Splitter.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "FileUtils.hpp"
#include "BimText.hpp"
#include "RunExit.hpp"
#include "WorkThreads.hpp"

using FileUtils::AutoGzIfstream;
using FileUtils::AutoGzOfstream;
using FileUtils::GzipLevel;
using splitter::tokenSpan;
using splitter::withCentimorgansConverted;

namespace {

  // The run's outputs, all named before the first is opened, and which of them it has created:
  // what a signal handler removes, without allocating or locking. The flags and C strings are
  // published through the count, which is zero while there is nothing to remove.
  static_assert(ATOMIC_BOOL_LOCK_FREE == 2 && ATOMIC_POINTER_LOCK_FREE == 2, "signal-safe atomics");
  std::vector<std::string> outputs;
  std::vector<const char *> outputNames;
  std::unique_ptr<std::atomic<bool>[]> outputCreated;
  std::atomic<const char *const *> publishedNames{nullptr};
  std::atomic<std::atomic<bool> *> publishedCreated{nullptr};
  std::atomic<size_t> publishedCount{0};

  void publishOutputs() {
    publishedCount = 0;
    outputNames.clear();
    for (const std::string &f : outputs) outputNames.push_back(f.c_str());
    outputCreated.reset(new std::atomic<bool>[outputs.size()]);
    for (size_t i = 0; i < outputs.size(); i++) outputCreated[i] = false;
    publishedNames = outputNames.data();
    publishedCreated = outputCreated.get();
    publishedCount = outputs.size();
  }

  // Marked before the open: a signal in between removes a file about to be truncated anyway.
  void creating(size_t output) { outputCreated[output] = true; }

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
              << "  --centimorgans   plink: column 3 of the .bim is in centimorgans; divide it by 100\n"
              << "  --fast           matrix: compress a .gz output at the fast level (larger, several\n"
              << "                   times quicker to write than the default level)\n"
              << "  --threads N      matrix: N threads at most at work (default 1): a gzip matrix is\n"
              << "                   read ahead and the .gz outputs compressed on helper threads, a\n"
              << "                   bgzip matrix inflated on several; the outputs are the same bytes\n"
              << "                   (more than 64 work as 64)\n";
  }

  struct Block {
    std::string chrom;
    uint64_t first, count; // 0-based first .bim line and number of lines
    bool wanted;
    size_t output; // wanted: its first output (.bed, .fam, .bim of plink; the matrix)
  };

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
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", (unsigned) (unsigned char) c);
      out += hex;
    }
    return out;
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
      blocks[b->second].wanted = true;
    }
    return blocks;
  }

  uint64_t lineTotal(const std::vector<Block> &blocks) {
    return blocks.empty() ? 0 : blocks.back().first + blocks.back().count;
  }

  // Names every output, in a fixed order, before any is opened.
  void planOutputs(std::vector<Block> &blocks, const std::string &outTemplate, bool plink) {
    outputs.clear();
    for (Block &b : blocks) {
      if (!b.wanted) continue;
      b.output = outputs.size();
      const std::string out = instantiate(outTemplate, b.chrom);
      if (plink)
        for (const char *ext : {".bed", ".fam", ".bim"}) outputs.push_back(out + ext);
      else
        outputs.push_back(out);
    }
  }

  // Which file a path leads to: an existing one by device and inode (through symbolic and
  // hard links), else the directory it would be created in, resolved, and its name.
  struct FileKey {
    bool exists;
    dev_t dev;
    ino_t ino;
    std::string created;
    bool operator<(const FileKey &o) const {
      return std::tie(exists, dev, ino, created) < std::tie(o.exists, o.dev, o.ino, o.created);
    }
  };

  FileKey keyOf(std::string path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return {true, st.st_dev, st.st_ino, ""};
    // A link to nothing yet: opening it creates its target.
    for (int hops = 0; hops < 40; hops++) {
      char target[PATH_MAX];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      if (n <= 0 || n == (ssize_t) sizeof target) break;
      const size_t slash = path.rfind('/');
      path = target[0] == '/' || slash == std::string::npos ? std::string(target, n)
                                                              : path.substr(0, slash + 1) + std::string(target, n);
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char *real = realpath(dir.c_str(), nullptr);
    if (real == nullptr) return {false, 0, 0, path}; // no such directory: the open fails on its own
    std::string created = real;
    free(real);
    return {false, 0, 0, (created == "/" ? "" : created) + "/" + name};
  }

  // Before anything is written: an output that is one of the inputs would be truncated while
  // it is read (and then removed as an unfinished output); two outputs that are one file would
  // leave one chromosome under both names.
  void refuseOverlaps(const std::vector<std::string> &inputs) {
    std::vector<std::pair<FileKey, std::string>> inputKeys;
    for (const std::string &in : inputs) {
      struct stat st;
      // An input that cannot be read fails when it is opened, with its own message.
      if (stat(in.c_str(), &st) == 0) inputKeys.push_back({{true, st.st_dev, st.st_ino, ""}, in});
    }
    std::map<FileKey, size_t> outputOf;
    for (size_t i = 0; i < outputs.size(); i++) {
      const FileKey key = keyOf(outputs[i]);
      for (const auto &in : inputKeys)
        if (key.exists && !(key < in.first) && !(in.first < key))
          fail("the output " + outputs[i] + " is the same file as the input " + in.second +
               "; writing it would destroy the input");
      auto seen = outputOf.emplace(key, i);
      if (!seen.second)
        fail("the outputs " + outputs[seen.first->second] + " and " + outputs[i] +
             " are the same file; every chromosome needs a file of its own");
    }
  }

  void finish(AutoGzOfstream &out, const std::string &file) {
    if (!out) fail("Unable to write file: " + file);
    out.close();
  }

  void splitBim(const std::string &bimFile, const std::vector<Block> &blocks, bool centimorgans) {
    AutoGzIfstream fin;
    fin.openOrExit(bimFile);
    std::string line;
    for (const Block &b : blocks) {
      AutoGzOfstream fout;
      if (b.wanted) {
        creating(b.output + 2);
        fout.openOrExit(outputs[b.output + 2]);
      }
      for (uint64_t k = 0; k < b.count; k++) {
        getline(fin, line);
        if (b.wanted) fout << (centimorgans ? withCentimorgansConverted(line) : line) << '\n';
      }
      if (b.wanted) finish(fout, outputs[b.output + 2]);
    }
    fin.close();
  }

  void copyFile(const std::string &from, size_t output) {
    const std::string &to = outputs[output];
    std::ifstream in(from, std::ios::binary);
    if (!in) fail("Unable to open file: " + from);
    creating(output);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) fail("Unable to open file: " + to);
    out << in.rdbuf();
    if (!out.flush()) fail("Unable to write file: " + to);
  }

  // The .bed header and each chromosome's rows; the size must match the .fam and .bim.
  void splitBed(const std::string &bfile, const std::vector<Block> &blocks) {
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
      const std::string &outFile = outputs[b.output];
      creating(b.output);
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
      copyFile(famFile, b.output + 1);
    }
  }

  // One pass over the matrix: rows go to their chromosome's file, line ends and all.
  void splitMatrix(const std::string &bimFile, const std::string &matrixFile, const std::vector<Block> &blocks,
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
        outFile = outputs[blocks[b].output];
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

} // namespace

void splitter::removeCreatedOutputs() {
  const size_t n = publishedCount;
  if (n == 0) return;
  const char *const *names = publishedNames;
  const std::atomic<bool> *created = publishedCreated;
  for (size_t i = 0; i < n; i++)
    if (created[i]) unlink(names[i]);
}

namespace {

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
    publishedCount = 0;
    throw;
  }
  // Complete: its outputs stay, whatever comes next.
  publishedCount = 0;
  return 0;
}
