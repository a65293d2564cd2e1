#include <cstdint>
#include <cstring>
#include <iostream>

#include "Agreement.hpp"
#include "BedFile.hpp"
#include "BedRow.hpp"
#include "Checks.hpp"
#include "Endian.hpp"
#include "ErrorPolicy.hpp"
#include "Tokens.hpp"

using namespace std;

// Walks over the first 5 whitespace-separated fields of a haps line and returns the position
// just past the last one, or string::npos if the line has fewer. The rest of the line (4
// characters per sample, millions on a large cohort) is never split into words. Keeps the snpID
// (field 2) and the alleles of codes 0 and 1 (fields 4 and 5).
static size_t skipFields(const string &line, string &snpID, string &allele0, string &allele1) {
  const char *p = line.data(), *end = p + line.size(), *tokBegin, *tokEnd;
  for (int f = 1; f <= 5; f++) {
    if (!nextToken(p, end, tokBegin, tokEnd)) return string::npos;
    if (f == 2) snpID.assign(tokBegin, tokEnd);
    if (f == 4) allele0.assign(tokBegin, tokEnd);
    if (f == 5) allele1.assign(tokBegin, tokEnd);
  }
  return p - line.data();
}

// The agreement of one haps line's codes [haps, haps + 4 * Nphased) with the array genotypes;
// ends the run at a code that is not " c c" with c '0' or '1'. Each sample's code sum is left in
// codeSums for the per-sample comparison.
static AgreementSums phasedAgreement(const char *haps, uint64 Nphased, const ListedGenos &listed, uint64 lineCtr,
                                     uint64 pairs[4][4], uchar *codeSums) {
  // Both genotypes are 0, 1 or 2: counting the pairs (array, phased) gives the sums exactly.
  // Row 3 (no fam entry or no array call) is counted and left out.
  for (uint64 i = 0; i < Nphased; i++) {
    // The codes differ from '0' only in their lowest bit.
    const uint32_t h = Endian::le32((const uchar *) haps + 4 * i);
    if ((h & 0xFEFFFEFFu) != 0x30203020u)
      errorExit("haps.gz file line " + to_string(lineCtr) + " has sample " + to_string(i + 1) +
                " incorrectly formatted");
    const uchar codeSum = (uchar) (((h >> 8) & 1) + ((h >> 24) & 1));
    codeSums[i] = codeSum;
    pairs[listed[i]][codeSum]++;
  }
  return AgreementSums::fromPairCounts(pairs);
}

// Whether the line's code 1 stands for the other allele than the array genotype counts. The
// statistic r2 does not care, but a per-sample comparison must: plink2 writes code 1 for the
// .bim file's second allele. Per line, the coding in which more samples agree with their array
// call; a few swapped samples cannot outvote the rest, while the cohort's frequency decides
// even where the correlation's sign cannot (a rare variant whose only carrier is swapped).
// Equal counts keep the codes as written.
static bool phasedCodesFlipped(const uint64 pairs[4][4]) {
  uint64 discordAsWritten = 0, discordFlipped = 0;
  for (int g = 0; g < 3; g++)
    for (int h = 0; h < 3; h++) {
      if (g != h) discordAsWritten += pairs[g][h];
      if (g != 2 - h) discordFlipped += pairs[g][h];
    }
  return discordFlipped < discordAsWritten;
}

// Each compared sample's array call against its phased genotype, in the line's orientation: the
// discordance, and the pair centred on the line's means (CentredSums) for the correlation.
static void addPhasedDiscordance(const uchar *codeSums, uint64 Nphased, const ListedGenos &listed, bool flipped,
                                 const uint64 pairs[4][4], PhasedSumsOf<uint32_t> *sampleSums) {
  const int flip = flipped ? 2 : 0, sign = flipped ? -1 : 1;
  uint64 num = 0, sumG = 0, sumH = 0;
  for (int g = 0; g < 3; g++)
    for (int h = 0; h < 3; h++) {
      num += pairs[g][h];
      sumG += pairs[g][h] * g;
      sumH += pairs[g][h] * (flip + sign * h);
    }
  if (num == 0) return;
  const int64_t meanG = roundedMean(sumG, num, CENTRED_GENOTYPE_UNIT);
  const int64_t meanH = roundedMean(sumH, num, CENTRED_GENOTYPE_UNIT);
  int64_t centredG[3], centredH[3]; // by array genotype; by code sum as written
  for (int v = 0; v < 3; v++) {
    centredG[v] = CENTRED_GENOTYPE_UNIT * v - meanG;
    centredH[v] = CENTRED_GENOTYPE_UNIT * (flip + sign * v) - meanH;
  }
  for (uint64 i = 0; i < Nphased; i++) {
    const int g = listed[i];
    if (g == 3) continue;
    sampleSums[i].n++;
    sampleSums[i].nDiscord += g != flip + sign * codeSums[i];
    sampleSums[i].centred.add(centredG[g], centredH[codeSums[i]]);
  }
}

// The .sample file of the haplotypes: its samples' fam indices, and the section's first lines.
static vector<int> readPhasedSamples(const char *hapsSamplePrefix, const IdIndex &IDpairToFamInd, uint64 N) {
  // Phased samples are matched by ID pair only.
  vector<int> famInds = getFamInds(string(hapsSamplePrefix) + ".sample", IDpairToFamInd, IDpairToFamInd, false);
  const uint64 Nphased = famInds.size();
  cout << "Read IDs of " << Nphased << " samples in sample file" << endl;
  const uint64 ctrNotInFam = countNotInFam(famInds);
  if (Nphased - ctrNotInFam < N)
    cout << "WARNING: " << N - (Nphased - ctrNotInFam) << " samples without phased haplotypes will be excluded from analysis"
         << endl;
  return famInds;
}

void checkHapsSample(CohortContext &c, const char *hapsSamplePrefix) {
  const uint64 M = c.bed.variants(), N = c.bed.samples();
  cout << "====> Checking haps.gz and sample files: " << hapsSamplePrefix << ".{haps.gz,sample}" << endl;
  cout << endl;

  const vector<int> famInds = readPhasedSamples(hapsSamplePrefix, c.IDpairToFamInd, N);
  const uint64 Nphased = famInds.size();

  FileUtils::AutoGzIfstream finHaps;
  finHaps.openOrExit(string(hapsSamplePrefix) + ".haps.gz", std::ios::in);
  FileUtils::AutoGzOfstream foutPhasedStats;
  foutPhasedStats.openOrExit(c.out.phasedStats(), std::ios::out);
  foutPhasedStats << TableColumns::header(TableColumns::phasedStats) << "\n";
  // Ours, row for row beside the phased table: the alleles each line names, from which a reader
  // tells per variant which .bim allele code 1 stands for (the phased table cannot say). Kept
  // and written with the per-sample tables at the end, so that the specified tables meet any
  // write failure as they would without it.
  string &phasedAlleles = c.qc.phasedAlleles;
  phasedAlleles.clear();

  BedRowBuffer bedLineIn(N);

  ListedGenos listed(famInds, N);
  const uint64 hapsLength = 4 * Nphased;
  uint64 lineCtr = 0, ctrLowR2 = 0;
  string line, snpID, allele0, allele1, row;
  vector<uchar> codeSums(Nphased);
  FileOrderSums<PhasedSumsOf> sampleSums(SampleQc::sized(c.qc.phased, N), famInds);
  while (getline(finHaps, line)) {
    lineCtr++;
    auto where = [&lineCtr]() { return "haps.gz file line " + to_string(lineCtr); };
    size_t hapsStart = skipFields(line, snpID, allele0, allele1);
    if (hapsStart == string::npos) errorExit(where() + " has too few fields");
    // Exact length: a tab, a second blank, a trailing blank or a carriage return all shift it.
    if (line.size() - hapsStart != hapsLength) errorExit(where() + " has wrong length");
    IdIndex::const_iterator it = c.snpStrToBimInd.find(snpID);
    if (it == c.snpStrToBimInd.end()) errorExit(where() + " contains snpID not in bim file");
    c.bed.readRow(bedLineIn.data(), it->second);
    listed.decode(bedLineIn.data());
    uint64 pairs[4][4] = {};
    const AgreementSums sums = phasedAgreement(line.data() + hapsStart, Nphased, listed, lineCtr, pairs, codeSums.data());
    addPhasedDiscordance(codeSums.data(), Nphased, listed, phasedCodesFlipped(pairs), pairs, sampleSums.data());
    sampleSums.variantDone();

    const double r2 = sums.r2();
    if (isLowR2(r2)) ctrLowR2++;
    row.assign(snpID);
    appendAgreement(row, sums.AF(), sums.AFother(), r2);
    foutPhasedStats << row;
    phasedAlleles.append(snpID).append("\t").append(allele0).append("\t").append(allele1).append("\n");
  }

  finHaps.close();
  foutPhasedStats.close();
  sampleSums.fold();
  uint64 Mphased = lineCtr;
  cout << "Read phased haplotypes for " << Mphased << " variants in haps.gz file" << endl;
  if (ctrLowR2) cout << "WARNING: " << ctrLowR2 << " variants have r2<0.9 vs. bed file genotypes" << endl;
  if ((double) Mphased < 0.9 * (double) M)
    cout << "WARNING: >10% of variants in bim file not present in haps.gz file" << endl;
  cout << endl << endl;
}
