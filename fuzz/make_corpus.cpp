// Writes the seed corpus of every fuzz target into the directory given (fuzz/corpus):
// small valid inputs, built by the same writers the tests use.
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "FuzzCohort.hpp"

using namespace writers;

static std::string root;

static void seed(const std::string &target, const std::string &name, const std::string &bytes) {
  std::string dir = root + "/" + target;
  mkdir(dir.c_str(), 0755);
  writeFile(dir + "/" + name, bytes);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_corpus CORPUS_DIR\n");
    return 1;
  }
  root = argv[1];
  mkdir(root.c_str(), 0755);

  const int N = fuzzsupport::COHORT_N, M = fuzzsupport::COHORT_M;
  Cohort c = Cohort::simple(N, M, {"A", "B"});

  seed("sample_info", "valid", sampleInfoText(c.samples));
  seed("sample_info", "valid_gz", gzip(sampleInfoText(c.samples)));
  Cohort one = Cohort::simple(1, 1);
  seed("sample_info", "one_sample", sampleInfoText(one.samples));

  seed("fam", "valid", famText(c.samples));
  seed("fam", "valid_gz", gzip(famText(c.samples)));

  seed("bim", "valid", bimText(c.variants));
  Cohort many = Cohort::simple(1, 12);
  seed("bim", "twelve_variants", bimText(many.variants));

  // First two bytes: N and M.
  seed("bed", "valid", std::string{(char) N, (char) M} + bedBytes(c.geno));
  seed("bed", "no_rows", std::string{(char) 4, (char) 0} + bedBytes({}));
  Cohort odd = Cohort::simple(7, 2);
  seed("bed", "seven_samples", std::string{(char) 7, (char) 2} + bedBytes(odd.geno));

  seed("intensity", "valid", matrixText(c.lrr) + "|" + matrixText(c.theta));
  Cohort na = c;
  na.lrr[0][1] = "NA";
  na.theta[1][2] = "nan";
  na.theta[2][0] = "1";
  seed("intensity", "missing_values", matrixText(na.lrr) + "|" + matrixText(na.theta));

  std::vector<std::pair<std::string, std::string>> ids, impIds;
  for (const SampleRow &r : c.samples) {
    ids.push_back({r.id1, r.id2});
    impIds.push_back({r.idImp, r.idImp});
  }
  seed("sample_file", "valid", sampleFileText(ids));
  seed("sample_file", "imputation_ids", sampleFileText(impIds));

  seed("haps", "valid", c.hapsText());
  // Damaged gzip: "~", the kind of damage, the text split into members at each '~'.
  const std::string haps = c.hapsText();
  const std::string hapsMembers = haps.substr(0, haps.size() / 2) + "~~" + haps.substr(haps.size() / 2);
  for (char kind = '0'; kind <= '6'; kind++) seed("haps", std::string("gzip_damage_") + kind, "~" + std::string(1, kind) + hapsMembers);
  seed("intensity", "gzip_cut", "~1" + matrixText(c.lrr) + "~" + matrixText(c.lrr) + "|" + matrixText(c.theta));
  seed("intensity", "gzip_bad_crc", "~2" + matrixText(c.lrr) + "|~0" + matrixText(c.theta));

  seed("bgen", "valid", bgenBytes(c.bgenSpec()));
  BgenFileSpec withIds = c.bgenSpec();
  for (const SampleRow &r : c.samples) withIds.sampleIds.push_back(r.id2);
  withIds.variants[1].phased = true;
  for (auto &p : withIds.variants[1].probs) p = {255, 0};
  seed("bgen", "sample_ids_phased", bgenBytes(withIds));
  return 0;
}
