#include "Samples.hpp"

#include "Writers.hpp"

namespace simulator {

  using namespace writers;

  void makeSamples(const Options &o, Rng &rng, SampleSets &s) {
    s.samples.resize(o.N);
    for (int k = 0; k < o.sets; k++) s.setNames.push_back("set" + std::to_string(k + 1));
    for (uint64_t n = 0; n < o.N; n++) {
      Sample &x = s.samples[n];
      x.id1 = "FAM" + std::to_string(n + 1);
      x.id2 = "IND" + std::to_string(n + 1);
      x.idImp = rng.chance(0.8) ? "IMP" + std::to_string(n + 1) : "NA";
      x.set = n < (uint64_t) o.sets ? (int) n : (int) rng.below(o.sets);
      x.uniform = rng.chance(0.85);
      x.missRate = 0.002;
      x.lrrNoise = 0.12 + 0.1 * rng.uniform();
    }
    for (uint64_t k = 0; k < o.N / 200; k++) s.samples[rng.below(o.N)].missRate = 0.15;
  }

  // Sexes from a generator of their own, so that the autosomes are the bytes written without
  // --sex-chromosomes. The offsets and the rate of heterozygous calls on a single X (probes that
  // also bind elsewhere) give the sex clusters a spread, as on real arrays.
  void assignSexes(const Options &o, SampleSets &s) {
    if (!o.sexChromosomes) return;
    Rng rng(o.seed ^ 0x2545F4914F6CDD1DULL);
    for (Sample &x : s.samples) {
      x.male = rng.chance(0.5);
      x.famSex = x.male ? 1 : 2;
      x.xCopies = x.male ? 1 : 2;
      x.yCells = x.male ? 1 : 0;
      x.xLrrOffset = 0.04 * rng.normal();
      x.yLrrOffset = 0.04 * rng.normal();
      x.hemiHetRate = 0.001 + 0.004 * rng.uniform();
    }
  }

  void addSampleRealism(const Options &o, SampleSets &s) {
    s.setThetaShift.assign(o.sets, 0);
    s.setLrrShift.assign(o.sets, 0);
    if (!o.realism) return;
    Rng rng(o.seed ^ 0x6A09E667F3BCC909ULL);
    // Levels with an SD of 0.05; spreads skewed towards the low end, as DNA of good quality is
    // the rule, and below the noisy arrays' 0.3 even with the cohort's other sources of scatter.
    for (Sample &x : s.samples) {
      x.lrrLevel = 0.05 * rng.normal();
      const double u = rng.uniform();
      x.lrrNoise = 0.12 + 0.14 * u * u;
    }
    for (int k = 0; k < o.sets; k++) {
      s.setThetaShift[k] = 0.01 * rng.normal();
      s.setLrrShift[k] = 0.02 * rng.normal();
    }
  }

  void writeSampleInfoAndFam(const std::string &base, const SampleSets &s) {
    std::vector<SampleRow> infoRows;
    for (const Sample &x : s.samples)
      infoRows.push_back({x.id1, x.id2, x.idImp, s.setNames[x.set], x.uniform ? "1" : "0", std::to_string(x.famSex)});
    writeText(base + ".sample_info.txt", sampleInfoText(infoRows));
    writeText(base + ".fam", famText(infoRows));
  }

  void makeSampleLists(const Options &o, Rng &rng, SampleSets &s) {
    for (uint64_t n = 0; n < o.N; n++)
      if (!rng.chance(0.01)) s.phased.push_back({s.samples[n].id1, s.samples[n].id2, (int) n});
    for (uint64_t k = 0; k < std::max<uint64_t>(1, o.N / 500); k++)
      s.phased.push_back({"EXTRA" + std::to_string(k + 1), "EXTRA" + std::to_string(k + 1), -1});
    shuffle(s.phased, rng);

    for (uint64_t n = 0; n < o.N; n++) {
      if (rng.chance(0.01)) continue;
      const Sample &x = s.samples[n];
      if (x.idImp != "NA" && rng.chance(0.5)) s.imputed.push_back({x.idImp, x.idImp, (int) n});
      else s.imputed.push_back({x.id1, x.id2, (int) n});
    }
    for (uint64_t k = 0; k < std::max<uint64_t>(1, o.N / 500); k++)
      s.imputed.push_back({"UNKNOWN" + std::to_string(k + 1), "UNKNOWN" + std::to_string(k + 1), -1});
    shuffle(s.imputed, rng);
  }

  std::vector<std::pair<std::string, std::string>> idPairs(const std::vector<Listed> &list) {
    std::vector<std::pair<std::string, std::string>> ids;
    for (const Listed &l : list) ids.push_back({l.id1, l.id2});
    return ids;
  }

} // namespace simulator
