/*
 * Builds genotype, intensity, haplotype and BGEN files as strings and puts them on disk. The
 * builders work bottom up, rows into whole files, and touch no file themselves; writeText and
 * writeFile store a finished string, while FileSink takes a file piece by piece. A Cohort holds
 * one set of samples and variants, and its write method sends them through the builders so that
 * the files agree with each other. The BGEN part can also be told to store counts and lengths that
 * differ from the real ones.
 */
#include "Writers.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <zlib.h>

#include "BedRow.hpp"
#include "Endian.hpp"

namespace writers {

  void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), bytes.size());
    // One check covers a failed open as well, since writing to an unopened stream fails too.
    if (!out) throw std::runtime_error("cannot write " + path);
  }

  // The name needs at least one character before the suffix: a.gz counts, a bare .gz does not.
  static bool gzName(const std::string &path) {
    return path.size() >= 4 && path.compare(path.size() - 3, 3, ".gz") == 0;
  }

  void writeText(const std::string &path, const std::string &text) { writeFile(path, gzName(path) ? gzip(text) : text); }

  std::string gzip(const std::string &text, int level) {
    z_stream zs{};
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of
    // its own.
    if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2 failed");
    // The output is sized for the worst case up front, so a single deflate call with Z_FINISH must
    // reach the end of the stream; anything else is an error.
    std::string out(deflateBound(&zs, text.size()) + 32, '\0');
    zs.next_in = (Bytef *) text.data();
    zs.avail_in = text.size();
    zs.next_out = (Bytef *) &out[0];
    zs.avail_out = out.size();
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
  }

  // A gzip file may consist of several members, which readers join into one text. An empty part
  // still adds a member of its own, and no parts give an empty string.
  std::string gzipMembers(const std::vector<std::string> &parts, int level) {
    std::string out;
    for (const std::string &p : parts) out += gzip(p, level);
    return out;
  }

  // The name alone decides between zlib and plain stdio. The level goes into the mode string, so
  // level 6 opens with wb6, and it has no effect on a plain file.
  FileSink::FileSink(const std::string &path_, int gzLevel) : path(path_) {
    if (gzName(path)) {
      std::string mode = "wb" + std::to_string(gzLevel);
      gzFile f = gzopen(path.c_str(), mode.c_str());
      if (f == nullptr) throw std::runtime_error("cannot write " + path);
      // zlib accepts a new buffer size only before the first write.
      gzbuffer(f, 1 << 17);
      gz = f;
    } else {
      plain = std::fopen(path.c_str(), "wb");
      if (plain == nullptr) throw std::runtime_error("cannot write " + path);
    }
  }

  // An exception leaving a destructor would end the program, so a failure here is lost. A caller
  // that must know whether the last buffered bytes were written calls close() first.
  FileSink::~FileSink() {
    try {
      close();
    } catch (...) {
    }
  }

  void FileSink::write(const std::string &bytes) {
    if (bytes.empty()) return;
    // After close() both handles are null, and the test of plain makes a late write throw instead
    // of passing a null stream to fwrite.
    bool ok = gz ? gzwrite((gzFile) gz, bytes.data(), bytes.size()) == (int) bytes.size()
                 : plain && std::fwrite(bytes.data(), 1, bytes.size(), plain) == bytes.size();
    if (!ok) throw std::runtime_error("cannot write " + path);
  }

  void FileSink::close() {
    bool ok = true;
    if (gz) ok = gzclose((gzFile) gz) == Z_OK;
    if (plain) ok = std::fclose(plain) == 0;
    // Cleared before the throw, so that the destructor's own call to close() does not close the
    // same handle twice.
    gz = nullptr;
    plain = nullptr;
    if (!ok) throw std::runtime_error("cannot write " + path);
  }

  std::string sampleInfoText(const std::vector<SampleRow> &rows) {
    std::string s = "ID_1\tID_2\tID_imp\tgenotypingSet\tinUniformAncestrySet\n";
    for (const SampleRow &r : rows) s += r.id1 + "\t" + r.id2 + "\t" + r.idImp + "\t" + r.set + "\t" + r.uniform + "\n";
    return s;
  }

  std::string famText(const std::vector<SampleRow> &rows) {
    std::string s;
    // Both parents are unknown (0) and the phenotype is missing (-9).
    for (const SampleRow &r : rows) s += r.id1 + " " + r.id2 + " 0 0 " + r.sex + " -9\n";
    return s;
  }

  std::string bimText(const std::vector<BimRow> &rows) {
    std::string s;
    char buf[64];
    for (const BimRow &r : rows) {
      // Small distances need significant digits: 0.00001 Morgans prints as 1e-05, where
      // std::to_string would stop at six decimals.
      snprintf(buf, sizeof buf, "%.10g", r.morgans);
      s += r.chr + "\t" + r.id + "\t" + buf + "\t" + std::to_string(r.pos) + "\t" + r.a1 + "\t" + r.a2 + "\n";
    }
    return s;
  }

  // Packs four samples to a byte, the first in the lowest two bits. Genotypes 0, 1, 2 and 3
  // (missing) become codes 3, 2, 0 and 1, so a row of 0 1 2 3 is 3 + 8 + 0 + 64 = 75. Values
  // outside 0 to 3 would index past the table. Unused bits of the last byte stay zero.
  std::string bedRow(const std::vector<int> &genoOfRow) {
    static const int genoToCode[4] = {3, 2, 0, 1};
    std::string row(bedBytesPerRow(genoOfRow.size()), '\0');
    for (size_t n = 0; n < genoOfRow.size(); n++)
      row[n / 4] = (char) ((unsigned char) row[n / 4] | (genoToCode[genoOfRow[n]] << (2 * (n % 4))));
    return row;
  }

  std::string bedHeader() { return std::string((const char *) BED_MAGIC, sizeof BED_MAGIC); }

  std::string bedBytes(const std::vector<std::vector<int>> &geno) {
    std::string s = bedHeader();
    for (const std::vector<int> &row : geno) s += bedRow(row);
    return s;
  }

  // Tabs go between entries only, and a row without entries is still a line.
  std::string matrixRow(const std::vector<std::string> &entries) {
    std::string s;
    for (size_t i = 0; i < entries.size(); i++) {
      if (i) s += '\t';
      s += entries[i];
    }
    s += '\n';
    return s;
  }

  std::string matrixText(const std::vector<std::vector<std::string>> &entries) {
    std::string s;
    for (const std::vector<std::string> &row : entries) s += matrixRow(row);
    return s;
  }

  std::string sampleFileText(const std::vector<std::pair<std::string, std::string>> &ids) {
    // The second line gives the column types that the .sample format expects before the first
    // sample.
    std::string s = "ID_1 ID_2 missing\n0 0 0\n";
    for (const auto &p : ids) s += p.first + " " + p.second + " 0\n";
    return s;
  }

  // Each allele must be a single digit, as it is written as one character. The line end is left to
  // the caller; hapsText adds it.
  std::string hapsLine(const std::string &chr, const std::string &id, long long pos, const std::string &a1,
                       const std::string &a2, const std::vector<std::array<int, 2>> &haps) {
    std::string s = chr + " " + id + " " + std::to_string(pos) + " " + a1 + " " + a2;
    for (const auto &h : haps) {
      s += ' ';
      s += (char) ('0' + h[0]);
      s += ' ';
      s += (char) ('0' + h[1]);
    }
    return s;
  }

  // The low 16 bits of v: all a two-byte field keeps.
  static void put16(std::string &s, uint32_t v) {
    unsigned char b[2];
    Endian::storeLe16(b, (uint16_t) v);
    s.append((const char *) b, 2);
  }
  static void put32(std::string &s, uint32_t v) {
    unsigned char b[4];
    Endian::storeLe32(b, v);
    s.append((const char *) b, 4);
  }

  // Writes the identifying fields in the clear, then the genotype block, which is built in g first
  // because its compressed and plain lengths must precede it. Negative override values mean that
  // the true value is stored.
  std::string bgenVariantBytes(const BgenVariant &v) {
    std::string s;
    put16(s, v.varId.size());
    s += v.varId;
    put16(s, v.rsid.size());
    s += v.rsid;
    put16(s, v.chr.size());
    s += v.chr;
    put32(s, v.pos);
    put16(s, v.K);
    put32(s, v.a1.size());
    s += v.a1;
    put32(s, v.a2.size());
    s += v.a2;

    uint32_t n = v.probs.size();
    std::string g;
    put32(g, v.nCheck >= 0 ? (uint32_t) v.nCheck : n);
    put16(g, v.innerK);
    g += (char) v.pmin;
    g += (char) v.pmax;
    // Without a ploidy list every sample is diploid; a list needs an entry for each element of
    // probs.
    for (uint32_t i = 0; i < n; i++) g += (char) (v.ploidy.empty() ? 2 : v.ploidy[i]);
    g += (char) (v.phasedByte >= 0 ? v.phasedByte : (v.phased ? 1 : 0));
    g += (char) v.bits;
    for (const auto &p : v.probs) {
      g += (char) p[0];
      g += (char) p[1];
    }
    g += v.extraBytes;
    // Can only shorten the block. It acts after the extra bytes are added and before compression,
    // so the lengths stored below describe the cut block unless they are overridden too.
    if (v.genoBytes >= 0 && (size_t) v.genoBytes < g.size()) g.resize(v.genoBytes);

    uLongf zLen = compressBound(g.size());
    std::string z(zLen, '\0');
    if (compress2((Bytef *) &z[0], &zLen, (const Bytef *) g.data(), g.size(), v.zlibLevel) != Z_OK)
      throw std::runtime_error("compress failed");
    z.resize(zLen);
    // The first length also counts the four bytes of the second one: 30 compressed bytes are
    // stored as 34.
    put32(s, v.cOverride >= 0 ? (uint32_t) v.cOverride : (uint32_t) (z.size() + 4));
    put32(s, v.dOverride >= 0 ? (uint32_t) v.dOverride : (uint32_t) g.size());
    s += z;
    return s;
  }

  std::string bgenBytes(const BgenFileSpec &spec) {
    std::string s =
        bgenHeaderBytes(spec, spec.mOverride >= 0 ? (uint32_t) spec.mOverride : (uint32_t) spec.variants.size());
    for (const BgenVariant &v : spec.variants) s += bgenVariantBytes(v);
    return s;
  }

  std::string bgenHeaderBytes(const BgenFileSpec &spec, uint32_t nVariants) {
    std::string header;
    // The 20 bytes are five fields of four: this length, the variant count, the sample count, the
    // magic and the flags. The free data sits between the last two.
    uint32_t L_H = 20 + spec.freeData.size();
    put32(header, L_H);
    put32(header, nVariants);
    put32(header, spec.nSamples);
    header += spec.magic;
    header += spec.freeData;
    // Compression takes bits 0-1, the layout bits 2-5 and the presence of sample IDs bit 31:
    // compression 1 with layout 2 gives 1 + 8 = 9.
    uint32_t flags = (spec.compression & 3) | ((spec.layout & 15) << 2);
    if (!spec.sampleIds.empty()) flags |= 0x80000000u;
    put32(header, flags);

    std::string sampleBlock;
    if (!spec.sampleIds.empty()) {
      std::string ids;
      for (const std::string &id : spec.sampleIds) {
        put16(ids, id.size());
        ids += id;
      }
      // The block's length includes its own two four-byte fields. IDs A and BC take 3 + 4 bytes
      // with their length prefixes, so 15 is stored.
      put32(sampleBlock, ids.size() + 8);
      put32(sampleBlock, spec.sampleIds.size());
      sampleBlock += ids;
    }

    std::string s;
    put32(s, header.size() + sampleBlock.size()); // offset: variant data start at offset + 4
    s += header;
    s += sampleBlock;
    return s;
  }

  // Only two of the three genotype probabilities are stored, and a reader takes the third as what
  // is missing from 255. Dosage 0 is therefore 0, 0, and so is any value other than 1 or 2.
  std::array<uint8_t, 2> unphasedProbs(int dosage) {
    if (dosage == 2) return {255, 0};
    if (dosage == 1) return {0, 255};
    return {0, 0};
  }

  // A heterozygote always carries its 1 on the first haplotype, and a missing genotype (3) becomes
  // 0 0.
  std::vector<std::array<int, 2>> Cohort::hapsOf(uint64_t m) const {
    std::vector<std::array<int, 2>> haps;
    for (int g : geno[m]) haps.push_back(g == 2 ? std::array<int, 2>{1, 1} : g == 1 ? std::array<int, 2>{1, 0}
                                                                                   : std::array<int, 2>{0, 0});
    return haps;
  }

  // Everything follows from the indices, so equal arguments give equal data. The list of sets must
  // not be empty, as samples take their set by a remainder of its size.
  Cohort Cohort::simple(int N, int M, const std::vector<std::string> &sets) {
    Cohort c;
    for (int n = 0; n < N; n++)
      c.samples.push_back({"F" + std::to_string(n + 1), "I" + std::to_string(n + 1), n % 2 ? "IMP" + std::to_string(n + 1) : "NA",
                           sets[n % sets.size()], n % 3 ? "1" : "0"});
    for (int m = 0; m < M; m++) {
      long long pos = 1000LL * (m + 1);
      c.variants.push_back({"1", "rs" + std::to_string(m + 1), pos * 1e-8, pos, "A", "G"});
      std::vector<int> g(N);
      std::vector<std::string> l(N), t(N);
      for (int n = 0; n < N; n++) {
        // Reduces to n * (m + 1) modulo 3: the first variant runs 0 1 2 0 1 2, the second 0 2 1,
        // and every third variant is 0 in all samples. No genotype is missing.
        g[n] = (n * 7 + m * 3 + n * m) % 3;
        char buf[32];
        snprintf(buf, sizeof buf, "%.3f", 0.01 * ((n + m) % 7) - 0.03);
        l[n] = buf;
        // Theta follows the genotype: near 0.05 for 2, 0.5 for 1 and 0.93 for 0, with up to 0.02
        // added by sample.
        snprintf(buf, sizeof buf, "%.3f", g[n] == 2 ? 0.05 + 0.01 * (n % 3) : g[n] == 1 ? 0.5 + 0.01 * (n % 3) : 0.93 + 0.01 * (n % 3));
        t[n] = buf;
      }
      c.geno.push_back(g);
      c.lrr.push_back(l);
      c.theta.push_back(t);
    }
    return c;
  }

  std::string Cohort::hapsText() const {
    std::string s;
    for (size_t m = 0; m < variants.size(); m++) {
      const BimRow &v = variants[m];
      s += hapsLine(v.chr, v.id, v.pos, v.a1, v.a2, hapsOf(m)) + "\n";
    }
    return s;
  }

  BgenFileSpec Cohort::bgenSpec() const {
    BgenFileSpec spec;
    spec.nSamples = samples.size();
    for (size_t m = 0; m < variants.size(); m++) {
      BgenVariant v;
      v.varId = variants[m].id;
      v.rsid = variants[m].id;
      v.chr = variants[m].chr;
      v.pos = variants[m].pos;
      v.a1 = variants[m].a1;
      v.a2 = variants[m].a2;
      // Missing becomes dosage 0, the same choice hapsOf makes.
      for (int g : geno[m]) v.probs.push_back(unphasedProbs(g == 3 ? 0 : g));
      spec.variants.push_back(v);
    }
    return spec;
  }

  // The directory must already exist. The result lists an output prefix, for which nothing is
  // written here, and then the inputs; geno and phased are prefixes shared by several files.
  std::vector<std::string> Cohort::write(const std::string &dir) const {
    writeText(dir + "/info.txt", sampleInfoText(samples));
    writeText(dir + "/geno.fam", famText(samples));
    writeText(dir + "/geno.bim", bimText(variants));
    writeFile(dir + "/geno.bed", bedBytes(geno));
    writeText(dir + "/lrr.txt", matrixText(lrr));
    writeText(dir + "/theta.txt", matrixText(theta));
    // Both sample lists repeat the order of the .fam, which is also the order of the haplotypes
    // and the BGEN probabilities.
    std::vector<std::pair<std::string, std::string>> ids;
    for (const SampleRow &r : samples) ids.push_back({r.id1, r.id2});
    writeText(dir + "/phased.sample", sampleFileText(ids));
    writeText(dir + "/phased.haps.gz", hapsText());
    writeText(dir + "/imputed.sample", sampleFileText(ids));
    writeFile(dir + "/imputed.bgen", bgenBytes(bgenSpec()));
    return {dir + "/out", dir + "/info.txt", dir + "/geno", dir + "/lrr.txt", dir + "/theta.txt", dir + "/phased",
            dir + "/imputed.bgen"};
  }

}
