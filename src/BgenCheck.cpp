#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/types.h>

#include <zlib.h>

#include "Agreement.hpp"
#include "BedRow.hpp"
#include "Checks.hpp"
#include "Helpers.hpp"
#include "StringUtils.hpp"
#include "TableText.hpp"

using namespace std;
using StringUtils::itos;

namespace {

  // A buffer that is allocated once and only ever grows; failure to allocate ends the run.
  struct GrowBuf {
    uchar *p = NULL;
    uint64 cap = 0;
    ~GrowBuf() { free(p); }
    // Old content is not kept.
    void reserve(uint64 bytes, const char *name, const string &file) {
      if (bytes <= cap && p != NULL) return;
      free(p);
      p = (uchar *) malloc(bytes ? bytes : 1);
      if (p == NULL)
        hardStop(string(name) + " != NULL", "bgen file " + file + ": cannot allocate " + to_string(bytes) + " bytes");
      cap = bytes;
    }
  };

  // Sequential reader that tracks its own position, so every length read from the file
  // is checked against what remains before anything is allocated, read or skipped.
  class BgenReader {
    FILE *fin = NULL;
    char *ioBuf = NULL;
    const string file;
    uint64 size = 0, pos = 0;
    static const uint64 SHORT_SKIP = 1 << 14;

  public:
    uint64 block = 0, Mbgen = 0; // 1-based block being read, 0 in the header

    explicit BgenReader(const string &bgenFile) : file(bgenFile) {
      fin = fopen(file.c_str(), "rb");
      if (fin == NULL) hardStop("finBgen != NULL", "bgen file " + file + ": cannot open for reading");
      // Blocks are small and many: a large buffer turns them into few system reads.
      const size_t IO_BUF_BYTES = 1 << 20;
      ioBuf = (char *) malloc(IO_BUF_BYTES);
      if (ioBuf == NULL) hardStop("ioBuf != NULL", "bgen file " + file + ": cannot allocate read buffer");
      setvbuf(fin, ioBuf, _IOFBF, IO_BUF_BYTES);
      fseeko(fin, 0, SEEK_END);
      off_t end = ftello(fin);
      size = end < 0 ? 0 : (uint64) end;
      fseeko(fin, 0, SEEK_SET);
    }
    ~BgenReader() { close(); }
    void close() {
      if (fin != NULL) fclose(fin);
      free(ioBuf);
      fin = NULL;
      ioBuf = NULL;
    }

    uint64 remaining() const { return size - pos; }

    string where() const {
      return block == 0 ? string("header") : "variant block " + to_string(block) + " of " + to_string(Mbgen);
    }
    [[noreturn]] void fail(const string &what) const { errorExit("bgen file " + file + ": " + where() + ": " + what); }
    [[noreturn]] void truncated(const char *field) const {
      errorExit("bgen file " + file + " ends early: " + where() + " cut short in " + field);
    }

    void read(void *dst, uint64 bytes, const char *field) {
      if (bytes > remaining()) truncated(field);
      if (fread(dst, 1, bytes, fin) != bytes) truncated(field); // the file shrank under us
      pos += bytes;
    }
    void skip(uint64 bytes, const char *field) {
      if (bytes > remaining()) truncated(field);
      // Short skips (identifiers, the blocks of variants not in the bim file) are read through the
      // buffer: a seek costs a system call.
      if (bytes <= SHORT_SKIP) {
        uchar scratch[SHORT_SKIP];
        read(scratch, bytes, field);
        return;
      }
      if (fseeko(fin, (off_t) bytes, SEEK_CUR) != 0) truncated(field);
      pos += bytes;
    }
    void seekTo(uint64 target, const char *field) {
      if (target > size) truncated(field);
      if (fseeko(fin, (off_t) target, SEEK_SET) != 0) truncated(field);
      pos = target;
    }
    uint32_t read32(const char *field) {
      uchar b[4];
      read(b, 4, field);
      return b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t) b[3] << 24);
    }
    uint16_t read16(const char *field) {
      uchar b[2];
      read(b, 2, field);
      return b[0] | (b[1] << 8);
    }
  };

  // Reads a length-prefixed (4-byte signed) allele into a buffer that grows to twice its length.
  void readAllele(BgenReader &rd, GrowBuf &A, const char *name, const char *field, const string &file) {
    int32_t L = (int32_t) rd.read32(field);
    if (L < 0) rd.fail(string("negative length of the ") + field);
    if ((uint64) L > rd.remaining()) rd.truncated(field);
    if ((uint64) L + 1 > A.cap) A.reserve(2 * (uint64) L + 1, name, file);
    rd.read(A.p, L, field);
    A.p[L] = '\0';
  }

  // A deflate stream expands by at most 1032:1, so a larger D can never be met: refuse it
  // before allocating for it.
  const uint64 MAX_INFLATE_RATIO = 1032;

} // namespace

void checkBgenSample(vector<int> &bimSnpFound, FileUtils::AutoGzOfstream &foutImputedStats, const char *bgenFile,
                     const map<string, int> &IDpairToFamInd, const map<string, int> &IDimpToFamInd,
                     const map<string, int> &posA1A2ToBimInd, uint64 M, uint64 N, FILE *finBed) {
  const string bgenName = bgenFile;
  const string bgenSamplePrefix = bgenName.substr(0, bgenName.length() - 5);
  cout << "====> Checking bgen and sample files: " << bgenSamplePrefix << ".{bgen,sample}" << endl;
  cout << endl;

  vector<int> famInds = getFamInds(bgenSamplePrefix + ".sample", IDpairToFamInd, IDimpToFamInd, true);
  uint32_t Nimputed = famInds.size();
  cout << "Read IDs of " << Nimputed << " samples in sample file" << endl;
  uint64 ctrNotInFam = 0;
  for (int f : famInds) ctrNotInFam += f == -1;
  if (Nimputed - ctrNotInFam < N)
    cout << "WARNING: " << N - (Nimputed - ctrNotInFam)
         << " samples without imputed data will not have probes near other SNPs masked" << endl;

  BgenReader rd(bgenName);
  uint32_t offset = rd.read32("offset");
  uint32_t L_H = rd.read32("header length");
  uint32_t Mbgen = rd.read32("variant count");
  if (Mbgen == 0) hardStop("Mbgen != 0", "bgen file " + bgenName);
  uint32_t Nbgen = rd.read32("sample count");
  if (Nbgen != Nimputed) errorExit("number of samples in bgen header does not match sample file");
  char magic[4];
  rd.read(magic, 4, "magic bytes");
  if (memcmp(magic, "bgen", 4) != 0) errorExit("incorrect magic bytes");
  // A header shorter than its own fixed fields would make the skip go backwards.
  if (L_H < 20) rd.fail("header length " + to_string(L_H) + " is less than 20");
  rd.skip(L_H - 20, "free data area");
  uint32_t flags = rd.read32("flags");
  if ((flags & 3) != 1) errorExit("CompressedSNPBlocks flag required to be 1");
  if (((flags >> 2) & 15) != 2) errorExit("Layout required to be 2 (BGEN v1.2)");
  rd.seekTo((uint64) offset + 4, "sample identifier block");

  cout << "Reading data for " << Mbgen << " variants in bgen file" << endl;
  double lut[256];
  for (int v = 0; v < 256; v++) lut[v] = v / 255.0;

  GrowBuf bedLineIn, A1, A2, chrStr, zBuf, buf;
  bedLineIn.reserve(bedBytesPerRow(N), "bedLineIn", bgenName);
  A1.reserve(65536 + 1, "A1", bgenName);
  A2.reserve(65536 + 1, "A2", bgenName);
  chrStr.reserve(65536, "chrStr", bgenName); // LC < 65536, so the name and its terminator fit
  zBuf.reserve(3 * (uint64) Nbgen + 100, "zBuf", bgenName);
  buf.reserve(3 * (uint64) Nbgen + 100, "buf", bgenName);

  ListedGenos listed(famInds, N);
  int ctrInBim = 0, ctrCommonInBim = 0, ctrLowR2 = 0;
  string key, row;
  rd.Mbgen = Mbgen;
  for (uint32_t mbgen = 0; mbgen < Mbgen; mbgen++) {
    rd.block = mbgen + 1;
    if (rd.remaining() == 0)
      errorExit("bgen file " + bgenName + " ends early: " + to_string(mbgen) + " of " + to_string(Mbgen) +
                " variant blocks present");

    // Identifying data.
    rd.skip(rd.read16("variant identifier length"), "variant identifier");
    rd.skip(rd.read16("rsid length"), "rsid");
    uint16_t LC = rd.read16("chromosome length");
    rd.read(chrStr.p, LC, "chromosome");
    chrStr.p[LC] = '\0';
    int32_t pos = (int32_t) rd.read32("position");
    uint16_t K = rd.read16("allele count");
    if (K != 2) errorExit("non-biallelic variant found in bgen file");
    readAllele(rd, A1, "A1", "first allele", bgenName);
    readAllele(rd, A2, "A2", "second allele", bgenName);
    uint32_t C = rd.read32("genotype block length");
    if (C < 4) rd.fail("genotype block length " + to_string(C) + " is less than 4");
    uint32_t D = rd.read32("decompressed length");
    uint64 zLen = C - 4;

    // Match by position and alleles in either order; the second order wins. The chromosome is not used.
    int bimInd = -1;
    const string posStr = itos(pos);
    key.assign(posStr).append("_").append((char *) A1.p).append("_").append((char *) A2.p);
    map<string, int>::const_iterator it = posA1A2ToBimInd.find(key);
    if (it != posA1A2ToBimInd.end()) bimInd = it->second;
    key.assign(posStr).append("_").append((char *) A2.p).append("_").append((char *) A1.p);
    it = posA1A2ToBimInd.find(key);
    if (it != posA1A2ToBimInd.end()) bimInd = it->second;

    if (bimInd == -1) {
      rd.skip(zLen, "compressed genotype data");
      continue;
    }

    if (zLen > rd.remaining()) rd.truncated("compressed genotype data");
    zBuf.reserve(zLen, "zBuf", bgenName);
    rd.read(zBuf.p, zLen, "compressed genotype data");
    if ((uint64) D > zLen * MAX_INFLATE_RATIO + 64) errorExit("uncompress() failed");
    buf.reserve(D, "buf", bgenName);
    uLongf destLen = D;
    if (uncompress(buf.p, &destLen, zBuf.p, zLen) != Z_OK || destLen != D) errorExit("uncompress() failed");

    // Walk the D decompressed bytes; never past them.
    const uchar *bufAt = buf.p, *bufEnd = buf.p + D;
    auto need = [&](uint64 bytes) {
      if ((uint64) (bufEnd - bufAt) < bytes)
        rd.fail("genotype block too short: decompressed length " + to_string(D) + " but " + to_string(Nimputed) +
                " samples need " + to_string(10 + 3 * (uint64) Nimputed) + " bytes");
    };
    need(4);
    uint32_t Ncheck = bufAt[0] | (bufAt[1] << 8) | (bufAt[2] << 16) | ((uint32_t) bufAt[3] << 24);
    bufAt += 4;
    if (Ncheck != Nimputed) hardStop("Ncheck==Nimputed", "bgen file " + bgenName + ", " + rd.where());
    need(4);
    uint32_t Kin = bufAt[0] | (bufAt[1] << 8);
    bufAt += 2;
    if (Kin != 2U) hardStop("K==2U", "bgen file " + bgenName + ", " + rd.where());
    uint32_t Pmin = *bufAt++;
    if (Pmin != 2U) hardStop("Pmin==2U", "bgen file " + bgenName + ", " + rd.where());
    uint32_t Pmax = *bufAt++;
    if (Pmax != 2U) hardStop("Pmax==2U", "bgen file " + bgenName + ", " + rd.where());
    need(Nimputed);
    // Ploidy bytes, eight at a time while they are all 2.
    uint32_t i = 0;
    while (i + 8 <= Nimputed) {
      uint64_t eight;
      memcpy(&eight, bufAt + i, 8);
      if (eight != 0x0202020202020202ULL) break;
      i += 8;
    }
    for (; i < Nimputed; i++)
      if (bufAt[i] != 2) errorExit("bgen file from imputation required to have no missingness");
    bufAt += Nimputed;
    need(2);
    uint32_t Phased = *bufAt++;
    if (!(Phased == 0U || Phased == 1U))
      hardStop("Phased==0U || Phased==1U", "bgen file " + bgenName + ", " + rd.where());
    uint32_t B = *bufAt++;
    if (B != 8) errorExit("bgen file required to use 8-bit coding");
    need(2 * (uint64) Nimputed);

    readBedLine(bedLineIn.p, finBed, M, N, bimInd);
    listed.decode(bedLineIn.p);

    // Unphased: P(first/first) and P(first/second); phased: P(first) on each haplotype.
    const double w = Phased ? 1.0 : 2.0;
    // The array genotype's own sums are whole numbers, kept exactly in integers; the dosage sums
    // are added in sample order, as floating-point sums must be to give the same result.
    uint64 num = 0, sumX = 0, sumXX = 0;
    double sumY = 0, sumXY = 0, sumYY = 0;
    for (uint32_t i = 0; i < Nimputed; i++, bufAt += 2) {
      const double gImp = lut[bufAt[0]] * w + lut[bufAt[1]];
      const int g = listed[i];
      if (g == 3) continue; // no fam entry or no array call
      num++;
      sumX += g;
      sumXX += g * g;
      sumY += gImp;
      sumXY += g * gImp;
      sumYY += gImp * gImp;
    }
    AgreementSums sums;
    sums.num = (double) num;
    sums.sumX = (double) sumX;
    sums.sumXX = (double) sumXX;
    sums.sumY = sumY;
    sums.sumXY = sumXY;
    sums.sumYY = sumYY;
    double AF = sums.AF(), AFimp = sums.AFother(), r2 = sums.r2();
    ctrInBim++;
    bimSnpFound[bimInd] = 1;
    if (0.05 < AFimp && AFimp < 0.95) {
      ctrCommonInBim++;
      if (isLowR2(r2)) ctrLowR2++;
    }
    row.assign((const char *) chrStr.p).append(":");
    TableText::appendInt(row, pos);
    row.append("_").append((const char *) A1.p).append("_").append((const char *) A2.p);
    for (double x : {AF, AFimp, r2}) {
      row.append("\t");
      TableText::appendDouble(row, x);
    }
    row.append("\n");
    foutImputedStats << row;
  }
  rd.close();

  cout << "Checked consistency between PLINK and BGEN genotypes for " << ctrInBim << " variants" << endl;
  if (ctrLowR2)
    cout << "WARNING: " << ctrLowR2 << " of " << ctrCommonInBim << " common variants have r2<0.9 vs. bed file genotypes"
         << endl;
  cout << endl << endl;
}
