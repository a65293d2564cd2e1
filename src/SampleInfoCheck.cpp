#include <iostream>

#include "Checks.hpp"
#include "Helpers.hpp"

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

void checkSampleInfo(vector<string> &IDpairs, map<string, int> &IDpairToFamInd, map<string, int> &IDimpToFamInd,
                     vector<string> &genotypingSetNames, vector<int> &famIndToGenotypingSet,
                     const char *sampleInfoFile) {
  cout << "====> Checking sample info file: " << sampleInfoFile << endl;
  cout << endl;

  FileUtils::AutoGzIfstream fin;
  fin.openOrExit(sampleInfoFile, std::ios::in);

  checkSampleInfoHeader(fin);
  string line;

  map<string, int> setNameToInd;
  vector<uint64> setSizes;
  uint64 lineCtr = 1; // the header is line 1
  uint64 ctrInUniformAncestrySet = 0;
  while (getline(fin, line)) {
    lineCtr++;
    vector<string> tokens = tokenize(line);
    if (tokens.size() != 5)
      errorExit("line " + to_string(lineCtr) + " contains " + to_string(tokens.size()) + " tokens; expected 5");
    const string &IDimp = tokens[2], &genotypingSetName = tokens[3], &inUniformAncestrySet = tokens[4];

    string IDpair = makeIDpair(tokens[0], tokens[1]);
    int famInd = IDpairs.size();
    IDpairs.push_back(IDpair);
    if (IDpairToFamInd.count(IDpair)) errorExit("duplicate ID_1 ID_2 pair in line " + to_string(lineCtr));
    IDpairToFamInd[IDpair] = famInd;

    // "NA" may repeat; its entry keeps the last such sample.
    if (IDimp != "NA" && IDimpToFamInd.count(IDimp)) errorExit("duplicate IDimp in line " + to_string(lineCtr));
    IDimpToFamInd[IDimp] = famInd;

    map<string, int>::iterator it = setNameToInd.find(genotypingSetName);
    if (it == setNameToInd.end()) {
      it = setNameToInd.insert(make_pair(genotypingSetName, (int) genotypingSetNames.size())).first;
      genotypingSetNames.push_back(genotypingSetName);
      setSizes.push_back(0);
    }
    famIndToGenotypingSet.push_back(it->second);
    setSizes[it->second]++;

    if (inUniformAncestrySet != "0" && inUniformAncestrySet != "1")
      errorExit("non-binary 5th column (inUniformAncestrySet) in line " + to_string(lineCtr));
    if (inUniformAncestrySet == "1") ctrInUniformAncestrySet++;
  }
  fin.close();

  printSampleInfoSummary(IDpairs.size(), genotypingSetNames, setSizes, ctrInUniformAncestrySet);
}

void checkFam(const string &famFile, const vector<string> &IDpairs) {
  cout << "====> Checking fam file: " << famFile << endl;
  cout << endl;

  // Counting first means a file of the wrong length is reported as such, whatever its lines hold.
  uint64 numLines = FileUtils::AutoGzIfstream::lineCount(famFile);
  if (numLines != IDpairs.size())
    errorExit("fam file has " + to_string(numLines) + " lines; expected " + to_string(IDpairs.size()));

  FileUtils::AutoGzIfstream fin;
  fin.openOrExit(famFile, std::ios::in);
  string line;
  uint64 lineCtr = 0;
  while (getline(fin, line)) {
    lineCtr++;
    vector<string> tokens = tokenize(line);
    if (tokens.size() != 6)
      errorExit("line " + to_string(lineCtr) + " contains " + to_string(tokens.size()) + " tokens; expected 6");
    // A file that grew since it was counted must not index past the sample list.
    if (lineCtr > IDpairs.size() || makeIDpair(tokens[0], tokens[1]) != IDpairs[lineCtr - 1])
      errorExit("FID IID in line " + to_string(lineCtr) + " of fam file does not match ID_1 ID_2 in line " +
                to_string(lineCtr + 1) + " of sample info file");
  }
  fin.close();

  cout << "Verified that fam file contains same IDs as sample info file" << endl;
  cout << endl << endl;
}
