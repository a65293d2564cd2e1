#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include "SampleFile.hpp"
#include "ErrorPolicy.hpp"
#include "FileUtils.hpp"
#include "Helpers.hpp"
#include "Tokens.hpp"

using namespace std;

// True when the line has at least three words and the first three are the expected ones.
static bool startsWith3(const vector<string> &tokens, const string &expected) {
  return tokens.size() >= 3 && tokens[0] + " " + tokens[1] + " " + tokens[2] == expected;
}

static void printNotInFam(uint64 ctrNotInFam) {
  if (ctrNotInFam) cout << "WARNING: sample file contains " << ctrNotInFam << " IDs not in sample info file" << endl;
}

vector<int> getFamInds(const string &sampleFile, const IdIndex &IDpairToFamInd, const IdIndex &IDimpToFamInd,
                       bool checkIDimp) {
  FileUtils::AutoGzIfstream fin;
  fin.openOrExit(sampleFile, std::ios::in);

  string line;
  if (!getline(fin, line) || !startsWith3(tokenize(line), "ID_1 ID_2 missing"))
    errorExit("sample header line 1 must begin with:\nID_1 ID_2 missing");
  if (!getline(fin, line) || !startsWith3(tokenize(line), "0 0 0"))
    errorExit("sample header line 2 must begin with:\n0 0 0");

  vector<int> famInds;
  // Lines are looked up a batch at a time (IdIndex::findMany); the lookups print nothing, so a
  // bad line still ends the run with its own message and nothing before it changes.
  const size_t batch = IdIndex::maxBatch;
  vector<string> IDpairs(batch), IDs2(batch), unmatched(batch);
  IdIndex::const_iterator found[batch], foundImp[batch];
  size_t unmatchedAt[batch];
  size_t inBatch = 0;
  uint64 ctrNotInFam = 0;
  auto lookUpBatch = [&] {
    IDpairToFamInd.findMany(IDpairs.data(), inBatch, found);
    // The ID pair wins over the imputation ID when both are known: only the lines whose pair is
    // unknown look up their second ID, also as one batch.
    size_t nUnmatched = 0;
    for (size_t i = 0; i < inBatch && checkIDimp; i++)
      if (found[i] == IDpairToFamInd.end()) {
        unmatchedAt[nUnmatched] = i;
        unmatched[nUnmatched++].swap(IDs2[i]);
      }
    IDimpToFamInd.findMany(unmatched.data(), nUnmatched, foundImp);
    for (size_t k = 0; k < nUnmatched; k++)
      if (foundImp[k] != IDimpToFamInd.end()) found[unmatchedAt[k]] = foundImp[k];
    for (size_t i = 0; i < inBatch; i++) {
      const IdIndex::const_iterator it = found[i];
      if (it != IDpairToFamInd.end())
        famInds.push_back(it->second);
      else {
        famInds.push_back(-1);
        ctrNotInFam++;
      }
    }
    inBatch = 0;
  };
  string_view tokens[3];
  uint64 lineCtr = 2;
  while (getline(fin, line)) {
    lineCtr++;
    if (splitWords(line, tokens, 3) < 3)
      errorExit("sample file line " + to_string(lineCtr) + " does not contain >=3 tokens");
    makeIDpair(IDpairs[inBatch], tokens[0], tokens[1]);
    if (checkIDimp) IDs2[inBatch].assign(tokens[1]);
    if (++inBatch == batch) lookUpBatch();
  }
  lookUpBatch();
  fin.close();
  printNotInFam(ctrNotInFam);
  return famInds;
}

uint64 countNotInFam(const vector<int> &famInds) {
  uint64 ctrNotInFam = 0;
  for (int famInd : famInds) ctrNotInFam += famInd == -1;
  return ctrNotInFam;
}

// The whole file as it lies on disk; false if it cannot be read to its end.
static bool readBytes(const string &file, string &bytes) {
  bytes.clear();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(st.st_size);
  char buf[1 << 16];
  ssize_t got;
  while ((got = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, got);
  ::close(fd);
  return got == 0;
}

// Whether the file holds exactly these bytes, read a piece at a time: no second copy.
static bool holdsBytes(const string &file, const string &bytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1 << 16];
  size_t at = 0;
  ssize_t got;
  bool same = true;
  while (same && (got = ::read(fd, buf, sizeof buf)) > 0) {
    same = (size_t) got <= bytes.size() - at && memcmp(buf, bytes.data() + at, got) == 0;
    at += got;
  }
  ::close(fd);
  return same && got == 0 && at == bytes.size();
}

vector<int> SampleFileMemo::getFamInds(const string &sampleFile, const IdIndex &IDpairToFamInd,
                                       const IdIndex &IDimpToFamInd) {
  if (!bytes.empty() && holdsBytes(sampleFile, bytes)) {
    printNotInFam(countNotInFam(famInds));
    return famInds;
  }
  bytes.clear(); // never kept beside a result that is not theirs
  famInds = ::getFamInds(sampleFile, IDpairToFamInd, IDimpToFamInd, true);
  // Bytes it cannot read are for the reader to report, as ever: then nothing is kept.
  if (!readBytes(sampleFile, bytes)) bytes.clear();
  return famInds;
}
