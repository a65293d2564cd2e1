#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "Checks.hpp"
#include "FileUtils.hpp"
#include "Helpers.hpp"
#include "Threads.hpp"
#include "Timer.hpp"
#include "Types.hpp"
#include "VersionHeader.hpp"

using namespace std;

static bool endsWithBgen(const string &arg) {
  return arg.length() >= 5 && arg.compare(arg.length() - 5, 5, ".bgen") == 0;
}

// chr1.bgen -> chr1.sample
static string bgenSampleName(const string &bgenFile) { return bgenFile.substr(0, bgenFile.length() - 4) + "sample"; }

// A lone --help or --version answers and ends the run with status 0; every other command line
// runs as usual, so a file named "--help" among real arguments is still just a name.
static bool onlyArgumentIs(int argc, char *argv[], const char *option) {
  return argc == 2 && string(argv[1]) == option;
}

// The usage text, printed at every start whatever the arguments.
static void printUsage() {
  cout << "check_inputs:" << endl;
  cout << "- arg1 = $OUTPUT_PREFIX" << endl;
  cout << "- arg2 = $SAMPLE_INFO_FILE" << endl;
  cout << "- arg3 = $BED_BIM_FAM_PREFIX" << endl;
  cout << "- arg4 = $LRR_FILE" << endl;
  cout << "- arg5 = $THETA_FILE" << endl;
  cout << "- arg6 = $HAPS_SAMPLE_PREFIX" << endl;
  cout << "- arg7+ = BGEN files (must end with .bgen; .sample files must also exist" << endl;
  cout << endl;
}

// Every input readable and the output writeable before any check reads a byte.
static void probeFiles(int argc, char *argv[]) {
  const string outPrefix = argv[1], plinkPrefix = argv[3], hapsSamplePrefix = argv[6];
  FileUtils::requireWriteable(outPrefix + ".sample_stats.txt.gz");
  FileUtils::requireReadable(argv[2]);
  FileUtils::requireReadable(plinkPrefix + ".bed");
  FileUtils::requireReadable(plinkPrefix + ".bim");
  FileUtils::requireReadable(plinkPrefix + ".fam");
  FileUtils::requireReadable(argv[4]);
  FileUtils::requireReadable(argv[5]);
  FileUtils::requireReadable(hapsSamplePrefix + ".haps.gz");
  FileUtils::requireReadable(hapsSamplePrefix + ".sample");
  for (int a = 7; a < argc; a++) {
    string bgenFile = argv[a];
    if (!endsWithBgen(bgenFile)) errorExit("arg 7+ must end in .bgen, but arg " + to_string(a) + " = " + bgenFile);
    FileUtils::requireReadable(bgenFile);
    FileUtils::requireReadable(bgenSampleName(bgenFile));
  }
}

// The BGEN files in turn, into one imputed table; then how many array variants they covered.
static void checkBgenFiles(const string &imputedStatsFile, int argc, char *argv[],
                           const IdIndex &IDpairToFamInd, const IdIndex &IDimpToFamInd,
                           const IdIndex &posA1A2ToBimInd, uint64 M, uint64 N, FILE *finBed,
                           SampleQc &qc) {
  FileUtils::AutoGzOfstream foutImputedStats;
  foutImputedStats.openOrExit(imputedStatsFile, std::ios::out);
  foutImputedStats << "snp\tAF\tAFimp\tr2" << endl;

  vector<int> bimSnpFound(M, 0);
  // Only a later file can reuse a .sample file's matching: one BGEN file keeps no bytes.
  SampleFileMemo sampleFiles;
  SampleFileMemo *memo = argc > 8 ? &sampleFiles : nullptr;
  for (int a = 7; a < argc; a++)
    checkBgenSample(bimSnpFound, foutImputedStats, argv[a], IDpairToFamInd, IDimpToFamInd, posA1A2ToBimInd, M, N,
                    finBed, qc, memo);

  uint64 ctrInBim = 0;
  for (uint64 m = 0; m < M; m++) ctrInBim += bimSnpFound[m];
  cout << "Found " << ctrInBim << " variants in BGEN data out of " << M << " on SNP-array" << endl;
  if (ctrInBim < M * 0.9) cout << "WARNING: >10% of variants in bim file not present in bgen file" << endl;
  foutImputedStats.close();
}

int main(int argc, char *argv[]) {
  printVersion();
  if (onlyArgumentIs(argc, argv, "--version")) return 0;
  printUsage();
  if (onlyArgumentIs(argc, argv, "--help")) return 0;
  printCmd(argc, argv);
  if (argc <= 7) errorExit("7+ arguments required");
  configureThreads();
  const bool sampleQcSums = sampleQcSumsWanted();
  probeFiles(argc, argv);

  const char *outPrefix = argv[1];
  const char *sampleInfoFile = argv[2];
  const string plinkPrefix = argv[3];
  const char *lrrFile = argv[4];
  const char *thetaFile = argv[5];
  const char *hapsSamplePrefix = argv[6];

  Timer timer;
  double t0 = timer.get_time();

  IdIndex IDpairToFamInd, IDimpToFamInd;
  vector<string> genotypingSetNames;
  vector<int> famIndToGenotypingSet;
  checkSampleInfo(IDpairToFamInd, IDimpToFamInd, genotypingSetNames, famIndToGenotypingSet, sampleInfoFile);
  const IdKeys IDpairs(IDpairToFamInd);

  checkFam(plinkPrefix + ".fam", IDpairs);
  uint64 N = IDpairs.size();

  vector<string> snpStrs;
  IdIndex snpStrToBimInd, posA1A2ToBimInd;
  checkBim(snpStrs, snpStrToBimInd, posA1A2ToBimInd, plinkPrefix + ".bim");
  uint64 M = snpStrToBimInd.size();

  FILE *finBed = openCheckBed(plinkPrefix + ".bed", M, N);
  SampleQc qc(N);
  qc.intensity.readChromosomes(plinkPrefix + ".bim");

  checkLRRtheta(outPrefix, lrrFile, thetaFile, genotypingSetNames, famIndToGenotypingSet, IDpairs, snpStrs, M, N,
                finBed, qc);
  qc.intensity.finish(sampleQcSums);

  checkHapsSample(string(outPrefix) + ".phased_stats.txt.gz", hapsSamplePrefix, IDpairToFamInd, snpStrToBimInd, M, N,
                  finBed, qc);

  checkBgenFiles(string(outPrefix) + ".imputed_stats.txt.gz", argc, argv, IDpairToFamInd, IDimpToFamInd,
                 posA1A2ToBimInd, M, N, finBed, qc);
  fclose(finBed);
  // Needs every BGEN file; prints nothing.
  writeSampleQc(outPrefix, IDpairs, qc, sampleQcSums);

  cout << "Finished check_inputs; total time = " << timer.get_time() - t0 << " sec" << endl;
  return 0;
}
