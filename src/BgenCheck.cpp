#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "Agreement.hpp"
#include "BedFile.hpp"
#include "BedRow.hpp"
#include "Checks.hpp"
#include "Endian.hpp"
#include "Helpers.hpp"
#include "TableText.hpp"
#include "WorkThreads.hpp"
#include "ZlibBlock.hpp"

using namespace std;

// The BGEN check as a pipeline, one step per function, for each variant block:
// identifying data -> match to the .bim -> genotype block (read, bound-check, inflate) ->
// probability walk -> agreement and the table row. The reader carries the file and the block
// being read, so every step's failure names both.
//
// With more than one thread a helper inflates the matched genotype blocks ahead of the walk. The
// main thread still reads the file and checks the blocks in order, and a failure met in reading
// ahead is held back until the check reaches it, so the run ends where and as with one thread.

namespace {

  // A failure met in reading the file, carried until the check reaches the place it was met,
  // then reported as it would have been at once.
  struct ReadStop {
    bool hard = false;
    string first, second; // errorExit's message, or hardStop's condition and context
    [[noreturn]] void report() const {
      if (hard) hardStop(first, second);
      errorExit(first);
    }
  };
  [[noreturn]] void stopRead(const string &message) { throw ReadStop{false, message, ""}; }

  // A buffer that is allocated once and only ever grows; failure to allocate ends the run.
  struct GrowBuf {
    uchar *p = nullptr;
    uint64 cap = 0;
    ~GrowBuf() { free(p); }
    // Old content is not kept.
    void reserve(uint64 bytes, const char *name, const string &file) {
      if (bytes <= cap && p != nullptr) return;
      free(p);
      p = (uchar *) malloc(bytes ? bytes : 1);
      if (p == nullptr)
        throw ReadStop{true, string(name) + " != NULL",
                       "bgen file " + file + ": cannot allocate " + to_string(bytes) + " bytes"};
      cap = bytes;
    }
  };

  // Sequential reader that tracks its own position, so every length read from the file
  // is checked against what remains before anything is allocated, read or skipped.
  class BgenReader {
    FILE *fin = nullptr;
    char *ioBuf = nullptr;
    uint64 size = 0, pos = 0;
    static const uint64 SHORT_SKIP = 1 << 14;

  public:
    const string file;
    uint64 block = 0, Mbgen = 0; // 1-based block being read, 0 in the header

    explicit BgenReader(const string &bgenFile) : file(bgenFile) {
      fin = fopen(file.c_str(), "rb");
      if (fin == nullptr) hardStop("finBgen != NULL", "bgen file " + file + ": cannot open for reading");
      // Blocks are small and many: a large buffer turns them into few system reads.
      const size_t IO_BUF_BYTES = 1 << 20;
      ioBuf = (char *) malloc(IO_BUF_BYTES);
      if (ioBuf == nullptr) hardStop("ioBuf != NULL", "bgen file " + file + ": cannot allocate read buffer");
      setvbuf(fin, ioBuf, _IOFBF, IO_BUF_BYTES);
      fseeko(fin, 0, SEEK_END);
      off_t end = ftello(fin);
      size = end < 0 ? 0 : (uint64) end;
      fseeko(fin, 0, SEEK_SET);
    }
    ~BgenReader() { close(); }
    void close() {
      if (fin != nullptr) fclose(fin);
      free(ioBuf);
      fin = nullptr;
      ioBuf = nullptr;
    }

    uint64 remaining() const { return size - pos; }

    string where() const {
      return block == 0 ? string("header") : "variant block " + to_string(block) + " of " + to_string(Mbgen);
    }
    [[noreturn]] void fail(const string &what) const { stopRead("bgen file " + file + ": " + where() + ": " + what); }
    [[noreturn]] void truncated(const char *field) const {
      stopRead("bgen file " + file + " ends early: " + where() + " cut short in " + field);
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
      return Endian::le32(b);
    }
    uint16_t read16(const char *field) {
      uchar b[2];
      read(b, 2, field);
      return Endian::le16(b);
    }
  };

  // A deflate stream expands by at most 1032:1, so a larger D can never be met: refuse it
  // before allocating for it.
  const uint64 MAX_INFLATE_RATIO = 1032;

  // The header fields the check uses.
  struct BgenHeader {
    uint32_t offset = 0, headerLength = 0, Mbgen = 0, Nbgen = 0, flags = 0;
  };

  // Reads and checks the header, and moves to the first variant block.
  BgenHeader readHeader(BgenReader &rd, uint64 Nimputed) {
    BgenHeader h;
    h.offset = rd.read32("offset");
    h.headerLength = rd.read32("header length");
    h.Mbgen = rd.read32("variant count");
    if (h.Mbgen == 0) hardStop("Mbgen != 0", "bgen file " + rd.file);
    h.Nbgen = rd.read32("sample count");
    if (h.Nbgen != Nimputed) errorExit("number of samples in bgen header does not match sample file");
    char magic[4];
    rd.read(magic, 4, "magic bytes");
    if (memcmp(magic, "bgen", 4) != 0) errorExit("incorrect magic bytes");
    // A header shorter than its own fixed fields would make the skip go backwards.
    if (h.headerLength < 20) rd.fail("header length " + to_string(h.headerLength) + " is less than 20");
    rd.skip(h.headerLength - 20, "free data area");
    h.flags = rd.read32("flags");
    if ((h.flags & 3) != 1) errorExit("CompressedSNPBlocks flag required to be 1");
    if (((h.flags >> 2) & 15) != 2) errorExit("Layout required to be 2 (BGEN v1.2)");
    rd.seekTo((uint64) h.offset + 4, "sample identifier block");
    rd.Mbgen = h.Mbgen;
    return h;
  }

  // One variant block: its identifying data and the lengths of its genotype block. The buffers
  // are allocated once per file and grow with the longest allele.
  struct VariantBlock {
    GrowBuf chr, A1, A2;
    int32_t pos = 0;
    uint32_t C = 0, D = 0; // genotype block length, decompressed length
    uint64 zLen = 0;       // compressed bytes, C - 4

    explicit VariantBlock(const string &file) {
      A1.reserve(65536 + 1, "A1", file);
      A2.reserve(65536 + 1, "A2", file);
      chr.reserve(65536, "chrStr", file); // LC < 65536, so the name and its terminator fit
    }
    const char *chrName() const { return (const char *) chr.p; }
    const char *a1() const { return (const char *) A1.p; }
    const char *a2() const { return (const char *) A2.p; }
  };

  // Reads a length-prefixed (4-byte signed) allele into a buffer that grows to twice its length.
  void readAllele(BgenReader &rd, GrowBuf &A, const char *name, const char *field) {
    int32_t L = (int32_t) rd.read32(field);
    if (L < 0) rd.fail(string("negative length of the ") + field);
    if ((uint64) L > rd.remaining()) rd.truncated(field);
    if ((uint64) L + 1 > A.cap) A.reserve(2 * (uint64) L + 1, name, rd.file);
    rd.read(A.p, L, field);
    A.p[L] = '\0';
  }

  // The identifying data, up to the genotype block's two lengths.
  void readIdentifyingData(BgenReader &rd, VariantBlock &v) {
    rd.skip(rd.read16("variant identifier length"), "variant identifier");
    rd.skip(rd.read16("rsid length"), "rsid");
    uint16_t LC = rd.read16("chromosome length");
    rd.read(v.chr.p, LC, "chromosome");
    v.chr.p[LC] = '\0';
    v.pos = (int32_t) rd.read32("position");
    uint16_t K = rd.read16("allele count");
    if (K != 2) stopRead("non-biallelic variant found in bgen file");
    readAllele(rd, v.A1, "A1", "first allele");
    readAllele(rd, v.A2, "A2", "second allele");
    v.C = rd.read32("genotype block length");
    if (v.C < 4) rd.fail("genotype block length " + to_string(v.C) + " is less than 4");
    v.D = rd.read32("decompressed length");
    v.zLen = v.C - 4;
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
        stopRead("bgen file " + rd.file + " ends early: " + to_string(next - 1) + " of " + to_string(rd.Mbgen) +
                 " variant blocks present");
      readIdentifyingData(rd, v);
      bimInd = matchBim(v, posA1A2ToBimInd, key, reversed);
      if (bimInd != -1) return true;
      rd.skip(v.zLen, "compressed genotype data");
    }
    return false;
  }

  // Reads the compressed genotype block into zBuf, and makes room in buf for its D bytes.
  void readGenotypeBlock(BgenReader &rd, const VariantBlock &v, GrowBuf &zBuf, GrowBuf &buf) {
    if (v.zLen > rd.remaining()) rd.truncated("compressed genotype data");
    zBuf.reserve(v.zLen, "zBuf", rd.file);
    rd.read(zBuf.p, v.zLen, "compressed genotype data");
    if ((uint64) v.D > v.zLen * MAX_INFLATE_RATIO + 64) stopRead("uncompress() failed");
    buf.reserve(v.D, "buf", rd.file);
  }

  // The block whose genotypes are being walked, for the walk's messages: the reader may be ahead.
  struct BlockPlace {
    const string &file;
    uint64 block, Mbgen;
    string where() const { return "variant block " + to_string(block) + " of " + to_string(Mbgen); }
    [[noreturn]] void fail(const string &what) const { errorExit("bgen file " + file + ": " + where() + ": " + what); }
    // A violated structural condition inside the block.
    [[noreturn]] void hardStopHere(const char *condition) const {
      hardStop(condition, "bgen file " + file + ", " + where());
    }
  };

  // Walks the D decompressed bytes of a genotype block; never past them.
  class BlockCursor {
    const BlockPlace &rd;
    const uchar *at, *end;
    uint32_t D;
    uint64 Nimputed;

  public:
    BlockCursor(const BlockPlace &place, const uchar *data, uint32_t decompressed, uint64 nImputed)
        : rd(place), at(data), end(data + decompressed), D(decompressed), Nimputed(nImputed) {}
    // Ends the run unless at least bytes are left.
    void need(uint64 bytes) const {
      if ((uint64) (end - at) < bytes)
        rd.fail("genotype block too short: decompressed length " + to_string(D) + " but " + to_string(Nimputed) +
                " samples need " + to_string(10 + 3 * Nimputed) + " bytes");
    }
    // The next bytes, which need must have vouched for.
    const uchar *take(uint64 bytes) {
      const uchar *p = at;
      at += bytes;
      return p;
    }
  };

  // Every sample diploid (ploidy byte 2): the block's calls have no missingness.
  void checkPloidy(const uchar *ploidy, uint64 Nimputed) {
    // Eight at a time while they are all 2.
    uint64 i = 0;
    while (i + 8 <= Nimputed) {
      uint64_t eight;
      memcpy(&eight, ploidy + i, 8);
      if (eight != 0x0202020202020202ULL) break;
      i += 8;
    }
    for (; i < Nimputed; i++)
      if (ploidy[i] != 2) errorExit("bgen file from imputation required to have no missingness");
  }

  // The probability data's header and ploidy bytes, up to the probabilities: returns the phased
  // flag, with the cursor at 2 * Nimputed probability bytes that are all present.
  bool readLayoutHeader(BlockCursor &cur, const BlockPlace &rd, uint64 Nimputed) {
    cur.need(4);
    const uint32_t Ncheck = Endian::le32(cur.take(4));
    if (Ncheck != Nimputed) rd.hardStopHere("Ncheck==Nimputed");
    cur.need(4);
    const uint32_t Kin = Endian::le16(cur.take(2));
    if (Kin != 2U) rd.hardStopHere("K==2U");
    const uint32_t Pmin = *cur.take(1);
    if (Pmin != 2U) rd.hardStopHere("Pmin==2U");
    const uint32_t Pmax = *cur.take(1);
    if (Pmax != 2U) rd.hardStopHere("Pmax==2U");
    cur.need(Nimputed);
    checkPloidy(cur.take(Nimputed), Nimputed);
    cur.need(2);
    const uint32_t Phased = *cur.take(1);
    if (!(Phased == 0U || Phased == 1U)) rd.hardStopHere("Phased==0U || Phased==1U");
    const uint32_t B = *cur.take(1);
    if (B != 8) errorExit("bgen file required to use 8-bit coding");
    cur.need(2 * Nimputed);
    return Phased == 1U;
  }

  // Probability byte v is v / 255.
  struct ProbabilityTable {
    double lut[256];
    ProbabilityTable() {
      for (int v = 0; v < 256; v++) lut[v] = v / 255.0;
    }
  };

  // The agreement of the dosages with the array genotypes, over the samples with both; each
  // such sample's pair also goes to its per-sample sums (in the file's sample order), with the
  // dosage counting the .bim file's first allele (reversed: 2 minus the dosage as stored).
  AgreementSums dosageAgreement(const uchar *probs, bool phased, const ListedGenos &listed, uint64 Nimputed,
                                const double *lut, bool reversed, ImputedSumsOf<uint32_t> *sampleSums) {
    // Unphased: P(first/first) and P(first/second); phased: P(first) on each haplotype.
    const double w = phased ? 1.0 : 2.0;
    // The array genotype's own sums are whole numbers, kept exactly in integers; the dosage sums
    // are added in sample order, as floating-point sums must be to give the same result.
    uint64 num = 0, sumX = 0, sumXX = 0;
    double sumY = 0, sumXY = 0, sumYY = 0;
    for (uint64 i = 0; i < Nimputed; i++, probs += 2) {
      const double gImp = lut[probs[0]] * w + lut[probs[1]];
      const int g = listed[i];
      if (g == 3) continue; // no fam entry or no array call
      // The same dosage in 255ths, a whole number.
      const int k = phased ? probs[0] + probs[1] : 2 * probs[0] + probs[1];
      sampleSums[i].add(g, reversed ? 510 - k : k);
      num++;
      sumX += g;
      sumXX += g * g;
      sumY += gImp;
      sumXY += g * gImp;
      sumYY += gImp * gImp;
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
    const uint64 M, N, Nimputed;
    FILE *finBed;
    vector<int> &bimSnpFound;
    FileUtils::AutoGzOfstream &foutImputedStats;
    FileOrderSums<ImputedSumsOf> sampleSums;
    const double *lut;
    BedRowBuffer bedLineIn;
    ListedGenos listed;
    ImputedCounters ctr;
    string row;

    AgreementStep(const vector<int> &fam, uint64 m, uint64 n, FILE *bed, vector<int> &found,
                  FileUtils::AutoGzOfstream &fout, SampleQc &sampleQc, const double *probabilityLut)
        : M(m), N(n), Nimputed(fam.size()), finBed(bed), bimSnpFound(found), foutImputedStats(fout),
          sampleSums(SampleQc::sized(sampleQc.imputed, n), fam), lut(probabilityLut), bedLineIn(n), listed(fam, n) {}

    void check(const BlockPlace &place, const uchar *data, uint32_t D, int bimInd, bool reversed,
               const RowNames &names) {
      BlockCursor cur(place, data, D, Nimputed);
      const bool phased = readLayoutHeader(cur, place, Nimputed);
      readBedLine(bedLineIn.data(), finBed, M, N, bimInd);
      listed.decode(bedLineIn.data());
      const AgreementSums sums =
          dosageAgreement(cur.take(2 * Nimputed), phased, listed, Nimputed, lut, reversed, sampleSums.data());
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

  // Inflates the matched blocks the main thread hands it, a few blocks ahead of the walk, on a
  // helper thread and, when the walk would otherwise wait, on the main thread too: the blocks are
  // independent, and inflating them is the larger part of the work. Each block is claimed by one
  // of the two, in the order handed; whether an inflate was refused goes back with the block, and
  // the main thread reports it when the walk gets there.
  class InflateAhead {
  public:
    static constexpr uint64 IN_FLIGHT = 4; // each holds a compressed and an inflated block
    struct Block {
      uint64 block = 0;
      int bimInd = -1;
      bool reversed = false;
      string chr, a1, a2;
      int32_t pos = 0;
      uint32_t D = 0;
      uint64 zLen = 0;
      GrowBuf zBuf, buf;
      bool done = false;     // inflated or refused
      bool inflated = false; // false: refused
    };

    InflateAhead() { helper = std::thread(&InflateAhead::run, this); }
    ~InflateAhead() {
      {
        std::lock_guard<std::mutex> g(lock);
        stopping = true;
      }
      changed.notify_all();
      helper.join();
    }

    // The counts handed and taken change on the main thread only.
    bool full() const { return handed - taken == IN_FLIGHT; }
    bool empty() const { return handed == taken; }
    // The slot to fill before hand(); neither inflater touches it until then.
    Block &toFill() { return slots[handed % IN_FLIGHT]; }
    void hand() {
      {
        std::lock_guard<std::mutex> g(lock);
        slots[handed % IN_FLIGHT].done = false;
        handed++;
      }
      changed.notify_all();
    }
    // The oldest block handed, once inflated; until release() it stays the main thread's. Rather
    // than wait for it, the main thread inflates the next block nobody has claimed yet.
    Block &oldest() {
      std::unique_lock<std::mutex> g(lock);
      Block &b = slots[taken % IN_FLIGHT];
      while (!b.done && claimed < handed) inflateNext(g, mainInflater);
      WorkThreads::waitOnMain(g, changed, [&] { return b.done; });
      return b;
    }
    void release() {
      std::lock_guard<std::mutex> g(lock);
      taken++;
    }

  private:
    // Claims the next block handed, inflates it with the lock let go, and marks it done.
    void inflateNext(std::unique_lock<std::mutex> &g, ZlibBlockInflater &inflater) {
      Block &b = slots[claimed++ % IN_FLIGHT];
      g.unlock();
      const bool ok = inflater.inflateExactly(b.zBuf.p, b.zLen, b.buf.p, b.D);
      g.lock();
      b.inflated = ok;
      b.done = true;
    }

    void run() {
      std::unique_lock<std::mutex> g(lock);
      for (;;) {
        changed.wait(g, [&] { return stopping || claimed < handed; });
        if (stopping) return;
        {
          g.unlock();
          WorkThreads::Permit permit;
          g.lock();
          // The main thread may have claimed it while this one waited for a permit.
          if (claimed == handed) continue;
          inflateNext(g, helperInflater);
        }
        g.unlock();
        changed.notify_all();
        g.lock();
      }
    }

    Block slots[IN_FLIGHT];
    ZlibBlockInflater helperInflater, mainInflater; // one per thread
    std::mutex lock;
    std::condition_variable changed;
    uint64 handed = 0, claimed = 0, taken = 0;
    bool stopping = false;
    std::thread helper; // last: starts once the rest is built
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
  const uint64 M = c.M, N = c.N;
  FILE *finBed = c.finBed;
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

    VariantBlock v(bgenName);
    AgreementStep step(famInds, M, N, finBed, bimSnpFound, foutImputedStats, qc, probability.lut);
    string key;
    uint32_t next = 0; // blocks read
    int bimInd;
    bool reversed;
    if (WorkThreads::count() == 1) {
      GrowBuf zBuf, buf;
      ZlibBlockInflater inflater;
      zBuf.reserve(3 * (uint64) header.Nbgen + 100, "zBuf", bgenName);
      buf.reserve(3 * (uint64) header.Nbgen + 100, "buf", bgenName);
      while (readToMatchedBlock(rd, next, v, posA1A2ToBimInd, key, bimInd, reversed)) {
        readGenotypeBlock(rd, v, zBuf, buf);
        if (!inflater.inflateExactly(zBuf.p, v.zLen, buf.p, v.D)) errorExit("uncompress() failed");
        step.check(BlockPlace{bgenName, rd.block, header.Mbgen}, buf.p, v.D, bimInd, reversed,
                   RowNames{v.chrName(), v.pos, v.a1(), v.a2()});
      }
    } else {
      InflateAhead ahead;
      bool atEnd = false, stopped = false;
      ReadStop stop; // met in reading ahead: reported once every block before it is checked
      for (;;) {
        while (!atEnd && !stopped && !ahead.full()) {
          try {
            if (!readToMatchedBlock(rd, next, v, posA1A2ToBimInd, key, bimInd, reversed)) {
              atEnd = true;
              break;
            }
            InflateAhead::Block &b = ahead.toFill();
            readGenotypeBlock(rd, v, b.zBuf, b.buf);
            b.block = rd.block;
            b.bimInd = bimInd;
            b.reversed = reversed;
            b.chr.assign(v.chrName());
            b.a1.assign(v.a1());
            b.a2.assign(v.a2());
            b.pos = v.pos;
            b.D = v.D;
            b.zLen = v.zLen;
            ahead.hand();
          } catch (const ReadStop &s) {
            stop = s;
            stopped = true;
          }
        }
        if (ahead.empty()) break;
        const InflateAhead::Block &b = ahead.oldest();
        if (!b.inflated) errorExit("uncompress() failed");
        step.check(BlockPlace{bgenName, b.block, header.Mbgen}, b.buf.p, b.D, b.bimInd, b.reversed,
                   RowNames{b.chr.c_str(), b.pos, b.a1.c_str(), b.a2.c_str()});
        ahead.release();
      }
      if (stopped) stop.report();
    }
    rd.close();
    step.sampleSums.fold();

    const ImputedCounters &ctr = step.ctr;
    cout << "Checked consistency between PLINK and BGEN genotypes for " << ctr.inBim << " variants" << endl;
    if (ctr.lowR2)
      cout << "WARNING: " << ctr.lowR2 << " of " << ctr.commonInBim
           << " common variants have r2<0.9 vs. bed file genotypes" << endl;
    cout << endl << endl;
  } catch (const ReadStop &s) {
    s.report();
  }
}
