/*
 * Marks samples of a simulated cohort as faulty and records each fault as a line of tab-separated
 * text. The constructor shuffles the sample numbers once, and sample faults and swaps then claim
 * theirs through take(), so one sample cannot be picked for two of them. plantSamples() must run
 * once sexes are set and plantSwaps() once the phased list has its final order. phasedListing()
 * reads what plantSwaps() stored, and writeTruth() comes last because shiftRow() still adds rows.
 */
#include "Planter.hpp"

#include <filesystem>

#include "TextFormat.hpp"
#include "Writers.hpp"

namespace simulator {

  using namespace writers;

  // Each kind of request resumes at its own cursor. The cursor stays on the sample just returned,
  // and the next call steps over it because it is now taken. Running out of fitting samples ends
  // the program through fail(), so callers need no check. Kind 3 reads phasedAt, which
  // plantSwaps() must have filled.
  int Planter::take(int want, const std::string &item, const char *what) {
    for (size_t &i = cursor[want]; i < order.size(); i++) {
      const int n = order[i];
      const Sample &x = s.samples[n];
      if (taken[n] || (want == 1 && !x.male) || (want == 2 && x.male) || (want == 3 && phasedAt[n] < 0)) continue;
      taken[n] = true;
      return n;
    }
    fail("more planted samples than the cohort can spare: " + item + " finds no more " + what +
         " not planted otherwise");
  }

  // A null x, as for a shifted matrix, gives NA for both IDs, which keeps the six columns of
  // writeTruth()'s header aligned.
  void Planter::row(const std::string &kind, const std::string &chrom, const Sample *x, const std::string &line,
                    const std::string &value) {
    rows.push_back(kind + "\t" + chrom + "\t" + (x ? x->id1 + "\t" + x->id2 : "NA\tNA") + "\t" + line + "\t" + value +
                 "\n");
  }

  Planter::Planter(const Options &o, SampleSets &s) : o(o), s(s), rng(o.seed ^ 0x5DEECE66DULL), order(o.N), taken(o.N) {
    for (uint64_t n = 0; n < o.N; n++) order[n] = (int) n;
    shuffle(order, rng);
  }

  // sample's values change).
  void Planter::plantSamples(const std::string &listFile) {
    std::vector<int> contaminated, wavy;
    for (const auto &c : o.contaminate)
      for (uint64_t k = 0; k < c.second; k++) {
        // The three intensity faults draw on the same cursor, so changing their order changes
        // which samples are hit.
        const int n = take(0, "--contaminate", "samples");
        s.samples[n].contamination = c.first;
        contaminated.push_back(n);
      }
    for (uint64_t k = 0; k < o.wavy; k++) wavy.push_back(take(0, "--wavy", "samples"));
    std::vector<int> noisy;
    for (uint64_t k = 0; k < o.noisy; k++) noisy.push_back(take(0, "--noisy-baf", "samples"));
    for (const PlantItem &p : o.plants) {
      const std::string item = p.kind + ":" + std::to_string(p.count);
      for (uint64_t k = 0; k < p.count; k++) {
        if (p.kind == "sex-mismatch") {
          Sample &x = s.samples[take(0, item, "samples")];
          // Only the recorded sex flips; male and the copy numbers stay, so the record contradicts
          // the sample's data.
          x.famSex = x.male ? 2 : 1;
          row("sex_mismatch", "X", &x, "NA", "NA");
        } else if (p.kind == "xxy") {
          Sample &x = s.samples[take(1, item, "males")];
          x.xCopies = 2;
          row("XXY", "X", &x, "NA", "NA");
        } else if (p.kind == "x0") {
          Sample &x = s.samples[take(2, item, "females")];
          x.xCopies = 1;
          row("X0", "X", &x, "NA", "NA");
        } else if (p.kind == "loss-of-y") {
          Sample &x = s.samples[take(1, item, "males")];
          // Fractions are spaced evenly from lo to hi, both included: a count of 3 over 0.2 to 0.6
          // gives 0.2, 0.4 and 0.6, hence yCells of 0.8, 0.6 and 0.4. A count of 1 takes the
          // midpoint, which avoids dividing by zero.
          const double f = p.count == 1 ? (p.lo + p.hi) / 2 : p.lo + (p.hi - p.lo) * k / (p.count - 1);
          x.yCells = 1 - f;
          row("loss_of_Y", "Y", &x, "NA", numberText(f));
        }
      }
    }
    // Contaminants: samples not planted, drawn in the order the faults were listed.
    std::vector<int> clean;
    // Collected after all the faults above, so that a contaminant has no planted fault itself.
    for (int n : order)
      if (!taken[n]) clean.push_back(n);
    std::string list;
    for (int n : contaminated) {
      Sample &x = s.samples[n];
      // Drawn with replacement: two contaminated samples may share a contaminant.
      x.contaminant = clean[rng.below(clean.size())];
      list += x.id1 + "\t" + x.id2 + "\tcontaminated\t" + numberText(x.contamination) + "\t" +
              s.samples[x.contaminant].id2 + "\n";
    }
    for (int n : wavy) {
      Sample &x = s.samples[n];
      x.waveAmplitude = o.waveAmplitude;
      x.wavePhase = 6.283185307179586 * rng.uniform();
      list += x.id1 + "\t" + x.id2 + "\twavy\t" + numberText(o.waveAmplitude) + "\t.\n";
    }
    for (int n : noisy) {
      Sample &x = s.samples[n];
      x.thetaNoise = o.noisyThetaSd;
      list += x.id1 + "\t" + x.id2 + "\tnoisy\t" + numberText(o.noisyThetaSd) + "\t.\n";
    }
    for (int n : contaminated) taken[s.samples[n].contaminant] = true; // kept out of the swaps
    // The truth file lists the intensity faults first.
    std::vector<std::string> sexRows;
    // Moves the sex-chromosome rows aside and leaves rows empty, so the intensity rows go in first
    // and these are appended after them.
    sexRows.swap(rows);
    for (int n : contaminated) row("contaminated", "genome", &s.samples[n], "NA", numberText(s.samples[n].contamination));
    for (int n : wavy) row("wavy", "genome", &s.samples[n], "NA", numberText(o.waveAmplitude));
    for (int n : noisy) row("noisy", "genome", &s.samples[n], "NA", numberText(o.noisyThetaSd));
    rows.insert(rows.end(), sexRows.begin(), sexRows.end());
    if (!list.empty()) writeText(listFile, "FID\tIID\tkind\tvalue\tcontaminant\n" + list);
  }

  std::map<std::string, std::vector<std::pair<int, int>>> swaps; // chromosome -> lines of the phased list

  void Planter::plantSwaps() {
    // Inverts the phased list: sample number to line. Entries with a negative famInd belong to no
    // cohort sample and are passed over.
    phasedAt.assign(o.N, -1);
    for (size_t i = 0; i < s.phased.size(); i++)
      if (s.phased[i].famInd >= 0) phasedAt[s.phased[i].famInd] = (int) i;
    for (const PlantItem &p : o.plants) {
      if (p.kind != "swap") continue;
      const int a = take(3, "swap:" + p.chrom, "samples in the phased list");
      const int b = take(3, "swap:" + p.chrom, "samples in the phased list");
      // Line numbers are stored, not sample numbers, so the phased list must not be reordered
      // afterwards.
      swaps[p.chrom].push_back({phasedAt[a], phasedAt[b]});
      row("swap", p.chrom, &s.samples[a], "NA", s.samples[b].id2);
      row("swap", p.chrom, &s.samples[b], "NA", s.samples[a].id2);
    }
  }

  // The phased list as chromosome chr's .sample file gives it.
  std::vector<Listed> Planter::phasedListing(const std::string &chr) const {
    std::vector<Listed> listing = s.phased;
    auto it = swaps.find(chr);
    if (it != swaps.end())
      for (const auto &ab : it->second) {
        // Only the IDs trade places, in a copy of the list. famInd stays with its line, so each
        // line still points to its original sample under the partner's name.
        std::swap(listing[ab.first].id1, listing[ab.second].id1);
        std::swap(listing[ab.first].id2, listing[ab.second].id2);
      }
    return listing;
  }

  // The row of chromosome chr's `matrix` (lrr or theta) that is left out, from 0, or -1 for
  // none; `before` is the count of .bim lines before the chromosome.
  long long Planter::shiftRow(const std::string &matrix, const std::string &chr, uint64_t rowsOfChr, uint64_t before) {
    // The first matching item decides. Each match draws a number and adds a truth row, so call
    // this once per matrix and chromosome.
    for (const PlantItem &p : o.plants)
      if (p.kind == matrix + "-shift" && p.chrom == chr) {
        if (rowsOfChr < 2)
          fail("--plant " + p.kind + ":" + chr + ": chromosome " + chr + " has " + std::to_string(rowsOfChr) +
               " array variant; a shift needs two");
        const long long r = (long long) rng.below(rowsOfChr - 1);
        row(matrix + "_shift", chr, nullptr, std::to_string(before + r + 1), "NA");
        return r;
      }
    return -1;
  }

  // The truth file whenever anything was planted; a stale one of an earlier run removed.
  void Planter::writeTruth(const std::string &path) const {
    std::string text = "kind\tchrom\tFID\tIID\tline\tvalue\n";
    for (const std::string &r : rows) text += r;
    // Removing a file that does not exist is not an error here.
    if (rows.empty()) std::filesystem::remove(path);
    else writeText(path, text);
  }

} // namespace simulator
