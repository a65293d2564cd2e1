// The genome-wide splitter, both modes. Input: one byte of flags (bit 0: matrix, else plink;
// bit 1: --centimorgans; bit 2: --chrom with the first section as its value), then sections
// separated by '|', the last taking the rest: the .bim, then the .fam and the .bed (plink) or
// the matrix. Inputs and outputs share one directory, so a chromosome named like an input
// ("g" in plink mode, "m.txt" in matrix mode) leads an output onto it.
//
// Whatever the outcome, the inputs are unchanged and nothing is written but the outputs; a
// run that fails leaves nothing of them; one that completes has split the rows without
// losing or repeating one.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "FuzzSupport.hpp"
#include "Splitter.hpp"

using namespace fuzzsupport;

namespace {

  const std::string &splitDir() {
    static const std::string dir = [] {
      std::string d = scratchFile("split");
      if (mkdir(d.c_str(), 0755) != 0) abort();
      return d;
    }();
    return dir;
  }

  // Every file of the directory and its bytes.
  std::map<std::string, std::string> listing() {
    std::map<std::string, std::string> files;
    DIR *d = opendir(splitDir().c_str());
    if (d == NULL) abort();
    while (const dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::ifstream in(splitDir() + "/" + name, std::ios::binary);
      files[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    closedir(d);
    return files;
  }

  void clear() {
    for (const auto &f : listing())
      if (unlink((splitDir() + "/" + f.first).c_str()) != 0) abort();
  }

  // The next section: up to the next '|', or the rest when it is the last.
  std::string take(const uint8_t *&data, size_t &size, bool last) {
    const uint8_t *bar = last ? NULL : (const uint8_t *) memchr(data, '|', size);
    const size_t n = bar ? bar - data : size;
    std::string s((const char *) data, n);
    data += bar ? n + 1 : n;
    size -= bar ? n + 1 : n;
    return s;
  }

  std::string write(const std::string &name, const std::string &bytes) {
    writeBytes(splitDir() + "/" + name, (const uint8_t *) bytes.data(), bytes.size());
    return name;
  }

  bool endsWith(const std::string &s, const std::string &end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
  }

}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quietConsole();
  splitDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  data++, size--;
  const bool matrix = flags & 1, centimorgans = flags & 2, oneChrom = flags & 4;
  clear();

  std::vector<std::string> args{matrix ? "matrix" : "plink"};
  std::string chrom = oneChrom ? take(data, size, false) : "";
  const std::string bim = take(data, size, false);
  std::string fam, bed, matrixName;
  if (matrix) {
    // Plain or gzip (its name then ends in .gz), damaged as FuzzSupport damages it.
    const std::string text = take(data, size, true);
    const std::string path = writeTextInput("split/m.txt", (const uint8_t *) text.data(), text.size());
    matrixName = path.substr(path.rfind('/') + 1);
    args.push_back(write("g.bim", bim));
    args.push_back(matrixName);
  } else {
    fam = take(data, size, false);
    bed = take(data, size, true);
    write("g.bim", bim);
    write("g.fam", fam);
    write("g.bed", bed);
    args.push_back("g");
  }
  const std::map<std::string, std::string> inputs = listing();
  args.push_back("{chrom}");
  if (centimorgans) args.push_back("--centimorgans");
  if (oneChrom) args.insert(args.end(), {"--chrom", chrom});

  // The splitter's names are relative to the directory it works in.
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == NULL || chdir(splitDir().c_str()) != 0) abort();
  const int status = runCheck([&] { splitter::run(args); });
  if (chdir(cwd) != 0) abort();

  std::map<std::string, std::string> outputs = listing();
  for (const auto &in : inputs) {
    auto now = outputs.find(in.first);
    if (now == outputs.end() || now->second != in.second) abort(); // an input lost or changed
    outputs.erase(now);
  }
  if (status != 0) {
    if (!outputs.empty()) abort(); // a failed run left files
    return 0;
  }
  if (oneChrom) return 0;
  // Every row in exactly one output: the sizes add up.
  size_t total = 0, beds = 0;
  for (const auto &out : outputs) {
    if (matrix) total += out.second.size();
    else if (endsWith(out.first, ".bed")) total += out.second.size() - 3, beds++;
    else if (endsWith(out.first, ".fam") && out.second != fam) abort();
  }
  if (matrix) {
    // Outputs named .gz are compressed; a .gz matrix was.
    bool gz = matrixName != "m.txt";
    for (const auto &out : outputs) gz = gz || endsWith(out.first, ".gz");
    if (!gz && total != inputs.at("m.txt").size()) abort();
  } else if (total + 3 != bed.size() || beds * 3 != outputs.size()) {
    abort();
  }
  return 0;
}
