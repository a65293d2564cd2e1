#include <iostream>

#include "Checks.hpp"
#include "Helpers.hpp"
#include "Tokens.hpp"

using namespace std;

// True when the line has at least three words and the first three are the expected ones.
static bool startsWith3(const vector<string> &tokens, const string &expected) {
  return tokens.size() >= 3 && tokens[0] + " " + tokens[1] + " " + tokens[2] == expected;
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
  if (ctrNotInFam) cout << "WARNING: sample file contains " << ctrNotInFam << " IDs not in sample info file" << endl;
  return famInds;
}

uint64 countNotInFam(const vector<int> &famInds) {
  uint64 ctrNotInFam = 0;
  for (int famInd : famInds) ctrNotInFam += famInd == -1;
  return ctrNotInFam;
}
