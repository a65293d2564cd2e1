#include <iostream>

#include "Checks.hpp"
#include "ErrorPolicy.hpp"
#include "Helpers.hpp"
#include "Tokens.hpp"

using namespace std;

// The .fam file against the sample information file's list: the same samples, line for line.
void checkFam(const string &famFile, const IdKeys &IDpairs) {
  cout << "====> Checking fam file: " << famFile << endl;
  cout << endl;

  // Counting first means a file of the wrong length is reported as such, whatever its lines hold.
  uint64 numLines = FileUtils::AutoGzIfstream::lineCount(famFile);
  if (numLines != IDpairs.size())
    errorExit("fam file has " + to_string(numLines) + " lines; expected " + to_string(IDpairs.size()));

  FileUtils::AutoGzIfstream fin;
  fin.openOrExit(famFile, std::ios::in);
  string line, IDpair;
  string_view tokens[2];
  uint64 lineCtr = 0;
  while (getline(fin, line)) {
    lineCtr++;
    const size_t numTokens = splitWords(line, tokens, 2);
    if (numTokens != 6)
      errorExit("line " + to_string(lineCtr) + " contains " + to_string(numTokens) + " tokens; expected 6");
    makeIDpair(IDpair, tokens[0], tokens[1]);
    // A file that grew since it was counted must not index past the sample list.
    if (lineCtr > IDpairs.size() || IDpair != IDpairs[lineCtr - 1])
      errorExit("FID IID in line " + to_string(lineCtr) + " of fam file does not match ID_1 ID_2 in line " +
                to_string(lineCtr + 1) + " of sample info file");
  }
  fin.close();

  cout << "Verified that fam file contains same IDs as sample info file" << endl;
  cout << endl << endl;
}
