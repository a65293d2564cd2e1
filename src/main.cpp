#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "Checks.hpp"
#include "ErrorPolicy.hpp"
#include "FileUtils.hpp"
#include "RunGuards.hpp"
#include "RunRecord.hpp"
#include "Settings.hpp"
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
static void probeFiles(const OutputNames &out, int argc, char *argv[]) {
  const string plinkPrefix = argv[3], hapsSamplePrefix = argv[6];
  FileUtils::requireWriteable(out.sampleStats());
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
static void checkBgenFiles(CohortContext &c, int argc, char *argv[]) {
  FileUtils::AutoGzOfstream foutImputedStats;
  foutImputedStats.openOrExit(c.out.imputedStats(), std::ios::out);
  foutImputedStats << TableColumns::header(TableColumns::imputedStats) << endl;

  const uint64 M = c.bed.variants();
  vector<int> bimSnpFound(M, 0);
  // Only a later file can reuse a .sample file's matching: one BGEN file keeps no bytes.
  SampleFileMemo sampleFiles;
  SampleFileMemo *memo = argc > 8 ? &sampleFiles : nullptr;
  for (int a = 7; a < argc; a++) checkBgenSample(c, bimSnpFound, foutImputedStats, argv[a], memo);

  uint64 ctrInBim = 0;
  for (uint64 m = 0; m < M; m++) ctrInBim += bimSnpFound[m];
  recordVariantsInBgen(ctrInBim);
  cout << "Found " << ctrInBim << " variants in BGEN data out of " << M << " on SNP-array" << endl;
  if (ctrInBim < M * 0.9) cout << "WARNING: >10% of variants in bim file not present in bgen file" << endl;
  foutImputedStats.close();
}

// Every table the run may write under the prefix, and every file it reads: none may be the
// other, and no table of an earlier run may stay beside this run's.
static vector<string> outputFiles(const OutputNames &out, bool runRecord) {
  vector<string> outputs = {out.sampleStats(), out.snpStats(),  out.phasedStats(),
                            out.imputedStats(), out.sampleQc(), out.sampleQcSums(), out.phasedAlleles()};
  if (runRecord) outputs.insert(outputs.end(), {out.runRecord(), out.snpCounts()});
  return outputs;
}

static vector<string> inputFiles(int argc, char *argv[]) {
  const string plinkPrefix = argv[3], hapsSamplePrefix = argv[6];
  vector<string> inputs = {argv[2], plinkPrefix + ".bed", plinkPrefix + ".bim", plinkPrefix + ".fam", argv[4],
                           argv[5], hapsSamplePrefix + ".haps.gz", hapsSamplePrefix + ".sample"};
  for (int a = 7; a < argc; a++) {
    inputs.push_back(argv[a]);
    inputs.push_back(bgenSampleName(argv[a]));
  }
  return inputs;
}

static void guardTables(const vector<string> &outputs, const vector<string> &inputs) {
  refuseOutputsThatAreInputs(outputs, inputs);
  clearEarlierTables(outputs);
}

int main(int argc, char *argv[]) {
  installRunGuards();
  printVersion();
  if (onlyArgumentIs(argc, argv, "--version")) return consoleWritten() ? 0 : 1;
  printUsage();
  if (onlyArgumentIs(argc, argv, "--help")) return consoleWritten() ? 0 : 1;
  printCmd(argc, argv);
  if (argc <= 7) errorExit("7+ arguments required");
  const Settings settings = readSettings();
  CohortContext c(argv[1]);
  const vector<string> outputs = outputFiles(c.out, settings.runRecord), inputs = inputFiles(argc, argv);
  if (settings.runRecord) {
    vector<string> named = inputs;
    named.insert(named.end(), outputs.begin(), outputs.end());
    startRunRecord(c.out.runRecord(), named);
  }
  probeFiles(c.out, argc, argv);
  guardTables(outputs, inputs);

  const char *sampleInfoFile = argv[2];
  const string plinkPrefix = argv[3];
  const char *lrrFile = argv[4];
  const char *thetaFile = argv[5];
  const char *hapsSamplePrefix = argv[6];

  Timer timer;
  double t0 = timer.get_time();

  checkSampleInfo(c, sampleInfoFile);
  checkFam(plinkPrefix + ".fam", c.IDpairs);
  recordSamples(c.IDpairs.size());

  checkBim(c, plinkPrefix + ".bim");
  recordVariants(c.snpStrToBimInd.size());

  c.bed.open(plinkPrefix + ".bed", c.snpStrToBimInd.size(), c.IDpairs.size());
  c.qc = SampleQc(c.bed.samples());

  c.qc.intensity.setChromosomeStarts(c.chromosomeStarts);

  checkLRRtheta(c, lrrFile, thetaFile);
  c.qc.intensity.finish(settings.sampleQcSums);
  checkHapsSample(c, hapsSamplePrefix);
  checkBgenFiles(c, argc, argv);
  c.bed.close();
  // Needs every BGEN file; prints nothing.
  writeSampleQc(c, settings.sampleQcSums);

  cout << "Finished check_inputs; total time = " << timer.get_time() - t0 << " sec" << endl;
  return endRunRecorded(consoleWritten() ? 0 : 1);
}
