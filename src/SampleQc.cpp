#include "SampleQc.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "FileUtils.hpp"
#include "TableText.hpp"

using namespace std;

// The genome-wide workflow recombines the sums of several runs with the same formulas
// (workflow/scripts/merge_tables.py): a change here must be made there too.
SampleQcStats sampleQcStats(const SampleQc &qc, uint64 n) {
  const double NaN = numeric_limits<double>::quiet_NaN();
  SampleQcStats s{NaN, NaN, NaN, NaN, NaN};

  const double nLRR = (double) qc.nLRR[n], sumLRR = qc.sumLRR[n];
  if (qc.nLRR[n] > 0) s.meanLRR = sumLRR / nLRR;
  if (qc.nLRR[n] > 1) {
    double var = (qc.sumSqLRR[n] - sumLRR * sumLRR / nLRR) / (nLRR - 1);
    if (var < 0) var = 0; // rounding, when every value is the same
    s.sdLRR = sqrt(var);
  }

  if (qc.nPhased[n] > 0) s.discordPhased = (double) qc.nDiscordPhased[n] / (double) qc.nPhased[n];

  const uint64 nImp = qc.nImputed[n];
  if (nImp > 0) s.meanAbsDiffImputed = (double) qc.sumAbsDiff255[n] / ((double) nImp * 255.0);
  // Exact integers up to the last step: a constant genotype or dosage gives exactly zero.
  const __int128 N = nImp, sG = qc.sumArray[n], sK = qc.sumDosage255[n];
  const __int128 cov = N * qc.sumArrayDosage255[n] - sG * sK;
  const __int128 varG = N * (__int128) qc.sumSqArray[n] - sG * sG;
  const __int128 varK = N * (__int128) qc.sumSqDosage255[n] - sK * sK;
  if (varG > 0 && varK > 0) s.rImputed = (double) cov / sqrt((double) varG * (double) varK);
  return s;
}

namespace {

  // Undefined is NA in this table; everything else as the other tables print it.
  void appendStat(string &row, double x) {
    row.append("\t");
    if (std::isnan(x))
      row.append("NA");
    else
      TableText::appendDouble(row, x);
  }

  // Shortest text that reads back as the same double.
  void appendExact(string &row, double x) {
    char buf[32];
    const to_chars_result r = to_chars(buf, buf + sizeof buf, x);
    row.append("\t").append(buf, r.ptr);
  }

  template <class Int> void appendCount(string &row, Int x) {
    row.append("\t");
    TableText::appendInt(row, x);
  }

}

void writeSampleQc(const string &outPrefix, const IdKeys &IDpairs, const SampleQc &qc) {
  FileUtils::AutoGzOfstream foutQc, foutSums;
  foutQc.openOrExit(outPrefix + ".sample_qc.txt.gz", std::ios::out);
  foutSums.openOrExit(outPrefix + ".sample_qc_sums.txt.gz", std::ios::out);
  foutQc << "FID\tIID\tnLRR\tmeanLRR\tsdLRR\tnPhased\tdiscordPhased\tnImputed\tmeanAbsDiffImputed\trImputed\n";
  foutSums << "FID\tIID\tnLRR\tsumLRR\tsumSqLRR\tnPhased\tnDiscordPhased\tnImputed\tsumAbsDiff255\tsumArray\t"
              "sumSqArray\tsumDosage255\tsumArrayDosage255\tsumSqDosage255\n";
  string row;
  for (uint64 n = 0; n < IDpairs.size(); n++) {
    const SampleQcStats s = sampleQcStats(qc, n);
    row.assign(IDpairs[n]);
    appendCount(row, qc.nLRR[n]);
    appendStat(row, s.meanLRR);
    appendStat(row, s.sdLRR);
    appendCount(row, qc.nPhased[n]);
    appendStat(row, s.discordPhased);
    appendCount(row, qc.nImputed[n]);
    appendStat(row, s.meanAbsDiffImputed);
    appendStat(row, s.rImputed);
    row.append("\n");
    foutQc << row;

    row.assign(IDpairs[n]);
    appendCount(row, qc.nLRR[n]);
    appendExact(row, qc.sumLRR[n]);
    appendExact(row, qc.sumSqLRR[n]);
    for (uint64 x : {qc.nPhased[n], qc.nDiscordPhased[n], qc.nImputed[n], qc.sumAbsDiff255[n], qc.sumArray[n],
                     qc.sumSqArray[n]})
      appendCount(row, x);
    appendCount(row, qc.sumDosage255[n]);
    appendCount(row, qc.sumArrayDosage255[n]);
    appendCount(row, qc.sumSqDosage255[n]);
    row.append("\n");
    foutSums << row;
  }
  foutQc.close();
  foutSums.close();
}
