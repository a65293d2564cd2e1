#include <iostream>
#include <set>

#include "Checks.hpp"
#include "Helpers.hpp"
#include "StringUtils.hpp"

using namespace std;

void checkBim(vector<string> &snpStrs, map<string, int> &snpStrToBimInd, map<string, int> &posA1A2ToBimInd,
              const string &bimFile) {
  cout << "====> Checking bim file: " << bimFile << endl;
  cout << endl;

  FileUtils::AutoGzIfstream fin;
  fin.openOrExit(bimFile, std::ios::in);
  uint64 lineCtr = 0;
  double posMorgansPrev = -1e9;
  int posPrev = 0; // so a negative first position fails as a decrease
  set<int> posSet;
  string line;
  while (getline(fin, line)) {
    lineCtr++;
    vector<string> tokens = tokenize(line);
    if (tokens.size() != 6)
      errorExit("line " + to_string(lineCtr) + " contains " + to_string(tokens.size()) + " tokens; expected 6");
    const string &snpStr = tokens[1], &A1 = tokens[4], &A2 = tokens[5];
    double posMorgans = StringUtils::stod(tokens[2]);
    int pos = StringUtils::stoi(tokens[3]);
    string posA1A2 = to_string(pos) + "_" + A1 + "_" + A2;

    // Written as a negation so that a genetic position that is not a number fails too.
    if (!(posMorgans >= posMorgansPrev))
      errorExit("genetic map coordinate (column 3) decreased in line " + to_string(lineCtr));
    if (pos < posPrev) errorExit("base pair coordinate (column 4) decreased in line " + to_string(lineCtr));
    if (snpStrToBimInd.count(snpStr)) errorExit("duplicate snpID (column 2) in line " + to_string(lineCtr));
    snpStrs.push_back(snpStr);
    snpStrToBimInd[snpStr] = lineCtr - 1;
    if (posA1A2ToBimInd.count(posA1A2)) errorExit("duplicate SNP (POS_A1_A2) in line " + to_string(lineCtr));
    posA1A2ToBimInd[posA1A2] = lineCtr - 1;

    posSet.insert(pos);
    posMorgansPrev = posMorgans;
    posPrev = pos;
  }
  fin.close();

  // Average recombination rate from position 0 to the last variant, 0.5 to 3 cM/Mb;
  // a map in centimorgans is 100 times larger and fails.
  double scale = posMorgansPrev / posPrev;
  if (!(5e-9 < scale && scale < 3e-8)) errorExit("column 3 must contain genetic map coordinates in Morgan units");

  cout << "Read data for " << snpStrToBimInd.size() << " variants" << endl;
  if (posSet.size() < snpStrs.size())
    cout << "WARNING: " << snpStrs.size() - posSet.size()
         << " duplicate positions -- multiallelic variants not recommended for analysis" << endl;
  cout << endl << endl;
}
