/*
 * Reads the variant list in one pass and ends the run at the first line that breaks a rule. Each
 * accepted line gets the next 0-based bim index, under which its ID and its position-allele key
 * are entered in the indexes of c. Both coordinates are compared with the previous line's, and the
 * last pair then serves to test the genetic map's unit.
 */
#include <iostream>
#include <set>

#include "Checks.hpp"
#include "ErrorPolicy.hpp"
#include "StringUtils.hpp"
#include "Tokens.hpp"

using namespace std;

void checkBim(CohortContext &c, const string &bimFile) {
  vector<string> &snpStrs = c.snpStrs;
  IdIndex &snpStrToBimInd = c.snpStrToBimInd, &posA1A2ToBimInd = c.posA1A2ToBimInd;
  cout << "====> Checking bim file: " << bimFile << endl;
  cout << endl;

  FileUtils::AutoGzIfstream fin;
  fin.openOrExit(bimFile, std::ios::in);
  uint64 lineCtr = 0;
  double posMorgansPrev = -1e9;
  int posPrev = 0; // so a negative first position fails as a decrease
  set<int> posSet;
  string line, posA1A2, number, chrom;
  string_view tokens[6];
  while (getline(fin, line)) {
    lineCtr++;
    const size_t numTokens = splitWords(line, tokens, 6);
    if (numTokens != 6)
      errorExit("line " + to_string(lineCtr) + " contains " + to_string(numTokens) + " tokens; expected 6");
    const string_view snpStr = tokens[1], A1 = tokens[4], A2 = tokens[5];
    double posMorgans = StringUtils::stod(number.assign(tokens[2]));
    int pos = StringUtils::stoi(number.assign(tokens[3]));
    // Position 100 with alleles A and G gives 100_A_G; swapped alleles give a different key, so
    // they are no duplicate.
    posA1A2.assign(to_string(pos)).append(1, '_').append(A1).append(1, '_').append(A2);

    // Written as a negation so that a genetic position that is not a number fails too.
    if (!(posMorgans >= posMorgansPrev))
      errorExit("genetic map coordinate (column 3) decreased in line " + to_string(lineCtr));
    if (pos < posPrev) errorExit("base pair coordinate (column 4) decreased in line " + to_string(lineCtr));
    if (!snpStrToBimInd.insert(snpStr, lineCtr - 1))
      errorExit("duplicate snpID (column 2) in line " + to_string(lineCtr));
    snpStrs.emplace_back(snpStr);
    if (!posA1A2ToBimInd.insert(posA1A2, lineCtr - 1))
      errorExit("duplicate SNP (POS_A1_A2) in line " + to_string(lineCtr));

    // Index 0 is never recorded as a start: codes 1, 1, 2 on three lines give just 2.
    if (lineCtr > 1 && tokens[0] != chrom) c.chromosomeStarts.push_back(lineCtr - 1);
    chrom.assign(tokens[0]);
    posSet.insert(pos);
    posMorgansPrev = posMorgans;
    posPrev = pos;
  }
  fin.close();

  // Average recombination rate from position 0 to the last variant, 0.5 to 3 cM/Mb;
  // a map in centimorgans is 100 times larger and fails.
  double scale = posMorgansPrev / posPrev;
  // With no lines the scale is -1e9 / 0, minus infinity, and fails here; 0 / 0 is NaN and fails
  // too.
  if (!(5e-9 < scale && scale < 3e-8)) errorExit("column 3 must contain genetic map coordinates in Morgan units");

  cout << "Read data for " << snpStrToBimInd.size() << " variants" << endl;
  // Positions 100, 100, 200 are three variants at two positions, reported as 1 duplicate.
  if (posSet.size() < snpStrs.size())
    cout << "WARNING: " << snpStrs.size() - posSet.size()
         << " duplicate positions -- multiallelic variants not recommended for analysis" << endl;
  cout << endl << endl;
}
