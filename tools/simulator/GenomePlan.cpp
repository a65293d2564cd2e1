#include "GenomePlan.hpp"

#include <algorithm>
#include <cmath>

namespace simulator {

  std::vector<Chromosome> cohortChromosomes(const Options &o) {
    std::vector<Chromosome> chromosomes;
    if (o.chromosomes == 0) chromosomes.push_back({o.chr, Kind::Autosome});
    for (int c = 1; c <= o.chromosomes; c++) chromosomes.push_back({std::to_string(c), Kind::Autosome});
    if (o.sexChromosomes)
      for (Kind k : {Kind::X, Kind::Y, Kind::PAR, Kind::MT})
        chromosomes.push_back({k == Kind::X ? "X" : k == Kind::Y ? "Y" : k == Kind::PAR ? "XY" : "MT", k});
    return chromosomes;
  }

  namespace {

    // Positions that ran past a region's end drawn together to fit: each offset from the first
    // scaled by the same factor (the genetic map with it), then kept distinct and inside.
    void squeezeInto(std::vector<VariantPlan> &plan, const Region &region) {
      const long long first = plan.front().pos, last = plan.back().pos, limit = region.before - 1;
      if (last <= first) return;
      const double factor = (double) (limit - first) / (double) (last - first);
      const double m0 = plan.front().morgans;
      for (VariantPlan &v : plan) {
        v.pos = first + (long long) ((double) (v.pos - first) * factor);
        v.morgans = m0 + (v.morgans - m0) * factor;
      }
      for (size_t t = 1; t < plan.size(); t++) plan[t].pos = std::max(plan[t].pos, plan[t - 1].pos + 1);
      plan.back().pos = std::min(plan.back().pos, limit);
      for (size_t t = plan.size() - 1; t-- > 0;) plan[t].pos = std::min(plan[t].pos, plan[t + 1].pos - 1);
    }

    // Realism drawn after the main stream's draws of the variant: the .bim's first allele the
    // minor one, as plink 1.9 writes it; theta's orientation; a failing probe.
    void addTraits(const Options &o, VariantPlan &v, TraitStreams &traits) {
      v.refIsMajor = traits.coding.chance(0.85);
      if (!o.realism) return;
      v.thetaRisesWithA1 = traits.realism.chance(0.5);
      v.failingProbe = traits.realism.chance(0.003) && v.onArray;
      if (v.onArray && v.freq > 0.5) {
        std::swap(v.a1, v.a2);
        v.freq = 1 - v.freq;
      }
    }

  } // namespace

  std::vector<VariantPlan> planVariants(const Options &o, uint64_t M, double extraPerArrayVariant, Rng &rng,
                                        TraitStreams &traits, uint64_t idBase, const Region *region) {
    const uint64_t E = (uint64_t) std::llround(M * extraPerArrayVariant);
    const uint64_t T = M + E;
    std::vector<VariantPlan> plan(T);
    long long pos = 16000000 + (long long) rng.below(100000);
    uint64_t gapDraw = 0; // region: gaps 1..gapDraw
    if (region) {
      const double span = (double) (region->before - region->after - 1);
      if ((double) T > 0.9 * span) fail("--variants too large: the sex chromosomes' regions cannot hold them");
      const double meanGap = std::min(1049.5, 0.9 * span / (double) (T + 1));
      gapDraw = (uint64_t) std::max(1.0, 2 * meanGap - 1);
      pos = region->after + 1 + (long long) rng.below(std::max<uint64_t>(1, std::min(100000.0, 0.05 * span)));
    }
    double morgans = pos * 1.2e-8, rate = 1.2e-8;
    uint64_t arrayLeft = M;
    for (uint64_t t = 0; t < T; t++) {
      VariantPlan &v = plan[t];
      if (t) {
        long long gap = region ? 1 + (long long) rng.below(gapDraw) : 50 + (long long) rng.below(2000);
        if (t % 200 == 0) rate = (0.6 + 1.4 * rng.uniform()) * 1e-8;
        pos += gap;
        morgans += gap * rate;
      }
      v.pos = pos;
      v.morgans = morgans;
      v.onArray = rng.below(T - t) < arrayLeft; // selection sampling: exactly M array variants
      if (v.onArray) arrayLeft--;
      v.bgenFile = (int) (t * o.bgenFiles / T);
      double u = rng.uniform();
      v.freq = 0.015 + 0.97 * u * rng.uniform(); // skewed towards rare variants
      v.imputeQuality = rng.chance(0.92) ? 0.995 + 0.005 * rng.uniform() : 0.6 + 0.39 * rng.uniform();
      v.a1 = BASES[rng.below(4)];
      do v.a2 = BASES[rng.below(4)];
      while (v.a2 == v.a1);
      v.failedSet = -1;
      v.badClusters = v.scrambledPhase = v.largeLRR = v.inHaps = v.swapped = false;
      if (v.onArray) {
        // Without realism, numbered from each chromosome's start: IDs repeat across chromosomes.
        v.id = "rs" + std::to_string(100000 + 37 * (t + (o.realism ? idBase : 0)) + rng.below(37));
        v.inHaps = !rng.chance(0.02);
        v.inBgen = !rng.chance(0.04);
        v.swapped = rng.chance(0.15);
        v.badClusters = rng.chance(0.004);
        v.scrambledPhase = rng.chance(0.003);
        v.largeLRR = rng.chance(0.002);
        if (rng.chance(0.003)) v.failedSet = (int) rng.below(o.sets);
      } else {
        v.inBgen = true;
        if (rng.chance(0.05)) v.a2 = v.a1 + randomBases(rng, 1 + (int) rng.below(3)); // an insertion
      }
      addTraits(o, v, traits);
    }
    // The gaps' draws may overrun a short region (MT); a region too short for its variants was
    // refused above.
    if (region && pos >= region->before) squeezeInto(plan, *region);
    return plan;
  }

  std::vector<VariantPlan> planChromosome(const Options &o, size_t c, size_t autosomes, Kind kind, Rng &rng,
                                          TraitStreams &traits, uint64_t idBase) {
    std::vector<VariantPlan> plan;
    if (kind == Kind::Autosome) {
      // Later chromosomes are shorter, as in a real genome: down to about half of the first.
      const uint64_t M = std::max<uint64_t>(1, o.M - c * o.M / (2 * autosomes));
      plan = planVariants(o, M, o.extraPerArrayVariant, rng, traits, idBase);
    } else if (kind == Kind::X) {
      plan = planVariants(o, std::max<uint64_t>(1, o.M / 2), o.extraPerArrayVariant, rng, traits, idBase, &X_REGION);
    } else if (kind == Kind::Y) {
      plan = planVariants(o, std::max<uint64_t>(2, o.M / 10), 0, rng, traits, idBase, &Y_REGION);
    } else if (kind == Kind::PAR) {
      // About a fifth in the short second part.
      const uint64_t M = std::max<uint64_t>(2, o.M / 20);
      plan = planVariants(o, M - std::max<uint64_t>(1, M / 5), 0, rng, traits, idBase, &PAR1);
      const std::vector<VariantPlan> part2 =
          planVariants(o, std::max<uint64_t>(1, M / 5), 0, rng, traits, idBase + plan.size(), &PAR2);
      plan.insert(plan.end(), part2.begin(), part2.end());
    } else {
      const uint64_t M = std::max<uint64_t>(2, std::min<uint64_t>(1000, o.M / 40));
      plan = planVariants(o, M, 0, rng, traits, idBase, &MT_REGION);
    }
    return plan;
  }

  std::string badVariantRows(const std::vector<VariantPlan> &plan, const Chromosome &chromosome, uint64_t before,
                             const std::vector<std::string> &setNames) {
    // Haplotypes are written for the autosomes and X only.
    const bool phased = chromosome.kind == Kind::Autosome || chromosome.kind == Kind::X;
    std::string text;
    uint64_t line = before;
    for (const VariantPlan &v : plan) {
      if (!v.onArray) continue;
      line++;
      auto add = [&](const char *kind, const std::string &set) {
        text += chromosome.name + "\t" + std::to_string(line) + "\t" + v.id + "\t" + kind + "\t" + set + "\n";
      };
      if (v.failingProbe) add("failing_probe", "NA");
      if (v.badClusters) add("bad_clusters", "NA");
      if (v.failedSet >= 0) add("set_missingness", setNames[v.failedSet]);
      if (v.largeLRR) add("large_lrr", "NA");
      if (v.scrambledPhase && v.inHaps && phased) add("scrambled_phase", "NA");
    }
    return text;
  }

} // namespace simulator
