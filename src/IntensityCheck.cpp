#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "BedFile.hpp"
#include "BedRow.hpp"
#include "Checks.hpp"
#include "Helpers.hpp"
#include "LinePairs.hpp"
#include "MatrixText.hpp"
#include "RunExit.hpp"
#include "RunRecord.hpp"
#include "SampleQc.hpp"
#include "SnpCounts.hpp"
#include "WorkThreads.hpp"
#include "TableText.hpp"

using namespace std;

// The LRR/theta pass: per variant, read the line pair, tally each genotyping set's clusters and
// missingness, write the set's rows; then the warnings and the per-sample table. The matrix text
// itself (lines, tokens, numbers) is MatrixText's.

namespace {

  // Sums over the samples of one genotyping set at one variant, per genotype class g;
  // X is theta, Y is LRR. Signed counts: an empty class must give cnt - 1 = -1.
  struct ClusterSums {
    int64_t num[3] = {0, 0, 0};
    double sumX[3] = {0, 0, 0};
    double sumY[3] = {0, 0, 0};
    double sumXX[3] = {0, 0, 0};
    double sumXY[3] = {0, 0, 0};
    double sumYY[3] = {0, 0, 0};
  };

  // One genotyping set at one variant.
  struct SetTally {
    ClusterSums clusters;
    uint64 missingLRR = 0, missingTheta = 0, missingGeno = 0, largeLRR = 0;
  };

  // Per-sample counts over all variants, for the sample table.
  struct SampleTally {
    vector<uint64> missingLRR, missingTheta, missingGeno;
    explicit SampleTally(uint64 N) : missingLRR(N), missingTheta(N), missingGeno(N) {}
  };

  // Counts over the whole pass behind the closing warnings.
  struct PassCounters {
    uint64 highMissingLRR = 0, highMissingTheta = 0, highMissingGeno = 0, highLargeLRR = 0;
    uint64 homMinor5 = 0, homMinor5nonMonotonic = 0;
    uint64 thetaNotNan = 0, theta01 = 0;
    void add(const PassCounters &o) {
      highMissingLRR += o.highMissingLRR, highMissingTheta += o.highMissingTheta;
      highMissingGeno += o.highMissingGeno, highLargeLRR += o.highLargeLRR;
      homMinor5 += o.homMinor5, homMinor5nonMonotonic += o.homMinor5nonMonotonic;
      thetaNotNan += o.thetaNotNan, theta01 += o.theta01;
    }
  };

  // Ends the run with the error of the first faulty column; within a column the checks go: LRR
  // short, theta short, LRR invalid, theta invalid, theta out of bounds.
  [[noreturn]] void reportLineFault(uint64 lineNum, const LineScan &lrr, const LineScan &theta, const string &NStr) {
    auto rank = [](const LineScan &scan, bool isTheta) {
      switch (scan.fault) {
      case LineFault::Short: return isTheta ? 1 : 0;
      case LineFault::Invalid: return isTheta ? 3 : 2;
      default: return 4;
      }
    };
    const bool thetaFirst = theta.done < lrr.done || (theta.done == lrr.done && rank(theta, true) < rank(lrr, false));
    const LineScan &scan = thetaFirst ? theta : lrr;
    const string prefix = string(thetaFirst ? "theta" : "LRR") + " file line " + to_string(lineNum);
    switch (scan.fault) {
    case LineFault::Short:
      errorExit(prefix + " only contains " + to_string(scan.done) + " tokens; expected " + NStr);
    case LineFault::Invalid:
      errorExit(prefix + " has invalid entry in column " + to_string(scan.done + 1) + ": " +
                string(scan.tokBegin, scan.tokEnd));
    default:
      errorExit(prefix + " has out-of-bounds entry in column " + to_string(scan.done + 1) + ": " +
                string(scan.tokBegin, scan.tokEnd));
    }
  }

  // Ends the run with variant m's fault, as the reads and checks meet them: a missing or
  // damaged line, then column by column, then surplus entries, then its .bed row.
  [[noreturn]] void reportPairFault(const LinePair &p, LinePairReader &reader, uint64 m, const string &NStr,
                                    BedFile &bed, uchar *bedRow) {
    const uint64 M = bed.variants(), N = bed.samples();
    // The readers' helpers are stopped and joined first: one that met the end of its input may
    // have finished long before its turn came.
    reader.close();
    switch (p.read) {
    case PairRead::LrrFailed: utilError(reader.lrrFailure());
    case PairRead::LrrMissing: errorExit("LRR file only contains " + to_string(m) + " lines; expected " + to_string(M));
    case PairRead::ThetaFailed: utilError(reader.thetaFailure());
    case PairRead::ThetaMissing:
      errorExit("theta file only contains " + to_string(m) + " lines; expected " + to_string(M));
    case PairRead::Read: break;
    }
    if (p.lrrScan.done < N || p.thetaScan.done < N) reportLineFault(m + 1, p.lrrScan, p.thetaScan, NStr);
    if (p.lrrMore) errorExit("LRR file line " + to_string(m + 1) + " contains more than " + NStr + " tokens");
    if (p.thetaMore) errorExit("theta file line " + to_string(m + 1) + " contains more than " + NStr + " tokens");
    // The row's read failed at the end of the file: read again, it fails again, with the
    // message of the row reader.
    bed.nextRow(bedRow, m);
    errorExit("bed file row " + to_string(m + 1) + " could not be read");
  }

  // Adds one variant's samples to their sets' tallies; returns the number of missing theta
  // values. In sample order: the sums are doubles.
  uint64 tallySets(const LinePair &v, const vector<int> &famIndToGenotypingSet, uint64 N, vector<SetTally> &sets) {
    uint64 thetaMissing = 0;
    const double *lrrs = v.lrrVals.data(), *thetas = v.thetaVals.data();
    const uchar *genos = v.genos.data();
    for (uint64 n = 0; n < N; n++) {
      const double lrr = lrrs[n], theta = thetas[n];
      SetTally &set = sets[famIndToGenotypingSet[n]];
      const int g = genos[n];
      // Missing values are rare: one predictable test for all three. Theta is never infinite,
      // so the sum is NaN exactly when one of the two is.
      if (__builtin_expect(std::isnan(lrr + theta) || g > 2, 0)) {
        if (std::isnan(lrr)) set.missingLRR++;
        if (std::isnan(theta)) {
          set.missingTheta++;
          thetaMissing++;
        }
        if (g > 2) set.missingGeno++;
        if (std::fabs(lrr) > 2) set.largeLRR++; // false for NaN
        continue;
      }
      if (std::fabs(lrr) > 2) set.largeLRR++;
      ClusterSums &cs = set.clusters;
      cs.num[g]++;
      cs.sumX[g] += theta;
      cs.sumY[g] += lrr;
      cs.sumXX[g] += sq(theta);
      cs.sumXY[g] += lrr * theta;
      cs.sumYY[g] += sq(lrr);
    }
    return thetaMissing;
  }

  // Adds one variant to the counts and LRR sums of the samples [lo, hi): each sample's own, so
  // ranges apart may be added at once; the LRR sums are doubles, added in variant order.
  void tallySamples(const LinePair &v, uint64 lo, uint64 hi, SampleTally &samples, LrrSums *lrrSums) {
    const double *lrrs = v.lrrVals.data(), *thetas = v.thetaVals.data();
    const uchar *genos = v.genos.data();
    for (uint64 n = lo; n < hi; n++) {
      const double lrr = lrrs[n];
      if (__builtin_expect(std::isnan(lrr), 0))
        samples.missingLRR[n]++;
      else {
        lrrSums[n].n++;
        lrrSums[n].sum += lrr;
        lrrSums[n].sumSq += lrr * lrr;
      }
      samples.missingTheta[n] += std::isnan(thetas[n]);
      samples.missingGeno[n] += genos[n] > 2;
    }
  }

  // The six statistics of each genotype class.
  void appendClusterStats(string &row, const ClusterSums &cs) {
    for (int g = 0; g < 3; g++) {
      // No guards: small classes give NaN or infinities, which is what the table should show.
      const int64_t cnt = cs.num[g];
      const double muTheta = cs.sumX[g] / cnt;
      const double muLRR = cs.sumY[g] / cnt;
      const double stdTheta = sqrt((cs.sumXX[g] - muTheta * cs.sumX[g]) / (cnt - 1));
      const double stdLRR = sqrt((cs.sumYY[g] - muLRR * cs.sumY[g]) / (cnt - 1));
      const double rho = (cs.sumXY[g] - muLRR * cs.sumX[g]) / ((cnt - 1) * stdTheta * stdLRR);
      row.append("\t");
      TableText::appendInt(row, cnt);
      for (double x : {muTheta, muLRR, stdTheta, stdLRR, rho}) {
        row.append("\t");
        TableText::appendDouble(row, x);
      }
    }
  }

  // The variant's row for each set, appended to text, and the counts of its warnings.
  void writeVariantRows(string &text, string &row, const string &snpStr,
                        const vector<string> &genotypingSetNames, const vector<double> &setSizes,
                        const vector<SetTally> &sets, PassCounters &ctr) {
    for (size_t s = 0; s < sets.size(); s++) {
      const SetTally &set = sets[s];
      const ClusterSums &cs = set.clusters;
      row.assign(snpStr).append("\t").append(genotypingSetNames[s]);
      appendClusterStats(row, cs);
      const double fracMissLRR = set.missingLRR / setSizes[s];
      const double fracMissTheta = set.missingTheta / setSizes[s];
      const double fracMissGeno = set.missingGeno / setSizes[s];
      const double fracLargeLRR = set.largeLRR / setSizes[s];
      for (double x : {fracMissLRR, fracMissTheta, fracMissGeno, fracLargeLRR}) {
        row.append("\t");
        TableText::appendDouble(row, x);
      }
      // No flush per row: the compressed bytes are the same, the flush through the chain is only cost.
      row.append("\n");
      text.append(row);

      if (cs.num[0] > 4 && cs.num[1] > 4 && cs.num[2] > 4) {
        ctr.homMinor5++;
        double muX[3];
        for (int g = 0; g < 3; g++) muX[g] = cs.sumX[g] / cs.num[g];
        // Equal neighbouring means count as in order.
        if ((muX[2] - muX[1]) * (muX[1] - muX[0]) < 0) ctr.homMinor5nonMonotonic++;
      }
      // All missing (fraction 1) is a set without data there, not high missingness.
      ctr.highMissingLRR += inRange(fracMissLRR, 0.1, 0.999999);
      ctr.highMissingTheta += inRange(fracMissTheta, 0.1, 0.999999);
      ctr.highMissingGeno += inRange(fracMissGeno, 0.1, 0.999999);
      ctr.highLargeLRR += inRange(fracLargeLRR, 0.01, 1);
    }
  }

  void printPassWarnings(const PassCounters &ctr, uint64 M, uint64 S) {
    const uint64 pairs = M * S;
    if (ctr.homMinor5nonMonotonic > 0)
      cout << "WARNING: " << ctr.homMinor5nonMonotonic << " of " << ctr.homMinor5
           << " clusters with hom-minor count >= 5 have non-monotonic theta values" << endl;
    if (ctr.highMissingLRR > 0)
      cout << "WARNING: " << ctr.highMissingLRR << " of " << pairs
           << " SNP x genotypingSet pairs have high LRR missingness >=0.1 and <1" << endl;
    if (ctr.highMissingTheta > 0)
      cout << "WARNING: " << ctr.highMissingTheta << " of " << pairs
           << " SNP x genotypingSet pairs have high theta missingness >=0.1 and <1" << endl;
    if (ctr.highMissingGeno > 0)
      cout << "WARNING: " << ctr.highMissingGeno << " of " << pairs
           << " SNP x genotypingSet pairs have high genotype missingness >=0.1 and <1" << endl;
    if (ctr.highLargeLRR > 0)
      cout << "WARNING: " << ctr.highLargeLRR << " of " << pairs
           << " SNP x genotypingSet pairs have >1% frequency of |LRR|>2" << endl;
    // With no theta value present there is no share to report.
    if (ctr.thetaNotNan > 0 && (double) ctr.theta01 >= (double) ctr.thetaNotNan * 0.001)
      cout << "WARNING: " << (double) ctr.theta01 / (double) ctr.thetaNotNan << " of theta values are 0 or 1" << endl;
  }

  void openSnpStats(FileUtils::AutoGzOfstream &foutSnpStats, const string &file) {
    foutSnpStats.openOrExit(file, std::ios::out);
    foutSnpStats << TableColumns::snpStatsHeader() << endl;
  }

  // The text of count / M, formatted once for each of the small counts nearly every sample has
  // rather than once per sample and column: the same division and formatting, so the same text.
  class FractionText {
  public:
    explicit FractionText(uint64 M) : M(M), known(std::min<uint64>(M + 1, 1024)) {}
    void append(string &row, uint64 count) {
      if (count >= known.size()) return TableText::appendDouble(row, (double) count / (double) M);
      string &text = known[count]; // never empty once formatted
      if (text.empty()) TableText::appendDouble(text, (double) count / (double) M);
      row.append(text);
    }

  private:
    const uint64 M;
    vector<string> known;
  };

  void writeSampleStats(const string &sampleStatsFile, const SampleTally &samples, const IdKeys &IDpairs,
                        uint64 M, uint64 N) {
    FileUtils::AutoGzOfstream fout;
    fout.openOrExit(sampleStatsFile, std::ios::out);
    fout << TableColumns::header(TableColumns::sampleStats) << endl;
    uint64 highMissLRR = 0, highMissTheta = 0, highMissGeno = 0;
    double tenth = 0.1 * (double) M;
    string row;
    FractionText fractions(M);
    for (uint64 n = 0; n < N; n++) {
      // Strict: a sample missing exactly a tenth is not counted.
      highMissLRR += (double) samples.missingLRR[n] > tenth;
      highMissTheta += (double) samples.missingTheta[n] > tenth;
      highMissGeno += (double) samples.missingGeno[n] > tenth;
      row.assign(IDpairs[n]);
      for (const vector<uint64> *missing : {&samples.missingLRR, &samples.missingTheta, &samples.missingGeno}) {
        row.append("\t");
        fractions.append(row, (*missing)[n]);
      }
      row.append("\n");
      fout << row;
    }
    fout.close();

    if (highMissLRR) cout << "WARNING: " << highMissLRR << " samples have >0.1 missing LRR " << endl;
    if (highMissTheta) cout << "WARNING: " << highMissTheta << " samples have >0.1 missing theta " << endl;
    if (highMissGeno) cout << "WARNING: " << highMissGeno << " samples have >0.1 missing genotypes " << endl;
    cout << endl << endl;
  }

}

void checkLRRtheta(CohortContext &c, const char *lrrFile, const char *thetaFile) {
  const vector<string> &genotypingSetNames = c.genotypingSetNames, &snpStrs = c.snpStrs;
  const vector<int> &famIndToGenotypingSet = c.famIndToGenotypingSet;
  const uint64 M = c.bed.variants(), N = c.bed.samples();
  cout << "====> Checking LRR and theta files: " << lrrFile << " " << thetaFile << endl;
  cout << endl;

  const uint64 S = genotypingSetNames.size();
  vector<double> setSizes(S);
  for (uint64 n = 0; n < N; n++) setSizes[famIndToGenotypingSet[n]] += 1;

  FileUtils::AutoGzIfstream finLRR, finTheta;
  finLRR.openOrExit(lrrFile, std::ios::in);
  finTheta.openOrExit(thetaFile, std::ios::in);
  FileUtils::AutoGzOfstream foutSnpStats;
  openSnpStats(foutSnpStats, c.out.snpStats());
  SnpCounts counts(runRecordKept(), c.out.snpCounts());

  const string NStr = to_string(N);
  LinePairReader reader(finLRR, finTheta, c.bed);
  SampleTally samples(N);
  PassCounters ctr;

  // A batch of variants at a time: read in order, converted and tallied per variant on every
  // thread, added to the samples' sums by sample ranges on every thread, written in order. The
  // first fault ends the run after the variants before it, as a single thread meets it.
  WorkThreads::Crew crew(WorkThreads::count() - 1);
  const uint64 threads = (uint64) crew.size();
  const uint64 batch = std::max<uint64>(threads, std::min<uint64>(64, (8 << 20) / (17 * N + 1)));
  // A batch's rows read ahead while the batch before is converted and summed.
  finLRR.readAhead(batch * MatrixLines::rowBytesFor(N));
  finTheta.readAhead(batch * MatrixLines::rowBytesFor(N));
  vector<LinePair> pairs;
  for (uint64 j = 0; j < std::min(batch, M); j++) pairs.emplace_back(N);
  vector<vector<SetTally>> sets(pairs.size());
  vector<PassCounters> counters(pairs.size());
  vector<string> rows(pairs.size()); // each variant's rows of the table
  vector<IntensityQc::VariantPlan> plans(pairs.size());
  // One sample range per thread, always on that thread, its sums in that core's cache; whole
  // cache lines of every column.
  const uint64 rangeSize = std::max<uint64>(64, (N / threads + 63) / 64 * 64);
  for (uint64 m0 = 0; m0 < M; m0 += pairs.size()) {
    const uint64 wanted = std::min<uint64>(pairs.size(), M - m0);
    const uint64 got = reader.read(pairs, wanted);
    crew.run(got, [&](size_t j) {
      LinePair &p = pairs[j];
      if (p.read != PairRead::Read) return;
      reader.convert(p);
      if (!p.sound(N)) return;
      sets[j].assign(S, SetTally());
      counters[j] = PassCounters();
      counters[j].theta01 = p.theta01;
      counters[j].thetaNotNan = N - tallySets(p, famIndToGenotypingSet, N, sets[j]);
      thread_local string row;
      rows[j].clear();
      writeVariantRows(rows[j], row, snpStrs[m0 + j], genotypingSetNames, setSizes, sets[j], counters[j]);
    });
    uint64 sound = 0;
    while (sound < got && pairs[sound].sound(N)) sound++;
    // BAF needs the variant's cluster means, so it comes after the tally, from the rows in memory.
    for (uint64 j = 0; j < sound; j++) {
      for (uint64 s = 0; s < S; s++) c.qc.intensity.setClusters(s, sets[j][s].clusters.num, sets[j][s].clusters.sumX);
      c.qc.intensity.planVariant(m0 + j, plans[j]);
    }
    crew.runOnEach([&](size_t r) {
      const uint64 lo = std::min(N, r * rangeSize), hi = std::min(N, lo + rangeSize);
      for (uint64 j = 0; j < sound; j++) {
        const LinePair &p = pairs[j];
        tallySamples(p, lo, hi, samples, c.qc.lrr.data());
        c.qc.intensity.addSamples(plans[j], lo, hi, p.lrrVals.data(), p.thetaVals.data(), p.genos.data(),
                                  famIndToGenotypingSet);
      }
    });
    for (uint64 j = 0; j < got; j++) {
      const uint64 m = m0 + j;
      if ((m + 1) % 100 == 0) cout << "." << flush;
      if (j == sound) reportPairFault(pairs[j], reader, m, NStr, c.bed, pairs[j].bedRow.data());
      ctr.add(counters[j]);
      foutSnpStats << rows[j];
      if (j < sound) counts.add(snpStrs[m], genotypingSetNames, setSizes, sets[j]);
    }
  }
  cout << endl;

  // Only white space may follow the last variant's line.
  if (reader.lrrMoreWords()) errorExit("LRR file contains more than " + to_string(M) + " lines");
  if (reader.thetaMoreWords()) errorExit("theta file contains more than " + to_string(M) + " lines");

  finLRR.close();
  finTheta.close();
  foutSnpStats.close();
  counts.close();

  printPassWarnings(ctr, M, S);
  writeSampleStats(c.out.sampleStats(), samples, c.IDpairs, M, N);
}
