#ifndef WRITERS_HPP
#define WRITERS_HPP

// Writers for every input format of check_inputs, shared by the tests, the
// cohort simulator and the benchmark. Builders return the file content as a
// string; writeText/writeFile put it on disk (gzip when the name ends in .gz).

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace writers {

  void writeFile(const std::string &path, const std::string &bytes);
  // gzip-compressed when the name ends in ".gz", plain otherwise.
  void writeText(const std::string &path, const std::string &text);
  // One gzip member per part, concatenated, as block-compressing tools write them.
  std::string gzipMembers(const std::vector<std::string> &parts, int level = 6);
  std::string gzip(const std::string &text, int level = 6);

  // Streams a large file piece by piece with the row builders below: one gzip
  // member when the name ends in .gz, plain bytes otherwise.
  class FileSink {
    void *gz = nullptr;
    std::FILE *plain = nullptr;
    std::string path;

  public:
    FileSink(const std::string &path, int gzLevel = 6);
    ~FileSink();
    FileSink(const FileSink &) = delete;
    FileSink &operator=(const FileSink &) = delete;
    void write(const std::string &bytes);
    void close();
  };

  struct SampleRow {
    std::string id1, id2, idImp = "NA", set = "A", uniform = "1";
    std::string sex = "0"; // .fam column 5: 1 male, 2 female, 0 unknown
  };
  std::string sampleInfoText(const std::vector<SampleRow> &rows);
  std::string famText(const std::vector<SampleRow> &rows);

  struct BimRow {
    std::string chr, id;
    double morgans;
    long long pos;
    std::string a1, a2;
  };
  std::string bimText(const std::vector<BimRow> &rows);

  // The three bytes that open every variant-major BED file.
  std::string bedHeader();
  // geno[m][n]: genotype value of sample n at variant m (0, 1, 2 copies of A1; 3 missing).
  std::string bedBytes(const std::vector<std::vector<int>> &geno);
  // One BED row for genotype values of N samples, unused high bits zero.
  std::string bedRow(const std::vector<int> &genoOfRow);

  // One line per row, entries separated by a tab.
  std::string matrixText(const std::vector<std::vector<std::string>> &entries);
  std::string matrixRow(const std::vector<std::string> &entries);

  // .sample file: the two header lines, then "ID_1 ID_2 0" per sample.
  std::string sampleFileText(const std::vector<std::pair<std::string, std::string>> &ids);

  // A haps line: five fields and " h0 h1" per sample, no trailing blank.
  std::string hapsLine(const std::string &chr, const std::string &id, long long pos, const std::string &a1,
                       const std::string &a2, const std::vector<std::array<int, 2>> &haps);

  // A BGEN v1.2 variant block, layout 2, zlib; fields can be overridden to build faulty files.
  struct BgenVariant {
    std::string varId = "v", rsid = "rs", chr = "1";
    uint32_t pos = 0;
    std::string a1 = "A", a2 = "G";
    std::vector<std::array<uint8_t, 2>> probs; // two probability bytes per sample
    bool phased = false;
    uint16_t K = 2;             // allele count in the identifying data
    int64_t nCheck = -1;        // sample count in the genotype data; -1 = number of probs
    uint16_t innerK = 2;        // allele count in the genotype data
    uint8_t pmin = 2, pmax = 2;
    std::vector<uint8_t> ploidy; // empty = 2 for every sample
    int phasedByte = -1;        // -1 = from phased
    uint8_t bits = 8;
    std::string extraBytes;     // appended after the probabilities
    int64_t dOverride = -1;     // D field; -1 = true decompressed length
    int64_t cOverride = -1;     // C field; -1 = compressed length + 4
    int64_t genoBytes = -1;     // keep only this many bytes of the genotype data before compressing; -1 = all
    int zlibLevel = -1;         // -1 = zlib's default; large files are written faster at 1
  };

  struct BgenFileSpec {
    uint32_t nSamples = 0;
    std::vector<std::string> sampleIds; // non-empty: write a sample identifier block
    uint32_t compression = 1;           // flags bits 0-1
    uint32_t layout = 2;                // flags bits 2-5
    std::string magic = "bgen";
    std::string freeData;
    int64_t mOverride = -1; // variant count in the header; -1 = number of variants
    std::vector<BgenVariant> variants;
  };
  std::string bgenVariantBytes(const BgenVariant &v);
  std::string bgenBytes(const BgenFileSpec &spec);
  // Everything before the first variant block (spec.variants is not used), for
  // files streamed block by block.
  std::string bgenHeaderBytes(const BgenFileSpec &spec, uint32_t nVariants);

  // Probability bytes of a hard-called genotype (copies of the BGEN first allele).
  std::array<uint8_t, 2> unphasedProbs(int dosage);

  // A small consistent cohort with default file names; tests change single files after write().
  struct Cohort {
    std::vector<SampleRow> samples;
    std::vector<BimRow> variants;
    std::vector<std::vector<int>> geno;                      // [m][n]
    std::vector<std::vector<std::string>> lrr, theta;        // [m][n]
    std::vector<std::array<int, 2>> hapsOf(uint64_t m) const; // from geno, missing as 0 0

    // N samples in the given sets (round robin), M variants 1 kb apart at 1 cM/Mb.
    static Cohort simple(int N, int M, const std::vector<std::string> &sets = {"A"});

    std::string sampleInfoFile() const { return "info.txt"; }
    // Writes every input into dir and returns the seven arguments of a run
    // (output prefix dir/out, one BGEN file holding every variant).
    std::vector<std::string> write(const std::string &dir) const;
    std::string hapsText() const;
    BgenFileSpec bgenSpec() const;
  };

}

#endif
