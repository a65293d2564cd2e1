#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "E2eSupport.hpp"
#include "RunTool.hpp"

using namespace testsupport;

// The intensity columns of the per-sample quality table on a simulated cohort with planted
// contaminated, wavy and noisy samples: the planted ones stand out on their statistic, the clean
// ones stay below the report's flags, and the table is the same for every thread count.

namespace {

  std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string s; std::getline(in, s, '\t');) f.push_back(s);
    return f;
  }

  struct Row {
    double sdBafHet, contamination, lrrAutocorr;
  };

  double number(const std::string &text) { return text == "NA" ? NAN : std::stod(text); }

} // namespace

TEST(IntensityQc, PlantedSamplesStandOutAndCleanOnesDoNot) {
  TempDir dir;
  RunResult sim = runProgram(SIMULATE_COHORT_BIN,
                             {"--samples", "800", "--variants", "5000", "--sets", "2", "--seed", "5", "--out-dir",
                              dir.path(), "--prefix", "c", "--check-out", dir.file("out"), "--contaminate",
                              "0.03:1,0.1:2,0.2:1", "--wavy", "2", "--noisy-baf", "2"},
                             dir.path());
  ASSERT_EQ(sim.status, 0) << sim.err;
  std::vector<std::string> cmd;
  {
    std::istringstream in(splitLines(sim.out).back());
    for (std::string w; in >> w;) cmd.push_back(w);
  }
  const std::vector<std::string> args(cmd.begin() + 1, cmd.end());

  std::string tables;
  for (const char *threads : {"1", "4"}) {
    ScopedEnv env("CHECK_INPUTS_THREADS", threads);
    ScopedEnv sums("CHECK_INPUTS_SAMPLE_QC_SUMS", "1");
    RunResult r = run(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string t = readFile(dir.file("out.sample_qc.txt.gz")) + readFile(dir.file("out.sample_qc_sums.txt.gz"));
    if (tables.empty()) tables = t;
    else EXPECT_TRUE(t == tables) << "threads " << threads;
  }

  // kind and value of each planted sample, by IID
  std::map<std::string, std::pair<std::string, double>> planted;
  const std::vector<std::string> list = splitLines(readFile(dir.file("c.planted.txt")));
  for (size_t i = 1; i < list.size(); i++) {
    const std::vector<std::string> f = fields(list[i]);
    planted[f[1]] = {f[2], std::stod(f[3])};
  }
  ASSERT_EQ(planted.size(), 8u);

  const std::vector<std::string> lines = splitLines(readGz(dir.file("out.sample_qc.txt.gz")));
  const std::vector<std::string> header = fields(lines[0]);
  const size_t at = std::find(header.begin(), header.end(), "sdBAFhet") - header.begin();
  ASSERT_LE(at + 3, header.size());
  ASSERT_EQ(std::vector<std::string>(header.begin() + at, header.begin() + at + 3),
            (std::vector<std::string>{"sdBAFhet", "contamination", "lrrAutocorr"}));
  std::vector<std::pair<double, std::string>> bySd, byAutocorr;
  double cleanMaxContamination = -1, cleanMaxAutocorr = -1;
  for (size_t i = 1; i < lines.size(); i++) {
    const std::vector<std::string> f = fields(lines[i]);
    ASSERT_EQ(f.size(), header.size());
    const Row r{number(f[at]), number(f[at + 1]), number(f[at + 2])};
    ASSERT_FALSE(std::isnan(r.sdBafHet) || std::isnan(r.contamination) || std::isnan(r.lrrAutocorr)) << lines[i];
    bySd.push_back({r.sdBafHet, f[1]});
    byAutocorr.push_back({r.lrrAutocorr, f[1]});
    auto p = planted.find(f[1]);
    if (p == planted.end()) {
      cleanMaxContamination = std::max(cleanMaxContamination, r.contamination);
      cleanMaxAutocorr = std::max(cleanMaxAutocorr, r.lrrAutocorr);
    } else if (p->second.first == "contaminated") {
      // With 5,000 variants the other person's genotypes alone leave a standard error of about
      // 0.04 c (the bench checks the accuracy at full size).
      EXPECT_NEAR(r.contamination, p->second.second, 0.01 + 0.1 * p->second.second) << f[1];
      EXPECT_GE(r.contamination, 0.02) << f[1];
    }
  }
  // No clean sample reaches the report's contamination flag (0.03) or its wave floor (0.1).
  EXPECT_LT(cleanMaxContamination, 0.03);
  EXPECT_LT(cleanMaxAutocorr, 0.1);
  std::sort(bySd.rbegin(), bySd.rend());
  std::sort(byAutocorr.rbegin(), byAutocorr.rend());
  for (int k = 0; k < 2; k++) {
    EXPECT_EQ(planted[bySd[k].second].first, "noisy") << bySd[k].second;
    EXPECT_EQ(planted[byAutocorr[k].second].first, "wavy") << byAutocorr[k].second;
  }
  EXPECT_GT(byAutocorr[1].first, 2 * cleanMaxAutocorr);
}

// Planting changes the planted samples' intensities only: calls, every other sample's values and
// the other files stay the bytes of the cohort without planting.
TEST(IntensityQc, SimulatorPlantsOnlyTheListedSamples) {
  TempDir clean, planted;
  for (const TempDir *d : {&clean, &planted}) {
    std::vector<std::string> args = {"--samples", "150", "--variants", "300", "--seed", "9", "--out-dir", d->path(),
                                     "--prefix", "c"};
    if (d == &planted)
      for (const char *a : {"--contaminate", "0.1:1,0.2:1", "--wavy", "1:0.3", "--noisy-baf", "1"}) args.push_back(a);
    ASSERT_EQ(runProgram(SIMULATE_COHORT_BIN, args, d->path()).status, 0);
  }
  EXPECT_FALSE(fileExists(clean.file("c.planted.txt")));
  for (const char *f : {"c.bed", "c.bim", "c.fam", "c.phased.haps.gz", "c.imputed1.bgen"})
    EXPECT_TRUE(readFile(clean.file(f)) == readFile(planted.file(f))) << f;

  std::map<int, std::string> kindOf; // by column (sample index)
  const std::vector<std::string> list = splitLines(readFile(planted.file("c.planted.txt")));
  ASSERT_EQ(list.size(), 5u);
  for (size_t i = 1; i < list.size(); i++) kindOf[std::stoi(fields(list[i])[1].substr(3)) - 1] = fields(list[i])[2];
  for (const char *matrix : {"c.lrr.txt", "c.theta.txt"}) {
    const std::vector<std::string> a = splitLines(readFile(clean.file(matrix)));
    const std::vector<std::string> b = splitLines(readFile(planted.file(matrix)));
    ASSERT_EQ(a.size(), b.size());
    std::map<int, int> changed; // column -> lines where it differs
    for (size_t m = 0; m < a.size(); m++) {
      std::istringstream x(a[m]), y(b[m]);
      std::string u, v;
      for (int n = 0; x >> u && y >> v; n++) changed[n] += u != v;
    }
    for (auto [n, lines] : changed) {
      const bool expected = kindOf.count(n) && (kindOf[n] == "wavy") == (std::string(matrix) == "c.lrr.txt");
      EXPECT_EQ(lines > 0, expected) << matrix << " sample " << n << ": " << lines << " lines differ";
    }
  }
}
