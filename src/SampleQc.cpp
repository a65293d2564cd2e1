/*
 * Turns the per-sample sums gathered during the run into statistics and writes them as gzipped
 * tables. writeSampleQc walks the samples in fam index order, has sampleQcStats derive one
 * sample's values, and builds each row in a reused string. An undefined statistic travels as NaN
 * and becomes NA only when appendStat prints it. On request writeSums prints the underlying sums
 * instead of values derived from them, so that runs can be merged without rounding loss.
 */
#include "SampleQc.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "Cohort.hpp"
#include "FileUtils.hpp"
#include "TableText.hpp"

using namespace std;

// The genome-wide workflow recombines the sums of several runs with the same formulas
// (workflow/scripts/merge_tables.py): a change here must be made there too.
double centredCorrelation(const CentredSums &s) {
  // The sums are whole numbers, so zero means exactly no spread, with no tolerance needed;
  // returning here also avoids dividing by zero.
  if (s.sumXX <= 0 || s.sumYY <= 0) return numeric_limits<double>::quiet_NaN();
  // Each factor is converted before multiplying: two sums of 2^40 give 2^80, far past what int64_t
  // holds.
  return (double) s.sumXY / sqrt((double) s.sumXX * (double) s.sumYY);
}

SampleQcStats sampleQcStats(const SampleQc &qc, uint64 n) {
  const double NaN = numeric_limits<double>::quiet_NaN();
  SampleQcStats s{NaN, NaN, NaN, NaN, NaN, NaN};

  const LrrSums &l = qc.lrr[n];
  const double nLRR = (double) l.n, sumLRR = l.sum;
  if (l.n > 0) s.meanLRR = sumLRR / nLRR;
  if (l.n > 1) {
    // Sample variance from the running sums: for the values 1, 2 and 3, n = 3, sum = 6 and sumSq =
    // 14, so (14 - 36 / 3) / 2 = 1. One value alone would divide by zero, hence the n > 1 guard.
    double var = (l.sumSq - sumLRR * sumLRR / nLRR) / (nLRR - 1);
    if (var < 0) var = 0; // rounding, when every value is the same
    s.sdLRR = sqrt(var);
  }

  const PhasedSums &p = qc.phased[n];
  if (p.n > 0) s.discordPhased = (double) p.nDiscord / (double) p.n;

  if (p.n > 0) s.rPhased = centredCorrelation(p.centred);

  const ImputedSums &i = qc.imputed[n];
  // Back from 255ths to allele copies: array genotype 1 against k = 204 adds 51, which alone gives
  // 51 / 255 = 0.2.
  if (i.n > 0) s.meanAbsDiffImputed = (double) i.sumAbsDiff255 / ((double) i.n * 255.0);
  if (i.n > 0) s.rImputed = centredCorrelation(i.centred);
  return s;
}

namespace {

  // Undefined is NA in this table; everything else as the other tables print it.
  void appendStat(string &row, double x) {
    // The tab goes before the value, so a row starts with its ID pair and ends without a stray
    // tab.
    row.append("\t");
    if (std::isnan(x))
      row.append("NA");
    else
      TableText::appendDouble(row, x);
  }

  // Shortest text that reads back as the same double.
  void appendExact(string &row, double x) {
    // The shortest round-trip form of a double takes at most 24 characters, so the conversion
    // cannot run out of room.
    char buf[32];
    const to_chars_result r = to_chars(buf, buf + sizeof buf, x);
    row.append("\t").append(buf, r.ptr);
  }

  template <class Int> void appendCount(string &row, Int x) {
    row.append("\t");
    TableText::appendInt(row, x);
  }

  // The sums behind every statistic, exactly.
  void writeSums(const string &file, const IdKeys &IDpairs, const SampleQc &qc) {
    FileUtils::AutoGzOfstream fout;
    fout.openOrExit(file, FileUtils::GzipLevel::Fast);
    fout << TableColumns::header(TableColumns::sampleQcSums);
    // These names follow the fixed columns, so the intensity values must stay last in each row
    // below.
    for (const char *column : IntensitySums::COLUMNS) fout << "\t" << column;
    fout << "\n";
    string row;
    for (uint64 n = 0; n < IDpairs.size(); n++) {
      const LrrSums &l = qc.lrr[n];
      const PhasedSums &p = qc.phased[n];
      const ImputedSums &i = qc.imputed[n];
      row.assign(IDpairs[n]);
      appendCount(row, l.n);
      appendExact(row, l.sum);
      appendExact(row, l.sumSq);
      for (uint64 x : {p.n, p.nDiscord}) appendCount(row, x);
      for (int64_t x : {p.centred.sumXY, p.centred.sumXX, p.centred.sumYY}) appendCount(row, x);
      for (uint64 x : {i.n, i.sumAbsDiff255}) appendCount(row, x);
      for (int64_t x : {i.centred.sumXY, i.centred.sumXX, i.centred.sumYY}) appendCount(row, x);
      int64_t intensity[IntensitySums::NUM_COLUMNS];
      qc.intensity.sumsOf(n).values(intensity);
      for (int64_t x : intensity) appendCount(row, x);
      row.append("\n");
      fout << row;
    }
    fout.close();
  }

}

// Needs the phased and imputed sums already sized to the cohort: they start empty and are indexed
// here without a check.
void writeSampleQc(const CohortContext &c, bool withSums) {
  const IdKeys &IDpairs = c.IDpairs;
  const SampleQc &qc = c.qc;
  // Large at biobank sample counts, and ours: the quicker compression.
  FileUtils::AutoGzOfstream fout;
  fout.openOrExit(c.out.sampleQc(), FileUtils::GzipLevel::Fast);
  fout << TableColumns::header(TableColumns::sampleQc) << "\n";
  string row;
  for (uint64 n = 0; n < IDpairs.size(); n++) {
    const SampleQcStats s = sampleQcStats(qc, n);
    row.assign(IDpairs[n]);
    appendCount(row, qc.lrr[n].n);
    appendStat(row, s.meanLRR);
    appendStat(row, s.sdLRR);
    appendCount(row, qc.phased[n].n);
    appendStat(row, s.discordPhased);
    appendCount(row, qc.imputed[n].n);
    appendStat(row, s.meanAbsDiffImputed);
    appendStat(row, s.rImputed);
    const IntensityQc::Result &i = qc.intensity.results()[n];
    appendCount(row, i.nCalled);
    appendCount(row, i.nHet);
    appendStat(row, i.stats.sdBafHet);
    appendStat(row, i.stats.contamination);
    appendStat(row, i.stats.lrrAutocorr);
    appendStat(row, i.stats.expHet);
    // Sits last, apart from the other phased columns; the order of these appends must match the
    // header's.
    appendStat(row, s.rPhased);
    row.append("\n");
    fout << row;
  }
  fout.close();
  if (withSums) writeSums(c.out.sampleQcSums(), IDpairs, qc);

  FileUtils::AutoGzOfstream foutAlleles;
  foutAlleles.openOrExit(c.out.phasedAlleles(), FileUtils::GzipLevel::Fast);
  foutAlleles << TableColumns::header(TableColumns::phasedAlleles) << "\n" << qc.phasedAlleles;
  foutAlleles.close();
}
