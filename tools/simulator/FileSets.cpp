/*
 * Opens the output files and writes what has to stand ahead of the variants: the .bed header, the
 * .sample files and the BGEN headers. ChromosomeWriter then appends rows and blocks to these
 * sinks, one variant at a time. The close methods are for after the last variant.
 */
#include "FileSets.hpp"

namespace simulator {

  using namespace writers;

  namespace {

    // The ID pairs of a .sample file as the tool that wrote it gives them: plink2's FID 0, or
    // bcftools' IID twice (phased files only).
    std::string sampleText(const Options &o, const std::vector<Listed> &list, bool phased) {
      std::vector<std::pair<std::string, std::string>> ids = idPairs(list);
      for (auto &id : ids) {
        // Tested first, so with both options set a phased file repeats the IID and only the
        // imputed ones get FID 0.
        if (phased && o.iidTwice) id.first = id.second;
        else if (o.fid0) id.first = "0";
      }
      return sampleFileText(ids);
    }

  } // namespace

  ArrayFiles::ArrayFiles(const std::string &base, bool gz)
      : matrixSuffix(gz ? ".txt.gz" : ".txt"), bed(base + ".bed"), bim(base + ".bim"),
        lrr(base + ".lrr" + matrixSuffix, 1), theta(base + ".theta" + matrixSuffix, 1) {
    bed.write(bedHeader());
  }

  void ArrayFiles::close() {
    bed.close();
    bim.close();
    lrr.close();
    theta.close();
  }

  ChromosomeFiles::ChromosomeFiles(const Options &o, const std::string &base, const SampleSets &s,
                                   const std::vector<VariantPlan> &plan, const std::vector<Listed> &phasedListing)
      : haps(base + ".phased.haps.gz", 1) {
    writeText(base + ".phased.sample", sampleText(o, phasedListing, true));
    std::vector<uint32_t> bgenCounts(o.bgenFiles, 0);
    for (const VariantPlan &v : plan)
      if (v.inBgen) bgenCounts[v.bgenFile]++;
    BgenFileSpec bgenSpec;
    bgenSpec.nSamples = s.imputed.size();
    for (const Listed &l : s.imputed) bgenSpec.sampleIds.push_back(l.id2);
    for (int b = 0; b < o.bgenFiles; b++) {
      std::string name = base + ".imputed" + std::to_string(b + 1);
      bgenNames.push_back(name + ".bgen");
      writeText(name + ".sample", sampleText(o, s.imputed, false));
      bgens.emplace_back(new FileSink(name + ".bgen"));
      bgens.back()->write(bgenHeaderBytes(bgenSpec, bgenCounts[b]));
      // Mixed coding phases every second file, starting with the second: of three files, b = 1
      // alone is phased, the one named imputed2.
      bgenPhased.push_back(o.bgenCoding == "phased" || (o.bgenCoding == "mixed" && b % 2 == 1));
      bgenVariants += bgenCounts[b];
    }
  }

  void ChromosomeFiles::close() {
    haps.close();
    for (auto &b : bgens) b->close();
  }

} // namespace simulator
