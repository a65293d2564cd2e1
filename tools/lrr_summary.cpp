// lrr_summary: each sample's count, mean and median LRR over the rows of one LRR matrix (the
// genome-wide workflow runs it on chromosome Y's split matrix, which check_inputs does not
// read, for the sex check). One pass over the rows, memory per sample fixed whatever the number
// of rows: the median comes from a histogram of bins of 1/64.
//
//   lrr_summary FAM LRR_MATRIX OUT.tsv
//
// OUT.tsv: FID IID nLRR meanLRR medianLRR, tab-separated, one row per .fam line in its order;
// NA where a sample has no value. Missing entries (NA, nan) and infinite ones are left out.
// OUT.tsv is refused when it is one of the inputs, and written under a temporary name in its
// directory, renamed only once whole: a killed run leaves no partial table that looks whole.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <string>
#include <vector>

#include <unistd.h>

#include "FileUtils.hpp"
#include "MatrixText.hpp"
#include "RunExit.hpp"
#include "RunGuards.hpp"
#include "TableText.hpp"
#include "Tokens.hpp"

namespace {

  // Bins of 1/64 over [LOW, HIGH), one below and one above: the median to within 1/64 wherever
  // half a sample's values lie in the range (no copy of Y sits near -2, one near 0).
  constexpr double LOW = -4, HIGH = 2, PER_UNIT = 64;
  constexpr int INNER = (int) ((HIGH - LOW) * PER_UNIT), BINS = INNER + 2;
  // 16-bit counts keep the histogram at 772 bytes a sample (386 MB at 500,000 samples); Y has a
  // few thousand variants at most.
  constexpr uint64_t MAX_ROWS = UINT16_MAX;

  int binOf(double x) {
    if (x < LOW) return 0;
    if (x >= HIGH) return BINS - 1;
    const int b = 1 + (int) ((x - LOW) * PER_UNIT);
    return b < BINS - 1 ? b : BINS - 2;
  }

  // The value below which half the sample's values lie, interpolated within its bin; the range's
  // end when the half falls outside it.
  double median(const uint16_t *hist, uint64_t n) {
    const double half = (double) n / 2;
    double below = 0;
    for (int b = 0; b < BINS; b++) {
      if (below + hist[b] >= half && hist[b] > 0) {
        if (b == 0) return LOW;
        if (b == BINS - 1) return HIGH;
        return LOW + ((double) (b - 1) + (half - below) / hist[b]) / PER_UNIT;
      }
      below += hist[b];
    }
    return HIGH;
  }

  // OUT's directory and a name of its own there, keeping OUT's ending (a .gz output stays gzip).
  std::string temporaryNameFor(const std::string &file) {
    const size_t slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : file.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    return dir + ".partial-" + std::to_string(getpid()) + "-" + base;
  }

  // Removed at any exit before the rename (a failed write ends the process through utilError).
  std::string pendingPart;
  void removePendingPart() {
    if (!pendingPart.empty()) remove(pendingPart.c_str());
  }

  void appendStat(std::string &row, double x) {
    row.append("\t");
    if (std::isnan(x))
      row.append("NA");
    else
      TableText::appendDouble(row, x);
  }

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "Usage: lrr_summary FAM LRR_MATRIX OUT.tsv\n"
                    "Each sample's nLRR, meanLRR and medianLRR over the matrix's rows (.fam order).\n");
    return 1;
  }
  const std::string famFile = argv[1], matrixFile = argv[2], outFile = argv[3];
  const std::string partFile = temporaryNameFor(outFile);
  refuseOutputsThatAreInputs({outFile, partFile}, {famFile, matrixFile});
  const std::vector<std::pair<std::string, std::string>> ids = FileUtils::readFidIids(famFile);
  const uint64_t N = ids.size();
  if (N == 0) utilError(famFile + ": no samples");

  std::vector<uint64_t> count(N);
  std::vector<double> sum(N);
  std::vector<uint16_t> hist(N * BINS);
  FileUtils::AutoGzIfstream in;
  in.openOrExit(matrixFile);
  std::string line;
  uint64_t rows = 0;
  while (getline(in, line)) {
    if (++rows > MAX_ROWS) utilError(matrixFile + ": more than " + std::to_string(MAX_ROWS) + " rows");
    const char *p = line.c_str(), *end = p + line.size(), *tokBegin, *tokEnd;
    for (uint64_t n = 0; n < N; n++) {
      double x;
      const Entry e = nextEntry(p, end, tokBegin, tokEnd, x);
      if (e == Entry::None)
        utilError(matrixFile + ": line " + std::to_string(rows) + " has " + std::to_string(n) + " entries; " + famFile +
                  " has " + std::to_string(N) + " samples");
      if (e == Entry::Invalid)
        utilError(matrixFile + ": line " + std::to_string(rows) + ": not a number: " + std::string(tokBegin, tokEnd));
      if (!std::isfinite(x)) continue;
      count[n]++;
      sum[n] += x;
      hist[n * BINS + binOf(x)]++;
    }
    double extra;
    if (nextEntry(p, end, tokBegin, tokEnd, extra) != Entry::None)
      utilError(matrixFile + ": line " + std::to_string(rows) + " has more than the " + std::to_string(N) +
                " entries of " + famFile + "'s samples");
  }
  in.close();

  FileUtils::AutoGzOfstream out;
  pendingPart = partFile;
  atexit(removePendingPart);
  out.openOrExit(partFile);
  out << "FID\tIID\tnLRR\tmeanLRR\tmedianLRR\n";
  std::string row;
  for (uint64_t n = 0; n < N; n++) {
    row.assign(ids[n].first).append("\t").append(ids[n].second).append("\t").append(std::to_string(count[n]));
    const bool any = count[n] > 0;
    appendStat(row, any ? sum[n] / (double) count[n] : NAN);
    appendStat(row, any ? median(&hist[n * BINS], count[n]) : NAN);
    row.append("\n");
    out << row;
  }
  out.close();
  if (rename(partFile.c_str(), outFile.c_str()) != 0) utilError("Unable to write " + outFile + ": " + strerror(errno));
  pendingPart.clear();
  return 0;
}
