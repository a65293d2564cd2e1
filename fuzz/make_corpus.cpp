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

  // Flags byte ('0' plink, '1' matrix, +2 --centimorgans, +4 --chrom and its value first),
  // then the .bim, and the .fam and .bed or the matrix, separated by '|'.
  Cohort split = Cohort::simple(N, 6);
  const char *chroms[] = {"1", "1", "2", "2", "2", "X"};
  for (size_t m = 0; m < split.variants.size(); m++) split.variants[m].chr = chroms[m];
  const std::string splitBim = bimText(split.variants);
  const std::string splitPlink = splitBim + "|" + famText(split.samples) + "|" + bedBytes(split.geno);
  seed("split_genome", "plink", "0" + splitPlink);
  seed("split_genome", "plink_centimorgans", "2" + splitPlink);
  seed("split_genome", "plink_one_chromosome", "42|" + splitPlink);
  seed("split_genome", "matrix", "1" + splitBim + "|" + matrixText(split.lrr));
  seed("split_genome", "matrix_gz", "1" + splitBim + "|" + gzip(matrixText(split.lrr)));
  seed("split_genome", "matrix_one_chromosome", "5X|" + splitBim + "|" + matrixText(split.lrr));
  // Outputs onto the inputs: chromosome "g" writes g.bed, "m.txt" the matrix.
  Cohort onto = split;
  onto.variants[5].chr = "g";
  seed("split_genome", "plink_onto_bed", "0" + bimText(onto.variants) + "|" + famText(split.samples) + "|" + bedBytes(split.geno));
  onto.variants[5].chr = "m.txt";
  seed("split_genome", "matrix_onto_matrix", "1" + bimText(onto.variants) + "|" + matrixText(split.lrr));
  // A NUL in a name would cut the output's name short, two chromosomes into one file.
  Cohort nul = split;
  for (size_t m = 2; m < nul.variants.size(); m++) nul.variants[m].chr = std::string("2\0", 2) + (m < 5 ? "a" : "b");
  seed("split_genome", "matrix_nul_in_names", "1" + bimText(nul.variants) + "|" + matrixText(split.lrr));
  return 0;
}
