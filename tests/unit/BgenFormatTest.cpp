#include <gtest/gtest.h>

#include <functional>

#include "BgenFormat.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"
#include "ZlibBlock.hpp"

using namespace testsupport;
using namespace writers;

// The BGEN steps report what is wrong and leave the end of the run to the check: each failure
// comes back as a ReadFailure of the right kind, in the process that met it.

namespace {

  // The failure f throws; a failure of the test if it throws none.
  ReadFailure failureOf(const std::function<void()> &f) {
    try {
      f();
    } catch (const ReadFailure &failure) {
      return failure;
    }
    ADD_FAILURE() << "no ReadFailure thrown";
    return ReadFailure::asError("(none)");
  }

  // Decompressed layout-2 data: sample count, allele count, ploidy bounds, ploidy bytes, phased
  // flag, bits, two probability bytes a sample.
  std::vector<uchar> layout2(uint32_t N, uint16_t K = 2, uchar pmin = 2, uchar pmax = 2, uchar phased = 0,
                             uchar bits = 8) {
    std::vector<uchar> d = {(uchar) N, (uchar) (N >> 8), (uchar) (N >> 16), (uchar) (N >> 24), (uchar) K,
                            (uchar) (K >> 8), pmin, pmax};
    d.insert(d.end(), N, 2);
    d.push_back(phased);
    d.push_back(bits);
    for (uint32_t i = 0; i < N; i++) {
      d.push_back((uchar) i);
      d.push_back(7);
    }
    return d;
  }

  struct Expected {
    bool hardStop;
    std::string text; // the message, or the condition and its context joined by " | "
  };

  std::string textOf(const ReadFailure &f) {
    return f.isHardStop() ? f.hardStopCondition + " | " + f.hardStopContext : f.errorMessage;
  }

}

TEST(BgenFormat, HeaderFailuresAreReportedNotEnded) {
  TempDir dir;
  const std::string file = dir.file("h.bgen");
  auto spec = [] {
    BgenFileSpec s;
    s.nSamples = 4;
    s.mOverride = 2;
    return s;
  };
  struct Case {
    std::string name;
    std::function<void(BgenFileSpec &)> edit;
    uint64 Nimputed;
    Expected expected;
  } cases[] = {
      {"no variants", [](BgenFileSpec &s) { s.mOverride = 0; }, 4, {true, "Mbgen != 0 | bgen file " + file}},
      {"sample count", nullptr, 5, {false, "number of samples in bgen header does not match sample file"}},
      {"magic", [](BgenFileSpec &s) { s.magic = "bgem"; }, 4, {false, "incorrect magic bytes"}},
      {"uncompressed", [](BgenFileSpec &s) { s.compression = 0; }, 4,
       {false, "CompressedSNPBlocks flag required to be 1"}},
      {"layout 1", [](BgenFileSpec &s) { s.layout = 1; }, 4, {false, "Layout required to be 2 (BGEN v1.2)"}},
  };
  for (const Case &k : cases) {
    BgenFileSpec s = spec();
    if (k.edit) k.edit(s);
    writeFile(file, bgenBytes(s));
    BgenReader rd(file);
    const ReadFailure f = failureOf([&] { readHeader(rd, k.Nimputed); });
    EXPECT_EQ(f.isHardStop(), k.expected.hardStop) << k.name;
    EXPECT_EQ(textOf(f), k.expected.text) << k.name;
  }
  // Sound, the same header is read and the reader stands at the first block.
  writeFile(file, bgenBytes(spec()));
  BgenReader rd(file);
  EXPECT_EQ(readHeader(rd, 4).Mbgen, 2u);
  EXPECT_EQ(rd.Mbgen, 2u);

  const ReadFailure missing = failureOf([&] { BgenReader none(dir.file("none.bgen")); });
  EXPECT_TRUE(missing.isHardStop());
  EXPECT_EQ(textOf(missing), "finBgen != NULL | bgen file " + dir.file("none.bgen") + ": cannot open for reading");
}

TEST(BgenFormat, GenotypeBlockFailuresNameTheBlock) {
  const std::string file = "g.bgen";
  const BlockPlace place{file, 3, 9};
  const std::string at = "bgen file g.bgen, variant block 3 of 9";
  struct Case {
    std::string name;
    std::vector<uchar> data;
    Expected expected;
  } cases[] = {
      {"sample count", layout2(3), {true, "Ncheck==Nimputed | " + at}},
      {"allele count", layout2(4, 3), {true, "K==2U | " + at}},
      {"ploidy minimum", layout2(4, 2, 1), {true, "Pmin==2U | " + at}},
      {"ploidy maximum", layout2(4, 2, 2, 3), {true, "Pmax==2U | " + at}},
      {"phased flag", layout2(4, 2, 2, 2, 2), {true, "Phased==0U || Phased==1U | " + at}},
      {"16 bits", layout2(4, 2, 2, 2, 0, 16), {false, "bgen file required to use 8-bit coding"}},
      {"haploid sample", [] {
         std::vector<uchar> d = layout2(4);
         d[8 + 2] = 1;
         return d;
       }(),
       {false, "bgen file from imputation required to have no missingness"}},
      {"last probability missing", [] {
         std::vector<uchar> d = layout2(4);
         d.pop_back();
         return d;
       }(),
       {false, "bgen file g.bgen: variant block 3 of 9: genotype block too short: decompressed length 21 but 4 "
               "samples need 22 bytes"}},
      {"cut in the sample count", std::vector<uchar>{4, 0, 0},
       {false, "bgen file g.bgen: variant block 3 of 9: genotype block too short: decompressed length 3 but 4 "
               "samples need 22 bytes"}},
  };
  for (const Case &k : cases) {
    const ReadFailure f = failureOf([&] { parseGenotypeBlock(place, k.data.data(), k.data.size(), 4); });
    EXPECT_EQ(f.isHardStop(), k.expected.hardStop) << k.name;
    EXPECT_EQ(textOf(f), k.expected.text) << k.name;
  }
  // Sound, the probabilities follow the ploidy bytes, flag and bits.
  const std::vector<uchar> sound = layout2(4, 2, 2, 2, 1);
  const Probabilities p = parseGenotypeBlock(place, sound.data(), sound.size(), 4);
  EXPECT_EQ(p.bytes, sound.data() + 8 + 4 + 2);
  EXPECT_TRUE(p.phased);
}

TEST(BgenFormat, RefusedBlockIsAFailureOnlyWhenRequired) {
  GenotypeBlock g;
  const unsigned char notZlib[] = {1, 2, 3, 4, 5};
  g.compressed.reserve(sizeof notZlib, "zBuf", "g.bgen");
  std::copy(notZlib, notZlib + sizeof notZlib, g.compressed.p);
  g.zLen = sizeof notZlib;
  g.D = 8;
  g.data.reserve(g.D, "buf", "g.bgen");
  ZlibBlockInflater inflater;
  uncompressGenotypeBlock(inflater, g); // on a helper thread this must not end anything
  EXPECT_EQ(g.state, GenotypeBlock::State::Refused);
  const ReadFailure f = failureOf([&] { requireInflated(g); });
  EXPECT_FALSE(f.isHardStop());
  EXPECT_EQ(f.errorMessage, "uncompress() failed");
}
