#include <gtest/gtest.h>
#include <unistd.h>

#include "Checks.hpp"
#include "Helpers.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;
using std::string;
using std::vector;

// Sample information: F1 I1 (ID_imp IMP1), F2 I2 (NA), F3 I3 (IMP3), F4 I4 (NA).
static const IdIndex PAIRS = {
    {makeIDpair("F1", "I1"), 0}, {makeIDpair("F2", "I2"), 1}, {makeIDpair("F3", "I3"), 2}, {makeIDpair("F4", "I4"), 3}};
static const IdIndex IMPS = {{"IMP1", 0}, {"IMP3", 2}, {"NA", 3}};

struct Mapped {
  vector<int> famInds;
  string out;
};

static Mapped famIndsOf(const TempDir &dir, const string &text, bool checkIDimp,
                        const IdIndex &imps = IMPS) {
  writeText(dir.file("s.sample"), text);
  testing::internal::CaptureStdout();
  vector<int> famInds = getFamInds(dir.file("s.sample"), PAIRS, imps, checkIDimp);
  return {famInds, testing::internal::GetCapturedStdout()};
}

static const string HEADER = "ID_1 ID_2 missing\n0 0 0\n";

TEST(SampleFile, HeaderVariantsThatAreAccepted) {
  TempDir dir;
  const string headers[] = {
      HEADER,
      "ID_1 ID_2 missing father mother\n0 0 0 D D\n",
      "ID_1\tID_2   missing\n  0\t0 0\n",
      "ID_1 ID_2 missing\r\n0 0 0\r\n",
  };
  for (const string &h : headers) {
    Mapped m = famIndsOf(dir, h + "F2 I2 0\n", false);
    EXPECT_EQ(m.famInds, vector<int>({1})) << h;
    EXPECT_EQ(m.out, "") << h;
  }
  Mapped none = famIndsOf(dir, HEADER, true);
  EXPECT_TRUE(none.famInds.empty());
  EXPECT_EQ(none.out, "");
}

TEST(SampleFile, MapsByIDPairAndCountsUnknownSamples) {
  TempDir dir;
  // Unknown samples keep their places; known ones in between keep their fam indexes;
  // a duplicate line maps twice; the third token is required but its value is not used.
  const string text = HEADER + "F3 I3 0\nX1 Y1 0\nF1 I1 1 extra\nX2 Y2 0\n  F3\tI3  NA\nX3 Y3 0\n";
  for (bool checkIDimp : {false, true}) {
    Mapped m = famIndsOf(dir, text, checkIDimp);
    EXPECT_EQ(m.famInds, vector<int>({2, -1, 0, -1, 2, -1})) << checkIDimp;
    EXPECT_EQ(m.out, "WARNING: sample file contains 3 IDs not in sample info file\n") << checkIDimp;
  }
}

TEST(SampleFile, LongFileKeepsEveryLineInPlace) {
  // Lines are looked up in batches: a file of several batches and a part batch keeps its order,
  // and the ID_imp fallback and the unknown samples land on their own lines.
  TempDir dir;
  string text = HEADER;
  vector<int> expected;
  for (int i = 0; i < 150; i++) {
    const int k = i % 5;
    text += k == 4 ? "Z IMP3 0\n" : k == 3 ? "X Y 0\n" : "F" + std::to_string(k + 1) + " I" + std::to_string(k + 1) + " 0\n";
    expected.push_back(k == 4 ? 2 : k == 3 ? -1 : k);
  }
  Mapped m = famIndsOf(dir, text, true);
  EXPECT_EQ(m.famInds, expected);
  EXPECT_EQ(m.out, "WARNING: sample file contains 30 IDs not in sample info file\n");
}

TEST(SampleFile, ImputationIDFallback) {
  TempDir dir;
  const string warn1 = "WARNING: sample file contains 1 IDs not in sample info file\n";
  struct Case {
    const char *what;
    string line;
    bool checkIDimp;
    IdIndex imps;
    int famInd;
    string out;
  } cases[] = {
      {"ID_2 is an ID_imp", "Z IMP3 0\n", true, IMPS, 2, ""},
      {"fallback off", "Z IMP3 0\n", false, IMPS, -1, warn1},
      {"ID pair wins over a different ID_imp", "F2 I2 0\n", true, {{"I2", 0}}, 1, ""},
      {"NA maps to the last NA sample", "Z NA 0\n", true, IMPS, 3, ""},
      {"NA without NA samples", "Z NA 0\n", true, {{"IMP1", 0}}, -1, warn1},
      {"ID_1 is not looked up", "IMP1 Z 0\n", true, IMPS, -1, warn1},
  };
  for (const Case &c : cases) {
    Mapped m = famIndsOf(dir, HEADER + c.line, c.checkIDimp, c.imps);
    EXPECT_EQ(m.famInds, vector<int>({c.famInd})) << c.what;
    EXPECT_EQ(m.out, c.out) << c.what;
  }
}

TEST(SampleFileDeathTest, MalformedFiles) {
  TempDir dir;
  const string line1 = "ERROR: sample header line 1 must begin with:\nID_1 ID_2 missing\n";
  const string line2 = "ERROR: sample header line 2 must begin with:\n0 0 0\n";
  struct Case {
    const char *what;
    string text, error;
  } cases[] = {
      {"empty file", "", line1},
      {"two names", "ID_1 ID_2\n0 0 0\n", line1},
      {"lower case", "id_1 id_2 missing\n0 0 0\n", line1},
      {"names in another order", "ID_2 ID_1 missing\n0 0 0\n", line1},
      {"line 1 only", "ID_1 ID_2 missing\n", line2},
      {"line 2 short", "ID_1 ID_2 missing\n0 0\n", line2},
      {"line 2 wrong", "ID_1 ID_2 missing\n0 0 1\n", line2},
      {"two tokens on the first sample line", HEADER + "F1 I1\n", "ERROR: sample file line 3 does not contain >=3 tokens\n"},
      {"empty line inside", HEADER + "F1 I1 0\n\nF2 I2 0\n", "ERROR: sample file line 4 does not contain >=3 tokens\n"},
      {"empty last line", HEADER + "F1 I1 0\nF2 I2 0\n\n", "ERROR: sample file line 5 does not contain >=3 tokens\n"},
      {"short line after many", HEADER + [] {
         string rows;
         for (int i = 0; i < 100; i++) rows += "X Y 0\n";
         return rows;
       }() + "F1\n",
       "ERROR: sample file line 103 does not contain >=3 tokens\n"},
  };
  for (const Case &c : cases) {
    writeText(dir.file("bad.sample"), c.text);
    // The message goes to standard output; send it where the death test can see it.
    EXPECT_EXIT(
        {
          dup2(2, 1);
          getFamInds(dir.file("bad.sample"), PAIRS, IMPS, true);
        },
        testing::ExitedWithCode(1), testing::Eq(c.error))
        << c.what;
  }
}

// A run's BGEN files in turn: a .sample file with the bytes of the one before gives its mapping
// and its warning again; any other file is read afresh, whatever came before it.
TEST(SampleFile, MemoReusesOnlyAFileOfTheSameBytes) {
  TempDir dir;
  const string text = HEADER + "F3 I3 0\nX1 Y1 0\nZ I1 0\n";
  const string withImp = HEADER + "F3 I3 0\nX1 IMP1 0\nX2 Y2 0\n";
  struct Step {
    string name, text;
    vector<int> famInds;
    string out;
  } steps[] = {
      {"a.sample", withImp, {2, 0, -1}, "WARNING: sample file contains 1 IDs not in sample info file\n"},
      {"b.sample", withImp, {2, 0, -1}, "WARNING: sample file contains 1 IDs not in sample info file\n"},
      // The bytes of the one before without its last line, then with one more line.
      {"c.sample", HEADER + "F3 I3 0\nX1 IMP1 0\n", {2, 0}, ""},
      {"d.sample", HEADER + "F3 I3 0\nX1 IMP1 0\nF4 I4 0\n", {2, 0, 3}, ""},
      {"e.sample", text, {2, -1, -1}, "WARNING: sample file contains 2 IDs not in sample info file\n"},
      {"f.sample", text, {2, -1, -1}, "WARNING: sample file contains 2 IDs not in sample info file\n"},
  };
  SampleFileMemo memo;
  for (const Step &s : steps) {
    writeText(dir.file(s.name), s.text);
    testing::internal::CaptureStdout();
    const vector<int> famInds = memo.getFamInds(dir.file(s.name), PAIRS, IMPS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), s.out) << s.name;
    EXPECT_EQ(famInds, s.famInds) << s.name;
    // The same as reading it alone.
    EXPECT_EQ(famInds, famIndsOf(dir, s.text, true).famInds) << s.name;
  }
}
