// The array's calls and intensities of one variant: genotype calls with their errors and missing
// calls, theta around the genotype's cluster centre, LRR around the copy number's level.

#include <algorithm>
#include <cmath>

#include "ChromosomeWriter.hpp"
#include "TextFormat.hpp"
#include "Writers.hpp"

namespace simulator {

  using namespace writers;

  void ChromosomeWriter::writeArrayRows(const VariantPlan &v) {
    static const double THETA_CENTER[3] = {0.96, 0.5, 0.04}; // by copies of A1
    auto centre = [&](int g) {
      if (v.badClusters && g != 2) return THETA_CENTER[g == 1 ? 0 : 1]; // het and hom clusters trade places
      return THETA_CENTER[g];
    };
    // Centimorgans as plink writes them once it has filled in a genetic map.
    // Y and MT as arrays give them: without a genetic map.
    const double morgans = kind == Kind::Y || kind == Kind::MT ? 0 : v.morgans;
    array.bim.write(bimText({{chr, v.id, o.centimorgans ? morgans * 100 : morgans, v.pos, v.a1, v.a2}}));
    // Realism: each set shifts this variant's clusters and LRR by its own amount and this one's.
    if (o.realism)
      for (int k = 0; k < o.sets; k++) {
        thetaShift[k] = s.setThetaShift[k] + 0.01 * real.normal();
        lrrShift[k] = s.setLrrShift[k] + 0.02 * real.normal();
      }
    for (uint64_t n = 0; n < o.N; n++) {
      const Sample &x = s.samples[n];
      int g = truth[n][0] + truth[n][1];
      if (rng.chance(0.0003)) g = (g + 1 + (int) rng.below(2)) % 3; // calling error
      // A single X gives a few heterozygous calls all the same. Drawn for every sample, so
      // that a karyotype planted later leaves the random stream as it is.
      if (kind == Kind::X && rng.chance(x.hemiHetRate) && x.xCopies == 1 && g != 3) g = 1;
      const bool noY = kind == Kind::Y && x.yCells == 0;
      double miss = noY ? 0.85 : x.missRate + (x.set == v.failedSet ? 0.2 : 0.0);
      if (rng.chance(miss)) g = 3;
      geno[n] = g;

      double th, l, z;
      if (g == 3) {
        th = 0.15 + 0.7 * rng.uniform();
        z = rng.normal();
        l = -0.5 + x.lrrNoise * z;
      } else {
        double c = centre(g);
        if (x.contaminant >= 0) {
          const std::array<int, 2> &h = truth[x.contaminant];
          c = (1 - x.contamination) * c + x.contamination * centre(h[0] + h[1]);
        }
        th = std::min(0.999, std::max(0.001, c + x.thetaNoise * rng.normal()));
        z = rng.normal();
        l = x.lrrNoise * z;
        if (v.largeLRR && rng.chance(0.04)) l = -2.5 - rng.uniform();
      }
      // One X: about 0.4 below two. Y: log2 of the fraction of cells that have it; without a
      // Y, far below and scattered, whatever the call.
      if (kind == Kind::X) l += (x.xCopies == 1 ? -0.4 : 0.0) + x.xLrrOffset;
      else if (kind == Kind::Y) l = noY ? -2.0 + x.yLrrOffset + 3 * x.lrrNoise * z : l + std::log2(x.yCells) + x.yLrrOffset;
      if (x.waveAmplitude > 0) l += x.waveAmplitude * std::sin(6.283185307179586e-6 * (double) v.pos + x.wavePhase);
      // Realism after the main stream's draws, which stay those of the idealised array: the
      // sample's LRR level, the set's shifts, theta's orientation, a failing probe.
      bool failed = false;
      if (o.realism) {
        l += x.lrrLevel + lrrShift[x.set];
        if (g != 3) th = std::min(0.999, std::max(0.001, th + thetaShift[x.set]));
        if (v.thetaRisesWithA1) th = 1 - th;
        failed = v.failingProbe && real.chance(0.9);
      }
      // A call missing for want of a Y is no failed probe: its intensities are there.
      const bool bothMissing = g == 3 && rng.chance(0.6) && !noY;
      if (bothMissing || rng.chance(0.0005) || failed) lrrRow[n] = "NA";
      else setFixed3(lrrRow[n], l);
      if (bothMissing || rng.chance(0.0005) || failed) thetaRow[n] = "NA";
      else setFixed3(thetaRow[n], th);
      if (failed) geno[n] = 3;
    }
    array.bed.write(bedRow(geno));
    // A shifted matrix leaves one row out and repeats its last: line r carries row r+1, and so on.
    const std::string lrrText = matrixRow(lrrRow), thetaText = matrixRow(thetaRow);
    const int lrrTimes = (row != lrrSkip) + (row + 1 == rows && lrrSkip >= 0);
    const int thetaTimes = (row != thetaSkip) + (row + 1 == rows && thetaSkip >= 0);
    for (int k = 0; k < lrrTimes; k++) array.lrr.write(lrrText);
    for (int k = 0; k < thetaTimes; k++) array.theta.write(thetaText);
    row++;
  }

} // namespace simulator
