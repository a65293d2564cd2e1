#include <cctype>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "Agreement.hpp"
#include "BedRow.hpp"
#include "Checks.hpp"
#include "Helpers.hpp"
#include "StringUtils.hpp"
#include "TableText.hpp"

using namespace std;

// Walks over the first nFields whitespace-separated fields of a haps line and returns the
// position just past the last one, or string::npos if the line has fewer. The rest of the
// line (4 characters per sample, millions on a large cohort) is never split into words.
static size_t skipFields(const string &line, int nFields, string &snpID) {
  size_t pos = 0, len = line.size();
  for (int f = 1; f <= nFields; f++) {
    while (pos < len && isspace((uchar) line[pos])) pos++;
    if (pos == len) return string::npos;
    size_t start = pos;
    while (pos < len && !isspace((uchar) line[pos])) pos++;
    if (f == 2) snpID.assign(line, start, pos - start);
  }
  return pos;
}

// The bytes of raw, in memory order, read as a little-endian number on any machine.
static inline uint32_t le32(uint32_t raw) {
  const uchar *b = (const uchar *) &raw;
  return b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t) b[3] << 24);
}

void checkHapsSample(const string &phasedStatsFile, const char *hapsSamplePrefix,
                     const map<string, int> &IDpairToFamInd, const map<string, int> &snpStrToBimInd, uint64 M,
                     uint64 N, FILE *finBed) {
  cout << "====> Checking haps.gz and sample files: " << hapsSamplePrefix << ".{haps.gz,sample}" << endl;
  cout << endl;

  // Phased samples are matched by ID pair only.
  vector<int> famInds = getFamInds(string(hapsSamplePrefix) + ".sample", IDpairToFamInd, IDpairToFamInd, false);
  uint64 Nphased = famInds.size();
  cout << "Read IDs of " << Nphased << " samples in sample file" << endl;

  uint64 ctrNotInFam = 0;
  for (int famInd : famInds)
    if (famInd == -1) ctrNotInFam++;
  if (Nphased - ctrNotInFam < N)
    cout << "WARNING: " << N - (Nphased - ctrNotInFam) << " samples without phased haplotypes will be excluded from analysis"
         << endl;

  FileUtils::AutoGzIfstream finHaps;
  finHaps.openOrExit(string(hapsSamplePrefix) + ".haps.gz", std::ios::in);
  FileUtils::AutoGzOfstream foutPhasedStats;
  foutPhasedStats.openOrExit(phasedStatsFile, std::ios::out);
  foutPhasedStats << "snpID\tAF\tAFphased\tr2\n";

  uint64 bytesPerRow = bedBytesPerRow(N);
  // At least one byte, so that an empty row is not mistaken for a failed allocation.
  uchar *bedLineIn = (uchar *) malloc(bytesPerRow ? bytesPerRow : 1);
  if (bedLineIn == NULL)
    hardStop("bedLineIn != NULL", "allocating a bed row of " + to_string(bytesPerRow) + " bytes");
  // Freed however the check ends: the fuzz build survives its failures.
  unique_ptr<uchar, void (*)(void *)> bedLineOwner(bedLineIn, free);

  ListedGenos listed(famInds, N);
  const uint64 hapsLength = 4 * Nphased;
  uint64 lineCtr = 0, ctrLowR2 = 0;
  string line, snpID, row;
  while (getline(finHaps, line)) {
    lineCtr++;
    auto where = [&lineCtr]() { return "haps.gz file line " + to_string(lineCtr); };
    size_t hapsStart = skipFields(line, 5, snpID);
    if (hapsStart == string::npos) errorExit(where() + " has too few fields");
    // Exact length: a tab, a second blank, a trailing blank or a carriage return all shift it.
    if (line.size() - hapsStart != hapsLength) errorExit(where() + " has wrong length");
    map<string, int>::const_iterator it = snpStrToBimInd.find(snpID);
    if (it == snpStrToBimInd.end()) errorExit(where() + " contains snpID not in bim file");
    readBedLine(bedLineIn, finBed, M, N, it->second);

    listed.decode(bedLineIn);

    // Both genotypes are 0, 1 or 2, so every sum is a whole number: counting the pairs (array,
    // phased) gives the sums exactly, the same doubles as adding up in floating point. Row 3
    // (no fam entry or no array call) is counted and left out.
    uint64 pairs[4][4] = {};
    const char *haps = line.data() + hapsStart;
    for (uint64 i = 0; i < Nphased; i++) {
      // " c c" with each c '0' or '1': the codes differ from '0' only in their lowest bit.
      uint32_t h;
      memcpy(&h, haps + 4 * i, sizeof h);
      h = le32(h);
      if ((h & 0xFEFFFEFFu) != 0x30203020u)
        errorExit(where() + " has sample " + to_string(i + 1) + " incorrectly formatted");
      pairs[listed[i]][((h >> 8) & 1) + ((h >> 24) & 1)]++;
    }
    AgreementSums sums;
    for (uint64 g = 0; g < 3; g++)
      for (uint64 gPhased = 0; gPhased < 3; gPhased++) {
        const uint64 c = pairs[g][gPhased];
        sums.num += (double) c;
        sums.sumX += (double) (c * g);
        sums.sumY += (double) (c * gPhased);
        sums.sumXX += (double) (c * g * g);
        sums.sumXY += (double) (c * g * gPhased);
        sums.sumYY += (double) (c * gPhased * gPhased);
      }

    double r2 = sums.r2();
    if (isLowR2(r2)) ctrLowR2++;
    row.assign(snpID);
    for (double x : {sums.AF(), sums.AFother(), r2}) {
      row.append("\t");
      TableText::appendDouble(row, x);
    }
    row.append("\n");
    foutPhasedStats << row;
  }

  finHaps.close();
  foutPhasedStats.close();
  uint64 Mphased = lineCtr;
  cout << "Read phased haplotypes for " << Mphased << " variants in haps.gz file" << endl;
  if (ctrLowR2) cout << "WARNING: " << ctrLowR2 << " variants have r2<0.9 vs. bed file genotypes" << endl;
  if ((double) Mphased < 0.9 * (double) M)
    cout << "WARNING: >10% of variants in bim file not present in haps.gz file" << endl;
  cout << endl << endl;
}
