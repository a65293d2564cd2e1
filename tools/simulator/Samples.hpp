#ifndef SIMULATOR_SAMPLES_HPP
#define SIMULATOR_SAMPLES_HPP

// The sample model: who is in the cohort, in which genotyping set, of which sex and DNA quality,
// and how the phased and imputed files list them.

#include <string>
#include <utility>
#include <vector>

#include "Options.hpp"
#include "Random.hpp"

namespace simulator {

  struct Sample {
    std::string id1, id2, idImp;
    int set;
    bool uniform;
    double missRate, lrrNoise;
    double lrrLevel = 0; // realism: the sample's own LRR level (DNA quality)
    // Sex chromosomes (--sex-chromosomes): the recorded sex, the copies of X, the fraction of
    // cells with a Y (0 without one), the sample's own X and Y LRR offsets, and its rate of
    // heterozygous calls on a single X.
    bool male = false;
    int famSex = 0;
    int xCopies = 2;
    double yCells = 0, xLrrOffset = 0, yLrrOffset = 0, hemiHetRate = 0;
    // Planted faults: none unless asked for.
    int contaminant = -1;
    double contamination = 0, thetaNoise = 0.03, waveAmplitude = 0, wavePhase = 0;
  };

  // A line of a .sample file and the cohort sample it describes (-1: unknown to the cohort).
  struct Listed {
    std::string id1, id2;
    int famInd;
  };

  // The cohort's samples and the two sample lists of the phased and the imputed data, the
  // same on every chromosome.
  struct SampleSets {
    std::vector<Sample> samples;
    std::vector<std::string> setNames;
    std::vector<Listed> phased, imputed;
    // Realism, by genotyping set: a shift of every variant's theta clusters and LRR.
    std::vector<double> setThetaShift, setLrrShift;
  };

  // Samples: several genotyping sets, ID_imp real or "NA", both ancestry flags,
  // and a few samples with poor call rates.
  void makeSamples(const Options &o, Rng &rng, SampleSets &s);
  // Sexes from a generator of their own, so that the autosomes are the bytes written without
  // --sex-chromosomes.
  void assignSexes(const Options &o, SampleSets &s);
  // Realism, from a generator of its own: each sample's LRR level and spread, each set's shifts.
  void addSampleRealism(const Options &o, SampleSets &s);
  void writeSampleInfoAndFam(const std::string &base, const SampleSets &s);
  // Phased samples: nearly all cohort samples, in another order, plus a few strangers.
  // Imputed samples: about half of those with an ID_imp are listed only by it, as
  // imputation servers return them, plus a few unknown ones.
  void makeSampleLists(const Options &o, Rng &rng, SampleSets &s);
  std::vector<std::pair<std::string, std::string>> idPairs(const std::vector<Listed> &list);

} // namespace simulator

#endif
