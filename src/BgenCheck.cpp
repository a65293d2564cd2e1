#include <cstdio>
#include <cstring>
#include <iostream>

#include "Agreement.hpp"
#include "BedFile.hpp"
#include "BedRow.hpp"
#include "BgenFormat.hpp"
#include "BgenReadAhead.hpp"
#include "Checks.hpp"
#include "ErrorPolicy.hpp"
#include "TableText.hpp"

using namespace std;

// The BGEN check: for each variant block that the .bim file holds, in file order, the genotype
// block read and uncompressed (BgenReadAhead, on BgenFormat's steps) -> its probabilities ->
// their agreement with the .bed row, and the table row. BgenFormat's steps report what is wrong
// (ReadFailure); the check ends the run with it when it reaches the block, so a run ends where
// and as it would with one thread.

namespace {

  // An error ends the run with status 1, a violated structural condition with the hard stop's.
  [[noreturn]] void endRunWith(const ReadFailure &f) {
    if (f.isHardStop()) hardStop(f.hardStopCondition, f.hardStopContext);
    errorExit(f.errorMessage);
  }

  // The .bim index of the variant, matched by position and alleles in either order (the second
  // order wins), or -1. The chromosome is not used. reversed: matched with the alleles the other
  // way round, so the dosage counts the .bim file's second allele.
  int matchBim(const VariantBlock &v, const IdIndex &posA1A2ToBimInd, string &key, bool &reversed) {
    int bimInd = -1;
    reversed = false;
    const string posStr = to_string(v.pos);
    key.assign(posStr).append("_").append(v.a1()).append("_").append(v.a2());
    IdIndex::const_iterator it = posA1A2ToBimInd.find(key);
    if (it != posA1A2ToBimInd.end()) bimInd = it->second;
    key.assign(posStr).append("_").append(v.a2()).append("_").append(v.a1());
    it = posA1A2ToBimInd.find(key);
    if (it != posA1A2ToBimInd.end()) {
      bimInd = it->second;
      reversed = strcmp(v.a1(), v.a2()) != 0;
    }
    return bimInd;
  }

  // Reads the identifying data of the blocks up to the next one matched in the .bim file, whose
  // compressed genotype data is next; false past the last block. next: the blocks read so far.
  bool readToMatchedBlock(BgenReader &rd, uint32_t &next, VariantBlock &v, const IdIndex &posA1A2ToBimInd,
                          string &key, int &bimInd, bool &reversed) {
    while (next < rd.Mbgen) {
      rd.block = ++next;
      if (rd.remaining() == 0)
        throw ReadFailure::asError("bgen file " + rd.file + " ends early: " + to_string(next - 1) + " of " +
                                 to_string(rd.Mbgen) + " variant blocks present");
      readIdentifyingData(rd, v);
      bimInd = matchBim(v, posA1A2ToBimInd, key, reversed);
      if (bimInd != -1) return true;
      rd.skip(v.zLen, "compressed genotype data");
    }
    return false;
  }

  // The agreement of the dosages with the array genotypes, over the samples with both; each
  // such sample's pair also goes to its per-sample sums (in the file's sample order), with the
  // dosage counting the .bim file's first allele (reversed: 2 minus the dosage as stored). The
  // centred pairs need the variant's means, so they take a second walk over the samples.
  AgreementSums dosageAgreement(const uchar *probs, bool phased, const ListedGenos &listed, uint64 Nimputed,
                                const double *lut, bool reversed, ImputedSumsOf<uint32_t> *sampleSums) {
    // Unphased: P(first/first) and P(first/second); phased: P(first) on each haplotype.
    const double w = phased ? 1.0 : 2.0;
    // The same dosage in 255ths, a whole number, counting the .bim file's first allele.
    auto dosage255 = [phased, reversed](const uchar *p) {
      const int k = phased ? p[0] + p[1] : 2 * p[0] + p[1];
      return reversed ? 510 - k : k;
    };
    // The array genotype's own sums are whole numbers, kept exactly in integers; the dosage sums
    // are added in sample order, as floating-point sums must be to give the same result.
    uint64 num = 0, sumX = 0, sumXX = 0, sumK = 0;
    double sumY = 0, sumXY = 0, sumYY = 0;
    const uchar *p = probs;
    for (uint64 i = 0; i < Nimputed; i++, p += 2) {
      const double gImp = lut[p[0]] * w + lut[p[1]];
      const int g = listed[i];
      if (g == 3) continue; // no fam entry or no array call
      const int k = dosage255(p);
      sampleSums[i].add(g, k);
      sumK += k;
      num++;
      sumX += g;
      sumXX += g * g;
      sumY += gImp;
      sumXY += g * gImp;
      sumYY += gImp * gImp;
    }
    if (num > 0) {
      const int64_t meanG = roundedMean(sumX, num, CENTRED_GENOTYPE_UNIT);
      const int64_t meanK = roundedMean(sumK, num, CENTRED_DOSAGE255_UNIT);
      int64_t centredG[3];
      for (int g = 0; g < 3; g++) centredG[g] = CENTRED_GENOTYPE_UNIT * g - meanG;
      p = probs;
      for (uint64 i = 0; i < Nimputed; i++, p += 2) {
        const int g = listed[i];
        if (g == 3) continue;
        sampleSums[i].centred.add(centredG[g], CENTRED_DOSAGE255_UNIT * dosage255(p) - meanK);
      }
    }
    return AgreementSums::fromExactArraySums(num, sumX, sumXX, sumY, sumXY, sumYY);
  }

  // The counts behind the section's closing lines.
  struct ImputedCounters {
    uint64 inBim = 0, commonInBim = 0, lowR2 = 0;
  };

  // A matched variant's identifying data as its row shows it.
  struct RowNames {
    const char *chr;
    int32_t pos;
    const char *a1, *a2;
  };

  // The walk of an inflated genotype block, its agreement with the .bed row, and the table row.
  struct AgreementStep {
    const uint64 Nimputed;
    const BedFile &bed;
    vector<int> &bimSnpFound;
    FileUtils::AutoGzOfstream &foutImputedStats;
    FileOrderSums<ImputedSumsOf> sampleSums;
    const double *lut;
    BedRowBuffer bedLineIn;
    ListedGenos listed;
    ImputedCounters ctr;
    string row;

    AgreementStep(const vector<int> &fam, const BedFile &bedFile, vector<int> &found, FileUtils::AutoGzOfstream &fout,
                  SampleQc &sampleQc, const double *probabilityLut)
        : Nimputed(fam.size()), bed(bedFile), bimSnpFound(found), foutImputedStats(fout),
          sampleSums(SampleQc::sized(sampleQc.imputed, bedFile.samples()), fam), lut(probabilityLut),
          bedLineIn(bedFile.samples()), listed(fam, bedFile.samples()) {}

    void check(const BlockPlace &place, const uchar *data, uint32_t D, int bimInd, bool reversed,
               const RowNames &names) {
      const Probabilities probs = parseGenotypeBlock(place, data, D, Nimputed);
      bed.readRow(bedLineIn.data(), bimInd);
      listed.decode(bedLineIn.data());
      const AgreementSums sums =
          dosageAgreement(probs.bytes, probs.phased, listed, Nimputed, lut, reversed, sampleSums.data());
      sampleSums.variantDone();
      bimSnpFound[bimInd] = 1;
      writeRow(names, sums);
    }

    // The variant's row of the imputed table, and its counts.
    void writeRow(const RowNames &names, const AgreementSums &sums) {
      const double AF = sums.AF(), AFimp = sums.AFother(), r2 = sums.r2();
      ctr.inBim++;
      if (0.05 < AFimp && AFimp < 0.95) {
        ctr.commonInBim++;
        if (isLowR2(r2)) ctr.lowR2++;
      }
      row.assign(names.chr).append(":");
      TableText::appendInt(row, names.pos);
      row.append("_").append(names.a1).append("_").append(names.a2);
      appendAgreement(row, AF, AFimp, r2);
      foutImputedStats << row;
    }
  };

  // The .sample file beside the BGEN file: its samples' fam indices, and the section's first lines.
  vector<int> readBgenSamples(const string &bgenSamplePrefix, const IdIndex &IDpairToFamInd,
                              const IdIndex &IDimpToFamInd, uint64 N, SampleFileMemo *sampleFiles) {
    const string sampleFile = bgenSamplePrefix + ".sample";
    vector<int> famInds = sampleFiles ? sampleFiles->getFamInds(sampleFile, IDpairToFamInd, IDimpToFamInd)
                                      : getFamInds(sampleFile, IDpairToFamInd, IDimpToFamInd, true);
    const uint64 Nimputed = famInds.size();
    cout << "Read IDs of " << Nimputed << " samples in sample file" << endl;
    const uint64 ctrNotInFam = countNotInFam(famInds);
    if (Nimputed - ctrNotInFam < N)
      cout << "WARNING: " << N - (Nimputed - ctrNotInFam)
           << " samples without imputed data will not have probes near other SNPs masked" << endl;
    return famInds;
  }

} // namespace

void checkBgenSample(CohortContext &c, vector<int> &bimSnpFound, FileUtils::AutoGzOfstream &foutImputedStats,
                     const char *bgenFile, SampleFileMemo *sampleFiles) {
  const IdIndex &IDpairToFamInd = c.IDpairToFamInd, &IDimpToFamInd = c.IDimpToFamInd;
  const IdIndex &posA1A2ToBimInd = c.posA1A2ToBimInd;
  const uint64 N = c.bed.samples();
  SampleQc &qc = c.qc;
  const string bgenName = bgenFile;
  const string bgenSamplePrefix = bgenName.substr(0, bgenName.length() - 5);
  cout << "====> Checking bgen and sample files: " << bgenSamplePrefix << ".{bgen,sample}" << endl;
  cout << endl;
  const vector<int> famInds = readBgenSamples(bgenSamplePrefix, IDpairToFamInd, IDimpToFamInd, N, sampleFiles);
  const uint64 Nimputed = famInds.size();

  try {
    BgenReader rd(bgenName);
    const BgenHeader header = readHeader(rd, Nimputed);
    cout << "Reading data for " << header.Mbgen << " variants in bgen file" << endl;
    static const ProbabilityTable probability;

    string key;
    uint32_t next = 0; // blocks read
    BgenReadAhead ahead(bgenName, [&](BgenReadAhead::Block &b) {
      if (!readToMatchedBlock(rd, next, b.variant, posA1A2ToBimInd, key, b.bimInd, b.reversed)) return false;
      b.index = rd.block;
      readGenotypeBlock(rd, b.variant, b.genotypes);
      return true;
    });
    AgreementStep step(famInds, c.bed, bimSnpFound, foutImputedStats, qc, probability.lut);
    // A block of the required kind takes 10 + 3 bytes a sample.
    ahead.reserveGenotypeBytes(3 * (uint64) header.Nbgen + 100, bgenName);
    while (const BgenReadAhead::Block *b = ahead.next()) {
      requireInflated(b->genotypes);
      const VariantBlock &v = b->variant;
      step.check(BlockPlace{bgenName, b->index, header.Mbgen}, b->genotypes.data.p, b->genotypes.D, b->bimInd,
                 b->reversed, RowNames{v.chrName(), v.pos, v.a1(), v.a2()});
    }
    rd.close();
    step.sampleSums.fold();

    const ImputedCounters &ctr = step.ctr;
    cout << "Checked consistency between PLINK and BGEN genotypes for " << ctr.inBim << " variants" << endl;
    if (ctr.lowR2)
      cout << "WARNING: " << ctr.lowR2 << " of " << ctr.commonInBim
           << " common variants have r2<0.9 vs. bed file genotypes" << endl;
    cout << endl << endl;
  } catch (const ReadFailure &f) {
    endRunWith(f);
  }
}
