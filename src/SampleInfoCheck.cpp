#include <algorithm>
#include <iostream>

#include "Checks.hpp"
#include "ErrorPolicy.hpp"
#include "Helpers.hpp"
#include "Tokens.hpp"

using namespace std;

// The header line, word for word.
static void checkSampleInfoHeader(FileUtils::AutoGzIfstream &fin) {
  const string expectedHeader = "ID_1 ID_2 ID_imp genotypingSet inUniformAncestrySet";
  string line;
  bool headerOk = false;
  if (getline(fin, line)) {
    vector<string> tokens = tokenize(line);
    if (tokens.size() == 5) {
      string joined = tokens[0];
      for (int i = 1; i < 5; i++) joined += " " + tokens[i];
      headerOk = joined == expectedHeader;
    }
  }
  if (!headerOk) errorExit("sample info header must match:\n" + expectedHeader);
}

static void printSampleInfoSummary(uint64 N, const vector<string> &genotypingSetNames, const vector<uint64> &setSizes,
                                   uint64 ctrInUniformAncestrySet) {
  cout << "Read sample info for " << N << " samples" << endl;
  cout << "Read " << genotypingSetNames.size() << " genotyping sets:" << endl;
  for (size_t s = 0; s < genotypingSetNames.size(); s++)
    cout << "  " << genotypingSetNames[s] << " (N = " << setSizes[s] << ")" << endl;
  cout << "Read " << ctrInUniformAncestrySet << " / " << N << " samples in uniform ancestry set" << endl;
  cout << endl << endl;
}

void checkSampleInfo(CohortContext &c, const char *sampleInfoFile) {
  IdIndex &IDpairToFamInd = c.IDpairToFamInd, &IDimpToFamInd = c.IDimpToFamInd;
  vector<string> &genotypingSetNames = c.genotypingSetNames;
  vector<int> &famIndToGenotypingSet = c.famIndToGenotypingSet;
  cout << "====> Checking sample info file: " << sampleInfoFile << endl;
  cout << endl;

  // Sized for the file's lines at once where counting them is cheap (plain text): growing a
  // biobank's index step by step costs more than the count. The key text gets room for the whole
  // file, of which it fills only part: room never written takes no memory. Capped, so that a
  // file of empty lines or a huge one is not met with a huge reservation; more still fits, by
  // growing.
  const FileUtils::PlainSize size = FileUtils::plainSize(sampleInfoFile);
  for (IdIndex *index : {&IDpairToFamInd, &IDimpToFamInd})
    index->reserve(std::min<uint64>(size.lineEnds, 1 << 21), std::min<uint64>(size.bytes, 1 << 28));

  FileUtils::AutoGzIfstream fin;
  fin.openOrExit(sampleInfoFile, std::ios::in);

  checkSampleInfoHeader(fin);

  IdIndex setNameToInd;
  vector<uint64> setSizes;
  uint64 ctrInUniformAncestrySet = 0;

  // Lines are read a batch at a time so that the index lookups of a batch can overlap
  // (IdIndex::prefetch); the checks still run line by line, in file order, and a line with the
  // wrong number of tokens first lets the lines before it be checked, so the first fault in the
  // file is the one reported, as ever.
  const size_t batch = IdIndex::maxBatch;
  vector<string> IDpairs(batch), IDimps(batch), setNames(batch), flags(batch);
  vector<uint64> lineNos(batch);
  size_t inBatch = 0;
  auto checkBatch = [&] {
    size_t pairHashes[batch], impHashes[batch];
    IDpairToFamInd.prefetch(IDpairs.data(), inBatch, pairHashes);
    IDimpToFamInd.prefetch(IDimps.data(), inBatch, impHashes);
    for (size_t i = 0; i < inBatch; i++) {
      const string &IDimp = IDimps[i], &genotypingSetName = setNames[i], &inUniformAncestrySet = flags[i];
      const uint64 lineCtr = lineNos[i];
      // The fam index is the line's position; the pair index keeps the pairs in that order.
      const int famInd = IDpairToFamInd.size();
      if (!IDpairToFamInd.insert(IDpairs[i], famInd, pairHashes[i]))
        errorExit("duplicate ID_1 ID_2 pair in line " + to_string(lineCtr));

      // "NA" may repeat; its entry keeps the last such sample.
      if (IDimp == "NA")
        IDimpToFamInd.assign(IDimp, famInd);
      else if (!IDimpToFamInd.insert(IDimp, famInd, impHashes[i]))
        errorExit("duplicate IDimp in line " + to_string(lineCtr));

      IdIndex::const_iterator it = setNameToInd.find(genotypingSetName);
      if (it == setNameToInd.end()) {
        setNameToInd.insert(genotypingSetName, (int) genotypingSetNames.size());
        genotypingSetNames.push_back(genotypingSetName);
        setSizes.push_back(0);
        it = setNameToInd.find(genotypingSetName);
      }
      famIndToGenotypingSet.push_back(it->second);
      setSizes[it->second]++;

      if (inUniformAncestrySet != "0" && inUniformAncestrySet != "1")
        errorExit("non-binary 5th column (inUniformAncestrySet) in line " + to_string(lineCtr));
      if (inUniformAncestrySet == "1") ctrInUniformAncestrySet++;
    }
    inBatch = 0;
  };

  string line;
  string_view tokens[5];
  uint64 lineCtr = 1; // the header is line 1
  while (getline(fin, line)) {
    lineCtr++;
    const size_t numTokens = splitWords(line, tokens, 5);
    if (numTokens != 5) {
      checkBatch();
      errorExit("line " + to_string(lineCtr) + " contains " + to_string(numTokens) + " tokens; expected 5");
    }
    makeIDpair(IDpairs[inBatch], tokens[0], tokens[1]);
    IDimps[inBatch].assign(tokens[2]);
    setNames[inBatch].assign(tokens[3]);
    flags[inBatch].assign(tokens[4]);
    lineNos[inBatch] = lineCtr;
    if (++inBatch == batch) checkBatch();
  }
  checkBatch();
  fin.close();

  printSampleInfoSummary(IDpairToFamInd.size(), genotypingSetNames, setSizes, ctrInUniformAncestrySet);
}
