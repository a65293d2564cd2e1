/*
 * Draws two haplotypes per sample for each planned variant and has the array, phased and imputed
 * writers derive their rows from that one shared truth, in plan order.
 */
#include "ChromosomeWriter.hpp"

namespace simulator {

  ChromosomeWriter::ChromosomeWriter(const Options &o, const SampleSets &s, const std::string &chr, Kind kind,
                                     Rng &rng, Rng &real, ArrayFiles &array, ChromosomeFiles *files)
      : o(o), s(s), chr(chr), kind(kind), rng(rng), real(real), array(array), files(files), truth(o.N),
        hapsRow(s.phased.size()), geno(o.N), lrrRow(o.N), thetaRow(o.N), thetaShift(o.sets, 0), lrrShift(o.sets, 0) {}

  uint64_t ChromosomeWriter::write(const std::vector<VariantPlan> &plan, long long lrrShift, long long thetaShift) {
    lrrSkip = lrrShift;
    thetaSkip = thetaShift;
    // Counted before anything is written, because writeArrayRows must recognise the last array
    // row: a matrix that leaves out a row repeats the last one, so that its line count still
    // matches the .bim.
    for (const VariantPlan &v : plan) rows += v.onArray;
    uint64_t arrayCount = 0;
    for (const VariantPlan &v : plan) {
      for (uint64_t n = 0; n < o.N; n++) {
        truth[n] = {rng.chance(v.freq) ? 1 : 0, rng.chance(v.freq) ? 1 : 0};
        // One copy (one X, Y, MT): its allele on both haplotypes, as a male's X is phased.
        if ((kind == Kind::X && s.samples[n].xCopies == 1) || kind == Kind::Y || kind == Kind::MT)
          truth[n][1] = truth[n][0];
      }
      if (v.onArray) {
        writeArrayRows(v);
        if (files && v.inHaps) writeHapsLine(v);
        arrayCount++;
      }
      if (files && v.inBgen) writeBgenBlock(v);
    }
    return arrayCount;
  }
} // namespace simulator
