// The phased haplotypes and imputed dosages of one variant, from the true haplotypes: a few
// scrambled phases, strangers in the lists, and imputation of varying quality.

#include "ChromosomeWriter.hpp"
#include "TextFormat.hpp"
#include "Writers.hpp"

namespace simulator {

  using namespace writers;

  namespace {

    // --ref-alt-coding's REF: the major allele, or the minor one where the plan says so.
    bool refIsA2(const VariantPlan &v) { return v.refIsMajor ? v.freq <= 0.5 : v.freq > 0.5; }

  } // namespace

  void ChromosomeWriter::writeHapsLine(const VariantPlan &v) {
    for (size_t i = 0; i < s.phased.size(); i++) {
      int f = s.phased[i].famInd;
      if (f < 0) hapsRow[i] = {rng.chance(v.freq) ? 1 : 0, rng.chance(v.freq) ? 1 : 0};
      else if (v.scrambledPhase) hapsRow[i] = truth[rng.below(o.N)];
      else hapsRow[i] = truth[f];
    }
    // Code 1 is A1, so column 5 (the allele coded 1) is A1; REF/ALT coding names REF in column 4
    // and codes ALT 1, whichever of the .bim's alleles it is.
    if (o.refAltCoding && !refIsA2(v)) {
      for (std::array<int, 2> &h : hapsRow) h = {1 - h[0], 1 - h[1]};
      files->haps.write(hapsLine(chr, v.id, v.pos, v.a1, v.a2, hapsRow) + "\n");
      return;
    }
    files->haps.write(hapsLine(chr, v.id, v.pos, v.a2, v.a1, hapsRow) + "\n");
  }

  void ChromosomeWriter::writeBgenBlock(const VariantPlan &v) {
    BgenVariant bv;
    bv.chr = chr;
    bv.pos = (uint32_t) v.pos;
    const bool swapped = o.refAltCoding ? refIsA2(v) : v.swapped; // the BGEN file's first allele is A2
    bv.a1 = swapped ? v.a2 : v.a1;
    bv.a2 = swapped ? v.a1 : v.a2;
    bv.varId = chr + ":" + std::to_string(v.pos) + ":" + bv.a1 + ":" + bv.a2;
    bv.rsid = v.onArray ? v.id : ".";
    // Imputation servers' IDs in both fields.
    if (o.imputedIds != "rsid") bv.rsid = bv.varId = (o.imputedIds == "chrpos-chr" ? "chr" : "") + bv.varId;
    bv.phased = files->bgenPhased[v.bgenFile];
    bv.zlibLevel = 1;
    bv.probs.resize(s.imputed.size());
    for (size_t i = 0; i < s.imputed.size(); i++) {
      int f = s.imputed[i].famInd;
      std::array<int, 2> h = f >= 0 ? truth[f] : std::array<int, 2>{rng.chance(v.freq), rng.chance(v.freq)};
      if (swapped) h = {1 - h[0], 1 - h[1]}; // copies of the BGEN file's first allele
      bool sure = rng.chance(v.imputeQuality);
      if (bv.phased) {
        for (int k = 0; k < 2; k++) {
          double e = 0.04 * rng.uniform();
          double p = sure ? (h[k] ? 1.0 - e : e) : rng.uniform();
          bv.probs[i][k] = probByte(p);
        }
      } else {
        double P[3] = {0, 0, 0}; // probabilities of 0, 1, 2 copies of the first allele
        if (sure) {
          int d = h[0] + h[1];
          double e = 0.05 * rng.uniform();
          P[d] = 1.0 - e;
          // Drawn for every genotype off the autosomes: a planted karyotype changes d.
          const bool none = (d == 1 || kind != Kind::Autosome) && rng.chance(0.5);
          P[d == 1 ? (none ? 0 : 2) : 1] = e;
        } else {
          double a = rng.uniform(), b = rng.uniform(), c = rng.uniform(), sum = a + b + c + 1e-12;
          P[0] = a / sum;
          P[1] = b / sum;
          P[2] = c / sum;
        }
        uint8_t b0 = probByte(P[2]), b1 = probByte(P[1]);
        if (b0 + b1 > 255) b1 = (uint8_t) (255 - b0);
        bv.probs[i] = {b0, b1};
      }
    }
    files->bgens[v.bgenFile]->write(bgenVariantBytes(bv));
  }

} // namespace simulator
